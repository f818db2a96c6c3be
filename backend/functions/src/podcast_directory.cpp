/*
 * Answers podcast searches and episode lists from RSS files on disk. Feeds are parsed afresh on
 * each call and nothing is cached, so a changed file shows at the next request. A search walks the
 * feeds in name order, scores them against the term and sorts the hits; an episode list turns the
 * feed's address back into a file name, then filters and pages its items. Names taken from a
 * request reach the disk only after one shared check of name, file type and size. A feed that
 * cannot be loaded is skipped by a search but raises "not-found" when asked for by address.
 */
#include "podcast_directory.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <system_error>
#include <vector>

#include <pugixml.hpp>

#include "tess/backend/api_error.hpp"

namespace tess::backend {

namespace {

using nlohmann::json;

// 8 << 20 is 8,388,608 bytes; a file of exactly that size still passes, since fileIn refuses only
// larger ones.
constexpr std::uintmax_t kFeedFileLimit = 8 << 20;

std::string lowerText(std::string s) {
  // Without the cast a byte above 127 could reach tolower as a negative value, which is undefined.
  // In the default "C" locale only A to Z change, so accented letters keep their case.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool plainName(const std::string& name) {
  // The allowed characters leave out both slashes, so a name cannot leave its folder: "a.b-1"
  // passes, while "a/b", ".a" and "a..b" fail.
  return !name.empty() && name.size() <= 100 && name.front() != '.' && name.find("..") == std::string::npos &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

// A regular file of `folder` by a plain name (no link followed).
std::optional<std::filesystem::path> fileIn(const std::filesystem::path& folder, const std::string& name) {
  if (!plainName(name)) return std::nullopt;
  // The error_code overloads report a missing path as a file type that matches neither test below,
  // so failure ends in nullopt and not in an exception.
  std::error_code ec;
  if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::directory) return std::nullopt;
  const auto path = folder / name;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) return std::nullopt;
  // On failure file_size returns the largest uintmax_t, which also exceeds the limit.
  if (std::filesystem::file_size(path, ec) > kFeedFileLimit) return std::nullopt;
  return path;
}

// pugixml answers a missing child with a null node whose text is "", so callers test for empty and
// need no null check.
std::string text(const pugi::xml_node& node, const char* child) { return node.child(child).text().as_string(); }

// An RFC 822 date ("Tue, 05 Mar 2024 10:00:00 GMT" or "+0100") as ISO 8601 UTC; empty when it
// does not read.
std::string isoDate(const std::string& rfc822) {
  std::tm tm{};
  const char* rest = nullptr;
  for (const char* format : {"%a, %d %b %Y %H:%M:%S", "%d %b %Y %H:%M:%S", "%Y-%m-%dT%H:%M:%S"}) {
    // A failed strptime may have filled some fields already; clearing them keeps one format's
    // leftovers out of the next try.
    tm = {};
    if ((rest = strptime(rfc822.c_str(), format, &tm))) break;
  }
  if (!rest) return "";
  // The clock time is read as if it were UTC; a numeric zone is taken off below.
  std::time_t t = timegm(&tm);
  std::string zone(rest);
  zone.erase(0, zone.find_first_not_of(' '));
  // Only a sign and four digits count as an offset; other endings, such as "GMT", leave the time
  // as read.
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
      std::all_of(zone.begin() + 1, zone.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // For "10:00:00 +0100" this is 1 * 60 + 0 = 60 minutes, and taking off 3600 seconds gives
    // 09:00 UTC.
    const int minutes = std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2));
    t -= (zone[0] == '+' ? 1 : -1) * minutes * 60;
  }
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return buffer;
}

struct Podcast {
  std::string name;  // the file's stem
  pugi::xml_document doc;
  // A handle into doc's memory, so it must not be used after doc is gone.
  pugi::xml_node channel;
};

