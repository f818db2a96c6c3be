/*
 * Turns stored bot documents into MeetingBotState values and answers the questions a screen asks
 * of them: which bots to list, which text fits a status, and whether joining has taken too long.
 * Reading is strict about field kinds, and liveMeetingBots() contains the resulting errors so that
 * one bad document costs one entry. A second group of helpers finds a Google Meet, Zoom or Teams
 * link in pasted text, brings it to https and derives a title from it.
 */
#include "tess/app/features/calendar/meeting_bot_state.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <regex>

#include <nlohmann/json.hpp>

#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

namespace {

using BotJson = nlohmann::json;

struct StatusRow {
  MeetingBotStatus status;
  const char* value;
};
// Both conversions search this table, so a new status needs a row here. Without one its text reads
// back as failed, and its value is written as "failed".
constexpr StatusRow kStatuses[] = {
    {MeetingBotStatus::dispatching, "dispatching"}, {MeetingBotStatus::booting, "booting"},
    {MeetingBotStatus::joining, "joining"},         {MeetingBotStatus::inWaitingRoom, "in_waiting_room"},
    {MeetingBotStatus::recording, "recording"},     {MeetingBotStatus::stopping, "stopping"},
    {MeetingBotStatus::processing, "processing"},   {MeetingBotStatus::finished, "finished"},
    {MeetingBotStatus::failed, "failed"},
};

// 120,000,000 microseconds are 120 seconds; a bot exactly that old already counts as stuck.
constexpr std::int64_t kStuckJoiningMicros = 120'000'000;

bool isJoiningPhase(MeetingBotStatus s) {
  return s == MeetingBotStatus::dispatching || s == MeetingBotStatus::booting || s == MeetingBotStatus::joining;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// The three services' public meeting hosts, each followed by "/".
constexpr const char* kMeetingHosts = R"((meet\.google\.com/|([\w-]+\.)?zoom\.us/|teams\.microsoft\.com/|teams\.live\.com/))";

const std::regex& meetingUrlRegex() {
  static const std::regex re(std::string("^https://") + kMeetingHosts, std::regex::icase);
  return re;
}
const std::regex& bareMeetingUrlRegex() {
  static const std::regex re(std::string("^") + kMeetingHosts, std::regex::icase);
  return re;
}

// Tests the start of the text only; whatever follows the host and its slash is not looked at.
bool matchesAtStart(const std::string& text, const std::regex& re) {
  return std::regex_search(text, re, std::regex_constants::match_continuous);
}

std::string normalizeScheme(const std::string& line) {
  if (matchesAtStart(line, meetingUrlRegex())) return line;
  if (matchesAtStart(line, bareMeetingUrlRegex())) return "https://" + line;
  if (line.size() >= 7 && lower(line.substr(0, 7)) == "http://") {
    std::string rest = line.substr(7);
    if (matchesAtStart(rest, bareMeetingUrlRegex())) return "https://" + rest;
  }
  return line;
}

// An absent or null time is simply empty, while a value of another kind is reported as a wrong
// kind. The data must be a map, which fromFirestore() checks first.
std::optional<DateTime> readTimestamp(const BotJson& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  auto ts = cloud::Timestamp::fromValue(*it);
  if (!ts) {
    throwWrongKind("MeetingBotState", key, "timestamp", nlohmann::ordered_json::parse(it->dump()));
  }
  // Seconds and nanoseconds are joined as whole microseconds, the rest being cut off: 100 s and
  // 1,500 ns give 100,000,001.
  return DateTime::fromMicrosecondsSinceEpoch(ts->seconds * 1'000'000 + ts->nanoseconds / 1000, false);
}

}  // namespace

// The match is exact and case-sensitive. Unknown or empty text becomes failed, so a document
// without a status is read as a failed bot.
MeetingBotStatus meetingBotStatusFromString(std::string_view text) {
  for (const auto& row : kStatuses) {
    if (text == row.value) return row.status;
  }
  return MeetingBotStatus::failed;
}

const char* meetingBotStatusValue(MeetingBotStatus status) {
  for (const auto& row : kStatuses) {
    if (row.status == status) return row.value;
  }
  return "failed";
}

// Stopping and processing do not count as active, although such bots still appear in the live
// list.
bool isActiveSession(MeetingBotStatus status) {
  return isJoiningPhase(status) || status == MeetingBotStatus::inWaitingRoom || status == MeetingBotStatus::recording;
}

// Compares with the current time on each call, so the answer can change while the bot's data stays
// the same. Without a creation time a bot is not taken as stuck.
bool meetingBotIsStuckJoining(MeetingBotStatus status, const std::optional<DateTime>& createdAt) {
  if (!createdAt || !isJoiningPhase(status)) return false;
  return DateTime::now().microsecondsSinceEpoch - createdAt->microsecondsSinceEpoch >= kStuckJoiningMicros;
}

// The stuck check comes first because the status itself still says joining. Finished shares the
// failed text; liveMeetingBots() lets a finished bot through only when it carries an error
// message.
std::string meetingBotStatusTitle(MeetingBotStatus status, const std::optional<DateTime>& createdAt, const AppLocalizations& l) {
  if (meetingBotIsStuckJoining(status, createdAt)) return l.meeting_bot_joining_stuck_title();
  switch (status) {
    case MeetingBotStatus::dispatching:
    case MeetingBotStatus::booting:
    case MeetingBotStatus::joining: return l.meeting_bot_joining_title();
    case MeetingBotStatus::inWaitingRoom: return l.meeting_bot_waiting_room_title();
    case MeetingBotStatus::recording: return l.meeting_bot_recording_title();
    case MeetingBotStatus::stopping:
    case MeetingBotStatus::processing: return l.meeting_bot_almost_there_title();
    case MeetingBotStatus::finished:
    case MeetingBotStatus::failed: break;
  }
  return l.meeting_bot_failed();
}

std::string meetingBotStatusDescription(MeetingBotStatus status, const std::optional<DateTime>& createdAt,
                                        const AppLocalizations& l) {
  if (meetingBotIsStuckJoining(status, createdAt)) return l.meeting_bot_joining_stuck_description();
  switch (status) {
    case MeetingBotStatus::dispatching:
    case MeetingBotStatus::booting:
    case MeetingBotStatus::joining: return l.meeting_bot_joining_description();
    case MeetingBotStatus::inWaitingRoom: return l.meeting_bot_waiting_room_description();
    case MeetingBotStatus::recording: return l.meeting_bot_recording_description();
    case MeetingBotStatus::stopping:
    case MeetingBotStatus::processing: return l.meeting_bot_almost_there_description();
    case MeetingBotStatus::finished:
    case MeetingBotStatus::failed: break;
  }
  return l.meeting_bot_error_description();
}

bool MeetingBotState::hasMeaningfulTitle() const { return meetingTitle && !trim(*meetingTitle).empty(); }

// Looks for either spelling anywhere in the message, ignoring case, so "Bot NOT_ADMITTED by host"
// counts.
bool MeetingBotState::isNotAdmittedError() const {
  if (!errorMessage) return false;
  const std::string text = lower(*errorMessage);
  return text.find("not admitted") != std::string::npos || text.find("not_admitted") != std::string::npos;
}

// Unlike the check above, this needs the exact message; an absent message compares unequal.
bool MeetingBotState::hitRecordingTimeout() const { return errorMessage == "timeout_exceeded_in_call_recording"; }

// Missing id, status and dismissed fields get defaults, the other fields stay empty. A document
// that is not a map throws.
MeetingBotState MeetingBotState::fromFirestore(const BotJson& data) {
  constexpr const char* k = "MeetingBotState";
  if (!data.is_object()) throw RecordReadError(k, "", "the document is not a map");
  // The field readers work on ordered maps; the times are read from the store's own form.
  const auto map = nlohmann::ordered_json::parse(data.dump());
  MeetingBotState s;
  s.id = readStringOr(map, "id", k, "");
  s.status = meetingBotStatusFromString(readStringOr(map, "status", k, ""));
  s.errorMessage = readOptionalString(map, "error_message", k);
  s.calendarEventId = readOptionalString(map, "calendar_event_id", k);
  s.dismissed = readBoolOr(map, "dismissed", k, false);
  s.meetingUrl = readOptionalString(map, "meeting_url", k);
  s.meetingTitle = readOptionalString(map, "meeting_title", k);
  s.createdAt = readTimestamp(data, "created_at");
  s.recordingStartedAt = readTimestamp(data, "recording_started_at");
  s.recordingTimeout = readOptionalInt(map, "recording_timeout", k);
  return s;
}

// Keeps the order of the documents and drops dismissed bots, those dismissed locally but not yet
// marked in the store's copy, and those finished without an error.
std::vector<MeetingBotState> liveMeetingBots(const std::vector<BotJson>& documents, const std::vector<std::string>& locallyDismissed) {
  std::vector<MeetingBotState> out;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // The try sits inside the loop so that an unreadable document is reported with its index and
    // the remaining ones are still read.
    try {
      auto bot = MeetingBotState::fromFirestore(documents[i]);
      if (bot.dismissed) continue;
      if (std::find(locallyDismissed.begin(), locallyDismissed.end(), bot.id) != locallyDismissed.end()) continue;
      if (bot.status == MeetingBotStatus::finished && !bot.errorMessage) continue;
      out.push_back(std::move(bot));
    } catch (...) {
      reportRecordError(std::current_exception(), "Active meeting bots: unreadable bot document",
                        nlohmann::json{{"index", i}});
    }
  }
  return out;
}

