/*
 * Holds the value side of playback: the input's JSON form, the speed steps, the error classes and
 * the filter for position samples. Exceptions of different origin pass through mapPlaybackError,
 * which sorts them into a PlaybackErrorType. That type then decides about retries and reports in
 * the controller and about the text from getPlaybackErrorMessage. The functions keep no state of
 * their own.
 */
#include "tess/app/features/recording/playback_state.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

nlohmann::ordered_json AudioRecordingInput::toJson() const {
  nlohmann::ordered_json j;
  j["local_path"] = localPath;
  // Left out when unset rather than written as null; fromJson reads a missing key back as unset.
  if (externalPath) j["external_path"] = *externalPath;
  return j;
}

// Does not reject bad input: a missing key or a value that is not a string leaves the field at its
// default.
AudioRecordingInput AudioRecordingInput::fromJson(const nlohmann::json& v) {
  AudioRecordingInput in;
  if (v.contains("local_path") && v["local_path"].is_string()) in.localPath = v["local_path"].get<std::string>();
  if (v.contains("external_path") && v["external_path"].is_string()) in.externalPath = v["external_path"].get<std::string>();
  return in;
}

double playbackSpeedRate(PlaybackSpeed s) {
  switch (s) {
    case PlaybackSpeed::x0_5: return 0.5;
    case PlaybackSpeed::x1: return 1.0;
    case PlaybackSpeed::x1_5: return 1.5;
    case PlaybackSpeed::x2: return 2.0;
  }
  // Reached just for a value outside the enumerators, for instance from a cast, and treated as
  // normal speed.
  return 1.0;
}
const char* playbackSpeedLabel(PlaybackSpeed s) {
  switch (s) {
    case PlaybackSpeed::x0_5: return "0.5x";
    case PlaybackSpeed::x1: return "1x";
    case PlaybackSpeed::x1_5: return "1.5x";
    case PlaybackSpeed::x2: return "2x";
  }
  return "1x";
}
PlaybackSpeed nextPlaybackSpeed(PlaybackSpeed s) {
  // Steps through the underlying values, so the enumerators must stay consecutive and ordered from
  // slow to fast. x1 leads to x1_5, and x2 wraps round to x0_5.
  return s == PlaybackSpeed::x2 ? PlaybackSpeed::x0_5 : static_cast<PlaybackSpeed>(static_cast<int>(s) + 1);
}

const char* playbackErrorTypeName(PlaybackErrorType t) {
  switch (t) {
    case PlaybackErrorType::timeout: return "timeout";
    case PlaybackErrorType::noInternet: return "noInternet";
    case PlaybackErrorType::serverUnreachable: return "serverUnreachable";
    case PlaybackErrorType::noSource: return "noSource";
    case PlaybackErrorType::interrupted: return "interrupted";
    case PlaybackErrorType::playerError: return "playerError";
    case PlaybackErrorType::unknown: return "unknown";
  }
  return "unknown";
}

