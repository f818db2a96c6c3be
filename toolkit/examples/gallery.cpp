/*
 * Builds one scrolling demo page from toolkit widgets and wraps it in a navigator and a banner
 * host. The page's state owns the controllers and plain fields; widget callbacks change them and
 * call setState, and the next build reads them back to choose labels and animation targets. Some
 * fields feed several widgets: the slider value also drives two progress indicators, and one flag
 * drives four animation demos. Widgets get raw pointers to the controllers, so initState has to
 * run before the first build, and the controllers have to live as long as the widgets that use
 * them.
 */
#include "gallery.hpp"

#include <cstdio>

#include <tess/toolkit/toolkit.hpp>

namespace tess::ui::examples {

using namespace std::chrono_literals;

namespace {

// Written as 0xAARRGGBB: FF is the alpha, then 4F, 46 and E5 for red, green and blue. The paint
// commands near the end of the page spell the same colour as #4F46E5FF, with the alpha last, so a
// change of accent has to be made there too.
const Color accent(0xFF4F46E5);

// Wraps a titled group of demos in a white rounded card. The title goes in first and the children
// are appended in the order given, so two children make a column of three entries, and an empty
// list leaves a card with only its title.
WidgetPtr section(const std::string& title, WidgetList children) {
  WidgetList all{Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::bold}})};
  for (auto& c : children) all.push_back(c);
  // The column stretches its entries across the card, so a child that should keep its own width
  // has to sit in a Row or another box that allows it. The spacing of 8 also separates the title
  // from the first child.
  return Container({.padding = EdgeInsets::all(16),
                    .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::circular(12),
                                                .boxShadow = {BoxShadow{.color = Colors::black12, .dy = 2, .blur = 8}}},
                    .margin = EdgeInsets::symmetric(16, 8),
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = all})});
}

// The label is white whatever colour is passed, so the colour has to be dark enough to read it on.
// The 64 by 40 size is also used by the bordered and gradient boxes in the first section, which
// keeps that row even.
WidgetPtr swatch(Color c, const std::string& label) {
  return Container({.alignment = Alignment::center(), .color = c, .width = 64, .height = 40,
                    .child = Text(label, {.style = TextStyle{.color = Colors::white}})});
}

// Carries no settings of its own; what changes on the page lives in the state object, which
// survives when the widget is built again.
class GalleryPage : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

