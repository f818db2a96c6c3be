#pragma once
// One meeting bot as the "meeting_bots" collection holds it, its nine statuses with the texts every
// bot card shows, and the road from a pasted meeting link to the link a bot is sent to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

class AppLocalizations;

enum class MeetingBotStatus { dispatching, booting, joining, inWaitingRoom, recording, stopping, processing, finished, failed };

// The stored value; "cancelled", the empty text and every unknown value read `failed`.
MeetingBotStatus meetingBotStatusFromString(std::string_view text);
const char* meetingBotStatusValue(MeetingBotStatus status);
// Dispatching, booting, joining, in the waiting room or recording: blocks a second bot.
bool isActiveSession(MeetingBotStatus status);
// The card's title and line; a bot still joining 120 s after its creation shows the stuck texts.
std::string meetingBotStatusTitle(MeetingBotStatus status, const std::optional<DateTime>& createdAt, const AppLocalizations& l);
std::string meetingBotStatusDescription(MeetingBotStatus status, const std::optional<DateTime>& createdAt,
                                        const AppLocalizations& l);
bool meetingBotIsStuckJoining(MeetingBotStatus status, const std::optional<DateTime>& createdAt);

struct MeetingBotState {
  std::string id;  // the data's "id" field, not the document id
  MeetingBotStatus status = MeetingBotStatus::failed;
  std::optional<std::string> errorMessage;
  std::optional<std::string> calendarEventId;
  bool dismissed = false;
  std::optional<std::string> meetingUrl;
  std::optional<std::string> meetingTitle;
  std::optional<DateTime> createdAt;
  std::optional<DateTime> recordingStartedAt;
  std::optional<std::int64_t> recordingTimeout;  // seconds

  bool operator==(const MeetingBotState&) const = default;

  bool hasMeaningfulTitle() const;
  bool isNotAdmittedError() const;
  bool hitRecordingTimeout() const;

  // Throws RecordReadError for a field of the wrong type.
  static MeetingBotState fromFirestore(const nlohmann::json& data);
};

// The bots of one snapshot that the live list shows, in the snapshot's order: not dismissed
// (stored or locally), and not finished without an error. A document that cannot be read is
// reported and skipped; the others still show.
std::vector<MeetingBotState> liveMeetingBots(const std::vector<nlohmann::json>& documents,
                                             const std::vector<std::string>& locallyDismissed);

enum class DispatchBotResult { success, limitReached, duplicate, failed };
enum class MeetingBotDispatchOutcome { success, duplicate, consentDenied, limitReached, failed };

// The meeting link a text holds (its first line that is one, scheme repaired), else its first
// line trimmed and scheme repaired; the empty text for an empty text.
std::string extractMeetingUrl(std::string_view text);
// "Zoom Meeting", "Teams Meeting" or "Google Meet - <meeting code>".
std::string meetingBotDefaultTitle(const std::string& meetingUrl);
// A link without its query and fragment (what analytics may carry of a meeting link).
std::string meetingUrlWithoutQuery(std::string_view url);

}  // namespace tess::app
