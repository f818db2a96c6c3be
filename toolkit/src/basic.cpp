/*
 * Turns widgets into JSON properties and event names for the page, and turns the events the page
 * sends back into callback calls. The style helpers at the top produce the JSON fragments that the
 * describe() and decorate() methods put into a node's properties. A widget that wants input names
 * its events while describing itself, and its handleEvent() later matches the same names and
 * returns whether it used the event, so the two must stay in step. Images and the zoom viewer keep
 * a state object for what has to survive rebuilds, such as the load phase or the current pose.
 */
#include <tess/toolkit/basic.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <tess/toolkit/image_cache.hpp>
#include <tess/toolkit/node.hpp>
#include <tess/toolkit/render_view.hpp>

#include "json_style.hpp"

namespace tess::ui {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Style values

Color Color::fromRGBO(int r, int g, int b, double opacity) {
  // Opacity is clamped before scaling, so alpha stays within 0 to 255. An opacity of 0.5 gives
  // 127.5, which rounds to 128.
  return fromARGB(int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)), r, g, b);
}

Color Color::withOpacity(double opacity) const {
  return withAlpha(int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)));
}

std::string Color::css() const {
  // Ten bytes hold the hash, eight hex digits and the terminator. Alpha comes last, as CSS
  // expects, although fromARGB takes it first: half-transparent red is #FF000080.
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", red(), green(), blue(), alpha());
  return buf;
}

Color Color::lerp(Color a, Color b, double t) {
  // Each channel, alpha included, is mixed separately and rounded to the nearest integer: from 10
  // to 21 at t = 0.5 is 15.5, which becomes 16.
  auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return fromARGB(mix(a.alpha(), b.alpha()), mix(a.red(), b.red()), mix(a.green(), b.green()),
                  mix(a.blue(), b.blue()));
}

Gradient Gradient::linear(std::vector<Color> colors, Alignment begin, Alignment end, std::vector<double> stops) {
  Gradient g;
  g.kind = Kind::linear;
  g.colors = std::move(colors);
  g.begin = begin;
  g.end = end;
  g.stops = std::move(stops);
  return g;
}

Gradient Gradient::radial(std::vector<Color> colors, Alignment center, double radius, std::vector<double> stops) {
  Gradient g;
  g.kind = Kind::radial;
  g.colors = std::move(colors);
  g.center = center;
  g.radius = radius;
  g.stops = std::move(stops);
  return g;
}

TextStyle TextStyle::merge(const TextStyle& o) const {
  // Fields set in the argument win and the rest keep this style's value. An unset field means
  // "inherit", so a merge can replace a value but never clear one.
  TextStyle r = *this;
  if (o.fontFamily) r.fontFamily = o.fontFamily;
  if (o.fontSize) r.fontSize = o.fontSize;
  if (o.fontWeight) r.fontWeight = o.fontWeight;
  if (o.fontStyle) r.fontStyle = o.fontStyle;
  if (o.color) r.color = o.color;
  if (o.letterSpacing) r.letterSpacing = o.letterSpacing;
  if (o.height) r.height = o.height;
  if (o.decoration) r.decoration = o.decoration;
  if (o.backgroundColor) r.backgroundColor = o.backgroundColor;
  if (o.foreground) r.foreground = o.foreground;
  if (o.tabularFigures) r.tabularFigures = o.tabularFigures;
  return r;
}

json toJson(const EdgeInsets& e) {
  // For directional insets the left field holds the start edge and the right field the end edge.
  // They go out as a named object, which sets them apart from the plain array in CSS order: top,
  // right, bottom, left.
  if (e.directional) return json{{"top", e.top}, {"end", e.right}, {"bottom", e.bottom}, {"start", e.left}};
  return json::array({e.top, e.right, e.bottom, e.left});
}
// Corners run clockwise from the top left, the order CSS uses.
json toJson(const BorderRadius& r) { return json::array({r.topLeft, r.topRight, r.bottomRight, r.bottomLeft}); }
json toJson(Alignment a) { return json::array({a.x, a.y}); }

json toJson(const Border& b) {
  // A missing side is written as width 0 rather than left out, so all four sides are explicit.
  auto side = [](const std::optional<BorderSide>& s) {
    return s ? json{{"width", s->width}, {"color", s->color.css()}} : json{{"width", 0}};
  };
  // Four equal sides collapse into one side object, without the top, right, bottom and left keys.
  // Four missing sides count as equal too and give a single width of 0.
  if (b.top == b.right && b.top == b.bottom && b.top == b.left) return side(b.top);
  return json{{"top", side(b.top)}, {"right", side(b.right)}, {"bottom", side(b.bottom)}, {"left", side(b.left)}};
}

