#pragma once
// The audio recorder as the recording controller uses it, and its adapter over the host's
// recorder channel ("tessivane/recorder" with the state events on "tessivane/recorder/state").

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app::recording {

enum class RecorderState { record, pause, stop };

struct Amplitude {
  double current = -160;  // dBFS
  double max = -160;
};

class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;
  // Fails with ui::PlatformException (code "record") when the device cannot record.
  virtual Future<void> start(const RecordConfig& config, const std::string& path) = 0;
  // The written file's path, or none.
  virtual Future<std::optional<std::string>> stop() = 0;
  virtual Future<void> pause() = 0;
  virtual Future<void> resume() = 0;
  virtual Future<bool> isPaused() = 0;
  // Stops and deletes the file being written.
  virtual Future<void> cancel() = 0;
  virtual Future<Amplitude> getAmplitude() = 0;
  // The recorder's own state changes (also its pause and resume around an interruption).
  virtual Stream<RecorderState> onStateChanged() = 0;
  virtual Future<void> dispose() = 0;
  // Lets other apps have the audio session again (iOS); nothing elsewhere.
  virtual Future<void> deactivateSession() { return Future<void>::value(); }
};

// A recorder start refused because the audio session could not be activated.
bool isSessionActivationError(std::exception_ptr error);

// Makes a new recorder each time the controller needs one.
using AudioRecorderFactory = std::function<std::shared_ptr<AudioRecorder>()>;
extern const Provider<AudioRecorderFactory> audioRecorderFactoryProvider;

// The host's recorder; every instance has its own "recorderId".
std::shared_ptr<AudioRecorder> makeChannelAudioRecorder(ui::BinaryMessenger* messenger = nullptr);

}  // namespace tess::app::recording
