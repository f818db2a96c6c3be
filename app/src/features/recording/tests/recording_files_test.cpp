// Recording files: the path rules, the level mapping and the merge through the host channel.
#include <gtest/gtest.h>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_state.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;

// A stored path that is relative and stays inside the folder keeps its subfolders. An absolute
// path, or one that climbs out through "..", is cut down to its file name before the folder is put
// in front. "a/../../b.m4a" resolves to "../b.m4a", one level too high, so just b.m4a survives.
TEST(AudioRecordingConfig, PathsAreReRootedUnderTheCurrentDocumentsFolder) {
  const std::filesystem::path docs = "/data/docs";
  struct Case {
    std::string stored;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"/old/container/Documents/recording_1.m4a", "/data/docs/recording_1.m4a"},
           {"recording_1.m4a", "/data/docs/recording_1.m4a"},
           {"users/u1/recording_1.m4a", "/data/docs/users/u1/recording_1.m4a"},
           // A stored value from another client cannot lead out of the documents folder.
           {"../../etc/passwd", "/data/docs/passwd"},
           {"a/../../b.m4a", "/data/docs/b.m4a"},
       }) {
    EXPECT_EQ(AudioRecordingConfig::toAbsolutePath(c.stored, docs), c.expected) << c.stored;
  }
  // The stored form is the bare file name, which still resolves after the documents folder has
  // moved.
  EXPECT_EQ(AudioRecordingConfig::toRelativePath("/a/b/recording_9.m4a"), "recording_9.m4a");
  // Foreign means relative with a folder part. Empty, absolute and bare-name values all count as
  // this client's own.
  EXPECT_FALSE(AudioRecordingConfig::isForeignClientPath(""));
  EXPECT_FALSE(AudioRecordingConfig::isForeignClientPath("/abs/recording.m4a"));
  EXPECT_FALSE(AudioRecordingConfig::isForeignClientPath("recording.m4a"));
  EXPECT_TRUE(AudioRecordingConfig::isForeignClientPath("users/u1/recording.m4a"));
}

TEST(AudioRecordingConfig, NormalisesLevelsAndSettings) {
  // Levels are clamped to the range -50 to -10 before scaling, and the curve between is not
  // linear: -30 lies halfway, at 0.5, and 0.5 cubed gives the expected 0.125.
  EXPECT_DOUBLE_EQ(AudioRecordingConfig::normalizeAmplitude(-60), 0);
  EXPECT_DOUBLE_EQ(AudioRecordingConfig::normalizeAmplitude(-50), 0);
  EXPECT_DOUBLE_EQ(AudioRecordingConfig::normalizeAmplitude(-30), 0.125);
  EXPECT_DOUBLE_EQ(AudioRecordingConfig::normalizeAmplitude(-10), 1);
  EXPECT_DOUBLE_EQ(AudioRecordingConfig::normalizeAmplitude(0), 1);
  EXPECT_TRUE(AudioRecordingConfig::recordConfig().manageSession);
  EXPECT_FALSE(AudioRecordingConfig::rotationRecordConfig().manageSession);
  EXPECT_EQ(AudioRecordingConfig::recordConfig().bitRate, 32000);
  EXPECT_EQ(AudioRecordingConfig::recordConfig().sampleRate, 16000);
}

TEST(RecordingTimeFormats, PaddedAndDisplayForms) {
  // The padded form always has two digits per part and adds hours when needed: 307 s is 5 min 7 s,
  // and 3723 s is 3600 + 120 + 3. The display form leaves the hour unpadded, as the step from 3599
  // s to 3600 s shows.
  EXPECT_EQ(formatDurationPadded(307s), "05:07");
  EXPECT_EQ(formatDurationPadded(3723s), "01:02:03");
  EXPECT_EQ(formatDurationForDisplay(3599s), "59:59");
  EXPECT_EQ(formatDurationForDisplay(3600s), "1:00:00");
}

// Member order matters: merger takes the address of messenger, so messenger has to be declared
// first and is destroyed after it.
struct MergeFixture : ::testing::Test {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  TempDir dir;
  int calls = 0;
  // Entry i is thrown by host call i. An empty entry, or an index past the end, lets that call
  // succeed.
  std::vector<std::optional<ui::PlatformException>> failures;  // per host call
  AudioMergerService merger{&messenger};

  void SetUp() override {
    messenger.setMockMethodCallHandler(AudioMergerService::channelName, [this](const std::string&, const json& args) -> json {
      // Failed attempts are counted too, because the counter moves before the throw.
      int i = calls++;
      if (i < static_cast<int>(failures.size()) && failures[i]) throw *failures[i];
      // Success just echoes the requested path. The fake host writes no file, so a test that finds
      // out.m4a on disk has seen the service's own work.
      return args["outputPath"];
    });
  }
  Future<std::string> merge(std::vector<std::string> in) { return merger.mergeAudioFiles(in, (dir.path / "out.m4a").string()); }
  // The native code travels in the exception's details under nsCode, where nativeErrorCode finds
  // it.
  static ui::PlatformException hostError(int code, std::string message = "failed") {
    return ui::PlatformException("MERGE_FAILED", message, json{{"nsCode", code}});
  }
};

