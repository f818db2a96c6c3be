// Connecting a calendar and managing the connected ones: the provider list with its tiles, the
// calendar-sync body and its sheet, the calendar settings sheet (providers with their accounts,
// the auto-join row, the summary sharing) and the sheet that changes the calendar the tab shows.
#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar_view_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/calendar/auto_join.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace calendar_views;

namespace {

// Starts a reload and returns at once; the new state reaches the widgets through the controller
// they follow. Errors are swallowed on two paths: `catchError` takes a reload that fails later and
// must supply a state to satisfy the future's type, while the `catch` block takes what is thrown
// before there is a future, for example by reading the provider.
void reloadCalendar(ProviderContainer& container) {
  try {
    container.read(calendarControllerProvider)->refresh().catchError([](std::exception_ptr) { return CalendarIntegrationState{}; }).ignore();
  } catch (const std::exception&) {
  }
}

// Without a tint the arrow takes the tertiary text colour; the connect labels pass the brand
// colour so that text and arrow match.
WidgetPtr caret(const AppThemeColorScheme& c, const std::string& name = "caret-right", std::optional<Color> tint = std::nullopt) {
  return SvgPicture::asset(phosphor(name), {.width = 16, .height = 16, .color = tint.value_or(c.textTertiary)});
}

WidgetPtr thinDivider(const AppThemeColorScheme& c) { return Container({.color = c.borderSubtle, .height = 1}); }

// The radius of 16 is half the side of 32, which makes the box a circle.
WidgetPtr closeCircle(const AppThemeColorScheme& c, std::function<void()> onTap, const std::string& key) {
  return GestureDetector({.key = ValueKey(key),
                          .onTap = std::move(onTap),
                          .child = Container({.alignment = Alignment::center(),
                                              .decoration = BoxDecoration{.color = c.backgroundTertiary, .borderRadius = BorderRadius::circular(16)},
                                              .width = 32,
                                              .height = 32,
                                              .child = SvgPicture::asset(phosphor("x"), {.width = 16, .height = 16, .color = c.textSecondary})})});
}

// The common panel of the connect and change-calendar sheets. A tall panel is fixed at nine tenths
// of the screen, 720 on a screen 800 high, and so gives an `Expanded` child a bounded height to
// fill. Otherwise no height is set and the content decides.
WidgetPtr sheetPanel(BuildContext& context, WidgetPtr child, Key key, bool tall) {
  const auto& c = color(context);
  const double height = MediaQuery::of(context).size.height;
  Container::Args args{.key = std::move(key),
                       .padding = EdgeInsets::fromLTRB(20, 8, 20, 24),
                       .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::vertical(24, 0)},
                       .child = std::move(child)};
  if (tall) args.height = height * 0.9;
  return Container(std::move(args));
}

// ---------------------------------------------------------------------------------------------
// Following an authorisation in the browser: the consent page stores the new calendar at once,
// and the app takes it up as soon as the back end lists it, without waiting for the user to come
// back to the app or for its return link.

class ConnectionFollower {
 public:
  // Ends the looking together with the widget state that owns the follower. The timer's closures
  // hold the shared `Run` and not the follower, so an answer still under way finds `stopped` set
  // instead of touching a destroyed object.
  ~ConnectionFollower() { stop(); }

  // Starts looking every two seconds, for as long as the provider's consent page stays valid,
  // while the authorisation is under way; `onConnected` runs after the new calendar was applied.
  void start(ProviderContainer& container, std::function<void()> onConnected) {
    // Starting again replaces the earlier run, so one follower has at most one run in progress.
    stop();
    auto controller = container.read(calendarControllerProvider);
    if (!controller) return;
    auto run = std::make_shared<Run>();
    run_ = run;
    // The ids active before the consent are taken once, up front, and passed to every look, so
    // that accounts connected earlier are not mistaken for the new one.
    const auto known = controller->activeIntegrationIds();
    run->timer = Timer::periodic(std::chrono::seconds(2), [run, controller, known, onConnected](Timer& timer) {
      // Three things end the run: `stop`, the limit of looks (450 looks at 2 seconds are 900
      // seconds), and a controller with no authorisation pending any more, for instance because
      // the return link was handled first.
      if (run->stopped || timer.tick() > kLooks || !controller->pendingProvider()) {
        timer.cancel();
        return;
      }
      // A look that takes longer than two seconds makes the following ticks pass without asking,
      // so requests do not pile up. The skipped ticks still count towards the limit.
      if (run->asking) return;
      run->asking = true;
      controller->newlyConnectedIntegration(known)
          .then([run, controller, onConnected](std::optional<std::string> id) {
            run->asking = false;
            // No id means that the new calendar is not listed yet, and the next tick asks again.
            // An answer that arrives after `stop` is dropped.
            if (!id || run->stopped) return;
            // Marked as stopped before the calendar is applied, so that no later tick finds the
            // same calendar and applies it a second time.
            run->stopped = true;
            run->timer.cancel();
            apply(controller, *id, onConnected).ignore();
          })
          .catchError([run](std::exception_ptr) { run->asking = false; })
          .ignore();
    });
  }

  // The new calendar as its return link would bring it: listed first, so that it is among those
  // the return brings forward.
  static Future<void> apply(std::shared_ptr<CalendarController> controller, std::string id, std::function<void()> onConnected) {
    // This is a coroutine, so its parameters are taken by value: they must live on in its frame
    // across the waits, after the caller's closure may be gone. A failed reload is swallowed here
    // and the connection is applied all the same.
    try {
      auto reloading = controller->refresh();
      co_await reloading;
    } catch (...) {
    }
    // The id is handed over as a successful return without a failure reason. `onConnected` runs
    // after this has finished; if it fails, the error leaves the coroutine and `onConnected` is
    // not called.
    auto applying = controller->setCalendarNewConnection(true, std::nullopt, id);
    co_await applying;
    if (onConnected) onConnected();
  }

