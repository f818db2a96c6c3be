#pragma once

// Value rules of the analytics event builders that are more than "put the argument".
// The generated builder code calls these; a helper that returns null leaves its key out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::app::event_helpers {

using Json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// Copies every entry of `extra` into `params`; an existing key is replaced in place.
void mergeInto(Json& params, const Json& extra);

// params[key] = value: a new key goes last, an existing key is replaced in place. One overload
// per value type the builders put; any other type is a mistake in the generated code.
void put(Json& params, const char* key, std::string value);
void put(Json& params, const char* key, std::int64_t value);
void put(Json& params, const char* key, double value);
void put(Json& params, const char* key, bool value);
void put(Json& params, const char* key, const std::vector<std::string>& value);
void put(Json& params, const char* key, Json value);
template <class T>
void put(Json& params, const char* key, T value) = delete;
// put(), unless the value is null (a helper's "leave the key out").
void putUnlessNull(Json& params, const char* key, Json value);

// Real seconds from `start` to now: whole milliseconds elapsed divided by 1000.
double secondsSince(TimePoint start);
// Whole seconds from `start` to now, 0 when the start is unknown.
Json wholeSecondsSinceOrZero(const std::optional<TimePoint>& start);
// Whole seconds of a duration (truncated), 0 when unknown.
Json wholeSecondsOrZero(const std::optional<std::chrono::microseconds>& duration);
// Milliseconds since the epoch now, rounded toward negative infinity.
Json nowEpochMillis();
// Now (ms since the epoch) minus `startEpochMillis`.
Json millisSinceEpochMillis(std::int64_t startEpochMillis);
// Integer division by 60.
Json wholeMinutes(std::int64_t seconds);

// part / whole × 100, rounded half away from zero; 0 when `whole` is not above 0.
Json roundedPercent(double part, double whole);
Json progressPercent(std::int64_t transferred, std::int64_t total);
// (value − limit) ÷ limit × 100 rounded half away from zero; 0 for a limit of 0.
Json exceededByPercent(std::int64_t value, std::int64_t limit);
Json difference(std::int64_t a, std::int64_t b);
Json sumOf(std::int64_t a, std::int64_t b, std::int64_t c);
// Bytes as megabytes with two decimals (formatted, then read back as a real).
Json megabytes2(std::int64_t bytes);
Json positiveOrAbsent(const std::optional<double>& value);
Json durationOrMinusOne(const std::optional<std::int64_t>& durationMs);

Json isPresent(const std::optional<double>& value);
Json isZero(std::int64_t value);
Json isPositive(std::int64_t value);
Json equalsText(const std::string& value, const std::string& expected);

Json textOrEmpty(const std::optional<std::string>& text);
Json textOrUnknown(const std::string& text);
Json textOrDefault(const std::optional<std::string>& text, const std::string& fallback);
Json translatedOrOriginal(bool showsTranslated);
Json stuckUploadsOutcome(const std::optional<std::string>& failureType);

// Length in UTF-16 code units.
Json utf16Length(const std::string& text);
Json utf16LengthTrimmed(const std::string& text);
Json joinWithComma(const std::vector<std::string>& items);
Json listSize(const std::vector<std::string>& items);
// "key:value" for each entry whose key and value are non-empty text, joined with ",".
Json joinOutputs(const Json& outputs);

// The file name of an address: cut before the first "?", keep what follows the last "/".
Json urlFileName(const std::string& url);
// The text after the last "@" (the whole text when there is none).
Json emailDomain(const std::string& email);
// Lower-cased trimmed extension when it is 1-8 ASCII letters or digits, else "not_an_extension".
Json clampExtension(const std::optional<std::string>& extension);

// An e-mail address with its local part hidden ("***@domain"); null when absent or empty.
Json redactEmail(const std::optional<std::string>& email);
// Free text (names, chat messages) replaced by a marker; the empty text stays empty.
Json redactText(const std::string& text);
// A link with the values of credential-like query/fragment parameters (codes, tokens, state,
// passwords, keys, nested links) and any user info replaced by "redacted". Null when absent.
Json redactLinkSecrets(const std::optional<std::string>& link);
// The text form of a call's argument map with every value hidden: "{key: [redacted], ...}".
Json redactedArgumentsText(const Json& arguments);

// Push message keys: every entry of the message, then "notification_type", "note_input_type"
// and "message_id" from its "data" map when present there.
Json notificationMessageParams(const Json& message);
// The coverage keys of the audio-extraction duration checks, in their fixed order.
Json coverageParams(const std::string& importSessionId, bool retryAttempted, double sourceDurationSecs,
                    double extractedDurationSecs, double coveragePercent, double inputSizeMb, double outputSizeMb);
// "create_note_rate_limited", "create_note_daily_limited" or "create_note_failed".
std::string createFailureEventName(const std::string& errorCode);

}  // namespace tess::app::event_helpers
