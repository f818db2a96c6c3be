#include "event_helpers.hpp"
#include "tess/runtime/uri.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app::event_helpers {

namespace {

using namespace std::chrono;

std::int64_t roundHalfAwayFromZero(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::round(v));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string percentDecode(const std::string& s) { return tess::percentDecode(s, true); }

bool isSecretName(const std::string& rawName) {
    static const char* const kMarkers[] = {"code", "token", "state", "secret", "pass", "pwd", "key", "sig",
                                           "auth", "otp", "nonce", "session", "email", "ticket", "credential"};
    const std::string name = lowerAscii(percentDecode(rawName));
    for (const char* m : kMarkers)
        if (name.find(m) != std::string::npos) return true;
    return false;
}

bool looksLikeNestedLink(const std::string& rawValue) {
    const std::string v = percentDecode(rawValue);
    return v.find("://") != std::string::npos || v.find('?') != std::string::npos || v.find('=') != std::string::npos;
}

// Rewrites "a=1&b=2" with secret values replaced; `pairs` is a query or a fragment.
std::string redactPairs(const std::string& pairs) {
    std::string out;
    std::size_t start = 0;
    while (start <= pairs.size()) {
        std::size_t amp = pairs.find('&', start);
        if (amp == std::string::npos) amp = pairs.size();
        std::string item = pairs.substr(start, amp - start);
        std::size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string name = item.substr(0, eq);
            std::string value = item.substr(eq + 1);
            if (!value.empty() && (isSecretName(name) || looksLikeNestedLink(value))) value = "redacted";
            item = name + "=" + value;
        }
        out += item;
        if (amp >= pairs.size()) break;
        out += '&';
        start = amp + 1;
    }
    return out;
}

}  // namespace

void mergeInto(Json& params, const Json& extra) {
    if (!extra.is_object()) return;
    for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
}

void put(Json& params, const char* key, std::string value) { params[key] = std::move(value); }
void put(Json& params, const char* key, std::int64_t value) { params[key] = value; }
void put(Json& params, const char* key, double value) { params[key] = value; }
void put(Json& params, const char* key, bool value) { params[key] = value; }
void put(Json& params, const char* key, const std::vector<std::string>& value) { params[key] = value; }
void put(Json& params, const char* key, Json value) { params[key] = std::move(value); }

void putUnlessNull(Json& params, const char* key, Json value) {
    if (!value.is_null()) params[key] = std::move(value);
}

double secondsSince(TimePoint start) {
    auto ms = duration_cast<milliseconds>(eventClockNow() - start).count();
    return static_cast<double>(ms) / 1000.0;
}

Json wholeSecondsSinceOrZero(const std::optional<TimePoint>& start) {
    if (!start) return 0;
    return static_cast<std::int64_t>(duration_cast<seconds>(eventClockNow() - *start).count());
}

Json wholeSecondsOrZero(const std::optional<microseconds>& duration) {
    if (!duration) return 0;
    return static_cast<std::int64_t>(duration->count() / 1'000'000);
}

Json nowEpochMillis() {
    auto us = duration_cast<microseconds>(eventClockNow().time_since_epoch()).count();
    std::int64_t ms = us / 1000;
    if (us % 1000 < 0) ms -= 1;
    return ms;
}

Json millisSinceEpochMillis(std::int64_t startEpochMillis) { return nowEpochMillis().get<std::int64_t>() - startEpochMillis; }

Json wholeMinutes(std::int64_t seconds) { return seconds / 60; }

Json roundedPercent(double part, double whole) {
    if (!(whole > 0)) return 0;
    return roundHalfAwayFromZero(part / whole * 100.0);
}

Json progressPercent(std::int64_t transferred, std::int64_t total) {
    if (total <= 0) return 0;
    return roundHalfAwayFromZero(static_cast<double>(transferred) / static_cast<double>(total) * 100.0);
}

Json exceededByPercent(std::int64_t value, std::int64_t limit) {
    if (limit == 0) return 0;
    return roundHalfAwayFromZero(static_cast<double>(value - limit) / static_cast<double>(limit) * 100.0);
}

Json difference(std::int64_t a, std::int64_t b) { return a - b; }

Json sumOf(std::int64_t a, std::int64_t b, std::int64_t c) { return a + b + c; }

Json megabytes2(std::int64_t bytes) {
    std::string text = fmt::format("{:.2f}", static_cast<double>(bytes) / 1048576.0);
    return std::strtod(text.c_str(), nullptr);
}

Json positiveOrAbsent(const std::optional<double>& value) {
    if (value && *value > 0) return *value;  // NaN fails the comparison
    return nullptr;
}

Json durationOrMinusOne(const std::optional<std::int64_t>& durationMs) { return durationMs ? *durationMs : -1; }

Json isPresent(const std::optional<double>& value) { return value.has_value(); }
Json isZero(std::int64_t value) { return value == 0; }
Json isPositive(std::int64_t value) { return value > 0; }
Json equalsText(const std::string& value, const std::string& expected) { return value == expected; }

