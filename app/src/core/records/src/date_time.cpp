/*
 * Converts moments between microseconds since the epoch, ISO 8601 text and the stored JSON forms.
 * The field readers look a key up with findField, pass the value to the JSON parsers and turn
 * their failures into RecordReadError. Text without a zone designator, and moments not marked UTC,
 * are placed with the current LocalTimeZone. That zone and the replaceable clock are shared state
 * behind one mutex; users copy them under the lock and work with the copy after releasing it.
 */
#include "tess/app/core/records/date_time.hpp"

#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/records/record_errors.hpp"

namespace tess::app {

namespace {

using namespace std::chrono;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMicrosPerDay = kMicrosPerSecond * kSecondsPerDay;
// 100,000,000 days either side of the epoch, the range of a DateTime.
constexpr std::int64_t kMaxMillis = 8'640'000'000'000'000;
// 8.64e18, still below the std::int64_t limit of about 9.22e18, so a millisecond count that passed
// its range check can be multiplied by 1000 without overflow.
constexpr std::int64_t kMaxMicros = kMaxMillis * 1000;

// Rounds the quotient down, where / rounds toward zero. Moments before the epoch need this: second
// -1 divided by 86400 gives day -1, leaving second 86399 of that day, instead of day 0 with a
// negative remainder.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

class SystemLocalTimeZone final : public LocalTimeZone {
 public:
  std::int64_t offsetSecondsAt(std::int64_t utcSeconds) const override {
    std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
  }
  // Splits the wall-clock seconds into calendar fields, then lets mktime find the moment at which
  // the system zone shows them, working out daylight saving itself (tm_isdst is -1).
  std::int64_t utcSecondsForLocal(std::int64_t localSeconds) const override {
    std::int64_t days = floorDiv(localSeconds, kSecondsPerDay);
    std::int64_t rest = localSeconds - days * kSecondsPerDay;
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(rest / 3600);
    tm.tm_min = static_cast<int>((rest / 60) % 60);
    tm.tm_sec = static_cast<int>(rest % 60);
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // -1 is mktime's failure value but also the real result for one second before the epoch, so
    // with a wall date of 31 December 1969 it is accepted as a time.
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
      // mktime cannot place this moment; fall back to the offset near it.
      return localSeconds - offsetSecondsAt(localSeconds);
    }
    return static_cast<std::int64_t>(t);
  }
};

class FixedOffsetTimeZone final : public LocalTimeZone {
 public:
  explicit FixedOffsetTimeZone(std::int64_t offset) : offset_(offset) {}
  std::int64_t offsetSecondsAt(std::int64_t) const override { return offset_; }
  std::int64_t utcSecondsForLocal(std::int64_t localSeconds) const override { return localSeconds - offset_; }

 private:
  std::int64_t offset_;
};

// Guards both clockFunction and zoneSlot; hold it for any access to either, reading included.
std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<system_clock::time_point()>& clockFunction() {
  static std::function<system_clock::time_point()> clock;
  return clock;
}

std::shared_ptr<const LocalTimeZone>& zoneSlot() {
  static std::shared_ptr<const LocalTimeZone> zone = std::make_shared<SystemLocalTimeZone>();
  return zone;
}

std::shared_ptr<const LocalTimeZone> currentZone() {
  std::lock_guard lock(settingsMutex());
  return zoneSlot();
}

// Writes value in decimal, padded on the left with zeros to width; a longer number is not cut. 7
// at width 3 gives 007. Digits come out lowest first, so buf is copied backwards. value must not
// be negative.
void appendDigits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Years within four digits are padded to four; others carry a sign and are padded to six: 12 gives
// 0012, -5 gives -0005 and 12345 gives +012345.
void appendYear(std::string& out, int year) {
  int absYear = year < 0 ? -year : year;
  if (year >= -9999 && year <= 9999) {
    if (year < 0) out.push_back('-');
    appendDigits(out, absYear, 4);
  } else {
    out.push_back(year < 0 ? '-' : '+');
    appendDigits(out, absYear, 6);
  }
}

// Cursor over the text being parsed.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool atEnd() const { return pos >= text.size(); }
  bool peek(char c) const { return pos < text.size() && text[pos] == c; }
  bool accept(char c) {
    if (!peek(c)) return false;
    ++pos;
    return true;
  }
  bool digitAt(std::size_t i) const { return i < text.size() && text[i] >= '0' && text[i] <= '9'; }
  // Reads exactly n digits, or returns false.
  bool digits(int n, int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      if (!digitAt(pos + i)) return false;
      value = value * 10 + (text[pos + i] - '0');
    }
    // The position moves only on success, so a caller can try an optional part and go on from
    // where it was. After a failure value may hold some of the digits.
    pos += n;
    return true;
  }
};

