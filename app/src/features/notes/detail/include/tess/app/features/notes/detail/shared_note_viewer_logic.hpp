#pragma once
// The decisions behind the shared-note viewer: what a preview holds, the transcript's lines with
// their ten-second time labels, and the request button's state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

struct SharedNotePreview;

// What the viewer shows of a preview. An output's payload is its "data" map when that holds a
// map, else the output map itself.
struct SharedPreviewContent {
  std::optional<std::string> summary;       // the payload's "summary" text
  std::vector<nlohmann::ordered_json> segments;  // the payload's "segments" list
  std::optional<std::string> audioUrl;      // input.url, when not empty
  bool hasSummary() const { return summary && !summary->empty(); }
  bool hasTranscript() const { return !segments.empty(); }
};
SharedPreviewContent sharedPreviewContent(const SharedNotePreview& preview);

enum class SharedViewerTab { summary, transcript };
// The pages the viewer offers, in order: both tabs, the transcript alone, or the summary page
// alone (which shows the empty-content text when there is no summary).
std::vector<SharedViewerTab> sharedViewerTabs(const SharedPreviewContent& content);

// One shown transcript entry: a "m:ss" label when a new ten-second stretch starts, and the text.
struct SharedTranscriptLine {
  std::optional<std::string> label;
  std::string text;
  bool operator==(const SharedTranscriptLine&) const = default;
};
// Entries that are not maps or whose trimmed text is empty are skipped; labels appear only when
// more than one entry is shown.
std::vector<SharedTranscriptLine> sharedTranscriptLines(const std::vector<nlohmann::ordered_json>& segments);
// The shared video's transcript: only segments with an empty text are skipped (a text of spaces
// is an empty line); every segment counts for the labels, which mark each new 10-second window
// against the segment just before, shown or not.
std::vector<SharedTranscriptLine> importTubeTranscriptLines(const std::vector<nlohmann::ordered_json>& segments);
// Whole minutes (not wrapped at an hour), a colon and the seconds on two digits: 75:03.
std::string minutesSecondsLabel(std::int64_t seconds);

enum class AccessRequestState { idle, requesting, requested };
// The button's state: a request on file turns an idle button into "requested".
AccessRequestState effectiveAccessRequestState(AccessRequestState own, bool requestOnFile);

// The preview's creation date in the given pattern (dd, MM, yyyy or yy), or none when it does not parse.
std::optional<std::string> sharedPreviewDateLabel(const std::optional<std::string>& createdAt, const std::string& pattern);

}  // namespace tess::app
