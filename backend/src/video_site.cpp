/*
 * Turns video links into plain ids and looks up what a folder holds for such an id: a JSON record
 * and audio files. An id from videoIdOfLink or videoIdOfPostLink can go to videoSiteRecord, and
 * the record it finds to videoSiteAudioStreams, which lists the playable files. isPlainVideoId
 * guards both ends, the ids cut from links and the ids about to become file names. Nothing is
 * cached between calls, so the disk is read anew, and unusable input gives an empty result instead
 * of an exception of its own.
 */
#include "video_site.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

namespace tess::backend {

namespace {

// The order is also the preference when no streams are listed: with both id.m4a and id.mp3 on
// disk, id.m4a is taken.
constexpr std::array<const char*, 7> kVideoSiteAudioExtensions{"m4a", "mp3", "ogg", "opus", "webm", "wav", "flac"};

std::string lowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The audio extension of a plain file name, lower case; empty when it has none.
std::string videoSiteAudioExtension(const std::string& name) {
  if (name.empty() || name.size() > 100 || name.front() == '.') return "";
  // No slash can pass, so the name stays a single entry of the folder it is joined to. The
  // unsigned char parameter matters, as isalnum is undefined for negative values.
  if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }))
    return "";
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.find("..") != std::string::npos) return "";
  // "Song.MP3" gives "mp3"; a name ending in a dot gives an empty extension, which the list does
  // not hold.
  const std::string ext = lowerAscii(name.substr(dot + 1));
  return std::find(kVideoSiteAudioExtensions.begin(), kVideoSiteAudioExtensions.end(), ext) == kVideoSiteAudioExtensions.end() ? "" : ext;
}

// The value of the first pair with this key, as written in the link: percent escapes are not
// decoded. For "a=1&v=x" and key "v", the second pair starts at 4 and "x" is returned.
std::string linkQueryValue(const std::string& query, const std::string& key) {
  std::size_t at = 0;
  while (at <= query.size()) {
    auto amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(at, amp - at);
    // Matching at position 0 only keeps "rv=x" from counting as "v".
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    at = amp + 1;
  }
  return "";
}

}  // namespace

// Neither dots nor slashes are allowed, so an id plus an extension is always one plain file name.
bool isPlainVideoId(const std::string& id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

std::optional<std::filesystem::path> videoSiteAudioFile(const std::filesystem::path& folder, const std::string& fileName) {
  if (videoSiteAudioExtension(fileName).empty()) return std::nullopt;
  std::error_code ec;
  // symlink_status does not follow links, so a folder that is itself a symbolic link is refused,
  // as is a missing one; the same holds for the file below.
  if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::directory) return std::nullopt;
  const auto path = folder / fileName;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) return std::nullopt;
  return path;
}

// A record with an "audio_streams" array decides alone: even if it is empty or all its entries are
// dropped, the folder is not searched for files named after the id.
std::vector<VideoSiteAudioStream> videoSiteAudioStreams(const std::filesystem::path& folder, const std::string& id,
                                                        const nlohmann::json& record) {
  std::vector<VideoSiteAudioStream> out;
  if (!isPlainVideoId(id)) return out;
  const auto listed = record.is_object() ? record.find("audio_streams") : record.end();
  if (record.is_object() && listed != record.end() && listed->is_array()) {
    for (const auto& s : *listed) {
      // The contains checks must come first, since operator[] on a const JSON object is undefined
      // for a missing key.
      if (!s.is_object() || !s.contains("file") || !s["file"].is_string()) continue;
      const std::string name = s["file"].get<std::string>();
      if (!videoSiteAudioFile(folder, name)) continue;
      VideoSiteAudioStream stream{.fileName = name, .container = videoSiteAudioExtension(name)};
      if (s.contains("bitrate") && s["bitrate"].is_number_integer()) stream.bitrate = s["bitrate"].get<std::int64_t>();
      if (s.contains("default_track") && s["default_track"].is_boolean()) stream.defaultTrack = s["default_track"].get<bool>();
      out.push_back(std::move(stream));
    }
    return out;
  }
  for (const char* ext : kVideoSiteAudioExtensions) {
    const std::string name = id + "." + ext;
    if (videoSiteAudioFile(folder, name)) {
      // The bit rate here is a fixed assumption; the file is not inspected.
      out.push_back({.fileName = name, .container = ext, .bitrate = 128000, .defaultTrack = std::nullopt});
      break;
    }
  }
  return out;
}