[[noreturn]] void failFormat(std::string_view text) {
  throw DateFormatError("Invalid date format " + std::string(text));
}

}  // namespace

DateTime DateTime::now() {
  std::function<system_clock::time_point()> clock;
  {
    // The clock is copied here and called outside the lock, so a clock function that itself needs
    // this mutex does not deadlock.
    std::lock_guard lock(settingsMutex());
    clock = clockFunction();
  }
  auto tp = clock ? clock() : system_clock::now();
  return {duration_cast<microseconds>(tp.time_since_epoch()).count(), false};
}

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t micros, bool isUtc) {
  if (micros > kMaxMicros || micros < -kMaxMicros) {
    throw std::out_of_range("Time out of range: " + std::to_string(micros) + " microseconds");
  }
  return {micros, isUtc};
}

DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t millis, bool isUtc) {
  if (millis > kMaxMillis || millis < -kMaxMillis) {
    throw std::out_of_range("Time out of range: " + std::to_string(millis) + " milliseconds");
  }
  return {millis * 1000, isUtc};
}

std::int64_t DateTime::millisecondsSinceEpoch() const {
  // Toward zero, as a moment before the epoch keeps its millisecond.
  return microsecondsSinceEpoch / 1000;
}

std::string DateTime::toIso8601String() const {
  std::int64_t wall = microsecondsSinceEpoch;
  if (!isUtc) {
    wall += currentZone()->offsetSecondsAt(floorDiv(microsecondsSinceEpoch, kMicrosPerSecond)) * kMicrosPerSecond;
  }
  // Flooring keeps rest between 0 and one day: -1 microsecond in UTC is day -1 with rest
  // 86399999999, written 1969-12-31T23:59:59.999999Z.
  std::int64_t days = floorDiv(wall, kMicrosPerDay);
  std::int64_t rest = wall - days * kMicrosPerDay;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::int64_t secondsOfDay = rest / kMicrosPerSecond;
  std::int64_t fraction = rest % kMicrosPerSecond;

  std::string out;
  out.reserve(32);
  appendYear(out, static_cast<int>(ymd.year()));
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  appendDigits(out, secondsOfDay / 3600, 2);
  out.push_back(':');
  appendDigits(out, (secondsOfDay / 60) % 60, 2);
  out.push_back(':');
  appendDigits(out, secondsOfDay % 60, 2);
  out.push_back('.');
  appendDigits(out, fraction / 1000, 3);
  if (fraction % 1000 != 0) appendDigits(out, fraction % 1000, 3);
  if (isUtc) out.push_back('Z');
  return out;
}