json toJson(const Gradient& g) {
  json colors = json::array();
  for (auto c : g.colors) colors.push_back(c.css());
  json out = {{"kind", g.kind == Gradient::Kind::linear ? "linear" : "radial"}, {"colors", colors}};
  // Without explicit stops the key is omitted, leaving the spacing of the colors to the page.
  if (!g.stops.empty()) out["stops"] = g.stops;
  if (g.kind == Gradient::Kind::linear) {
    out["begin"] = toJson(g.begin);
    out["end"] = toJson(g.end);
  } else {
    out["center"] = toJson(g.center);
    out["radius"] = g.radius;
  }
  return out;
}

json toJson(const std::vector<BoxShadow>& shadows) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  json out = json::array();
  for (auto& s : shadows)
    out.push_back({{"color", s.color.css()}, {"offset", {s.dx, s.dy}}, {"blur", s.blur}, {"spread", s.spread}});
  return out;
}

json toJson(const TextStyle& s) {
  // An explicit object makes a style with nothing set come out as {} and not null. Only fields
  // that are set are written, so the reader can tell unset from a default.
  json out = json::object();
  if (s.fontFamily) out["fontFamily"] = *s.fontFamily;
  if (s.fontSize) out["fontSize"] = *s.fontSize;
  if (s.fontWeight) out["fontWeight"] = static_cast<int>(*s.fontWeight);
  if (s.fontStyle) out["fontStyle"] = *s.fontStyle == FontStyle::italic ? "italic" : "normal";
  if (s.color) out["color"] = s.color->css();
  if (s.letterSpacing) out["letterSpacing"] = *s.letterSpacing;
  if (s.height) out["height"] = *s.height;
  if (s.decoration) {
    // Indexed by the enum's numeric value, so the names must follow the order of its declaration.
    // The same holds for the other name tables here.
    static const char* names[] = {"none", "underline", "lineThrough", "overline"};
    out["decoration"] = names[static_cast<int>(*s.decoration)];
  }
  if (s.backgroundColor) out["backgroundColor"] = s.backgroundColor->css();
  if (s.foreground) out["foreground"] = toJson(*s.foreground);
  if (s.tabularFigures) out["tabularFigures"] = *s.tabularFigures;
  return out;
}

const char* toJson(TextAlign a) {
  static const char* names[] = {"left", "right", "center", "justify", "start", "end"};
  return names[static_cast<int>(a)];
}
const char* toJson(TextOverflow o) {
  static const char* names[] = {"clip", "ellipsis", "fade", "visible"};
  return names[static_cast<int>(o)];
}
const char* toJson(TextDirection d) { return d == TextDirection::rtl ? "rtl" : "ltr"; }
const char* toJson(BoxFit f) {
  static const char* names[] = {"cover", "contain", "fill", "fitWidth", "fitHeight", "none"};
  return names[static_cast<int>(f)];
}

void describeDecoration(const BoxDecoration& d, json& props) {
  if (d.color) props["color"] = d.color->css();
  if (d.border) props["border"] = toJson(*d.border);
  // The circle shape takes precedence over any borderRadius. It is sent as a radius far larger
  // than ordinary boxes, which rounds the ends fully.
  if (d.shape == BoxShape::circle)
    props["radius"] = toJson(BorderRadius::circular(9999));
  else if (d.borderRadius)
    props["radius"] = toJson(*d.borderRadius);
  if (d.gradient) props["gradient"] = toJson(*d.gradient);
  if (!d.boxShadow.empty()) props["shadows"] = toJson(d.boxShadow);
}

// ---------------------------------------------------------------------------------------------
// Boxes

void Container::describe(NodeDescription& out) const {
  json& p = out.props;
  // JSON has no infinity, so an infinite length is sent as "100%", meaning fill the parent.
  // SizedBox::expand relies on this.
  auto length = [](double v) { return std::isinf(v) ? json("100%") : json(v); };
  if (args.width) p["width"] = length(*args.width);
  if (args.height) p["height"] = length(*args.height);
  if (args.minWidth) p["minWidth"] = *args.minWidth;
  if (args.maxWidth) p["maxWidth"] = *args.maxWidth;
  if (args.minHeight) p["minHeight"] = *args.minHeight;
  if (args.maxHeight) p["maxHeight"] = *args.maxHeight;
  // Zero padding and margin are left out to keep the node small.
  if (!args.padding.isZero()) p["padding"] = toJson(args.padding);
  if (!args.margin.isZero()) p["margin"] = toJson(args.margin);
  if (args.color) p["color"] = args.color->css();
  // Runs after the plain color is written, so a color in the decoration replaces it under the same
  // key.
  if (args.decoration) describeDecoration(*args.decoration, p);
  if (args.alignment) p["align"] = toJson(*args.alignment);
  if (args.clip) p["clip"] = true;
}

