/*
 * Declares the pieces that change values over time. A curve turns elapsed time into progress, a
 * tween turns progress into a number, colour, offset or size, and a controller moves a value
 * between two bounds and notifies its listeners, among them the builders that rebuild widgets. A
 * second group of widgets leaves the motion to the page: they send the new property with a CSS
 * transition instead of a value per frame. Animations are passed to builders and curved views by
 * raw pointer or reference, so their owner has to keep them alive for as long as those are in use.
 */
#pragma once
// Animation: curves, tweens, tickers, controllers driven by frames on the loop, and animated widgets.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/foundation.hpp>

namespace tess::ui {

// A cubic Bézier easing curve (x1, y1, x2, y2), as CSS writes them.
struct Curve {
  // The two inner control points; the ends are fixed at (0, 0) and (1, 1). CSS needs x1 and x2
  // within 0 to 1, while y1 and y2 may go outside to overshoot. The defaults lie on the diagonal,
  // which gives a straight line.
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  // A plain pointer, so that curves can be constexpr; it has to point at text that outlives the
  // curve, such as a literal.
  const char* name = "linear";
  // Here t is the share of the time that has passed, the x of the curve, and the result is the y
  // at that x. It is not the Bézier parameter itself.
  double transform(double t) const;
  // The CSS easing for the page ("ease", "linear", "cubic-bezier(...)").
  std::string css() const;
  // The name is left out, so a curve written by hand as 0.42, 0, 0.58, 1 equals easeInOut.
  bool operator==(const Curve& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};

namespace Curves {
inline constexpr Curve linear{0, 0, 1, 1, "linear"};
inline constexpr Curve ease{0.25, 0.1, 0.25, 1.0, "ease"};
inline constexpr Curve easeIn{0.42, 0, 1, 1, "easeIn"};
inline constexpr Curve easeOut{0, 0, 0.58, 1, "easeOut"};
inline constexpr Curve easeInOut{0.42, 0, 0.58, 1, "easeInOut"};
inline constexpr Curve easeInCubic{0.55, 0.055, 0.675, 0.19, ""};
inline constexpr Curve easeOutCubic{0.215, 0.61, 0.355, 1.0, ""};
inline constexpr Curve easeInOutCubic{0.645, 0.045, 0.355, 1.0, ""};
inline constexpr Curve fastOutSlowIn{0.4, 0, 0.2, 1, ""};
inline constexpr Curve decelerate{0, 0, 0.2, 1, ""};
}  // namespace Curves

// t is not clamped: from 10 to 20, a t of 0.25 gives 12.5 and a t of 1.5 gives 25, so a curve that
// overshoots carries through to the value.
inline double lerpValue(double a, double b, double t) { return a + (b - a) * t; }
// The overloads share one name so that Tween can call lerpValue without knowing its type.
inline Color lerpValue(Color a, Color b, double t) { return Color::lerp(a, b, t); }
inline Offset lerpValue(Offset a, Offset b, double t) { return {lerpValue(a.dx, b.dx, t), lerpValue(a.dy, b.dy, t)}; }
inline Size lerpValue(Size a, Size b, double t) { return {lerpValue(a.width, b.width, t), lerpValue(a.height, b.height, t)}; }

// Works for a type that can be value-initialised and has a lerpValue overload; supporting a new
// type means adding that overload. Since begin and end are value-initialised, a Tween<double> left
// as it is stays at 0.
template <class T>
struct Tween {
  T begin{};
  T end{};
  T transform(double t) const { return lerpValue(begin, end, t); }
};

// Something that runs a callback on every frame with the time since it started.
class Ticker {
 public:
  explicit Ticker(std::function<void(Duration elapsed)> onTick);
  ~Ticker();
  // With the copies deleted no move is declared either, so a ticker stays where it was made.
  // Owners that need to hand it around keep it behind a pointer, as AnimationController does.
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  void start();
  void stop();
  bool isActive() const;

