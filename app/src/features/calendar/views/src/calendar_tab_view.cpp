/*
 * Builds the calendar tab and the objects behind it. Providers create a controller, an auto-join
 * notifier, a bot tracker and an auto-share notifier for the signed-in user, giving them storage,
 * analytics and banner callbacks. The tab state watches the controller and chooses a screen from
 * its status: spinner, first-time or reconnect page, or the connected body with its event tiles.
 * Taps reach the providers through a ProviderContainer pointer, and change notifications bring the
 * widgets up to date. The result of a connection link enters through applyCalendarReturn, which
 * informs the controller, schedules a dialog on failure and then reloads.
 */
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/calendar/views/calendar_analytics.hpp"
#include "tess/app/core/utils/error_reporting.hpp"

#include <ctime>
#include <exception>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar_view_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/ui_kit/buttons/reusable_pill_button.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/app/features/calendar/auto_join.hpp"
#include "tess/app/features/calendar/meeting_brief.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notifications/notification_permission_notifier.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {


// The auth state is watched, not just read, so a provider that calls this depends on the user and
// is built again when the user changes. An empty uid and an auth provider that throws both count
// as signed out and give nullopt.
std::optional<std::string> signedInUid(Ref& ref) {
  try {
    const AuthUser& user = ref.watch(authNotifierProvider);
    if (user && !user->uid.empty()) return user->uid;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Makes the message callback handed to the calendar objects. The banner manager is looked up on
// each call through a copied Ref, so the callback can be created before a manager exists. If the
// lookup gives null or throws, the message is dropped and the caller does not notice.
std::function<void(const std::string&)> banner(Ref& ref, bool success) {
  return [ref, success](const std::string& message) mutable {
    try {
      if (auto banners = ref.read(globalNotificationManagerProvider)) {
        if (success) {
          banners->showSuccess(message);
        } else {
          banners->showError(message);
        }
      }
    } catch (const std::exception&) {
    }
  };
}

// Data-protection consent for a feature, asked over the root navigator.
std::function<Future<bool>(std::string)> consentAsker(Ref& ref) {
  // Looked up once, when the asker is made; the returned function keeps this pointer for all its
  // calls.
  std::shared_ptr<DataProtectionConsentService> consent;
  try {
    consent = ref.read(dataProtectionConsentServiceProvider);
  } catch (const std::exception&) {
  }
  return [consent](std::string featureKey) {
    if (!consent) return Future<bool>::value(true);
    return consent->requestConsentOnRootNavigator(std::move(featureKey));
  };
}

}  // namespace

// The notifier is bound to one user id, so a change of user leads to a new notifier instead of an
// update of the old one. The event tiles watch it to resolve their auto-join toggles.
const Provider<std::shared_ptr<AutoJoinMeetingNotifier>> autoJoinMeetingNotifierProvider(
    [](Ref& ref) -> std::shared_ptr<AutoJoinMeetingNotifier> {
      AutoJoinMeetingNotifier::Dependencies d;
      d.userId = signedInUid(ref);
      try {
        // If the document store cannot be read, the repository stays unset and the notifier is
        // still created.
        d.repository = std::make_shared<AutoJoinMeetingRepository>(ref.read(notesDocumentStoreProvider));
      } catch (const std::exception&) {
      }
      d.requestConsent = consentAsker(ref);
      d.logEvent = calendarAnalyticsSink(ref);
      return std::make_shared<AutoJoinMeetingNotifier>(std::move(d));
    },
    {.name = "autoJoinMeetingNotifierProvider"});

// Builds the controller that the tab, the pull-to-refresh pages and the connection return share.
// Each lookup that may throw has its own try block, so one missing service leaves only its own
// dependency empty or replaced by a fallback. Because signedInUid watches the user, a new sign-in
// gives a new controller, which CalendarTabViewState detects by comparing pointers.
const Provider<std::shared_ptr<CalendarController>> calendarControllerProvider(
    [](Ref& ref) -> std::shared_ptr<CalendarController> {
      CalendarController::Dependencies d;
      try {
        d.functions = ref.read(firebaseFunctionsProvider);
      } catch (const std::exception&) {
      }
      const auto uid = signedInUid(ref);
      // The id is captured by value: this controller reports the same user for its whole life,
      // even if the sign-in changes before it is replaced.
      d.userId = [uid] { return uid; };
      std::shared_ptr<SharedPrefsService> prefs;
      try {
        prefs = ref.read(sharedPrefsServiceProvider);
      } catch (const std::exception&) {
      }
      auto memory = std::make_shared<std::map<std::string, std::string>>();
      d.readPref = [prefs, memory](const std::string& key) -> std::optional<std::string> {
        if (prefs) return prefs->getString(key);
        auto it = memory->find(key);
        return it == memory->end() ? std::nullopt : std::optional<std::string>(it->second);
      };
      // A nullopt value means delete the key, in the preferences as well as in the map. Writes to
      // the preferences are not awaited and their outcome is ignored, so the caller cannot learn
      // from this callback whether the value was stored.
      d.writePref = [prefs, memory](const std::string& key, const std::optional<std::string>& value) {
        if (prefs) {
          if (value) {
            prefs->setString(key, *value).ignore();
          } else {
            prefs->remove(key).ignore();
          }
        } else if (value) {
          (*memory)[key] = *value;
        } else {
          memory->erase(key);
        }
      };
      d.logEvent = calendarAnalyticsSink(ref);
      d.showSuccess = banner(ref, true);
      d.showError = banner(ref, false);
      // The platform side is asked to open the address outside the app. Only a reply that is the
      // boolean true counts as opened; a null, a number or a string gives false rather than a
      // conversion error.
      d.openExternal = [](std::string url) {
        return MethodChannel("tessivane/url")
            .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
            .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
      };
      std::shared_ptr<const AppLocalizations> l;
      try {
        l = std::shared_ptr<const AppLocalizations>(ref.read(localeNotifierProvider.notifier()).getAppLocalizations());
      } catch (const std::exception&) {
      }
      // English is used when the locale notifier throws or returns null, because l is dereferenced
      // directly below. The shared pointer captured by nowShowingMessage keeps the text object
      // alive after this factory returns.
      if (!l) l = std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
      d.nowShowingMessage = [l](const std::string& name) { return l->calendarTab_nowShowingCalendar(name); };
      d.generalErrorMessage = l->general_error();
      // A reload with a connected calendar asks for notifications (the sheet at most once a run).
      d.requestNotificationPermission = [r = Ref(ref)]() mutable {
        try {
          r.read(notificationPermissionNotifierProvider.notifier()).requestNotificationPermission().ignore();
        } catch (const std::exception& e) {
          devLog(std::string("Notification permission not asked: ") + e.what(), "calendar");
        }
      };
      return std::make_shared<CalendarController>(std::move(d));
    },
    {.name = "calendarControllerProvider"});

// Creates the bot tracker and, for a signed-in user, feeds it from a live Firestore query. The
// listener lives exactly as long as the provider value, and a change of user produces a new
// tracker with its own query.
const Provider<std::shared_ptr<ActiveMeetingBots>> activeMeetingBotsNotifierProvider(
    [](Ref& ref) -> std::shared_ptr<ActiveMeetingBots> {
      ActiveMeetingBots::Dependencies d;
      try {
        d.functions = ref.read(firebaseFunctionsProvider);
      } catch (const std::exception&) {
      }
      d.logEvent = calendarAnalyticsSink(ref);
      d.showError = banner(ref, false);
      auto bots = std::make_shared<ActiveMeetingBots>(std::move(d));
      const auto uid = signedInUid(ref);
      // Without a user there is nothing to query by, so the tracker is returned with no listener
      // attached.
      if (!uid) return bots;
      try {
        auto store = ref.read(notesDocumentStoreProvider);
        cloud::Query query("meeting_bots");
        // The status list includes failed and finished, so the tracker also hears of bots that
        // have ended. Consumers must therefore check the status themselves; CalendarEventTileState
        // treats those two as not busy. A status added on the server must be added here too, or
        // its documents will not arrive.
        query.where("user_id", "==", *uid)
            .where("status", "in",
                   nlohmann::json::array({"dispatching", "booting", "joining", "in_waiting_room", "recording", "stopping",
                                          "processing", "failed", "finished"}))
            .orderBy("created_at", true);
        // The listener holds the tracker weakly. A strong pointer would let the subscription keep
        // the tracker alive after the provider has let go of it; with the weak one, a late
        // snapshot finds nothing to lock and is dropped.
        std::weak_ptr<ActiveMeetingBots> weak = bots;
        auto subscription = store->watchQuery(query).listen(
            [weak](cloud::QuerySnapshot snapshot) {
              auto live = weak.lock();
              if (!live) return;
              std::vector<nlohmann::json> docs;
              for (const auto& doc : snapshot.docs) docs.push_back(doc.data());
              // The documents of a snapshot are passed on as one complete list, not as single
              // changes, so a bot that no longer matches the query is simply absent from the next
              // call.
              live->applySnapshot(docs);
            },
            [](std::exception_ptr error) {
              recordStreamErrorUnlessSignOutRace(error, StackTrace{}, std::string("Active meeting bots Firestore listener error"));
            });
        // Ends the query when the provider value is disposed, so a former user's bots stop
        // arriving. The lambda is mutable because cancel changes the captured subscription.
        ref.onDispose([subscription]() mutable { subscription.cancel().ignore(); });
      } catch (const std::exception& e) {
        // A listener that cannot start is logged and not rethrown: the tracker is still returned,
        // just without live updates.
        devLog(std::string("Active meeting bots listener not started: ") + e.what(), "calendar");
      }
      return bots;
    },
    {.name = "activeMeetingBotsNotifierProvider"});

namespace {
// One failure dialog at a time.
bool calendarFailureDialogOpen = false;
}  // namespace

// Decides the buttons from whether the failure has a provider to reconnect to. With one, the
// dialog offers reconnect and cancel; without one, it keeps the single OK button.
// showCalendarConnectionFailureDialog makes the same lookup, so the two must agree on when a
// confirmation means reconnect.
GenericDialogRequest calendarConnectionFailureDialog(CalendarConnectionFailureReason reason, const AppLocalizations& l) {
  GenericDialogRequest request{.actionText = l.action_ok(),
                               .title = l.calendarConnect_failedTitle(),
                               .content = calendarConnectionFailureMessage(reason, l),
                               .isDestructive = false};
  if (calendarConnectionReconnectProvider(reason)) {
    request.actionText = l.calendarConnect_reconnect();
    request.secondaryActionText = l.general_cancel();
  }
  return request;
}

// Shows the failure dialog over the root navigator and, if the user accepts, starts a new
// connection. It ends at once when there is no root context to show it on or when another failure
// dialog is open; that second request is dropped, not queued. The container is held by reference
// across the awaits and must outlive them.
Future<void> showCalendarConnectionFailureDialog(ProviderContainer& container, CalendarConnectionFailureReason reason) {
  auto nav = container.read(rootNavigationProvider);
  if (!nav || !nav->rootContext() || calendarFailureDialogOpen) co_return;
  const auto provider = calendarConnectionReconnectProvider(reason);
  GenericDialogRequest request = calendarConnectionFailureDialog(reason, *appTexts(container));
  // Set before the first suspension, so a second call that arrives while the dialog is on screen
  // sees it.
  calendarFailureDialogOpen = true;
  std::optional<bool> answer;
  try {
    auto showing = nav->showGenericDialog(std::move(request));
    answer = co_await showing;
  } catch (...) {
    // The flag must be cleared on this path as well; if it stayed true, no further failure dialog
    // could appear for the rest of the run.
    calendarFailureDialogOpen = false;
    throw;
  }
  calendarFailureDialogOpen = false;
  // An empty answer, as when the dialog closes without a choice, counts as no. The provider test
  // also matters on its own: confirming the plain OK dialog must not start a connection.
  if (provider && answer.value_or(false)) {
    auto connecting = container.read(calendarControllerProvider)->connectToProvider(*provider);
    co_await connecting;
  }
}

// Handles the app being reopened by a calendar connection link. The controller is told the outcome
// first, then a failure dialog is scheduled, and last the calendar is reloaded. Errors from the
// two awaited controller calls are swallowed, so a failed first step does not prevent the reload.
// The dialog is not awaited, which means the reload normally runs while its delay is still
// counting.
Future<void> applyCalendarReturn(ProviderContainer& container, bool success, std::optional<std::string> reason,
                                 std::optional<std::string> integrationId, std::function<void(std::function<void()>)> afterNextFrame) {
  auto controller = container.read(calendarControllerProvider);
  try {
    auto applying = controller->setCalendarNewConnection(success, reason, integrationId);
    co_await applying;
  } catch (...) {
  }
  if (!success) {
    // After the next frame and a further 600 ms, so that the page the link opened has settled.
    ProviderContainer* c = &container;
    // The reason is translated now, so the delayed closure carries a plain value and does not
    // refer to a parameter of this coroutine. Of the container only the address is kept, so it
    // must still exist when the delay ends.
    const auto failure = calendarConnectionFailureFromParam(reason);
    auto show = [c, failure] {
      Future<void>::delayed(std::chrono::milliseconds(600), [c, failure] { showCalendarConnectionFailureDialog(*c, failure).ignore(); })
          .ignore();
    };
    // Without a frame callback the 600 ms start immediately, which lets callers leave the argument
    // empty.
    if (afterNextFrame) afterNextFrame(show);
    else show();
  }
  // Runs after success and failure alike, since the list of integrations may differ from the one
  // loaded before the link was opened.
  try {
    auto reloading = controller->refresh();
    co_await reloading;
  } catch (...) {
  }
}

// Same pattern as the auto-join provider: the notifier belongs to one user id and is created even
// when the store cannot be read.
const Provider<std::shared_ptr<AutoShareSummariesNotifier>> autoShareSummariesNotifierProvider(
    [](Ref& ref) -> std::shared_ptr<AutoShareSummariesNotifier> {
      AutoShareSummariesNotifier::Dependencies d;
      d.userId = signedInUid(ref);
      try {
        d.store = ref.read(notesDocumentStoreProvider);
      } catch (const std::exception&) {
      }
      // The logging service is looked up for each event through the copied Ref; an event is
      // dropped if there is none, and sending is not awaited.
      d.logEvent = [ref](const LoggingEvent& event) mutable {
        if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).ignore();
      };
      return std::make_shared<AutoShareSummariesNotifier>(std::move(d));
    },
    {.name = "autoShareSummariesNotifierProvider"});