  // May be called repeatedly or before any start. The flag is needed beside the cancelled timer:
  // cancelling prevents further ticks, but a request already sent still answers, and its closure
  // checks `stopped`.
  void stop() {
    if (!run_) return;
    run_->stopped = true;
    run_->timer.cancel();
    run_.reset();
  }

 private:
  static constexpr int kLooks = 450;  // 15 minutes
  // Shared by the timer's closure, the pending answer and the follower. `asking` is true while a
  // request is under way; `stopped` is final for this run, and a new start makes a new `Run`.
  struct Run {
    Timer timer;
    bool asking = false;
    bool stopped = false;
  };
  std::shared_ptr<Run> run_;
};

// ---------------------------------------------------------------------------------------------
// The provider list.

WidgetPtr ConnectToProviderTile(const CalendarProvider& provider, bool connecting, std::function<void(const CalendarProvider&)> onConnect) {
  // Wrapped in a `Builder` so that the colours and texts are read from the context where the tile
  // is placed, as the caller passes none.
  return Builder([provider, connecting, onConnect](BuildContext& context) -> WidgetPtr {
    const auto& c = color(context);
    const auto& l = texts(context);
    WidgetPtr trailing = connecting ? SmallSpinner(18)
                                    : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min,
                                                     .spacing = 4,
                                                     .children = {Text(l.connect(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                        .color = c.brandText}}),
                                                                  caret(c, "caret-right", c.brandText)}}));
    // The key carries the provider's id and not its display name, so it does not change with the
    // language. A provider that is not active ignores the tap.
    return GestureDetector({.key = ValueKey("connect-provider-" + provider.provider),
                            .onTap = [provider, onConnect] {
                              if (provider.isActive && onConnect) onConnect(provider);
                            },
                            .child = BorderedCard(context, Row({.spacing = 12,
                                                                .children = {CalendarProviderBadge(provider.provider),
                                                                             Expanded(Text(provider.displayName,
                                                                                           {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                                                               .color = c.textPrimary}})),
                                                                             trailing}}))});
  });
}

WidgetPtr MoreExpandRow(std::function<void()> onTap) {
  return Builder([onTap](BuildContext& context) -> WidgetPtr {
    const auto& c = color(context);
    return GestureDetector({.key = ValueKey("calendar-more-providers"),
                            .onTap = onTap,
                            .child = Container({.padding = EdgeInsets::symmetric(0, 8),
                                                .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                              .spacing = 6,
                                                              .children = {Text(texts(context).calendarSync_more(),
                                                                                {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                    .color = c.textSecondary}}),
                                                                           caret(c, "caret-down")}})})});
  });
}

// `maxVisible` limits how many tiles show before the "more" row; none shows them all. `onMore`
// replaces the default reaction to that row, which is to expand the list in place.
class ProvidersList : public StatefulWidget {
 public:
  ProvidersList(std::optional<int> maxVisible, std::function<void()> onMore, Key key)
      : StatefulWidget(std::move(key)), maxVisible(maxVisible), onMore(std::move(onMore)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::optional<int> maxVisible;
  std::function<void()> onMore;
};

// Loads the supported providers, shows the active ones, and sees a connection through. Once the
// browser has opened, either of two events ends the wait: the follower finds the new calendar, or
// the app is resumed. Both return to the home screen and clear `connecting_`.
class ProvidersListState : public ConsumerState<ProvidersList>, public WidgetsBindingObserver {
 public:
  void initState() override {
    // There may be no render view, in which case nothing is observed. The view is remembered so
    // that `dispose` unregisters from the very same one.
    if (auto* view = RenderView::maybeInstance()) {
      view->addObserver(this);
      view_ = view;
    }
  }
  void dispose() override {
    if (view_) view_->removeObserver(this);
    // The order does not matter to the callbacks, but both steps do: the follower must stop
    // looking, and `*alive_` must turn false, since answers still on their way captured `this` and
    // test that flag before using it.
    follower_.stop();
    *alive_ = false;
    ConsumerState::dispose();
  }
  void didChangeAppLifecycleState(AppLifecycleState state) override {
    // Coming back to the app matters here only while a connection is under way; otherwise the list
    // stays as it is.
    if (state != AppLifecycleState::resumed || connecting_.empty()) return;
    // The user is back, so looking from the background is no longer needed: one reload takes its
    // place. The container is fetched before `popToHome`, which may remove this widget from the
    // tree.
    follower_.stop();
    auto& container = ProviderScope::containerOf(context());
    reloadCalendar(container);
    popToHome(container);
    // Returning home may have unmounted this list, and `setState` needs a mounted state.
    if (mounted()) setState([this] { connecting_.clear(); });
  }

  WidgetPtr buildWithRef(BuildContext&) override {
    auto controller = ref().watch(calendarControllerProvider);
    // Building happens often, so the request is tied to a change of controller. When another user
    // signs in, the provider gives a new controller and the providers are asked for again; until
    // that answer comes the previous list stays on screen.
    if (controller && controller != asked_) {
      // The controller answers from memory after its first successful answer.
      asked_ = controller;
      auto alive = alive_;
      controller->getSupportedProviders()
          .then([this, alive](const std::vector<CalendarProvider>& providers) {
            // `*alive` is read through the captured shared pointer, and must be tested before
            // anything reached through `this`.
            if (*alive) setState([this, providers] { providers_ = providers; });
          })
          .catchError([](std::exception_ptr) {})
          .ignore();
    }
    if (!providers_) return Center(Padding(EdgeInsets::all(16), SmallSpinner(24)));
    std::vector<CalendarProvider> active;
    for (const auto& p : *providers_)
      if (p.isActive) active.push_back(p);
    const auto& max = widget().maxVisible;
    // Counts active providers only. With a limit of 2 and 5 active providers, two tiles and the
    // "more" row appear; with a limit of 5 and 5 active ones nothing is hidden, so there is no
    // such row.
    const bool capped = max && !expanded_ && *max < static_cast<int>(active.size());
    WidgetList tiles;
    for (std::size_t i = 0; i < active.size() && (!capped || static_cast<int>(i) < *max); ++i)
      tiles.push_back(ConnectToProviderTile(active[i], active[i].provider == connecting_, [this](const CalendarProvider& p) { connect(p); }));
    if (capped) {
      auto onMore = widget().onMore;
      tiles.push_back(MoreExpandRow([this, onMore] {
        // With a caller's `onMore` the list itself stays capped, because `expanded_` is not
        // touched.
        if (onMore) onMore();
        else setState([this] { expanded_ = true; });
      }));
    }
    return Column({.key = ValueKey("calendar-providers"), .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = std::move(tiles)});
  }

