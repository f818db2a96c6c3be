#include "tess/app/presentation/home/home_page.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/home_tab_events.hpp>
#include <tess/app/core/logging/events/note_events.hpp>
#include <tess/app/core/logging/events/screen_view_events.hpp>
#include <tess/app/core/logging/events/settings_events.hpp>
#include <tess/app/features/calendar/views/calendar_tab_view.hpp>
#include <tess/app/features/chat/views/chat_pages.hpp>
#include <tess/app/features/chat/cross_note_backfill.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/animated_size.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_support.hpp"
#include "tess/app/presentation/home/first_use.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/application/splash_to_home_timing.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The app bar's title cross-fades in this time; the tab pills change their look in this one.
constexpr Duration kHomeTitleFade{std::chrono::milliseconds(220)};
constexpr Duration kHomePillChange{std::chrono::milliseconds(300)};
// The app bar's titles kept built: one per tab and the first-use title.
constexpr std::size_t kHomeTitlesKept = 5;

HomeTabFlags watchTabFlags(WidgetRef& ref) {
  return {watchFlag(ref, AppFlags::isTodoTabEnabled), watchFlag(ref, AppFlags::isCalendarEnabled),
          watchFlag(ref, AppFlags::crossNoteChat)};
}

// The pills ask the port of the page above them; the pages' own swipe hands the page's port, as
// the page's context lies above the scope it builds.
void switchTab(const std::shared_ptr<HomePort>& port, WidgetRef& ref, HomeTab to) {
  const HomeTab from = ref.read(homeTabControllerProvider);
  if (from == to) return;
  ref.read(homeTabControllerProvider.notifier()).select(to);
  // The pulse and the event go out once the switched screen has, so that the frame does not
  // wait for them.
  WidgetsBinding::afterNextFrame([port, event = HomeTabEvents::homeTabSwitched(homeTabName(from), homeTabName(to))] {
    port->haptic(HomeHaptic::selection);
    port->logEvent(event);
  });
}

// The app bar: logo, title and settings button.
class HomeAppBar : public ConsumerWidget {
 public:
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const bool firstUse = shouldShowFirstUse(ref);
    const std::string title = homeAppBarTitle(l, ref.watch(homeTabControllerProvider), firstUse);
    BuildContext* ctx = &context;
    auto settings = GestureDetector(
        {.onTap =
             [ctx] {
               HomePort& port = homePort(*ctx);
               port.logEvent(SettingsEvents::settingsOpen());
               port.openSettings();
             },
         .child = Container({.alignment = Alignment::center(),
                             .decoration = BoxDecoration{.color = p.surfaceMuted, .shape = BoxShape::circle},
                             .width = 40, .height = 40,
                             .child = SvgPicture::asset("assets/icons/phosphor/regular/gear.svg",
                                                        {.width = 20, .height = 20, .color = p.textPrimary,
                                                         .semanticsLabel = l.settings_title()})})});
    return Container(
        {.padding = EdgeInsets::fromLTRB(20, 0, 20, 0),
         .color = p.surface,
         .height = 61,
         .child = Row({.children = {
                           SizedBox({.width = 40, .height = 40,
                                     .child = Center(SvgPicture::asset("assets/svg_icons/app-icon-circle-gradient.svg",
                                                                       {.width = 36, .height = 36}))}),
                           SizedBox({.width = 12}),
                           // A new title cross-fades with the one before it. The titles of the
                           // tabs stay built, so that a switch back and forth changes props only.
                           Expanded(TransitionSwitcher(
                               {.duration = kHomeTitleFade,
                                .switchInCurve = Curves::easeInOut,
                                .switchOutCurve = Curves::easeInOut,
                                .alignment = Alignment::centerLeft(),
                                .keep = kHomeTitlesKept,
                                .child = KeyedSubtree(Text(title, {.key = ValueKey("home-app-bar-title"),
                                                                   .style = TextStyle{.fontSize = 24, .fontWeight = FontWeight::w700,
                                                                                      .color = p.textPrimary},
                                                                   .textAlign = TextAlign::left,
                                                                   .maxLines = 1,
                                                                   .overflow = TextOverflow::ellipsis}),
                                                      ValueKey("home-title-" + title))})),
                           SizedBox({.width = 8}),
                           settings,
                       }})});
  }
};