std::optional<Podcast> loadPodcast(const std::filesystem::path& folder, const std::string& name) {
  // The suffix counts towards the 100 bytes a name may have, which leaves 96 for the stem.
  auto file = fileIn(folder, name + ".xml");
  if (!file) return std::nullopt;
  Podcast p;
  p.name = name;
  // The bytes are read as UTF-8 whatever the XML declaration says. A parse error drops the whole
  // feed, even if part of it was read.
  if (!p.doc.load_file(file->c_str(), pugi::parse_default | pugi::parse_cdata, pugi::encoding_utf8)) return std::nullopt;
  p.channel = p.doc.child("rss").child("channel");
  if (!p.channel) return std::nullopt;
  return p;
}

std::vector<std::string> podcastNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const auto file = e.path().filename().string();
    // A file called just ".xml" would leave an empty name, hence more than four characters.
    if (file.size() > 4 && file.ends_with(".xml")) names.push_back(file.substr(0, file.size() - 4));
  }
  // Directory order is unspecified; sorting makes the order of equally relevant hits repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string imageOf(const pugi::xml_node& node) {
  // pugixml does not resolve namespaces, so the prefix is simply part of the element's name. The
  // plain RSS image is the fallback.
  if (auto image = node.child("itunes:image"); image && image.attribute("href")) return image.attribute("href").as_string();
  return text(node.child("image"), "url");
}

std::string feedUrlOf(const std::string& baseUrl, const std::string& name) { return baseUrl + "/podcasts/feeds/" + name + ".xml"; }

// A relative enclosure ("audio/<file>") is one of the directory's own files.
std::string audioUrlOf(const std::string& baseUrl, const std::string& enclosure) {
  if (enclosure.rfind("http://", 0) == 0 || enclosure.rfind("https://", 0) == 0) return enclosure;
  return baseUrl + "/podcasts/" + enclosure;
}

bool holds(const std::string& haystack, const std::string& lowerNeedle) {
  // Only the haystack is lowered here; the needle must arrive in lower case.
  return lowerText(haystack).find(lowerNeedle) != std::string::npos;
}

}  // namespace

json searchPodcastDirectory(const std::filesystem::path& folder, const std::string& baseUrl, const std::optional<std::string>& term) {
  // An absent term and an empty one act alike: each feed that loads is listed with relevance 0.
  const std::string needle = lowerText(term.value_or(""));
  struct Hit {
    double relevance;
    json result;
  };
  std::vector<Hit> hits;
  for (const auto& name : podcastNames(folder)) {
    auto p = loadPodcast(folder, name);
    if (!p) continue;
    const std::string title = text(p->channel, "title");
    const std::string author = text(p->channel, "itunes:author");
    const std::string description = text(p->channel, "description");
    double relevance = 0;
    if (!needle.empty()) {
      // A title match alone (2) outranks author and description together (1.5); all three give
      // 3.5.
      relevance = (holds(title, needle) ? 2 : 0) + (holds(author, needle) ? 1 : 0) + (holds(description, needle) ? 0.5 : 0);
      if (relevance == 0) continue;
    }
    const auto episodes = std::distance(p->channel.children("item").begin(), p->channel.children("item").end());
    hits.push_back({relevance, json{{"id", name},
                                    {"title", title},
                                    {"imageUrl", imageOf(p->channel)},
                                    {"itunesAuthor", author},
                                    {"description", description},
                                    {"popularityScore", episodes},
                                    {"relevanceScore", relevance},
                                    {"feedUrl", feedUrlOf(baseUrl, name)}}});
  }
  // Stability keeps name order among equal scores, and so for the whole list when there is no
  // term.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.relevance > b.relevance; });
  json results = json::array();
  for (auto& h : hits) results.push_back(std::move(h.result));
  // The size has to be read before results is moved into the reply.
  const auto total = results.size();
  return json{{"success", true}, {"results", std::move(results)}, {"total", total}};
}

