// Buttons: tap order with haptics, enabled and loading rules, the press scale, looks.

#include <gtest/gtest.h>

#include <tess/app/ui_kit/buttons/icon_button_container.hpp>
#include <tess/app/ui_kit/buttons/pressable.hpp>
#include <tess/app/ui_kit/buttons/reusable_elevated_button.hpp>
#include <tess/app/ui_kit/buttons/reusable_link_button.hpp>
#include <tess/app/ui_kit/buttons/reusable_pill_button.hpp>
#include <tess/app/ui_kit/buttons/reusable_secondary_button.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/navigator.hpp>

#include "ui_kit_test_support.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::themed;
using Log = std::vector<std::string>;

// Plain substring search in the printed props, so the expected parts below must match their
// quoting and number format exactly.
bool has(const std::string& props, const std::string& part) { return props.find(part) != std::string::npos; }

// The scale of a node's "scale(x)" transform (1 when it has none).
double scaleOf(const std::string& props) {
  // The number starts six characters on, after "scale(", and stod stops by itself at the closing
  // bracket.
  const auto at = props.find("scale(");
  return at == std::string::npos ? 1.0 : std::stod(props.substr(at + 6));
}

// Builds the button most tests here share. Its callback writes "pressed" into the log, which also
// receives the haptics, so a single list shows their order.
ReusableElevatedButton elevated(EventLog& log, bool enabled, bool loading,
                                CtaButtonVariant variant = CtaButtonVariant::primary) {
  return ReusableElevatedButton({.onPressed = log.recorder("pressed"),
                                 .label = "Continue",
                                 .isEnabled = enabled,
                                 .isLoading = loading,
                                 .isExpanded = true,
                                 .variant = variant});
}

// Walks one tester through enabled, disabled and removed states, then through a Pressable without
// a scale. Re-pumping with the same tester updates the tree in place, so each part starts from
// what the previous one left.
TEST(PressableTest, ScalesWhilePressedRestoresAfterwardsAndDoesNothingWhenDisabled) {
  EventLog log;
  ui::WidgetTester t;
  auto pressable = [&](bool enabled) {
    return Pressable({.child = ui::Text("Press"),
                      .onTap = log.recorder("tap"),
                      .onLongPress = log.recorder("long"),
                      .enabled = enabled,
                      .pressedScale = 0.9,
                      .haptic = PressHaptic::action});
  };
  const auto target = ui::find::byType<Pressable>();
  t.pumpWidget(pressable(true));
  EXPECT_EQ(scaleOf(t.nodeProps(target)), 1.0);
  t.tap(target);
  // The callback runs before the haptic because hapticFirst is not set here; the action haptic is
  // heard as a medium impact.
  EXPECT_EQ(log.entries, (Log{"tap", "haptic:medium"}));
  // Late in the press but before the release shows. The range from 0.9 up to 0.93 leaves the exact
  // curve open while ruling out both an overshoot and a press that hardly began.
  t.pump(140ms);
  const double pressed = scaleOf(t.nodeProps(target));
  EXPECT_LT(pressed, 0.93) << "pressed towards 0.9";
  EXPECT_GE(pressed, 0.9);
  t.pumpAndSettle();
  EXPECT_EQ(scaleOf(t.nodeProps(target)), 1.0) << "released";
  t.longPress(target);
  // A long press adds only its own entry: neither the tap callback nor a haptic comes with it.
  EXPECT_EQ(log.entries, (Log{"tap", "haptic:medium", "long"}));

  // Disabled: the tap is taken (it reaches nothing behind) but there is no press at all.
  log.entries.clear();
  t.pumpWidget(pressable(false));
  t.tap(target);
  t.longPress(target);
  t.pump(100ms);
  EXPECT_EQ(scaleOf(t.nodeProps(target)), 1.0);
  EXPECT_TRUE(log.entries.empty());

  // Cancelled by going away mid-press: the scheduled return to rest finds nothing to do.
  t.pumpWidget(pressable(true));
  t.tap(target);
  // Replaces the whole tree while the press is still running, so the pump that follows goes past
  // the due time with no Pressable left.
  t.pumpWidget(ui::Text("gone"));
  t.pump(400ms);  // also past the haptics' repeat guard
  EXPECT_TRUE(t.any(ui::find::text("gone")));

  // Without a scale the child is left as it is; the haptic comes before or after the callback.
  struct Case {
    // Which haptic the tap asks for, whether it precedes the callback, and the log expected in
    // that order.
    PressHaptic haptic;
    bool hapticFirst;
    Log heard;
  };
  // The three rows cover haptic first, callback first, and no haptic at all, where the order has
  // nothing to act on.
  for (const Case& c : {Case{PressHaptic::selection, true, {"haptic:selection", "tap"}},
                        Case{PressHaptic::tap, false, {"tap", "haptic:light"}}, Case{PressHaptic::none, false, {"tap"}}}) {
    log.entries.clear();
    t.pumpWidget(Pressable({.child = ui::Text("Plain"), .onTap = log.recorder("tap"), .haptic = c.haptic,
                            .hapticFirst = c.hapticFirst}));
    t.tap(target);
    t.pump(400ms);
    EXPECT_EQ(log.entries, c.heard);
    // Checked after a tap, so it shows that pressing adds no transform either, not just that the
    // resting child has none.
    EXPECT_FALSE(has(t.nodeProps(target), "transform"));
  }
}

