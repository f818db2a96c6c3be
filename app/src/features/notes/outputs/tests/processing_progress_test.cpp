// The estimator's tables and the progress state of a note being made, on a fake clock.
#include "tess/app/features/notes/outputs/processing_progress.hpp"

#include <gtest/gtest.h>

#include "outputs_test_support.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace outputs_testing;
using namespace std::chrono;
using Est = ProcessingTimeEstimator;

TEST(ProcessingTimeEstimatorTest, EstimatesFromTheAnchorTables) {
  struct Case {
    std::optional<std::int64_t> content;
    bool youtube;
    std::optional<std::int64_t> total;
  };
  // Zero, negative and absent durations give no estimate. The same 120 s cost 30 s as a plain
  // recording but 95 s from YouTube.
  const Case cases[] = {
      {60, false, 26},   {120, false, 30},  {600, false, 51},   {3600, false, 146}, {7200, false, 276},
      {120, true, 95},   {600, true, 110},  {7200, true, 414},  {0, false, std::nullopt},
      {-5, true, std::nullopt}, {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or(-1));
    EXPECT_EQ(Est::estimateProcessingSeconds(c.content, c.youtube), c.total);
  }
  EXPECT_EQ(Est::estimateTranscriptionSeconds(1'000'000, false), 1800);  // capped beyond the last anchor
  EXPECT_THROW(Est::interpolateAnchors({}, 5, 10), std::logic_error);
}