// Icon, title and text for an empty list. The Builder delays the colour lookup until the widget
// has a place in the tree, so it follows the theme found there. The icon's background is a circle
// because its corner radius of 28 is half of its 56 side.
WidgetPtr CalendarEmptyState(std::string title, std::string body, Key key) {
  return Builder([title, body](BuildContext& context) -> WidgetPtr {
    const auto& c = color(context);
    return Padding(EdgeInsets::symmetric(0, 24),
                   Column({.crossAxisAlignment = CrossAxisAlignment::center,
                           .spacing = 10,
                           .children = {Container({.alignment = Alignment::center(),
                                                   .decoration = BoxDecoration{.color = c.backgroundSecondary, .borderRadius = BorderRadius::circular(28)},
                                                   .width = 56,
                                                   .height = 56,
                                                   .child = SvgPicture::asset(calendar_views::phosphor("calendar-x"), {.width = 26, .height = 26, .color = c.textSecondary})}),
                                        Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = c.textPrimary}, .textAlign = TextAlign::center}),
                                        Text(body, {.style = TextStyle{.fontSize = 14, .color = c.textSecondary}, .textAlign = TextAlign::center})}}));
  }, std::move(key));
}

// Formats both ends as 24-hour clock times in the device's time zone. A meeting from five past
// nine to ten local time gives "09:05 – 10:00". If either end cannot be parsed the result is
// empty, so half a range is never shown. Days are not part of the text, so a meeting that passes
// midnight reads like "23:30 – 00:30".
std::string calendarEventTimeRange(const std::string& startTime, const std::string& endTime) {
  auto clock = [](const std::string& iso) -> std::optional<std::string> {
    auto t = tryParseIso8601(iso);
    if (!t) return std::nullopt;
    // Integer division drops the fraction of a second: 90,500,000 microseconds become 90 seconds.
    std::time_t seconds = static_cast<std::time_t>(t->microsecondsSinceEpoch / 1'000'000);
    std::tm local{};
    // localtime_r fills the caller's struct, unlike localtime, which returns a shared buffer that
    // another call could overwrite.
    localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
  };
  auto start = clock(startTime), end = clock(endTime);
  if (!start || !end) return "";
  return *start + " – " + *end;
}