WidgetList Container::childWidgets() const {
  if (args.child) return {args.child};
  return {};
}

Container SizedBox::expand(WidgetPtr child) {
  // Both infinite sizes are turned into "100%" by Container::describe.
  return Container({.width = std::numeric_limits<double>::infinity(),
                    .height = std::numeric_limits<double>::infinity(),
                    .child = std::move(child)});
}

void Center::describe(NodeDescription& out) const {
  // The base writes first, so a width or height the caller set is already present and the checks
  // below leave it alone.
  Container::describe(out);
  // Centre fills the space its parent gives it, like an expanded box.
  if (!out.props.contains("width")) out.props["width"] = "100%";
  if (!out.props.contains("height")) out.props["height"] = "100%";
}

// ---------------------------------------------------------------------------------------------
// Flex and stack

void Flex::describe(NodeDescription& out) const {
  // Both tables are indexed by enum value and must keep the declaration order.
  static const char* mains[] = {"start", "end", "center", "spaceBetween", "spaceAround", "spaceEvenly"};
  static const char* crosses[] = {"start", "end", "center", "stretch", "baseline"};
  json& p = out.props;
  p["direction"] = direction == Axis::horizontal ? "row" : "column";
  if (args.mainAxisAlignment != MainAxisAlignment::start) p["main"] = mains[int(args.mainAxisAlignment)];
  // The cross alignment is written in either case, whereas the main alignment is left out when it
  // is start.
  if (args.crossAxisAlignment != CrossAxisAlignment::center) p["cross"] = crosses[int(args.crossAxisAlignment)];
  else p["cross"] = "center";
  if (args.mainAxisSize == MainAxisSize::min) p["mainSize"] = "min";
  if (args.spacing != 0) p["gap"] = args.spacing;
  if (args.textDirection) p["textDirection"] = toJson(*args.textDirection);
}

void Wrap::describe(NodeDescription& out) const {
  json& p = out.props;
  // A wrap is sent as a row flagged with "wrap". The gap separates children within a line and
  // runGap separates the lines.
  p["direction"] = "row";
  p["cross"] = "start";
  p["wrap"] = true;
  if (args.spacing != 0) p["gap"] = args.spacing;
  if (args.runSpacing != 0) p["runGap"] = args.runSpacing;
}

void Flexible::decorate(NodeDescription& out) const {
  out.props["flex"] = flex;
  out.props["fit"] = fit == FlexFit::tight ? "tight" : "loose";
}

// An empty box inside an Expanded takes up its flex share of the free space and draws nothing.
WidgetPtr Spacer::build(BuildContext&) const { return Expanded(SizedBox::shrink(), flex); }

void Stack::describe(NodeDescription& out) const {
  // Top left is the default and is not sent.
  if (!(args.alignment == Alignment::topLeft())) out.props["align"] = toJson(args.alignment);
  if (args.fit == StackFit::expand) out.props["fit"] = "expand";
  if (args.clip) out.props["clip"] = true;
}

void Positioned::decorate(NodeDescription& out) const {
  // The property is written even when no edge is set, as an empty object, so the child is still
  // marked as positioned.
  json pos = json::object();
  if (args.left) pos["left"] = *args.left;
  if (args.top) pos["top"] = *args.top;
  if (args.right) pos["right"] = *args.right;
  if (args.bottom) pos["bottom"] = *args.bottom;
  if (args.width) pos["width"] = *args.width;
  if (args.height) pos["height"] = *args.height;
  out.props["positioned"] = std::move(pos);
}

// ---------------------------------------------------------------------------------------------
// Text

Text Text::rich(TextSpan span, Args a) {
  // The plain text stays empty because describe() looks at the span first and then ignores it.
  Text t("", std::move(a));
  t.span = std::move(span);
  return t;
}

namespace {
// The page gets the span tree as a flat list of runs. A run under a recognizer carries "tap": the
// recognizer's number within the node (runs of one recognizer share it), which the page reports
// back in a "spanTap" event.
struct SpanFlattener {
  json runs = json::array();
  // A recognizer's index here is its tap number, given in the order the walk first meets it.
  std::vector<std::shared_ptr<TapGestureRecognizer>> taps;

  // Walks depth first, emitting a span's own text before its children. Style and recognizer pass
  // down until a child overrides them. If a parent "a" has recognizer A, and its children are "b"
  // without one and "c" with B, the runs carry taps 0, 0 and 1.
  void add(const TextSpan& span, const TextStyle& inherited, const std::shared_ptr<TapGestureRecognizer>& tap) {
    TextStyle style = span.style ? inherited.merge(*span.style) : inherited;
    const auto& own = span.recognizer ? span.recognizer : tap;
    // A span without text only groups its children. It emits no run, and its recognizer gets a
    // number only if a child's text falls under it.
    if (!span.text.empty()) {
      json run = {{"text", span.text}, {"style", toJson(style)}};
      if (own) run["tap"] = tapNumber(own);
      runs.push_back(std::move(run));
    }
    for (auto& c : span.children) add(c, style, own);
  }