// Follows one press over time. The samples lie at 50, 130 and 230 ms after the tap, on both sides
// of the return that starts at 150 ms.
TEST(ElevatedButtonTest, TapRunsTheCallbackThenTheActionHapticAndScalesThePress) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(elevated(log, true, false)));
  const auto button = ui::find::byType<ReusableElevatedButton>();
  // Unlike a Pressable without a scale, the resting button already carries a transform, with the
  // value 1.
  EXPECT_TRUE(has(t.nodeProps(button), "\"transform\":\"scale(1)\"")) << t.nodeProps(button);

  t.tap(ui::find::text("Continue"));
  EXPECT_EQ(log.entries, (Log{"pressed", "haptic:medium"}));

  t.pump(50ms);
  const double early = scaleOf(t.nodeProps(button));
  // 50 + 80 = 130 ms after the tap, still before the return, so the scale must be smaller than in
  // the first sample.
  t.pump(80ms);
  const double late = scaleOf(t.nodeProps(button));
  EXPECT_LT(early, 1.0);
  EXPECT_LT(late, early) << "pressing towards 0.95";
  EXPECT_GE(late, 0.95);
  t.pump(100ms);  // the return to rest started 150 ms after the tap
  // Now 230 ms after the tap, 80 ms into the return, so the scale has to be above the 130 ms
  // sample again.
  EXPECT_GT(scaleOf(t.nodeProps(button)), late);
  t.pumpAndSettle();
  EXPECT_TRUE(has(t.nodeProps(button), "\"transform\":\"scale(1)\""));
}

TEST(ElevatedButtonTest, LoadingAndDisabledButtonsIgnoreTaps) {
  struct Case {
    // The first two are inputs, the last two the expected look. In the rows below dimmed is the
    // opposite of enabled and spinner equals loading, so the two effects are independent: disabled
    // and loading together show both.
    bool enabled, loading;
    bool dimmed, spinner;
  };
  for (const Case c : {Case{true, true, false, true}, Case{false, false, true, false}, Case{false, true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "enabled=" << c.enabled << " loading=" << c.loading);
    EventLog log;
    ui::WidgetTester t;
    t.pumpWidget(themed(elevated(log, c.enabled, c.loading)));
    const std::string props = t.nodeProps(ui::find::byType<ReusableElevatedButton>());
    EXPECT_EQ(has(props, "\"opacity\":0.5"), c.dimmed) << props;
    EXPECT_EQ(t.any(ui::find::byType<ui::CircularProgressIndicator>()), c.spinner);
    EXPECT_EQ(t.any(ui::find::text("Continue")), !c.spinner) << "a spinner replaces the label";
    // Found by type, not by label, because the label is gone while the spinner shows. The tap does
    // not throw, so a node still takes it although nothing is run.
    t.tap(ui::find::byType<ReusableElevatedButton>());
    t.pump(200ms);
    EXPECT_TRUE(log.entries.empty());
    // The pump before this gave a press time to show; a scale of 1 means none was started.
    EXPECT_TRUE(has(t.nodeProps(ui::find::byType<ReusableElevatedButton>()), "scale(1)"));
  }
}

// Checks the printed look of both variants, primary in the default theme and secondary in the dark
// one. Colours are printed with the alpha last, so an ending of FF means opaque.
TEST(ElevatedButtonTest, LooksFollowTheVariant) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(elevated(log, true, false)));
  std::string box = t.nodeProps(ui::find::byType<ReusableElevatedButton>());
  EXPECT_TRUE(has(box, "\"colors\":[\"#2F79FFFF\",\"#6666FFFF\",\"#8A3FFCFF\"]")) << box;
  EXPECT_TRUE(has(box, "\"padding\":[16.0,20.0,16.0,20.0]")) << box;
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Continue")), "\"color\":\"#FDFDFFFF\""));

  // Pumped into the same tester, so the variant and the brightness change on a button that is
  // already on screen.
  t.pumpWidget(themed(elevated(log, true, false, CtaButtonVariant::secondary), ui::Brightness::dark));
  box = t.nodeProps(ui::find::byType<ReusableElevatedButton>());
  EXPECT_TRUE(has(box, "\"#063BCDFF\"")) << box;
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Continue")), "\"color\":\"#F9F9FAFF\""));
  EXPECT_EQ(toString(CtaButtonVariant::secondary), "CtaButtonVariant.secondary");
}