namespace {

using namespace calendar_views;

// A page that reloads the calendar when pulled down from its top.
class PullToRefresh : public StatefulWidget {
 public:
  PullToRefresh(WidgetPtr child, Key key) : StatefulWidget(std::move(key)), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  WidgetPtr child;
};

// Turns a vertical drag into a reload. Drag start clears the sum, updates add to it while the
// content is at its top, and release compares it with 80. Moves of 30, 30 and 25 make 85 and
// reload; a total of 79 does nothing. Moving back up subtracts, so a user can cancel a pull before
// letting go.
class PullToRefreshState : public State<PullToRefresh> {
 public:
  WidgetPtr build(BuildContext& context) override {
    WidgetList column;
    // The spinner is its own row above the scrolling content, so the page moves down while a
    // reload runs.
    if (refreshing_) column.push_back(Center(Padding(EdgeInsets::all(8), SmallSpinner(22))));
    column.push_back(Expanded(SingleChildScrollView(ScrollViewArgs{.controller = &scroll_}, widget().child)));
    ProviderContainer* container = &ProviderScope::containerOf(context);
    return GestureDetector({.onVerticalDragStart = [this](const DragStartDetails&) { pulled_ = 0; },
                            .onVerticalDragUpdate = [this](const DragUpdateDetails& d) {
                              // Movement made while the content is scrolled down is ordinary
                              // scrolling. If a drag first brings the page back to its top, only
                              // the part after that counts towards the pull.
                              if (scroll_.hasClients() && scroll_.offset() > 0) return;
                              pulled_ += d.primaryDelta;
                            },
                            .onVerticalDragEnd = [this, container](const DragEndDetails&) {
                              // The refreshing_ test keeps a second pull from starting another
                              // reload while one is running.
                              if (pulled_ < 80 || refreshing_) return;
                              pulled_ = 0;
                              setState([this] { refreshing_ = true; });
                              auto alive = alive_;
                              // The returned state is ignored here: the tab follows the controller
                              // and draws the new data from its notification. Errors are swallowed
                              // before the last step, so the spinner is removed after a failed
                              // reload too.
                              container->read(calendarControllerProvider)
                                  ->refresh()
                                  .then([](const CalendarIntegrationState&) {})
                                  .catchError([](std::exception_ptr) {})
                                  .then([this, alive] {
                                    // The shared flag has to be tested first. mounted() is a
                                    // member call, and this callback can run after the state
                                    // object has been destroyed, when only the flag it holds a
                                    // share of is still valid.
                                    if (*alive && mounted()) setState([this] { refreshing_ = false; });
                                  })
                                  .ignore();
                            },
                            .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(column)})});
  }
  void dispose() override { *alive_ = false; }

 private:
  ScrollController scroll_;
  double pulled_ = 0;
  bool refreshing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> PullToRefresh::createState() const { return std::make_unique<PullToRefreshState>(); }

