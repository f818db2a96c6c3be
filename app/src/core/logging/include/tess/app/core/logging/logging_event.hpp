#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

// One analytics event: a name and an optional ordered parameter map.
// Immutable once built; the parameters keep the order in which the builder put them.
class LoggingEvent {
public:
    explicit LoggingEvent(std::string name);
    // `parameters` must be a JSON object; a null value means "no parameters".
    LoggingEvent(std::string name, nlohmann::ordered_json parameters);

    const std::string& name() const { return name_; }
    bool hasParameters() const { return parameters_ != nullptr; }
    // The stored map, or nullptr when the event has no parameters.
    const nlohmann::ordered_json* parameters() const { return parameters_.get(); }
    // The stored map, or an empty object when the event has no parameters.
    const nlohmann::ordered_json& parametersOrEmpty() const;

    // Copies with a new name or new parameters (a null value removes the parameters).
    LoggingEvent copyWithName(std::string name) const;
    LoggingEvent copyWithParameters(nlohmann::ordered_json parameters) const;

    // {"name": ..., "parameters": {...}}; "parameters" only when present.
    nlohmann::ordered_json toJson() const;
    // "LoggingEvent(name: <name>, parameters: <map text form>)".
    std::string toString() const;
    // Combines the name and a deep hash of the map that ignores key order.
    std::size_t hash() const;

    // Names equal and parameter maps deeply equal; key order does not matter.
    friend bool operator==(const LoggingEvent& a, const LoggingEvent& b);

    // Text readers for the standard device parameters. Empty when the event has no
    // parameters or lacks the key; throws std::invalid_argument when the value is not text.
    std::optional<std::string> deviceLocale() const;
    std::optional<std::string> buildNumber() const;
    std::optional<std::string> appVersion() const;
    std::optional<std::string> platform() const;

private:
    std::optional<std::string> textParameter(const char* key) const;

    std::string name_;
    std::shared_ptr<const nlohmann::ordered_json> parameters_;
};

// The text form of a parameter value: maps as "{key: value, ...}", lists as "[a, b]",
// text unquoted, reals always with a decimal point ("1.0").
std::string eventValueText(const nlohmann::ordered_json& value);

// Local wall-clock time as ISO-8601 without zone: YYYY-MM-DDTHH:MM:SS.mmm, followed by
// three more digits only when the microsecond part is not zero.
std::string formatEventTimestamp(std::chrono::system_clock::time_point time);

// The clock the event builders read. Tests may replace it; nullptr restores the system clock.
using EventClockFn = std::chrono::system_clock::time_point (*)();
void setEventClock(EventClockFn clock);
std::chrono::system_clock::time_point eventClockNow();

}  // namespace tess::app

template <>
struct std::hash<tess::app::LoggingEvent> {
    std::size_t operator()(const tess::app::LoggingEvent& e) const { return e.hash(); }
};
