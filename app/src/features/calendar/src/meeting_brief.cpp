/*
 * Reads a meeting brief from a JSON document without failing on fields that are missing or of the
 * wrong kind: they become defaults, or their entry is left out. Every lookup goes through
 * member(), which also accepts data that is not a map.
 */
#include "tess/app/features/calendar/meeting_brief.hpp"

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

// The pointer refers into the given map and is valid only while that map lives unchanged.
const nlohmann::json* member(const nlohmann::json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

std::string textOr(const nlohmann::json& map, const char* key, std::string fallback = "") {
  const auto* v = member(map, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

}  // namespace

MeetingBrief MeetingBrief::fromMap(std::string id, const nlohmann::json& data) {
  MeetingBrief brief;
  brief.id = std::move(id);
  if (const auto* n = member(data, "narrative"); n && n->is_object()) {
    const std::string text = textOr(*n, "text");
    // A blank text leaves the narrative unset; otherwise the text is stored untrimmed, with "en"
    // standing in for a missing language.
    if (text.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      std::string language = textOr(*n, "language");
      brief.narrative = MeetingBriefNarrative{text, language.empty() ? "en" : language};
    }
  }
  if (const auto* list = member(data, "citations"); list && list->is_array()) {
    for (const auto& c : *list) {
      if (!c.is_object()) continue;
      const std::string kind = textOr(c, "kind");
      if (kind == "note") {
        const std::string noteId = textOr(c, "noteId");
        // A note citation needs its noteId, a web citation its url. Entries without it, or of
        // another kind, are skipped, so positions in the result can differ from those in the
        // document.
        if (!noteId.empty()) brief.citations.emplace_back(MeetingBriefNoteCitation{noteId, textOr(c, "title"), textOr(c, "date")});
      } else if (kind == "web") {
        const std::string url = textOr(c, "url");
        if (url.empty()) continue;
        const std::string title = textOr(c, "title");
        brief.citations.emplace_back(MeetingBriefWebCitation{url, title.empty() ? std::nullopt : std::optional<std::string>(title)});
      }
    }
  }
  return brief;
}

std::string meetingBriefDocumentId(const std::string& userId, const std::string& eventId) { return userId + "_" + eventId; }

}  // namespace tess::app
