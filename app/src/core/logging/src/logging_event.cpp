/*
 * Implements the event value that pairs a name with an optional, ordered map of JSON parameters,
 * together with the text forms and the clock that event code draws on. The constructor admits an
 * object or null and keeps the object behind a shared pointer to const, so copies of an event
 * share one map. Equality and hashing walk that map recursively through deepEqual and deepHash,
 * which have to agree on what counts as equal. The clock is one process-wide function pointer:
 * setEventClock replaces it, and eventClockNow falls back to the system clock while it is null.
 */
#include "tess/app/core/logging/logging_event.hpp"

#include <atomic>
#include <ctime>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

using Json = nlohmann::ordered_json;

bool isNumber(const Json& v) { return v.is_number(); }

// Numbers compare by value across storage types, so 1 equals 1.0, and objects compare without
// regard to key order. A change here needs a matching change in deepHash, or equal events could
// hash differently.
bool deepEqual(const Json& a, const Json& b) {
    if (isNumber(a) && isNumber(b)) {
        if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Looks each key up instead of using ==, because ordered_json stores its entries in a
        // vector and its own comparison depends on their order. With equal sizes, finding every
        // key of a in b is enough.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !deepEqual(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!deepEqual(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

std::size_t mix(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::size_t deepHash(const Json& v) {
    if (v.is_number()) {
        // Equal numbers hash alike whether stored as integer or real.
        double d = v.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
        return std::hash<double>{}(d);
    }
    if (v.is_object()) {
        std::size_t h = 0x51ed27;
        for (auto it = v.begin(); it != v.end(); ++it)  // order-independent sum
            h += mix(std::hash<std::string>{}(it.key()), deepHash(it.value()));
        return h;
    }
    if (v.is_array()) {
        std::size_t h = 0xa77a;
        // Chained through mix, so unlike the object sum above, [1,2] and [2,1] generally hash
        // differently.
        for (const auto& e : v) h = mix(h, deepHash(e));
        return h;
    }
    if (v.is_string()) return std::hash<std::string>{}(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? 1231 : 1237;
    return 0;
}

std::atomic<EventClockFn> g_clock{nullptr};

}  // namespace

LoggingEvent::LoggingEvent(std::string name) : name_(std::move(name)) {}

LoggingEvent::LoggingEvent(std::string name, Json parameters) : name_(std::move(name)) {
    // A null argument leaves parameters_ unset, which toJson omits and toString prints as null; an
    // empty object is kept as a map.
    if (parameters.is_null()) return;
    if (!parameters.is_object()) throw std::invalid_argument("LoggingEvent parameters must be a map");
    parameters_ = std::make_shared<const Json>(std::move(parameters));
}

const Json& LoggingEvent::parametersOrEmpty() const {
    static const Json empty = Json::object();
    return parameters_ ? *parameters_ : empty;
}

LoggingEvent LoggingEvent::copyWithName(std::string name) const {
    LoggingEvent copy = *this;
    copy.name_ = std::move(name);
    return copy;
}

// Goes through the constructor again, so null drops the map and any other non-object throws.
LoggingEvent LoggingEvent::copyWithParameters(Json parameters) const { return LoggingEvent(name_, std::move(parameters)); }

Json LoggingEvent::toJson() const {
    Json out = Json::object();
    out["name"] = name_;
    if (parameters_) out["parameters"] = *parameters_;
    return out;
}

std::string LoggingEvent::toString() const {
    return "LoggingEvent(name: " + name_ + ", parameters: " + (parameters_ ? eventValueText(*parameters_) : std::string("null")) + ")";
}

std::size_t LoggingEvent::hash() const {
    std::size_t h = mix(0x10661e, std::hash<std::string>{}(name_));
    return mix(h, parameters_ ? deepHash(*parameters_) : 0);
}

bool operator==(const LoggingEvent& a, const LoggingEvent& b) {
    if (a.name_ != b.name_) return false;
    // No map equals only no map: an event without parameters differs from one holding {}.
    if (!a.parameters_ || !b.parameters_) return !a.parameters_ && !b.parameters_;
    return deepEqual(*a.parameters_, *b.parameters_);
}

std::optional<std::string> LoggingEvent::textParameter(const char* key) const {
    if (!parameters_) return std::nullopt;
    auto it = parameters_->find(key);
    if (it == parameters_->end()) return std::nullopt;
    // A present null counts as not text and throws too; only a missing key or map gives nullopt.
    if (!it->is_string()) throw std::invalid_argument(fmt::format("parameter \"{}\" is not text", key));
    return it->get<std::string>();
}

std::optional<std::string> LoggingEvent::deviceLocale() const { return textParameter("device_locale"); }
std::optional<std::string> LoggingEvent::buildNumber() const { return textParameter("app_build_number"); }
std::optional<std::string> LoggingEvent::appVersion() const { return textParameter("app_version"); }
std::optional<std::string> LoggingEvent::platform() const { return textParameter("platform"); }

std::string eventValueText(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double d = v.get<double>();
            if (d != d) return "NaN";
            if (d == std::numeric_limits<double>::infinity()) return "Infinity";
            if (d == -std::numeric_limits<double>::infinity()) return "-Infinity";
            std::string s = fmt::format("{}", d);
            // Keeps reals apart from integers: a real 5 becomes "5.0", while text such as "1e+20"
            // stays as it is.
            if (s.find_first_of(".e") == std::string::npos) s += ".0";
            return s;
        }
        case Json::value_t::object: {
            std::string s = "{";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) s += ", ";
                first = false;
                s += it.key() + ": " + eventValueText(it.value());
            }
            return s + "}";
        }
        case Json::value_t::array: {
            std::string s = "[";
            bool first = true;
            for (const auto& e : v) {
                if (!first) s += ", ";
                first = false;
                s += eventValueText(e);
            }
            return s + "]";
        }
        default: return v.dump();
    }
}

std::string formatEventTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::int64_t secs = us / 1'000'000;
    std::int64_t frac = us % 1'000'000;
    // Division truncates toward zero, so times before the epoch need a borrow: -1 us gives secs 0
    // and frac -1, which become -1 and 999999.
    if (frac < 0) {
        frac += 1'000'000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec, frac / 1000);
    // Microseconds appear only when not zero: 123000 ends in ".123", 123456 in ".123456".
    if (frac % 1000 != 0) out += fmt::format("{:03}", frac % 1000);
    return out;
}

void setEventClock(EventClockFn clock) { g_clock.store(clock); }

std::chrono::system_clock::time_point eventClockNow() {
    // Loaded once, so the null test and the call see the same pointer even if setEventClock runs
    // in between.
    EventClockFn fn = g_clock.load();
    return fn ? fn() : std::chrono::system_clock::now();
}

}  // namespace tess::app
