// The notification permission sheet: why the app asks, a phone with a mock notification, and one
// button that brings up the device's prompt (or its settings once the prompt cannot appear).
#include <exception>
#include <memory>
#include <string>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/permission_events.hpp"
#include "tess/app/core/platform/permission_service.hpp"
#include "tess/app/features/notifications/notification_permission_notifier.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// Sent with the permission events, so answers given on the sheet can be told from those of the
// settings toggle.
constexpr const char* kSheetSource = "permission_page";
constexpr const char* kSheetType = "notification";

// The returned reference outlives the call in both cases: it belongs either to the localizations
// in the tree or to a static object.
const AppLocalizations& sheetTexts(BuildContext& context) {
  if (const AppLocalizations* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Built the first time no localizations are found above the context, then kept for the rest of
  // the process.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// Takes the container instead of a context, so it can still log after the sheet has left the tree.
// The future is ignored so that logging does not hold up the sheet.
void logSheetEvent(ProviderContainer& container, const LoggingEvent& event) {
  container.read(coreAnalyticsProvider)->logEvent(event).ignore();
}

// Whether the sheet was answered by its close or enable button (a pop without a result before
// that is a refusal too).
struct SheetOutcome {
  // Shared by the body and show(), which reads it after the widget is gone. It is set as soon as a
  // button is pressed, before its work is finished, and so also blocks a second press.
  bool handled = false;
};

// The top of a phone with a notification of a ready note on it.
WidgetPtr phoneMockup(const AppLocalizations& l, const ThemeData& theme) {
  const Color frame = Color(0xFF1C1C1E);
  // The title takes the width the time leaves over and is cut after two lines, so a long
  // translation cannot push the time out of the row.
  WidgetPtr titleLine = Row(
      {.crossAxisAlignment = CrossAxisAlignment::start,
       .children = {Expanded(Text(l.notifications_permissionSheet_mockTitle(),
                                  {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = Colors::black},
                                   .maxLines = 2,
                                   .overflow = TextOverflow::ellipsis})),
                    Text("9:41 AM", {.style = TextStyle{.fontSize = 12, .color = Color(0xFF8E8E93)}})}});
  WidgetPtr texts = Column({.crossAxisAlignment = CrossAxisAlignment::start,
                            .spacing = 2,
                            .children = {titleLine, Text(l.notifications_permissionSheet_mockBody(),
                                                         {.style = TextStyle{.fontSize = 13, .color = Colors::black},
                                                          .maxLines = 1,
                                                          .overflow = TextOverflow::ellipsis})}});
  WidgetPtr icon = Image::asset("assets/app_icons/welcome_page_logo_v2.png",
                                {.width = 36, .height = 36, .fit = BoxFit::cover, .borderRadius = BorderRadius::circular(8)});
  WidgetPtr card = Container({.padding = EdgeInsets::all(10),
                              .decoration = BoxDecoration{.color = Color(0xF2F2F2F7), .borderRadius = BorderRadius::circular(16)},
                              .margin = EdgeInsets::symmetric(14, 0),
                              .child = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                                            .spacing = 10,
                                            .children = {icon, Expanded(texts)}})});
  WidgetPtr island = Center(Container(
      {.decoration = BoxDecoration{.color = frame, .borderRadius = BorderRadius::circular(12)}, .width = 90, .height = 24}));
  // The spacing and island take 10 + 24 + 22 = 56 of the 140 left under the frame's top padding,
  // so 84 remain for the card; whatever is taller is clipped by the phone container.
  WidgetPtr screen = Container({.decoration = BoxDecoration{.color = theme.primaryColor.withOpacity(0.35),
                                                            .borderRadius = BorderRadius::vertical(32, 0)},
                                .child = Column({.children = {SizedBox({.height = 10}), island, SizedBox({.height = 22}), card}})});
  // The phone's top: a dark frame with the island, the screen below it cut off by the sheet.
  WidgetPtr phone = Container({.padding = EdgeInsets::fromLTRB(10, 10, 10, 0),
                               .decoration = BoxDecoration{.color = frame, .borderRadius = BorderRadius::vertical(40, 0)},
                               .height = 150,
                               .clip = true,
                               .child = screen});
  return Padding(EdgeInsets::symmetric(24, 0), phone);
}

// Draws the button and picks its label. The press handler and the busy flag come from the sheet's
// body, which owns the work.
class NotificationPermissionEnableButton : public ConsumerWidget {
 public:
  explicit NotificationPermissionEnableButton(std::function<void()> onEnable, bool busy)
      : ConsumerWidget(ValueKey("notification_permission_enable")), onEnable(std::move(onEnable)), busy(busy) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const auto& l = sheetTexts(context);
    const auto& status = ref.watch(notificationDevicePermissionStatusProvider);
    // While the status is loading or has failed there is no value, and the label is the one for
    // allowing. The choice changes the text only: onEnable runs the same steps either way and
    // reaches the settings after a refusal.
    const bool toSettings = status.valueOrNull() && *status.valueOrNull() == PermissionStatus::permanentlyDenied;
    return ReusableElevatedButton(
        {.onPressed = onEnable,
         .label = toSettings ? l.settings_openSettings() : l.notifications_permissionDialogAllow(),
         .icon = Icon(IconData{"assets/icons/phosphor/regular/bell.svg"}, {.size = 20, .color = Colors::white}),
         .isLoading = busy,
         .isExpanded = true});
  }
  std::function<void()> onEnable;
  bool busy;
};

