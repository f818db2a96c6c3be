#pragma once
// Playback as screens see it: the input, the loaded source, the state, the speeds, the failure
// type with its classification and message, and the audio player the playback controller uses
// (the page's "tessivane/player" through the host).

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::app {
class AppLocalizations;
}
namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app::recording {

// What is to be played: a local file (may be empty) and an address of the same audio.
struct AudioRecordingInput {
  std::string localPath;
  std::optional<std::string> externalPath;
  bool operator==(const AudioRecordingInput&) const = default;
  auto operator<=>(const AudioRecordingInput&) const = default;
  // {"local_path", "external_path" (when present)}.
  nlohmann::ordered_json toJson() const;
  static AudioRecordingInput fromJson(const nlohmann::json& value);
};

struct LocalSource {
  std::string filePath;
  bool operator==(const LocalSource&) const = default;
};
struct RemoteSource {
  std::string url;
  bool operator==(const RemoteSource&) const = default;
};
using PlaybackSource = std::variant<LocalSource, RemoteSource>;

enum class PlaybackStatus { initial, playing, paused, completed };

enum class PlaybackSpeed { x0_5, x1, x1_5, x2 };
double playbackSpeedRate(PlaybackSpeed s);
const char* playbackSpeedLabel(PlaybackSpeed s);
// The next speed, wrapping from 2x to 0.5x.
PlaybackSpeed nextPlaybackSpeed(PlaybackSpeed s);

struct PlaybackState {
  PlaybackSource source;
  PlaybackStatus status = PlaybackStatus::initial;
  std::optional<Duration> duration;
  Duration position{0};
  PlaybackSpeed speed = PlaybackSpeed::x1;
  bool isPlaying() const { return status == PlaybackStatus::playing; }
  bool operator==(const PlaybackState&) const = default;
  static PlaybackState initialOf(PlaybackSource source) { return PlaybackState{std::move(source)}; }
};

enum class PlaybackErrorType { timeout, noInternet, serverUnreachable, noSource, interrupted, playerError, unknown };
const char* playbackErrorTypeName(PlaybackErrorType t);

// The player's failures, as the adapter reports them.
struct PlayerError : std::runtime_error {
  PlayerError(int code, std::optional<std::string> message)
      : std::runtime_error(message.value_or("")), code(code), message(std::move(message)) {}
  int code;
  std::optional<std::string> message;
};
struct PlayerInterruptedError : std::runtime_error {
  PlayerInterruptedError() : std::runtime_error("player interrupted") {}
};
struct SocketError : std::runtime_error {
  SocketError(std::string message, std::optional<int> osCode = std::nullopt, std::string osMessage = {})
      : std::runtime_error(message), osCode(osCode), osMessage(std::move(osMessage)) {}
  std::optional<int> osCode;
  std::string osMessage;
};
// The input has neither a usable local file nor an address.
struct NoAudioSourceException : std::runtime_error {
  NoAudioSourceException() : std::runtime_error("NoAudioSourceException(no source available)") {}
};
// A local audio file that is missing or empty.
struct AudioFileMissingException : std::runtime_error {
  explicit AudioFileMissingException(std::string path)
      : std::runtime_error("AudioFileMissingException(" + path + ")"), path(std::move(path)) {}
  std::string path;
};

// The one failure playback reports.
class PlaybackException : public std::runtime_error {
 public:
  PlaybackException(PlaybackErrorType type, std::exception_ptr cause, std::optional<int> playerErrorCode);
  PlaybackErrorType type;
  std::exception_ptr cause;
  std::optional<int> playerErrorCode;
};

PlaybackException mapPlaybackError(std::exception_ptr error);
// The message a screen shows; nothing for an interruption.
std::optional<std::string> getPlaybackErrorMessage(std::exception_ptr error, const AppLocalizations& messages);
// After a seek, a position sample is taken within 200 ms of the target or after 250 ms.
bool shouldAcceptPositionSample(std::chrono::steady_clock::time_point now,
                                std::optional<std::pair<std::chrono::steady_clock::time_point, Duration>> pendingSeek,
                                Duration sample);

enum class PlayerProcessingState { idle, loading, buffering, ready, completed };

// The audio player the playback controller drives.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  virtual Future<std::optional<Duration>> setFilePath(std::string path) = 0;
  virtual Future<std::optional<Duration>> setUrl(std::string url) = 0;
  virtual Future<void> play() = 0;
  virtual Future<void> pause() = 0;
  virtual Future<void> stop() = 0;
  virtual Future<void> seek(Duration position) = 0;
  virtual Future<void> setSpeed(double rate) = 0;
  virtual Future<void> dispose() = 0;
  virtual std::optional<Duration> duration() const = 0;
  virtual bool playing() const = 0;
  virtual Stream<Duration> positionStream() = 0;
  virtual Stream<Duration> durationStream() = 0;
  virtual Stream<PlayerProcessingState> processingStateStream() = 0;
  virtual Stream<bool> playingStream() = 0;
  // Playback events; its errors are load or play failures reported after the call returned.
  virtual Stream<int> playbackEventStream() = 0;
};
// Makes a player with a user agent ("velmoro_player_" + milliseconds).
using AudioPlayerFactory = std::function<std::shared_ptr<AudioPlayer>(std::string userAgent)>;

// The page's player ("tessivane/player"): local files through the host's "fileUrl", remote
// addresses as they are; each instance is one player of the page.
std::shared_ptr<AudioPlayer> makeChannelAudioPlayer(std::string userAgent, ui::BinaryMessenger* messenger = nullptr);

}  // namespace tess::app::recording