std::string extractMeetingUrl(std::string_view text) {
  const std::string all = trim(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The loop runs one step past the end to close the last line. Empty text therefore still yields
  // one empty line, which the front() below relies on. A \r\n pair adds an empty line that matches
  // nothing.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == '\n' || all[i] == '\r') {
      lines.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  for (const auto& line : lines) {
    std::string candidate = normalizeScheme(trim(line));
    if (matchesAtStart(candidate, meetingUrlRegex())) return candidate;
  }
  // With no meeting link found, the first line is returned as typed apart from trimming; the
  // result is not necessarily a meeting link.
  return normalizeScheme(trim(lines.front()));
}

std::string meetingBotDefaultTitle(const std::string& meetingUrl) {
  if (meetingUrl.find("zoom.us") != std::string::npos) return "Zoom Meeting";
  if (meetingUrl.find("teams.microsoft.com") != std::string::npos || meetingUrl.find("teams.live.com") != std::string::npos) {
    return "Teams Meeting";
  }
  std::string code;
  if (auto link = AppLink::parse(meetingUrl)) {
    auto segments = link->pathSegments();
    if (!segments.empty()) code = segments.front();
  }
  return "Google Meet - " + code;
}

// Cuts at the first ? or #, whichever comes earlier. With neither present, cut is npos and substr
// keeps the whole text.
std::string meetingUrlWithoutQuery(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

}  // namespace tess::app