class HomeTabBar : public ConsumerWidget {
 public:
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const auto tabs = enabledHomeTabs(watchTabFlags(ref));
    if (tabs.size() < 2) return SizedBox::shrink();
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const HomeTab selected = ref.watch(homeTabControllerProvider);
    WidgetList pills;
    BuildContext* ctx = &context;
    WidgetRef* r = &ref;
    for (HomeTab tab : tabs) {
      std::string label, icon;
      switch (tab) {
        case HomeTab::notes: label = l.homeTab_notes(), icon = "assets/icons/phosphor/regular/notebook.svg"; break;
        case HomeTab::todo: label = l.homeTab_todo(), icon = "assets/icons/phosphor/regular/list-checks.svg"; break;
        case HomeTab::calendar:
          label = l.homeTab_calendar(), icon = "assets/icons/phosphor/regular/calendar-dots.svg";
          break;
        case HomeTab::smartChat: label = l.appBar_chatTitle(), icon = "assets/icons/phosphor/fill/sparkle.svg"; break;
      }
      const bool isSelected = tab == selected;
      // The selected pill shows its icon, the others their label; the new content fades in while
      // the pill's fill, border and width follow over the same time. Both stay built (the one not
      // shown offstage), so a switch changes props only; the one going is gone at once.
      auto shownWhen = [](bool shown, WidgetPtr content) -> WidgetPtr {
        return TweenAnimationBuilder({.begin = 0,
                                      .end = shown ? 1.0 : 0.0,
                                      .duration = shown ? kHomePillChange : Duration::zero(),
                                      .curve = Curves::easeInOut,
                                      .builder = [shown](BuildContext&, double v, const WidgetPtr& child) -> WidgetPtr {
                                        return Offstage(Opacity(v, child), !shown);
                                      },
                                      .child = std::move(content)});
      };
      WidgetPtr fading = Stack(
          {.alignment = Alignment::center(),
           .clip = false,
           .children = {shownWhen(isSelected, SvgPicture::asset(icon, {.width = 18, .height = 18, .color = p.onAccent})),
                        shownWhen(!isSelected, Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w500,
                                                                                .color = p.textSecondary},
                                                            .maxLines = 1,
                                                            .overflow = TextOverflow::ellipsis}))}});
      WidgetPtr pill = TransitionDecorator(
          kHomePillChange, Curves::easeInOut, {"color", "border"},
          Container({.alignment = Alignment::center(),
                     .padding = isSelected ? EdgeInsets() : EdgeInsets::symmetric(12, 0),
                     .decoration = isSelected ? BoxDecoration{.color = p.accent, .border = Border::all(1, p.accent),
                                                              .borderRadius = BorderRadius::circular(18)}
                                              : BoxDecoration{.color = p.surface, .border = Border::all(1, p.border),
                                                              .borderRadius = BorderRadius::circular(18)},
                     .height = 36,
                     .minWidth = 36,
                     .child = fading}));
      pills.push_back(GestureDetector(
          {.key = ValueKey(std::string("home-tab-") + homeTabName(tab)),
           .onTap = [ctx, r, tab] { switchTab(homePortPtr(*ctx), *r, tab); },
           .child = Container({.alignment = Alignment::center(),
                               .height = 40,
                               .child = AnimatedSize({.duration = kHomePillChange,
                                                      .curve = Curves::easeInOut,
                                                      .axis = Axis::horizontal,
                                                      .child = pill})})}));
    }
    return Container({.padding = EdgeInsets::fromLTRB(20, 0, 20, 8),
                      .decoration = BoxDecoration{.color = p.surface, .border = Border{.bottom = BorderSide{1, p.border}}},
                      .child = Row({.spacing = 12, .children = pills})});
  }
};

