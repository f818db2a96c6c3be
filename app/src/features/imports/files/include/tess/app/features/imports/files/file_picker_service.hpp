#pragma once
// Picking a file to import: the device's pickers behind one guard, the checks a picked file must
// pass before anything is created or uploaded (it exists, is not empty, has stopped growing, is
// within the size and duration limits of its kind, a video has sound), the stable copy of a
// document in the documents folder, and the marker of a video pick while its picker is open.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/flags/limits_config.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;
class PreferencesStore;

enum class ImportFileKind { media, document };
enum class MediaSource { files, gallery };

struct PickedImportFile {
  ImportFileKind kind = ImportFileKind::document;
  std::string path;
  std::string extension;  // lower case, no dot
  bool operator==(const PickedImportFile&) const = default;
};

struct PickedImage {
  std::string extension;
  std::string path;
  bool operator==(const PickedImage&) const = default;
};

enum class PickingFileNullReason {
  userCancelled, pickerFailed, filePathNull, extensionNull, invalidExtension, filesEmpty,
  fileTooLarge, fileEmpty, fileNotExists, stillDownloading, noAudioTrack, unknown
};
std::string toString(PickingFileNullReason reason);  // the member's name

enum class VideoStabilityResult { stable, timedOut };
struct VideoStability {
  std::int64_t finalSize = -1;
  bool grew = false;
  std::int64_t initialSize = -1;
  VideoStabilityResult result = VideoStabilityResult::stable;
  std::int64_t waitedMs = 0;
  bool operator==(const VideoStability&) const = default;
};
// Waits until the file's size holds still (a file still arriving grows for a while): 300 ms for a
// complete file, otherwise three equal polls 500 ms apart, at most 30 s.
Future<VideoStability> waitForVideoFileStable(std::string path);

// The import extensions of the any-file picker, in their order, and the media ones (the first 21).
const std::vector<std::string>& importExtensions();
const std::vector<std::string>& mediaExtensions();
bool isImageExtension(const std::string& extension);

// What the device's picker gave: the file's name and where the device put it.
struct DevicePickedFile {
  std::string name;
  std::string path;
  std::optional<std::string> extension;  // as the picker reports it
};

// What the service needs of the device and the app; tests bind fakes.
struct FilePickerPorts {
  // Opens a picker: "file" (with an extension filter), "photo", "camera" or "video". Nothing when
  // the user cancelled; a picker failure comes as ui::PlatformException.
  std::function<Future<std::optional<DevicePickedFile>>(std::string kind, std::vector<std::string> extensions)> pick;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void(const std::string& message)> showError;
  std::function<void(std::exception_ptr, const std::string& context)> recordError;
  std::function<std::filesystem::path()> documentsDir;
  std::function<TierLimits()> limits;
  // The duration of an audio file, and the audio-track probe of a video (unset: none / unknown).
  std::function<Future<std::optional<Duration>>(std::string path)> audioDuration;
  std::function<Future<VideoAudioProbe>(std::string path)> probeVideo;
  std::function<std::string()> newUuid;  // unset: a random UUID v4
  // Holds the in-flight marker of a video pick ("video_pick_in_flight_marker"), which the
  // start-up report of the saved recordings reads.
  std::shared_ptr<PreferencesStore> preferences;
  // Tells `changed` whether the app is in the foreground (true on resuming, false on becoming
  // inactive, hidden or paused) until the returned call stops it. Unset: the app's own life cycle.
  std::function<std::function<void()>(std::function<void(bool foreground)> changed)> watchForeground;
};

class FilePickerService : public std::enable_shared_from_this<FilePickerService> {
 public:
  explicit FilePickerService(FilePickerPorts ports) : ports_(std::move(ports)) {}

  // Set when the last pick returned nothing after a long wait (a failure, not a cancellation).
  bool lastPickFailed() const { return lastPickFailed_; }

  Future<std::optional<PickedImportFile>> pickAnyFile(std::shared_ptr<const AppLocalizations> l10n);
  Future<std::optional<std::string>> pickMediaFile(std::shared_ptr<const AppLocalizations> l10n);
  Future<std::optional<std::string>> pickVideoFromGallery(std::shared_ptr<const AppLocalizations> l10n);
  Future<std::optional<PickedImage>> takePhotoWithCamera();
  Future<std::optional<PickedImage>> pickImageFromGallery();

  // The extension of a picked file: the picker's own when allowed, else the path's when allowed,
  // else whichever exists.
  static std::optional<std::string> resolvePickedExtension(const std::vector<std::string>& allowed, const std::string& path,
                                                           const DevicePickedFile& picked);
  // The image extension of a path ("jpg" for a path ending in "."), or nothing.
  static std::optional<std::string> imageExtension(const std::string& path);

  // The checks, for the pickers above and their tests.
  Future<std::optional<PickedImportFile>> validateDocumentFile(std::string extension, std::string path,
                                                               std::shared_ptr<const AppLocalizations> l10n);
  Future<std::optional<std::string>> validateMediaFile(std::string extension, std::string name, std::string path,
                                                       std::shared_ptr<const AppLocalizations> l10n);
  Future<std::optional<std::string>> validatePickedVideo(std::string path, std::shared_ptr<const AppLocalizations> l10n);
  bool exceedsDurationLimit(std::optional<Duration> duration, const std::string& fileName, const AppLocalizations& l10n,
                            bool isVideo);

  // The limits in force.
  TierLimits limits() const;

  // The pick guard's state, shared by every service of the process.
  static void resetGuardForTests();

 private:
  bool enterGuard();
  void leaveGuard();
  Future<std::optional<PickedImportFile>> guardedPickAny(std::shared_ptr<const AppLocalizations> l10n, bool mediaOnly);
  Future<std::optional<PickedImportFile>> pickAny(std::shared_ptr<const AppLocalizations> l10n, bool mediaOnly);
  Future<std::optional<PickedImage>> pickImage(std::string kind);
  Future<std::optional<PickedImage>> guardedPickImage(std::string kind);
  // The device's picker under the stuck watch, and under the in-flight marker of a video pick.
  Future<std::optional<DevicePickedFile>> watchedPick(std::string kind, std::vector<std::string> extensions, std::string source,
                                                      bool marked);
  // A video the library's picker could not hand over, picked again through another picker.
  Future<std::optional<std::string>> pickVideoViaFilePicker(std::shared_ptr<const AppLocalizations> l10n);
  Future<std::optional<std::string>> pickVideoWithImagePickerFallback(std::shared_ptr<const AppLocalizations> l10n,
                                                                      std::string originalError);
  PickingFileNullReason classifyNullPick(Duration elapsed, const AppLocalizations& l10n, bool showFailureHint = true);
  std::optional<std::string> copyToStablePath(const std::string& path);
  void log(const LoggingEvent& event);
  void error(const std::string& message);

  FilePickerPorts ports_;
  bool lastPickFailed_ = false;
};

}  // namespace tess::app