 private:
  // Shows the spinner on the provider's tile at once, then asks the controller to open the consent
  // page. The spinner stays while the user is in the browser and is cleared by the follower, by
  // resuming the app, or here when the page did not open.
  void connect(const CalendarProvider& provider) {
    setState([this, &provider] { connecting_ = provider.provider; });
    auto alive = alive_;
    auto* container = &ProviderScope::containerOf(context());
    container->read(calendarControllerProvider)
        ->connectToProvider(provider.provider)
        .then([this, alive, container](bool opened) {
          // The widget may have gone while the page was being opened. `alive` comes first, as
          // `mounted()` is itself a call on this object.
          if (!*alive || !mounted()) return;
          if (!opened) {
            setState([this] { connecting_.clear(); });
            return;
          }
          // Runs after the new calendar was applied. `popToHome` goes through the captured
          // container and not through `context()`, and the mounted check is repeated after it
          // because the pop may take this list away.
          follower_.start(*container, [this, alive, container] {
            if (!*alive) return;
            popToHome(*container);
            if (mounted()) setState([this] { connecting_.clear(); });
          });
        })
        .ignore();
  }

  ConnectionFollower follower_;
  RenderView* view_ = nullptr;
  // Shared with the callbacks, which keep the flag itself readable after this state is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The controller whose providers were last asked for; compared in the build to avoid asking
  // twice.
  std::shared_ptr<CalendarController> asked_;
  std::optional<std::vector<CalendarProvider>> providers_;
  // The id of the provider being connected, empty when none is. It picks the tile with the spinner
  // and tells the resume handler whether there is a connection to finish.
  std::string connecting_;
  bool expanded_ = false;
};

std::unique_ptr<StateBase> ProvidersList::createState() const { return std::make_unique<ProvidersListState>(); }

// ---------------------------------------------------------------------------------------------
// The calendar settings sheet.

WidgetPtr settingsRowTitle(const AppThemeColorScheme& c, const std::string& title, const std::string& subtitle) {
  return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                 .spacing = 2,
                 .children = {Text(title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = c.textPrimary}}),
                              Text(subtitle, {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}})}});
}

// The global auto-join row, with the paused notice under it.
class AutoJoinRow : public StatefulWidget {
 public:
  explicit AutoJoinRow(Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// Shows the notifier's state and keeps no copy of the switch's value. A tap asks the notifier to
// toggle, and the switch moves when the notifier reports its new state.
class AutoJoinRowState : public ConsumerState<AutoJoinRow> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    auto notifier = ref().watch(autoJoinMeetingNotifierProvider);
    // Called in each build, so that the row goes over to the new notifier when the provider
    // delivers another one. The empty `setState` just rebuilds, as the values are read from the
    // notifier.
    following_.follow(notifier, [this] {
      if (mounted()) setState();
    });
    WidgetPtr trailing;
    const auto& state = notifier->state();
    // Tested before the missing state: after a failed load the row shows a switch that is off and
    // has no handler, instead of a spinner that would turn on without end.
    if (notifier->loadFailed()) {
      trailing = ReusableSwitch({.key = ValueKey("auto-join-global"), .value = false});
    } else if (!state) {
      trailing = SmallSpinner(20);
    } else {
      AutoJoinMeetingNotifier* target = notifier.get();
      // The value passed by the switch is ignored, since the notifier flips its own state. A
      // failed toggle is swallowed here, and the switch goes on showing what the notifier holds.
      trailing = ReusableSwitch({.key = ValueKey("auto-join-global"),
                                 .value = state->enabled,
                                 .onChanged = [target](bool) { target->toggle().catchError([](std::exception_ptr) {}).ignore(); }});
    }
    WidgetList rows{Row({.spacing = 12,
                         .children = {Expanded(settingsRowTitle(c, l.calendarSettings_autoJoinTitle(), l.calendarSettings_autoJoinSubtitle())),
                                      Semantics(l.calendarSettings_autoJoinTitle(), trailing)}})};
    // The notice depends on the state alone and is shown beside the switch, not in place of it.
    if (state && state->isPausedForMissedMeetings())
      rows.push_back(Container({.key = ValueKey("auto-join-paused"),
                                .padding = EdgeInsets::all(12),
                                .decoration = BoxDecoration{.color = c.warningBackground, .border = Border::all(1, c.warningBorder),
                                                            .borderRadius = BorderRadius::circular(12)},
                                .child = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                                              .spacing = 8,
                                              .children = {SvgPicture::asset(phosphor("pause"), {.width = 18, .height = 18, .color = c.warningText}),
                                                           Expanded(Text(l.calendarSettings_autoJoinPausedBanner(),
                                                                         {.style = TextStyle{.fontSize = 13, .color = c.warningText}}))}})}));
    return Column({.key = ValueKey("auto-join-row"), .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = std::move(rows)});
  }

 private:
  Following<AutoJoinMeetingNotifier> following_;
};

std::unique_ptr<StateBase> AutoJoinRow::createState() const { return std::make_unique<AutoJoinRowState>(); }

