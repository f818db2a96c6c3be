#pragma once
// Primitive widgets: boxes, flex, stack, text, icons, images, gestures and paint effects.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/directionality.hpp>
#include <tess/toolkit/element.hpp>
#include <tess/toolkit/style.hpp>

namespace tess::ui {

struct Offset {
  double dx = 0, dy = 0;
  constexpr bool operator==(const Offset&) const = default;
};
struct Size {
  double width = 0, height = 0;
  constexpr bool operator==(const Size&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Boxes

class Container : public RenderWidget {
 public:
  struct Args {
    Key key;
    std::optional<Alignment> alignment;
    EdgeInsets padding;
    std::optional<Color> color;
    std::optional<BoxDecoration> decoration;
    std::optional<double> width, height;
    std::optional<double> minWidth, maxWidth, minHeight, maxHeight;
    EdgeInsets margin;
    bool clip = false;
    WidgetPtr child;
  };
  explicit Container(Args a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "box"; }
  void describe(NodeDescription& out) const override;
  WidgetList childWidgets() const override;
  Args args;
};

class SizedBox : public Container {
 public:
  struct SizeArgs {
    Key key;
    std::optional<double> width, height;
    WidgetPtr child;
  };
  explicit SizedBox(SizeArgs a) : Container({.key = a.key, .width = a.width, .height = a.height, .child = a.child}) {}
  SizedBox() : SizedBox(SizeArgs{}) {}
  static SizedBox shrink() { return SizedBox(SizeArgs{.width = 0, .height = 0}); }
  static SizedBox square(double d, WidgetPtr child = {}) { return SizedBox({.width = d, .height = d, .child = child}); }
  // Fills the parent (a flex share in a flex, 100% elsewhere).
  static Container expand(WidgetPtr child = {});
};

class Padding : public Container {
 public:
  Padding(EdgeInsets padding, WidgetPtr child, Key key = {})
      : Container({.key = std::move(key), .padding = padding, .child = std::move(child)}) {}
};

class Align : public Container {
 public:
  Align(Alignment alignment, WidgetPtr child, Key key = {})
      : Container({.key = std::move(key), .alignment = alignment, .child = std::move(child)}) {}
};

// Centres its child and fills the space it is given.
class Center : public Container {
 public:
  explicit Center(WidgetPtr child, Key key = {})
      : Container({.key = std::move(key), .alignment = Alignment::center(), .child = std::move(child)}) {}
  void describe(NodeDescription& out) const override;
};

class ClipRRect : public Container {
 public:
  ClipRRect(BorderRadius radius, WidgetPtr child, Key key = {})
      : Container({.key = std::move(key), .decoration = BoxDecoration{.borderRadius = radius}, .clip = true,
                   .child = std::move(child)}) {}
};

class ClipOval : public Container {
 public:
  explicit ClipOval(WidgetPtr child, Key key = {})
      : Container({.key = std::move(key), .decoration = BoxDecoration{.shape = BoxShape::circle}, .clip = true,
                   .child = std::move(child)}) {}
};

// ---------------------------------------------------------------------------------------------
// Flex

struct FlexArgs {
  Key key;
  MainAxisAlignment mainAxisAlignment = MainAxisAlignment::start;
  MainAxisSize mainAxisSize = MainAxisSize::max;
  CrossAxisAlignment crossAxisAlignment = CrossAxisAlignment::center;
  std::optional<TextDirection> textDirection;
  double spacing = 0;
  WidgetList children;
};

class Flex : public RenderWidget {
 public:
  Flex(Axis direction, FlexArgs a) : RenderWidget(a.key), direction(direction), args(std::move(a)) {}
  const char* nodeType() const override { return "flex"; }
  void describe(NodeDescription& out) const override;
  WidgetList childWidgets() const override { return args.children; }
  Axis direction;
  FlexArgs args;
};

class Row : public Flex {
 public:
  explicit Row(FlexArgs a) : Flex(Axis::horizontal, std::move(a)) {}
};

class Column : public Flex {
 public:
  explicit Column(FlexArgs a) : Flex(Axis::vertical, std::move(a)) {}
};

// Children side by side in runs: a child that no longer fits on the current run starts the next
// one below it. `spacing` lies between the children of a run, `runSpacing` between runs.
struct WrapArgs {
  Key key;
  double spacing = 0;
  double runSpacing = 0;
  WidgetList children;
};

class Wrap : public RenderWidget {
 public:
  explicit Wrap(WrapArgs a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "flex"; }
  void describe(NodeDescription& out) const override;
  WidgetList childWidgets() const override { return args.children; }
  WrapArgs args;
};

// A child of a flex that takes a share of its free space.
class Flexible : public DecoratorWidget {
 public:
  Flexible(WidgetPtr child, int flex = 1, FlexFit fit = FlexFit::loose, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), flex(flex), fit(fit) {}
  void decorate(NodeDescription& out) const override;
  int flex;
  FlexFit fit;
};

class Expanded : public Flexible {
 public:
  explicit Expanded(WidgetPtr child, int flex = 1, Key key = {})
      : Flexible(std::move(child), flex, FlexFit::tight, std::move(key)) {}
};

class Spacer : public StatelessWidget {
 public:
  explicit Spacer(int flex = 1) : flex(flex) {}
  WidgetPtr build(BuildContext& context) const override;
  int flex;
};

// ---------------------------------------------------------------------------------------------
// Stack

class Stack : public RenderWidget {
 public:
  struct Args {
    Key key;
    Alignment alignment = Alignment::topLeft();
    StackFit fit = StackFit::loose;
    bool clip = true;
    WidgetList children;
  };
  explicit Stack(Args a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "stack"; }
  void describe(NodeDescription& out) const override;
  WidgetList childWidgets() const override { return args.children; }
  Args args;
};

class Positioned : public DecoratorWidget {
 public:
  struct Args {
    Key key;
    std::optional<double> left, top, right, bottom, width, height;
    WidgetPtr child;
  };
  explicit Positioned(Args a) : DecoratorWidget(a.child, a.key), args(std::move(a)) {}
  static Positioned fill(WidgetPtr child) {
    return Positioned({.left = 0, .top = 0, .right = 0, .bottom = 0, .child = std::move(child)});
  }
  void decorate(NodeDescription& out) const override;
  Args args;
};

// ---------------------------------------------------------------------------------------------
// Text

// Runs `onTap` when the user taps the text of the span it is attached to. The owner keeps it
// (usually in its State) and calls dispose() when done; a disposed recognizer ignores taps.
class TapGestureRecognizer {
 public:
  TapGestureRecognizer() = default;
  explicit TapGestureRecognizer(std::function<void()> onTap) : onTap(std::move(onTap)) {}
  void dispose() { onTap = nullptr; }
  std::function<void()> onTap;
};

struct TextSpan {
  std::string text;
  std::optional<TextStyle> style;
  std::vector<TextSpan> children;
  // A tap on this span's text, or on a child's that has no recognizer of its own, goes to it
  // (before any GestureDetector around the Text).
  std::shared_ptr<TapGestureRecognizer> recognizer;
};

struct TextArgs {
  Key key;
  std::optional<TextStyle> style;
  std::optional<TextAlign> textAlign;
  std::optional<TextDirection> textDirection;
  std::optional<int> maxLines;
  std::optional<TextOverflow> overflow;
  bool selectable = false;
  std::optional<std::string> semanticsLabel;
};

class Text : public RenderWidget {
 public:
  using Args = TextArgs;
  explicit Text(std::string data, Args a = {}) : RenderWidget(a.key), data(std::move(data)), args(std::move(a)) {}
  static Text rich(TextSpan span, Args a = {});
  const char* nodeType() const override { return "text"; }
  void describe(NodeDescription& out) const override;
  bool handleEvent(const UiEvent& event) const override;
  bool scalesText() const override { return true; }
  std::string data;
  std::optional<TextSpan> span;
  Args args;
};

class SelectableText : public Text {
 public:
  explicit SelectableText(std::string data, Args a = {}) : Text(std::move(data), with(std::move(a))) {}

 private:
  static Args with(Args a) {
    a.selectable = true;
    return a;
  }
};

// ---------------------------------------------------------------------------------------------
// Icons and images

// An asset path ("assets/icons/x.svg") or a glyph ("codepoint:<family>:<hex>").
struct IconData {
  std::string src;
  // Drawn mirrored under a right-to-left Directionality (arrows and carets that point along
  // the reading direction).
  bool matchTextDirection = false;
  static IconData codepoint(const std::string& family, unsigned cp);
  bool operator==(const IconData&) const = default;
};

class Icon : public RenderWidget {
 public:
  struct Args {
    Key key;
    std::optional<double> size;
    std::optional<Color> color;
    std::optional<std::string> semanticLabel;
  };
  explicit Icon(IconData icon, Args a = {}) : RenderWidget(a.key), icon(std::move(icon)), args(std::move(a)) {}
  const char* nodeType() const override { return "icon"; }
  void describe(NodeDescription& out) const override;
  IconData icon;
  Args args;
};

struct PictureArgs {
  Key key;
  std::optional<double> width, height;
  std::optional<Color> color;  // tint
  BoxFit fit = BoxFit::contain;
  std::optional<std::string> semanticsLabel;
  bool matchTextDirection = false;  // as IconData's
};

// SVG assets, drawn tinted by the page.
class SvgPicture : public RenderWidget {
 public:
  static SvgPicture asset(std::string path, PictureArgs a = {}) { return SvgPicture(std::move(path), std::move(a)); }
  const char* nodeType() const override { return "icon"; }
  void describe(NodeDescription& out) const override;
  std::string src;
  PictureArgs args;

 private:
  SvgPicture(std::string src, PictureArgs a) : RenderWidget(a.key), src(std::move(src)), args(std::move(a)) {}
};

struct ImageArgs {
  Key key;
  std::optional<double> width, height;
  BoxFit fit = BoxFit::cover;
  std::optional<BorderRadius> borderRadius;
  std::optional<std::string> semanticLabel;
  // Shown over the image until the page has decoded it, and in its place when it cannot.
  std::function<WidgetPtr(BuildContext&)> loadingBuilder;
  std::function<WidgetPtr(BuildContext&)> errorBuilder;
};

// An image through the view's ImageCache: the page decodes the source and reports it
// ("imageLoad" with its natural size, or "imageError"); while shown it is a live image of the cache.
class Image : public StatefulWidget {
 public:
  using Args = ImageArgs;
  static Image asset(std::string path, Args a = {}) { return Image(std::move(path), std::move(a)); }
  static Image network(std::string url, Args a = {}) { return Image(std::move(url), std::move(a)); }
  // A file the host serves under /files/.
  static Image file(const std::string& path, Args a = {});
  std::unique_ptr<StateBase> createState() const override;
  std::string src;
  Args args;

 private:
  Image(std::string src, Args a) : StatefulWidget(a.key), src(std::move(src)), args(std::move(a)) {}
};

// The "image" node an Image draws.
class RawImage : public RenderWidget {
 public:
  RawImage(std::string src, ImageArgs a) : src(std::move(src)), args(std::move(a)) {}
  const char* nodeType() const override { return "image"; }
  void describe(NodeDescription& out) const override;
  bool handleEvent(const UiEvent& event) const override;
  std::string src;
  ImageArgs args;
  std::function<void(int width, int height)> onLoad;
  std::function<void()> onError;
};

// ---------------------------------------------------------------------------------------------
// Gestures

struct Velocity {
  Offset pixelsPerSecond;
};
// Where a node lies on the screen, in points from the screen's top-left corner.
struct ScreenRect {
  double left = 0, top = 0, width = 0, height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
  bool operator==(const ScreenRect&) const = default;
};
// A tap and a long press carry the box of the node they landed on, as the page reports it (none
// when it reports none).
struct TapDetails {
  Offset localPosition;
  std::optional<ScreenRect> box;
};
struct LongPressStartDetails {
  Offset localPosition;
  std::optional<ScreenRect> box;
};
struct DragStartDetails {
  Offset localPosition;
};
struct DragUpdateDetails {
  Offset delta;
  Offset localPosition;
  double primaryDelta = 0;  // along the drag's axis (dx for horizontal, dy for vertical)
};
struct DragEndDetails {
  Velocity velocity;
  double primaryVelocity = 0;
};
// A two-finger pinch: where it began, then its spread against that start (1: as it began) and
// where the point between the fingers is now and how far it moved since the last update.
struct ScaleStartDetails {
  Offset localFocalPoint;
};
struct ScaleUpdateDetails {
  double scale = 1;
  Offset localFocalPoint;
  Offset focalPointDelta;
};

class GestureDetector : public DecoratorWidget {
 public:
  struct Args {
    Key key;
    std::function<void()> onTap;
    std::function<void(const TapDetails&)> onTapUp;
    // A press that may become a tap, and the end of one that did not (it moved into a drag or
    // the pointer was taken away).
    std::function<void(const TapDetails&)> onTapDown;
    std::function<void()> onTapCancel;
    std::function<void()> onDoubleTap;
    std::function<void()> onLongPress;
    std::function<void(const LongPressStartDetails&)> onLongPressStart;
    std::function<void(const DragStartDetails&)> onPanStart;
    std::function<void(const DragUpdateDetails&)> onPanUpdate;
    std::function<void(const DragEndDetails&)> onPanEnd;
    std::function<void(const DragStartDetails&)> onHorizontalDragStart;
    std::function<void(const DragUpdateDetails&)> onHorizontalDragUpdate;
    std::function<void(const DragEndDetails&)> onHorizontalDragEnd;
    std::function<void(const DragStartDetails&)> onVerticalDragStart;
    std::function<void(const DragUpdateDetails&)> onVerticalDragUpdate;
    std::function<void(const DragEndDetails&)> onVerticalDragEnd;
    std::function<void(const ScaleStartDetails&)> onScaleStart;
    std::function<void(const ScaleUpdateDetails&)> onScaleUpdate;
    std::function<void()> onScaleEnd;
    WidgetPtr child;
  };
  explicit GestureDetector(Args a) : DecoratorWidget(a.child, a.key), args(std::move(a)) {}
  void decorate(NodeDescription& out) const override;
  bool handleEvent(const UiEvent& event) const override;
  Args args;
};

// Reports the size the page laid its child out at ("layout" events).
class LayoutListener : public DecoratorWidget {
 public:
  LayoutListener(std::function<void(Size)> onLayout, WidgetPtr child, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), onLayout(std::move(onLayout)) {}
  void decorate(NodeDescription& out) const override;
  bool handleEvent(const UiEvent& event) const override;
  std::function<void(Size)> onLayout;
};

// Drops the page's input events for everything below it.
class IgnorePointer : public DecoratorWidget {
 public:
  explicit IgnorePointer(WidgetPtr child, bool ignoring = true, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), ignoring(ignoring) {}
  void decorate(NodeDescription& out) const override;
  bool ignoring;
};

// ---------------------------------------------------------------------------------------------
// Paint effects

class Opacity : public DecoratorWidget {
 public:
  Opacity(double opacity, WidgetPtr child, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), opacity(opacity) {}
  void decorate(NodeDescription& out) const override;
  double opacity;
};

class Transform : public DecoratorWidget {
 public:
  // A CSS transform ("scale(0.95)", "translate(0px, 12px)", "rotate(0.5rad)").
  Transform(std::string css, WidgetPtr child, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), css(std::move(css)) {}
  static Transform scale(double s, WidgetPtr child);
  static Transform rotate(double radians, WidgetPtr child);
  static Transform translate(Offset offset, WidgetPtr child);
  void decorate(NodeDescription& out) const override;
  std::string css;
};

class Semantics : public DecoratorWidget {
 public:
  Semantics(std::string label, WidgetPtr child, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), label(std::move(label)) {}
  void decorate(NodeDescription& out) const override;
  std::string label;
};

// Its child zoomed by a pinch (between `minScale` and `maxScale`, about the point between the
// fingers) and, once zoomed in, moved by a drag; it starts at its own size and keeps the child
// inside its box while zoomed in.
class InteractiveViewer : public StatefulWidget {
 public:
  struct Args {
    Key key;
    double minScale = 0.8;
    double maxScale = 2.5;
    WidgetPtr child;
  };
  explicit InteractiveViewer(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// The viewer's pose: its child is drawn `scale` times its size about the box's centre, then
// moved by `offset`.
struct ViewerPose {
  double scale = 1;
  Offset offset;
  bool operator==(const ViewerPose&) const = default;
};
// The pose after a pinch update: `start` was the pose when the pinch began at `startFocal`, the
// fingers now spread `spread` times as far apart with their midpoint at `focal`, all in the box's
// coordinates. The point under the fingers stays under them; the scale keeps to its limits and
// the child to the box.
ViewerPose pinchedPose(const ViewerPose& start, Offset startFocal, double spread, Offset focal, Size box, double minScale,
                       double maxScale);
// The pose moved by a drag of `delta`, the child kept to the box.
ViewerPose pannedPose(const ViewerPose& pose, Offset delta, Size box);

// Shows its child or nothing.
class Visibility : public StatelessWidget {
 public:
  Visibility(bool visible, WidgetPtr child, WidgetPtr replacement = {}, Key key = {})
      : StatelessWidget(std::move(key)), visible(visible), child(std::move(child)), replacement(std::move(replacement)) {}
  WidgetPtr build(BuildContext& context) const override;
  bool visible;
  WidgetPtr child, replacement;
};

// Drawing commands the page draws on a canvas of the node's size (see the render protocol).
class CustomPaint : public RenderWidget {
 public:
  struct Args {
    Key key;
    std::optional<double> width, height;
    std::string commandsJson = "[]";  // JSON array of commands
  };
  explicit CustomPaint(Args a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "paint"; }
  void describe(NodeDescription& out) const override;
  Args args;
};

// A QR code of `data` drawn `size` points square: encoded at the error-correction level
// `errorCorrection` ('L', 'M', 'Q' or 'H'; a symbol that must survive a picture laid over its
// centre needs 'H'), with `quietZone` light modules around the symbol inside that square.
class QrImage : public RenderWidget {
 public:
  QrImage(std::string data, double size, Color color = Colors::black, Key key = {})
      : RenderWidget(std::move(key)), data(std::move(data)), size(size), color(color) {}
  QrImage(std::string data, double size, char errorCorrection, int quietZone, Color color = Colors::black, Key key = {})
      : RenderWidget(std::move(key)), data(std::move(data)), size(size), color(color), errorCorrection(errorCorrection),
        quietZone(quietZone) {}
  const char* nodeType() const override { return "qr"; }
  void describe(NodeDescription& out) const override;
  std::string data;
  double size;
  Color color;
  char errorCorrection = 'L';
  int quietZone = 0;
};

class LottieAnimation : public RenderWidget {
 public:
  LottieAnimation(std::string asset, bool loop = true, bool playing = true, Key key = {})
      : RenderWidget(std::move(key)), asset(std::move(asset)), loop(loop), playing(playing) {}
  const char* nodeType() const override { return "lottie"; }
  void describe(NodeDescription& out) const override;
  std::string asset;
  bool loop, playing;
};

class WebView : public RenderWidget {
 public:
  struct Args {
    Key key;
    std::string src;
    std::string html;
    std::string channel;  // name of the page's message bridge
  };
  explicit WebView(Args a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "webview"; }
  void describe(NodeDescription& out) const override;
  Args args;
};

}  // namespace tess::ui
