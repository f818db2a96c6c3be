/*
 * Turns feed JSON into records, filters loaded episodes, words their dates and durations, and
 * flattens description HTML into marked runs. A missing or null JSON field takes a default, while
 * a wrong type throws out of the whole parse. HTML passes through three stages: Gumbo builds a
 * tree, two mutually recursive functions copy the body's text into runs, and a last pass trims
 * spaces where runs meet. No state is kept between calls, but an undated episode reads the clock
 * and written dates use the local time zone.
 */
#include "tess/app/features/imports/podcasts/podcast_records.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

#include <gumbo.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

using Json = nlohmann::ordered_json;

// Treats a null value like a missing key. The pointer leads into `j`, so it is good only while `j`
// lives unchanged.
const Json* field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> textField(const Json& j, const char* key, const char* record) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw std::runtime_error(std::string(record) + "." + key + " is not a text");
  return v->get<std::string>();
}

// An absent date throws here too, so callers test the key with field() first when it may be
// missing.
DateTime dateField(const Json& j, const char* key, const char* record) {
  auto text = textField(j, key, record);
  auto date = text ? tryParseIso8601(*text) : std::nullopt;
  if (!date) throw std::runtime_error(std::string(record) + "." + key + " is not an ISO 8601 date");
  return *date;
}

