// Design units, spacing and radius helpers, folder hues, icons and the haptic patterns.

#include <gtest/gtest.h>

#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_tokens.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/folder_hues.hpp>
#include <tess/runtime/clock.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/media_query.hpp>

#include "ui_kit_test_support.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;

// Starts and ends on the design canvas, whatever size a test before it in the process left.
class DesignUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override { DesignScale::setScreenSize(kDesignWidth, kDesignHeight); }
  void TearDown() override { DesignScale::setScreenSize(kDesignWidth, kDesignHeight); }
};

TEST_F(DesignUnitsTest, ScalesByWidthHeightAndTheSmallerOfBoth) {
  EXPECT_DOUBLE_EQ(du::r(16), 16);  // the design canvas itself
  DesignScale::setScreenSize(201, 1748);  // half as wide, twice as high
  // The canvas is 402 by 874, so the width scale is 201 / 402 = 0.5 and the height scale 1748 /
  // 874 = 2. 10 becomes 5 across and 20 down.
  EXPECT_DOUBLE_EQ(du::w(10), 5);
  EXPECT_DOUBLE_EQ(du::h(10), 20);
  EXPECT_DOUBLE_EQ(du::r(10), 5);
  EXPECT_DOUBLE_EQ(du::sp(10), 5);
  using namespace du::literals;
  // The literals use the same current scales as the functions: 36 times 0.5 is 18, and 2.5 times 2
  // is 5.
  EXPECT_DOUBLE_EQ(36_w, 18);
  EXPECT_DOUBLE_EQ(2.5_h, 5);
  // Now the width scale is 2 and the height scale 1, which separates r from sp; in the first setup
  // both followed the width.
  DesignScale::setScreenSize(804, 874);
  EXPECT_DOUBLE_EQ(du::r(10), 10) << "r takes the smaller scale";
  EXPECT_DOUBLE_EQ(du::sp(10), 20) << "fonts and icons follow the width";
}

TEST_F(DesignUnitsTest, ScopeConfiguresFromTheScreen) {
  ui::WidgetTester t(ui::DeviceMetrics{.width = 402 * 2, .height = 874});
  // Pumping the scope is enough to set the scale from the device metrics; the test does not call
  // setScreenSize itself.
  t.pumpWidget(DesignScaleScope(ui::Text("x")));
  EXPECT_DOUBLE_EQ(DesignScale::scaleWidth(), 2);
  EXPECT_DOUBLE_EQ(du::h(5), 5);
}

TEST(TokensTest, SpaceAndRadius) {
  // The insets are listed top, right, bottom, left, so a left of 4 lands in the last place and
  // sides that are not named are 0.
  EXPECT_EQ(Space::only({.left = 4}), (ui::EdgeInsets{0, 0, 0, 4}));
  EXPECT_EQ(Space::only({.left = 2, .top = 6}), (ui::EdgeInsets{6, 0, 0, 2}));
  EXPECT_EQ(Space::vertical(8), (ui::EdgeInsets{8, 0, 8, 0}));
  EXPECT_EQ(Space::horizontal(12), (ui::EdgeInsets{0, 12, 0, 12}));
  EXPECT_EQ(Space::all(3), (ui::EdgeInsets{3, 3, 3, 3}));
  // The first two radii are the top corners; the bottom ones stay square.
  EXPECT_EQ(AppRadius::topOnly(16), (ui::BorderRadius{16, 16, 0, 0}));
  EXPECT_EQ(AppRadius::circular(1000), ui::BorderRadius::circular(1000));
  const ui::SizedBox gap = Space::box(std::nullopt, 8);
  // An absent width must stay unset, since a width of 0 would be a real constraint.
  EXPECT_FALSE(gap.args.width.has_value());
  EXPECT_EQ(gap.args.height, 8);
}