class NotificationPermissionSheetBody : public StatefulWidget {
 public:
  explicit NotificationPermissionSheetBody(std::shared_ptr<SheetOutcome> outcome) : outcome(std::move(outcome)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<SheetOutcome> outcome;
};

// Runs the two answers the sheet offers. Both mark the outcome as handled first, do work that may
// outlast the widget, and then pop the sheet with a bool if it is still there.
class NotificationPermissionSheetBodyState : public State<NotificationPermissionSheetBody> {
 public:
  // Logged here and not in build(), which runs again on changes such as the busy flag and would
  // count one view several times.
  void initState() override { logSheetEvent(container(), PermissionEvents::notificationPermissionPageViewed()); }
  // Coroutines that are still waiting hold their own reference to this flag and learn from it that
  // the State must not be touched.
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const ThemeData& theme = Theme::of(context);
    const auto& l = sheetTexts(context);
    const Color text = theme.textColor;
    WidgetPtr handle = Container({.decoration = BoxDecoration{.color = text.withOpacity(0.25), .borderRadius = BorderRadius::circular(3)},
                                  .width = 36,
                                  .height = 5,
                                  .margin = EdgeInsets::fromLTRB(0, 8, 0, 0)});
    // The circle of 32 and the right margin of 16 add up to 48, the width of the space at the
    // header's left. If one changes, the other must follow or the handle moves off centre. In
    // height, 12 + 32 = 44 fits the header's 52.
    WidgetPtr closeButton = GestureDetector(
        {.key = ValueKey("notification_permission_close"),
         .onTap = [this] { onClose().ignore(); },
         .child = Container({.alignment = Alignment::center(),
                             .decoration = BoxDecoration{.color = text.withOpacity(0.08), .shape = BoxShape::circle},
                             .width = 32,
                             .height = 32,
                             .margin = EdgeInsets::fromLTRB(0, 12, 16, 0),
                             .child = Icon(IconData{"assets/icons/phosphor/regular/x.svg"},
                                           {.size = 18, .color = text, .semanticLabel = std::string("Close")})})});
    // The handle in the middle, the close button at the right (a space as wide as the button at
    // the left keeps the handle centred).
    WidgetPtr header = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                            .children = {SizedBox({.width = 48}), Expanded(Align(Alignment::topCenter(), handle)), closeButton}});
    // The minimum main size lets the sheet be as tall as its content, while stretching gives the
    // texts and the button the full width inside their paddings.
    WidgetPtr body = Column(
        {.mainAxisSize = MainAxisSize::min,
         .crossAxisAlignment = CrossAxisAlignment::stretch,
         .children = {
             SizedBox({.height = 52, .child = header}),
             Padding(EdgeInsets::symmetric(24, 0),
                     Text(l.notifications_permissionDialogTitle(),
                          {.style = TextStyle{.fontSize = 24, .fontWeight = FontWeight::bold, .color = text},
                           .textAlign = TextAlign::center})),
             SizedBox({.height = 20}),
             phoneMockup(l, theme),
             SizedBox({.height = 20}),
             Padding(EdgeInsets::symmetric(24, 0),
                     Text(l.notifications_permissionDialogMessage(),
                          {.style = TextStyle{.fontSize = 15, .color = text.withOpacity(0.75)}, .textAlign = TextAlign::center})),
             SizedBox({.height = 24}),
             Padding(EdgeInsets::fromLTRB(24, 0, 24, 24),
                     NotificationPermissionEnableButton([this] { onEnable().ignore(); }, busy_)),
         }});
    // The top inset is left out because the sheet is attached to the bottom edge of the screen;
    // the inset there still applies.
    return SafeArea({.top = false,
                     .child = Container({.decoration = BoxDecoration{.color = theme.cardColor,
                                                                     .borderRadius = BorderRadius::vertical(24, 0)},
                                         .child = body})});
  }

 private:
  ProviderContainer& container() { return ProviderScope::containerOf(context()); }
  NotificationPermissionNotifier& notifier() { return container().read(notificationPermissionNotifierProvider.notifier()); }

  // `alive` is read first: the sheet may be gone when an await returns.
  void close(const std::shared_ptr<bool>& alive, bool result) {
    // The bool inside the any has to match the type given to showModalBottomSheet in show(), which
    // receives it as the result.
    if (*alive && mounted()) Navigator::pop(context(), std::any(result));
  }

  // A refusal by the close button: it is logged and stored, then the sheet is popped with false.
  Future<void> onClose() {
    if (widget().outcome->handled) co_return;
    // Set before the first wait, so a second tap cannot count the denial twice and show() does not
    // record it again.
    widget().outcome->handled = true;
    // The copy lives in the coroutine's frame, so the flag can be read even after the State and
    // its own reference are destroyed.
    auto alive = alive_;
    logSheetEvent(container(), PermissionEvents::notificationPermissionDenied());
    auto recording = notifier().recordNotificationDenial();
    // The denial is written before the pop, so the code waiting on the sheet continues with the
    // back-off already up to date.
    co_await recording;
    close(alive, false);
  }

  // Asks the device, falls back to its settings when refused, and reads the status again
  // afterwards. Every outcome, an exception included, ends in close() with the final answer.
  Future<void> onEnable() {
    if (widget().outcome->handled) co_return;
    // From here this method records the result. If the sheet is dragged away while the device
    // prompt is open, show() sees the flag and does not log a refusal of its own.
    widget().outcome->handled = true;
    setState([this] { busy_ = true; });
    auto alive = alive_;
    // Both are looked up while the sheet is in the tree, as the context cannot be used once it is
    // gone. They must outlive the sheet, because the steps after each wait use them.
    ProviderContainer* c = &container();
    auto& n = notifier();
    bool granted = false;
    try {
      logSheetEvent(*c, PermissionEvents::notificationPermissionAccepted());
      auto service = c->read(permissionServiceProvider);
      auto asking = service->requestPermission(Permission::notification);
      const PermissionStatus answer = co_await asking;
      granted = answer == PermissionStatus::granted;
      if (!granted) {
        logSheetEvent(*c, PermissionEvents::systemSettingsOpened(kSheetSource, kSheetType));
        auto opening = service->openSettings();
        co_await opening;
        // The button watches the status provider and may have filled the cache before the user
        // went to the settings, so it has to be dropped for the new reading to count.
        n.dropStatusCache();
        auto reading = n.checkDevicePermissionStatus();
        const PermissionStatus after = co_await reading;
        granted = after == PermissionStatus::granted;
      }
      logSheetEvent(*c, granted ? PermissionEvents::permissionGranted(kSheetSource, kSheetType)
                           : PermissionEvents::permissionDenied(kSheetSource, kSheetType));
      if (granted) {
        n.dropStatusCache();
        // A call with a text returns the handler that puts this text before the error message. The
        // handler captures the container pointer and the text but not the State, since it may run
        // after the sheet has closed.
        auto cleanup = [c](const char* what) {
          return [c, what](std::exception_ptr e) {
            logSheetEvent(*c, PermissionEvents::permissionError("permission_page_cleanup", std::string(what) + exceptionMessage(e)));
          };
        };
        // Neither cleanup is awaited. An exception from one would otherwise reach the catch block
        // below and turn a granted permission into false, and the sheet would stay open until the
        // storage answered.
        n.clearNotificationDenialTracking().catchError(cleanup("clearNotificationDenialTracking failed: ")).ignore();
        // Brings the notifier's own state in line with the new permission, which the sheet's
        // result alone does not do.
        n.updatePermissionStatus().catchError(cleanup("updatePermissionStatus failed: ")).ignore();
      } else {
        auto recording = n.recordNotificationDenial();
        // Awaited inside the try block, so a failed write is logged like other errors and the
        // sheet still closes.
        co_await recording;
      }
    } catch (...) {
      logSheetEvent(*c, PermissionEvents::permissionError(kSheetSource, exceptionMessage(std::current_exception())));
      // The exception may come after granted was set, for example while logging, so the answer is
      // put back to false.
      granted = false;
    }
    // Stands after the try block so that failures close the sheet too; otherwise it would stay up
    // with a busy button that no longer reacts.
    close(alive, granted);
  }

  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Defined down here because it needs the complete State class, which itself refers to the widget