// Opens a note that another part of the app just created. With the "control" variant the note is
// not opened (the user finds it in the list): only the permission request starts.
Future<void> openRequestedNote(std::shared_ptr<HomePort> port, std::shared_ptr<NoteNavigationController> navigation,
                               bool control, NoteNavigationState request) {
  try {
    if (control) {
      port->requestInitialNotificationPermission().ignore();
    } else {
      auto asking = port->requestInitialNotificationPermission();
      co_await asking;
      port->logEvent(NoteEvents::noteDetailArrived(request.noteId, NoteDetailArrivalSource::homeAutoNavigation));
      port->openNewNote(request.noteId, request.initialNote);
    }
    navigation->resetNavigation();
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "home_page_note_navigation_listener_failed");
  }
}

WidgetPtr makeTabContent(HomeTab tab, const std::shared_ptr<std::function<void()>>& scrollToTop) {
  switch (tab) {
    case HomeTab::notes: return NotesView(scrollToTop, ValueKey("notes-view"));
    case HomeTab::todo: return TodoView(ValueKey("todo-view"));
    case HomeTab::calendar: return CalendarTabView(ValueKey("calendar-view"));
    case HomeTab::smartChat: return SmartChatTabView(ValueKey("smart-chat-view"));
  }
  return SizedBox::shrink();
}

class HomePageState : public ConsumerState<HomePage> {
 public:
  void initState() override {
    ref().read(splashToHomeTimingProvider.notifier()).markHomePageFirstFrame();
    // Kept for the page's life (a listen made outside a build would end with the first build).
    ref().listenManual(homeTabControllerProvider, [this](const HomeTab*, const HomeTab& next) { follow(next); });
    // The chat across notes becoming ready tells a user who asked for it and is elsewhere.
    try {
      ref().listenManual(crossNoteBackfillStateProvider,
                         [this](const AsyncValue<CrossNoteBackfillState>*, const AsyncValue<CrossNoteBackfillState>& next) {
                           if (next.hasValue()) smartChatStateChanged(next.value());
                         });
    } catch (const std::exception& e) {
      devLog(std::string("no chat readiness to follow: ") + e.what(), "Home");
    }
    // The tabs not shown fetch and lay out their lists a moment after the shown one, or as soon
    // as the pages move towards them.
    pagesMoved_ = pages_.addListener([this] {
      if (std::abs(pages_.offset() - firstOffset_) > 1) buildEveryTab();
    });
    laterTabs_ = Timer::run(kLaterTabsDelay, [this] { buildEveryTab(); });
    widget().port->refreshLimits();
    navigation_ = ref().read(noteNavigationControllerProvider);
    if (navigation_) {
      navigation_->onChange([this](const NoteNavigationState& state) {
        if (state.kind != NoteNavigationState::Kind::navigateToNote) return;
        const bool control = readFlag(ref(), AppFlags::noteLoadingInterstitial) == NoteLoadingInterstitialVariant::control;
        openRequestedNote(widget().port, navigation_, control, state).ignore();
      });
    }
    if (auto* binding = WidgetsBinding::maybeInstance()) {
      binding->addPostFrameCallback([this, alive = alive_](Duration) {
        if (*alive) afterFirstFrame();
      });
    } else {
      afterFirstFrame();
    }
  }
  void dispose() override {
    *alive_ = false;
    if (navigation_) navigation_->onChange(nullptr);
    laterTabs_.cancel();
    pages_.removeListener(pagesMoved_);
    *scrollToTop_ = nullptr;
    ConsumerState<HomePage>::dispose();
  }

  void smartChatStateChanged(const CrossNoteBackfillState& state) {
    if (state.status != CrossNoteBackfillStatus::done || !mounted()) return;
    std::shared_ptr<HomePort> port = widget().port;
    if (!port->smartChatReadyDue() || !readFlag(ref(), AppFlags::crossNoteChat)) return;
    if (ref().read(homeTabControllerProvider) == HomeTab::smartChat) return;
    port->showSmartChatReady(homeL10n(context()));
  }

