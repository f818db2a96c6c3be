/*
 * Turns raw values into text for display and for file names, and reads audio lengths through an
 * installable probe. Functions that must look at single characters decode UTF-8 to code points
 * first and encode again at the end, so multi-byte characters stay whole. Two function-local
 * statics hold the shared state: the probe, read and replaced under a mutex, and the locale name
 * that date formatting looks up on each call. The two probe functions turn failures into result
 * values instead of letting exceptions reach the caller.
 */
#include "tess/app/core/utils/text_utils.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "number_text.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/app/core/utils/unicode_text.hpp"

namespace tess::app {

namespace {

// White space that trimming removes (ASCII controls 9-13, space, and the Unicode spaces).
bool isTrimSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// The second loop stops at b, so text made only of white space gives an empty range and an empty
// string.
std::u32string trim(const std::u32string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isTrimSpace(s[b])) ++b;
  while (e > b && isTrimSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Malformed UTF-8 does not fail here: decode passes a bad byte on as the code point of the same
// value.
std::u32string toU32(std::string_view text) {
  auto cps = unicode_text::decode(text);
  return std::u32string(cps.begin(), cps.end());
}

std::string toUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) unicode_text::append(out, c);
  return out;
}

// Only pads, never cuts: 7 becomes "07" and 123 stays "123", so durations of 100 hours or more
// keep their digits.
std::string pad2(long long v) {
  std::string s = std::to_string(v);
  while (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

struct ProbeHolder {
  std::mutex mutex;
  std::shared_ptr<AudioFileProbe> probe;
};
ProbeHolder& probeHolder() {
  static ProbeHolder h;
  return h;
}
// Hands out a shared_ptr copied under the lock. The caller can then await the probe without
// holding the mutex, and the object stays alive even if another probe is installed meanwhile.
std::shared_ptr<AudioFileProbe> currentProbe() {
  auto& h = probeHolder();
  std::lock_guard lock(h.mutex);
  // Both callers run this inside their try block, so a missing probe ends up as an empty or
  // unknown result.
  if (!h.probe) throw std::logic_error("No audio file probe is installed");
  return h.probe;
}

std::string& dateLocale() {
  static std::string locale = "en_US";
  return locale;
}

// Counts code points rather than bytes, so the cut cannot split a multi-byte character.
std::string cut80(std::string text) {
  if (unicode_text::codePointCount(text) > 80) return unicode_text::truncateCodePoints(text, 80);
  return text;
}

}  // namespace

// Replaces forbidden characters, folds white space, then strips underscores from both ends. For
// example " a/b:  c " becomes " a_b_  c ", then "_a_b__c_", and finally "a_b__c". The fallback is
// returned as given, without being cleaned.
std::string FileNameUtils::sanitizeFileName(const std::optional<std::string>& name, const std::string& fallback) {
  if (!name) return fallback;
  std::u32string s = toU32(*name);
  if (trim(s).empty()) return fallback;
  std::u32string cleaned;
  for (char32_t c : s) {
    // Control characters vanish instead of turning into underscores. Tab and newline are among
    // them, so "a\tb" gives "ab" while "a b" gives "a_b".
    if (c <= 31 || c == 127) continue;
    switch (c) {
      case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        cleaned += U'_';
        break;
      default:
        cleaned += c;
    }
  }
  std::u32string spaced;
  for (std::size_t i = 0; i < cleaned.size();) {
    if (isTrimSpace(cleaned[i])) {
      while (i < cleaned.size() && isTrimSpace(cleaned[i])) ++i;
      spaced += U'_';
    } else {
      spaced += cleaned[i++];
    }
  }
  spaced = trim(spaced);
  auto stripUnderscores = [](std::u32string& t, bool front) {
    if (front)
      while (!t.empty() && t.front() == U'_') t.erase(t.begin());
    while (!t.empty() && t.back() == U'_') t.pop_back();
  };
  stripUnderscores(spaced, true);
  // The limit is 100 code points, so the UTF-8 result can be longer in bytes. The cut can leave an
  // underscore at the end, hence the second strip; the front is already clear by then.
  if (spaced.size() > 100) {
    spaced.resize(100);
    stripUnderscores(spaced, false);
  }
  if (spaced.empty()) return fallback;
  return toUtf8(spaced);
}

std::string FileNameUtils::extractExtension(std::string_view path) {
  std::string_view name = path;
  // The directories go first, so a dot in a folder name is not taken for an extension: "/a.b/c"
  // gives ".m4a".
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (auto back = name.rfind('\\'); back != std::string_view::npos) name = name.substr(back + 1);
  const auto dot = name.rfind('.');
  // The npos test must come first, because size() - 1 wraps round for an empty name. Names like
  // ".profile" and "file." also get the default; otherwise the result includes the dot.
  if (dot != std::string_view::npos && dot != 0 && dot != name.size() - 1) return std::string(name.substr(dot));
  return ".m4a";
}

// Counts each CJK character as a word and each unbroken run of other characters as one. "Hi 世界 ok"
// gives 1 + 2 + 1 = 4.
int countWords(std::string_view text) {
  const std::u32string s = trim(toU32(text));
  if (s.empty()) return 0;
  auto isCjk = [](char32_t c) {
    return (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2EBEF);
  };
  // ASCII punctuation is not listed, so "don't" and "a,b" are one word each.
  auto isSeparator = [](char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x2028 || c == 0x2029 ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF1F);
  };
  int count = 0;
  bool inWord = false;
  for (char32_t c : s) {
    if (isCjk(c)) {
      ++count;
      // Ends any open run, so Latin letters right after a CJK character start a new word: "a世b"
      // counts 3.
      inWord = false;
    } else if (isSeparator(c)) {
      inWord = false;
    } else {
      if (!inWord) ++count;
      inWord = true;
    }
  }
  return count;
}

bool RtlUtils::isRtlLanguage(const std::optional<std::string>& languageCode) {
  if (!languageCode) return false;
  // The whole code is compared, in any letter case: "AR" matches, a longer tag such as "ar-EG"
  // does not.
  const std::string lower = unicode_text::toLowerAscii(*languageCode);
  return lower == "ar" || lower == "he" || lower == "fa" || lower == "ur";
}

TextDirection RtlUtils::getTextDirection(const std::optional<std::string>& languageCode) {
  return isRtlLanguage(languageCode) ? TextDirection::rtl : TextDirection::ltr;
}

std::string formatFileSize(std::int64_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = 1048576.0, kGiB = 1073741824.0;
  const double b = static_cast<double>(bytes);
  // The unit is chosen on the exact integer, before any rounding. KB is the smallest unit, so 1536
  // bytes show as 1.5 KB.
  if (bytes >= 1073741824LL) return number_text::toStringAsFixed(b / kGiB, 1) + " GB";
  if (bytes < 1048576LL) return number_text::toStringAsFixed(b / kKiB, 1) + " KB";
  return number_text::toStringAsFixed(b / kMiB, 1) + " MB";
}

std::string toCompact(std::int64_t n) {
  auto scaled = [](std::int64_t value, double unit, const char* suffix) {
    const double q = static_cast<double>(value) / unit;
    // Whole quotients drop the decimal: 2000 gives "2K", while 1500 gives "1.5K".
    if (q == std::trunc(q)) return std::to_string(static_cast<long long>(q)) + suffix;
    return number_text::toStringAsFixed(q, 1) + suffix;
  };
  if (n >= 1000000) return scaled(n, 1000000.0, "M");
  if (n < 1000) return std::to_string(n);
  return scaled(n, 1000.0, "K");
}

// Hundredths of the fraction, rounded and signed: 3.25 gives 25, -1.5 gives -50, and 1.999 rounds
// up to 100.
int fracPart(double x) { return static_cast<int>(std::llround((x - std::trunc(x)) * 100.0)); }

std::string formatDuration(Duration d, bool forceHours) {
  // Drops fractions of a second. 3725 s splits into 1, 62 % 60 = 2 and 5, giving "01:02:05"; 65 s
  // gives "01:05", or "00:01:05" with forceHours.
  const long long totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const long long hours = totalSeconds / 3600;
  const long long minutes = (totalSeconds / 60) % 60;
  const long long seconds = totalSeconds % 60;
  if (hours > 0 || forceHours) return pad2(hours) + ":" + pad2(minutes) + ":" + pad2(seconds);
  return pad2(minutes) + ":" + pad2(seconds);
}

std::string capitalize(std::string_view text) {
  if (text.empty()) return std::string(text);
  auto cps = unicode_text::decode(text);
  std::string first;
  unicode_text::append(first, cps.front());
  icu::UnicodeString upper = icu::UnicodeString::fromUTF8(first);
  // The root locale keeps the result independent of the device language, such as Turkish with its
  // dotted capital I. Upper-casing may lengthen the text: "ß" becomes "SS".
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  out += text.substr(first.size());
  return out;
}

void setDefaultDateLocale(const std::string& localeName) { dateLocale() = localeName; }
std::string defaultDateLocale() { return dateLocale(); }

std::string format(const DateTime& time, const std::string& pattern) {
  // The wall-clock fields of the value (local or UTC), formatted as if in GMT.
  const std::string iso = time.toIso8601String();
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
  // %3d takes at most three fraction digits, so ".123456Z" yields 123 and the rest stays unread.
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%3d", &year, &month, &day, &hour, &minute, &second, &millis);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(dateLocale().c_str());
  icu::GregorianCalendar calendar(icu::TimeZone::getGMT()->clone(), locale, status);
  // A new calendar starts at the current time; clearing it leaves only the fields set below.
  calendar.clear();
  // ICU counts months from 0, so March is passed as 2.
  calendar.set(year, month - 1, day, hour, minute, second);
  calendar.set(UCAL_MILLISECOND, millis);
  const UDate when = calendar.getTime(status);
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), locale, status);
  // ICU calls do nothing once status holds a failure, so this one check covers the calendar and
  // the formatter too.
  if (U_FAILURE(status)) throw std::invalid_argument("Bad date pattern: " + pattern);
  // Must match the calendar's zone. With a default zone of UTC+2, 07:00 would print as 09:00.
  formatter.setTimeZone(*icu::TimeZone::getGMT());
  icu::UnicodeString out;
  formatter.format(when, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string timeFormat(const DateTime& time) { return format(time, "HH:mm"); }

void setAudioFileProbe(std::shared_ptr<AudioFileProbe> probe) {
  auto& h = probeHolder();
  std::lock_guard lock(h.mutex);
  h.probe = std::move(probe);
}

Future<std::optional<Duration>> getAudioDuration(const std::string& path) {
  try {
    auto probe = currentProbe();
    // Awaiting inside the try lets the handler below catch a failed load as well as a missing
    // probe.
    co_return co_await probe->load(path);
  } catch (...) {
    devLog("Error getting audio duration: " + exceptionMessage(std::current_exception()));
  }
  co_return std::nullopt;
}

Future<VideoAudioProbe> probeVideoAudioTrack(const std::string& path) {
  VideoAudioProbe result;
  try {
    auto probe = currentProbe();
    const std::optional<Duration> duration = co_await probe->load(path);
    if (duration && *duration > Duration::zero()) {
      result = {duration, std::nullopt, VideoAudioProbeResult::hasAudio};
    } else {
      // A missing or zero length does not prove that there is no audio track, so the answer stays
      // unknown.
      result = {std::nullopt, std::string("null_or_zero_duration"), VideoAudioProbeResult::unknown};
    }
  } catch (const AudioLoadError& e) {
    // Lower-casing lets the two phrases match in any letter case; the returned detail is the
    // lowered text as well.
    const std::string lower = unicode_text::toLowerAscii(e.message.value_or(""));
    if (lower.find("no audio track") != std::string::npos || lower.find("no audio stream") != std::string::npos) {
      result = {std::nullopt, lower, VideoAudioProbeResult::noAudioDetected};
    } else {
      result = {std::nullopt, cut80(lower), VideoAudioProbeResult::unknown};
    }
  } catch (...) {
    result = {std::nullopt, cut80(exceptionMessage(std::current_exception())), VideoAudioProbeResult::unknown};
  }
  co_return result;
}

}  // namespace tess::app
