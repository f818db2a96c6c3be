#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/toolkit/draggable_sheet.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;

namespace {

DraggableScrollableSheet::Args toolsSheet(std::function<void()> onDismiss = {}) {
  return {.initialChildSize = 0.9,
          .minChildSize = 0.5,
          .maxChildSize = 0.95,
          .snap = true,
          .snapSizes = {0.9},
          .header = SizedBox({.key = ValueKey("header"), .height = 40}),
          .body = Text("body"),
          .onDismiss = std::move(onDismiss)};
}

double sheetHeight(WidgetTester& t) {
  return nlohmann::json::parse(t.nodeProps(find::byKey(ValueKey("draggable_sheet"))))["height"].get<double>();
}

}  // namespace

TEST(DraggableScrollableSheet, ReleasesSettleOnTheNearestSnapSizeOrFlingToTheNext) {
  const auto a = toolsSheet();
  struct Case {
    double size, velocity;
    std::optional<double> expected;
  };
  for (const Case& c : std::vector<Case>{
           {0.65, 0, 0.5},       // nearest stop
           {0.75, 0, 0.9},       // the snap size between the ends
           {0.93, 0, 0.95},      // the largest size
           {0.6, -900, 0.9},     // a fling up goes to the next stop above
           {0.92, -900, 0.95},
           {0.88, 900, 0.5},     // a fling down to the next stop below
           {0.5, 900, std::nullopt},    // flung down from the smallest size: closes
           {0.45, 0, 0.5},       // a little below the smallest size springs back
           {0.35, 0, std::nullopt},     // far below it closes
       })
    EXPECT_EQ(DraggableScrollableSheet::settle(a, c.size, c.velocity), c.expected) << c.size << " " << c.velocity;

  auto free = a;
  free.snap = false;
  EXPECT_EQ(DraggableScrollableSheet::settle(free, 0.7, 0), 0.7);
  EXPECT_EQ(DraggableScrollableSheet::settle(free, 0.7, -900), 0.7);
}

TEST(DraggableScrollableSheet, TheHeaderDragsTheSheetWithinItsBoundsAndFarDownCloses) {
  WidgetTester t(DeviceMetrics{.width = 400, .height = 800});
  int dismissed = 0;
  t.pumpWidget(DraggableScrollableSheet(toolsSheet([&] { ++dismissed; })));
  EXPECT_EQ(sheetHeight(t), 720);

  // Down by 200 points (0.25 of the screen), released slowly: 0.65 settles on 0.5.
  t.drag(find::byKey(ValueKey("header")), {0, 200});
  t.pump();
  EXPECT_LE(sheetHeight(t), 520);
  EXPECT_GT(sheetHeight(t), 400);
  t.pump(100ms);
  t.pump(120ms);
  EXPECT_EQ(sheetHeight(t), 400);

  // A fling up from 0.5 goes to 0.9; a long drag up stops at 0.95.
  t.fling(find::byKey(ValueKey("header")), {0, -40}, 1200);
  t.pump(250ms);
  EXPECT_EQ(sheetHeight(t), 720);
  t.drag(find::byKey(ValueKey("header")), {0, -400});
  t.pump(250ms);
  EXPECT_EQ(sheetHeight(t), 760);
  EXPECT_EQ(dismissed, 0);

  // From the smallest size, a pull of 120 points (0.15 of the screen) further down closes it.
  t.drag(find::byKey(ValueKey("header")), {0, 360});
  t.pump(250ms);
  EXPECT_EQ(sheetHeight(t), 400);
  t.drag(find::byKey(ValueKey("header")), {0, 120});
  t.pump();
  EXPECT_EQ(dismissed, 1);
}

TEST(DraggableScrollableSheet, AListBuiltOnTheSheetsControllerDragsTheSheetBeforeItScrolls) {
  WidgetTester t(DeviceMetrics{.width = 400, .height = 800});
  ScrollController* list = nullptr;
  int dismissed = 0;
  t.pumpWidget(DraggableScrollableSheet({.initialChildSize = 0.6,
                                         .minChildSize = 0.4,
                                         .maxChildSize = 0.9,
                                         .header = SizedBox({.key = ValueKey("header"), .height = 40}),
                                         .bodyBuilder =
                                             [&](ScrollController& c) -> WidgetPtr {
                                               list = &c;
                                               return SingleChildScrollView({.controller = &c}, Text("rows", {.key = ValueKey("rows")}));
                                             },
                                         .onDismiss = [&] { ++dismissed; }}));
  ASSERT_NE(list, nullptr);
  EXPECT_NEAR(sheetHeight(t), 480, 0.01);
  // The page reports a list 1000 points longer than its viewport.
  list->reportPosition({.pixels = 0, .maxScrollExtent = 1000, .viewportDimension = 440});
  t.pump();

  // Up by 100 on the rows: the sheet grows, the list stays at its top.
  t.drag(find::byKey(ValueKey("rows")), {0, -100});
  t.pump();
  EXPECT_NEAR(sheetHeight(t), 580, 0.01);
  EXPECT_NEAR(list->offset(), 0, 0.01);

  // Up by 300: 140 take the sheet to its largest size (720), the other 160 scroll the list.
  t.drag(find::byKey(ValueKey("rows")), {0, -300});
  t.pump();
  EXPECT_NEAR(sheetHeight(t), 720, 0.01);
  EXPECT_NEAR(list->offset(), 160, 0.01);

  // At its largest size with the list scrolled, the list scrolls by itself: no drags of the sheet.
  EXPECT_THROW(t.drag(find::byKey(ValueKey("rows")), {0, 100}), std::logic_error);

  // Scrolled back to its top (by the page), a drag down on the list shrinks the sheet again.
  list->reportPosition({.pixels = 0, .maxScrollExtent = 1000, .viewportDimension = 640});
  t.pump();
  t.drag(find::byKey(ValueKey("rows")), {0, 200});
  t.pump();
  EXPECT_NEAR(sheetHeight(t), 520, 0.01);
  EXPECT_EQ(dismissed, 0);

  // Far below the smallest size it closes, as from the header.
  t.drag(find::byKey(ValueKey("rows")), {0, 300});
  t.pump();
  EXPECT_EQ(dismissed, 1);
}