// The plain "Learn how it works" link: the tutorial from its first page, while its flag is on.
WidgetPtr learnHowItWorksLink(ProviderContainer* container, bool tutorialEnabled) {
  return meeting_link::LearnHowItWorksPlainLink(tutorialEnabled, [container](std::optional<int> page) {
    // The hook is fetched at the tap, not when the link is built, so it may be set later. While it
    // is unset a tap does nothing.
    if (auto open = calendarHomeHooks().openOnlineMeetingTutorial) open(*container, page);
  });
}

// Card that opens the meeting link sheet, used by both the first-time page and the upcoming list.
// The hook is looked up at the tap, and the card does nothing while it is unset. The container
// pointer is kept in the tap handler and must outlive the widget.
WidgetPtr recordByLinkTile(ProviderContainer* container) {
  return Builder([container](BuildContext& context) -> WidgetPtr {
    const auto& c = color(context);
    return GestureDetector({.key = ValueKey("record-by-link"),
                            .onTap = [container] {
                              if (auto sheets = calendarHomeHooks().openMeetingLinkSheet) sheets(*container);
                            },
                            .child = BorderedCard(context, Row({.spacing = 12,
                                                                .children = {Container({.alignment = Alignment::center(),
                                                                                        .decoration = BoxDecoration{.color = c.brandBackground,
                                                                                                                    .borderRadius = BorderRadius::circular(18)},
                                                                                        .width = 36,
                                                                                        .height = 36,
                                                                                        .child = SvgPicture::asset(phosphor("clipboard"), {.width = 18, .height = 18,
                                                                                                                                           .color = c.brandText})}),
                                                                             Expanded(Text(texts(context).calendarTab_recordByLinkTile(),
                                                                                           {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                                                               .color = c.textPrimary}})),
                                                                             SvgPicture::asset(phosphor("caret-right"), {.width = 16, .height = 16, .color = c.textTertiary})}}))});
  });
}

// ---------------------------------------------------------------------------------------------
// One meeting of the upcoming list.

