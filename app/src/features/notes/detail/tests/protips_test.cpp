/*
 * Checks which protips a note's context lets through, where the rotation starts and how a swipe
 * moves it, when the card offers its phone-call tip, and when a summary is short enough for tips.
 * The logic tests call plain functions; only the card test pumps a widget, with the device's
 * eligibility overridden in a provider container. Pools hold pointers into the catalogue, so the
 * tests compare them as 1-based positions.
 */
#include <gtest/gtest.h>

#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/protips.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

// The catalogue positions (1-based) of a pool.
std::vector<int> numbers(const std::vector<const Protip*>& pool) {
  std::vector<int> out;
  // Pointer subtraction gives the position only because the pool points into the catalogue's own
  // array; a pool of copies would make it meaningless.
  for (const auto* t : pool) out.push_back(int(t - Protip::catalog().data()) + 1);
  return out;
}

TEST(Protips, PoolsFollowTheFourTestsInCatalogueOrder) {
  // Stops the test if the catalogue changes size, since the positions listed below could then
  // stand for other tips.
  ASSERT_EQ(Protip::catalog().size(), 31u);
  // The first two cases differ only in the last flag, and only tip 7 drops out of the pool with
  // it.
  struct Case {
    const char* what;
    ProtipContext context;
    std::vector<int> tips;
  } cases[] = {
      {"first-time recording while uploading, phone calls possible",
       {"audio_recording", false, ProtipPhase::uploading, true, true},
       {1, 2, 4, 7, 8, 11, 12, 14, 15, 16, 18, 22, 23, 24, 25, 26, 28, 30}},
      {"the same without phone calls",
       {"audio_recording", false, ProtipPhase::uploading, true, false},
       {1, 2, 4, 8, 11, 12, 14, 15, 16, 18, 22, 23, 24, 25, 26, 28, 30}},
      {"returning meeting while creating",
       {"meeting_recording", false, ProtipPhase::creating, false, false},
       {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
  };
  // Comparing whole vectors checks the order as well as the members.
  for (const auto& c : cases) EXPECT_EQ(numbers(protipsFor(c.context)), c.tips) << c.what;

  auto has = [](const ProtipContext& c, int n) {
    auto v = numbers(protipsFor(c));
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  const ProtipContext pdf{"document", false, ProtipPhase::processing, false, false};
  const ProtipContext image{"document", true, ProtipPhase::processing, false, false};
  // The two documents differ only in the second flag, and tip 17 comes with it.
  EXPECT_TRUE(has(pdf, 11) && has(pdf, 31) && !has(pdf, 17));
  EXPECT_TRUE(has(image, 11) && has(image, 17) && has(image, 31));
  for (int n : {5, 6, 11, 13, 17, 30, 31}) EXPECT_FALSE(has({"text", false, ProtipPhase::processing, true, true}, n)) << n;
}

TEST(Protips, FirstTimeUsersStartTipsAndSwipes) {
  Note sample;
  sample.isSampleNote = true;
  EXPECT_TRUE(isFirstTimeUserForTips({}));
  // A sample note does not count: two real notes and a sample still make a first-time user, three
  // real notes do not.
  EXPECT_TRUE(isFirstTimeUserForTips({Note{}, Note{}, sample}));
  EXPECT_FALSE(isFirstTimeUserForTips({Note{}, Note{}, Note{}}));

  auto pool = protipsFor(ProtipContext{"text", false, ProtipPhase::creating, false, false});
  EXPECT_EQ(protipStartIndex(pool, pool.back()->id, 5), 0u);  // after the last one comes the first
  EXPECT_EQ(protipStartIndex(pool, pool[2]->id, 5), 3u);
  // An id that is not in the pool falls back to the third argument, which wraps round the pool:
  // size + 1 gives 1.
  EXPECT_EQ(protipStartIndex(pool, std::string("gone"), 5), 5u);
  EXPECT_EQ(protipStartIndex(pool, std::nullopt, pool.size() + 1), 1u);

  // The threshold is exclusive: 200 either way stays put, 201 moves. A negative distance goes
  // forward.
  EXPECT_EQ(protipSwipeStep(-201), 1);
  EXPECT_EQ(protipSwipeStep(201), -1);
  EXPECT_EQ(protipSwipeStep(200), 0);
  EXPECT_EQ(protipSwipeStep(-200), 0);
}

// The card offers the call-recording tip only on a device that records calls, as the recording
// feature answers it.
TEST(ProtipCardTest, TheCallRecordingTipFollowsTheDevicesEligibility) {
  using namespace std::chrono_literals;
  for (const bool eligible : {false, true}) {
    ui::WidgetTester t;
    ProviderContainer c({recording::phoneCallRecordingEligibleProvider.overrideWithValue(
        std::function<Future<bool>()>([eligible] { return Future<bool>::value(eligible); }))});
    Note note;
    note.id = "n1";
    t.pumpWidget(ui::ProviderScope::withContainer(c, ProtipCard(note, ProtipPhase::creating)));
    t.pump();
    bool shown = false;
    // Looks up to 40 times with 6 s pumped after each look, 240 s in all; an ineligible device has
    // to get through every round without the tip.
    for (int i = 0; i < 40 && !shown; ++i) {
      shown = t.any(ui::find::byKey(ui::ValueKey("protip_phone_call")));
      t.pump(6s);
    }
    EXPECT_EQ(shown, eligible) << (eligible ? "eligible" : "not eligible");
    // Takes the card out of the tree while its container is still alive, as both go at the end of
    // the round.
    t.pumpWidget(ui::SizedBox::shrink());
    t.pump();
  }
}

TEST(SummaryTips, ShortSummariesByWordsInAnyScript) {
  // Apostrophes split words: Hello, world, It, s, 5, o, clock.
  EXPECT_EQ(summaryWordCount("Hello, world! It's 5 o'clock"), 7);
  std::string nineteen, twenty;
  // The trailing space adds no word, so this is 19, the longest count still short.
  for (int i = 0; i < 19; ++i) nineteen += "word ";
  twenty = nineteen + "word";
  EXPECT_TRUE(SummaryTipsSection::shouldShow(nineteen));
  EXPECT_FALSE(SummaryTipsSection::shouldShow(twenty));
  EXPECT_TRUE(SummaryTipsSection::shouldShow(""));
  // Twenty-four Greek words are not a short summary.
  std::string greek;
  for (int i = 0; i < 24; ++i) greek += "λέξη ";
  EXPECT_FALSE(SummaryTipsSection::shouldShow(greek));
}

}  // namespace
}  // namespace tess::app
