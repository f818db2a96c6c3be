/*
 * Runs the audio duration and video track queries against a scripted messenger, so the reply on
 * the channel decides each result. The fixture installs a probe bound to that messenger, and
 * hostAnswers swaps the channel's handler, which logs the call and then returns or throws. settle
 * from CoreFixture runs the loop and hands back the finished value.
 */
#include "tess/app/core/platform/device_audio_probe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

using testing::CoreFixture;

class DeviceAudioProbeTest : public ::testing::Test, public CoreFixture {
 protected:
  // The probe is given the address of this fixture's messenger, so TearDown has to clear it before
  // that member is destroyed.
  void SetUp() override { setAudioFileProbe(makeDeviceAudioFileProbe(&messenger)); }
  void TearDown() override { setAudioFileProbe(nullptr); }
  // The host answers "audioSeconds" with `answer`, or refuses with `refusal`.
  void hostAnswers(nlohmann::json answer, std::optional<std::string> refusal = std::nullopt) {
    // answer and refusal are captured by value because the handler runs after hostAnswers has
    // returned.
    messenger.setMockMethodCallHandler("com.velmoro/audio_merger", [this, answer, refusal](const std::string& method,
                                                                                          const nlohmann::json& args) {
      // Logged before the throw, so a refused call is recorded too.
      asked.push_back(method + " " + args.dump());
      if (refusal) throw ui::PlatformException("AUDIO_FAILED", *refusal);
      return answer;
    });
  }
  std::vector<std::string> asked;
};

TEST_F(DeviceAudioProbeTest, DurationsComeFromTheHostsMediaReader) {
  // One array entry for the one path asked; 12.5 seconds comes back as 12500 ms.
  hostAnswers(nlohmann::json::array({12.5}));
  EXPECT_EQ(settle(getAudioDuration("/docs/a.m4a")), std::optional<Duration>(std::chrono::milliseconds(12500)));
  // Compared before the next query, because the log keeps growing and is not cleared between
  // steps.
  EXPECT_EQ(asked, std::vector<std::string>{R"(audioSeconds {"paths":["/docs/a.m4a"]})"});
  const VideoAudioProbe video = settle(probeVideoAudioTrack("/docs/v.mp4"));
  EXPECT_EQ(video.result, VideoAudioProbeResult::hasAudio);

  // A file without sound (or one the reader cannot read) has no duration.
  hostAnswers(nlohmann::json::array({nullptr}));
  EXPECT_EQ(settle(getAudioDuration("/docs/silent.mp4")), std::nullopt);
  EXPECT_EQ(settle(probeVideoAudioTrack("/docs/silent.mp4")).errorHint, std::optional<std::string>("null_or_zero_duration"));

  // A refused call is a load failure, with the host's message as the hint.
  hostAnswers(nullptr, "no audio stream in file");
  const VideoAudioProbe refused = settle(probeVideoAudioTrack("/elsewhere/v.mp4"));
  EXPECT_EQ(refused.result, VideoAudioProbeResult::noAudioDetected);
  // The refusal arrives as an empty duration, not as an exception; settle would have rethrown one.
  EXPECT_EQ(settle(getAudioDuration("/elsewhere/v.mp4")), std::nullopt);
}

}  // namespace
}  // namespace tess::app
