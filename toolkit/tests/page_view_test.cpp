// Page views and their controller: the first frame on the initial page, slides that land on their
// page, and reports from the page that arrive late.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/scroll.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class PageViewTest : public ::testing::Test {
 protected:
  void show(PageController& c, ScrollPhysics physics = ScrollPhysics::never) {
    WidgetList pages;
    for (int i = 0; i < 5; ++i) pages.push_back(Text("page " + std::to_string(i)));
    t.pumpWidget(PageView({.key = ValueKey("pv"), .controller = &c, .onPageChanged = [this](int p) { changes.push_back(p); }, .physics = physics},
                          pages));
  }
  json props() { return json::parse(t.nodeProps(find::byKey(ValueKey("pv")))); }
  // Where the view was asked to stand, in pages (none when it was never asked).
  double offsetPages() {
    json p = props();
    return p.contains("offsetPages") ? p["offsetPages"].get<double>() : -1;
  }
  bool sliding() { return props().value("sliding", false); }
  int request() { return props().value("offsetRequest", 0); }
  // A report of the page, measured when the app's request `request` was the last it had.
  void report(double offset, double viewport, int request, bool userStart = false) {
    t.sendEvent(find::byKey(ValueKey("pv")), "scroll",
                json{{"offset", offset}, {"extent", viewport * 4}, {"viewport", viewport}, {"request", request}, {"userStart", userStart}}.dump());
  }

  WidgetTester t;
  std::vector<int> changes;
};

TEST_F(PageViewTest, TheFirstFrameStandsOnTheInitialPage) {
  PageController c(3);
  show(c);
  // Before the page has told any width, the view is asked for page 3 in pages.
  EXPECT_EQ(offsetPages(), 3);
  EXPECT_FALSE(sliding());
  EXPECT_EQ(c.page(), 3);
  // The page's first report (from before it applied the request) does not take the view to 0.
  report(0, 390, 0);
  report(0, 390, request() - 1);
  EXPECT_EQ(c.page(), 3);
  EXPECT_EQ(c.position().pixels, 3 * 390);
  EXPECT_TRUE(changes.empty());
  // A view at its first page needs no request.
  PageController first;
  show(first);
  EXPECT_FALSE(props().contains("offsetPages"));
  EXPECT_FALSE(props().contains("offset"));
}

TEST_F(PageViewTest, ASlideMovesFrameByFrameAndLandsExactlyOnItsPage) {
  PageController c;
  show(c);
  report(0, 390, 0);
  c.animateToPage(3, 300, Curves::easeInOut);
  // Frames come late and unevenly; the page keeps reporting where it was a frame or more ago.
  const int steps[] = {7, 33, 5, 61, 17, 90, 41};
  std::vector<double> seen;
  double last = 0;
  for (int ms : steps) {
    t.pump(std::chrono::milliseconds(ms));
    seen.push_back(offsetPages());
    report(last * 390, 390, request() - 1);
    last = offsetPages();
    // Only the target is ever told, once the view has left page 0.
    for (int p : changes) EXPECT_EQ(p, 3);
  }
  t.pump(200ms);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << i;
  EXPECT_GT(seen.front(), 0);
  EXPECT_LT(seen[seen.size() - 2], 3);
  EXPECT_EQ(offsetPages(), 3.0);
  EXPECT_FALSE(sliding());
  EXPECT_FALSE(c.isSliding());
  EXPECT_EQ(c.page(), 3);
  EXPECT_EQ(changes, std::vector<int>{3});
  // Late reports of the slide, arriving after it ended, leave the page alone.
  report(2.1 * 390, 390, request() - 2);
  report(2.9 * 390, 390, request() - 1);
  EXPECT_EQ(c.page(), 3);
  EXPECT_EQ(changes, std::vector<int>{3});
  EXPECT_EQ(offsetPages(), 3.0);
  // A slide cut short by a frame that comes after its whole duration still lands on the page.
  c.animateToPage(1, 300, Curves::easeInOut);
  t.pump(1500ms);
  EXPECT_EQ(offsetPages(), 1.0);
  EXPECT_EQ(c.page(), 1);
  EXPECT_EQ(changes, (std::vector<int>{3, 1}));
}