std::string videoSiteAudioContentType(const std::string& fileName) {
  const std::string ext = videoSiteAudioExtension(fileName);
  if (ext == "m4a") return "audio/mp4";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "ogg" || ext == "opus") return "audio/ogg";
  if (ext == "webm") return "audio/webm";
  if (ext == "wav") return "audio/wav";
  if (ext == "flac") return "audio/flac";
  return "application/octet-stream";
}

namespace {

struct SplitLink {
  std::string host;
  std::vector<std::string> segments;
  std::string query;
};

SplitLink splitLink(const std::string& link) {
  SplitLink out;
  std::string rest = link;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (auto q = rest.find('?'); q != std::string::npos) {
    out.query = rest.substr(q + 1);
    rest.resize(q);
  }
  const auto slash = rest.find('/');
  out.host = lowerAscii(slash == std::string::npos ? rest : rest.substr(0, slash));
  if (slash != std::string::npos) {
    std::size_t at = slash + 1;
    while (at <= rest.size()) {
      auto next = rest.find('/', at);
      if (next == std::string::npos) next = rest.size();
      if (next > at) out.segments.push_back(rest.substr(at, next - at));
      at = next + 1;
    }
  }
  return out;
}

constexpr std::array<const char*, 14> kMediaFileExtensions{"mp4", "mov", "m4v", "webm", "mkv", "avi", "m3u8",
                                                           "mp3", "m4a", "wav", "ogg", "opus", "flac", "aac"};

}  // namespace

// A non-empty "v" in the query wins over the path; otherwise the last path segment is the id.
std::optional<std::string> videoIdOfPostLink(const std::string& link) {
  const SplitLink parts = splitLink(link);
  std::string id = linkQueryValue(parts.query, "v");
  if (id.empty() && !parts.segments.empty()) {
    id = parts.segments.back();
    if (const auto dot = id.rfind('.'); dot != std::string::npos) {
      const std::string ext = lowerAscii(id.substr(dot + 1));
      // Only known media extensions are cut: "clip.mp4" becomes "clip", while "clip.v2" keeps its
      // dot and is refused below.
      if (std::find(kMediaFileExtensions.begin(), kMediaFileExtensions.end(), ext) != kMediaFileExtensions.end()) id.resize(dot);
    }
  }
  if (!isPlainVideoId(id)) return std::nullopt;
  return id;
}

std::optional<nlohmann::json> videoSiteRecord(const std::filesystem::path& folder, const std::string& id) {
  if (!isPlainVideoId(id)) return std::nullopt;
  std::error_code ec;
  const auto path = folder / (id + ".json");
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  // Records over 1 MiB are refused before any of their content is parsed.
  if (ec || size > 1024 * 1024) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // ends as no record.
  nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  return record;
}

std::optional<std::string> videoIdOfLink(const std::string& link) {
  std::string rest = link;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  std::string query;
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  const auto slash = rest.find('/');
  const std::string host = lowerAscii(slash == std::string::npos ? rest : rest.substr(0, slash));
  std::vector<std::string> segments;
  if (slash != std::string::npos) {
    std::size_t at = slash + 1;
    while (at <= rest.size()) {
      auto next = rest.find('/', at);
      if (next == std::string::npos) next = rest.size();
      if (next > at) segments.push_back(rest.substr(at, next - at));
      at = next + 1;
    }
  }
  std::string id;
  auto has = [&](const char* s) { return std::find(segments.begin(), segments.end(), s) != segments.end(); };
  // These path words are tested first and outrank a "v" in the query; a match also means segments
  // is not empty, which back() needs.
  if (has("shorts") || has("live") || has("videos")) {
    id = segments.back();
  } else if (!segments.empty() && segments.front() == "watch") {
    id = linkQueryValue(query, "v");
  } else if (segments.size() == 1 && host.find('.') != std::string::npos && host.find("youtube") == std::string::npos) {
    id = segments.front();  // a short link
  } else {
    id = linkQueryValue(query, "v");
  }
  // Also catches the empty id left when the chosen branch found nothing.
  if (!isPlainVideoId(id)) return std::nullopt;
  return id;
}

}  // namespace tess::backend
