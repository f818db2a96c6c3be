#pragma once
// A podcast's feed and its episodes as the back end's "fetchPodcastFeed" gives them, the texts of
// an episode's date and duration, and the rich text of an HTML description.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

class AppLocalizations;

struct PodcastEpisode {
  std::string title;
  std::string description;
  std::string audioUrl;
  DateTime publishDate;
  std::optional<std::chrono::seconds> duration;
  std::optional<std::string> htmlDescription;
  std::optional<std::string> imageUrl;
  std::optional<std::string> episodeType;
  bool operator==(const PodcastEpisode&) const = default;
  // Strict: a field of the wrong type or a date that is not ISO 8601 fails (std::runtime_error);
  // no "publishDate" reads as now.
  static PodcastEpisode fromJson(const nlohmann::ordered_json& json);
  // "3600" → 1 h; "45:30"; "1:02:03"; anything else none.
  static std::optional<std::chrono::seconds> parseDuration(std::string_view text);
};

struct PodcastFeed {
  std::string title;
  std::string description;
  std::string imageUrl;
  std::string author;
  std::vector<PodcastEpisode> episodes;
  std::int64_t totalEpisodes = 0;
  bool hasMore = false;
  std::optional<std::string> language;
  std::optional<std::string> category;
  std::optional<std::string> copyright;
  std::optional<DateTime> lastBuildDate;
  bool operator==(const PodcastFeed&) const = default;
  static PodcastFeed fromJson(const nlohmann::ordered_json& json);
};

// "Today", "Yesterday", "<n> days ago" below 30 days (a date in the future reads as today), else
// "Oct 5, 2024".
// The loaded episodes, in order, whose title or plain description holds `text` (trimmed, compared in
// lower case); all of them for an empty text.
std::vector<PodcastEpisode> podcastEpisodesMatching(const std::vector<PodcastEpisode>& loaded, const std::string& text);

std::string podcastEpisodeDateText(const AppLocalizations& l, const DateTime& publishDate, const DateTime& now);
// "<m> min" under an hour, else "<h> hr <m> min" (seconds dropped).
std::string podcastEpisodeDurationText(const AppLocalizations& l, std::chrono::seconds duration);

// One run of an HTML description's text with its marks.
struct HtmlTextRun {
  std::string text;
  bool bold = false, italic = false, underline = false, link = false;
  bool operator==(const HtmlTextRun&) const = default;
};
// The runs of the body of an HTML document: paragraphs end with a blank line (but the last),
// <br> is a line break, list items are bullets, b/strong i/em u a mark their runs, other markup is
// dropped. Nothing is loaded or run: scripts and styles give no text.
std::vector<HtmlTextRun> htmlDescriptionRuns(const std::string& html);

}  // namespace tess::app
