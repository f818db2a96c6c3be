// The story screens: the widget tutorial's overview and steps, the phone-call tutorial and the
// online-meeting tutorial. One engine plays every story: a page timer, a progress bar per page and
// the touch rules (right half next, left half back, a held touch pauses).
#include <algorithm>
#include <cmath>
#include <memory>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/logging/events/meeting_bot_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/widget_tutorial_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/widget_installation_service.hpp"
#include "tess/app/features/feature_intro/widget_tutorial_prompt_controller.hpp"
#include "tess/app/features/tutorials/story_tutorials.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/spannable.hpp"
#include "tess/runtime/timer.hpp"
#include "tutorial_support.hpp"

namespace tess::app {

using namespace tess::ui;
using tutorial_detail::logTutorialEvent;
using tutorial_detail::tutorialTexts;
using tutorial_models::StoryPage;

namespace {

const Color kStoryText{0xFF14121A}, kStorySecondary{0xFF5E5A6B}, kStoryAccent{0xFF6D4AFF}, kStoryTrack{0x336D4AFF};
// A move to the next or previous page slides the pages over this long.
constexpr int kStorySlideMillis = 300;

// What a story screen is told of its tutorial.
struct StoryScreenArgs {
  // Watches the tutorial's state (so the screen follows it) and gives its holder.
  std::function<StoryPager&(WidgetRef&)> pager;
  // After the first frame, before the first page timer.
  std::function<void(BuildContext&, StoryPager&)> onShown;
  // Called for every page on each build, not just for the visible one, because the page view
  // receives all its children at once.
  std::function<WidgetPtr(BuildContext&, const StoryPage&)> pageContent;
  // The screen moved to `page` (forward or back).
  std::function<void(BuildContext&, bool forward, int page)> onMoved;
  // Next on the last page, after the holder marked the tutorial completed and before the close.
  std::function<void(BuildContext&, StoryPager&)> onFinished;
  // The screen closes; it pops itself after this.
  std::function<void(BuildContext&, StoryPager&)> onClose;
  // Moves the close button to the far end of its row; by default it stands at the near end.
  bool closeOnTrailingSide = false;
  // The page the page view stands on from its first frame.
  int startPage = 0;
};

class StoryScreen : public StatefulWidget {
 public:
  explicit StoryScreen(StoryScreenArgs a) : args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  StoryScreenArgs args;
};

// Plays one story. The holder behind pager() owns the page index, and the page view is moved to
// follow it. Timer and progress animation are started together but have separate jobs: the timer
// triggers the move, the animation only draws the bar. A move goes from onNext or onPrevious to
// the holder, then to the page view, whose onPageChanged starts the next page's timer.
class StoryScreenState : public ConsumerState<StoryScreen> {
 public:
  void initState() override {
    progress_ = std::make_unique<AnimationController>(
        AnimationController::Args{.duration = Duration(std::chrono::milliseconds(kStoryPageMillis))});
    // The view opens on the start page directly. The holder may still stand elsewhere at this
    // point and is brought in line by onShown.
    pages_ = std::make_unique<PageController>(widget().args.startPage);
    // onShown comes before the timer because it may select another tab or page, and startPageTimer
    // asks the holder whether the current page is the last one.
    afterFrame([this] {
      widget().args.onShown(context(), pager());
      startPageTimer();
    });
  }

