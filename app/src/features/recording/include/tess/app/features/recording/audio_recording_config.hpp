#pragma once
// Recording files on disk: the recorder settings, file names, the stored (bare name) and usable
// (absolute) forms of a path, and the merge of segment files through the host.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BinaryMessenger;
class PlatformException;
}  // namespace tess::ui

namespace tess::app::recording {

// What the recorder is asked to record with.
struct RecordConfig {
  std::string encoder = "aacLc";
  int bitRate = 32000;
  int sampleRate = 16000;
  int numChannels = 1;
  bool autoGain = false;
  bool echoCancel = false;
  bool noiseSuppress = false;
  // The recorder configures and activates the audio session itself.
  bool manageSession = true;
  bool operator==(const RecordConfig&) const = default;
};

class AudioRecordingConfig {
 public:
  static RecordConfig recordConfig();
  static RecordConfig rotationRecordConfig();
  // "recording_" + milliseconds since the epoch + ".m4a".
  static std::string generateFileName();
  static std::string generateAudioFilePath(const std::filesystem::path& documents);
  // The merged file of a segmented session: "recording_" + the session's start in milliseconds +
  // ".m4a". The host writes a merge whole (renamed into place), so this file beside a still-listed
  // session means its merge finished and only the bookkeeping after it was cut off.
  static std::string sessionOutputPath(const std::filesystem::path& documents,
                                       std::chrono::system_clock::time_point startedAt);
  // The last path component (the whole text without "/").
  static std::string toRelativePath(const std::string& path);
  // An absolute path is re-rooted by its file name under the documents folder. A relative value
  // is kept under the documents folder only when it has no ".." component (else its file name).
  static std::string toAbsolutePath(const std::string& path, const std::filesystem::path& documents);
  // A storage path of another client: not empty, not absolute, holds "/".
  static bool isForeignClientPath(const std::string& path);
  // dBFS clamped to -50..-10, then ((v + 50) / 40)³.
  static double normalizeAmplitude(double dbfs);
};

// The system interrupted the merge; reported as the expected "audio_merge_interrupted".
class AudioMergeInterruptedException : public std::runtime_error, public ExpectedFailure {
 public:
  AudioMergeInterruptedException(std::optional<std::string> message, std::optional<int> nativeCode);
  std::string expectedReason() const override { return "audio_merge_interrupted"; }
  std::optional<int> nativeCode;
};

// "nsCode" of a platform error's details when it is an integer.
std::optional<int> nativeErrorCode(const ui::PlatformException& error);

class AudioMergerService {
 public:
  static constexpr const char* channelName = "com.velmoro/audio_merger";
  explicit AudioMergerService(ui::BinaryMessenger* messenger = nullptr) : messenger_(messenger) {}

  Future<std::string> mergeAudioFiles(std::vector<std::string> inputPaths, std::string outputPath);
  static bool validateMergedFile(const std::string& path);
  // The given files whose audio track holds no audio (a recording cut off before its first
  // packet); none when the host cannot tell.
  Future<std::vector<std::string>> filesWithoutAudio(std::vector<std::string> paths);
  // The seconds of audio in each file, in order (none for a file the host cannot read); empty
  // when the host cannot tell.
  Future<std::vector<std::optional<double>>> audioSeconds(std::vector<std::string> paths);

 private:
  Future<std::string> callHost(const std::vector<std::string>& inputPaths, const std::string& outputPath);
  ui::BinaryMessenger* messenger_;
};

extern const Provider<std::shared_ptr<AudioMergerService>> audioMergerServiceProvider;

}  // namespace tess::app::recording
