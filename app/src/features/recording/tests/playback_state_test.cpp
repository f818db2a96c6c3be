// Playback failures: classification, messages, and the position samples taken after a seek.
#include <gtest/gtest.h>

#include "tess/app/features/recording/playback_state.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;

// Feeds failures to mapPlaybackError and compares the resulting type and player code, then turns
// mapped and raw errors into user text, and last asks whether a position sample may be believed
// shortly after a seek. Errors travel as std::exception_ptr, and a mapped error is wrapped again
// before it is asked for its message. The cases share no state, and the seek times are passed in
// as values, so no real clock is read.
TEST(PlaybackErrors, ClassifiesEachKindOfFailure) {
  struct Case {
    std::exception_ptr error;
    PlaybackErrorType type;
    std::optional<int> code;
  };
  // The generic parameter keeps the concrete type of the error. Passing it as std::exception would
  // slice it and leave the mapper nothing to tell the kinds apart by.
  auto p = [](auto e) { return std::make_exception_ptr(e); };
  // Code 7 appears three times: "Request Timed Out" makes it a timeout, a lost connection makes it
  // noInternet, and without text it stays playerError. The 111 of SocketError is not reported as a
  // player code.
  const std::vector<Case> cases = {
      {p(NoAudioSourceException()), PlaybackErrorType::noSource, std::nullopt},
      {p(AudioFileMissingException("/x.m4a")), PlaybackErrorType::noSource, std::nullopt},
      {p(PlayerInterruptedError()), PlaybackErrorType::interrupted, std::nullopt},
      {p(PlayerError(-1001, std::nullopt)), PlaybackErrorType::timeout, -1001},
      {p(PlayerError(-1009, std::nullopt)), PlaybackErrorType::noInternet, -1009},
      {p(PlayerError(-1004, std::nullopt)), PlaybackErrorType::serverUnreachable, -1004},
      {p(PlayerError(404, std::nullopt)), PlaybackErrorType::noSource, 404},
      {p(PlayerError(7, std::string("Request Timed Out"))), PlaybackErrorType::timeout, 7},
      {p(PlayerError(7, std::string("The Internet connection was lost"))), PlaybackErrorType::noInternet, 7},
      {p(PlayerError(7, std::nullopt)), PlaybackErrorType::playerError, 7},
      {p(ui::PlatformException("x", std::string("Forbidden"))), PlaybackErrorType::noSource, std::nullopt},
      {p(SocketError("connect failed", 111, "Connection refused")), PlaybackErrorType::serverUnreachable, std::nullopt},
      {p(SocketError("reset")), PlaybackErrorType::noInternet, std::nullopt},
      {p(std::runtime_error("Invalid URL format: ftp://x")), PlaybackErrorType::unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    auto mapped = mapPlaybackError(c.error);
    EXPECT_EQ(mapped.type, c.type) << mapped.what();
    EXPECT_EQ(mapped.playerErrorCode, c.code) << mapped.what();
  }
}

TEST(PlaybackErrors, MessagesAndSpeeds) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  auto of = [&](std::exception_ptr e) { return getPlaybackErrorMessage(std::make_exception_ptr(mapPlaybackError(e)), *l); };
  EXPECT_EQ(of(std::make_exception_ptr(NoAudioSourceException())),
            "Audio no longer available — your transcript and summary are kept forever");
  // No text at all is the expected answer for an interruption, so a caller must handle nullopt.
  EXPECT_EQ(of(std::make_exception_ptr(PlayerInterruptedError())), std::nullopt);
  EXPECT_EQ(getPlaybackErrorMessage(std::make_exception_ptr(std::runtime_error("x")), *l), "Failed to load audio");
  // The speeds form a ring: after x2 comes x0_5.
  EXPECT_EQ(nextPlaybackSpeed(PlaybackSpeed::x2), PlaybackSpeed::x0_5);
  EXPECT_STREQ(playbackSpeedLabel(nextPlaybackSpeed(PlaybackSpeed::x1)), "1.5x");
}

TEST(PlaybackPosition, SamplesAfterASeek) {
  auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  std::pair<std::chrono::steady_clock::time_point, Duration> seek{t0, 30s};
  // At 100 ms a sample 1 s off the 30 s target is refused, while one 200 ms off passes. By 300 ms
  // the same 31 s is accepted.
  EXPECT_FALSE(shouldAcceptPositionSample(t0 + 100ms, seek, 31s));
  EXPECT_TRUE(shouldAcceptPositionSample(t0 + 300ms, seek, 31s));
  EXPECT_TRUE(shouldAcceptPositionSample(t0 + 100ms, seek, 30200ms));
  EXPECT_TRUE(shouldAcceptPositionSample(t0, std::nullopt, 5s));
}

}  // namespace
}  // namespace tess::app::recording