  void dispose() override {
    *alive_ = false;
    // The flag goes down first, so a callback already queued does nothing. The timer is then
    // cancelled before the controllers it would use are disposed, and the base class comes last.
    timer_.cancel();
    pages_->dispose();
    progress_->dispose();
    ConsumerState<StoryScreen>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // Going through the watching callback ties this build to the tutorial's state, so a move made
    // in the holder draws the bars again.
    StoryPager& p = widget().args.pager(ref());
    const auto pages = p.pages();
    // Guards against an index beyond the current table. With no pages, max(0, -1) gives 0 and the
    // range is 0 to 0; without the max the upper bound would lie below the lower one, which
    // std::clamp does not allow.
    const int index = std::clamp(p.currentPageIndex(), 0, std::max(0, static_cast<int>(pages.size()) - 1));
    WidgetPtr close = tutorial_detail::circularButton("tutorial_close", "assets/icons/phosphor/bold/x.svg", [this] { onClose(); });
    WidgetList bar = widget().args.closeOnTrailingSide ? WidgetList{Spacer(), close} : WidgetList{close, Spacer()};
    WidgetList column = {Container({.padding = EdgeInsets::symmetric(16, 8), .child = Row({.children = bar})})};
    // A story of one page has no progress worth showing, so the bars are left out.
    if (pages.size() > 1) column.push_back(progressBars(static_cast<int>(pages.size()), index));
    // The detector below spans the full width, since the side padding lies inside the pages. A tap
    // position can therefore be compared with half of this value.
    const double width = MediaQuery::sizeOf(context).width;
    // Every page side by side; only the steps below move the view from one to the next.
    WidgetList views;
    for (std::size_t i = 0; i < pages.size(); ++i)
      views.push_back(Container({.key = ValueKey("story_page_" + std::to_string(i)),
                                 .padding = EdgeInsets::symmetric(20, 0),
                                 .child = widget().args.pageContent(context, pages[i])}));
    // A touch always begins with a pause. It ends either as a tap, which moves or resumes, or as a
    // cancel, which resumes. Swiping is switched off in the page view, so pages change only
    // through the controller and the holder is always told first.
    column.push_back(Expanded(GestureDetector(
        {.onTapUp = [this, width](const TapDetails& d) { onTapUp(d.localPosition.dx, width); },
         .onTapDown = [this](const TapDetails&) { pause(); },
         .onTapCancel = [this] { resume(); },
         .child = Container({.key = ValueKey("story_pages"),
                             .color = Colors::white,
                             .child = PageView({.key = ValueKey("story_page_view"),
                                                .controller = pages_.get(),
                                                .onPageChanged = [this](int page) { onPageChanged(page); },
                                                .physics = ScrollPhysics::never},
                                               std::move(views))})})));
    return Container({.color = Colors::white, .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})})});
  }

 private:
  // Asks for the holder at each use instead of keeping a reference to it between events.
  StoryPager& pager() { return widget().args.pager(ref()); }

  // Delays a step until the current work is finished and skips it if the screen has been disposed
  // meanwhile. The lambda keeps its own share of the flag and reads it before the step runs, as
  // the step itself uses `this`.
  void afterFrame(std::function<void()> step) {
    auto alive = alive_;
    Future<void>::delayed(std::chrono::milliseconds(0)).then([alive, step = std::move(step)] {
      if (*alive) step();
    }).ignore();
  }

  WidgetPtr progressBars(int count, int current) {
    // Only this builder runs again on an animation tick; the pages and the rest of the screen are
    // not rebuilt. Count and current are captured by value and are renewed when the whole screen
    // builds.
    return AnimatedBuilder(progress_.get(), [this, count, current](BuildContext&, const WidgetPtr&) -> WidgetPtr {
      WidgetList segments;
      for (int i = 0; i < count; ++i) {
        // Pages already passed are full, the current one follows the animation and later ones are
        // empty. At index 2 of 5 that gives 1, 1, the running value, 0, 0.
        const double fill = i < current ? 1.0 : i == current ? std::clamp(progress_->value(), 0.0, 1.0) : 0.0;
        // Turns the share into whole flex units, since the row divides its width by integers: a
        // fill of 0.25 becomes 250 for the coloured part and 750 for the rest.
        const int filled = static_cast<int>(std::lround(fill * 1000));
        WidgetList parts;
        // A part with zero units is left out, so an empty bar has no coloured child and a full one
        // has no spacer.
        if (filled > 0)
          parts.push_back(Expanded(Container({.decoration = BoxDecoration{.color = kStoryAccent, .borderRadius = BorderRadius::circular(2)}}), filled));
        if (filled < 1000) parts.push_back(Expanded(SizedBox(), 1000 - filled));
        segments.push_back(Expanded(Container({.key = ValueKey("story_segment_" + std::to_string(i)),
                                               .decoration = BoxDecoration{.color = kStoryTrack, .borderRadius = BorderRadius::circular(2)},
                                               .height = 4,
                                               .margin = EdgeInsets::symmetric(2, 0),
                                               .clip = true,
                                               .child = Row({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = parts})})));
      }
      // The height of 28 less the vertical padding of 12 above and below leaves 4, the height of a
      // segment.
      return Container({.padding = EdgeInsets::symmetric(14, 12), .height = 28, .child = Row({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = segments})});
    });
  }

  // Begins a page from zero. It runs from a delayed step, so it checks again whether the screen
  // has gone or is closing in the meantime.
  void startPageTimer() {
    if (!*alive_ || closing_) return;
    timer_.cancel();
    progress_->reset();
    progress_->forward().ignore();
    // For the last page this method only lets the bar fill and arms no timer. The check needs the
    // holder to be on the new page already, which is why the callers update it first.
    if (!pager().isLastPage()) armTimer(kStoryPageMillis);
  }

  // Cancels before arming, so at most one move is pending at a time. The flag is tested in the
  // callback because that callback holds a bare `this`.
  void armTimer(int millis) {
    timer_.cancel();
    auto alive = alive_;
    timer_ = Timer::run(Duration(std::chrono::milliseconds(millis)), [this, alive] {
      if (*alive) onNext();
    });
  }

  // Stops the animation without resetting it. The value it halts at is what resume uses to work
  // out the time left.
  void pause() {
    timer_.cancel();
    progress_->stop();
  }

  void resume() {
    // A running animation means that nothing is paused, and arming again would shift the timer
    // already set.
    if (closing_ || progress_->isAnimating()) return;
    // The time left is taken from the bar, so both end together: stopped at 0.25, three quarters
    // of kStoryPageMillis remain.
    const int remaining = static_cast<int>(std::lround((1.0 - progress_->value()) * kStoryPageMillis));
    progress_->forward().ignore();
    armTimer(remaining);
  }

  // A position exactly in the middle counts as the right half. On the first page a left tap has
  // nowhere to go, but the touch has already paused the page, so it must be resumed here or it
  // would stand still.
  void onTapUp(double x, double width) {
    if (closing_) return;
    if (x < width / 2) {
      if (pager().canGoPrevious()) onPrevious();
      else resume();
    } else {
      onNext();
    }
  }

  // Reached from the timer as well as from a tap on the right half, so both ways of advancing log
  // and finish alike.
  void onNext() {
    if (closing_) return;
    StoryPager& p = pager();
    if (p.canGoNext()) {
      // The old timer goes first, so it cannot fire during the slide. No new one is armed here;
      // that happens once the page view reports the new page.
      timer_.cancel();
      progress_->reset();
      p.nextPage();
      // Reads the index after nextPage has changed it, so this is the target page. The same value
      // goes to onMoved.
      pages_->animateToPage(p.currentPageIndex(), kStorySlideMillis, Curves::easeInOut);
      widget().args.onMoved(context(), true, p.currentPageIndex());
      return;
    }
    // On the last page this call does not move; it marks the tutorial completed. It has to come
    // before onClose, whose handlers read isCompleted to tell a finished run from one that was
    // left early.
    p.nextPage();
    if (widget().args.onFinished) widget().args.onFinished(context(), p);
    onClose();
  }

  // The bar is emptied at once and stays so until the page view reports the earlier page. At index
  // 0 the method returns before it touches the timer, leaving the page as it was.
  void onPrevious() {
    StoryPager& p = pager();
    if (p.currentPageIndex() <= 0) return;
    timer_.cancel();
    progress_->reset();
    p.previousPage();
    pages_->animateToPage(p.currentPageIndex(), kStorySlideMillis, Curves::easeInOut);
    widget().args.onMoved(context(), false, p.currentPageIndex());
  }

  // The page view reached another page (half way through its slide): its timer starts once the
  // frame is drawn.
  void onPageChanged(int page) {
    if (!*alive_ || closing_) return;
    // After a tap or timer move the holder is normally on this page already, and setting the same
    // index again does no harm. The call keeps holder and view on one page.
    pager().goToPage(page);
    afterFrame([this] { startPageTimer(); });
  }

  // Both the close button and the end of the story come through here. The flag is set before
  // anything else, so a second tap or a late timer cannot close twice and pop the screen
  // underneath.
  void onClose() {
    if (closing_) return;
    closing_ = true;
    timer_.cancel();
    progress_->stop();
    // The tutorial's handler needs the context and the holder's final state, so it runs before the
    // pop.
    widget().args.onClose(context(), pager());
    Navigator::pop(context());
  }

  std::unique_ptr<AnimationController> progress_;
  // Owned here and lent to the page view as a raw pointer, so it has to live as long as this state
  // does.
  std::unique_ptr<PageController> pages_;
  Timer timer_;
  // Set once and not cleared again. It covers the time between the decision to close and the
  // disposal, when alive_ is still true.
  bool closing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> StoryScreen::createState() const { return std::make_unique<StoryScreenState>(); }