namespace {
std::string lower(std::string s) {
  // The unsigned char parameter matters, since std::tolower is undefined for negative char values
  // such as bytes of UTF-8 text.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool isTimeoutText(const std::string& s) { return has(s, "timed out") || has(s, "timeout"); }
bool isNetworkText(const std::string& s) {
  return has(s, "offline") || has(s, "no internet") || has(s, "network error") || has(s, "connection was lost");
}
std::string causeText(std::exception_ptr e) {
  try {
    // Rethrowing is the way to read the message behind an exception_ptr. A null pointer must be
    // skipped, as rethrowing it is undefined.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "null";
}
}  // namespace

PlaybackException::PlaybackException(PlaybackErrorType t, std::exception_ptr c, std::optional<int> code)
    : std::runtime_error(std::string("PlaybackException(") + playbackErrorTypeName(t) + ", " + causeText(c) + ", code: " +
                         (code ? std::to_string(*code) : std::string("null")) + ")"),
      type(t), cause(c), playerErrorCode(code) {}

// Requires a non-null pointer. The original exception is kept as the cause, so reports can still
// show it.
PlaybackException mapPlaybackError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlaybackException& e) {
    // Already mapped errors pass unchanged, so mapping twice keeps the type and the player code.
    return e;
  } catch (const NoAudioSourceException&) {
    return PlaybackException(PlaybackErrorType::noSource, error, std::nullopt);
  } catch (const AudioFileMissingException&) {
    return PlaybackException(PlaybackErrorType::noSource, error, std::nullopt);
  } catch (const PlayerInterruptedError&) {
    return PlaybackException(PlaybackErrorType::interrupted, error, std::nullopt);
  } catch (const PlayerError& e) {
    auto type = PlaybackErrorType::playerError;
    std::string m = lower(e.message.value_or(""));
    // The code outranks the message: code 404 with a text that mentions a timeout is noSource. The
    // text is consulted when no listed code matches, and without a match there the type stays
    // playerError.
    if (e.code == -1001 || e.code == 4) type = PlaybackErrorType::timeout;
    else if (e.code == -1009) type = PlaybackErrorType::noInternet;
    else if (e.code == -1004) type = PlaybackErrorType::serverUnreachable;
    else if (e.code == -1100 || e.code == 403 || e.code == 404 || e.code == 410) type = PlaybackErrorType::noSource;
    else if (isTimeoutText(m)) type = PlaybackErrorType::timeout;
    else if (isNetworkText(m)) type = PlaybackErrorType::noInternet;
    return PlaybackException(type, error, e.code);
  } catch (const ui::PlatformException& e) {
    std::string m = lower(e.message.value_or(""));
    // There is no numeric code to go by here, so the wording decides, and the first match wins.
    auto type = isTimeoutText(m) ? PlaybackErrorType::timeout
                : isNetworkText(m) ? PlaybackErrorType::noInternet
                : (has(m, "not found") || has(m, "forbidden")) ? PlaybackErrorType::noSource
                                                                : PlaybackErrorType::playerError;
    return PlaybackException(type, error, std::nullopt);
  } catch (const SocketError& e) {
    std::string m = lower(e.what());
    std::string both = lower(std::string(e.what()) + " " + e.osMessage);
    bool unreachable = (e.osCode && (*e.osCode == 61 || *e.osCode == 65 || *e.osCode == 111 || *e.osCode == 113)) ||
                       has(both, "no route to host") || has(both, "connection refused");
    // A timeout text wins over an unreachable code. Socket failures that match neither count as
    // noInternet.
    auto type = isTimeoutText(m) ? PlaybackErrorType::timeout
                : unreachable    ? PlaybackErrorType::serverUnreachable
                                 : PlaybackErrorType::noInternet;
    return PlaybackException(type, error, std::nullopt);
  } catch (...) {
    return PlaybackException(PlaybackErrorType::unknown, error, std::nullopt);
  }
}

// Recognises errors that have been through mapPlaybackError. A raw NoAudioSourceException gives
// false.
bool isNoSourceFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlaybackException& e) {
    return e.type == PlaybackErrorType::noSource;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> getPlaybackErrorMessage(std::exception_ptr error, const AppLocalizations& l) {
  try {
    std::rethrow_exception(error);
  } catch (const PlaybackException& e) {
    switch (e.type) {
      case PlaybackErrorType::timeout: return l.audio_loadTimedOut();
      case PlaybackErrorType::noInternet: return l.audio_noConnection();
      case PlaybackErrorType::serverUnreachable: return l.audio_serverUnreachable();
      case PlaybackErrorType::noSource: return l.audio_fileUnavailable();
      // No text means there is nothing to show, since an interruption is not a failure for the
      // user.
      case PlaybackErrorType::interrupted: return std::nullopt;
      case PlaybackErrorType::playerError:
      case PlaybackErrorType::unknown: return l.audio_failedToLoad();
    }
  } catch (...) {
  }
  // Exceptions that were not mapped get the general message.
  return l.audio_failedToLoad();
}

// After a seek to 30 s, a sample at 30.15 s is accepted at once, while one at 10 s is refused
// until more than 250 ms have passed. The time limit keeps the display from freezing when the
// player settles far from the target.
bool shouldAcceptPositionSample(std::chrono::steady_clock::time_point now,
                                std::optional<std::pair<std::chrono::steady_clock::time_point, Duration>> pendingSeek,
                                Duration sample) {
  if (!pendingSeek) return true;
  auto distance = sample > pendingSeek->second ? sample - pendingSeek->second : pendingSeek->second - sample;
  if (distance <= std::chrono::milliseconds(200)) return true;
  return now - pendingSeek->first > std::chrono::milliseconds(250);
}

}  // namespace tess::app::recording