  // Once the page is on screen: the delayed app-load moment, and the introductions one after the
  // other.
  void afterFirstFrame() {
    const std::int64_t delay = std::max<std::int64_t>(0, readFlag(ref(), AppFlags::homePageLoadEventDelayInSecondsStore));
    std::shared_ptr<HomePort> port = widget().port;
    auto alive = alive_;
    // Not cancelled with the page: it finds the page gone and does nothing.
    Timer::run(std::chrono::seconds(delay), [port, alive, delay] {
      if (!*alive) return;
      port->logEvent(ScreenViewEvents::homePageAppLoad(delay));
      port->readUsageStats();
    });
    ProviderContainer* container = &ProviderScope::containerOf(context());
    Future<void> listed = notesListed();
    port->maybeShowAccountLinkingIntro()
        .then([listed]() mutable { return listed; })
        .then([port, alive, container] {
          if (!*alive) return Future<void>::value();
          return port->maybeShowFolderIntro([port, alive, container] {
            if (*alive) showFoldersSheet(port, *container, {.mode = FoldersSheetMode::browse}).ignore();
          });
        })
        .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "home_page_intros_failed"); })
        .ignore();
  }

  // Completes once the notes list has its first page (or its error). The folder introduction
  // waits for it: the note count it asks for reads every note of the user, and the back end would
  // answer the list's first page only after that count.
  Future<void> notesListed() {
    auto listed = [](const HomeNotesState& s) { return s.value.data || s.value.error; };
    if (listed(ref().read(typedPaginatedNotesProvider))) return Future<void>::value();
    Completer<void> done;
    ref().listenManual(typedPaginatedNotesProvider, [done, listed](const HomeNotesState*, const HomeNotesState& next) mutable {
      if (listed(next) && !done.isCompleted()) done.complete();
    });
    return done.future();
  }

  void buildEveryTab() {
    if (everyTabBuilt_) return;
    laterTabs_.cancel();
    setState([this] { everyTabBuilt_ = true; });
  }

  void follow(HomeTab next) {
    buildEveryTab();
    if (!pages_.hasClients()) return;
    const int target = indexOfTab(next, tabs_);
    if (target < 0) return;
    // The pages are as wide as the screen: until the device has reported the view's width (a view
    // built while the page was covered reports none), the screen's width places the page.
    const double reported = pages_.position().viewportDimension;
    const double width = reported > 0 ? reported : pageWidth_;
    const PageMove move = pageMoveFor(pages_.page(), target);
    if (move == PageMove::none) return;
    pages_.updatePage(target);
    pages_.animateTo(width * target, move == PageMove::animate ? 300 : 0);
  }

  // The selected tab outlives the page: a new page starts at that tab's page.
  void placeFirstPage(HomeTab tab) {
    firstPagePlaced_ = true;
    const int index = tabs_.size() < 2 ? -1 : indexOfTab(tab, tabs_);
    if (index <= 0) return;
    firstOffset_ = pageWidth_ * index;
    pages_.updatePage(index);
    pages_.jumpTo(firstOffset_);
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    followHomeBrightness(context);
    const auto& p = homePalette();
    tabs_ = enabledHomeTabs(watchTabFlags(ref()));
    const HomeTab selected = ref().watch(homeTabControllerProvider);
    const HomeTab effective = effectiveHomeTab(selected, tabs_);
    pageWidth_ = MediaQuery::of(context).size.width;
    if (!firstPagePlaced_) placeFirstPage(effective);
    const bool firstUse = shouldShowFirstUse(ref());
    const bool firstUseOnNotes = firstUse && effective == HomeTab::notes;
    // The illustration layout keeps the bar: its arrow points at the landing page's footer.
    const std::string& onboardingName = ref().watch(onboardingNameProvider);
    const std::string variant(variantWireValue(readFlag(ref(), AppFlags::homeEmptyStateVariantV2)));
    const bool illustration =
        firstUse && firstUseLayout(variant, ref().read(onboardingNameProvider.notifier()).isCppUser()) == FirstUseLayout::illustration;
    const bool hidden = homeBottomBarHidden({.selected = selected,
                                             .firstUseDue = firstUse,
                                             .controlVariantLandingUser = illustration,
                                             .meetingBotActive = ref().watch(homeMeetingBotActiveProvider),
                                             .recordingSessionActive = ref().watch(homeRecordingActiveProvider)});

    // The views read some of these (the palette, the landing page's name, the flags) when they
    // build without watching them: any change but the tab's makes them anew.
    ViewInputs inputs{page_palette::isDark(), firstUse, illustration, ref().watch(homeRecordingActiveProvider),
                      widget().port.get(), onboardingName, variant, tabs_, pageWidth_};
    if (inputs != viewInputs_) {
      tabViews_ = {};
      bars_ = {};
      viewInputs_ = std::move(inputs);
    }
    WidgetPtr body;
    if (tabs_.size() < 2) {
      body = tabContent(HomeTab::notes);
    } else {
      WidgetList pages;
      for (HomeTab t : tabs_) {
        pages.push_back(everyTabBuilt_ || t == effective ? tabContent(t) : SizedBox::shrink());
      }
      body = PageView({.key = ValueKey("home-pages"),
                       .controller = &pages_,
                       .onPageChanged =
                           [this](int i) {
                             if (i < 0 || i >= static_cast<int>(tabs_.size())) return;
                             switchTab(widget().port, ref(), tabs_[i]);
                           },
                       .physics = firstUseOnNotes ? ScrollPhysics::never : ScrollPhysics::always},
                      pages);
    }
    WidgetList column{bar(bars_.appBar, [] { return HomeAppBar(); })};
    if (!firstUseOnNotes) column.push_back(bar(bars_.tabBar, [] { return HomeTabBar(); }));
    if (auto banner = bar(bars_.banner, [this] { return widget().port->attentionBanner(); })) column.push_back(banner);
    // A tap in the body that no control takes removes the keyboard focus.
    column.push_back(Expanded(GestureDetector({.key = ValueKey("home-body"),
                                               .onTap =
                                                   [] {
                                                     if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
                                                   },
                                               .child = body})));
    if (!hidden) {
      // Users of the meeting-notes and video landing pages get their footer while nothing records.
      WidgetPtr footer = ref().watch(homeRecordingActiveProvider) ? nullptr : landingPageFooter(ref());
      auto recorder = footer ? footer : bar(bars_.recorder, [this] { return widget().port->recorderBar(); });
      column.push_back(Container(
          {.key = ValueKey("home-record-bar"),
           .padding = recorder ? EdgeInsets::zero() : EdgeInsets::fromLTRB(20, 10, 20, 10),
           .decoration = BoxDecoration{.color = p.surface, .border = Border{.top = BorderSide{1, p.border}}},
           .child = recorder ? recorder : Center(StartRecordingButton())}));
    }
    // A tap on the status bar scrolls the notes list to its top.
    const double strip = MediaQuery::of(context).padding.top + 10;
    auto scrollToTop = scrollToTop_;
    WidgetPtr statusBarTap = Positioned({.left = 0, .top = 0, .right = 0, .height = strip,
                                         .child = GestureDetector({.key = ValueKey("home-status-bar-tap"),
                                                                   .onTap = [scrollToTop] {
                                                                     if (*scrollToTop) (*scrollToTop)();
                                                                   },
                                                                   .child = Semantics("Scroll to top", SizedBox::expand())})});
    return HomePortScope(
        widget().port,
        Stack({.fit = StackFit::expand,
               .children = {Container({.color = p.surface,
                                       .child = SafeArea({.bottom = hidden,
                                                          .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                           .children = column})})}),
                            statusBarTap}}));
  }

 private:
  // Each tab's view is made once and handed back on later builds: a tab switch or a change of the
  // bars then leaves the views alone (each rebuilds on what it watches itself).
  WidgetPtr tabContent(HomeTab tab) {
    WidgetPtr& made = tabViews_[static_cast<std::size_t>(tab)];
    if (!made) made = makeTabContent(tab, scrollToTop_);
    return made;
  }

  // The bars are made once too (with the views, on the same inputs): each follows what it
  // watches itself, so a tab switch rebuilds only the bars that show the tab.
  struct Bars {
    WidgetPtr appBar, tabBar, banner, recorder;
  };
  template <typename Make>
  WidgetPtr bar(WidgetPtr& made, Make make) {
    if (!made) made = make();
    return made;
  }

  static constexpr Duration kLaterTabsDelay = std::chrono::seconds(1);
  struct ViewInputs {
    bool dark = false;
    bool firstUse = false;
    bool illustration = false;
    bool recording = false;
    const HomePort* port = nullptr;
    std::string onboardingName;
    std::string variant;
    std::vector<HomeTab> tabs;
    double width = 0;
    bool operator==(const ViewInputs&) const = default;
  };
  std::array<WidgetPtr, 4> tabViews_;
  Bars bars_;
  ViewInputs viewInputs_;
  PageController pages_{0};
  bool firstPagePlaced_ = false;
  double firstOffset_ = 0;  // where the pages were first placed
  double pageWidth_ = 0;
  int pagesMoved_ = 0;
  Timer laterTabs_;
  bool everyTabBuilt_ = false;
  std::vector<HomeTab> tabs_;
  std::shared_ptr<std::function<void()>> scrollToTop_ = std::make_shared<std::function<void()>>();
  std::shared_ptr<NoteNavigationController> navigation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class StartRecordingButtonState : public State<StartRecordingButton> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& p = homePalette();
    const auto& l = homeL10n(context);
    WidgetList row;
    if (starting_) {
      row.push_back(SizedBox({.width = 18, .height = 18,
                              .child = CircularProgressIndicator({.color = p.onAccent, .strokeWidth = 2})}));
    } else {
      row.push_back(SvgPicture::asset("assets/icons/phosphor/fill/microphone.svg",
                                      {.width = 18, .height = 18, .color = p.onAccent}));
    }
    row.push_back(Text(l.record_button_label(),
                       {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = p.onAccent}}));
    BuildContext* ctx = &context;
    return GestureDetector(
        {.key = ValueKey("home-record-button"),
         .onTap = [this, ctx] { start(*ctx); },
         .child = Container({.padding = EdgeInsets::symmetric(28, 14),
                             .decoration = BoxDecoration{.color = p.accent, .borderRadius = BorderRadius::circular(28)},
                             .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = row})})});
  }

 private:
  void start(BuildContext& context) {
    startRecordingOnce(context, "home_button", starting_, [this](bool v) { setState([this, v] { starting_ = v; }); }, alive_);
  }
  void dispose() override { *alive_ = false; }
  bool starting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void startRecordingOnce(BuildContext& context, const std::string& source, bool starting,
                        std::function<void(bool)> setStarting, std::shared_ptr<bool> alive) {
  if (starting) return;
  setStarting(true);
  homePort(context)
      .startRecording(source)
      .whenComplete([setStarting, alive] {
        if (*alive) setStarting(false);
      })
      .ignore();
}

HomePort& homePort(BuildContext& context) {
  const auto* scope = context.getInheritedWidgetOfExactType<HomePortScope>();
  if (!scope || !scope->port) throw std::logic_error("no home page above this context");
  return *scope->port;
}

std::shared_ptr<HomePort> homePortPtr(BuildContext& context) {
  const auto* scope = context.getInheritedWidgetOfExactType<HomePortScope>();
  if (!scope || !scope->port) throw std::logic_error("no home page above this context");
  return scope->port;
}

std::unique_ptr<StateBase> HomePage::createState() const { return std::make_unique<HomePageState>(); }
std::unique_ptr<StateBase> StartRecordingButton::createState() const {
  return std::make_unique<StartRecordingButtonState>();
}

}  // namespace tess::app