// The page's picture, as tall as half the screen and centred, with rounded corners.
WidgetPtr storyPicture(BuildContext& context, const std::string& path, double radius) {
  // The cap of 440 takes effect above a screen height of 880: a height of 800 gives 400, while
  // 1000 gives 440 instead of 500. Only the height is set, so the width follows the image.
  const double height = std::min(440.0, MediaQuery::sizeOf(context).height * 0.5);
  return Center(ClipRRect(BorderRadius::circular(radius), Image::asset(path, {.height = height, .fit = BoxFit::contain})));
}

// A title with its emphasised segments, then the picture.
WidgetPtr storyEmphasisedPage(BuildContext& context, const StoryPage& page, double lineHeight) {
  // The line height is passed to both styles, so emphasised words do not change the distance
  // between lines. The Spacer takes up what is left and keeps the content at the top.
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                 .children = {SizedBox({.height = 12}),
                              Spannable({.text = page.title,
                                         .style = TextStyle{.fontSize = 18, .color = kStoryText, .height = lineHeight},
                                         .highlightStyle = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600, .color = kStoryAccent, .height = lineHeight},
                                         .textAlign = TextAlign::center}),
                              SizedBox({.height = 20}), storyPicture(context, page.imagePath, 16), Spacer()}});
}

WidgetPtr phoneCallStoryPage(BuildContext& context, const StoryPage& page) {
  // An unset flag counts as not first, so only the page flagged by the table gets the introduction
  // layout further down.
  if (!page.isFirstPage.value_or(false)) {
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {SizedBox({.height = 12}),
                                Text(page.title, {.style = TextStyle{.fontSize = 18, .color = kStoryText}, .textAlign = TextAlign::center}),
                                SizedBox({.height = 28}), storyPicture(context, page.imagePath, 28), Spacer()}});
  }
  const auto& l = tutorialTexts(context);
  auto numbered = [](int n, const std::string& text) {
    return Row({.spacing = 12,
                .children = {Container({.alignment = Alignment::center(),
                                        .decoration = BoxDecoration{.border = Border::all(1, kStorySecondary), .shape = BoxShape::circle},
                                        .width = 24,
                                        .height = 24,
                                        .child = Text(std::to_string(n), {.style = TextStyle{.fontSize = 13, .color = kStoryText}})}),
                             Expanded(Text(text, {.style = TextStyle{.fontSize = 16, .color = kStoryText}}))}});
  };
  // The Spacers before the picture and after the numbered lines share the free height equally,
  // which centres that block and pushes the note to the bottom edge.
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                 .spacing = 16,
                 .children = {Spacer(),
                              Center(Image::asset(page.imagePath, {.height = 200, .fit = BoxFit::contain})),
                              Text(page.title, {.style = TextStyle{.fontSize = 30, .fontWeight = FontWeight::w700, .color = kStoryText, .letterSpacing = -0.6, .height = 1.2},
                                                .textAlign = TextAlign::center}),
                              numbered(1, l.phone_call_tutorial_first_content_one()),
                              numbered(2, l.phone_call_tutorial_first_content_two()),
                              numbered(3, l.phone_call_tutorial_first_content_three()), Spacer(),
                              Row({.spacing = 8,
                                   .children = {Icon(IconData{"assets/icons/phosphor/regular/info.svg"}, {.size = 18, .color = kStorySecondary}),
                                                Expanded(Text(l.phone_call_tutorial_first_content_four(),
                                                              {.style = TextStyle{.fontSize = 14, .color = kStorySecondary}}))}}),
                              SizedBox({.height = 8})}});
}