class CalendarEventTile : public StatefulWidget {
 public:
  CalendarEventTile(CalendarEvent event, Key key) : StatefulWidget(std::move(key)), event(std::move(event)) {}
  std::unique_ptr<StateBase> createState() const override;
  CalendarEvent event;
};

// Draws one event and picks the control at its right end. With a supported link and the flag on, a
// started meeting without a busy bot gets the send button, and one that has not started gets the
// auto-join toggle. A started meeting with a busy bot gets neither, and so does an event with no
// link, an unsupported link or the flag off.
class CalendarEventTileState : public ConsumerState<CalendarEventTile> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    const auto& e = widget().event;
    const bool flag = readFlag(ref(), AppFlags::meetingBotStore);
    const bool supported = meetingProviderFromUrl(e.meetingUrl.value_or("")) != MeetingProvider::unknown;
    const bool started = e.hasStarted();
    // Live means started with a usable link; the end time plays no part in this test.
    const bool live = e.hasMeetingUrl() && supported && flag && started;
    bool busyBot = false;
    // Only live tiles watch the tracker, so tiles for later meetings are not rebuilt for each
    // change to a bot.
    if (live) {
      auto bots = ref().watch(activeMeetingBotsNotifierProvider);
      // The tracker stays the same object when its bots change, so watching the provider alone
      // would not show a new status. This callback asks for the rebuild.
      botsFollowing_.follow(bots, [this] {
        if (mounted()) setState();
      });
      auto bot = bots->botForMeetingUrl(*e.meetingUrl);
      // A failed or finished bot does not block a new one: with status recording the send button
      // disappears, and with failed it comes back.
      busyBot = bot && bot->status != MeetingBotStatus::failed && bot->status != MeetingBotStatus::finished;
    }
    auto autoJoin = ref().watch(autoJoinMeetingNotifierProvider);
    autoJoinFollowing_.follow(autoJoin, [this] {
      if (mounted()) setState();
    });
    const auto& global = autoJoin->state();
    const bool paused = global && global->isPausedForMissedMeetings();
    WidgetPtr trailing;
    if (live && !busyBot) {
      trailing = ReusablePillButton({.key = ValueKey("send-bot-" + e.id), .label = l.meeting_bot_send_button(), .onPressed = [this] { sendBot(); },
                                     .isLoading = sending_});
    } else if (e.hasMeetingUrl() && supported && flag && !started) {
      // Resolved from the event's own setting together with the user's global auto-join state.
      const bool value = resolveAutoJoin(e.autoJoinMeetingBot, global);
      std::function<void(bool)> onChanged;
      // While auto-join is paused for missed meetings no handler is made. The toggle still shows
      // its value but receives an empty callback.
      if (!paused) {
        ProviderContainer* container = &ProviderScope::containerOf(context);
        const std::string id = e.id;
        // The argument is ignored; the request is the opposite of the value captured when the
        // toggle was drawn. A toggle shown as on asks for off. The id is copied because the tap
        // comes after this build, when the widget's event may have been replaced.
        onChanged = [container, id, value](bool) {
          // This l hides the outer one on purpose of lifetime: the outer is a reference obtained
          // for the build, while this one is fetched at the tap and held until the handler ends.
          auto l = appTexts(*container);
          EventAutoJoinToggle services;
          services.requestConsent = [container](std::string key) { return requestConsent(*container, key); };
          services.showError = [container](const std::string& m) { showErrorBanner(*container, m); };
          services.errorMessage = l->calendarEvent_autoJoinToggleError();
          toggleEventAutoJoin(*container->read(calendarControllerProvider), std::move(services), id, !value)
              .catchError([](std::exception_ptr) {})
              .ignore();
        };
      }
      trailing = AutoJoinToggle(value, onChanged ? std::function<void()>([onChanged, value] { onChanged(!value); }) : std::function<void()>(),
                                value ? l.calendarEvent_autoJoinToggleOnA11y() : l.calendarEvent_autoJoinToggleOffA11y(), ValueKey("auto-join-" + e.id));
    }
    WidgetList row{CalendarProviderBadge(e.provider),
                   Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                    .spacing = 2,
                                    .children = {Text(e.title, {.key = ValueKey("event-title-" + e.id),
                                                                .style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary},
                                                                .maxLines = 1, .overflow = TextOverflow::ellipsis}),
                                                 Text(calendarEventTimeRange(e.startTime, e.endTime), {.style = TextStyle{.fontSize = 14, .color = c.textSecondary}})}}))};
    // An event without a control keeps a row of badge and texts only, with no empty slot at the
    // end.
    if (trailing) row.push_back(trailing);
    ProviderContainer* container = &ProviderScope::containerOf(context);
    // The handler owns a copy of the event, so the sheet opens with the data that was on screen
    // when this tile was built.
    return GestureDetector({.key = ValueKey("event-" + e.id),
                            .onTap = [container, e] { UpcomingMeetingSheet::show(*container, e.id, e.endTime, e.startTime, e.title).ignore(); },
                            .child = BorderedCard(context, Row({.spacing = 12, .children = std::move(row)}))});
  }

 private:
  // Starts the send and keeps the button in its loading state until run ends, whether by success,
  // refused consent, an active bot or an error. Checking sending_ first stops a quick second tap
  // from dispatching twice.
  void sendBot() {
    if (sending_) return;
    setState([this] { sending_ = true; });
    ProviderContainer* container = &ProviderScope::containerOf(context());
    auto alive = alive_;
    run(container, widget().event, alive)
        .catchError([](std::exception_ptr) {})
        .then([this, alive] {
          if (*alive && mounted()) setState([this] { sending_ = false; });
        })
        .ignore();
  }

  // Does the sending: consent, a fresh look for an active bot, dispatch, then the reaction to the
  // result. It is static and takes the event and the flag by value because a coroutine continues
  // after its caller has returned, possibly after the tile is gone. Only the container pointer
  // must outlive it.
  static Future<void> run(ProviderContainer* container, CalendarEvent e, std::shared_ptr<bool> alive) {
    if (!*alive) co_return;
    auto asking = requestConsent(*container, "calendar_meeting_bot");
    const bool given = co_await asking;
    if (!given) co_return;
    auto bots = container->read(activeMeetingBotsNotifierProvider);
    auto l = appTexts(*container);
    const std::string url = e.meetingUrl.value_or("");
    // The button was drawn before the consent question, and a bot for the same link may have
    // started since, for instance from another device. Checking again here avoids sending a second
    // one.
    if (auto bot = bots->botForMeetingUrl(url); bot && bot->status != MeetingBotStatus::failed && bot->status != MeetingBotStatus::finished) {
      logCalendarEvent(*container, "meeting_bot_already_active", {{"meeting_url", meetingUrlWithoutQuery(url)}});
      showErrorBanner(*container, l->meeting_bot_already_active());
      co_return;
    }
    auto sending = bots->dispatchBot(e.title, url, e.id, true, outputLanguage(*container));
    const DispatchBotResult result = co_await sending;
    // If the tile was removed while the request was under way, the banner and the tab change are
    // skipped. The dispatch itself is not undone.
    if (!*alive) co_return;
    // Only limitReached and success lead to a reaction here; the tracker has its own showError
    // callback from its provider.
    if (result == DispatchBotResult::limitReached) showErrorBanner(*container, l->meetingBotLimit_errorSnackbar());
    if (result == DispatchBotResult::success && calendarHomeHooks().showNotesTab) calendarHomeHooks().showNotesTab(*container);
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool sending_ = false;
  Following<ActiveMeetingBots> botsFollowing_;
  Following<AutoJoinMeetingNotifier> autoJoinFollowing_;
};

