#pragma once
// The calendar tab of the home screen, the app-wide calendar controller and live bot list, and the
// calendar authorisation's return link.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/calendar/calendar_records.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class AppLocalizations;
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

// Applies the calendar authorisation's return: the new connection, then a reload of the
// calendar. A failed connection shows the failure dialog after the next frame (`afterNextFrame`)
// and a further 600 ms.
Future<void> applyCalendarReturn(ProviderContainer& container, bool success, std::optional<std::string> reason,
                                 std::optional<std::string> integrationId,
                                 std::function<void(std::function<void()>)> afterNextFrame = nullptr);
// The failure dialog of a calendar connection: "Reconnect" with a cancel button when the reason
// names a provider to try again, else a single OK.
GenericDialogRequest calendarConnectionFailureDialog(CalendarConnectionFailureReason reason, const AppLocalizations& l);
// Shows that dialog on the root navigator (once it is mounted, one at a time); Reconnect starts
// the connection to the reason's provider again.
Future<void> showCalendarConnectionFailureDialog(ProviderContainer& container, CalendarConnectionFailureReason reason);

ui::WidgetPtr CalendarTabView(ui::Key key = {});

}  // namespace tess::app
