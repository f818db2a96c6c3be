#include <gtest/gtest.h>

#include <tess/app/shared/widgets/animated_overlay_toast.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using namespace std::chrono_literals;

namespace {

struct ToastFixture : ::testing::Test {
  WidgetTester t;
  GlobalKey<OverlayState> overlayKey;
  std::vector<std::string> taps;

  void SetUp() override { t.pumpWidget(Overlay({std::make_shared<OverlayEntry>([](BuildContext&) -> WidgetPtr { return Text("page"); })}, overlayKey)); }
  void TearDown() override { AnimatedOverlayToast::dismiss(); }

  void show(const std::string& title, ui::TextDirection direction = ui::TextDirection::ltr) {
    AnimatedOverlayToast::show(Text("*"), [this, title] {
      taps.push_back(title + (overlayKey.currentState()->entries().size() > 1 ? " (still in the overlay)" : ""));
    },
                               *overlayKey.currentState(), "ready", title, direction);
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
};

}  // namespace

TEST_F(ToastFixture, SlidesInStaysFourSecondsAndSlidesOut) {
  show("Note A");
  t.pump();
  auto props = t.nodeProps(find::byKey(ValueKey("animated_overlay_toast")));
  EXPECT_NE(props.find("translate(0%, -100%)"), std::string::npos) << props;  // starts one height above
  // Drawn over open sheets and dialogs with their barriers, not under them.
  EXPECT_NE(t.renderTree().find("aboveModalRoutes"), std::string::npos) << t.renderTree();
  t.pump(150ms);
  EXPECT_TRUE(shows("Note A"));
  t.pump(3800ms);
  EXPECT_TRUE(shows("Note A"));
  t.pump(50ms);   // 4 s: the slide back starts
  EXPECT_TRUE(shows("Note A"));
  t.pump(160ms);  // 150 ms later it is gone
  t.pump();
  EXPECT_FALSE(shows("Note A"));
}

TEST_F(ToastFixture, ANewToastReplacesTheCurrentOneAtOnce) {
  show("Note A");
  t.pump(1s);
  show("Note B");
  t.pump();
  EXPECT_FALSE(shows("Note A"));
  EXPECT_TRUE(shows("Note B"));
  EXPECT_EQ(overlayKey.currentState()->entries().size(), 2u);  // the page and one toast
  // The first toast's timer would have ended now; the second stays its own full 4 s.
  t.pump(3500ms);
  EXPECT_TRUE(shows("Note B"));
  t.pump(700ms);
  t.pump();
  EXPECT_FALSE(shows("Note B"));
  EXPECT_EQ(overlayKey.currentState()->entries().size(), 1u);
}

TEST_F(ToastFixture, ATapRemovesTheToastBeforeTheCallerActs) {
  show("Note A");
  t.pump(200ms);
  t.tap(find::text("Note A"));
  t.pump();
  EXPECT_EQ(taps, std::vector<std::string>{"Note A"});  // the entry was out of the overlay when it ran
  EXPECT_FALSE(shows("Note A"));
  t.pump(5s);
  EXPECT_EQ(taps.size(), 1u);
}

TEST_F(ToastFixture, SwipingUpRemovesItAndItsTimerLaterDoesNothing) {
  show("Note A");
  t.pump(200ms);
  ASSERT_TRUE(t.any(find::byKey(ValueKey("animated_overlay_toast"))));
  auto toast = find::text("Note A");
  t.reportLayout(toast, {390, 120});
  t.drag(toast, Offset{0, 100});  // downwards: it stays
  t.pump(600ms);
  EXPECT_TRUE(shows("Note A"));
  t.drag(toast, Offset{0, -100});
  t.pump(500ms);
  t.pump();
  EXPECT_FALSE(shows("Note A"));
  show("Note B");
  t.pump(3400ms);  // Note A's timer has ended meanwhile
  EXPECT_TRUE(shows("Note B"));
}

TEST_F(ToastFixture, DismissRemovesWithoutAnimationAndTitlesKeepTheirDirection) {
  show("عنوان", ui::TextDirection::rtl);
  t.pump(200ms);
  auto title = t.nodeProps(find::text("عنوان"));
  EXPECT_NE(title.find("\"direction\":\"rtl\""), std::string::npos) << title;
  EXPECT_NE(title.find("\"maxLines\":1"), std::string::npos);
  EXPECT_EQ(t.nodeProps(find::text("ready")).find("\"direction\""), std::string::npos);
  AnimatedOverlayToast::dismiss();
  t.pump();
  EXPECT_FALSE(shows("عنوان"));
  AnimatedOverlayToast::dismiss();  // nothing left: no effect
}
