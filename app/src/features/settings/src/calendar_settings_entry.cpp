/*
 * Logs the calendar entry events, opens the calendar settings sheet and builds the settings
 * section whose single row leads to it. The section's state watches the calendar controller,
 * listens to it for changes and asks it for one load while it holds no state; until then the
 * section takes no height. Once a state arrives, the listener triggers a rebuild, and the row's
 * title and tap handler follow whether the integration is active. Both tap paths open the same
 * sheet and differ in what they log.
 */
#include "tess/app/features/settings/calendar_settings_entry.hpp"

#include <exception>
#include <optional>

#include "settings_support.hpp"
#include "tess/app/core/logging/events/calendar_events.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"

namespace tess::app {

using namespace tess::ui;

Future<void> onCalendarSettingsPressed(ProviderContainer& container) {
  settings_ui::logEvent(container, CalendarEvents::calendarSettingsOpened());
  return CalendarSettingsBottomSheet::show(container);
}

// Puts onCalendarSettingsPressed behind calendarSettingsPressedProvider, so that a reader of the
// provider reaches it without naming this function.
Override calendarSettingsPressedOverride() {
  return calendarSettingsPressedProvider.overrideWithValue(CalendarSettingsPressed(onCalendarSettingsPressed));
}

Future<void> onConnectToCalendarPressed(ProviderContainer& container) {
  settings_ui::logEvent(container, CalendarEvents::connectToCalendarBannerPressed());
  // The container outlives every sheet it opens.
  ProviderContainer* c = &container;
  // The dismissal event waits for the sheet's future; if showing the sheet fails, the event is
  // skipped and the error reaches the caller.
  return CalendarSettingsBottomSheet::show(container).then(
      [c] { settings_ui::logEvent(*c, CalendarEvents::connectToCalenderBottomSheetDismissed()); });
}

namespace {

class AccountCalendarSectionState : public State<AccountCalendarSection> {
 public:
  WidgetPtr build(BuildContext&) override {
    return Consumer([this](BuildContext& inner, WidgetRef& ref, const WidgetPtr&) { return buildWith(inner, ref); });
  }
  // Following null removes the listener, whose closure holds this state's address.
  void dispose() override { follow(nullptr); }

 private:
  // Rebuilds on every change of the calendar's state (the controller is new for each user).
  void follow(const std::shared_ptr<CalendarController>& controller) {
    // buildWith calls this on every build. Without the early return each build would subscribe
    // again and clear loadAsked_, asking for another load each time.
    if (controller == controller_) return;
    // The listener id belongs to the old controller, so it is removed before controller_ and
    // listener_ are overwritten.
    if (controller_) controller_->removeListener(listener_);
    controller_ = controller;
    loadAsked_ = false;
    if (controller_)
      listener_ = controller_->addListener([this] {
        if (mounted()) setState();
      });
  }

  WidgetPtr buildWith(BuildContext& context, WidgetRef& ref) {
    std::shared_ptr<CalendarController> controller;
    try {
      // A provider that throws leaves the controller null, which hides the section and drops the
      // old subscription.
      controller = ref.watch(calendarControllerProvider);
    } catch (const std::exception&) {
    }
    follow(controller);
    if (!controller) return SizedBox({.height = 0});
    if (!controller->state()) {
      if (!loadAsked_) {
        loadAsked_ = true;
        // The microtask starts the refresh after this build has returned, so a change it reports
        // cannot call setState in the middle of it. Errors are dropped: the section then stays
        // hidden, and loadAsked_ prevents a request on each rebuild.
        Future<void>::microtask([controller] {
          controller->refresh().then([](const CalendarIntegrationState&) {}).catchError([](std::exception_ptr) {}).ignore();
        }).ignore();
      }
      return SizedBox({.height = 0});
    }
    const auto& l = settings_ui::text(context);
    ProviderContainer* c = &ProviderScope::containerOf(context);
    // Any status other than active gives the connect row.
    const bool connected = controller->state()->status == CalendarIntegrationStatus::active;
    WidgetPtr header = Padding(EdgeInsets::fromLTRB(20, 8, 20, 0),
                               Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                       .spacing = 4,
                                       .children = {Text(l.account_calendars_header(), {.style = TextStyle{.fontSize = 18,
                                                                                                           .fontWeight = FontWeight::w700,
                                                                                                           .color = settings_ui::ink}}),
                                                    Text(l.account_calendars_copy(), {.style = TextStyle{.fontSize = 14, .color = settings_ui::muted}})}}));
    WidgetPtr row = SettingsTile({.key = ValueKey("account-calendar-row"),
                                  .title = connected ? l.calendar_settings() : l.connect_to_calendar(),
                                  .onTap =
                                      [c, connected] {
                                        if (connected) onCalendarSettingsPressed(*c).ignore();
                                        else onConnectToCalendarPressed(*c).ignore();
                                      },
                                  .trailing = SettingsChevronTrailing(),
                                  .leadingIcon = "calendar-dots",
                                  .iconVariant = SettingsTileIconVariant::neutral});
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = {header, SettingsSection({row})}});
  }

  std::shared_ptr<CalendarController> controller_;
  int listener_ = 0;
  bool loadAsked_ = false;
};

}  // namespace

std::unique_ptr<StateBase> AccountCalendarSection::createState() const { return std::make_unique<AccountCalendarSectionState>(); }

}  // namespace tess::app
