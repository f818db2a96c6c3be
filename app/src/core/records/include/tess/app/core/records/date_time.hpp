#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

// A moment with microsecond precision, either in UTC or in the device's local time zone.
// Two values are equal when both the moment and the UTC flag are equal.
struct DateTime {
  std::int64_t microsecondsSinceEpoch = 0;
  bool isUtc = false;

  bool operator==(const DateTime&) const = default;

  // The current moment from the record clock, as a local value.
  static DateTime now();
  // Fails with std::out_of_range beyond 100,000,000 days either side of the epoch.
  static DateTime fromMicrosecondsSinceEpoch(std::int64_t micros, bool isUtc = false);
  static DateTime fromMillisecondsSinceEpoch(std::int64_t millis, bool isUtc = false);

  std::int64_t millisecondsSinceEpoch() const;
  DateTime toLocal() const { return {microsecondsSinceEpoch, false}; }
  DateTime toUtc() const { return {microsecondsSinceEpoch, true}; }

  // "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds are not zero, and "Z"
  // for a UTC value; a local value is written in local wall-clock time without a zone.
  std::string toIso8601String() const;
};

// The text is not an ISO 8601 date or date-time.
class DateFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses "YYYY-MM-DD", optionally followed by "T" or a space and "HH", "HH:MM", "HH:MM:SS" or
// "HH:MM:SS.fraction" (separators optional, up to six fraction digits kept), and an optional
// zone: "Z" or +HH, +HHMM, +HH:MM. A value with a zone is UTC; one without is local time.
DateTime parseIso8601(std::string_view text);
std::optional<DateTime> tryParseIso8601(std::string_view text);

// The stored date-time rule of the note model. value may be null (nothing stored).
//   null                                         -> now (parseDateFromJson) / none (nullable)
//   integer                                      -> microseconds since the epoch, local
//   map with numeric "_seconds" or "seconds"     -> milliseconds (nanoseconds added, rounded
//     (+ "_nanoseconds" / "nanoseconds")            half away from zero), local
//   text                                         -> ISO 8601
// Anything else fails (DateFormatError, std::out_of_range for a moment outside the range).
DateTime parseDateFromJson(const nlohmann::ordered_json& value);
std::optional<DateTime> parseNullableDateFromJson(const nlohmann::ordered_json& value);
// The writer: the ISO 8601 text of toIso8601String.
std::string dateTimeToJson(const DateTime& value);

// The same rules on a field of a map (missing key = nothing stored); failures become a
// RecordReadError naming the key.
DateTime readDateField(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
std::optional<DateTime> readNullableDateField(const nlohmann::ordered_json& map, std::string_view key,
                                              std::string_view className);

// The clock behind DateTime::now(). An empty function restores the system clock.
void setRecordClock(std::function<std::chrono::system_clock::time_point()> clock);

// The local time zone used for local values. The default asks the C library (localtime_r, mktime).
class LocalTimeZone {
 public:
  virtual ~LocalTimeZone() = default;
  // Offset from UTC in seconds at the given UTC moment (seconds since the epoch).
  virtual std::int64_t offsetSecondsAt(std::int64_t utcSeconds) const = 0;
  // The UTC moment of a local wall-clock time given as seconds since the local epoch.
  virtual std::int64_t utcSecondsForLocal(std::int64_t localSeconds) const = 0;
};
// nullptr restores the default.
void setLocalTimeZone(std::shared_ptr<const LocalTimeZone> zone);
// A zone at a fixed offset from UTC (for tests and tools).
std::shared_ptr<const LocalTimeZone> fixedOffsetTimeZone(std::int64_t offsetSeconds);

}  // namespace tess::app
