/*
 * Shows one toast at a time that slides down from the top of an overlay, waits, and slides out
 * again. A process-wide slot holds the current overlay entry and what it is about; showing a new
 * toast first empties that slot. The widget's state runs the slide and the timer and reports the
 * end through onDismissed, while the entry's closures do the actual removal. A tap, an upward
 * swipe and the timeout all lead to the same removal step, which acts only if its own entry is
 * still the current one.
 */
#include "tess/app/shared/widgets/animated_overlay_toast.hpp"

#include <limits>
#include <memory>

#include <tess/runtime/timer.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/dismissible.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/node.hpp>

#include "design.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

namespace {

// Draws the toast over every route, open sheets and dialogs with their barriers included (the
// layer of the app-wide banners).
class AboveModalRoutesLayer : public DecoratorWidget {
 public:
  explicit AboveModalRoutesLayer(WidgetPtr child) : DecoratorWidget(std::move(child)) {}
  void decorate(NodeDescription& out) const override { out.props["layer"] = "aboveModalRoutes"; }
};

// The process-wide current toast.
std::shared_ptr<OverlayEntry>& currentEntry() {
  // A function-local static, created on first use and shared by all overlays, so a toast in one
  // overlay replaces a toast in another.
  static std::shared_ptr<OverlayEntry> entry;
  return entry;
}

// What the current toast announces ("" when its caller named nothing).
std::string& currentAbout() {
  static std::string about;
  return about;
}

class AnimatedOverlayToastState : public State<AnimatedOverlayToast> {
 public:
  void initState() override {
    _animationController = std::make_unique<AnimationController>(
        AnimationController::Args{.duration = Duration(AnimatedOverlayToast::slideDuration)});
    // The curve reads the controller by reference, so it is made after the controller and released
    // before the controller is disposed of.
    _slideAnimation = std::make_unique<CurvedAnimation>(*_animationController, Curves::easeOutCubic);
    _animationController->forward();
    auto alive = alive_;
    // The time runs from the start of the slide-in, so the toast rests in place for the duration
    // less the slide. The closure holds its own share of the alive flag and can test it even when
    // the state is gone.
    timer_ = Timer::run(widget().args.duration, [this, alive] {
      if (*alive) _dismissToast();
    });
  }

  void dispose() override {
    // Stops the timer and lowers the flag first, so that callbacks still pending, such as the end
    // of a reverse slide, do not touch the state while it is taken apart.
    timer_.cancel();
    *alive_ = false;
    _slideAnimation.reset();
    if (_animationController) _animationController->dispose();
    disposed_ = true;
  }

  WidgetPtr build(BuildContext& context) override {
    const auto design = sd::designOf(context);
    const auto& a = widget().args;
    WidgetPtr texts = Column(
        {.mainAxisSize = MainAxisSize::min,
         .crossAxisAlignment = CrossAxisAlignment::start,
         .children = {Text(a.title, {.style = sd::in(design.t.label18, design.c.textPrimary),
                                     .textDirection = a.titleDirection,
                                     .maxLines = 1,
                                     .overflow = TextOverflow::ellipsis}),
                      Text(a.message, {.style = sd::in(design.t.body14, design.c.textPrimary),
                                       .maxLines = 1,
                                       .overflow = TextOverflow::ellipsis})}});
    WidgetPtr row = Row({.children = {a.leading ? a.leading : WidgetPtr(SizedBox::shrink()),
                                      SizedBox({.width = sd::r(12)}), Expanded(texts),
                                      Icon(sd::icon("caret-right"),
                                           {.size = sd::sp(20), .color = design.c.textPrimary})}});
    const double r40 = sd::r(40);
    // The card fills the overlay's width.
    WidgetPtr card = Container(
        {.decoration = BoxDecoration{.color = design.c.backgroundPrimary,
                                     .borderRadius = BorderRadius{0, 0, r40, r40},
                                     .boxShadow = {BoxShadow{.color = design.c.shadowStrong, .blur = 4},
                                                   BoxShadow{.color = design.c.shadowStrong, .blur = 12}}},
         .width = std::numeric_limits<double>::infinity(),
         .child = SafeArea({.left = false, .top = true, .right = false, .bottom = false,
                            .child = Padding(EdgeInsets::fromLTRB(sd::r(16), sd::r(24),
                                                                  sd::r(16), sd::r(16)),
                                             row)})});
    auto alive = alive_;
    card = GestureDetector({.onTap =
                                [this, alive] {
                                  if (*alive && widget().args.onTap) widget().args.onTap();
                                },
                            .child = card});
    card = Dismissible({.key = ValueKey("animated_overlay_toast"),
                        .child = card,
                        .onDismissed =
                            [this, alive](DismissDirection) {
                              // The flag is tested before disposed_, because disposed_ is a member
                              // and may be read only while the state exists.
                              if (!*alive || disposed_) return;
                              // The swipe has already moved the card away; this keeps the timer
                              // from starting a slide-out as well.
                              dismissing_ = true;
                              if (widget().args.onDismissed) widget().args.onDismissed();
                            },
                        .direction = DismissDirection::up});
    CurvedAnimation* slide = _slideAnimation.get();
    return Positioned({.left = 0, .top = 0, .right = 0,
                       .child = AnimatedBuilder(_animationController.get(),
                                                [slide](BuildContext&, const WidgetPtr& child) -> WidgetPtr {
                                                  // The curve runs from 0 to 1 and the offset from -1
                                                  // to 0, in card heights: at 0 the card lies wholly
                                                  // above the edge, at 0.25 three quarters of it are
                                                  // still hidden, at 1 it is in place. The card is
                                                  // passed as the child, so a tick moves it without
                                                  // building it again.
                                                  return SlideTransition(Offset{0, slide->value() - 1.0}, child);
                                                },
                                                card)});
  }