Json textOrEmpty(const std::optional<std::string>& text) { return text ? *text : std::string(); }
Json textOrUnknown(const std::string& text) { return text.empty() ? std::string("unknown") : text; }
Json textOrDefault(const std::optional<std::string>& text, const std::string& fallback) { return text ? *text : fallback; }
Json translatedOrOriginal(bool showsTranslated) { return showsTranslated ? "translated" : "original"; }
Json stuckUploadsOutcome(const std::optional<std::string>& failureType) { return failureType ? "failed" : "ok"; }

Json utf16Length(const std::string& text) {
    std::int64_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

Json utf16LengthTrimmed(const std::string& text) { return utf16Length(trim(text)); }

Json joinWithComma(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i];
    }
    return out;
}

Json listSize(const std::vector<std::string>& items) { return static_cast<std::int64_t>(items.size()); }

Json joinOutputs(const Json& outputs) {
    std::string out;
    if (!outputs.is_object()) return out;
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        if (it.key().empty() || !it.value().is_string()) continue;
        const auto& state = it.value().get_ref<const std::string&>();
        if (state.empty()) continue;
        if (!out.empty()) out += ',';
        out += it.key() + ":" + state;
    }
    return out;
}

Json urlFileName(const std::string& url) {
    std::string cut = url.substr(0, url.find('?'));
    auto slash = cut.rfind('/');
    return slash == std::string::npos ? cut : cut.substr(slash + 1);
}

Json emailDomain(const std::string& email) {
    auto at = email.rfind('@');
    return at == std::string::npos ? email : email.substr(at + 1);
}

Json clampExtension(const std::optional<std::string>& extension) {
    if (!extension) return nullptr;
    std::string e = lowerAscii(trim(*extension));
    bool ok = !e.empty() && e.size() <= 8;
    for (char c : e) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    return ok ? e : std::string("not_an_extension");
}

Json redactEmail(const std::optional<std::string>& email) {
    if (!email || email->empty()) return nullptr;
    auto at = email->rfind('@');
    if (at == std::string::npos) return "***";
    return "***" + email->substr(at);
}

Json redactText(const std::string& text) { return text.empty() ? std::string() : std::string("[redacted]"); }

Json redactLinkSecrets(const std::optional<std::string>& link) {
    if (!link) return nullptr;
    std::string s = *link;
    std::string fragment;
    bool hasFragment = false;
    if (auto hash = s.find('#'); hash != std::string::npos) {
        fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
        hasFragment = true;
    }
    std::string query;
    bool hasQuery = false;
    if (auto q = s.find('?'); q != std::string::npos) {
        query = s.substr(q + 1);
        s = s.substr(0, q);
        hasQuery = true;
    }
    // user info: scheme://user:password@host/...
    if (auto scheme = s.find("://"); scheme != std::string::npos) {
        auto authorityStart = scheme + 3;
        auto authorityEnd = s.find('/', authorityStart);
        if (authorityEnd == std::string::npos) authorityEnd = s.size();
        auto at = s.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authorityStart) s = s.substr(0, authorityStart) + "redacted" + s.substr(at);
    }
    std::string out = s;
    if (hasQuery) out += "?" + redactPairs(query);
    if (hasFragment) out += "#" + (fragment.find('=') != std::string::npos ? redactPairs(fragment) : fragment);
    return out;
}

Json redactedArgumentsText(const Json& arguments) {
    std::string out = "{";
    if (arguments.is_object()) {
        bool first = true;
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += it.key() + ": [redacted]";
        }
    }
    return out + "}";
}

Json notificationMessageParams(const Json& message) {
    Json p = Json::object();
    mergeInto(p, message);
    auto data = message.is_object() ? message.find("data") : message.end();
    if (data != message.end() && data->is_object()) {
        for (const char* key : {"notification_type", "note_input_type", "message_id"}) {
            auto v = data->find(key);
            if (v != data->end() && !v->is_null()) p[key] = *v;
        }
    }
    return p;
}

Json coverageParams(const std::string& importSessionId, bool retryAttempted, double sourceDurationSecs,
                    double extractedDurationSecs, double coveragePercent, double inputSizeMb, double outputSizeMb) {
    Json p = Json::object();
    p["source_duration_secs"] = sourceDurationSecs;
    p["extracted_duration_secs"] = extractedDurationSecs;
    p["coverage_percent"] = coveragePercent;
    p["input_size_mb"] = inputSizeMb;
    p["output_size_mb"] = outputSizeMb;
    p["retry_attempted"] = retryAttempted;
    p["import_session_id"] = importSessionId;
    return p;
}

std::string createFailureEventName(const std::string& errorCode) {
    if (errorCode == "rate_limit") return "create_note_rate_limited";
    if (errorCode == "daily_limit") return "create_note_daily_limited";
    return "create_note_failed";
}

}  // namespace tess::app::event_helpers