  int tapNumber(const std::shared_ptr<TapGestureRecognizer>& r) {
    // Recognizers are compared by pointer, so two separate ones with the same handler still get
    // different numbers.
    auto it = std::find(taps.begin(), taps.end(), r);
    if (it != taps.end()) return static_cast<int>(it - taps.begin());
    taps.push_back(r);
    return static_cast<int>(taps.size() - 1);
  }
};
}  // namespace

bool Text::handleEvent(const UiEvent& e) const {
  if (e.name != "spanTap" || !span) return false;
  // The numbering is not stored. Flattening the same span tree again gives the same numbers as in
  // describe(), so both must walk it the same way.
  SpanFlattener flat;
  flat.add(*span, TextStyle{}, nullptr);
  const double n = e.number("span", -1);
  // The number comes from the page, so it is checked before it becomes an index. A missing value
  // arrives as -1, and a fraction such as 1.5 or a NaN fails the floor comparison.
  if (n < 0 || n >= static_cast<double>(flat.taps.size()) || n != std::floor(n)) return false;
  // A copy: the handler may drop the recognizer (a rebuild, a dispose) while it runs.
  std::function<void()> onTap = flat.taps[static_cast<std::size_t>(n)]->onTap;
  // A recognizer without a handler still gets a number, but its tap is reported as not handled.
  if (!onTap) return false;
  onTap();
  return true;
}

void Text::describe(NodeDescription& out) const {
  json& p = out.props;
  if (span) {
    SpanFlattener flat;
    flat.add(*span, TextStyle{}, nullptr);
    p["spans"] = std::move(flat.runs);
    // Tap reports are requested only when some run can be tapped.
    if (!flat.taps.empty()) out.addEvent("spanTap");
  } else {
    p["text"] = data;
  }
  // The base style travels apart from the runs, which were flattened from an empty style and so
  // carry only what the spans themselves set.
  if (args.style) p["style"] = toJson(*args.style);
  if (args.textAlign) p["align"] = toJson(*args.textAlign);
  if (args.maxLines) p["maxLines"] = *args.maxLines;
  if (args.overflow) p["overflow"] = toJson(*args.overflow);
  if (args.textDirection) p["direction"] = toJson(*args.textDirection);
  if (args.selectable) p["selectable"] = true;
  if (args.semanticsLabel) p["semanticsLabel"] = *args.semanticsLabel;
}

// ---------------------------------------------------------------------------------------------
// Icons and images

IconData IconData::codepoint(const std::string& family, unsigned cp) {
  // Room for the eight hex digits of a 32-bit value and the terminator. Code point 0xe5cd in
  // family "F" becomes "codepoint:F:e5cd".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", cp);
  return {"codepoint:" + family + ":" + buf};
}

void Icon::describe(NodeDescription& out) const {
  out.props["src"] = icon.src;
  out.props["size"] = args.size.value_or(24);
  if (args.color) out.props["color"] = args.color->css();
  if (args.semanticLabel) out.props["semanticsLabel"] = *args.semanticLabel;
  if (icon.matchTextDirection) out.props["matchTextDirection"] = true;
}

void SvgPicture::describe(NodeDescription& out) const {
  out.props["src"] = src;
  if (args.width) out.props["width"] = *args.width;
  if (args.height) out.props["height"] = *args.height;
  // When both are given, width decides the size; height is used only when width is absent.
  if (args.width || args.height) out.props["size"] = args.width ? *args.width : *args.height;
  if (args.color) out.props["color"] = args.color->css();
  if (args.semanticsLabel) out.props["semanticsLabel"] = *args.semanticsLabel;
  if (args.matchTextDirection) out.props["matchTextDirection"] = true;
}

Image Image::file(const std::string& path, Args a) {
  // The prefix is added only when absent, so "a.png" and "/files/a.png" name the same source.
  return Image(path.rfind("/files/", 0) == 0 ? path : "/files/" + path, std::move(a));
}

void RawImage::describe(NodeDescription& out) const {
  out.props["src"] = src;
  out.props["fit"] = toJson(args.fit);
  if (args.width) out.props["width"] = *args.width;
  if (args.height) out.props["height"] = *args.height;
  if (args.borderRadius) out.props["radius"] = toJson(*args.borderRadius);
  if (args.semanticLabel) out.props["semanticsLabel"] = *args.semanticLabel;
  // Both reports are requested even when no callback is set, and handleEvent() consumes them in
  // that case too.
  out.addEvent("imageLoad");
  out.addEvent("imageError");
}