 private:
  // The end of the toast's time: slide out, then leave.
  void _dismissToast() {
    // A toast that is already leaving by a swipe is left alone.
    if (disposed_ || dismissing_) return;
    dismissing_ = true;
    auto alive = alive_;
    _animationController->reverse().then([this, alive] {
      // The report waits for the end of the reverse slide, as removing the entry earlier would cut
      // the slide short. If the state was disposed of meanwhile, nothing is reported.
      if (*alive && widget().args.onDismissed) widget().args.onDismissed();
    });
  }

  std::unique_ptr<AnimationController> _animationController;
  std::unique_ptr<CurvedAnimation> _slideAnimation;
  Timer timer_;
  bool disposed_ = false;
  bool dismissing_ = false;
  // Shared with each pending callback, which copies the pointer; the flag therefore outlives the
  // state.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> AnimatedOverlayToast::createState() const {
  return std::make_unique<AnimatedOverlayToastState>();
}

void AnimatedOverlayToast::show(WidgetPtr leading, std::function<void()> onTap, OverlayState& overlay,
                                std::string message, std::string title, TextDirection titleDirection, std::string about) {
  // Empties the slot before the new entry takes it, which keeps the rule of one toast at a time.
  dismiss();
  // Starts without a builder, because the builder needs the removal closure and that closure needs
  // the entry. The closure holds the entry weakly; the entry owns the builder, so a strong pointer
  // would keep both alive for good.
  auto entry = std::make_shared<OverlayEntry>(nullptr);
  std::weak_ptr<OverlayEntry> weak = entry;
  auto removeIfCurrent = [weak] {
    auto e = weak.lock();
    // Compares identity, so a late callback of an old toast cannot take down its successor. A
    // second call for the same toast finds the slot changed and does nothing.
    if (e && currentEntry() == e) {
      currentEntry().reset();
      currentAbout().clear();
      e->remove();
    }
  };
  entry->builder = [leading, onTap, message, title, titleDirection, removeIfCurrent](BuildContext&) -> WidgetPtr {
    return AboveModalRoutesLayer(AnimatedOverlayToast({.leading = leading,
                                 .title = title,
                                 .message = message,
                                 .titleDirection = titleDirection,
                                 .onTap =
                                     [removeIfCurrent, onTap] {
                                       // The toast goes before the caller's handler runs, so a
                                       // handler that shows a new toast finds the slot free and
                                       // its toast stays.
                                       removeIfCurrent();
                                       if (onTap) onTap();
                                     },
                                 .onDismissed = removeIfCurrent}));
  };
  entry->keepAcrossPages = true;  // the toast lies above every page, also when they change
  // Registered before the insert, so the toast's callbacks find their entry current from the
  // start.
  currentEntry() = entry;
  currentAbout() = std::move(about);
  overlay.insert(entry);
}

void AnimatedOverlayToast::dismiss() {
  // The move empties the slot before remove() runs, and the local pointer keeps the entry alive
  // through that call.
  if (auto e = std::move(currentEntry())) e->remove();
  currentEntry().reset();
  currentAbout().clear();
}

void AnimatedOverlayToast::dismissAbout(const std::string& about) {
  // An empty name matches nothing, although unnamed toasts store "" too. While a toast about "a"
  // is up, a call with "b" or "" leaves it in place.
  if (!about.empty() && currentEntry() && currentAbout() == about) dismiss();
}

}  // namespace tess::app
