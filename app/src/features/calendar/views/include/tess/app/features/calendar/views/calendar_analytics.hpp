#pragma once
// The analytics of the calendar, its meeting bots and briefs: each event the calendar's state
// holders and screens name is built by its catalogue builder (which adds "timestamp" and checks
// the fields) and sent through the app's logging service.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/state/provider.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

// The catalogue's event of that name with those fields; none for a name the calendar does not log.
std::optional<LoggingEvent> calendarCatalogueEvent(const std::string& name, const nlohmann::json& params);

// The sink of the calendar's state holders; an unknown name is reported and sends nothing.
using CalendarEventSink = std::function<void(const std::string& name, const nlohmann::json& params)>;
CalendarEventSink calendarAnalyticsSink(Ref ref);
// The same, from a screen.
void logCalendarEvent(ProviderContainer& container, const std::string& name,
                      const nlohmann::json& params = nlohmann::json::object());

}  // namespace tess::app