TEST_F(PageViewTest, ANewSlideStartsWhereTheViewStands) {
  PageController c;
  show(c);
  report(0, 390, 0);
  c.animateToPage(2, 300, Curves::easeInOut);
  t.pump(17ms);
  t.pump(133ms);
  const double mid = offsetPages();
  ASSERT_GT(mid, 0.5);
  ASSERT_LT(mid, 1.5);
  EXPECT_EQ(c.page(), 2);
  // Back to 0 from the middle: no jump to either end, down along the way, exactly on 0.
  c.animateToPage(0, 300, Curves::easeInOut);
  double last = mid;
  for (int i = 0; i < 12; ++i) {
    t.pump(std::chrono::milliseconds(i % 2 ? 16 : 31));
    EXPECT_LE(offsetPages(), last + 1e-9) << i;
    EXPECT_GE(offsetPages(), 0) << i;
    last = offsetPages();
  }
  t.pump(300ms);
  EXPECT_EQ(offsetPages(), 0.0);
  EXPECT_EQ(c.page(), 0);
  EXPECT_EQ(changes, (std::vector<int>{2, 0}));
  // Next and Previous go on from the target of a slide under way.
  c.nextPage(300);
  c.nextPage(300);
  t.pump(16ms);
  t.pump(400ms);
  EXPECT_EQ(offsetPages(), 2.0);
  c.previousPage(0);
  EXPECT_EQ(c.page(), 1);
  t.pump();
  EXPECT_EQ(offsetPages(), 1.0);
}

TEST_F(PageViewTest, AWidthChangeDuringASlideKeepsItsPagesAndItsEnd) {
  PageController c;
  show(c);
  report(0, 390, 0);
  c.animateToPage(4, 300, Curves::linear);
  t.pump(16ms);
  t.pump(100ms);
  const double before = offsetPages();
  // The screen turns narrower mid-slide: the page measures the old offset in the new width.
  report(before * 390, 300, request());
  EXPECT_DOUBLE_EQ(c.position().pixels, before * 300);
  EXPECT_EQ(c.position().viewportDimension, 300);
  t.pump(16ms);
  EXPECT_GT(offsetPages(), before);
  t.pump(400ms);
  EXPECT_EQ(offsetPages(), 4.0);
  EXPECT_EQ(c.position().pixels, 4 * 300);
  // At rest, a wider screen keeps the page.
  report(4 * 300, 420, request());
  EXPECT_EQ(c.page(), 4);
  EXPECT_EQ(c.position().pixels, 4 * 420);
  EXPECT_EQ(changes, std::vector<int>{4});
}

TEST_F(PageViewTest, TheUsersSwipeTakesOverWhereTheUserMayScroll) {
  PageController swiped;
  show(swiped, ScrollPhysics::always);
  report(0, 390, 0);
  swiped.animateToPage(3, 300);
  t.pump(16ms);
  ASSERT_LT(offsetPages(), 0.5);
  // The user's finger stops the slide; the reports lead from there.
  report(0.2 * 390, 390, request(), true);
  EXPECT_FALSE(swiped.isSliding());
  report(1.4 * 390, 390, request());
  EXPECT_EQ(swiped.page(), 1);
  report(2 * 390, 390, request());
  EXPECT_EQ(swiped.page(), 2);
  EXPECT_EQ(changes, (std::vector<int>{1, 2}));
  changes.clear();
  // A view the user may not scroll keeps its slide whatever the page marks.
  PageController fixed;
  show(fixed, ScrollPhysics::never);
  report(0, 390, 0);
  fixed.animateToPage(2, 300);
  t.pump(16ms);
  report(0.1 * 390, 390, request(), true);
  EXPECT_TRUE(fixed.isSliding());
  t.pump(400ms);
  EXPECT_EQ(offsetPages(), 2.0);
  EXPECT_EQ(changes, std::vector<int>{2});
}

}  // namespace