template <class Provider>
std::function<StoryPager&(WidgetRef&)> storyPagerOf(const Provider& provider) {
  // The watch subscribes the screen to changes, and the second read fetches the holder that can be
  // told to move. The provider is captured by reference, which works because those passed in are
  // namespace-scope objects that outlive the screen. Returning StoryPager lets one screen serve
  // controllers of different types.
  return [&provider](WidgetRef& ref) -> StoryPager& {
    ref.watch(provider);
    return ref.read(provider.notifier());
  };
}

// ---- the widget tutorial's overview ----

class WidgetTutorialOverview : public StatefulWidget {
 public:
  explicit WidgetTutorialOverview(std::function<void(WidgetTutorialTab)> openSteps) : openSteps(std::move(openSteps)) {}
  std::unique_ptr<StateBase> createState() const override;
  // May be empty; the add button then logs its event and opens nothing.
  std::function<void(WidgetTutorialTab)> openSteps;
};

class WidgetTutorialOverviewState : public State<WidgetTutorialOverview> {
 public:
  void initState() override {
    auto alive = alive_;
    // Logs the opening with the tab selected at that moment. The flag is checked first, since the
    // page may be closed before the callback runs.
    Future<void>::delayed(std::chrono::milliseconds(0)).then([this, alive] {
      if (*alive) logTutorialEvent(context(), WidgetTutorialEvents::widgetTutorialViewed(tabName(selected())));
    }).ignore();
  }
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = tutorialTexts(context);
    // The index is the tab number, so this order must match the labels below and the values of
    // WidgetTutorialTab.
    static const char* previews[] = {"widget_home_preview", "widget_lock_preview", "widget_shortcut_preview"};
    // Takes 60 percent of the screen height up to 520: a height of 800 gives 480, and 900 would
    // give 540 and is held at 520.
    const double previewHeight = std::min(520.0, MediaQuery::sizeOf(context).height * 0.6);
    // The shortcut preview hangs from the top of the free area; the other two stand on its bottom
    // edge.
    WidgetPtr preview = Container({.alignment = tab_ == 2 ? Alignment::topCenter() : Alignment::bottomCenter(),
                                   .padding = EdgeInsets::symmetric(24, 12),
                                   .child = Image::asset(std::string("assets/images/tutorial/") + previews[tab_] + ".png",
                                                         {.key = ValueKey(std::string("widget_preview_") + previews[tab_]),
                                                          .height = previewHeight,
                                                          .fit = BoxFit::contain})});
    const std::string labels[] = {l.widget_tutorial_tab_home_screen(), l.widget_tutorial_tab_lock_screen(), l.widget_tutorial_tab_shortcut()};
    WidgetList segments;
    for (int i = 0; i < 3; ++i) {
      const bool on = i == tab_;
      // The selected tab differs only in its colours. The container fades its background between
      // dark and transparent over 200 milliseconds when the selection changes.
      segments.push_back(Expanded(GestureDetector(
          {.onTap = [this, i] { onTabChanged(i); },
           .child = AnimatedContainer({.key = ValueKey("widget_tab_" + std::to_string(i)),
                                       .alignment = Alignment::center(),
                                       .padding = EdgeInsets::symmetric(0, 8),
                                       .decoration = BoxDecoration{.color = on ? kStoryText : Color(0x00000000), .borderRadius = BorderRadius::circular(999)},
                                       .child = Text(labels[i], {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                                  .color = on ? Colors::white : kStorySecondary}})},
                                      {.duration = Duration(std::chrono::milliseconds(200))})})));
    }
    WidgetPtr header = Container(
        {.padding = EdgeInsets::fromLTRB(16, 8, 16, 12),
         .color = Color(0xF2FFFFFF),
         .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 12,
                          .children = {Row({.children = {tutorial_detail::circularButton("tutorial_back", "assets/icons/phosphor/regular/caret-left.svg",
                                                                                          [&context] { Navigator::pop(context); }),
                                                          Expanded(Text(l.widget_tutorial_title(),
                                                                        {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kStoryText},
                                                                         .textAlign = TextAlign::center})),
                                                          SizedBox({.width = 40})}}),
                                       Container({.padding = EdgeInsets::all(4),
                                                  .decoration = BoxDecoration{.color = Color(0xFFF0EEF5), .borderRadius = BorderRadius::circular(999)},
                                                  .child = Row({.children = segments})})}})});
    WidgetPtr footer = Container({.padding = EdgeInsets::fromLTRB(20, 12, 20, 24),
                                  .color = Color(0xF2FFFFFF),
                                  .child = ReusableElevatedButton({.key = ValueKey("widget_tutorial_add"),
                                                                   .onPressed = [this] { onAddWidgetPressed(); },
                                                                   .label = l.widget_tutorial_add_widget(),
                                                                   .isExpanded = true})});
    return Container({.color = Color(0xFFF6F5FA),
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = {header, Expanded(preview), footer}})})});
  }

 private:
  // Relies on the enum being numbered home 0, lock 1, shortcut 2, the same order as the previews
  // and labels.
  WidgetTutorialTab selected() const { return static_cast<WidgetTutorialTab>(tab_); }
  // The index changes before the event is built, so the event names the tab just chosen. A tap on
  // the tab already selected is logged as well.
  void onTabChanged(int index) {
    setState([&] { tab_ = index; });
    logTutorialEvent(context(), WidgetTutorialEvents::widgetTutorialTabChanged(tabName(selected())));
  }
  // Logs first, then hands the selected tab to the callback, which decides how the steps are
  // opened.
  void onAddWidgetPressed() {
    logTutorialEvent(context(), WidgetTutorialEvents::widgetTutorialStepsStarted(tabName(selected())));
    if (widget().openSteps) widget().openSteps(selected());
  }

  int tab_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> WidgetTutorialOverview::createState() const { return std::make_unique<WidgetTutorialOverviewState>(); }

}  // namespace

