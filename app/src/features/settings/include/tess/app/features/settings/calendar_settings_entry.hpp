#pragma once
// The two ways into the calendar settings sheet from the settings screens, each with its
// analytics: the row of a connected calendar and the row that connects one.
#include <memory>

#include "tess/runtime/future.hpp"
#include "tess/state/provider_base.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

// Logs "calendar_settings_opened" and opens the calendar settings sheet; completes once it has
// closed.
Future<void> onCalendarSettingsPressed(ProviderContainer& container);

// Makes the calendar's own "Calendar Settings" button (in its change-calendar sheet) run
// `onCalendarSettingsPressed`; the app's root container takes it among its overrides.
Override calendarSettingsPressedOverride();

// Logs "connect_to_calendar_banner_pressed" and opens the same sheet (which lists the calendar
// providers while none is connected); once it has closed, logs
// "connect_to_calender_bottom_sheet_dismissed" and completes.
Future<void> onConnectToCalendarPressed(ProviderContainer& container);

// The account page's "Calendars" section: its header and one row, "Calendar Settings" while a
// calendar is connected (`onCalendarSettingsPressed`), else "Connect to Calendar"
// (`onConnectToCalendarPressed`). Nothing until the calendar's state has loaded; the section loads
// it when nobody has yet.
class AccountCalendarSection : public ui::StatefulWidget {
 public:
  explicit AccountCalendarSection(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

}  // namespace tess::app
