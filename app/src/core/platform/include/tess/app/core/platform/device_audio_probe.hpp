#pragma once
// The audio probe of this device: the host's media reader measures a file's sound track.

#include <memory>

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app {

class AudioFileProbe;

// Asks the host ("com.velmoro/audio_merger" "audioSeconds") how many seconds of sound a file in
// the app's documents folder holds: none when it has none or cannot be read; a refused call is a
// load failure (AudioLoadError with the host's message).
std::shared_ptr<AudioFileProbe> makeDeviceAudioFileProbe(ui::BinaryMessenger* messenger = nullptr);

}  // namespace tess::app