WidgetPtr WidgetTutorialPage(std::function<void(WidgetTutorialTab)> openSteps) {
  return WidgetTutorialOverview(std::move(openSteps));
}

// Connects the story screen to the widget tutorial's controller. The name is worked out once and
// copied into the handlers, so all events of a run carry the tab it was opened with.
WidgetPtr WidgetTutorialStepsPage(WidgetTutorialTab tab) {
  const std::string name = tabName(tab);
  return StoryScreen(StoryScreenArgs{
      .pager = storyPagerOf(widgetTutorialControllerProvider),
      .onShown =
          [tab](BuildContext&, StoryPager& p) {
            // The cast holds because the pager above reads widgetTutorialControllerProvider, which
            // supplies a WidgetTutorialController. Another provider there would make this cast and
            // the one in onClose invalid.
            auto& c = static_cast<WidgetTutorialController&>(p);
            // The tab comes first because it decides which pages are played. Both calls put the
            // page back to 0, so a run starts at the beginning whatever the controller held
            // before.
            c.selectTab(static_cast<int>(tab));
            c.startSteps();
          },
      .pageContent = [](BuildContext& c, const StoryPage& page) { return storyEmphasisedPage(c, page, 1.3); },
      .onMoved =
          [name](BuildContext& c, bool forward, int page) {
            // The page is the zero-based index reached by the move, not the one left behind.
            logTutorialEvent(c, forward ? WidgetTutorialEvents::widgetTutorialNextPage(name, page)
                                        : WidgetTutorialEvents::widgetTutorialPreviousPage(name, page));
          },
      .onFinished =
          [name](BuildContext& c, StoryPager&) {
            logTutorialEvent(c, WidgetTutorialEvents::widgetTutorialCompleted(name));
            auto& container = ProviderScope::containerOf(c);
            // The installation check and the prompt update have separate try blocks, so a failure
            // in the first does not keep the second from running. Neither is waited for, and the
            // screen closes meanwhile.
            try {
              if (auto check = container.read(widgetInstallationServiceProvider))
                check->checkWidgetInstallation().catchError([](std::exception_ptr) {}).ignore();
            } catch (const std::exception&) {
            }
            try {
              container.read(widgetTutorialPromptControllerProvider.notifier()).markTutorialCompleted().catchError([](std::exception_ptr) {}).ignore();
            } catch (const std::exception&) {
            }
          },
      .onClose =
          [name](BuildContext& c, StoryPager& p) {
            // A finished run has already logged its completion in onFinished, so only an early
            // exit is logged here. The flag must be read before exitSteps, which clears it.
            if (!p.isCompleted()) logTutorialEvent(c, WidgetTutorialEvents::widgetTutorialDismissed(name));
            static_cast<WidgetTutorialController&>(p).exitSteps();
          },
  });
}