 private:
  // Incomplete in this header, so the destructor has to be defined where Impl is complete; a
  // defaulted one here would not compile in files that include this.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The two resting states are the ends, dismissed at the lower and completed at the upper; forward
// and reverse say which way a run is going.
enum class AnimationStatus { dismissed, forward, reverse, completed };

// A value that changes over time and tells listeners.
class Animation : public ChangeNotifier {
 public:
  virtual double value() const = 0;
  virtual AnimationStatus status() const = 0;
  bool isCompleted() const { return status() == AnimationStatus::completed; }
  bool isDismissed() const { return status() == AnimationStatus::dismissed; }
};

// Has room for one run at a time: a single set of start, target, duration, curve and completer.
// Value listeners come from ChangeNotifier, while status listeners are kept in a list of their
// own.
class AnimationController : public Animation {
 public:
  struct Args {
    Duration duration = Duration(std::chrono::milliseconds(300));
    std::optional<Duration> reverseDuration;
    double value = 0;
    double lowerBound = 0;
    double upperBound = 1;
  };
  explicit AnimationController(Args a);
  // A separate constructor, because a default argument of Args() on the other one would need the
  // member initialisers of Args before the enclosing class is complete, which compilers reject.
  AnimationController() : AnimationController(Args()) {}
  ~AnimationController() override;

  double value() const override { return value_; }
  // Jumps to a value (stops any running animation).
  void setValue(double v);
  AnimationStatus status() const override { return status_; }
  bool isAnimating() const;
  Duration duration;
  std::optional<Duration> reverseDuration;

  Future<void> forward(std::optional<double> from = std::nullopt);
  Future<void> reverse(std::optional<double> from = std::nullopt);
  Future<void> animateTo(double target, std::optional<Duration> duration = std::nullopt, Curve curve = Curves::linear);
  // Runs min..max over and over (alternating when `reverse`), until stop().
  void repeat(bool reverse = false);
  void stop();
  // Goes to the lower bound, not to the value given in Args: a controller created at 0.5 over 0 to
  // 1 is put at 0. As it uses setValue, it also stops a running animation.
  void reset() { setValue(lowerBound_); }
  // The returned token is what removeStatusListener takes; keep it if the listener can go away
  // before the controller does.
  int addStatusListener(std::function<void(AnimationStatus)> listener);
  void removeStatusListener(int token);
  void dispose() override;

 private:
  void run(double target, Duration d, Curve curve, AnimationStatus direction);
  void tick(Duration elapsed);
  void setStatus(AnimationStatus s);
  void finishRun();

  double value_;
  double lowerBound_, upperBound_;
  AnimationStatus status_ = AnimationStatus::dismissed;
  double from_ = 0, to_ = 0;
  Duration runDuration_{};
  Curve curve_ = Curves::linear;
  bool repeating_ = false, repeatReverse_ = false;
  std::unique_ptr<Ticker> ticker_;
  std::shared_ptr<Completer<void>> completer_;
  std::vector<std::pair<int, std::function<void(AnimationStatus)>>> statusListeners_;
  int nextStatus_ = 1;
};

// A parent animation seen through a curve.
class CurvedAnimation : public Animation {
 public:
  // The parent is kept by reference and not owned, so it has to outlive this object.
  CurvedAnimation(Animation& parent, Curve curve, std::optional<Curve> reverseCurve = std::nullopt);
  ~CurvedAnimation() override;
  double value() const override;
  // The curve bends only the value; the status is the parent's own, so both report completion
  // together.
  AnimationStatus status() const override { return parent_.status(); }