// The automatic summary sharing: to myself and to everyone in the meeting.
class ShareSummarySection : public StatefulWidget {
 public:
  explicit ShareSummarySection(Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// Both cards read one notifier, so its state arrives for both together: until then each shows a
// spinner instead of a switch.
class ShareSummarySectionState : public ConsumerState<ShareSummarySection> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    auto notifier = ref().watch(autoShareSummariesNotifierProvider);
    following_.follow(notifier, [this] {
      if (mounted()) setState();
    });
    const auto& state = notifier->state();
    const bool loading = !state;
    AutoShareSummariesNotifier* target = notifier.get();
    // Builds one card; `which` tells the shared notifier which of the two settings to flip. The
    // lambda captures by reference and must therefore be used within this build, whereas the
    // switch's handler, which outlives it, copies what it needs.
    auto card = [&](const std::string& key, const std::string& icon, const std::string& title, const std::string& subtitle, bool value,
                    AutoShareSummaryTarget which) {
      WidgetPtr trailing = loading ? SmallSpinner(24)
                                   : WidgetPtr(ReusableSwitch({.key = ValueKey(key + "-switch"),
                                                               .value = value,
                                                               .onChanged = [target, which](bool) {
                                                                 target->toggle(which).catchError([](std::exception_ptr) {}).ignore();
                                                               }}));
      return BorderedCard(context,
                          Row({.spacing = 12,
                               .children = {Container({.alignment = Alignment::center(),
                                                       .decoration = BoxDecoration{.color = c.brandBackground, .borderRadius = BorderRadius::circular(18)},
                                                       .width = 36,
                                                       .height = 36,
                                                       .child = SvgPicture::asset(phosphor(icon), {.width = 18, .height = 18, .color = c.brandText})}),
                                            Expanded(settingsRowTitle(c, title, subtitle)), trailing}}),
                          ValueKey(key));
    };
    // While there is no state, `state && ...` yields false without reading the missing value; the
    // spinner hides that false, so no switch appears off by mistake.
    return Column({.key = ValueKey("share-summary-section"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 10,
                   .children = {Text(l.calendarSettings_shareSummaryAsEmailTitle(),
                                     {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = c.textPrimary}}),
                                Text(l.calendarSettings_shareSummaryAsEmailSubtitle(), {.style = TextStyle{.fontSize = 13, .color = c.textSecondary}}),
                                card("share-summary-myself", "user", l.calendarSettings_shareSummaryMyselfTitle(),
                                     l.calendarSettings_shareSummaryMyselfSubtitle(), state && state->toSelf, AutoShareSummaryTarget::toSelf),
                                card("share-summary-everyone", "users", l.calendarSettings_shareSummaryEveryoneTitle(),
                                     l.calendarSettings_shareSummaryEveryoneSubtitle(), state && state->toAttendees,
                                     AutoShareSummaryTarget::toAttendees)}});
  }

 private:
  Following<AutoShareSummariesNotifier> following_;
};

std::unique_ptr<StateBase> ShareSummarySection::createState() const { return std::make_unique<ShareSummarySectionState>(); }

// The head of a provider's card. An empty `onTap` means that no account can be added: the label,
// arrow and spinner are then left out, while the badge and name remain to head the accounts below.
WidgetPtr providerHeaderRow(BuildContext& context, const CalendarProvider& provider, const std::string& label, bool connecting,
                            std::function<void()> onTap) {
  const auto& c = color(context);
  WidgetPtr trailing;
  if (!onTap) trailing = SizedBox::shrink();
  else if (connecting) trailing = SmallSpinner(18);
  else
    trailing = Row({.mainAxisSize = MainAxisSize::min,
                    .spacing = 4,
                    .children = {Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = c.brandText}}),
                                 caret(c, "caret-right", c.brandText)}});
  return GestureDetector({.key = ValueKey("provider-header-" + provider.provider),
                          .onTap = onTap,
                          .child = Row({.spacing = 12,
                                        .children = {CalendarProviderBadge(provider.provider),
                                                     Expanded(Text(provider.displayName, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                                                             .color = c.textPrimary}})),
                                                     trailing}})});
}

// One connected account. `disconnecting` puts a spinner in place of the remove button; `disabled`
// stands for another account being removed, which fades the row and takes the button's handler
// away. While account A is removed, A spins and B is shown at 0.4 opacity and does not react.
WidgetPtr accountRow(BuildContext& context, const std::string& email, bool disconnecting, bool disabled, std::function<void()> onRemove,
                     const std::string& key) {
  const auto& c = color(context);
  WidgetPtr trailing = disconnecting ? SmallSpinner(18)
                                     : WidgetPtr(GestureDetector({.key = ValueKey("remove-" + key),
                                                                  .onTap = disabled ? std::function<void()>() : onRemove,
                                                                  .child = Container({.alignment = Alignment::center(),
                                                                                      .decoration = BoxDecoration{.color = c.errorBackground,
                                                                                                                  .borderRadius = BorderRadius::circular(14)},
                                                                                      .width = 28,
                                                                                      .height = 28,
                                                                                      .child = SvgPicture::asset(phosphor("minus"),
                                                                                                                 {.width = 14, .height = 14, .color = c.errorText})})}));
  return Opacity(disabled ? 0.4 : 1.0,
                 Row({.key = ValueKey("account-" + key),
                      .spacing = 10,
                      .children = {SvgPicture::asset(phosphor("envelope"), {.width = 18, .height = 18, .color = c.textSecondary}),
                                   Expanded(Text(email, {.style = TextStyle{.fontSize = 15, .color = c.textPrimary}, .maxLines = 1,
                                                         .overflow = TextOverflow::ellipsis})),
                                   trailing}}));
}

