#pragma once
// A meeting brief: the preparation text the back end writes for one calendar event of the user
// ("meeting_briefs/<user id>_<event id>"), with the earlier notes and web pages it drew on.
// Malformed parts are dropped by the reading rules; reading a brief never fails.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

struct MeetingBriefNarrative {
  std::string text;  // as stored, untrimmed
  std::string language;
  bool operator==(const MeetingBriefNarrative&) const = default;
};

struct MeetingBriefNoteCitation {
  std::string noteId;  // never empty
  std::string title;
  std::string date;
  bool operator==(const MeetingBriefNoteCitation&) const = default;
};
struct MeetingBriefWebCitation {
  std::string url;  // never empty
  std::optional<std::string> title;  // never empty when present
  bool operator==(const MeetingBriefWebCitation&) const = default;
};
using MeetingBriefCitation = std::variant<MeetingBriefNoteCitation, MeetingBriefWebCitation>;

struct MeetingBrief {
  std::string id;
  std::optional<MeetingBriefNarrative> narrative;
  std::vector<MeetingBriefCitation> citations;
  bool operator==(const MeetingBrief&) const = default;

  static MeetingBrief fromMap(std::string id, const nlohmann::json& data);
};

// The brief document's id for a user and an event.
std::string meetingBriefDocumentId(const std::string& userId, const std::string& eventId);

}  // namespace tess::app