json podcastDirectoryFeed(const std::filesystem::path& folder, const std::string& baseUrl, const std::string& feedUrl,
                          std::int64_t offset, std::int64_t limit, const std::optional<std::string>& searchQuery) {
  const std::string prefix = baseUrl + "/podcasts/feeds/";
  std::string name;
  // "<base>/podcasts/feeds/daily.xml" gives "daily". The prefix ends in "/" and ".xml" has none,
  // so the two cannot overlap and the length cannot wrap below zero.
  if (feedUrl.rfind(prefix, 0) == 0 && feedUrl.ends_with(".xml")) name = feedUrl.substr(prefix.size(), feedUrl.size() - prefix.size() - 4);
  auto p = name.empty() ? std::nullopt : loadPodcast(folder, name);
  if (!p) throw ApiError("not-found", "The podcast feed cannot be reached");
  const std::string needle = lowerText(searchQuery.value_or(""));
  // All matches are collected before paging, because totalEpisodes counts matches and not just the
  // page.
  std::vector<json> episodes;
  for (const auto& item : p->channel.children("item")) {
    const std::string title = text(item, "title");
    const std::string description = text(item, "description");
    if (!needle.empty() && !holds(title, needle) && !holds(description, needle)) continue;
    json e{{"title", title},
           {"description", description},
           {"audioUrl", audioUrlOf(baseUrl, item.child("enclosure").attribute("url").as_string())}};
    // From here on a key is set only when the feed has a value for it, so readers must expect
    // these keys to be absent.
    if (auto date = isoDate(text(item, "pubDate")); !date.empty()) e["publishDate"] = date;
    if (auto d = text(item, "itunes:duration"); !d.empty()) e["duration"] = d;
    if (auto html = text(item, "content:encoded"); !html.empty()) e["htmlDescription"] = html;
    if (auto image = imageOf(item); !image.empty()) e["imageUrl"] = image;
    if (auto type = text(item, "itunes:episodeType"); !type.empty()) e["episodeType"] = type;
    episodes.push_back(std::move(e));
  }
  const auto total = static_cast<std::int64_t>(episodes.size());
  // Clamping first keeps offset + limit from overflowing. An offset past the end gives an empty
  // page with hasMore false.
  offset = std::clamp<std::int64_t>(offset, 0, total);
  limit = std::clamp<std::int64_t>(limit, 1, 200);
  json page = json::array();
  // With 5 episodes, offset 4 and limit 2, only index 4 is sent, and 6 < 5 makes hasMore false.
  for (std::int64_t i = offset; i < std::min(total, offset + limit); ++i) page.push_back(std::move(episodes[i]));
  const bool hasMore = offset + limit < total;
  json feed{{"title", text(p->channel, "title")},
            {"description", text(p->channel, "description")},
            {"imageUrl", imageOf(p->channel)},
            {"author", text(p->channel, "itunes:author")},
            {"episodes", std::move(page)},
            {"totalEpisodes", total},
            {"hasMore", hasMore}};
  if (auto v = text(p->channel, "language"); !v.empty()) feed["language"] = v;
  if (auto v = text(p->channel, "category"); !v.empty()) feed["category"] = v;
  if (auto v = text(p->channel, "copyright"); !v.empty()) feed["copyright"] = v;
  if (auto v = isoDate(text(p->channel, "lastBuildDate")); !v.empty()) feed["lastBuildDate"] = v;
  return json{{"success", true}, {"feed", std::move(feed)}, {"totalEpisodes", total}, {"hasMore", hasMore}};
}

std::optional<std::filesystem::path> podcastAudioFile(const std::filesystem::path& folder, const std::string& audioUrl) {
  const std::string marker = "/podcasts/audio/";
  const auto at = audioUrl.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string name = audioUrl.substr(at + marker.size());
  // Drops a query or fragment: "ep1.mp3?t=5" becomes "ep1.mp3". With neither, find_first_of gives
  // npos and the name stays whole.
  name = name.substr(0, name.find_first_of("?#"));
  return fileIn(folder / "audio", name);
}

}  // namespace tess::backend