bool RawImage::handleEvent(const UiEvent& e) const {
  if (e.name == "imageLoad") {
    if (onLoad) onLoad(int(e.number("width")), int(e.number("height")));
    return true;
  }
  if (e.name == "imageError") {
    if (onError) onError();
    return true;
  }
  return false;
}

namespace {

// Tracks the load phase of one source and keeps a live hold on it in the image cache. attach()
// takes the hold and detach() gives it back, both on a change of source and at the end of the
// state's life. The page's load and error reports move the phase, which decides what build()
// returns.
class ImageState : public State<Image> {
 public:
  void initState() override { attach(); }
  void didUpdate(const Image& old) override {
    // A rebuild with the same source keeps the phase and the hold, so the image does not fall back
    // to its loading view.
    if (old.src == widget().src) return;
    // Detach has to come first: it releases the hold under the old source and ticket, which
    // attach() then overwrites.
    detach();
    attach();
  }
  void dispose() override { detach(); }

  WidgetPtr build(BuildContext& context) override {
    const Image& w = widget();
    RawImage node(w.src, w.args);
    node.onLoad = [this](int width, int height) { loaded(width, height); };
    node.onError = [this] { failed(); };
    // Without an error builder a failed image still returns the plain node and leaves its look to
    // the page.
    if (phase_ == Phase::failed && w.args.errorBuilder) return w.args.errorBuilder(context);
    if (phase_ == Phase::loading && w.args.loadingBuilder) {
      // The image node stays in the tree beneath the loading view, because its own load report is
      // what ends the loading phase.
      return Stack({.alignment = Alignment::center(), .children = {node, w.args.loadingBuilder(context)}});
    }
    return node;
  }

 private:
  enum class Phase { loading, loaded, failed };

  // Shows the source as loaded at once when the cache has it decoded.
  void attach() {
    src_ = widget().src;
    RenderView* view = RenderView::maybeInstance();
    // Without a render view there is no cache. The image then starts as loading, and the retain
    // and release calls do nothing.
    cache_ = view ? &view->imageCache() : nullptr;
    phase_ = cache_ && cache_->resolve(src_) ? Phase::loaded : Phase::loading;
    retain();
  }
  void detach() {
    release();
    cache_ = nullptr;
  }
  void retain() {
    // Calling this while already holding keeps the existing ticket, so one release always matches
    // one retain.
    if (cache_ && !holding_) ticket_ = cache_->retainLive(src_);
    holding_ = cache_ != nullptr;
  }
  void release() {
    // Does nothing when no hold is taken, so detaching after a failure, which has already
    // released, gives nothing back twice.
    if (cache_ && holding_) cache_->releaseLive(src_, ticket_);
    holding_ = false;
  }
  void loaded(int width, int height) {
    if (phase_ == Phase::failed) retain();  // reported again (a page that connected later)
    // The decoded size is recorded on every report, while the rebuild below happens only when the
    // phase really changes.
    if (cache_) cache_->putDecoded(src_, width, height);
    if (phase_ != Phase::loaded) setState([this] { phase_ = Phase::loaded; });
  }
  // Nothing decoded to keep alive.
  void failed() {
    release();
    if (phase_ != Phase::failed) setState([this] { phase_ = Phase::failed; });
  }

  // A copy of the source the hold was taken under. By the time didUpdate() runs, widget() already
  // returns the new one.
  std::string src_;
  ImageCache* cache_ = nullptr;
  std::uint64_t ticket_ = 0;
  bool holding_ = false;
  Phase phase_ = Phase::loading;
};

}  // namespace

std::unique_ptr<StateBase> Image::createState() const { return std::make_unique<ImageState>(); }

// ---------------------------------------------------------------------------------------------
// Gestures

void GestureDetector::decorate(NodeDescription& out) const {
  const Args& a = args;
  // Events are requested only where a callback would use them, and callbacks that share an event
  // are grouped as in handleEvent().
  if (a.onTap || a.onTapUp) out.addEvent("tap");
  if (a.onTapDown) out.addEvent("tapDown");
  if (a.onTapCancel) out.addEvent("tapCancel");
  if (a.onDoubleTap) out.addEvent("doubleTap");
  if (a.onLongPress || a.onLongPressStart) out.addEvent("longPress");
  // Pan, horizontal and vertical drags share one trio of events. Any one of these callbacks
  // requests all three, and handleEvent() splits them up by axis.
  if (a.onPanStart || a.onPanUpdate || a.onPanEnd || a.onHorizontalDragStart || a.onHorizontalDragUpdate ||
      a.onHorizontalDragEnd || a.onVerticalDragStart || a.onVerticalDragUpdate || a.onVerticalDragEnd) {
    out.addEvent("dragStart");
    out.addEvent("dragUpdate");
    out.addEvent("dragEnd");
  }
  if (a.onScaleStart || a.onScaleUpdate || a.onScaleEnd) {
    out.addEvent("scaleStart");
    out.addEvent("scaleUpdate");
    out.addEvent("scaleEnd");
  }
}

