/*
 * Classifies the links people paste or share and cleans them for other uses. A caller with free
 * text needs extractSupportedUrl first: it cuts out one link and unwraps a redirect, while the
 * platform patterns are anchored at the scheme and match nothing without it. YouTube has its own
 * check and is no result of detectVideoSource. The analytics and host helpers split the address in
 * partsOf and answer "unknown" when there is no host. The functions share one set of regexes,
 * built at first use and only read afterwards.
 */
#include "tess/app/features/imports/links/video_source_detector.hpp"

#include <regex>

#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/runtime/uri.hpp"

namespace tess::app {

namespace {

constexpr auto kIcase = std::regex::ECMAScript | std::regex::icase;

struct LinkPatterns {
  std::regex youtube{R"(^https?://((www|m)\.)?(youtube\.com|youtu\.be)/)", kIcase};
  // The lookahead refuses "audio" only as a whole path segment: /reels/audio/123 is out, while an
  // id that merely begins with "audio" still matches.
  std::regex instagram{R"(^https?://(www\.)?instagram\.com/([A-Za-z0-9_.]+/)?(reels?|p|tv)/(?!audio(/|$))[A-Za-z0-9_-]+)", kIcase};
  std::regex tiktok{R"(^(https?://(vm|vt)\.tiktok\.com/[A-Za-z0-9._-]+|https?://(www\.)?tiktokv\.com/t/[A-Za-z0-9]+|)"
                    R"(https?://((www|m)\.)?tiktok\.com/(@[\w.-]+/video/\d+|t/[A-Za-z0-9]+|v/\d+)))",
                    kIcase};
  std::regex twitter{R"(^https?://((www|mobile)\.)?(twitter\.com|x\.com)/([\w.-]+|i/web)/status/\d+)", kIcase};
  std::regex facebook{R"(^(https?://((www|web|m|business)\.)?facebook\.com/(share/[A-Za-z0-9_-]+|reel/\d+|watch/?\?v=\d+|[\w.-]+/videos/\d+)|)"
                      R"(https?://fb\.watch/[A-Za-z0-9_-]+))",
                      kIcase};
  // After the extension only the end or a "?" may follow, so clip.mp4?sig=1 fits and clip.mp4#t=3
  // does not.
  std::regex directVideo{R"(^https?://.+\.(mp4|mov|m4v|webm|mp3|m4a|wav|flac|ogg|mpeg|mpg)(\?.*)?$)", kIcase};
  std::regex urlInText{R"(https?://\S+)", kIcase};
  std::regex trailingJunk{R"([.,;:)\]}>"']+$)"};
  std::regex redirectTarget{R"([?&]u=([^&#]+))"};
};

const LinkPatterns& patterns() {
  static const LinkPatterns p;
  return p;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The parts of an absolute web address: scheme, host (lower case) and path; none when it does
// not parse.
struct LinkParts {
  std::string scheme, host, path;
};
std::optional<LinkParts> partsOf(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  LinkParts p;
  p.scheme = url.substr(0, colon);
  for (char c : p.scheme)
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
  const auto start = colon + 3;
  const auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  p.host = authority.substr(0, authority.find(':'));
  for (auto& c : p.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : p.host)
    if (isSpace(c)) return std::nullopt;
  if (end != std::string::npos && url[end] == '/') p.path = url.substr(end, url.find_first_of("?#", end) - end);
  return p;
}

// One layer is unwrapped, and only for these two hosts; a target that does not decode to something
// starting with "http" leaves the link as it came.
std::string unwrapRedirect(const std::string& link) {
  const auto parts = partsOf(link);
  if (!parts || (parts->host != "l.facebook.com" && parts->host != "l.instagram.com")) return link;
  std::smatch m;
  if (!std::regex_search(link, m, patterns().redirectTarget)) return link;
  const std::string decoded = percentDecode(m[1].str(), false);
  return startsWith(decoded, "http") ? decoded : link;
}

}  // namespace

bool isYoutubeUrl(std::string_view text) { return std::regex_search(trim(text), patterns().youtube); }

// The platform patterns come before the file pattern, so a status link that ends in .mp4 still
// counts as twitter.
std::optional<VideoSourcePlatform> detectVideoSource(std::string_view text) {
  const std::string t = trim(text);
  const auto& p = patterns();
  if (std::regex_search(t, p.instagram)) return VideoSourcePlatform::instagram;
  if (std::regex_search(t, p.tiktok)) return VideoSourcePlatform::tiktok;
  if (std::regex_search(t, p.twitter)) return VideoSourcePlatform::twitter;
  if (std::regex_search(t, p.facebook)) return VideoSourcePlatform::facebook;
  if (std::regex_match(t, p.directVideo)) return VideoSourcePlatform::directUrl;
  return std::nullopt;
}

bool isVideoLinkUrl(std::string_view text) { return detectVideoSource(text).has_value(); }

std::string extractSupportedUrl(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return t;
  std::smatch m;
  std::string link;
  if (std::regex_search(t, m, patterns().urlInText)) {
    link = std::regex_replace(m[0].str(), patterns().trailingJunk, "");
  } else {
    // Plain words get the prefix too, so a non-empty result is no proof of a link; detection has
    // to follow.
    link = startsWith(t, "http") ? t : "https://" + t;
  }
  return unwrapRedirect(link);
}

std::string sanitizeUrlForAnalytics(std::string_view text) {
  const std::string raw(text);
  const std::string url = startsWith(raw, "http") ? raw : "https://" + raw;
  const auto parts = partsOf(url);
  if (!parts || parts->host.empty()) return "unknown";
  // An id of another length falls through to the plain form, which leaves out the query and
  // fragment and any signature they carry.
  if (isYoutubeUrl(raw)) {
    if (auto id = YouTubeValidator::extractVideoId(raw); id && id->size() == 11) return "youtube:" + *id;
  }
  return parts->scheme + "://" + parts->host + parts->path;
}

std::string videoLinkPlatformName(std::string_view link) {
  // YouTube goes first because a youtube.com address ending in .mp4 would also match the direct
  // file pattern.
  if (isYoutubeUrl(link)) return "youtube";
  if (auto platform = detectVideoSource(link)) return std::string(wireString(*platform));
  return "unknown";
}

std::string videoLinkHost(std::string_view link) {
  const std::string raw(link);
  const auto parts = partsOf(startsWith(raw, "http") ? raw : "https://" + raw);
  if (!parts || parts->host.empty()) return "unknown";
  return parts->host;
}

bool looksLikeUrl(std::string_view text) {
  for (char c : text)
    if (isSpace(c)) return false;
  const std::string host = videoLinkHost(text);
  return host != "unknown" && host.find('.') != std::string::npos;
}

}  // namespace tess::app