// class.
std::unique_ptr<StateBase> NotificationPermissionSheetBody::createState() const {
  return std::make_unique<NotificationPermissionSheetBodyState>();
}

}  // namespace

// Completes when the sheet has left the screen, with true only if the permission was granted
// through it.
Future<bool> NotificationPermissionBottomSheet::show(BuildContext& context) {
  // Taken before the wait, since the caller's context may no longer be valid when the sheet
  // closes.
  ProviderContainer* container = &ProviderScope::containerOf(context);
  auto outcome = std::make_shared<SheetOutcome>();
  SheetArgs args;
  args.isScrollControlled = true;
  args.useRootNavigator = true;
  args.settings = RouteSettings{.name = "notification_permission_sheet"};
  auto shown = showModalBottomSheet<bool>(
      context, [outcome](BuildContext&) -> WidgetPtr { return NotificationPermissionSheetBody(outcome); },
      args);
  const std::optional<bool> result = co_await shown;
  // With a result, a button has finished its work. Without one but handled, a button was pressed
  // and the sheet left before that work ended, so the button's method does the recording. Only the
  // remaining case is recorded here.
  if (!result && !outcome->handled) {
    // Dismissed by a tap outside or a drag: a refusal like the close button's.
    logSheetEvent(*container, PermissionEvents::notificationPermissionDenied());
    container->read(notificationPermissionNotifierProvider.notifier()).recordNotificationDenial().ignore();
  }
  // A sheet that closed without a result counts as not granted.
  co_return result.value_or(false);
}

}  // namespace tess::app