// Digits only, so signs and spaces fail. The limit of nine digits keeps std::stoll and the sums in
// parseDuration far from overflow.
bool wholeNumber(std::string_view s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::chrono::seconds> PodcastEpisode::parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (wholeNumber(text)) return std::chrono::seconds(std::stoll(std::string(text)));
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    auto colon = text.find(':', at);
    // An empty piece is kept: "45:" gives "45" and "", and the empty one is refused below.
    parts.push_back(text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  // Text without a colon that was not a plain number, such as "abc", ends here as a single part.
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  std::int64_t total = 0;
  for (auto p : parts) {
    if (!wholeNumber(p)) return std::nullopt;
    // Each step moves the sum up one unit: "1:02:03" goes 1, then 62, then 3723 seconds. Parts may
    // exceed 59, so "45:90" is 2790.
    total = total * 60 + std::stoll(std::string(p));
  }
  return std::chrono::seconds(total);
}

PodcastEpisode PodcastEpisode::fromJson(const Json& j) {
  if (!j.is_object()) throw std::runtime_error("PodcastEpisode is not a map");
  PodcastEpisode e;
  e.title = textField(j, "title", "PodcastEpisode").value_or("");
  e.description = textField(j, "description", "PodcastEpisode").value_or("");
  e.audioUrl = textField(j, "audioUrl", "PodcastEpisode").value_or("");
  // Since the clock fills a missing date, reading the same undated JSON twice can give records
  // that do not compare equal.
  e.publishDate = field(j, "publishDate") ? dateField(j, "publishDate", "PodcastEpisode") : DateTime::now();
  // A duration must arrive as text: a JSON number throws, while text that cannot be parsed just
  // leaves the episode without one.
  e.duration = parseDuration(textField(j, "duration", "PodcastEpisode").value_or(""));
  e.htmlDescription = textField(j, "htmlDescription", "PodcastEpisode");
  e.imageUrl = textField(j, "imageUrl", "PodcastEpisode");
  e.episodeType = textField(j, "episodeType", "PodcastEpisode");
  return e;
}

PodcastFeed PodcastFeed::fromJson(const Json& j) {
  if (!j.is_object()) throw std::runtime_error("PodcastFeed is not a map");
  PodcastFeed f;
  f.title = textField(j, "title", "PodcastFeed").value_or("");
  f.description = textField(j, "description", "PodcastFeed").value_or("");
  f.imageUrl = textField(j, "imageUrl", "PodcastFeed").value_or("");
  f.author = textField(j, "author", "PodcastFeed").value_or("");
  if (const Json* list = field(j, "episodes")) {
    if (!list->is_array()) throw std::runtime_error("PodcastFeed.episodes is not a list");
    // One bad episode throws and so fails the whole feed; no partial list is returned.
    for (const auto& e : *list) f.episodes.push_back(PodcastEpisode::fromJson(e));
  }
  if (const Json* total = field(j, "totalEpisodes")) {
    if (!total->is_number_integer()) throw std::runtime_error("PodcastFeed.totalEpisodes is not an integer");
    f.totalEpisodes = total->get<std::int64_t>();
  }
  if (const Json* more = field(j, "hasMore")) {
    if (!more->is_boolean()) throw std::runtime_error("PodcastFeed.hasMore is not a flag");
    f.hasMore = more->get<bool>();
  }
  f.language = textField(j, "language", "PodcastFeed");
  f.category = textField(j, "category", "PodcastFeed");
  f.copyright = textField(j, "copyright", "PodcastFeed");
  if (field(j, "lastBuildDate")) f.lastBuildDate = dateField(j, "lastBuildDate", "PodcastFeed");
  return f;
}

namespace {

// The root locale keeps matching the same whatever the device's language, for example under
// Turkish rules for the letter I.
std::string lowerCased(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::vector<PodcastEpisode> podcastEpisodesMatching(const std::vector<PodcastEpisode>& loaded, const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return loaded;
  // A character other than white space is known to exist here, so the second search cannot fail: "
  // Tech " has first 2 and last 5, giving 4 characters, "tech".
  const std::string wanted = lowerCased(text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1));
  std::vector<PodcastEpisode> out;
  for (const PodcastEpisode& e : loaded) {
    if (lowerCased(e.title).find(wanted) != std::string::npos || lowerCased(e.description).find(wanted) != std::string::npos)
      out.push_back(e);
  }
  return out;
}

std::string podcastEpisodeDateText(const AppLocalizations& l, const DateTime& publishDate, const DateTime& now) {
  // Days are full spans of 24 hours, not calendar days: 47 hours is 1 and reads as yesterday.
  const std::int64_t ms = now.millisecondsSinceEpoch() - publishDate.millisecondsSinceEpoch();
  // A date in the future is today, not "-3 days ago".
  const std::int64_t days = ms <= 0 ? 0 : ms / 86'400'000;
  if (days == 0) return l.podcast_episode_today();
  if (days == 1) return l.podcast_episode_yesterday();
  if (days < 30) return l.podcast_episode_daysAgo(days);
  const std::time_t seconds = static_cast<std::time_t>(publishDate.millisecondsSinceEpoch() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Ordered to match tm_mon, which counts from 0 for January. Only the month names are translated;
  // the order of month, day and year is fixed.
  const std::string months[] = {l.month_jan(), l.month_feb(), l.month_mar(), l.month_apr(), l.month_may(), l.month_jun(),
                                l.month_jul(), l.month_aug(), l.month_sep(), l.month_oct(), l.month_nov(), l.month_dec()};
  return months[std::clamp(local.tm_mon, 0, 11)] + " " + std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_year + 1900);
}

std::string podcastEpisodeDurationText(const AppLocalizations& l, std::chrono::seconds duration) {
  // A negative duration counts as 0. For example, 3725 seconds give 1 hour and 2 minutes, and 59
  // seconds give 0 minutes.
  const std::int64_t total = std::max<std::int64_t>(duration.count(), 0);
  const std::int64_t hours = total / 3600, minutes = (total % 3600) / 60;
  if (hours == 0) return l.podcast_episode_durationMinutes(minutes);
  return l.podcast_episode_durationHoursMinutes(hours, minutes);
}

namespace {

std::string trimmedSpace(const char* text) {
  std::string s(text ? text : "");
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

std::vector<HtmlTextRun> walk(const GumboNode* node, int depth);

// Marks are set by the parent on the runs its child returned, so nested tags add up: in
// <b><i>x</i></b> the run is made italic first, then bold on the way out.
std::vector<HtmlTextRun> walkElement(const GumboElement& element, int depth) {
  std::vector<HtmlTextRun> out;
  // The last element child: a paragraph there gets no blank line after it.
  const GumboNode* lastElement = nullptr;
  for (unsigned i = 0; i < element.children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT) lastElement = child;
  }
  for (unsigned i = 0; i < element.children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    auto runs = walk(child, depth + 1);
    if (child->type != GUMBO_NODE_ELEMENT) {
      out.insert(out.end(), runs.begin(), runs.end());
      continue;
    }
    switch (child->v.element.tag) {
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        for (auto& r : runs) r.bold = true;
        break;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
        for (auto& r : runs) r.italic = true;
        break;
      case GUMBO_TAG_U:
        for (auto& r : runs) r.underline = true;
        break;
      case GUMBO_TAG_A:
        for (auto& r : runs) r.link = r.underline = true;
        break;
      case GUMBO_TAG_BR:
        runs.push_back({"\n"});
        break;
      case GUMBO_TAG_LI:
        // The bullet is a run of its own ending in a space; the final pass uses that space to drop
        // one leading the item's text.
        runs.insert(runs.begin(), HtmlTextRun{"• "});
        runs.push_back({"\n"});
        break;
      case GUMBO_TAG_P:
        if (child != lastElement) runs.push_back({"\n\n"});
        break;
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_TEMPLATE:
        runs.clear();  // never text
        break;
      default:
        break;
    }
    out.insert(out.end(), runs.begin(), runs.end());
  }
  return out;
}

std::vector<HtmlTextRun> walk(const GumboNode* node, int depth) {
  // Bounds the recursion: content nested deeper than 200 levels below the body is left out.
  if (!node || depth > 200) return {};
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
    // White space is collapsed, not dropped: "A <b>short</b> talk" keeps its word breaks.
    if (trimmedSpace(node->v.text.text).empty()) return {};
    std::string text;
    for (const char* c = node->v.text.text; *c; ++c) {
      const bool space = *c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\f' || *c == '\v';
      if (!space) text.push_back(*c);
      else if (text.empty() || text.back() != ' ') text.push_back(' ');
    }
    return {HtmlTextRun{std::move(text)}};
  }
  if (node->type == GUMBO_NODE_ELEMENT) return walkElement(node->v.element, depth);
  return {};
}

// Text in the head, such as a title, is skipped by starting at the body. A null result makes walk
// return no runs.
const GumboNode* bodyOf(const GumboNode* root) {
  if (!root || root->type != GUMBO_NODE_ELEMENT) return nullptr;
  for (unsigned i = 0; i < root->v.element.children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(root->v.element.children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return nullptr;
}

}  // namespace

std::vector<HtmlTextRun> htmlDescriptionRuns(const std::string& html) {
  if (html.empty() || html.size() > 1'000'000) return {};
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!output) return {};
  std::vector<HtmlTextRun> runs = walk(bodyOf(output->root), 0);
  // The runs own copies of their text, so the tree can go now; its nodes must not be used after
  // this.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // No space at the start or end of the text or of a line.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const bool lineStart = i == 0 || (!runs[i - 1].text.empty() && runs[i - 1].text.back() == '\n') ||
                           (runs[i - 1].text.empty() || runs[i - 1].text.back() == ' ');
    // front() needs a run with text: walk yields no empty ones, and the next run is still
    // untouched because each is trimmed only on its own turn.
    const bool lineEnd = i + 1 == runs.size() || runs[i + 1].text.front() == '\n';
    std::string& t = runs[i].text;
    // A space already ending the previous run also counts, so "A " followed by " short" joins as
    // "A short" with one space.
    if (lineStart && t.front() == ' ' && t != "\n") t.erase(0, 1);
    if (lineEnd && !t.empty() && t.back() == ' ') t.pop_back();
  }
  std::erase_if(runs, [](const HtmlTextRun& r) { return r.text.empty(); });
  return runs;
}

}  // namespace tess::app