namespace {

// The "box" of a tap or long press: [left, top, width, height] on the screen.
std::optional<ScreenRect> eventBox(const UiEvent& e) {
  auto it = e.data.find("box");
  // A missing or malformed box yields no box instead of rejecting the event, so the tap is still
  // delivered.
  if (it == e.data.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  // Checked beforehand because get<double>() throws on a value that is not a number.
  for (const auto& v : *it)
    if (!v.is_number()) return std::nullopt;
  return ScreenRect{(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(), (*it)[3].get<double>()};
}

}  // namespace

bool GestureDetector::handleEvent(const UiEvent& e) const {
  const Args& a = args;
  Offset pos{e.number("x"), e.number("y")};
  if (e.name == "tap") {
    if (!a.onTap && !a.onTapUp) return false;
    // The detailed callback runs before the plain one, here and for the long press.
    if (a.onTapUp) a.onTapUp(TapDetails{pos, eventBox(e)});
    if (a.onTap) a.onTap();
    return true;
  }
  if (e.name == "tapDown" && a.onTapDown) {
    a.onTapDown(TapDetails{pos});
    return true;
  }
  if (e.name == "tapCancel" && a.onTapCancel) {
    a.onTapCancel();
    return true;
  }
  if (e.name == "doubleTap" && a.onDoubleTap) {
    a.onDoubleTap();
    return true;
  }
  if (e.name == "longPress" && (a.onLongPress || a.onLongPressStart)) {
    if (a.onLongPressStart) a.onLongPressStart(LongPressStartDetails{pos, eventBox(e)});
    if (a.onLongPress) a.onLongPress();
    return true;
  }
  if (e.name == "scaleStart" && a.onScaleStart) {
    a.onScaleStart(ScaleStartDetails{pos});
    return true;
  }
  if (e.name == "scaleUpdate" && a.onScaleUpdate) {
    a.onScaleUpdate(ScaleUpdateDetails{e.number("scale"), pos, Offset{e.number("dx"), e.number("dy")}});
    return true;
  }
  if (e.name == "scaleEnd" && a.onScaleEnd) {
    a.onScaleEnd();
    return true;
  }
  // Unlike the events above, a drag goes to every matching callback, so a detector with both pan
  // and horizontal handlers calls both.
  bool handled = false;
  if (e.name == "dragStart") {
    DragStartDetails d{pos};
    for (auto* f : {&a.onPanStart, &a.onHorizontalDragStart, &a.onVerticalDragStart})
      if (*f) {
        (*f)(d);
        handled = true;
      }
  } else if (e.name == "dragUpdate") {
    // Each axis handler sees only its own part. A move of (3, 4) reaches pan as (3, 4) with
    // primary 0, horizontal as (3, 0) with primary 3, and vertical as (0, 4) with primary 4.
    Offset delta{e.number("dx"), e.number("dy")};
    if (a.onPanUpdate) {
      a.onPanUpdate(DragUpdateDetails{delta, pos, 0});
      handled = true;
    }
    if (a.onHorizontalDragUpdate) {
      a.onHorizontalDragUpdate(DragUpdateDetails{{delta.dx, 0}, pos, delta.dx});
      handled = true;
    }
    if (a.onVerticalDragUpdate) {
      a.onVerticalDragUpdate(DragUpdateDetails{{0, delta.dy}, pos, delta.dy});
      handled = true;
    }
  } else if (e.name == "dragEnd") {
    // The velocity is split by axis in the same way as the deltas.
    Velocity v{{e.number("vx"), e.number("vy")}};
    if (a.onPanEnd) {
      a.onPanEnd(DragEndDetails{v, 0});
      handled = true;
    }
    if (a.onHorizontalDragEnd) {
      a.onHorizontalDragEnd(DragEndDetails{{{v.pixelsPerSecond.dx, 0}}, v.pixelsPerSecond.dx});
      handled = true;
    }
    if (a.onVerticalDragEnd) {
      a.onVerticalDragEnd(DragEndDetails{{{0, v.pixelsPerSecond.dy}}, v.pixelsPerSecond.dy});
      handled = true;
    }
  }
  return handled;
}

namespace {

// Zoomed in, the child may move only as far as its edges reach the box's; at its own size or
// smaller it stays centred.
Offset keptInBox(Offset offset, double scale, Size box) {
  // Scaling about the centre makes the child overhang by this much on each side: a box 200 wide at
  // scale 3 gives 200. Below scale 1 the result would be negative, so max() makes it 0, which
  // centres the child and keeps the lower clamp bound from passing the upper one.
  const double reachX = std::max(0.0, (scale - 1) * box.width / 2);
  const double reachY = std::max(0.0, (scale - 1) * box.height / 2);
  return Offset{std::clamp(offset.dx, -reachX, reachX), std::clamp(offset.dy, -reachY, reachY)};
}

}  // namespace

ViewerPose pinchedPose(const ViewerPose& start, Offset startFocal, double spread, Offset focal, Size box, double minScale,
                       double maxScale) {
  // The spread is relative to the start of the pinch, so it multiplies the starting scale. A
  // spread of zero or less counts as no change. The minimum scale must not exceed the maximum, as
  // clamp requires.
  const double scale = std::clamp(start.scale * (spread > 0 ? spread : 1), minScale, maxScale);
  // The child's point under the fingers when the pinch began, measured from the box's centre.
  const Offset centre{box.width / 2, box.height / 2};
  // Inverts screen = centre + offset + point * scale, so the starting scale must not be zero. In a
  // box 200 wide at scale 1 without offset, a focal x of 150 gives point 50.
  const double px = (startFocal.dx - centre.dx - start.offset.dx) / start.scale;
  const double py = (startFocal.dy - centre.dy - start.offset.dy) / start.scale;
  // Solves the same equation for the offset that puts the point back under the fingers. Continuing
  // with a focal x of 150 and scale 2: 150 - 100 - 50 * 2 = -50. The reach is 100, so it stands; a
  // larger offset would be cut back and the point would slip from the fingers.
  const Offset offset{focal.dx - centre.dx - px * scale, focal.dy - centre.dy - py * scale};
  return ViewerPose{scale, keptInBox(offset, scale, box)};
}

ViewerPose pannedPose(const ViewerPose& pose, Offset delta, Size box) {
  // The scale is kept, and the moved offset is limited to the reach at that scale.
  return ViewerPose{pose.scale, keptInBox(Offset{pose.offset.dx + delta.dx, pose.offset.dy + delta.dy}, pose.scale, box)};
}

namespace {

// Holds the pose of a zoomable child. Gestures compute a new pose through pinchedPose() or
// pannedPose(), move() stores it, and the rebuild writes it out as a CSS transform.
class InteractiveViewerState : public State<InteractiveViewer> {
 public:
  WidgetPtr build(BuildContext&) override {
    const auto& a = widget().args;
    char css[96];
    // CSS applies the rightmost function first, so the child is scaled and then shifted in
    // unscaled pixels. This is the order pinchedPose() assumes; swapping the two would multiply
    // the offset by the scale.
    std::snprintf(css, sizeof css, "translate(%gpx, %gpx) scale(%g)", pose_.offset.dx, pose_.offset.dy, pose_.scale);
    GestureDetector::Args g;
    g.onScaleStart = [this](const ScaleStartDetails& d) {
      // Each update is worked out from this snapshot rather than from the previous pose, because
      // the reported scale is relative to the start. Compounding it on every update would zoom far
      // too fast.
      pinchStart_ = pose_;
      pinchFocal_ = d.localFocalPoint;
    };
    g.onScaleUpdate = [this](const ScaleUpdateDetails& d) {
      // Read again at event time, so the limits come from the current widget and no reference into
      // build() is kept.
      const auto& a = widget().args;
      move(pinchedPose(pinchStart_, pinchFocal_, d.scale, d.localFocalPoint, box_, a.minScale, a.maxScale));
    };
    // Nothing is left to do at the end, but having a handler makes GestureDetector report the
    // event as handled.
    g.onScaleEnd = [] {};
    g.onPanUpdate = [this](const DragUpdateDetails& d) {
      // At scale 1 or below the child has no room to move, so a drag is ignored.
      if (pose_.scale > 1) move(pannedPose(pose_, d.delta, box_));
    };
    // The size is stored without a rebuild, since only the gesture callbacks read it.
    g.child = LayoutListener([this](Size size) { box_ = size; },
                             Container({.alignment = Alignment::center(),
                                        .width = std::numeric_limits<double>::infinity(),
                                        .height = std::numeric_limits<double>::infinity(),
                                        .clip = true,
                                        .child = Transform(css, a.child)}));
    return GestureDetector(std::move(g));
  }

 private:
  void move(const ViewerPose& next) {
    // Dragging against an edge yields the same pose again, and this saves the rebuild.
    if (next == pose_) return;
    setState([&] { pose_ = next; });
  }
  ViewerPose pose_;
  ViewerPose pinchStart_;
  Offset pinchFocal_;
  Size box_;
};

}  // namespace

std::unique_ptr<StateBase> InteractiveViewer::createState() const { return std::make_unique<InteractiveViewerState>(); }

void LayoutListener::decorate(NodeDescription& out) const { out.addEvent("layout"); }

bool LayoutListener::handleEvent(const UiEvent& e) const {
  // Without a callback the layout report counts as not handled, although decorate() requests it
  // regardless.
  if (e.name != "layout" || !onLayout) return false;
  onLayout(Size{e.number("width"), e.number("height")});
  return true;
}

void IgnorePointer::decorate(NodeDescription&) const {}

// ---------------------------------------------------------------------------------------------
// Paint effects and special nodes

void Opacity::decorate(NodeDescription& out) const {
  // Full opacity needs no property. Negative values are sent as 0.
  if (opacity < 1) out.props["opacity"] = std::clamp(opacity, 0.0, 1.0);
}

Transform Transform::scale(double s, WidgetPtr child) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "scale(%g)", s);
  return Transform(buf, std::move(child));
}

