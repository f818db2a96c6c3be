/*
 * Tests the second-note card and the paged funnel: which wording a list of notes yields, how the
 * pages slide, and what is logged along the way. The wording test is a plain table over one
 * function. The widget tests share a fixture that pushes a page over a home route and swaps in a
 * recording analytics object. They tap by key, pump time by hand, then compare what is on screen,
 * the page position and the logged lines, whose order counts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "intro_test_support.hpp"
#include "tess/app/features/feature_intro/second_note_funnel.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using Lines = std::vector<std::string>;

// Notes other than the sample all get the id "n", so the two-note case below holds two entries
// with one id and still expects no card.
Note funnelNote(NoteInput input, bool sample = false) {
  Note n;
  n.id = sample ? "sample" : "n";
  n.input = std::move(input);
  n.isSampleNote = sample;
  return n;
}

// An empty `seconds` stands for a recording whose length is unknown, which is not the same as a
// length of 0.
NoteInput funnelRecordingOf(std::optional<std::int64_t> seconds) {
  NoteInput::AudioRecording r;
  r.durationSeconds = seconds;
  return r;
}

TEST(SecondNoteVariantTest, OneNoteBesidesTheSampleChoosesTheWordingByItsLength) {
  using V = std::optional<SecondNoteCardVariant>;
  // At 30 s the sample would earn the short wording if it counted, so the sample-only row proves
  // that it is left out. In the 121 s row, counting it would make two notes and no card.
  const Note sample = funnelNote(funnelRecordingOf(30), true);
  // The limit is inclusive: 120 s still gets everyNoteIsAStart and 121 s gets makeItAHabit, as do
  // an unknown length and a text note. With `complete` false there is no card even for one short
  // note, since pages not yet loaded may hold more.
  struct Case {
    const char* what;
    bool flag, complete;
    std::vector<Note> notes;
    V expected;
  } cases[] = {
      {"no notes", true, true, {}, std::nullopt},
      {"only the sample", true, true, {sample}, std::nullopt},
      {"120 s", true, true, {funnelNote(funnelRecordingOf(120))}, SecondNoteCardVariant::everyNoteIsAStart},
      {"121 s beside the sample", true, true, {sample, funnelNote(funnelRecordingOf(121))}, SecondNoteCardVariant::makeItAHabit},
      {"recording without a length", true, true, {funnelNote(funnelRecordingOf(std::nullopt))}, SecondNoteCardVariant::makeItAHabit},
      {"a text note", true, true, {funnelNote(NoteInput::Text{"hello"})}, SecondNoteCardVariant::makeItAHabit},
      {"two notes", true, true, {funnelNote(funnelRecordingOf(10)), funnelNote(funnelRecordingOf(10))}, std::nullopt},
      {"more pages to load", true, false, {funnelNote(funnelRecordingOf(10))}, std::nullopt},
      {"flag off", false, true, {funnelNote(funnelRecordingOf(10))}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secondNoteCardVariantFor(c.flag, c.complete, c.notes), c.expected) << c.what;
  EXPECT_EQ(analyticsValue(SecondNoteCardVariant::everyNoteIsAStart), "every_note_is_a_start");
}

class SecondNoteFunnelTest : public ::testing::Test {
 protected:
  // Pushes the page over "home" instead of starting on it, so that closing has a route to return
  // to. Settling ends the entry transition before the test taps. Repeated calls reuse the same
  // container, so provider state carries over.
  void show(std::function<WidgetPtr()> page) {
    t.pumpWidget(ProviderScope::withContainer(
        container, Theme(AppTheme::lightTheme().themeData(),
                         ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [] {
                                         return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("home"); });
                                       }})))));
    t.state<NavigatorState>(find::byType<Navigator>()).push(std::make_shared<PageRoute>([page](BuildContext&) { return page(); })).ignore();
    t.pumpAndSettle();
  }
  WidgetTester t;
  // Must stay declared before `container`, whose initializer reads it: members are initialized in
  // declaration order.
  std::shared_ptr<IntroAnalytics> analytics = std::make_shared<IntroAnalytics>();
  ProviderContainer container{{coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(analytics))}};
  // Reads the pager's state from its node properties. A missing property falls back to 0.0 or
  // false, which looks like the first page at rest.
  nlohmann::json pageView() { return nlohmann::json::parse(t.nodeProps(find::byKey(ValueKey("funnel_pages")))); }
  double pagesAt() { return pageView().value("offsetPages", 0.0); }
  bool pagesSliding() { return pageView().value("sliding", false); }
  Lines names() {
    Lines out;
    for (const auto& e : analytics->events) out.push_back(e);
    return out;
  }
};

TEST_F(SecondNoteFunnelTest, PagesForwardLogsEachScreenAndCreatesAfterClosing) {
  int opened = 0;
  bool homeWhenOpened = false;
  // Samples the navigator inside the callback, because a check after the test has settled could
  // not tell whether the funnel closed before or after the opener ran.
  container.read(secondNoteNewNoteOpenerProvider.notifier()).set([&] {
    ++opened;
    homeWhenOpened = !t.state<NavigatorState>(find::byType<Navigator>()).canPop();
  });
  show([] { return SecondNoteFunnelPage(); });
  EXPECT_TRUE(t.any(find::text("Tessivane works better with more context")));
  // The skeleton lines of the four cards wrap within their panels (two lines a card).
  EXPECT_GE(t.count(find::byType<Wrap>()), 8u);
  // Next slides the pages over 250 ms; the page reached is logged once the slide is half way.
  t.tap(find::byKey(ValueKey("funnel_next")));
  // Still short of half way, so just the first screen's view and the tap are logged.
  t.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(names().size(), 2u);
  EXPECT_TRUE(pagesSliding());
  t.pumpAndSettle();
  EXPECT_EQ(pagesAt(), 1.0);
  EXPECT_TRUE(t.any(find::text("Journalling")));
  t.tap(find::byKey(ValueKey("funnel_next")));
  t.pumpAndSettle();
  EXPECT_EQ(pagesAt(), 2.0);
  EXPECT_FALSE(pagesSliding());
  EXPECT_TRUE(t.any(find::text("Apartment Hunt")));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("funnel_next"))));
  t.tap(find::byKey(ValueKey("funnel_create")));
  t.pumpAndSettle();
  // Runs the clock on a little, so that an opener call made some time after the close is counted
  // too.
  t.pump(std::chrono::milliseconds(400));
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(homeWhenOpened);
  EXPECT_TRUE(t.any(find::text("home")));
  // The full list also proves that leaving through the create button logs no dismissal.
  EXPECT_EQ(names(), (Lines{"second_note_funnel_screen_viewed screen=1", "second_note_funnel_next_tapped screen=1",
                            "second_note_funnel_screen_viewed screen=2", "second_note_funnel_next_tapped screen=2",
                            "second_note_funnel_screen_viewed screen=3", "second_note_funnel_create_note_tapped"}));
}

TEST_F(SecondNoteFunnelTest, ASecondNextEarlyInTheSlideGoesOnToTheLastPage) {
  show([] { return SecondNoteFunnelPage(); });
  t.tap(find::byKey(ValueKey("funnel_next")));
  t.pump(std::chrono::milliseconds(50));
  ASSERT_TRUE(pagesSliding());
  // Guards the premise: past half way the second tap would be an ordinary one from the second
  // page. The tap has to count from the page being slid to (0 to 1, then 2), as counting from the
  // nearest page would end at 1.0.
  ASSERT_LT(pagesAt(), 0.5);
  t.tap(find::byKey(ValueKey("funnel_next")));
  t.pumpAndSettle();
  EXPECT_EQ(pagesAt(), 2.0);
  EXPECT_TRUE(t.any(find::byKey(ValueKey("funnel_create"))));
  EXPECT_FALSE(t.any(find::byKey(ValueKey("funnel_next"))));
}

TEST_F(SecondNoteFunnelTest, TheCardLogsItsFirstShowingOnceAndEveryTap) {
  int opens = 0;
  // Both passes share one container and one analytics object, so the second showing adds a tap
  // line but no second shown line.
  for (int i = 0; i < 2; ++i) {
    show([&] { return SecondNoteCard(SecondNoteCardVariant::makeItAHabit, [&] { ++opens; }); });
    EXPECT_TRUE(t.any(find::text("Make this a habit")));
    t.tap(find::byKey(ValueKey("second-note-card")));
  }
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(names(), (Lines{"second_note_card_shown variant=make_it_a_habit", "second_note_card_tapped variant=make_it_a_habit",
                            "second_note_card_tapped variant=make_it_a_habit"}));
  show([] { return SecondNoteFunnelPage(); });
  t.tap(find::byKey(ValueKey("funnel_close")));
  t.pumpAndSettle();
  EXPECT_EQ(names().back(), "second_note_funnel_dismissed screen=1");
}

}  // namespace
}  // namespace tess::app
