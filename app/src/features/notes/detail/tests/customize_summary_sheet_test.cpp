/*
 * Checks the pure functions behind the summary length sheet: mapping a pointer position to one of
 * three stops, and deriving the sheet's view from the options, the chosen length and the default
 * switch.
 */
#include <gtest/gtest.h>

#include "tess/app/features/notes/detail/customize_summary_sheet.hpp"

namespace tess::app {
namespace {

// The cases fit stops at 12, 112 and 212 on a 224-wide slider: 61 still gives stop 0 and 63 gives
// stop 1. A width of 24 or less yields no stop.
TEST(SummaryLengthSlider, PositionsPickTheNearestStopAndANarrowSliderIgnoresInput) {
  struct Case {
    double x, width;
    std::optional<int> stop;
  } cases[] = {
      {0, 224, 0},    {61, 224, 0},   {63, 224, 1},   {112, 224, 1},  {161, 224, 1},
      {163, 224, 2},  {500, 224, 2},  {-40, 224, 0},  {10, 24, std::nullopt}, {10, 20, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(summaryLengthStopAt(c.x, c.width), c.stop) << c.x << " of " << c.width;
  for (int s = 0; s < 3; ++s) EXPECT_EQ(stopOf(summaryLengthAtStop(s)), s);
}

TEST(CustomizeSummarySheet, ApplicableWhenTheLengthChangesOrTheDefaultIsAsked) {
  CustomizeSummaryOptions o;
  o.currentLength = SummaryLength::medium;
  auto v = customizeSummaryView(o, SummaryLength::medium, false);
  EXPECT_FALSE(v.changed);
  EXPECT_FALSE(v.applicable);
  EXPECT_TRUE(customizeSummaryView(o, SummaryLength::long_, false).applicable);
  // Without the option the choice does not count.
  EXPECT_FALSE(customizeSummaryView(o, SummaryLength::medium, true).applicable);
  o.showSetAsDefaultOption = true;
  EXPECT_TRUE(customizeSummaryView(o, SummaryLength::medium, true).applicable);
  // The saved default is read through a callback. It returns short here, so choosing short matches
  // it and medium does not.
  o.userDefault = [] { return std::optional<SummaryLength>(SummaryLength::short_); };
  EXPECT_TRUE(customizeSummaryView(o, SummaryLength::short_, false).alreadyDefault);
  EXPECT_FALSE(customizeSummaryView(o, SummaryLength::medium, false).alreadyDefault);
}

}  // namespace
}  // namespace tess::app