TEST(FolderHueTest, TableKeysAndForegrounds) {
  struct Row {
    const char* key;
    std::uint32_t light, dark;
  };
  const Row rows[] = {{"tomato", 0xFFD13415, 0xFFFF977D}, {"amber", 0xFFAB6400, 0xFFFFCA16},
                      {"grass", 0xFF2A7E3B, 0xFF71D083},  {"teal", 0xFF008573, 0xFF0BD8B6},
                      {"blue", 0xFF0D74CE, 0xFF70B8FF},   {"violet", 0xFF6550B9, 0xFFBAA7FF},
                      {"plum", 0xFF953EA3, 0xFFE796F3},   {"pink", 0xFFC2298A, 0xFFFF8DCC}};
  // Must stop the test on a mismatch, because the loop indexes both the values and the rows up to
  // 7.
  ASSERT_EQ(FolderHue::values().size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const FolderHue hue = FolderHue::values()[std::size_t(i)];
    SCOPED_TRACE(rows[i].key);
    // The index is the position in the list, so reordering the hues changes it and has to be
    // matched in the table.
    EXPECT_EQ(hue.index(), i);
    EXPECT_EQ(hue.key(), rows[i].key);
    EXPECT_EQ(FolderHue::fromKey(rows[i].key), hue);
    EXPECT_EQ(hue.foreground(ui::Brightness::light), ui::Color(rows[i].light));
    EXPECT_EQ(hue.foreground(ui::Brightness::dark), ui::Color(rows[i].dark));
  }
  EXPECT_EQ(FolderHue::violet.toString(), "FolderHue.violet");
  // Keys match exactly: other letter case, a leading space, an empty key and an unknown name all
  // give no hue.
  for (const char* bad : {"Tomato", "TEAL", "", " blue", "red"}) EXPECT_FALSE(FolderHue::fromKey(bad)) << bad;
  // An absent key is handled like an unknown one, so callers can pass an optional straight in.
  EXPECT_FALSE(FolderHue::fromKey(std::optional<std::string>()));
}

TEST(FolderHueTest, ForegroundFollowsTheToolkitTheme) {
  // Filled during the build, because this form of foreground needs a context from inside the tree.
  ui::Color seen;
  ui::WidgetTester t;
  t.pumpWidget(ui::Theme(AppTheme::darkTheme().themeData(), ui::Builder([&](ui::BuildContext& c) -> ui::WidgetPtr {
                           seen = FolderHue::grass.foreground(c);
                           return ui::Text("x");
                         })));
  EXPECT_EQ(seen, ui::Color(0xFF71D083));
}

TEST(IconsTest, PhosphorIconSizesAndTints) {
  ui::WidgetTester t;
  t.pumpWidget(ui::Column({.children = {
                               PhosphorIcon("assets/icons/phosphor/regular/bell.svg", {.key = ui::ValueKey("plain")}),
                               AppIcons::phosphor(phosphorAsset(PhosphorWeight::fill, "star"),
                                                  {.key = ui::ValueKey("tinted"), .size = 18, .color = ui::Color(0xFF4835F2),
                                                   .semanticLabel = "Favourite"}),
                           }}));
  // Both icons are in the same tree, so the key picks the icon first and the type then finds the
  // picture inside it.
  const std::string plain = t.nodeProps(ui::find::descendant(ui::find::byKey(ui::ValueKey("plain")), ui::find::byType<ui::SvgPicture>()));
  EXPECT_NE(plain.find("\"src\":\"assets/icons/phosphor/regular/bell.svg\""), std::string::npos) << plain;
  // No size was given, so this is the default of 24 on both sides.
  EXPECT_NE(plain.find("\"width\":24"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\"height\":24"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("\"color\""), std::string::npos) << "no colour: the SVG keeps its own";
  const std::string tinted = t.nodeProps(ui::find::descendant(ui::find::byKey(ui::ValueKey("tinted")), ui::find::byType<ui::SvgPicture>()));
  // The weight becomes the folder and the name becomes the file in the asset path.
  EXPECT_NE(tinted.find("assets/icons/phosphor/fill/star.svg"), std::string::npos) << tinted;
  EXPECT_NE(tinted.find("\"color\":\"#4835F2FF\""), std::string::npos) << tinted;
  EXPECT_NE(tinted.find("Favourite"), std::string::npos) << tinted;
}

TEST(IconsTest, ImageDrawsSvgUntintedAndRasterAsImage) {
  ui::WidgetTester t;
  t.pumpWidget(ui::Column({.children = {AppIcons::image("assets/svg_icons/icon-apple.svg", {.width = 20}),
                                        AppIcons::image("assets/icons/google_sign_in.png", {.width = 20})}}));
  // The same call draws the .svg path as an SvgPicture and the .png path as an Image, one of each.
  EXPECT_EQ(t.count(ui::find::byType<ui::SvgPicture>()), 1u);
  EXPECT_EQ(t.count(ui::find::byType<ui::Image>()), 1u);
  // The colour is unset, so a logo with several colours is not painted over with one tint.
  EXPECT_EQ(t.widget<ui::SvgPicture>(ui::find::byType<ui::SvgPicture>()).args.color, std::nullopt);
  EXPECT_EQ(t.widget<ui::Image>(ui::find::byType<ui::Image>()).args.fit, ui::BoxFit::contain);
}

// The haptic patterns, on the fake loop's virtual time.
class HapticsTest : public ::testing::Test {
 protected:
  // One haptic with its offset from the start of the test, in virtual milliseconds.
  struct Emission {
    std::string kind;
    long long atMs;
  };
  void SetUp() override {
    AppHaptics::reset();
    // The time is taken at the moment of firing, so the pauses inside a pattern can be checked.
    // The sink captures the fixture and must be gone before it is destroyed.
    AppHaptics::setSink([this](HapticFeedback f) {
      emissions.push_back({testing::feedbackName(f), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         loop.now() - start).count()});
    });
    start = loop.now();
  }
  void TearDown() override { AppHaptics::reset(); }
  // Leaves the times out, for tests that check just which haptics played and in what order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : emissions) out.push_back(e.kind);
    return out;
  }
  FakeEventLoop loop;
  TimePoint start;
  std::vector<Emission> emissions;
};