std::optional<DateTime> tryParseIso8601(std::string_view text) {
  try {
    return parseIso8601(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Accepts a date, optionally followed by T or a space and a time whose minutes, seconds, fraction
// and zone may be left out. Whatever the optional parts do not consume stays in the cursor and
// fails the end check. With a zone designator the result is marked UTC, without one it is local.
DateTime parseIso8601(std::string_view text) {
  Cursor c{text};
  bool negativeYear = false;
  if (c.accept('-')) {
    negativeYear = true;
  } else {
    c.accept('+');
  }
  // The year takes 4 to 6 digits; without a hyphen after it, month and day follow directly.
  std::size_t run = 0;
  while (c.digitAt(c.pos + run)) ++run;
  bool hyphenated = c.pos + run < text.size() && text[c.pos + run] == '-';
  // In 20240131 the run is 8 digits, and setting 4 aside for month and day leaves a 4-digit year;
  // in 2024-01-31 the hyphen ends the year. An unhyphenated run under 8 gives 0 and fails below.
  std::size_t yearDigits = hyphenated ? run : (run >= 8 ? run - 4 : 0);
  if (yearDigits < 4 || yearDigits > 6) failFormat(text);
  int year = 0;
  if (!c.digits(static_cast<int>(yearDigits), year)) failFormat(text);
  if (negativeYear) year = -year;
  int month = 0;
  int day = 0;
  c.accept('-');
  if (!c.digits(2, month)) failFormat(text);
  c.accept('-');
  if (!c.digits(2, day)) failFormat(text);

  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t micros = 0;
  bool hasZone = false;
  std::int64_t zoneOffsetSeconds = 0;
  if (c.accept('T') || c.accept(' ')) {
    if (!c.digits(2, hour)) failFormat(text);
    std::size_t save = c.pos;
    bool colon = c.accept(':');
    if (c.digits(2, minute)) {
      save = c.pos;
      colon = c.accept(':');
      if (c.digits(2, second)) {
        if (c.accept('.') || c.accept(',')) {
          int n = 0;
          std::int64_t frac = 0;
          while (c.digitAt(c.pos)) {
            // Digits past the sixth are passed over without rounding, and shorter fractions are
            // scaled up: .5 becomes 500000, .1234567 becomes 123456.
            if (n < 6) {
              frac = frac * 10 + (text[c.pos] - '0');
              ++n;
            }
            ++c.pos;
          }
          if (n == 0) failFormat(text);
          for (; n < 6; ++n) frac *= 10;
          micros = frac;
        }
      } else {
        c.pos = save;
      }
    } else {
      c.pos = save;
    }
    (void)colon;
    // Zone designator.
    std::size_t beforeZone = c.pos;
    c.accept(' ');
    if (c.accept('Z') || c.accept('z')) {
      hasZone = true;
    } else if (c.peek('+') || c.peek('-')) {
      int sign = c.peek('-') ? -1 : 1;
      ++c.pos;
      int zh = 0;
      int zm = 0;
      if (!c.digits(2, zh)) failFormat(text);
      std::size_t s2 = c.pos;
      c.accept(':');
      if (!c.digits(2, zm)) c.pos = s2;
      if (zh > 23 || zm > 59) failFormat(text);
      hasZone = true;
      zoneOffsetSeconds = sign * (zh * 3600 + zm * 60);
    } else {
      c.pos = beforeZone;
    }
  }
  if (!c.atEnd()) failFormat(text);

  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects dates the calendar does not have, such as 30 February. An hour of 24 and a second
  // of 60 are rejected too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) failFormat(text);
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (hasZone) {
    // Local time is ahead of UTC by the offset: 02:00+05:30 is 20:30 UTC on the day before.
    seconds -= zoneOffsetSeconds;
  } else {
    seconds = currentZone()->utcSecondsForLocal(seconds);
  }
  std::int64_t total = seconds * kMicrosPerSecond + micros;
  return DateTime::fromMicrosecondsSinceEpoch(total, hasZone);
}

namespace {

// Milliseconds of seconds + nanoseconds, rounded half away from zero.
std::int64_t roundedMillis(const nlohmann::ordered_json& seconds, const nlohmann::ordered_json* nanos) {
  bool integral = (seconds.is_number_integer() || seconds.is_number_unsigned()) &&
                  (!nanos || nanos->is_number_integer() || nanos->is_number_unsigned());
  // Only signed integers take the exact path; an unsigned value in either place goes to the
  // floating-point one. nlohmann's parser stores non-negative integers as unsigned, so parsed
  // timestamps after the epoch normally end up there.
  if (integral && !seconds.is_number_unsigned() && !(nanos && nanos->is_number_unsigned())) {
    std::int64_t secs = seconds.get<std::int64_t>();
    std::int64_t ns = nanos ? nanos->get<std::int64_t>() : 0;
    // Bounds secs before the multiplication below could overflow. The extra second lets negative
    // nanoseconds bring a value just past the limit back into range.
    if (secs > kMaxMillis / 1000 + 1 || secs < -(kMaxMillis / 1000 + 1)) {
      throw std::out_of_range("Time out of range: timestamp map");
    }
    // Whole milliseconds and the remaining nanoseconds, brought to the same sign.
    std::int64_t whole = secs * 1000 + ns / 1'000'000;
    std::int64_t rest = ns % 1'000'000;
    // The rounding below looks only at the sign of rest, so it must match that of whole. For -1
    // second and 500000 nanoseconds, -1000 and 500000 become -999 and -500000, which rounds to
    // -1000; unadjusted, the half would go toward zero, to -999.
    if (whole > 0 && rest < 0) {
      whole -= 1;
      rest += 1'000'000;
    } else if (whole < 0 && rest > 0) {
      whole += 1;
      rest -= 1'000'000;
    }
    if (rest >= 500'000) ++whole;
    if (rest <= -500'000) --whole;
    if (whole > kMaxMillis || whole < -kMaxMillis) {
      throw std::out_of_range("Time out of range: timestamp map");
    }
    return whole;
  }
  double ms = seconds.get<double>() * 1000.0 + (nanos ? nanos->get<double>() / 1'000'000.0 : 0.0);
  double rounded = std::round(ms);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused before
  // the cast.
  if (!(rounded <= static_cast<double>(kMaxMillis) && rounded >= -static_cast<double>(kMaxMillis))) {
    throw std::out_of_range("Time out of range: timestamp map");
  }
  return static_cast<std::int64_t>(rounded);
}

const nlohmann::ordered_json* numberField(const nlohmann::ordered_json& map, std::string_view key,
                                          std::string_view fallbackKey) {
  // The fallback key counts only when the first is missing or null, not when it holds text.
  const nlohmann::ordered_json* v = findField(map, key);
  if (!v) v = findField(map, fallbackKey);
  return (v && v->is_number()) ? v : nullptr;
}

}  // namespace

// Integers are microseconds since the epoch, maps hold seconds with optional nanoseconds, and text
// is ISO 8601. Integers and maps give moments not marked UTC. A bare floating-point number is
// refused, as is a map whose seconds are missing or not a number.
std::optional<DateTime> parseNullableDateFromJson(const nlohmann::ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Reading a larger unsigned value as std::int64_t would wrap it to a negative number, which
    // could then pass the range check.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw std::out_of_range("Time out of range");
    }
    return DateTime::fromMicrosecondsSinceEpoch(value.get<std::int64_t>(), false);
  }
  if (value.is_object()) {
    const auto* secondsKey = findField(value, "_seconds");
    if (!secondsKey) secondsKey = findField(value, "seconds");
    if (secondsKey && secondsKey->is_number()) {
      const auto* nanos = numberField(value, "_nanoseconds", "nanoseconds");
      return DateTime::fromMillisecondsSinceEpoch(roundedMillis(*secondsKey, nanos), false);
    }
  }
  if (value.is_string()) return parseIso8601(value.get_ref<const std::string&>());
  throw DateFormatError("Invalid date format " + value.dump());
}

DateTime parseDateFromJson(const nlohmann::ordered_json& value) {
  if (value.is_null()) return DateTime::now();
  return *parseNullableDateFromJson(value);
}

std::string dateTimeToJson(const DateTime& value) { return value.toIso8601String(); }

namespace {
const nlohmann::ordered_json& nullJson() {
  static const nlohmann::ordered_json null;
  return null;
}
}  // namespace

// A missing or null field gives the current time, not an error; readNullableDateField gives none
// for it.
DateTime readDateField(const nlohmann::ordered_json& map, std::string_view key, std::string_view className) {
  const auto* v = findField(map, key);
  try {
    return parseDateFromJson(v ? *v : nullJson());
  } catch (const std::exception& e) {
    throw RecordReadError(std::string(className), std::string(key), e.what());
  }
}

std::optional<DateTime> readNullableDateField(const nlohmann::ordered_json& map, std::string_view key,
                                              std::string_view className) {
  const auto* v = findField(map, key);
  if (!v) return std::nullopt;
  try {
    return parseNullableDateFromJson(*v);
  } catch (const std::exception& e) {
    throw RecordReadError(std::string(className), std::string(key), e.what());
  }
}

void setRecordClock(std::function<system_clock::time_point()> clock) {
  std::lock_guard lock(settingsMutex());
  clockFunction() = std::move(clock);
}

// Null restores the system zone, so the slot is not left empty and currentZone can be dereferenced
// without a check.
void setLocalTimeZone(std::shared_ptr<const LocalTimeZone> zone) {
  std::lock_guard lock(settingsMutex());
  zoneSlot() = zone ? std::move(zone) : std::make_shared<SystemLocalTimeZone>();
}

std::shared_ptr<const LocalTimeZone> fixedOffsetTimeZone(std::int64_t offsetSeconds) {
  return std::make_shared<FixedOffsetTimeZone>(offsetSeconds);
}

}  // namespace tess::app