// Sets no onFinished handler. Completion and dismissal are told apart in onClose, which runs in
// both cases and logs one event or the other.
WidgetPtr PhoneCallTutorialView() {
  return StoryScreen(StoryScreenArgs{
      .pager = storyPagerOf(phoneCallTutorialControllerProvider),
      .onShown = [](BuildContext& c, StoryPager&) { logTutorialEvent(c, NoteCreationEvents::phoneCallTutorialView()); },
      .pageContent = phoneCallStoryPage,
      .onMoved =
          [](BuildContext& c, bool forward, int) {
            logTutorialEvent(c, forward ? NoteCreationEvents::phoneCallTutorialNextPageEvent() : NoteCreationEvents::phoneCallTutorialPreviousPageEvent());
          },
      .onClose =
          [](BuildContext& c, StoryPager& p) {
            logTutorialEvent(c, p.isCompleted() ? NoteCreationEvents::phoneCallTutorialComplete() : NoteCreationEvents::phoneCallTutorialDismiss());
          },
  });
}

WidgetPtr OnlineMeetingTutorialView(int startPage) {
  // The table has five pages, so valid indexes run from 0 to 4: a request for 9 opens page 4 and a
  // negative one page 0. The limit has to change along with the number of rows in the table.
  startPage = std::clamp(startPage, 0, 4);
  return StoryScreen(StoryScreenArgs{
      .pager = storyPagerOf(onlineMeetingTutorialControllerProvider),
      .onShown =
          [startPage](BuildContext& c, StoryPager& p) {
            // The page view already stands on the start page, so the holder is moved to match
            // before the first timer starts. At 0 the call is skipped.
            if (startPage > 0) p.goToPage(startPage);
            logTutorialEvent(c, MeetingBotEvents::onlineMeetingTutorialView());
          },
      .pageContent = [](BuildContext& c, const StoryPage& page) { return storyEmphasisedPage(c, page, 1.4); },
      .onMoved =
          [](BuildContext& c, bool forward, int) {
            logTutorialEvent(c, forward ? MeetingBotEvents::onlineMeetingTutorialNextPage() : MeetingBotEvents::onlineMeetingTutorialPreviousPage());
          },
      .onClose =
          [](BuildContext& c, StoryPager& p) {
            // The holder's flag is set only by going on from the last page, so the close button
            // logs a dismissal even when the last page is showing.
            logTutorialEvent(c, p.isCompleted() ? MeetingBotEvents::onlineMeetingTutorialComplete() : MeetingBotEvents::onlineMeetingTutorialDismiss());
          },
      .closeOnTrailingSide = true,
      .startPage = startPage,
  });
}

}  // namespace tess::app