// Covers two overlaps: a second tap during the first press, and the button leaving the tree before
// its press has ended.
TEST(ElevatedButtonTest, QuickTapsAndRemovalDuringThePress) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(elevated(log, true, false)));
  t.tap(ui::find::text("Continue"));
  t.pump(50ms);
  t.tap(ui::find::text("Continue"));
  // Taps are not merged or held back: the second comes 50 ms after the first and still runs both
  // the callback and the haptic.
  EXPECT_EQ(log.entries, (Log{"pressed", "haptic:medium", "pressed", "haptic:medium"}));
  t.pumpAndSettle();

  // Removed while its return to rest is still scheduled: nothing fails when it comes due.
  t.tap(ui::find::text("Continue"));
  t.pumpWidget(themed(ui::Text("gone")));
  // 300 ms is past the 150 ms at which the return to rest comes due, so it does fall due with the
  // button gone.
  t.pump(300ms);
  EXPECT_TRUE(t.any(ui::find::text("gone")));
}

// Loading only changes the look here: this button still runs its callback, where the elevated one
// ignores the tap.
TEST(SecondaryButtonTest, TapsAlsoWhileLoadingAndShowsTheIconOverLeading) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(ReusableSecondaryButton({.onPressed = log.recorder("pressed"), .label = "Retry", .isLoading = true})));
  EXPECT_TRUE(t.any(ui::find::byType<ui::CircularProgressIndicator>()));
  t.tap(ui::find::byType<ReusableSecondaryButton>());
  // A light impact after the callback, where the elevated button gives a medium one.
  EXPECT_EQ(log.entries, (Log{"pressed", "haptic:light"}));
  t.pump(100ms);
  EXPECT_LT(scaleOf(t.nodeProps(ui::find::byType<ReusableSecondaryButton>())), 1.0);
  t.pumpAndSettle();

  t.pumpWidget(themed(ReusableSecondaryButton({.onPressed = log.recorder("pressed"),
                                               .label = "Delete",
                                               .icon = "assets/icons/phosphor/regular/trash.svg",
                                               .leading = ui::Text("leading"),
                                               .isDestructive = true})));
  // With both given, the icon takes the place and the leading widget is not built into the tree at
  // all.
  EXPECT_FALSE(t.any(ui::find::text("leading")));
  EXPECT_EQ(t.count(ui::find::byType<PhosphorIcon>()), 1u);
  const std::string box = t.nodeProps(ui::find::byType<ReusableSecondaryButton>());
  // The destructive form recolours the border, found on the button's own node, and the label,
  // found on the text node.
  EXPECT_TRUE(has(box, "#F67373FF")) << "errorBorder: " << box;
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Delete")), "#C52020FF")) << "errorText";
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Delete")), "\"maxLines\":1"));
}