std::unique_ptr<StateBase> CalendarEventTile::createState() const { return std::make_unique<CalendarEventTileState>(); }

// ---------------------------------------------------------------------------------------------
// The reminders nudge.

class CalendarRemindersNudge : public StatefulWidget {
 public:
  explicit CalendarRemindersNudge(Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// One flag for the whole process, returned by reference so that the tap handler can assign to it.
// It outlives each nudge widget, so a dismissed nudge stays away when the tab is built again, but
// it is not stored and starts as false on the next launch.
bool& remindersNudgeDismissed() {
  static bool dismissed = false;
  return dismissed;
}

// Shows the hint unless its flag is off, it was dismissed in this run, or the permission is known
// to be granted. A permission that has no value yet does not hide it; once the watched value
// becomes granted, the rebuild removes it.
class CalendarRemindersNudgeState : public ConsumerState<CalendarRemindersNudge> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    if (!watchFlag(ref(), AppFlags::isCalendarRemindersNudgeEnabled) || remindersNudgeDismissed()) return SizedBox::shrink();
    const auto& permission = ref().watch(notificationPermissionHandlerProvider);
    if (permission.hasValue() && *permission.valueOrNull() == PermissionStatus::granted) return SizedBox::shrink();
    // Builds can happen many times, so the member limits the shown event to one for each state
    // object. It is set directly because nothing on screen depends on it.
    if (!loggedShown_) {
      loggedShown_ = true;
      logCalendarEvent(ProviderScope::containerOf(context), "calendar_reminders_nudge_shown");
    }
    const auto& c = color(context);
    const auto& l = texts(context);
    ProviderContainer* container = &ProviderScope::containerOf(context);
    return GestureDetector({.key = ValueKey("calendar-reminders-nudge"),
                            .onTap = [this, container, message = l.calendarTab_remindersOffBody()] {
                              logCalendarEvent(*container, "calendar_reminders_nudge_tapped");
                              // Dismissed before the permission is requested, so the nudge
                              // disappears at the tap whatever the user answers. The flag is not a
                              // member of this state, hence the plain setState call to force the
                              // rebuild.
                              remindersNudgeDismissed() = true;
                              setState();
                              container->read(notificationPermissionHandlerProvider.notifier())
                                  .requestNotificationAccess(message)
                                  .catchError([](std::exception_ptr) { return false; })
                                  .ignore();
                            },
                            .child = Container({.padding = EdgeInsets::all(14),
                                                .decoration = BoxDecoration{.color = c.warningBackground, .border = Border::all(1, c.warningBorder),
                                                                            .borderRadius = BorderRadius::circular(16)},
                                                .child = Row({.spacing = 10,
                                                              .children = {SvgPicture::asset(phosphor("warning", true), {.width = 20, .height = 20, .color = c.warningText}),
                                                                           Expanded(Text(l.calendarTab_remindersOffBody(),
                                                                                         {.style = TextStyle{.fontSize = 14, .color = c.textPrimary}})),
                                                                           SvgPicture::asset(phosphor("caret-right"), {.width = 16, .height = 16, .color = c.textTertiary})}})})});
  }

 private:
  bool loggedShown_ = false;
};

std::unique_ptr<StateBase> CalendarRemindersNudge::createState() const { return std::make_unique<CalendarRemindersNudgeState>(); }

