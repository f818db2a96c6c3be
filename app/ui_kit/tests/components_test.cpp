// Sheet parts, cards, badges, the Spannable parser and the toggles.

#include <gtest/gtest.h>

#include <tess/app/ui_kit/components/layout_widgets.hpp>
#include <tess/app/ui_kit/components/note_action_card.hpp>
#include <tess/app/ui_kit/components/sheet_header.hpp>
#include <tess/app/ui_kit/components/spannable.hpp>
#include <tess/app/ui_kit/controls/toggles.hpp>
#include <tess/app/ui_kit/buttons/icon_button_container.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/input.hpp>

#include "ui_kit_test_support.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::themed;
using Log = std::vector<std::string>;
using Parts = std::vector<SpannablePart>;

// Plain substring search in the printed props; a shorter part also matches longer values, which
// the switch test makes use of.
bool has(const std::string& props, const std::string& part) { return props.find(part) != std::string::npos; }

// Pins the parser's edge cases as a table, since the markers are matched in pairs and anything
// left over stays in the text.
TEST(SpannableTest, ParsesDoubleAsteriskMarkers) {
  struct Case {
    const char* text;
    // The expected runs in text order; true means the run is highlighted.
    Parts parts;
  };
  // A marker without a partner, or with a line break before its partner, stays as literal text.
  // Four asterisks are a pair around nothing and give one empty highlighted run, as does empty
  // text. In "***bold***" the first two asterisks open and the next two in a row close, so the
  // third falls inside the run and the last is left over as plain text.
  const Case cases[] = {
      {"Tap **Record** to start", {{"Tap ", false}, {"Record", true}, {" to start", false}}},
      {"**a** and **b**", {{"a", true}, {" and ", false}, {"b", true}}},
      {"**unclosed marker", {{"**unclosed marker", false}}},
      {"**across\nlines**", {{"**across\nlines**", false}}},
      {"****", {{"", true}}},
      {"", {{"", true}}},
      {"plain", {{"plain", false}}},
      {"**x** **", {{"x", true}, {" **", false}}},
      {"***bold***", {{"*bold", true}, {"*", false}}},  // shortest run, left to right
      {"**Ünïcode** ok", {{"Ünïcode", true}, {" ok", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSpannable(c.text), c.parts) << c.text;
}

// Reads the runs from the props of a single node, so they are checked as one paragraph with a
// style for each run.
TEST(SpannableTest, DrawsPlainAndHighlightedStyles) {
  ui::WidgetTester t;
  t.pumpWidget(themed(Spannable({.text = "Say **hello** there", .textAlign = ui::TextAlign::center})));
  const std::string props = t.nodeProps(ui::find::byType<Spannable>());
  // Default styles: body18 in textPrimary at 60 % around, textPrimary for the marked word.
  EXPECT_TRUE(has(props, R"({"style":{"color":"#11111499")")) << props;
  // The space before the marker belongs to the plain run, so the words do not run together when
  // drawn.
  EXPECT_TRUE(has(props, R"("text":"Say ")")) << props;
  EXPECT_TRUE(has(props, R"({"style":{"color":"#111114FF")")) << props;
  EXPECT_TRUE(has(props, R"("text":"hello")")) << props;
  EXPECT_FALSE(has(props, "**"));
  EXPECT_TRUE(has(props, "\"align\":\"center\""));
  // The finder matches the joined runs, with the markers gone.
  EXPECT_TRUE(t.any(ui::find::text("Say hello there")));
}

// Pumps the header with the fewest parts, then with all of them, so the optional parts are seen
// both absent and present.
TEST(SheetHeaderTest, TitleRowWithOptionalParts) {
  EventLog log;
  ui::WidgetTester t;
  t.pumpWidget(themed(SheetHeader({.title = "Move to folder", .onClose = log.recorder("close")})));
  // Neither onBack nor showDragHandle was given, so the back button and the handle are left out.
  EXPECT_FALSE(t.any(ui::find::byType<ReusableBackButton>()));
  EXPECT_FALSE(t.any(ui::find::byType<DragHandle>()));
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Move to folder")), "\"maxLines\":2"));
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Move to folder")), "\"fontSize\":24"));
  t.tap(ui::find::byType<ReusableCloseButton>());
  // Just the callback: the header's close button brings no haptic with it.
  EXPECT_EQ(log.entries, (Log{"close"}));

  t.pumpWidget(themed(SheetHeader({.title = "Share",
                                   .subtitle = "Anyone with the link can view",
                                   .onBack = log.recorder("back"),
                                   .onClose = log.recorder("close"),
                                   .showDragHandle = true})));
  EXPECT_TRUE(t.any(ui::find::byType<DragHandle>()));
  t.tap(ui::find::byType<ReusableBackButton>());
  // Looks at the last entry only, because the log still holds the close from the first half.
  EXPECT_EQ(log.entries.back(), "back");
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Anyone with the link can view")), "#37373EFF")) << "textSecondary";
  // The handle is matched through the last Container beneath it, the one that carries the size and
  // the colour.
  const std::string handle = t.nodeProps(ui::find::descendant(ui::find::byType<DragHandle>(), ui::find::byType<ui::Container>().last()));
  EXPECT_TRUE(has(handle, "\"width\":36") && has(handle, "\"height\":5") && has(handle, "#CECECFFF")) << handle;
}

// Puts the parts in one column under a device with insets, then repeats the spacer without any.
TEST(CardsAndBadgesTest, NoteActionCardBadgeDividerSpacer) {
  EventLog log;
  // The 34 is the bottom inset that the spacer further down has to add to its own height.
  ui::WidgetTester t(ui::DeviceMetrics{.padding = ui::EdgeInsets{47, 0, 34, 0}});
  t.pumpWidget(themed(ui::Column({.children = {
                                      NoteActionCard({.leading = ui::Text("L"), .title = "Quiz", .subtitle = "Test yourself",
                                                      .onTap = log.recorder("card")}),
                                      CountBadge({.key = ui::ValueKey("one"), .count = 0, .backgroundColor = ui::Color(0xFF4835F2),
                                                  .textColor = ui::Color(0xFFFDFDFF)}),
                                      CountBadge({.count = 128, .backgroundColor = ui::Color(0xFF4835F2),
                                                  .textColor = ui::Color(0xFFFDFDFF)}),
                                      ReusableDivider(),
                                      BottomInsetSpacer(50, ui::ValueKey("spacer")),
                                  }})));
  // The tap lands on the subtitle, which shows that the card as a whole takes it and not just its
  // title.
  t.tap(ui::find::text("Test yourself"));
  EXPECT_EQ(log.entries, (Log{"card"}));
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Test yourself")), "#6D6D71FF")) << "textTertiary";
  EXPECT_TRUE(has(t.nodeProps(ui::find::byType<NoteActionCard>()), "\"radius\":[32.0,32.0,32.0,32.0]"));
  // A count of zero is still shown, and 128 is written out rather than capped.
  EXPECT_TRUE(t.any(ui::find::text("0")));
  EXPECT_TRUE(t.any(ui::find::text("128")));
  // There are two badges in the tree, so the key is needed to pick one.
  EXPECT_TRUE(has(t.nodeProps(ui::find::byKey(ui::ValueKey("one"))), "\"minWidth\":16"));
  EXPECT_TRUE(has(t.nodeProps(ui::find::byType<ReusableDivider>()), "\"color\":\"#1111141A\""));
  // The requested 50 plus the bottom inset of 34 gives 84.
  EXPECT_TRUE(has(t.nodeProps(ui::find::byKey(ui::ValueKey("spacer"))), "\"height\":84"));

  ui::WidgetTester noInset;
  noInset.pumpWidget(themed(BottomInsetSpacer(50)));
  // With the tester's default metrics there is no bottom inset to add, so the height stays at the
  // requested 50.
  EXPECT_TRUE(has(noInset.nodeProps(ui::find::byType<BottomInsetSpacer>()), "\"height\":50"));
}

// The switch keeps no value of its own: it reports the opposite of what it was given and waits to
// be built again with the new one.
TEST(SwitchTest, TapAsksForTheNegationAndNeverFlipsItself) {
  EventLog log;
  std::vector<bool> requested;
  ui::WidgetTester t;
  t.pumpWidget(themed(ReusableSwitch({.value = false, .onChanged = [&](bool v) { requested.push_back(v); }})));
  t.tap(ui::find::byType<ReusableSwitch>());
  t.tap(ui::find::byType<ReusableSwitch>());
  // Both taps ask for true, because value stayed false between them; a switch that flipped itself
  // would have asked for false the second time.
  EXPECT_EQ(requested, (std::vector<bool>{true, true})) << "the value only changes when the screen passes it";
  EXPECT_TRUE(log.entries.empty()) << "no haptic";
  EXPECT_FALSE(has(t.nodeProps(ui::find::byType<ReusableSwitch>()), "\"opacity\":0.5"));
  // The layer shown when on is in the tree while off too, at opacity 0, so that it can fade in.
  const auto offLayer = ui::find::descendant(ui::find::byType<ReusableSwitch>(), ui::find::byType<ui::AnimatedOpacity>());
  EXPECT_TRUE(has(t.nodeProps(offLayer), "\"opacity\":0.0")) << t.nodeProps(offLayer);

  t.pumpWidget(themed(ReusableSwitch({.value = true, .onChanged = [&](bool v) { requested.push_back(v); }})));
  t.tap(ui::find::byType<ReusableSwitch>());
  EXPECT_EQ(requested.back(), false);
  // The gradient layer shows and the thumb moves right, both animated over 180 ms.
  const auto layers = ui::find::descendant(ui::find::byType<ReusableSwitch>(), ui::find::byType<ui::AnimatedOpacity>());
  // The part ends at the 0, so it matches 0.0 as well as any fraction such as 0.5. Its absence
  // means the layer is fully shown.
  EXPECT_FALSE(has(t.nodeProps(layers), "\"opacity\":0")) << t.nodeProps(layers);
  EXPECT_TRUE(has(t.nodeProps(layers), "\"duration\":180")) << t.nodeProps(layers);
  const auto thumb = ui::find::descendant(ui::find::byType<ReusableSwitch>(), ui::find::byType<ui::Transform>());
  EXPECT_TRUE(has(t.nodeProps(thumb), "translate(20px, 0px)")) << t.nodeProps(thumb);
  // The transition is limited to the transform, so other changes to the thumb are not animated
  // with it.
  EXPECT_TRUE(has(t.nodeProps(thumb), "\"props\":[\"transform\"]")) << t.nodeProps(thumb);
  EXPECT_TRUE(has(t.nodeProps(thumb), "#FDFDFFFF")) << "the fixed thumb colour";

  // Leaving out onChanged is what disables the switch: it is dimmed, and no node takes a tap any
  // more.
  t.pumpWidget(themed(ReusableSwitch({.value = true})));
  EXPECT_TRUE(has(t.nodeProps(ui::find::byType<ReusableSwitch>()), "\"opacity\":0.5"));
  EXPECT_THROW(t.tap(ui::find::byType<ReusableSwitch>()), std::logic_error) << "disabled: no node takes the tap";
}

// Goes through the remaining selection controls with one tester, replacing the tree each time. The
// log stays empty until the pill is tapped, so its entries can be compared as a whole.
TEST(SelectionControlsTest, CheckboxRadioPillAndSpinner) {
  EventLog log;
  std::vector<bool> requested;
  ui::WidgetTester t;
  t.pumpWidget(themed(ReusableCheckbox({.value = true, .onChanged = [&](bool v) { requested.push_back(v); }})));
  t.tap(ui::find::byType<ReusableCheckbox>());
  t.tap(ui::find::byType<ReusableCheckbox>());
  // As with the switch, the box keeps no value of its own: it stays true, so both taps ask for
  // false.
  EXPECT_EQ(requested, (std::vector<bool>{false, false}));
  EXPECT_EQ(t.widget<ui::SvgPicture>(ui::find::byType<ui::SvgPicture>()).src, "assets/icons/phosphor/bold/check.svg");
  EXPECT_TRUE(log.entries.empty());

  t.pumpWidget(themed(ui::Row({.children = {RadioDot(false, ui::ValueKey("off")), RadioDot(true, ui::ValueKey("on"))}})));
  // The count tells the two states apart: an unselected dot has one Container, the ring, and a
  // selected one has a second inside it.
  EXPECT_EQ(t.count(ui::find::descendant(ui::find::byKey(ui::ValueKey("off")), ui::find::byType<ui::Container>())), 1u)
      << "only the ring";
  EXPECT_EQ(t.count(ui::find::descendant(ui::find::byKey(ui::ValueKey("on")), ui::find::byType<ui::Container>())), 2u);

  t.pumpWidget(themed(ReusableSelectablePill({.isSelected = false, .selectedLabel = "Added", .label = "Add",
                                              .onTap = log.recorder("pill")})));
  t.tap(ui::find::text("Add"));
  // The haptic comes before the callback, as with the pill and link buttons.
  EXPECT_EQ(log.entries, (Log{"haptic:selection", "pill"}));
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Add")), "\"fontWeight\":400"));
  t.pumpWidget(themed(ReusableSelectablePill({.isSelected = true, .selectedLabel = "Added", .label = "Add"})));
  // Selecting changes the text as well as the look: selectedLabel replaces label, and the weight
  // goes from 400 to 600.
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Added")), "\"fontWeight\":600"));
  EXPECT_TRUE(has(t.nodeProps(ui::find::text("Added")), "#FDFDFFFF"));
  EXPECT_THROW(t.tap(ui::find::text("Added")), std::logic_error) << "inert without onTap";

  t.pumpWidget(themed(LoadingIndicator()));
  // Built with no arguments, so the stroke width of 2 is the indicator's default.
  EXPECT_TRUE(has(t.nodeProps(ui::find::byType<LoadingIndicator>()), "\"strokeWidth\":2"));
}

}  // namespace
}  // namespace tess::app
