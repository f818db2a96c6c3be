#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tess::app {

// File kinds by extension, MIME types and back, and names of new recording files.
struct MediaUtils {
  // Lower-case extension without the dot ("mp4"), from a path or an http(s) address; "" if none.
  static std::string getFileExtension(std::string_view pathOrUrl);
  static bool isVideoFile(const std::optional<std::string>& pathOrUrl);
  static bool isAudioFile(std::string_view pathOrUrl);
  // The video or audio table's type, else "application/octet-stream".
  static std::string getContentType(std::string_view pathOrUrl);
  // A recognised reported type as it is, else the type of the name's extension, else the
  // reported type (or "").
  static std::string resolveMimeType(const std::optional<std::string>& mimeType, std::string_view fileName);
  static std::optional<std::string> extensionForMimeType(std::string_view mimeType);
  // "recording_<ms since the epoch>.<source extension>".
  static std::string generateTimestampedFilename(std::string_view sourceName);
  // Megabytes with one decimal ("1.5").
  static std::string formatFileSizeMB(std::int64_t bytes);
};

}  // namespace tess::app
