/*
 * Maps between file names, extensions and MIME types, and formats recording names and sizes.
 * Questions about a name go through getFileExtension, which reduces a path or web address to a
 * lower-case extension, and then to a search of the constant tables. The reverse direction
 * searches the same tables by type and falls back to the system's MIME list. The derived sets are
 * built on first use and then shared unchanged.
 */
#include "tess/app/core/utils/media_utils.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "number_text.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/app/core/utils/unicode_text.hpp"

namespace tess::app {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr std::array<Entry, 7> kVideo = {{{"mp4", "video/mp4"},
                                          {"mov", "video/quicktime"},
                                          {"m4v", "video/x-m4v"},
                                          {"avi", "video/x-msvideo"},
                                          {"mkv", "video/x-matroska"},
                                          {"webm", "video/webm"},
                                          {"3gp", "video/3gpp"}}};
// Order matters where two extensions share a type, because extensionForMimeType returns the first:
// "audio/mp4" gives "m4a", not "m4b", and "audio/aiff" gives "aiff", not "aif".
constexpr std::array<Entry, 15> kAudio = {{{"m4a", "audio/mp4"},
                                          {"wav", "audio/wav"},
                                          {"mp3", "audio/mpeg"},
                                          {"aac", "audio/aac"},
                                          {"opus", "audio/opus"},
                                          {"ogg", "audio/ogg"},
                                          {"amr", "audio/amr"},
                                          {"x-m4a", "audio/x-m4a"},
                                          {"qta", "audio/x-quicktime"},
                                          {"flac", "audio/flac"},
                                          {"aiff", "audio/aiff"},
                                          {"aif", "audio/aiff"},
                                          {"caf", "audio/x-caf"},
                                          {"wma", "audio/x-ms-wma"},
                                          {"m4b", "audio/mp4"}}};
// "jpg" stands before "jpeg" so that it is the extension given for "image/jpeg".
constexpr std::array<Entry, 5> kImage = {
    {{"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"heic", "image/heic"}, {"heif", "image/heif"}}};
constexpr std::array<Entry, 10> kDocument = {
    {{"pdf", "application/pdf"},
     {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
     {"doc", "application/msword"},
     {"txt", "text/plain"},
     {"csv", "text/csv"},
     {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
     {"epub", "application/epub+zip"},
     {"odt", "application/vnd.oasis.opendocument.text"},
     {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
     {"xls", "application/vnd.ms-excel"}}};

// The array size must equal the number of names. A larger one would leave empty entries, and those
// would match a file that has no extension.
constexpr std::array<std::string_view, 7> kVideoExtensions = {"mp4", "mov", "m4v", "avi", "mkv", "webm", "3gp"};
// Kept apart from kAudio, which also holds "x-m4a": getContentType knows that extension, while
// isAudioFile answers false for it. A new format has to be added to both.
constexpr std::array<std::string_view, 14> kAudioExtensions = {"m4a", "wav", "mp3",  "aac", "opus", "ogg", "amr",
                                                               "qta", "flac", "aiff", "aif", "caf", "wma", "m4b"};

// The system MIME table (/etc/mime.types of the media-types package): type -> first extension.
std::optional<std::string> systemDefaultExtension(std::string_view mimeType) {
  // Read once, on first use. If the file can't be opened the table stays empty and every lookup
  // ends in nullopt.
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> t;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      // A type listed without extensions fails the second read and is skipped. For a line
      // "image/jpeg jpeg jpg" only "jpeg" is stored, and emplace keeps the first line seen for a
      // type.
      if (words >> type >> ext) t.emplace(unicode_text::toLowerAscii(type), ext);
    }
    return t;
  }();
  auto it = table.find(unicode_text::toLowerAscii(mimeType));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The comparison is exact, so the extension must come in lower case and without its dot, as
// getFileExtension delivers it.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Entry, N>& table, std::string_view ext) {
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return std::nullopt;
}

template <std::size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view ext) {
  for (auto e : list)
    if (e == ext) return true;
  return false;
}

// Types that occur twice in the tables, such as "audio/mp4", collapse into one entry.
const std::set<std::string, std::less<>>& recognizedMimeTypes() {
  static const std::set<std::string, std::less<>> types = [] {
    std::set<std::string, std::less<>> s;
    for (const auto& [e, t] : kVideo) s.emplace(t);
    for (const auto& [e, t] : kAudio) s.emplace(t);
    for (const auto& [e, t] : kImage) s.emplace(t);
    for (const auto& [e, t] : kDocument) s.emplace(t);
    return s;
  }();
  return types;
}

std::string_view baseName(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) return path.substr(slash + 1);
  return path;
}

// The last path segment of an http(s) address (query and fragment left out).
std::string_view extractFilename(std::string_view text) {
  if (text.starts_with("http://") || text.starts_with("https://")) {
    std::string_view rest = text.substr(text.find("//") + 2);
    const auto pathStart = rest.find_first_of("/?#");
    if (pathStart == std::string_view::npos || rest[pathStart] != '/') return baseName(text);
    std::string_view path = rest.substr(pathStart);
    // The query is cut before the last segment is taken, as it may hold slashes itself:
    // "/a/b.mp4?next=/c.mov" must give "b.mp4", not "c.mov".
    if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
    return baseName(path);
  }
  // A plain path is not cut at "?" or "#", since both may occur in a file name.
  return baseName(text);
}

std::string extensionOfName(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mov" gives "", while "a.tar.GZ" gives
  // "gz".
  if (dot == std::string_view::npos || dot == 0) return "";
  return unicode_text::toLowerAscii(name.substr(dot + 1));
}

}  // namespace

std::string MediaUtils::getFileExtension(std::string_view pathOrUrl) {
  return extensionOfName(extractFilename(pathOrUrl));
}

bool MediaUtils::isVideoFile(const std::optional<std::string>& pathOrUrl) {
  if (!pathOrUrl || pathOrUrl->empty()) return false;
  return inList(kVideoExtensions, getFileExtension(*pathOrUrl));
}

bool MediaUtils::isAudioFile(std::string_view pathOrUrl) {
  if (pathOrUrl.empty()) return false;
  return inList(kAudioExtensions, getFileExtension(pathOrUrl));
}

// Only video and audio are looked up, so "photo.png" gets the generic type here; resolveMimeType
// covers images and documents as well.
std::string MediaUtils::getContentType(std::string_view pathOrUrl) {
  const std::string ext = getFileExtension(pathOrUrl);
  if (auto t = lookup(kVideo, ext)) return std::string(*t);
  if (auto t = lookup(kAudio, ext)) return std::string(*t);
  return "application/octet-stream";
}

std::string MediaUtils::resolveMimeType(const std::optional<std::string>& mimeType, std::string_view fileName) {
  // A type from the tables wins over the file name. Any other is overruled by a known extension:
  // "application/octet-stream" with "talk.M4A" gives "audio/mp4".
  if (mimeType && !mimeType->empty() && recognizedMimeTypes().count(*mimeType)) return *mimeType;
  const std::string ext = getFileExtension(fileName);
  const std::string given = mimeType.value_or("");
  if (ext.empty()) return given;
  if (auto t = lookup(kVideo, ext)) return std::string(*t);
  if (auto t = lookup(kAudio, ext)) return std::string(*t);
  if (auto t = lookup(kImage, ext)) return std::string(*t);
  if (auto t = lookup(kDocument, ext)) return std::string(*t);
  // With an unknown extension the given type is returned as it came, or "" if there was none.
  return given;
}

std::optional<std::string> MediaUtils::extensionForMimeType(std::string_view mimeType) {
  auto search = [&](const auto& table) -> std::optional<std::string> {
    for (const auto& [e, t] : table)
      if (t == mimeType) return std::string(e);
    return std::nullopt;
  };
  // The built-in tables come before the system list, so their choice of extension doesn't vary
  // between machines. They compare case exactly, whereas the system lookup ignores it.
  if (auto e = search(kAudio)) return e;
  if (auto e = search(kVideo)) return e;
  if (auto e = search(kImage)) return e;
  if (auto e = search(kDocument)) return e;
  return systemDefaultExtension(mimeType);
}

std::string MediaUtils::generateTimestampedFilename(std::string_view sourceName) {
  // The name is unique only to the millisecond: "talk.M4A" at 5000 ms gives "recording_5000.m4a",
  // and so does a second call within that millisecond.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
  return "recording_" + std::to_string(ms) + "." + getFileExtension(sourceName);
}

std::string MediaUtils::formatFileSizeMB(std::int64_t bytes) {
  // One megabyte is 1024 * 1024 bytes here, and no unit is appended: 1310720 bytes are 1.25, which
  // rounds to "1.3".
  return number_text::toStringAsFixed(static_cast<double>(bytes) / 1048576.0, 1);
}

}  // namespace tess::app