// ---------------------------------------------------------------------------------------------
// The tab.

WidgetPtr firstTimeView(BuildContext& context, bool reconnect, bool tutorialEnabled) {
  const auto& l = texts(context);
  const auto& c = color(context);
  ProviderContainer* container = &ProviderScope::containerOf(context);
  WidgetList children{Text(reconnect ? l.calendarSync_reconnectHeading() : l.calendarSync_heading(),
                           {.style = TextStyle{.fontSize = 24, .fontWeight = FontWeight::w700, .color = c.textPrimary}}),
                      Text(reconnect ? l.calendarSync_reconnectSubtitle() : l.calendarSync_headingSubtitle(),
                           {.style = TextStyle{.fontSize = 15, .color = c.textSecondary}}),
                      CalendarProvidersListWidget(2, [container] { ConnectToCalendarBottomSheet::show(*container).ignore(); },
                                                  ValueKey("calendar-providers-first-time")),
                      Container({.color = c.borderSubtle, .height = 1}),
                      Text(l.calendarSync_recordByLinkSection(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = c.textPrimary}}),
                      Text(l.calendarSync_recordByLinkSubtitle(), {.style = TextStyle{.fontSize = 14, .color = c.textSecondary}}),
                      recordByLinkTile(container)};
  children.push_back(learnHowItWorksLink(container, tutorialEnabled));
  return PullToRefresh(Padding(EdgeInsets::all(20), Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 14, .children = std::move(children)})),
                       ValueKey(reconnect ? "calendar-reconnect" : "calendar-first-time"));
}

// Holds a copy of the integration state for one build; the tab passes a new copy each time it
// rebuilds.
class ConnectedBody : public StatefulWidget {
 public:
  ConnectedBody(CalendarIntegrationState state, Key key) : StatefulWidget(std::move(key)), state(std::move(state)) {}
  std::unique_ptr<StateBase> createState() const override;
  CalendarIntegrationState state;
};

// Lays out the connected calendar from top to bottom: the two sub-tab labels, the pages, and a bar
// naming the calendar in use. The bar is left out when no integration is active.
class ConnectedBodyState : public ConsumerState<ConnectedBody> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    ProviderContainer* container = &ProviderScope::containerOf(context);
    const auto& state = widget().state;
    std::vector<Integration> active;
    for (const auto& i : state.integrations)
      if (i.status == IntegrationStatus::active) active.push_back(i);
    // The selected calendar is used if it is among the active ones, otherwise the first active
    // one. With A and B active, a selection of B shows B, while a selection of C, or none, shows
    // A.
    const auto selected = container->read(calendarControllerProvider)->selectedIntegrationId();
    std::optional<Integration> shown;
    for (const auto& i : active)
      if (selected && i.integrationId == *selected) shown = i;
    if (!shown && !active.empty()) shown = active.front();

    // Capturing everything by reference is fine here because subTab is called only within this
    // build. The tap handler inside it lives longer and so captures just this and the index by
    // value.
    auto subTab = [&](int index, const std::string& label) {
      return Expanded(GestureDetector({.key = ValueKey(index == 0 ? "calendar-subtab-upcoming" : "calendar-subtab-recordings"),
                                       .onTap = [this, index] {
                                         if (index == index_) return;
                                         setState([this, index] { index_ = index; });
                                         // index_ has already changed, so the underline moves at
                                         // once while the page takes 220 ms to slide. The index
                                         // and the page controller are changed together only here
                                         // and must stay in step.
                                         pages_.animateToPage(index, kSubTabSlideMs, Curves::easeInOut);
                                       },
                                       .child = Container({.alignment = Alignment::center(),
                                                           .padding = EdgeInsets::symmetric(0, 10),
                                                           .decoration = BoxDecoration{.border = Border{.bottom = BorderSide{2, index == index_ ? c.textPrimary : c.borderSubtle}}},
                                                           .child = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                    .color = index == index_ ? c.textPrimary : c.textSecondary}})})}));
    };
    WidgetList column{Row({.children = {subTab(0, l.calendarTab_upcoming()), subTab(1, l.calendarTab_recordings())}})};
    // The two sub-tabs are pages side by side; a tap on a sub-tab slides to its page (the pages do
    // not follow a swipe).
    WidgetList list{CalendarRemindersNudge(ValueKey("reminders-nudge"))};
    // The empty state replaces only the event tiles; the nudge above it and the record-by-link
    // card below it remain.
    if (state.events.empty()) list.push_back(CalendarEmptyState(l.calendarTab_noUpcomingTitle(), l.calendarTab_noUpcomingBody(), ValueKey("calendar-empty")));
    // Keys made from the event id tie each tile's state, such as a send in progress, to its
    // meeting and not to its place in the list.
    for (const auto& e : state.events) list.push_back(CalendarEventTile(e, ValueKey("tile-" + e.id)));
    list.push_back(Container({.color = c.borderSubtle, .height = 1}));
    list.push_back(recordByLinkTile(container));
    list.push_back(learnHowItWorksLink(container, watchFlag(ref(), AppFlags::isOnlineMeetingTutorialEnabled)));
    WidgetPtr upcoming = PullToRefresh(Padding(EdgeInsets::all(20), Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12,
                                                                             .children = std::move(list)})),
                                       ValueKey("calendar-upcoming"));
    // The list of recordings comes from a hook, called on each build; until it is set the page
    // shows the empty state.
    WidgetPtr past = calendarHomeHooks().recordingsList ? calendarHomeHooks().recordingsList()
                                                        : CalendarEmptyState(l.calendarTab_noRecordingsTitle(), l.calendarTab_noRecordingsBody());
    WidgetPtr recordings = Container({.key = ValueKey("calendar-recordings"), .padding = EdgeInsets::fromLTRB(20, 12, 20, 0), .child = past});
    column.push_back(Expanded(PageView({.key = ValueKey("calendar-subtab-pages"), .controller = &pages_, .physics = ScrollPhysics::never},
                                       {upcoming, recordings})));
    if (shown) {
      const bool several = active.size() > 1;
      WidgetList row;
      if (shown->provider && !shown->provider->empty()) row.push_back(CalendarProviderBadge(shown->provider, 28));
      row.push_back(Expanded(Text(shown->email.value_or(""), {.key = ValueKey("calendar-identity-email"),
                                                              .style = TextStyle{.fontSize = 14, .color = c.textPrimary}, .maxLines = 1,
                                                              .overflow = TextOverflow::ellipsis})));
      // With a single active calendar there is nothing to switch to, so the link appears from two
      // upwards. Integrations in other states do not count: one active and one inactive give no
      // link. The link has its own tap handler inside the bar, whose other area opens the
      // settings.
      if (several)
        row.push_back(GestureDetector({.key = ValueKey("calendar-manage"),
                                       .onTap = [container] { ChangeCalendarBottomSheet::show(*container).ignore(); },
                                       .child = Row({.spacing = 4,
                                                     .children = {Text(l.calendarTab_change(), {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                                                                  .color = c.brandText}}),
                                                                  SvgPicture::asset(phosphor("caret-right"), {.width = 14, .height = 14, .color = c.brandText})}})}));
      column.push_back(GestureDetector({.key = ValueKey("calendar-identity"),
                                        .onTap = [container] { CalendarSettingsBottomSheet::show(*container).ignore(); },
                                        .child = Container({.padding = EdgeInsets::symmetric(20, 12),
                                                            .decoration = BoxDecoration{.color = c.backgroundPrimary, .border = Border{.top = BorderSide{1, c.borderSubtle}}},
                                                            .child = Row({.spacing = 10, .children = std::move(row)})})}));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(column)});
  }

 private:
  static constexpr int kSubTabSlideMs = 220;
  int index_ = 0;
  PageController pages_;
};