// Takes the active integrations from the sheet above it. They are a plain field, so a rebuild with
// a new list updates the accounts while the state, with its loaded providers and running work, is
// kept under the same key.
class SettingsBody : public StatefulWidget {
 public:
  SettingsBody(std::vector<Integration> active, Key key = {}) : StatefulWidget(std::move(key)), active(std::move(active)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::vector<Integration> active;
};

// Combines two sources: the accounts given by the widget and the supported providers, which it
// loads itself once. Connecting and disconnecting change neither directly; they go through the
// controller, whose new state comes back down as a new list of accounts.
class SettingsBodyState : public ConsumerState<SettingsBody> {
 public:
  // Asked here and not in the build, so there is one request for the lifetime of this state.
  void initState() override {
    auto alive = alive_;
    ProviderScope::containerOf(context())
        .read(calendarControllerProvider)
        ->getSupportedProviders()
        .then([this, alive](const std::vector<CalendarProvider>& providers) {
          if (*alive && mounted()) setState([this, providers] { providers_ = providers; });
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    // Read through the watching `ref`, so a change of the flag rebuilds the body and adds or
    // removes the sharing section.
    const bool shareEnabled = watchFlag(ref(), AppFlags::isAutoShareSummarySettingsEnabled);
    WidgetList children{AutoJoinRow(ValueKey("settings-auto-join")), thinDivider(c),
                        Text(l.calendarSettings_calendarsSection(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = c.textPrimary}})};
    if (!providers_) {
      children.push_back(Center(SmallSpinner(24)));
    } else {
      // Groups the accounts by provider, but the cards follow the order of the supported
      // providers. An account whose provider is not in that list gets no card.
      std::map<std::string, std::vector<Integration>> byProvider;
      for (const auto& i : widget().active) byProvider[i.provider.value_or("")].push_back(i);
      for (const auto& p : *providers_) {
        auto it = byProvider.find(p.provider);
        const bool hasAccounts = it != byProvider.end() && !it->second.empty();
        // An inactive provider is left out unless it still has accounts: those must stay visible
        // so that they can be removed.
        if (!p.isActive && !hasAccounts) continue;
        const bool connecting = p.provider == connecting_;
        std::function<void()> onConnect;
        // Stays empty for an inactive provider, which makes the header row lose its connect
        // action. The provider is copied into the handler because `p` is a reference into the
        // list.
        if (p.isActive) onConnect = [this, p] { connect(p); };
        WidgetList rows{providerHeaderRow(context, p, hasAccounts ? l.calendarSettings_add() : l.calendarSettings_connect(), connecting, onConnect)};
        if (hasAccounts) {
          for (const auto& i : it->second) {
            const std::string email = i.email.value_or("");
            const std::string id = i.integrationId;
            rows.push_back(thinDivider(c));
            // Both flags come from `disconnecting_`: the row whose id it holds shows the spinner,
            // the rows with another id are disabled, and with no removal under way neither
            // applies.
            rows.push_back(accountRow(context, email, disconnecting_ == id, disconnecting_ && *disconnecting_ != id,
                                      [this, id, email] { disconnect(id, email); }, id));
          }
        }
        children.push_back(BorderedCard(context, Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = std::move(rows)}),
                                        ValueKey("provider-card-" + p.provider)));
      }
    }
    if (shareEnabled) {
      children.push_back(thinDivider(c));
      children.push_back(ShareSummarySection(ValueKey("share-summary")));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = std::move(children)});
  }

 private:
  // Differs from the provider list: the spinner lasts just until the consent page has opened, and
  // the sheet stays open afterwards. The user can see the new account appear among the others.
  void connect(const CalendarProvider& provider) {
    setState([this, &provider] { connecting_ = provider.provider; });
    auto alive = alive_;
    ProviderScope::containerOf(context())
        .read(calendarControllerProvider)
        ->connectToProvider(provider.provider)
        .then([this, alive](bool opened) {
          if (!*alive || !mounted()) return;
          setState([this] { connecting_.clear(); });
          // No `onConnected` is passed, so nothing is closed. The applied calendar reaches this
          // body through the controller that the sheet follows.
          if (opened) follower_.start(ProviderScope::containerOf(context()), {});
        })
        .ignore();
  }

  // Asks first and disconnects after the answer. `disconnecting_` is set on confirmation and not
  // when the dialog opens, so a cancelled dialog leaves the rows unchanged.
  void disconnect(const std::string& integrationId, const std::string& email) {
    if (disconnecting_) return;
    // The container and the texts are fetched before the dialog, so that the later callbacks can
    // show a banner or return home without going through this widget's context, which may be gone
    // by then.
    auto* container = &ProviderScope::containerOf(context());
    auto nav = container->read(rootNavigationProvider);
    if (!nav) return;
    auto l = appTexts(*container);
    std::string trimmed = email;
    // Trims both ends. An address of nothing but spaces becomes empty here, as finding no other
    // character gives `npos` and everything is erased. The next line then copes with the empty
    // string: `npos` + 1 wraps to 0 and `erase(0)` removes nothing. " a@b " becomes "a@b".
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    auto alive = alive_;
    // The dialog names the account when there is an address to name, and uses a separate text when
    // the trimmed address is empty.
    nav->showGenericDialog(GenericDialogRequest{.actionText = l->disconnect(),
                                                .title = l->disconnect_calendar_dialog_title(),
                                                .content = trimmed.empty() ? l->disconnect_calendar_dialog_subtitleNoEmail()
                                                                           : l->disconnect_calendar_dialog_subtitle(trimmed),
                                                .isDestructive = true,
                                                .secondaryActionText = l->general_cancel()})
        .then([this, alive, container, integrationId, l](std::optional<bool> answer) {
          // A dismissed dialog gives no answer and counts as a refusal, just like the cancel
          // button.
          if (!answer.value_or(false) || !*alive || !mounted()) return;
          setState([this, integrationId] { disconnecting_ = integrationId; });
          container->read(calendarControllerProvider)
              ->disconnectCalendar(integrationId)
              .then([this, alive, container, l](bool ok) {
                // On success the reload is started before `popToHome`, because the pop may dispose
                // this state and turn `*alive` false. On failure the sheet stays and a banner is
                // shown, which needs the container alone.
                if (ok) {
                  if (*alive) reloadCalendar(*container);
                  popToHome(*container);
                } else {
                  showErrorBanner(*container, l->general_error());
                }
                // Frees the other rows after success and failure alike, provided that the body is
                // still there.
                if (*alive && mounted()) setState([this] { disconnecting_.reset(); });
              })
              .ignore();
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::vector<CalendarProvider>> providers_;
  std::string connecting_;
  // The integration id being removed; none when no removal is under way. It also blocks a second
  // removal from starting.
  std::optional<std::string> disconnecting_;
  ConnectionFollower follower_;
};

std::unique_ptr<StateBase> SettingsBody::createState() const { return std::make_unique<SettingsBodyState>(); }

// The header for the sheet's state without accounts: a drag handle and a close button, with no
// title, since the body below brings its own.
WidgetPtr heroHeader(BuildContext& context, std::function<void()> onClose) {
  const auto& c = color(context);
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                 .spacing = 8,
                 .children = {DragHandle(), Row({.mainAxisAlignment = MainAxisAlignment::end, .children = {closeCircle(c, std::move(onClose), "calendar-sheet-close")}})}});
}