TEST(ProcessingTimeEstimatorTest, DisplayFractionAndRemainingText) {
  // The expected values follow 1 - exp(-1.5 * elapsed / estimate): 10 of 51 s gives 0.255, and the
  // full 51 s gives 0.777, so the bar still has room when the estimate runs out.
  EXPECT_NEAR(Est::calculateDisplayProgress(seconds(10), 51), 0.255, 0.001);
  EXPECT_NEAR(Est::calculateDisplayProgress(seconds(25), 51), 0.521, 0.001);
  // Unrounded, 51.9 s would give about 0.783, outside the tolerance.
  EXPECT_NEAR(Est::calculateDisplayProgress(milliseconds(51'900), 51), 0.777, 0.001);  // whole seconds
  // At twice the estimate the curve reaches 0.9502, so this exact 0.95 pins the cap.
  EXPECT_DOUBLE_EQ(Est::calculateDisplayProgress(seconds(102), 51), 0.95);
  EXPECT_DOUBLE_EQ(Est::calculateDisplayProgress(seconds(10), 0), 0.0);

  auto text = [](std::int64_t estimate, std::int64_t elapsed) {
    return Est::formatTimeRemaining(seconds(elapsed), estimate, [](std::int64_t m) { return std::to_string(m) + " min"; },
                                    [](std::int64_t s) { return std::to_string(s) + " s"; });
  };
  EXPECT_EQ(text(0, 0), std::nullopt);
  struct Case {
    std::int64_t remaining;
    const char* shown;
  };
  // Below a minute the text rounds up to a multiple of 5 s and never shows less than 5 s, even
  // past the estimate; 59 therefore reads "60 s". From 60 s on it rounds up to whole minutes, so
  // 61 gives "2 min".
  for (const Case& c : {Case{-3, "5 s"}, Case{0, "5 s"}, Case{1, "5 s"}, Case{5, "5 s"}, Case{6, "10 s"}, Case{59, "60 s"},
                        Case{60, "1 min"}, Case{61, "2 min"}, Case{3601, "61 min"}}) {
    SCOPED_TRACE(c.remaining);
    EXPECT_EQ(text(4000, 4000 - c.remaining), c.shown);
  }
}

// `createdMicros` has the same unit as the time passed to `compute`, and elapsed time is the
// difference between the two.
Note recordingOf(std::int64_t contentSeconds, std::int64_t createdMicros) {
  Note n = noteWith({});
  n.state = NoteState::processing;
  n.input = NoteInput::AudioRecording{"a.m4a", std::nullopt, contentSeconds};
  n.createdAt = DateTime::fromMicrosecondsSinceEpoch(createdMicros);
  return n;
}

constexpr std::int64_t kSecond = 1'000'000;

// A tracker remembers the number it last showed, so the order of the `compute` calls on one
// instance matters.
TEST(ProcessingProgressTrackerTest, CountdownFallsByOneOrTwoAndNeverRises) {
  // 600 s of content: estimate 51 s.
  ProcessingProgressTracker tracker;
  Note n = recordingOf(600, 0);
  auto first = tracker.compute(n, 1 * kSecond);
  EXPECT_EQ(first.estimatedSeconds, 51);
  EXPECT_TRUE(first.hasValidEstimate);
  EXPECT_EQ(first.displayedRemainingSeconds, 50);
  EXPECT_EQ(tracker.compute(n, 40 * kSecond).displayedRemainingSeconds, 48);  // raw 11
  // The time has not moved, yet the number drops again: the limit of two applies to each call, not
  // to each elapsed second, until the raw 11 is reached.
  EXPECT_EQ(tracker.compute(n, 40 * kSecond).displayedRemainingSeconds, 46);
  // A fresh tracker has no earlier number to step down from, so it starts at the raw value, 51 -
  // 49 = 2.
  ProcessingProgressTracker rising;
  rising.compute(recordingOf(600, 0), 49 * kSecond);                            // shows 2
  EXPECT_EQ(rising.compute(n, 50 * kSecond).displayedRemainingSeconds, 1);     // raw 1
  auto over = rising.compute(n, 60 * kSecond);                                 // raw below 1
  EXPECT_TRUE(over.isOvershoot);
  EXPECT_EQ(over.displayedRemainingSeconds, std::nullopt);
}

TEST(ProcessingProgressTrackerTest, StagedRemainingTime) {
  // Both outputs completed while the note is not: staged 0.
  Note both = recordingOf(600, 0);
  both.outputs.set(NoteOutputType::transcript, envelope(NoteOutputState::completed));
  both.outputs.set(NoteOutputType::summary, envelope(NoteOutputState::completed));
  // By the note's age alone 46 s would remain; the finished outputs take precedence over that
  // countdown.
  auto p = ProcessingProgressTracker().compute(both, 5 * kSecond);
  EXPECT_TRUE(p.isOvershoot);
  EXPECT_EQ(p.displayedRemainingSeconds, std::nullopt);

  // A completed note, its transcript done 2 s ago, the summary estimate 4 s (600 s of content).
  Note done = recordingOf(600, 0);
  done.state = NoteState::completed;
  BaseOutputData t = envelope(NoteOutputState::completed);
  // The summary's time runs from the transcript's completion: at 100 s, 2 of its 4 s are used.
  // Counted from creation, the 51 s estimate would long be overshot.
  t.updatedAt = DateTime::fromMicrosecondsSinceEpoch(98 * kSecond);
  done.outputs.set(NoteOutputType::transcript, t);
  done.outputs.set(NoteOutputType::summary, envelope(NoteOutputState::processing));
  EXPECT_EQ(ProcessingProgressTracker().compute(done, 100 * kSecond).displayedRemainingSeconds, 2);

  // No content duration: no estimate, no progress, no staged time.
  Note text = noteWith({});
  text.state = NoteState::processing;
  text.input = NoteInput::Text{"hello"};
  auto none = ProcessingProgressTracker().compute(text, 5 * kSecond);
  EXPECT_FALSE(none.hasValidEstimate);
  EXPECT_DOUBLE_EQ(none.progress, 0.0);
  EXPECT_FALSE(none.isOvershoot);
}

TEST(ProcessingProgressNotifierTest, TicksEverySecondUntilTheNoteIsDone) {
  FakeEventLoop loop;
  // Time comes from the loop's own clock, so `elapse` moves the timer and the measured progress
  // together.
  auto now = [&loop] { return duration_cast<microseconds>(loop.clock().nowLocal().time_since_epoch()).count(); };
  const std::int64_t start = now();
  // The notifier reads `live` through a reference, so later edits to it show up at the next tick
  // without another `onNote`.
  std::optional<Note> live = recordingOf(600, start);
  std::vector<ProcessingProgress> seen;
  ProcessingProgressNotifier notifier([&] { return live; }, [&](const ProcessingProgress& p) { seen.push_back(p); },
                                      now);
  EXPECT_EQ(notifier.value(), ProcessingProgress::loading());
  notifier.onNote(*live);
  EXPECT_TRUE(notifier.timerRunning());
  loop.elapse(seconds(3));
  // One value comes from `onNote` itself and three from the ticks. The assertion stops the test
  // here on a mismatch, before `front` and `back` are read.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_GT(seen.back().progress, seen.front().progress);
  live->state = NoteState::completed;
  // The note's state alone is not enough: a completed note whose summary is still processing keeps
  // counting down, as the staged test shows.
  live->outputs.set(NoteOutputType::summary, envelope(NoteOutputState::completed));
  live->outputs.set(NoteOutputType::transcript, envelope(NoteOutputState::completed));
  loop.elapse(seconds(1));
  EXPECT_TRUE(notifier.value().isCompleted);
  EXPECT_FALSE(notifier.timerRunning());

  // A failed note is complete at once, with no timer.
  Note failed = recordingOf(600, start);
  // Neither output is set here, so the error state alone ends the progress.
  failed.state = NoteState::error;
  notifier.onNote(failed);
  EXPECT_EQ(notifier.value(), ProcessingProgress::completed());
  EXPECT_FALSE(notifier.timerRunning());
}

}  // namespace
}  // namespace tess::app