TEST_F(HapticsTest, ErrorPlaysInFullWithItsPauses) {
  AppHaptics::error();
  // The call starts the pattern and the loop plays the rest of it; one virtual second is far more
  // than the 140 ms it needs.
  loop.elapse(1s);
  ASSERT_EQ(emissions.size(), 3u);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"haptic:light", "haptic:light", "haptic:heavy"}));
  // Two pauses of 70 ms: impacts at 0, 70 and 140.
  EXPECT_EQ(emissions[1].atMs, 70);
  EXPECT_EQ(emissions[2].atMs, 140);
}

TEST_F(HapticsTest, GuardedPatternWithin300msOfAnyEmissionIsDropped) {
  AppHaptics::success();
  loop.elapse(200ms);
  AppHaptics::error();  // 90 ms after the success's second impact
  loop.elapse(1s);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"haptic:light", "haptic:medium"}));

  // The full second that has passed also puts the next tap well outside the guard window.
  emissions.clear();
  AppHaptics::tap();
  // One millisecond short of the window, so the warning that follows is still dropped.
  loop.elapse(299ms);
  AppHaptics::warning();  // suppressed by the tap
  AppHaptics::selection();  // never suppressed
  // The selection restarted the window. Counted from the tap, 599 ms have passed, but from the
  // selection exactly 300, so this tests the inclusive edge.
  loop.elapse(300ms);
  AppHaptics::warning();  // exactly 300 ms after the selection: plays
  loop.elapse(1s);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"haptic:light", "haptic:selection", "haptic:medium", "haptic:light"}));
}

TEST_F(HapticsTest, CelebrateIgnoresTheGuard) {
  AppHaptics::action();
  // Called with no time in between, where a guarded pattern would be dropped. The first medium
  // below is the action; the other five haptics belong to the celebration.
  AppHaptics::celebrate();
  loop.elapse(1s);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"haptic:medium", "haptic:light", "haptic:light", "haptic:medium",
                                               "haptic:medium", "haptic:heavy"}));
  // The sum of the four pauses, 420 ms after the start.
  EXPECT_EQ(emissions.back().atMs, 100 + 80 + 60 + 180);
}

TEST_F(HapticsTest, SwitchOffSilencesEverythingAndKeepsTheLastTime) {
  AppHaptics::tap();
  const auto last = AppHaptics::lastFiredAt();
  ASSERT_TRUE(last);
  AppHaptics::setEnabled(false);
  // Gets past the guard window, so the silence that follows can come only from the switch.
  loop.elapse(1s);
  AppHaptics::tap();
  AppHaptics::selection();
  AppHaptics::action();
  AppHaptics::success();
  AppHaptics::celebrate();
  loop.elapse(1s);
  EXPECT_EQ(emissions.size(), 1u);
  // Muted calls leave the time of the last haptic alone, so they cannot hold back a pattern after
  // the switch is turned on again.
  EXPECT_EQ(AppHaptics::lastFiredAt(), last);

  // Turned off in the middle of a pattern: the rest does not play.
  AppHaptics::setEnabled(true);
  emissions.clear();
  AppHaptics::error();
  // Falls between the second impact at 70 ms and the third at 140 ms.
  loop.elapse(100ms);
  AppHaptics::setEnabled(false);
  loop.elapse(1s);
  // The heavy impact is missing: the switch is consulted during the pattern, not just at its
  // start.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"haptic:light", "haptic:light"}));
}

TEST_F(HapticsTest, GuardUsesMonotonicTimeNotTheWallClock) {
  AppHaptics::tap();
  // The device clock jumps an hour ahead (or back): the guard still sees no time pass.
  loop.clock().advance(std::chrono::hours(1));
  // No loop time has passed since the tap, so this is dropped although the wall clock says an
  // hour.
  AppHaptics::warning();
  // The wall clock is now an hour behind its start. A guard based on it would see negative time
  // and go on dropping patterns.
  loop.clock().advance(-std::chrono::hours(2));
  // Just over the 300 ms window in loop time, so the next warning plays.
  loop.elapse(350ms);
  AppHaptics::warning();
  loop.elapse(1s);
  // The first light is the tap; medium and light are the one warning that got through.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"haptic:light", "haptic:medium", "haptic:light"}));
}

}  // namespace
}  // namespace tess::app