// Follows the calendar controller; `builder` gets its state (none before the first one) and
// whether the reload that should have brought the first state failed. A controller without a
// state is reloaded once when it is first followed.
class ControllerFollower : public StatefulWidget {
 public:
  using Builder = std::function<WidgetPtr(BuildContext&, const std::optional<CalendarIntegrationState>&, bool failed)>;
  explicit ControllerFollower(Builder builder, Key key = {}) : StatefulWidget(std::move(key)), builder(std::move(builder)) {}
  std::unique_ptr<StateBase> createState() const override;
  Builder builder;
};

// Keeps the link between the provider, the controller and the builder. `failed_` records that the
// first reload went wrong; it counts for as long as there is no state to show, and any news from
// the controller clears it.
class ControllerFollowerState : public ConsumerState<ControllerFollower> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    auto controller = ref().watch(calendarControllerProvider);
    // Compares the controller with the one already followed, so an ordinary rebuild neither
    // subscribes again nor starts another reload.
    if (controller && controller.get() != following_.get()) {
      following_.follow(controller, [this] {
        if (mounted()) setState([this] { failed_ = false; });
      });
      failed_ = false;
      // A controller that already has a state is shown as it is, without a request. `failed_` was
      // reset just before, so that a failure of the previous controller is not reported for this
      // one.
      if (!controller->state()) load(controller);
    }
    // A lasting empty value, so that `state` can refer to something on both sides of the condition
    // when there is no controller.
    static const std::optional<CalendarIntegrationState> none;
    const auto& state = controller ? controller->state() : none;
    // A missing controller counts as failed at once, since nothing would ever deliver a state. An
    // existing state overrides an earlier failure.
    return widget().builder(context, state, !state && (failed_ || !controller));
  }

 private:
  void load(const std::shared_ptr<CalendarController>& controller) {
    // The callback may come after this widget is gone, hence the copied `alive` tested ahead of
    // `mounted()`.
    refreshCalendarState(controller, [this, alive = alive_] {
      if (*alive && mounted()) setState([this] { failed_ = true; });
    });
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Following<CalendarController> following_;
  bool failed_ = false;
};

std::unique_ptr<StateBase> ControllerFollower::createState() const { return std::make_unique<ControllerFollowerState>(); }

