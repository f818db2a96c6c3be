// The progress map: estimates and their rounding, clamping, and the removal timers.
#include <gtest/gtest.h>

#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::test {
namespace {

// The estimate is remaining bytes over speed, so a caller picks the seconds left through these two
// arguments; the fixed total only has to exceed the remaining bytes.
UploadProgress withSpeed(std::int64_t remaining, double speed) {
  UploadProgress p;
  p.totalBytes = 1'000'000'000;
  p.bytesTransferred = p.totalBytes - remaining;
  p.uploadSpeedBytesPerSecond = speed;
  return p;
}

TEST(UploadProgressTest, EstimatesRoundToSecondsOrMinutesWithABandBetween) {
  struct Row {
    double seconds;
    std::optional<std::int64_t> roundedSeconds, roundedMinutes;
  };
  // The rows sit on the edges: up to 60 s the seconds go up to a multiple of five (45.2 gives 50,
  // 3 gives 5), above 60 and up to 90 neither form is given, and from there to 3600 s minutes are
  // used (150 s is 2.5 minutes and gives 3). At 3601 s both are empty again.
  for (Row r : {Row{45.2, 50, {}}, Row{3, 5, {}}, Row{60, 60, {}}, Row{60.2, {}, {}}, Row{90, {}, {}}, Row{90.5, {}, 2},
                Row{150, {}, 3}, Row{3600, {}, 60}, Row{3601, {}, {}}}) {
    // At 1000 bytes per second, 45.2 s becomes 45,200 bytes left.
    auto p = withSpeed(static_cast<std::int64_t>(r.seconds * 1000), 1000);
    EXPECT_EQ(p.roundedSeconds(), r.roundedSeconds) << r.seconds;
    EXPECT_EQ(p.roundedMinutes(), r.roundedMinutes) << r.seconds;
  }
  // A zero speed, nothing left to send and a speed not yet measured each give no estimate rather
  // than zero or infinity.
  EXPECT_FALSE(withSpeed(1000, 0).estimatedSecondsRemaining());
  EXPECT_FALSE(withSpeed(0, 1000).estimatedSecondsRemaining());
  UploadProgress noSpeed;
  noSpeed.totalBytes = 10;
  EXPECT_FALSE(noSpeed.estimatedSecondsRemaining());
}

TEST(UploadProgressTest, SpeedNeedsSamplesAtLeast100msApartAndIsSmoothed) {
  FakeEventLoop loop;
  UploadProgressNotifier n;
  n.startUpload("a", 10'000);
  loop.elapse(std::chrono::milliseconds(50));
  n.updateProgress("a", 100, 10'000);  // the first sample
  loop.elapse(std::chrono::milliseconds(50));
  n.updateProgress("a", 200, 10'000);  // 50 ms later: the window stays open
  EXPECT_FALSE(n.entry("a")->uploadSpeedBytesPerSecond);
  EXPECT_EQ(n.entry("a")->bytesTransferred, 200);
  loop.elapse(std::chrono::milliseconds(100));
  n.updateProgress("a", 600, 10'000);  // 500 bytes over the whole 150 ms window
  EXPECT_NEAR(*n.entry("a")->uploadSpeedBytesPerSecond, 3333.333, 0.001);
  loop.elapse(std::chrono::milliseconds(100));
  n.updateProgress("a", 1000, 10'000);
  // 400 bytes in 100 ms is 4000 bytes per second; the old speed keeps 70 percent of the weight,
  // which gives about 3533.
  EXPECT_NEAR(*n.entry("a")->uploadSpeedBytesPerSecond, 0.7 * 3333.333 + 0.3 * 4000, 0.001);
}

TEST(UploadProgressTest, BytesNeverGoBackOrPassTheTotal) {
  FakeEventLoop loop;
  UploadProgressNotifier n;
  n.startUpload("a", 100);
  n.updateProgress("a", 60, 100);
  n.updateProgress("a", 20, 100);
  EXPECT_EQ(n.entry("a")->bytesTransferred, 60);
  n.updateProgress("a", 500, 100);
  EXPECT_EQ(n.entry("a")->bytesTransferred, 100);
  n.updateProgress("a", 10, 50);  // a total below what was sent changes nothing
  EXPECT_EQ(n.entry("a")->totalBytes, 100);
}

TEST(UploadProgressTest, EntriesLeaveAfterOneSecondOnSuccessThreeOnFailureAndAtOnceOnCancel) {
  FakeEventLoop loop;
  UploadProgressNotifier n;
  int published = 0;
  n.addListener([&](const UploadProgressMap&) { ++published; });
  n.startUpload("ok", 10);
  n.startUpload("bad", 10);
  n.startUpload("gone", 10);
  n.completeUpload("ok");
  n.failUpload("bad");
  EXPECT_EQ(n.entry("ok")->state, UploadState::success);
  EXPECT_EQ(n.entry("ok")->bytesTransferred, 10);
  loop.elapse(std::chrono::milliseconds(1000));
  EXPECT_FALSE(n.entry("ok"));
  EXPECT_TRUE(n.entry("bad"));
  // The failure alone would keep the entry until 3 s, so finding it gone at 2 s proves that the
  // timer was replaced.
  n.updateProgress("bad", 5, 10);  // keeps error, removal rescheduled to 1 s
  EXPECT_EQ(n.entry("bad")->state, UploadState::error);
  loop.elapse(std::chrono::milliseconds(1000));
  EXPECT_FALSE(n.entry("bad"));
  n.completeUpload("gone");
  n.cancelUpload("gone");
  EXPECT_FALSE(n.entry("gone"));
  loop.elapse(std::chrono::seconds(2));
  n.completeUpload("never");  // no entry: nothing
  n.failUpload("never");
  EXPECT_FALSE(n.entry("never"));
  // Three starts, two endings, the removal of "ok", the update and removal of "bad", then the
  // completion and cancellation of "gone" make ten. A removal timer left over from "gone", or a
  // call for "never" that published, would raise the count.
  EXPECT_EQ(published, 10);
}

}  // namespace
}  // namespace tess::app::test
