#include <tess/toolkit/draggable_sheet.hpp>

#include <algorithm>
#include <cmath>

#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::ui {

namespace {

// A drag this far (a share of the screen) below the smallest size closes the sheet.
constexpr double kDismissOvershoot = 0.1;

// The ends and the snap sizes between them, ascending, without repeats.
std::vector<double> stops(const DraggableScrollableSheet::Args& a) {
  std::vector<double> out{a.minChildSize, a.maxChildSize};
  for (double s : a.snapSizes)
    if (s > a.minChildSize && s < a.maxChildSize) out.push_back(s);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::optional<double> DraggableScrollableSheet::settle(const Args& a, double size, double velocity) {
  const bool flingDown = velocity > kFlingVelocity, flingUp = velocity < -kFlingVelocity;
  if (size < a.minChildSize - kDismissOvershoot || (flingDown && size <= a.minChildSize + 1e-9)) return std::nullopt;
  const double held = std::clamp(size, a.minChildSize, a.maxChildSize);
  if (!a.snap) return held;
  const auto s = stops(a);
  if (flingUp) {
    for (double v : s)
      if (v > held + 1e-9) return v;
    return s.back();
  }
  if (flingDown) {
    for (auto it = s.rbegin(); it != s.rend(); ++it)
      if (*it < held - 1e-9) return *it;
    return s.front();
  }
  return *std::min_element(s.begin(), s.end(), [held](double x, double y) { return std::abs(x - held) < std::abs(y - held); });
}

namespace {

class DraggableScrollableSheetState : public State<DraggableScrollableSheet> {
 public:
  void initState() override {
    const auto& a = widget().args;
    size_ = std::clamp(a.initialChildSize, a.minChildSize, a.maxChildSize);
    ticker_ = std::make_unique<Ticker>([this](Duration elapsed) { tick(elapsed); });
    // The list taking the sheet's drags depends on whether it is at its top.
    scrolled_ = ListenerHandle(controller_, [this] {
      const bool atTop = controller_.offset() <= 0;
      if (atTop != atTop_ && mounted()) setState([&] { atTop_ = atTop; });
    });
  }
  void dispose() override {
    scrolled_.remove();
    ticker_.reset();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& a = widget().args;
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    screen_ = mq && mq->size.height > 0 ? mq->size.height : 1;
    WidgetPtr header = GestureDetector({.onVerticalDragStart = [this](const DragStartDetails&) { ticker_->stop(); },
                                        .onVerticalDragUpdate =
                                            [this](const DragUpdateDetails& d) {
                                              const auto& w = widget().args;
                                              // Above the largest size the sheet holds; below the
                                              // smallest it follows the finger towards closing.
                                              setState([&] { size_ = std::min(size_ - d.primaryDelta / screen_, w.maxChildSize); });
                                            },
                                        .onVerticalDragEnd = [this](const DragEndDetails& d) { release(d.primaryVelocity); },
                                        .child = a.header});
    WidgetList children{header};
    if (a.pinned) children.push_back(a.pinned);
    if (a.bodyBuilder) {
      // The list takes the sheet's drags while the sheet is below its largest size or the list is
      // at its top (and for the rest of a drag that began so); otherwise it scrolls by itself.
      const bool drags = bodyDrag_ || size_ < a.maxChildSize - 1e-9 || controller_.offset() <= 0;
      GestureDetector::Args g{.child = Container({.key = ValueKey("draggable_sheet_body"), .child = a.bodyBuilder(controller_)})};
      if (drags) {
        g.onVerticalDragStart = [this](const DragStartDetails&) {
          ticker_->stop();
          bodyDrag_ = true;
        };
        g.onVerticalDragUpdate = [this](const DragUpdateDetails& d) { dragBody(d.primaryDelta); };
        g.onVerticalDragEnd = [this](const DragEndDetails& d) {
          bodyDrag_ = false;
          // A drag that ends with the list scrolled leaves the sheet at its largest size.
          if (controller_.offset() > 0) {
            setState([] {});
            return;
          }
          release(d.primaryVelocity);
        };
      }
      children.push_back(Expanded(GestureDetector(std::move(g))));
    } else if (a.body) {
      children.push_back(Expanded(a.body));
    }
    return Container({.key = ValueKey("draggable_sheet"),
                      .decoration = a.decoration,
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .height = std::max(0.0, size_) * screen_,
                      .clip = true,
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(children)})});
  }

 private:
  // A drag of `delta` points (positive downwards) on the list: upwards the sheet grows to its
  // largest size and the rest scrolls the list; downwards the list scrolls back to its top and the
  // rest shrinks the sheet (below its smallest size towards closing, as the header does).
  void dragBody(double delta) {
    const auto& a = widget().args;
    double offset = controller_.offset();
    double size = size_;
    if (delta < 0) {
      const double grow = std::min(-delta, std::max(0.0, a.maxChildSize - size) * screen_);
      size = std::min(size + grow / screen_, a.maxChildSize);
      if (a.maxChildSize - size < 1e-9) size = a.maxChildSize;
      const double rest = -delta - grow;
      if (rest > 0) offset = std::min(offset + rest, controller_.position().maxScrollExtent);
    } else {
      const double back = std::min(delta, offset);
      offset -= back;
      size -= (delta - back) / screen_;
    }
    if (offset != controller_.offset()) controller_.jumpTo(offset);
    if (size != size_) setState([&] { size_ = size; });
  }

  void release(double velocity) {
    const auto target = DraggableScrollableSheet::settle(widget().args, size_, velocity);
    if (!target) {
      if (auto dismiss = widget().args.onDismiss) {
        dismiss();
      } else if (auto* nav = Navigator::maybeOf(context())) {
        nav->maybePop();
      }
      return;
    }
    from_ = size_;
    to_ = *target;
    if (from_ == to_ || widget().args.snapAnimationDuration.count() <= 0) {
      setState([&] { size_ = to_; });
      return;
    }
    ticker_->stop();
    ticker_->start();
  }

  void tick(Duration elapsed) {
    if (!mounted()) return;
    const double t = std::min(1.0, double(elapsed.count()) / double(widget().args.snapAnimationDuration.count()));
    setState([&] { size_ = t >= 1 ? to_ : from_ + (to_ - from_) * Curves::easeOut.transform(t); });
    if (t >= 1) ticker_->stop();
  }

  double size_ = 0.5;
  double screen_ = 1;
  double from_ = 0, to_ = 0;
  std::unique_ptr<Ticker> ticker_;
  ScrollController controller_;
  ListenerHandle scrolled_;
  bool atTop_ = true;
  bool bodyDrag_ = false;
};

}  // namespace

std::unique_ptr<StateBase> DraggableScrollableSheet::createState() const {
  return std::make_unique<DraggableScrollableSheetState>();
}

}  // namespace tess::ui
