#pragma once
// Turning a file the user picked into an audio note: a stable copy in the documents folder, the
// duration, the audio track of a video written by the host ("com.velmoro/audio_extractor"), the
// note, and its upload with one retry and the clean-up of the temporary copies.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app {

class AppLocalizations;
struct UploadEnvironment;

// "AudioExtractionTruncatedException: extracted 85.0s of 100.0s source audio (85.0% coverage)".
class AudioExtractionTruncatedException : public std::runtime_error {
 public:
  AudioExtractionTruncatedException(double sourceDurationSecs, double extractedDurationSecs, double coveragePercent);
  double sourceDurationSecs, extractedDurationSecs, coveragePercent;
};

struct ProbedDurations {
  double outputDurationSecs = 0;
  double sourceDurationSecs = 0;
};

// The host's audio extractor. Failures of the host come as ui::PlatformException.
class AudioExtractorService {
 public:
  explicit AudioExtractorService(ui::BinaryMessenger* messenger = nullptr) : messenger_(messenger) {}
  virtual ~AudioExtractorService() = default;
  // The written file's path. A missing source fails with UploadFileSystemException
  // "Source video file does not exist"; a null answer with the platform failure
  // "EXTRACTION_FAILED" / "Native extraction returned null".
  virtual Future<std::string> extractAudioFromVideo(std::string sourcePath, std::string outputPath, bool useBackgroundTask);
  // Both durations in seconds, or none (any failure gives none).
  virtual Future<std::optional<ProbedDurations>> probeDurations(std::string sourcePath, std::string outputPath);

 private:
  ui::BinaryMessenger* messenger_;
};

// What the import needs of the rest of App; tests bind fakes.
struct MediaImportPorts {
  std::function<Future<std::optional<std::string>>(UploadNoteRequest)> createAudioNoteFromFile;
  std::function<Future<UploadResult>(std::string path, std::string noteId, std::string userId, UploadOptions)> tryUploadAudioFile;
  // The folder the notes list is filtered to while automatic filing is on.
  std::function<std::optional<std::string>()> currentFolderId;
  // Empty while nobody is signed in.
  std::function<std::string()> signedInUserId;
  // A boolean flag read from a payload ("video_audio_extraction_store",
  // "background_task_extraction_store"); unset reads every flag as its default.
  std::function<bool(const std::string& key, bool defaultValue)> flag;
  // The error banner.
  std::function<void(const std::string& message)> showError;
  // Unset: the duration an audio player reads (getAudioDuration).
  std::function<Future<std::optional<Duration>>(const std::string& path)> audioDuration;
  // Unset: a random UUID v4.
  std::function<std::string()> newUuid;

  // Note creation and upload through the pipeline's notifier.
  void bindNotifier(std::shared_ptr<AudioFileNotifier> notifier);
};

class MediaImport : public std::enable_shared_from_this<MediaImport> {
 public:
  MediaImport(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<AudioExtractorService> extractor,
              MediaImportPorts ports);
  // What it was bound with (the app's wiring test reads it).
  const MediaImportPorts& ports() const { return ports_; }

  // The whole import of a picked audio or video file: the new note's id, or none (a size or
  // truncation failure is shown as a banner). The upload runs on after the id is given.
  // Throws only NoteLimitReachedException.
  //
  // `shared`: `path` is the app's own staged copy of a file shared with it, which the import then
  // owns: a video's copy goes once its audio is extracted (or refused), the file used goes after
  // the upload's final result, a creation that gives no note id is told ("Failed to create
  // note", the file stays), and any other failure is thrown for the share intake to report.
  Future<std::optional<std::string>> createAndUploadMediaFile(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                              std::optional<std::string> languageCode, bool shared = false);
  // The path to upload for `path`: the extracted audio of a video, or `path` itself. Throws
  // FileSizeExceededException and, after a failed retry, AudioExtractionTruncatedException.
  Future<std::string> tryExtractAudioFromVideo(std::string path, std::string importSessionId);

  // The background upload of the last import, for whoever must wait for it (tests).
  std::optional<Future<void>> lastBackgroundUpload;

 private:
  Future<std::string> copyImportedFileToDocuments(std::string path);
  Future<std::string> extractAudioOnce(std::string path, std::int64_t sizeBytes, bool retryAttempted, std::string sessionId);
  // `afterInterruption`: the first attempt was interrupted, and a failed retry logs that first.
  Future<std::string> retryExtractionOnce(std::string path, std::int64_t sizeBytes, std::string sessionId, bool afterInterruption);
  // `ownsSource`: the source is the import's own copy, deleted with the others.
  Future<void> uploadAndCleanup(std::string noteId, std::string sourcePath, std::string sessionId, std::string stablePath,
                                std::string uploadPath, std::string userId, bool ownsSource);
  void validateFileSize(const std::string& path, std::optional<std::int64_t> knownSizeBytes) const;
  bool flag(const std::string& key) const;

  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<AudioExtractorService> extractor_;
  MediaImportPorts ports_;
};

// The import of one App container, over its upload pipeline, sign-in, flags and error banner,
// with the host's extractor on the default messenger (null while the pipeline is null).
// The imports' media sheet calls `createAndUploadMediaFile`; the share intake
// `tryExtractAudioFromVideo`.
extern const Provider<std::shared_ptr<MediaImport>> mediaImportProvider;

}  // namespace tess::app