 private:
  Animation& parent_;
  Curve curve_;
  std::optional<Curve> reverseCurve_;
  // Declared last and therefore destroyed first, while the other members are still there.
  ListenerHandle listener_;
};

// Rebuilds whenever a listenable notifies.
class AnimatedBuilder : public StatefulWidget {
 public:
  // The child is handed back to the builder as it is, so a part of the tree that does not depend
  // on the animation can be made once and reused. The listenable is not owned.
  AnimatedBuilder(Listenable* animation, std::function<WidgetPtr(BuildContext&, const WidgetPtr& child)> builder,
                  WidgetPtr child = {}, Key key = {})
      : StatefulWidget(std::move(key)), animation(animation), builder(std::move(builder)), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  Listenable* animation;
  std::function<WidgetPtr(BuildContext&, const WidgetPtr&)> builder;
  WidgetPtr child;
};

template <class T>
class ValueListenableBuilder : public StatelessWidget {
 public:
  ValueListenableBuilder(ValueNotifier<T>* listenable, std::function<WidgetPtr(BuildContext&, const T&)> builder,
                         Key key = {})
      : StatelessWidget(std::move(key)), listenable(listenable), builder(std::move(builder)) {}
  // The pointer and the builder are copied into the lambda instead of capturing this, because the
  // lambda is stored in another widget that may outlive this one. The value is read when the
  // lambda runs, so a rebuild after a notification sees the new one.
  WidgetPtr build(BuildContext&) const override {
    auto* l = listenable;
    auto b = builder;
    return AnimatedBuilder(l, [l, b](BuildContext& c, const WidgetPtr&) { return b(c, l->value()); });
  }
  ValueNotifier<T>* listenable;
  std::function<WidgetPtr(BuildContext&, const T&)> builder;
};

// Animates a number from its current value to `end` whenever `end` changes (frames on the loop).
class TweenAnimationBuilder : public StatefulWidget {
 public:
  struct Args {
    Key key;
    double begin = 0;
    double end = 1;
    Duration duration = Duration(std::chrono::milliseconds(300));
    Curve curve = Curves::linear;
    std::function<WidgetPtr(BuildContext&, double value, const WidgetPtr& child)> builder;
    std::function<void()> onEnd;
    WidgetPtr child;
  };
  // The base class is initialised before args, so the key is copied out before the struct is moved
  // from.
  explicit TweenAnimationBuilder(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// Implicit animations the page runs: a property change carries a CSS transition; onEnd fires when
// the duration has passed on the loop.
struct ImplicitArgs {
  Duration duration = Duration(std::chrono::milliseconds(200));
  Curve curve = Curves::linear;
  std::function<void()> onEnd;
};

// No value is computed per frame here. When the gallery changes the opacity from 1.0 to 0.2 with a
// duration of 400 ms, the page moves through the values in between.
class AnimatedOpacity : public StatefulWidget {
 public:
  AnimatedOpacity(double opacity, ImplicitArgs anim, WidgetPtr child, Key key = {})
      : StatefulWidget(std::move(key)), opacity(opacity), anim(std::move(anim)), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  double opacity;
  ImplicitArgs anim;
  WidgetPtr child;
};

class AnimatedContainer : public StatefulWidget {
 public:
  // In the initialisers box means the parameter; its key is read for the base class first and the
  // rest is moved into the member afterwards.
  AnimatedContainer(Container::Args box, ImplicitArgs anim)
      : StatefulWidget(box.key), box(std::move(box)), anim(std::move(anim)) {}
  std::unique_ptr<StateBase> createState() const override;
  Container::Args box;
  ImplicitArgs anim;
};

// Fades from the old child to a new one (a child of another type or key) over `duration`.
class AnimatedSwitcher : public StatefulWidget {
 public:
  // Two children of the same type without keys count as the same child and do not fade. To fade
  // between two texts, give them different keys, as the gallery does with "a" and "b".
  AnimatedSwitcher(Duration duration, WidgetPtr child, Curve curve = Curves::linear, Key key = {})
      : StatefulWidget(std::move(key)), duration(duration), child(std::move(child)), curve(curve) {}
  std::unique_ptr<StateBase> createState() const override;
  Duration duration;
  WidgetPtr child;
  Curve curve;
};

enum class CrossFadeState { showFirst, showSecond };

// Needs no state of its own: both children are passed in at every build, and crossFadeState alone
// says which one is to show.
class AnimatedCrossFade : public StatelessWidget {
 public:
  struct Args {
    Key key;
    WidgetPtr firstChild;
    WidgetPtr secondChild;
    CrossFadeState crossFadeState = CrossFadeState::showFirst;
    Duration duration = Duration(std::chrono::milliseconds(200));
  };
  explicit AnimatedCrossFade(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  WidgetPtr build(BuildContext& context) const override;
  Args args;
};

// The props an implicit animation adds to its node.
class TransitionDecorator : public DecoratorWidget {
 public:
  // props lists the names of the properties that should move gradually.
  TransitionDecorator(Duration duration, Curve curve, std::vector<std::string> props, WidgetPtr child)
      : DecoratorWidget(std::move(child)), duration(duration), curve(curve), props(std::move(props)) {}
  void decorate(NodeDescription& out) const override;
  Duration duration;
  Curve curve;
  std::vector<std::string> props;
};

}  // namespace tess::ui