class SettingsSheet : public StatefulWidget {
 public:
  explicit SettingsSheet(Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// Chooses between the settings of the connected accounts and the connect page, anew whenever the
// controller reports a state. Connecting the first calendar or removing the last one thus changes
// the content of the open sheet.
class SettingsSheetState : public State<SettingsSheet>, public WidgetsBindingObserver {
 public:
  void initState() override {
    if (auto* view = RenderView::maybeInstance()) {
      view->addObserver(this);
      view_ = view;
    }
  }
  void dispose() override {
    if (view_) view_->removeObserver(this);
  }
  void didChangeAppLifecycleState(AppLifecycleState state) override {
    // Returning to the app reloads without condition, unlike the provider list, which does so just
    // while it is connecting. Changes made outside the app show up in this way.
    if (state == AppLifecycleState::resumed && mounted()) reloadCalendar(ProviderScope::containerOf(context()));
  }
  WidgetPtr build(BuildContext& sheetContext) override {
    // The sheet's own context is captured for closing: `Navigator::of` must start from inside this
    // sheet.
    BuildContext* sheet = &sheetContext;
    auto close = [sheet] { Navigator::of(*sheet).pop(); };
    // The sheet's heights are shares of the screen below the top safe area.
    MediaQueryData below = MediaQuery::of(sheetContext);
    // On a screen 800 high with a top inset of 50 the sheet reckons with 750, so half height is
    // 375. The limit at 0 keeps an inset larger than the height from giving a negative size. The
    // top insets are then cleared, as they have been subtracted already and would otherwise be
    // left free a second time further down.
    below.size.height = std::max(0.0, below.size.height - below.padding.top);
    below.padding.top = 0;
    below.viewPadding.top = 0;
    // Opens at the full height; dragged by its header down to half the screen, it settles on
    // 0.5, 0.9 or 1.0.
    return MediaQuery(below, ControllerFollower([close](BuildContext& context, const std::optional<CalendarIntegrationState>& state,
                                                           bool failed) -> WidgetPtr {
      std::vector<Integration> active;
      if (state)
        for (const auto& i : state->integrations)
          if (i.status == IntegrationStatus::active) active.push_back(i);
      const auto& c = color(context);
      WidgetPtr header, body;
      // Only active integrations count: a user whose connections are all in another status gets
      // the connect page and not a settings page without accounts.
      if (!active.empty()) {
        header = SheetHeader({.title = texts(context).calendarSettings_title(), .onClose = close, .showDragHandle = true});
        body = SettingsBody(active, ValueKey("calendar-settings-body"));
      } else {
        // No calendar connected, or the reload failed: the user can connect from here.
        header = heroHeader(context, close);
        // The spinner is for the time before the first answer. Once there is a state, or the
        // reload has failed, the connect page replaces it.
        body = state || failed ? SyncCalendarBody() : Center(Padding(EdgeInsets::all(24), SmallSpinner(28)));
      }
      // The header stands outside the scroll view and stays in place while the body scrolls. The
      // bottom inset is added to the body's padding, so that the last row can be scrolled clear of
      // it.
      return DraggableScrollableSheet(
          {.key = ValueKey("calendar-settings-sheet"),
           .initialChildSize = 1.0,
           .minChildSize = 0.5,
           .maxChildSize = 1.0,
           .snap = true,
           .snapSizes = {0.9},
           .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::vertical(24, 0)},
           .header = Padding(EdgeInsets::fromLTRB(20, 8, 20, 16), header),
           .body = SingleChildScrollView(ScrollViewArgs{.key = ValueKey("calendar-settings-scroll")},
                                         Padding(EdgeInsets::fromLTRB(20, 0, 20, 24 + MediaQuery::of(context).padding.bottom), body))});
    }));
  }

 private:
  RenderView* view_ = nullptr;
};

std::unique_ptr<StateBase> SettingsSheet::createState() const { return std::make_unique<SettingsSheetState>(); }

// ---------------------------------------------------------------------------------------------
// The change-calendar sheet.

void openCalendarSettings(ProviderContainer& container) {
  // Stays empty if reading the provider throws, and the settings sheet is then opened directly.
  // The button therefore works with or without a usable action.
  CalendarSettingsPressed pressed;
  try {
    pressed = container.read(calendarSettingsPressedProvider);
  } catch (const std::exception&) {
  }
  if (pressed) pressed(container).ignore();
  else CalendarSettingsBottomSheet::show(container).ignore();
}

class ChangeCalendarSheet : public StatefulWidget {
 public:
  explicit ChangeCalendarSheet(Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

// The choice is held in `pending_` and does not touch the controller until it is confirmed, so
// closing the sheet discards it. `selected` is what the controller has stored, `current` what the
// calendar tab falls back on when nothing is stored.
class ChangeCalendarSheetState : public ConsumerState<ChangeCalendarSheet> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& c = color(context);
    auto controller = ref().watch(calendarControllerProvider);
    following_.follow(controller, [this] {
      if (mounted()) setState();
    });
    const auto selected = controller->selectedIntegrationId();
    // Runs on the first build only. Without `started_`, each rebuild caused by the controller
    // would put the user's tap back to the stored selection.
    if (!started_) {
      started_ = true;
      pending_ = selected;
    }
    std::vector<Integration> rows;
    if (const auto& state = controller->state())
      for (const auto& i : state->integrations)
        if (i.status == IntegrationStatus::active) rows.push_back(i);
    // Without a stored selection the first active integration counts as current. `pending_` stays
    // empty in that case, so the button is disabled until a row is tapped.
    std::optional<std::string> current = selected;
    if (!current && !rows.empty()) current = rows.front().integrationId;
    // With A current, the button is disabled while nothing or A is picked and enabled once B is.
    const bool allowed = pending_ && pending_ != current;
    BuildContext* sheet = &context;
    // `canPop` keeps a second tap, on a sheet already closing, from popping a navigator that has
    // nothing left to pop.
    auto close = [sheet] {
      auto& nav = Navigator::of(*sheet);
      if (nav.canPop()) nav.pop();
    };
    WidgetList column{SheetHeader({.title = l.calendarTab_changeCalendarTitle(), .onClose = close, .showDragHandle = true})};
    for (const auto& i : rows) {
      const bool isCurrent = current == i.integrationId;
      // Before any tap without a stored selection, the current row is drawn as the selected one.
      const bool isSelected = pending_ ? *pending_ == i.integrationId : isCurrent;
      // The current calendar keeps its check mark even while another one is picked. With A current
      // and B picked, A shows the check, B the filled radio button and the brand-coloured border,
      // and C a plain arrow.
      WidgetPtr trailing = isCurrent ? SvgPicture::asset(phosphor("check-circle", true), {.width = 20, .height = 20, .color = c.brandText})
                                     : isSelected ? SvgPicture::asset(phosphor("radio-button", true), {.width = 20, .height = 20, .color = c.brandText})
                                                  : caret(c);
      const std::string id = i.integrationId;
      // The handler copies the id, because `i` refers to the row list, which ends with this build.
      column.push_back(GestureDetector({.key = ValueKey("integration-row-" + id),
                                        .onTap = [this, id] { setState([this, id] { pending_ = id; }); },
                                        .child = BorderedCard(context,
                                                              Row({.spacing = 12,
                                                                   .children = {CalendarProviderBadge(i.provider, 32),
                                                                                Expanded(Text(i.email.value_or(""),
                                                                                              {.style = TextStyle{.fontSize = 15, .color = c.textPrimary},
                                                                                               .maxLines = 1, .overflow = TextOverflow::ellipsis})),
                                                                                trailing}}),
                                                              {}, isSelected ? 1.5 : 1, isSelected ? std::optional<Color>(c.brandText) : std::nullopt)}));
    }
    ProviderContainer* container = &ProviderScope::containerOf(context);
    column.push_back(ReusableElevatedButton({.key = ValueKey("change-calendar-confirm"),
                                             .onPressed = [this, container, close] {
                                               if (!pending_) return;
                                               // The controller and the current calendar are worked
                                               // out again at the time of the tap, as they may have
                                               // changed since the build that set `allowed`. The
                                               // rule is the same as there: the stored selection,
                                               // else the first active integration.
                                               auto controller = container->read(calendarControllerProvider);
                                               auto current = controller->selectedIntegrationId();
                                               if (!current && controller->state()) {
                                                 for (const auto& i : controller->state()->integrations)
                                                   if (i.status == IntegrationStatus::active) {
                                                     current = i.integrationId;
                                                     break;
                                                   }
                                               }
                                               // Picking the calendar already shown changes
                                               // nothing, logs nothing and leaves the sheet open.
                                               if (pending_ == current) return;
                                               // The selection is stored before the reload, so that
                                               // the reload starts with the new calendar chosen.
                                               controller->selectIntegration(*pending_);
                                               logCalendarEvent(*container, "calendar_change_confirmed", {{"integration_id", *pending_}});
                                               reloadCalendar(*container);
                                               if (mounted()) close();
                                             },
                                             .label = l.calendarTab_changeCalendarCta(),
                                             .isEnabled = allowed,
                                             .isExpanded = true}));
    column.push_back(GestureDetector({.key = ValueKey("change-calendar-settings"),
                                      .onTap = [container, close] {
                                        // This sheet closes first; the settings screens' action then
                                        // logs the opening and opens the settings sheet.
                                        ProviderContainer* c = container;
                                        // Copied to locals before closing, since the pop may
                                        // destroy this handler together with its captures while it
                                        // is still running.
                                        auto closeThis = close;
                                        closeThis();
                                        openCalendarSettings(*c);
                                      },
                                      .child = Container({.padding = EdgeInsets::symmetric(0, 12),
                                                          .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                                        .spacing = 8,
                                                                        .children = {SvgPicture::asset(phosphor("gear"), {.width = 18, .height = 18, .color = c.textPrimary}),
                                                                                     Text(l.calendarSettings_title(),
                                                                                          {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                              .color = c.textPrimary}})}})})}));
    // Not tall: the column shrinks to its rows, so the sheet is as high as its content.
    return sheetPanel(context, Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = std::move(column)}),
                      ValueKey("change-calendar-sheet"), false);
  }

 private:
  Following<CalendarController> following_;
  // The id picked in this sheet, which may differ from the controller's selection until the button
  // is pressed.
  std::optional<std::string> pending_;
  bool started_ = false;
};

