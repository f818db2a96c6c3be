#pragma once
// The calendar tab of the home screen, the app-wide calendar controller and live bot list, and the
// calendar authorisation's return link.
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class CalendarController;
class ActiveMeetingBots;
class AutoJoinMeetingNotifier;
class AutoShareSummariesNotifier;

// Kept for the app's lifetime; rebuilt when the signed-in user changes.
extern const Provider<std::shared_ptr<CalendarController>> calendarControllerProvider;
// The signed-in user's bots, following their "meeting_bots" documents live.
extern const Provider<std::shared_ptr<ActiveMeetingBots>> activeMeetingBotsNotifierProvider;

// The user's global auto-join setting, live from the user's document.
extern const Provider<std::shared_ptr<AutoJoinMeetingNotifier>> autoJoinMeetingNotifierProvider;
// The user's automatic sharing of meeting summaries, live from the user's document.
extern const Provider<std::shared_ptr<AutoShareSummariesNotifier>> autoShareSummariesNotifierProvider;

// Applies the calendar authorisation's return: the new connection (or the failure's banner), then
// a reload of the calendar.
Future<void> applyCalendarReturn(ProviderContainer& container, bool success, std::optional<std::string> reason,
                                 std::optional<std::string> integrationId);

ui::WidgetPtr CalendarTabView(ui::Key key = {});

}  // namespace tess::app
