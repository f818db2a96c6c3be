#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

struct DateTime;

struct FileNameUtils {
  // A file name safe for exports: no control or reserved characters, whitespace runs as "_",
  // at most 100 characters; the fallback when nothing is left.
  static std::string sanitizeFileName(const std::optional<std::string>& name, const std::string& fallback = "note");
  // The extension with its dot (".pdf"); ".m4a" when the name has none.
  static std::string extractExtension(std::string_view path);
};

// Words of a text; every kana, CJK ideograph or Hangul syllable counts as a word by itself.
int countWords(std::string_view text);

enum class TextDirection { ltr, rtl };
struct RtlUtils {
  static bool isRtlLanguage(const std::optional<std::string>& languageCode);
  static TextDirection getTextDirection(const std::optional<std::string>& languageCode);
};

// "1.5 KB", "1.0 MB", "1.0 GB" (one decimal, binary units).
std::string formatFileSize(std::int64_t bytes);
// "999", "1K", "1.5K", "1000.0K", "2.5M".
std::string toCompact(std::int64_t n);
// The first two decimals as a number: fracPart(3.14159) == 14 (fracPart(3.999) == 100).
int fracPart(double x);
// "05:09", or "01:05:09" when there are hours or forceHours.
std::string formatDuration(Duration d, bool forceHours = false);
std::string capitalize(std::string_view text);

// Date formats in the default date locale ("en_US" until set), with ICU date patterns.
void setDefaultDateLocale(const std::string& localeName);
std::string defaultDateLocale();
std::string timeFormat(const DateTime& time);  // "HH:mm"
std::string format(const DateTime& time, const std::string& pattern);

// Loads an audio or video file and tells its duration. Implementations release what they opened
// before answering. A load failure throws AudioLoadError with the player's message.
class AudioFileProbe {
 public:
  virtual ~AudioFileProbe() = default;
  virtual Future<std::optional<Duration>> load(const std::string& path) = 0;
};
class AudioLoadError : public std::runtime_error {
 public:
  explicit AudioLoadError(std::optional<std::string> message)
      : std::runtime_error(message.value_or("")), message(std::move(message)) {}
  std::optional<std::string> message;
};
// The probe getAudioDuration and probeVideoAudioTrack use (must be installed before use).
void setAudioFileProbe(std::shared_ptr<AudioFileProbe> probe);

// The file's duration, or nothing (failures are logged, never passed on).
Future<std::optional<Duration>> getAudioDuration(const std::string& path);

enum class VideoAudioProbeResult { hasAudio, noAudioDetected, unknown };
struct VideoAudioProbe {
  std::optional<Duration> duration;
  std::optional<std::string> errorHint;
  VideoAudioProbeResult result = VideoAudioProbeResult::unknown;
  bool operator==(const VideoAudioProbe&) const = default;
};
Future<VideoAudioProbe> probeVideoAudioTrack(const std::string& path);

}  // namespace tess::app
