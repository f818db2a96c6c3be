/*
 * Finds the video id in a link, fetches records by id and answers questions about them: whether
 * the video exists, whether it is unlisted and where its thumbnail is. Two process-wide objects
 * lie behind this, the configured site and the record cache, and neither has a lock, so use
 * belongs on one thread. configure has to run before any lookup. getVideo goes from link to id,
 * then to the cache, and only then to a client that lives for that one fetch. The validator's own
 * fetches do not go through the cache.
 */
#include "tess/app/features/imports/youtube/youtube_validator.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include "tess/runtime/regex.hpp"
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/runtime/errors.hpp"
#include "tess/runtime/json_input.hpp"
#include "tess/runtime/uri.hpp"

namespace tess::app {

namespace {

constexpr std::string_view kMainDomain = "youtube.com";
constexpr std::string_view kShortLinkDomain = "youtu.be";
constexpr Duration kOEmbedTimeout = std::chrono::seconds(5);

// Built on first use, so it is ready whatever the order in which other static objects start; its
// functions are empty until configure fills them.
YouTubeValidator::Site& site() {
  static YouTubeValidator::Site s;
  return s;
}

// Video id (or the raw input when it names none) -> record, for the whole run (at most 256).
std::map<std::string, VideoSiteVideo>& videoCache() {
  static std::map<std::string, VideoSiteVideo> cache;
  return cache;
}

// A link cut into decoded parts. The query keeps its order and its repeated keys, which
// extractVideoId needs to pick the last "v".
struct LinkParts {
  std::string host;  // lower case, without user information or port
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> query;
};

// "scheme://authority/path?query#fragment"; none when the address has no authority or a bad port.
std::optional<LinkParts> splitLink(std::string_view text) {
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  std::string_view rest = text.substr(schemeEnd + 3);
  // The fragment goes first, so that a '/' or '?' inside it is not taken for a path or a query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  // An IPv6 address has colons of its own, so the host runs to the bracket: "[::1]:80" gives host
  // "[::1]" and leaves ":80".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    authority = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  // What is left here is the port with its colon. ":80" and a lone ":" pass, ":80a" does not.
  if (!authority.empty()) {
    if (authority.front() != ':') return std::nullopt;
    const std::string_view port = authority.substr(1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  }
  LinkParts parts;
  parts.host = percentDecode(host, false);
  std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t q = pathAndQuery.find('?');
  std::string_view path = pathAndQuery.substr(0, q);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Each piece is decoded after the split, so an encoded slash stays inside its segment.
  // "/shorts/abc/" gives "shorts", "abc" and an empty segment.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    parts.segments.push_back(percentDecode(path.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    if (path.empty()) parts.segments.emplace_back();  // a trailing slash ends in an empty segment
  }
  if (q != std::string_view::npos) {
    std::string_view query = pathAndQuery.substr(q + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::size_t eq = pair.find('=');
      // Pairs without a key are skipped and a key without '=' gets an empty value: "a=1&&=2&b"
      // gives a="1" and b="".
      if (eq != 0 && !pair.empty()) {
        parts.query.emplace_back(percentDecode(pair.substr(0, eq), true),
                                 eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return parts;
}

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

void YouTubeValidator::configure(Site s) { site() = std::move(s); }

std::shared_ptr<VideoSiteClient> YouTubeValidator::newSiteClient() {
  if (!site().newClient) throw StateError("the video site is not configured");
  return site().newClient();
}

const VideoSiteEndpoints& YouTubeValidator::endpoints() { return site().endpoints; }

// Tries the main domain, then the short domain, then a bare id; a link on a known domain that
// names no video gives none without trying the rest. Anything thrown on the way, as by decoding,
// also counts as none.
std::optional<std::string> YouTubeValidator::extractVideoId(std::string_view text) {
  try {
    const bool hasScheme = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
    const std::string link = hasScheme ? std::string(text) : "https://" + std::string(text);
    const auto parts = splitLink(link);
    if (!parts) return std::nullopt;
    if (parts->host.find(kMainDomain) != std::string::npos) {
      const auto& s = parts->segments;
      // These links carry the id in the path: "youtube.com/shorts/abc?x=1" gives "abc", its last
      // segment.
      if (std::find(s.begin(), s.end(), "live") != s.end() || std::find(s.begin(), s.end(), "shorts") != s.end()) {
        return s.empty() ? std::nullopt : nonEmpty(s.back());
      }
      std::optional<std::string> v;  // the last "v" counts
      for (const auto& [key, value] : parts->query) {
        if (key == "v") v = value;
      }
      // "?v=a&v=b" gives "b", and "?v=" gives none.
      return v ? nonEmpty(*v) : std::nullopt;
    }
    if (parts->host.find(kShortLinkDomain) != std::string::npos) {
      return parts->segments.empty() ? std::nullopt : nonEmpty(parts->segments.front());
    }
    static const std::regex bareId("^[A-Za-z0-9_-]{11}$");
    // Matches the input itself, not the split link, whose host has been put in lower case; ids
    // keep their case. Input with a scheme is therefore never a bare id.
    if (text.size() == 11 && std::regex_match(text.begin(), text.end(), bareId)) return std::string(text);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

Future<VideoSiteVideo> YouTubeValidator::fetchWithOwnClient(std::string videoId) {
  std::shared_ptr<VideoSiteClient> client = newSiteClient();
  std::exception_ptr failure;
  VideoSiteVideo video;
  try {
    auto fetched = client->getVideo(videoId);
    video = co_await fetched;
  } catch (...) {
    // Held back so that close() below runs after success and failure alike; the failure is thrown
    // on afterwards.
    failure = std::current_exception();
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
  co_return video;
}

Future<VideoSiteVideo> YouTubeValidator::getVideo(const std::string& linkOrId) {
  // Different links to one video share a key. The copy also outlasts the wait below, during which
  // the caller's string may go away.
  const std::string key = extractVideoId(linkOrId).value_or(linkOrId);
  if (auto it = videoCache().find(key); it != videoCache().end()) co_return it->second;
  auto fetched = fetchWithOwnClient(key);
  VideoSiteVideo video = co_await fetched;
  // The cache is bounded: past 256 records it starts afresh (a record is fetched again when next
  // asked for), so a long run of shared links cannot grow it without end.
  if (videoCache().size() >= 256) videoCache().clear();
  // Reached only after a successful fetch. Overlapping calls for one id each fetch it, and the
  // last to finish is kept.
  videoCache()[key] = video;
  co_return video;
}

Future<bool> YouTubeValidator::videoExistsViaOEmbed(const std::string& videoId) {
  const auto get = site().httpGet;
  if (!get) co_return false;
  const std::string web = site().endpoints.webHost;
  // The watch address is itself a query value, so it is encoded as a whole; otherwise its own '?'
  // and '=' would mix with those of the request.
  const std::string url =
      web + "/oembed?url=" + percentEncode(web + "/watch?v=" + percentEncode(videoId)) + "&format=json";
  try {
    auto answer = get(url, kOEmbedTimeout);
    const VideoSiteHttpResponse response = co_await answer;
    co_return response.status == 200;
  } catch (...) {
    co_return false;
  }
}

// Walks down one key at a time. A missing step, a value that is no object or a flag that is not a
// boolean means not unlisted, so a record without a player response passes.
bool YouTubeValidator::isVideoUnlisted(const VideoSiteVideo& video) {
  if (video.initialPlayerResponse.empty()) return false;
  const nlohmann::json response = parseJsonInput(video.initialPlayerResponse);
  const nlohmann::json* at = &response;
  for (const char* key : {"microformat", "playerMicroformatRenderer", "isUnlisted"}) {
    if (!at->is_object()) return false;
    auto it = at->find(key);
    if (it == at->end()) return false;
    at = &*it;
  }
  return at->is_boolean() && at->get<bool>();
}

std::string YouTubeValidator::thumbnailUrl(const VideoSiteVideo& video) {
  // The JSON reader already fills an empty thumbnail id, but a record made in another way may
  // still lack one.
  const std::string& id = video.thumbnailVideoId.empty() ? video.id : video.thumbnailVideoId;
  return site().endpoints.imageHost + "/vi/" + percentEncode(id) + "/hqdefault.jpg";
}

void YouTubeValidator::clearVideoCacheForTesting() { videoCache().clear(); }

}  // namespace tess::app