// These two buttons fire the haptic before the callback, the reverse of the elevated and secondary
// buttons. It also covers two kinds of inert button, which react to a tap differently.
TEST(PillAndLinkButtonTest, HapticComesFirstAndInertFormsIgnoreTaps) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(ReusablePillButton({.label = "Add", .onPressed = log.recorder("pill")})));
  t.tap(ui::find::text("Add"));
  EXPECT_EQ(log.entries, (Log{"haptic:light", "pill"}));
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Add")), "\"fontWeight\":400"));

  log.entries.clear();
  t.pumpWidget(themed(ReusablePillButton({.label = "Add", .onPressed = log.recorder("pill"), .isLoading = true})));
  // A loading pill still takes the tap, since this call does not throw, but runs neither the
  // callback nor the haptic.
  t.tap(ui::find::byType<ReusablePillButton>());
  EXPECT_TRUE(log.entries.empty());

  t.pumpWidget(themed(ReusableLinkButton({.label = "Terms", .onPressed = log.recorder("link")})));
  t.tap(ui::find::text("Terms"));
  // The log was still empty after the loading pill, so it holds just this tap's two entries.
  EXPECT_EQ(log.entries, (Log{"haptic:selection", "link"}));
  const std::string props = t.nodeProps(ui::find::text("Terms"));
  EXPECT_TRUE(has(props, "underline") && has(props, "#4835F2FF")) << props;

  t.pumpWidget(themed(ReusableLinkButton({.label = "Terms"})));
  EXPECT_TRUE(t.any(ui::find::text("Terms")));
  // Without onPressed the link is plain text: the tester finds no node to take the tap and throws,
  // unlike the loading pill above.
  EXPECT_THROW(t.tap(ui::find::text("Terms")), std::logic_error) << "no node takes the tap";
}

// Covers the icon and callback of the fixed buttons first, then the app bar's back button, which
// falls back to the navigator when it is given no callback.
TEST(IconButtonTest, FixedFormsAndTheAppBarBackButton) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(ui::Row({.children = {ReusableBackButton(log.recorder("back")),
                                            ReusableCloseButton(log.recorder("close"))}})));
  const auto icons = ui::find::byType<ui::SvgPicture>();
  ASSERT_EQ(t.count(icons), 2u);
  // The finder follows the order of the row's children, so the first icon belongs to the back
  // button and the last to the close button.
  EXPECT_EQ(t.widget<ui::SvgPicture>(icons.first()).src, "assets/icons/phosphor/regular/caret-left.svg");
  EXPECT_EQ(t.widget<ui::SvgPicture>(icons.last()).src, "assets/icons/phosphor/bold/x.svg");
  // Tapped in the reverse of their order in the row, so the log shows that each button runs its
  // own callback.
  t.tap(ui::find::byType<ReusableCloseButton>());
  t.tap(ui::find::byType<ReusableBackButton>());
  EXPECT_EQ(log.entries, (Log{"close", "back"})) << "icon buttons fire no haptic";

  // Without onPressed: nothing on the first route, a pop on a pushed one.
  ui::WidgetTester nav;
  nav.pumpWidget(themed(ui::Navigator({.initialRoute = [] {
    return std::make_shared<ui::PageRoute>([](ui::BuildContext&) -> ui::WidgetPtr {
      return ui::Column({.children = {ui::Text("home"), AppBarBackButton()}});
    });
  }})));
  // On the first route there is nothing to pop: the tap is still taken, and home must remain
  // afterwards.
  nav.tap(ui::find::byType<AppBarBackButton>());
  nav.pumpAndSettle();
  EXPECT_TRUE(nav.any(ui::find::text("home")));

  ui::NavigatorState& navigator = nav.state<ui::NavigatorState>(ui::find::byType<ui::Navigator>());
  // The push returns a future for the route's result, which this test does not need.
  navigator.push(std::make_shared<ui::PageRoute>([](ui::BuildContext&) -> ui::WidgetPtr {
    return ui::Column({.children = {ui::Text("detail"), AppBarBackButton()}});
  })).ignore();
  nav.pumpAndSettle();
  ASSERT_TRUE(nav.any(ui::find::text("detail")));
  // Both pages have a back button, and the home page may still be in the tree below. Searching
  // inside the last Column picks the one on the detail page.
  nav.tap(ui::find::descendant(ui::find::byType<ui::Column>().last(), ui::find::byType<AppBarBackButton>()));
  nav.pumpAndSettle();
  EXPECT_FALSE(nav.any(ui::find::text("detail")));
  // Still the two entries from the first half, so neither tap on the app bar button fired a
  // haptic.
  EXPECT_TRUE(log.entries.size() == 2u);
}

}  // namespace
}  // namespace tess::app