Transform Transform::rotate(double radians, WidgetPtr child) {
  char buf[48];
  // The angle stays in radians, and %g keeps six significant digits: a quarter turn is written as
  // rotate(1.5708rad).
  std::snprintf(buf, sizeof buf, "rotate(%grad)", radians);
  return Transform(buf, std::move(child));
}

Transform Transform::translate(Offset o, WidgetPtr child) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "translate(%gpx, %gpx)", o.dx, o.dy);
  return Transform(buf, std::move(child));
}

void Transform::decorate(NodeDescription& out) const {
  // An empty transform adds nothing to the node.
  if (!css.empty()) out.props["transform"] = css;
}

void Semantics::decorate(NodeDescription& out) const { out.props["semanticsLabel"] = label; }

WidgetPtr Visibility::build(BuildContext&) const {
  if (visible) return child;
  // A hidden child is left out of the tree altogether; the replacement, or a shrunk box, takes its
  // place.
  return replacement ? replacement : WidgetPtr(SizedBox::shrink());
}

void CustomPaint::describe(NodeDescription& out) const {
  if (args.width) out.props["width"] = *args.width;
  if (args.height) out.props["height"] = *args.height;
  // Parsing runs with exceptions off, so malformed text gives a discarded value. The next line
  // turns that into an empty list, and the node then draws nothing instead of failing.
  out.props["commands"] = json::parse(args.commandsJson, nullptr, false);
  if (out.props["commands"].is_discarded()) out.props["commands"] = json::array();
}