TEST_F(MergeFixture, OneSegmentIsCopiedWithoutTheHost) {
  auto seg = dir.path / "session_x_segment_0.m4a";
  testing::writeFile(seg, 10);
  auto f = merge({seg.string()});
  loop.flushMicrotasks();
  EXPECT_EQ(f.get(), (dir.path / "out.m4a").string());
  // The source segment must survive, so this is a copy and not a move.
  EXPECT_EQ(testing::sizeOf(seg), 10);
  EXPECT_EQ(testing::sizeOf(dir.path / "out.m4a"), 10);
  EXPECT_EQ(calls, 0);
  // An empty list fails at once: the error is there without the loop being run again.
  EXPECT_TRUE(merge({}).errorOrNull());
}

TEST_F(MergeFixture, RetriesOnceAfter300ms) {
  // With one entry, call 0 fails and call 1 runs past the end of the list and succeeds.
  failures = {hostError(-1)};
  auto f = merge({"/a", "/b"});
  // The first attempt has already run by now, and the retry must still be waiting. One more
  // millisecond completes the 300 ms delay.
  loop.elapse(299ms);
  EXPECT_EQ(calls, 1);
  loop.elapse(1ms);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.get(), (dir.path / "out.m4a").string());
}

TEST_F(MergeFixture, TwoFailuresAreInterruptedOrPassedOn) {
  failures = {hostError(-11847), hostError(-11847)};
  auto interrupted = merge({"/a", "/b"});
  interrupted.ignore();
  // One second is well past the 300 ms delay, so both attempts have failed by the time the error
  // is read.
  loop.elapse(1s);
  EXPECT_THROW(std::rethrow_exception(interrupted.errorOrNull()), AudioMergeInterruptedException);

  // The handler indexes failures by calls. Without this reset the next merge would start at index
  // 2, past the new list, and succeed.
  calls = 0;
  // The code is not -11847 here, so the message text has to mark the interruption.
  failures = {hostError(-1, "Operation Interrupted by the system"), hostError(-1, "Operation interrupted")};
  auto byText = merge({"/a", "/b"});
  byText.ignore();
  loop.elapse(1s);
  EXPECT_THROW(std::rethrow_exception(byText.errorOrNull()), AudioMergeInterruptedException);

  calls = 0;
  failures = {hostError(-5), hostError(-6)};
  auto other = merge({"/a", "/b"});
  other.ignore();
  loop.elapse(1s);
  try {
    std::rethrow_exception(other.errorOrNull());
    // Reached if nothing was thrown, so a missing error cannot pass unnoticed.
    FAIL();
  } catch (const ui::PlatformException& e) {
    // -6 belongs to the second attempt: the last error is the one passed on, with its type
    // unchanged.
    EXPECT_EQ(nativeErrorCode(e), -6);
  }
}

// The app's merger is made without a messenger of its own: it talks to the host through the
// default one, as the merge does.
TEST(AudioSecondsTest, MeasuresThroughTheDefaultMessengerAndFindsFilesWithoutAudio) {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  ui::setDefaultMessenger(&messenger);
  messenger.setMockMethodCallHandler(AudioMergerService::channelName, [](const std::string& method, const json& args) -> json {
    EXPECT_EQ(method, "audioSeconds");
    json out = json::array();
    // One reply per path, in the order asked: 0.0 is a file measured as having no audio, null is a
    // file with no measurement.
    for (const auto& p : args["paths"]) out.push_back(p == "/d/empty.m4a" ? json(0.0) : p == "/d/bad.m4a" ? json(nullptr) : json(41.9));
    return out;
  });
  AudioMergerService merger;
  auto measured = merger.audioSeconds({"/d/a.m4a", "/d/bad.m4a"});
  // Goes through the same host method. bad.m4a must stay out of the result, since an unknown
  // length is not the same as silence.
  auto silent = merger.filesWithoutAudio({"/d/a.m4a", "/d/empty.m4a", "/d/bad.m4a"});
  loop.flushMicrotasks();
  // The messenger is a local, so the default must be cleared before it goes out of scope. That
  // happens after the flush, which still needs it, and before the ASSERT, which could leave the
  // test early.
  ui::setDefaultMessenger(nullptr);
  ASSERT_EQ(measured.get().size(), 2u);
  EXPECT_EQ(measured.get()[0], 41.9);
  EXPECT_EQ(measured.get()[1], std::nullopt);
  EXPECT_EQ(silent.get(), std::vector<std::string>{"/d/empty.m4a"});
}

TEST_F(MergeFixture, ValidatesTheMergedFile) {
  testing::writeFile(dir.path / "empty.m4a", 0);
  testing::writeFile(dir.path / "full.m4a", 1);
  // Empty and missing files both give false without throwing. A single byte is enough to pass, so
  // the check does not look at the audio itself.
  EXPECT_FALSE(AudioMergerService::validateMergedFile((dir.path / "empty.m4a").string()));
  EXPECT_FALSE(AudioMergerService::validateMergedFile((dir.path / "none.m4a").string()));
  EXPECT_TRUE(AudioMergerService::validateMergedFile((dir.path / "full.m4a").string()));
}

}  // namespace
}  // namespace tess::app::recording