std::unique_ptr<StateBase> ChangeCalendarSheet::createState() const { return std::make_unique<ChangeCalendarSheetState>(); }

}  // namespace

// Holds the action for opening the settings as a value in the container, so that it can be
// replaced by an override. By default it simply shows the sheet.
const Provider<CalendarSettingsPressed> calendarSettingsPressedProvider(
    [](Ref&) -> CalendarSettingsPressed { return [](ProviderContainer& container) { return CalendarSettingsBottomSheet::show(container); }; },
    {.name = "calendarSettingsPressedProvider"});

WidgetPtr CalendarProvidersListWidget(std::optional<int> maxVisible, std::function<void()> onMore, Key key) {
  return ProvidersList(maxVisible, std::move(onMore), std::move(key));
}

// The connect page's content, shared by the connect sheet and by the settings sheet when no
// calendar is active. It sets no height and does not scroll by itself; both callers place it in a
// scroll view.
WidgetPtr SyncCalendarBody(Key key) {
  return Builder([](BuildContext& context) -> WidgetPtr {
    const auto& l = texts(context);
    const auto& c = color(context);
    // The providers' tiles take the sheet's width; the badge and the texts are centred in it.
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 12,
                   .children = {Center(Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.color = c.brandBackground, .borderRadius = BorderRadius::circular(32)},
                                                  .width = 64,
                                                  .height = 64,
                                                  .child = SvgPicture::asset(phosphor("calendar-dots"), {.width = 30, .height = 30, .color = c.brandText})})),
                                Text(l.calendarSync_title(), {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700, .color = c.textPrimary},
                                                              .textAlign = TextAlign::center}),
                                Text(l.calendarSync_subtitle(), {.style = TextStyle{.fontSize = 15, .color = c.textSecondary}, .textAlign = TextAlign::center}),
                                CalendarProvidersListWidget()}});
  }, std::move(key));
}

// Opens the connect sheet on the root navigator. The returned future drops the sheet's result, so
// callers learn that it has closed but not how.
Future<void> ConnectToCalendarBottomSheet::show(ProviderContainer& container) {
  return showRootSheet(container, [](BuildContext& context) -> WidgetPtr {
           BuildContext* sheet = &context;
           const auto& c = color(context);
           auto close = [sheet] {
             // Logged before the pop, because the container is looked up through the sheet's
             // context. Only the close button logs the dismissal; another way of closing the sheet
             // does not run this closure.
             logCalendarEvent(ProviderScope::containerOf(*sheet), "calendar_icon_dismissed");
             Navigator::of(*sheet).pop();
           };
           // The panel is tall because the `Expanded` scroll view needs a bounded height: the
           // handle and close button keep their place and the provider list scrolls beneath them.
           return sheetPanel(context,
                             Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 8,
                                     .children = {DragHandle(),
                                                  Row({.mainAxisAlignment = MainAxisAlignment::end, .children = {closeCircle(c, close, "connect-sheet-close")}}),
                                                  Expanded(SingleChildScrollView(SyncCalendarBody()))}}),
                             ValueKey("connect-calendar-sheet"), true);
         }).then([](const std::any&) {});
}

// Opens the sheet directly and logs nothing. Code that wants the replaceable action goes through
// `calendarSettingsPressedProvider` instead.
Future<void> CalendarSettingsBottomSheet::show(ProviderContainer& container) {
  return showRootSheet(container, [](BuildContext&) -> WidgetPtr { return SettingsSheet(ValueKey("calendar-settings")); }).then([](const std::any&) {});
}

// Reports no result: a confirmed change is stored in the controller by the sheet itself, and the
// caller sees it there.
Future<void> ChangeCalendarBottomSheet::show(ProviderContainer& container) {
  return showRootSheet(container, [](BuildContext&) -> WidgetPtr { return ChangeCalendarSheet(ValueKey("change-calendar")); }).then([](const std::any&) {});
}

}  // namespace tess::app