std::unique_ptr<StateBase> ConnectedBody::createState() const { return std::make_unique<ConnectedBodyState>(); }

class CalendarTabViewWidget : public StatefulWidget {
 public:
  explicit CalendarTabViewWidget(Key key) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// Loads the calendar once for each controller and maps its state to a screen. While there is no
// state it shows a spinner, or the first-time page if loading failed; after that the status alone
// decides.
class CalendarTabViewState : public ConsumerState<CalendarTabViewWidget> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    auto controller = ref().watch(calendarControllerProvider);
    // True on the first build and whenever the provider delivers another controller, as after a
    // change of user. Without this comparison each rebuild would attach and load again.
    if (controller && controller.get() != following_.get()) {
      following_.follow(controller, [this] {
        // A notification means the controller has something new to show, so an earlier failure no
        // longer applies.
        if (mounted()) setState([this] { failed_ = false; });
      });
      failed_ = false;
      // A controller that already holds a state, for example from an earlier visit to the tab, is
      // drawn straight away without a new load. A failure seen with the previous controller was
      // cleared just before.
      if (!controller->state()) load(controller);
    }
    // The conditional produces a temporary optional, which the const reference keeps alive until
    // the end of the build. A missing controller is treated like a controller without a state.
    const auto& state = controller ? controller->state() : std::optional<CalendarIntegrationState>();
    const bool tutorialEnabled = watchFlag(ref(), AppFlags::isOnlineMeetingTutorialEnabled);
    if (!state) {
      if (failed_) return firstTimeView(context, false, tutorialEnabled);
      return Center(SmallSpinner(28));
    }
    switch (state->status) {
      case CalendarIntegrationStatus::active: return ConnectedBody(*state, ValueKey("calendar-connected"));
      case CalendarIntegrationStatus::processing: {
        const auto& c = color(context);
        return Center(Column({.mainAxisSize = MainAxisSize::min,
                              .spacing = 12,
                              .children = {SmallSpinner(28), Text(texts(context).calendarTab_connecting(), {.style = TextStyle{.fontSize = 15, .color = c.textSecondary}})}}));
      }
      case CalendarIntegrationStatus::needsReconnect: return firstTimeView(context, true, tutorialEnabled);
      // Leaves the switch for the shared return below, which shows the first-time page.
      case CalendarIntegrationStatus::noIntegrations: break;
    }
    return firstTimeView(context, false, tutorialEnabled);
  }

 private:
  // The callback marks the load as failed, and the rebuild then replaces the spinner with the
  // first-time page. It takes its own share of alive_ because it may be called after the tab has
  // been disposed.
  void load(const std::shared_ptr<CalendarController>& controller) {
    refreshCalendarState(controller, [this, alive = alive_] {
      if (*alive && mounted()) setState([this] { failed_ = true; });
    });
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Following<CalendarController> following_;
  bool failed_ = false;
};

std::unique_ptr<StateBase> CalendarTabViewWidget::createState() const { return std::make_unique<CalendarTabViewState>(); }

}  // namespace

WidgetPtr CalendarTabView(Key key) { return CalendarTabViewWidget(std::move(key)); }

}  // namespace tess::app