// Holds the values the demos change and builds the page from them. A callback puts its change
// inside setState so that the change and the request for a rebuild stay together; a field changed
// outside it would leave the old label on the screen.
class GalleryPageState : public State<GalleryPage> {
 public:
  void initState() override {
    // Only the duration is given, so the value runs over the default bounds 0 to 1, which build
    // turns into one rotation per 1200 ms. The controller is not started here: the icon stands
    // still until the button below it is tapped.
    spinner_ = std::make_unique<AnimationController>(AnimationController::Args{.duration = 1200ms});
  }
  void dispose() override {
    // The controllers are disposed but not freed: spinner_ keeps its pointer, and the other three
    // are plain members. Their storage goes with the state object itself. A controller added to
    // this class needs its own line here.
    spinner_->dispose();
    text_.dispose();
    focus_.dispose();
    tabs_.dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& mq = MediaQuery::of(context);
    // snprintf writes at most 159 characters and the terminator, so a longer text is cut rather
    // than written past the array. For a 390 by 844 page with insets 47 and 34, text scale 1 and
    // light mode, the result is "390 x 844, insets 47/34, text x1.00, light".
    char metrics[160];
    std::snprintf(metrics, sizeof metrics, "%.0f x %.0f, insets %.0f/%.0f, text x%.2f, %s%s", mq.size.width,
                  mq.size.height, mq.padding.top, mq.padding.bottom, mq.textScaleFactor,
                  mq.platformBrightness == Brightness::dark ? "dark" : "light",
                  mq.disableAnimations ? ", reduced motion" : "");
    // The tap callbacks below run after build has returned, so they capture this pointer by value
    // and follow it at the time of the tap. The context object therefore has to outlive the
    // callbacks made here.
    BuildContext* ctx = &context;
    // The whole page is one expression, evaluated again at each build, so labels and animation
    // targets are always taken from the current fields. SafeArea sits inside the coloured
    // container: the background fills the area behind the insets while the list stays clear of
    // them.
    return Container(
        {.color = Color(0xFFF3F4F6),
         .child = SafeArea(
             {.child = ListView(
                  {.key = ValueKey("gallery-list")},
                  {
                      Padding(EdgeInsets::all(16),
                              Text("Toolkit gallery", {.style = TextStyle{.fontSize = 28, .fontWeight = FontWeight::w700}})),
                      section("Boxes",
                              {Row({.spacing = 8,
                                    .children = {swatch(accent, "fill"),
                                                 Container({.alignment = Alignment::center(),
                                                            .decoration = BoxDecoration{.border = Border::all(2, accent),
                                                                                        .borderRadius = BorderRadius::circular(8)},
                                                            .width = 64, .height = 40,
                                                            .child = Text("border")}),
                                                 Container({.decoration = BoxDecoration{.gradient = Gradient::linear(
                                                                                            {Color(0xFFF59E0B), Color(0xFFEF4444)})},
                                                            .width = 64, .height = 40}),
                                                 Container({.decoration = BoxDecoration{.color = Colors::green, .shape = BoxShape::circle},
                                                            .width = 40, .height = 40})}})}),
                      section("Rows, columns, flex",
                              {Row({.mainAxisAlignment = MainAxisAlignment::spaceBetween,
                                    .children = {Expanded(swatch(Colors::blue, "2x"), 2), Flexible(swatch(Colors::orange, "1x")),
                                                 Spacer(), swatch(Colors::red, "end")}}),
                               Column({.crossAxisAlignment = CrossAxisAlignment::end,
                                       .children = {Text("right aligned"), Text("column")}})}),
                      section("Stack, align, center",
                              {SizedBox({.height = 120,
                                         .child = Stack({.fit = StackFit::expand,
                                                         .children = {Container({.color = Color(0xFFE0E7FF)}),
                                                                      Positioned({.right = 8, .bottom = 8, .child = Text("positioned")}),
                                                                      Align(Alignment::topLeft(), Text("top left")),
                                                                      Center(Text("centre"))}})})}),
                      section("Text",
                              {Text("A long line of text that is cut after one line with an ellipsis at the end of it.",
                                    {.maxLines = 1, .overflow = TextOverflow::ellipsis}),
                               Text::rich(TextSpan{.text = "Rich ",
                                                   .children = {TextSpan{.text = "bold",
                                                                         .style = TextStyle{.fontWeight = FontWeight::bold}},
                                                                TextSpan{.text = " and ",},
                                                                TextSpan{.text = "coloured",
                                                                         .style = TextStyle{.color = accent}}}}),
                               Text("نص من اليمين إلى اليسار", {.textAlign = TextAlign::right, .textDirection = TextDirection::rtl}),
                               SelectableText("Selectable text")}),
                      section("Icons and images",
                              {Row({.spacing = 12,
                                    .children = {Icon(IconData::codepoint("MaterialIcons", 0xe88a), {.size = 32, .color = accent}),
                                                 SvgPicture::asset("assets/icons/mic.svg", {.width = 32, .height = 32, .color = Colors::red}),
                                                 Image::asset("assets/images/logo.png", {.width = 48, .height = 48, .fit = BoxFit::contain}),
                                                 Image::network("https://example.com/avatar.png",
                                                                {.width = 48, .height = 48, .borderRadius = BorderRadius::circular(24)})}})}),
                      section("Gestures",
                              {GestureDetector({.onTap = [this] { setState([&] { ++taps_; }); },
                                                .onDoubleTap = [this] { setState([&] { taps_ += 10; }); },
                                                .onLongPress = [this] { setState([&] { taps_ = 0; }); },
                                                .child = Container({.padding = EdgeInsets::all(12), .color = Color(0xFFDBEAFE),
                                                                    .child = Text("taps: " + std::to_string(taps_) +
                                                                                  " (double: +10, long press: reset)")})}),
                               GestureDetector({.onPanUpdate = [this](const DragUpdateDetails& d) {
                                                  // The delta is the movement since the previous
                                                  // update, so it is added to the sum: (10, 5) and
                                                  // then (-3, 2) give (7, 7). Nothing resets the sum
                                                  // when the drag ends, so the next drag carries on
                                                  // from there. The label cuts the fractions off
                                                  // towards zero, showing 7.9 as 7.
                                                  setState([&] { drag_ = {drag_.dx + d.delta.dx, drag_.dy + d.delta.dy}; });
                                                },
                                                .onPanEnd = [this](const DragEndDetails& d) { setState([&] { velocity_ = d.velocity.pixelsPerSecond; }); },
                                                .child = Container({.padding = EdgeInsets::all(12), .color = Color(0xFFFCE7F3),
                                                                    .child = Text("drag: " + std::to_string(int(drag_.dx)) + "," +
                                                                                  std::to_string(int(drag_.dy)) + " velocity " +
                                                                                  std::to_string(int(velocity_.dx)) + "," +
                                                                                  std::to_string(int(velocity_.dy)))})})}),
                      section("Input",
                              {TextField({.controller = &text_, .focusNode = &focus_, .decoration = {.hintText = "Type here"},
                                          .onChanged = [this](const std::string&) { setState(); }}),
                               Text("You typed: " + text_.text()),
                               Row({.children = {Switch({.value = switch_, .onChanged = [this](bool v) { setState([&] { switch_ = v; }); }}),
                                                 Checkbox({.value = check_, .onChanged = [this](bool v) { setState([&] { check_ = v; }); }}),
                                                 Radio<int>({.value = 1, .groupValue = radio_, .onChanged = [this](const int& v) { setState([&] { radio_ = v; }); }}),
                                                 Radio<int>({.value = 2, .groupValue = radio_, .onChanged = [this](const int& v) { setState([&] { radio_ = v; }); }})}}),
                               Slider({.value = slider_, .divisions = 10, .onChanged = [this](double v) { setState([&] { slider_ = v; }); }})}),
                      section("Progress",
                              {Row({.spacing = 16,
                                    .children = {CircularProgressIndicator(), CircularProgressIndicator({.value = slider_, .color = accent}),
                                                 Expanded(LinearProgressIndicator({.value = slider_}))}}),
                               LinearProgressIndicator()}),
                      section("Effects",
                              {Row({.spacing = 12,
                                    .children = {Opacity(0.4, swatch(accent, "40%")), Transform::rotate(0.2, swatch(Colors::green, "turn")),
                                                 Transform::scale(0.8, swatch(Colors::orange, "0.8")),
                                                 ClipRRect(BorderRadius::circular(20), swatch(Colors::blue, "clip")),
                                                 ClipOval(swatch(Colors::red, "oval"))}})}),
                      section("Media query", {Text(metrics)}),
                      section("Pages and tabs",
                              {TabBar({.controller = &tabs_, .tabs = {Text("One"), Text("Two"), Text("Three")}}),
                               SizedBox({.height = 60, .child = TabBarView(&tabs_, {Center(Text("First tab")), Center(Text("Second tab")),
                                                                                  Center(Text("Third tab"))})}),
                               SizedBox({.height = 80,
                                         .child = PageView({.onPageChanged = [this](int p) { setState([&] { page_ = p; }); }},
                                                           {swatch(Colors::blue, "page 1"), swatch(Colors::green, "page 2"),
                                                            swatch(Colors::red, "page 3")})}),
                               Text("page " + std::to_string(page_ + 1))}),
                      section("Animation",
                              {Row({.spacing = 12,
                                    .children = {GestureDetector({.onTap = [this] { setState([&] { faded_ = !faded_; }); },
                                                                  .child = AnimatedOpacity(faded_ ? 0.2 : 1.0, {.duration = 400ms, .curve = Curves::easeInOut},
                                                                                           swatch(accent, "fade"))}),
                                                 AnimatedContainer({.color = faded_ ? Colors::orange : Colors::green, .width = faded_ ? 100.0 : 60.0,
                                                                    .height = 40.0},
                                                                   {.duration = 300ms}),
                                                 AnimatedSwitcher(300ms, Text(faded_ ? "B" : "A", {.key = ValueKey(faded_ ? "b" : "a")})),
                                                 AnimatedCrossFade({.firstChild = Text("first"), .secondChild = Text("second"),
                                                                    .crossFadeState = faded_ ? CrossFadeState::showSecond : CrossFadeState::showFirst}),
                                                 AnimatedBuilder(spinner_.get(), [this](BuildContext&, const WidgetPtr& child) -> WidgetPtr {
                                                   // 6.283 is about two pi, so a value of 0.25 turns
                                                   // the icon by about 1.57 radians, a quarter turn.
                                                   // The jump from 1 back to 0 on a repeat is not seen
                                                   // because both ends look the same. The icon comes in
                                                   // as the ready-made child, so a frame makes a new
                                                   // rotation but not a new icon.
                                                   return Transform::rotate(spinner_->value() * 6.283, child);
                                                 }, Icon(IconData::codepoint("MaterialIcons", 0xe5d5)))}}),
                               GestureDetector({.onTap = [this] {
                                                  // The controller itself is asked whether it is
                                                  // running, so no separate flag has to be kept in
                                                  // step with it.
                                                  if (spinner_->isAnimating()) spinner_->stop();
                                                  else spinner_->repeat();
                                                  // The controller's frames rebuild the
                                                  // AnimatedBuilder around the icon, not this page.
                                                  // The button's label is chosen in build from
                                                  // isAnimating(), so without this call it would keep
                                                  // its old text. It comes after stop or repeat so
                                                  // that the new status is there to be read.
                                                  setState();
                                                },
                                                .child = Text(spinner_->isAnimating() ? "Stop spinner" : "Start spinner")})}),
                      section("Routes and overlays",
                              {GestureDetector({.onTap = [this, ctx] {
                                                  // The bool is the type of the dialog's result and
                                                  // has to agree with the values the two buttons pass
                                                  // to pop. The result arrives later, in the then
                                                  // callback, and does not hold up the tap handler.
                                                  showDialog<bool>(*ctx, [](BuildContext& dc) -> WidgetPtr {
                                                    // The buttons pop with the dialog's own context
                                                    // rather than the page's. They run after this
                                                    // builder has returned, so they copy a pointer to
                                                    // it.
                                                    BuildContext* d = &dc;
                                                    // The minimum main axis size keeps the column as
                                                    // tall as its two rows; with the maximum it would
                                                    // take up the height on offer.
                                                    return Container({.padding = EdgeInsets::all(24), .color = Colors::white,
                                                                      .child = Column({.mainAxisSize = MainAxisSize::min, .children = {
                                                                          Text("Delete this note?"),
                                                                          Row({.mainAxisAlignment = MainAxisAlignment::end, .spacing = 16, .children = {
                                                                              GestureDetector({.onTap = [d] { Navigator::pop(*d, false); }, .child = Text("Cancel")}),
                                                                              GestureDetector({.onTap = [d] { Navigator::pop(*d, true); },
                                                                                               .child = Text("Delete", {.style = TextStyle{.color = Colors::red}})})}})}})});
                                                  }).then([this](const std::optional<bool>& r) {
                                                    // The future may complete after the page has gone,
                                                    // so mounted() is checked before the state is
                                                    // touched. There are three outcomes: true gives
                                                    // "deleted", false gives "cancelled", and an empty
                                                    // optional, a dialog closed without a value, gives
                                                    // "dismissed". The outer test is for presence; the
                                                    // inner *r reads the answer.
                                                    if (mounted()) setState([&] { lastResult_ = r ? (*r ? "deleted" : "cancelled") : "dismissed"; });
                                                  });
                                                },
                                                .child = Text("Open a dialog")}),
                               GestureDetector({.onTap = [ctx] {
                                                  // Nothing inside the sheet pops it, so it is closed
                                                  // by the gestures its text names. The returned
                                                  // future is dropped, so the int result plays no part
                                                  // here. The radius is 16 at the top corners and 0 at
                                                  // the bottom, where the sheet meets the edge.
                                                  showModalBottomSheet<int>(*ctx, [](BuildContext&) -> WidgetPtr {
                                                    return Padding(EdgeInsets::all(24), Text("A bottom sheet: drag down or tap outside"));
                                                  }, SheetArgs{.borderRadius = BorderRadius::vertical(16, 0)});
                                                },
                                                .child = Text("Open a bottom sheet")}),
                               GestureDetector({.onTap = [ctx] {
                                                  // The lookup goes upwards from the page's context
                                                  // and finds the messenger that galleryApp puts
                                                  // around the navigator. Moving this page under
                                                  // another root means providing a messenger there as
                                                  // well.
                                                  BannerMessenger::of(*ctx).show({.builder = [](BuildContext&, const std::function<void()>& dismiss) -> WidgetPtr {
                                                    // The messenger hands the builder a function that
                                                    // closes this banner. It is used directly as the tap
                                                    // handler, so a tap anywhere on the coloured box
                                                    // closes it.
                                                    return GestureDetector({.onTap = dismiss,
                                                                            .child = Container({.padding = EdgeInsets::all(16), .color = accent,
                                                                                                .child = Text("A banner (tap to close)",
                                                                                                              {.style = TextStyle{.color = Colors::white}})})});
                                                  }});
                                                },
                                                .child = Text("Show a banner")}),
                               Text("Dialog result: " + lastResult_)}),
                      section("Web view, QR, paint",
                              {SizedBox({.height = 120, .child = WebView({.html = "<p>Hello from a web view</p>", .channel = "gallery"})}),
                               QrImage("https://example.com", 96),
                               CustomPaint({.width = 96, .height = 48,
                                            .commandsJson = R"([["rect",0,0,96,48],["fill","#E0E7FFFF"],["moveTo",0,48],["lineTo",48,0],["lineTo",96,48],["stroke","#4F46E5FF",2]])"}),
                               SizedBox({.width = 96, .height = 96, .child = LottieAnimation("assets/animations/loading.json")})}),
                  })})});
  }

 private:
  // Null until initState has run. Build follows it without a test, both for the rotation and for
  // the button's label.
  std::unique_ptr<AnimationController> spinner_;
  // Keeps the typed text itself. The field's onChanged ignores its argument and calls an empty
  // setState, just so that build reads text() again for the "You typed" line.
  TextEditingController text_;
  FocusNode focus_;
  // The count has to match the three tabs in the TabBar and the three children of the TabBarView;
  // adding a tab means changing all three places.
  TabController tabs_{3};
  int taps_ = 0;
  // The running sum of the drag movements since the state was created.
  Offset drag_;
  // The speed at the end of the last drag, in pixels per second; it stays on show until another
  // drag ends.
  Offset velocity_;
  // faded_ sets four targets at once. When it turns true the swatch goes from opacity 1.0 to 0.2,
  // the container from green and 60 wide to orange and 100 wide, the switcher from "A" to "B", and
  // the cross-fade from its first to its second child. The switcher's text also changes key, from
  // "a" to "b", because two Text widgets without keys would count as the same child.
  bool switch_ = true, check_ = false, faded_ = false;
  // Shared by both radio buttons as their group value: the one whose own value equals it is shown
  // as chosen, so the first one starts selected. Choosing the other stores 2, which clears the
  // first.
  int radio_ = 1;
  // A fraction, also given to the circular and linear indicators in the Progress section: the
  // start value of 0.3 shows them at 30 percent, and moving the slider moves both.
  double slider_ = 0.3;
  // Counted from 0 as the page view reports it; the label adds 1, so index 2 reads "page 3" like
  // the swatch on that page.
  int page_ = 0;
  // Reads "none" until a dialog has closed for the first time.
  std::string lastResult_ = "none";
};

// Defined down here because make_unique needs the complete state class, and that class in turn
// names GalleryPage as its template argument.
std::unique_ptr<StateBase> GalleryPage::createState() const { return std::make_unique<GalleryPageState>(); }

}  // namespace

// The messenger is the outer widget and the navigator the inner one, so the page, and routes
// pushed over it, have the messenger above them and can find it from their contexts.
WidgetPtr galleryApp() {
  // The first route is given as a function, so the route object is made when the navigator asks
  // for it and not while this tree is put together.
  return BannerMessenger(Navigator({.initialRoute = [] {
    return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return GalleryPage(); }, RouteSettings{"gallery"});
  }}));
}

}  // namespace tess::ui::examples