void QrImage::describe(NodeDescription& out) const {
  out.props["data"] = data;
  out.props["size"] = size;
  out.props["color"] = color.css();
  // Wrapped in a one-letter string because a bare char would be stored in the JSON as its numeric
  // code.
  out.props["level"] = std::string(1, errorCorrection);
  out.props["quietZone"] = quietZone;
}

void LottieAnimation::describe(NodeDescription& out) const {
  out.props["src"] = asset;
  out.props["loop"] = loop;
  out.props["playing"] = playing;
}

void WebView::describe(NodeDescription& out) const {
  if (!args.src.empty()) out.props["src"] = args.src;
  if (!args.html.empty()) out.props["html"] = args.html;
  if (!args.channel.empty()) out.props["channel"] = args.channel;
}

// ---------------------------------------------------------------------------------------------
// Directionality

WidgetPtr Directionality::build(BuildContext& context) const {
  const auto outer = maybeOf(context);
  // Marked when this direction or the enclosing one is right to left. Left to right under a
  // right-to-left parent is therefore marked, while left to right at the top, where there is no
  // outer value, is not.
  const bool marked = textDirection == TextDirection::rtl || outer == TextDirection::rtl;
  return DirectionalityScope(textDirection, marked, child);
}

std::optional<TextDirection> Directionality::maybeOf(BuildContext& context) {
  auto* scope = context.dependOnInheritedWidgetOfExactType<DirectionalityScope>();
  if (!scope) return std::nullopt;
  return scope->textDirection;
}

// With no enclosing scope the direction is left to right; maybeOf() lets a caller tell that case
// apart.
TextDirection Directionality::of(BuildContext& context) { return maybeOf(context).value_or(TextDirection::ltr); }

bool DirectionalityScope::updateShouldNotify(const InheritedWidget& old) const {
  const auto& o = static_cast<const DirectionalityScope&>(old);
  // The mark can change while the direction stays: when the outer scope turns from rtl to ltr, an
  // inner ltr scope loses its mark, and dependents must hear of that too.
  return o.textDirection != textDirection || o.marked != marked;
}

}  // namespace tess::ui
