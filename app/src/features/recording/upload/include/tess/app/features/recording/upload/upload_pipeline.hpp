#pragma once
// The whole upload pipeline of one App container, and its start: the watchdog's periodic check
// and one sweep of the signed-in user's stuck uploads, which resumes an upload cut short by the
// end of the last run from the parts storage already holds.
//
// Entry point for a recording that stopped: `audio->createAudioNoteFromFile` with
// `isRecording` true and `folderSource` "auto_recording", then `audio->tryUploadAudioFile` with
// the note id (not awaited).
#include <filesystem>
#include <memory>

#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class AppCheck;
class DocumentStore;
class Functions;
}  // namespace tess::cloud

namespace tess::app {

class UploadProgressNotifier;
class AudioUploadRepository;
class R2UploadRepository;
class AudioFileNotifier;
class FileUploadRepository;
class StuckUploadsController;
class UploadWatchdog;
class YoutubeAudioUploads;

struct UploadPipeline {
  std::shared_ptr<UploadEnvironment> env;
  std::shared_ptr<UploadProgressNotifier> progress;
  std::shared_ptr<AudioUploadRepository> storageUpload;
  std::shared_ptr<R2UploadRepository> r2;
  std::shared_ptr<AudioFileNotifier> audio;
  std::shared_ptr<FileUploadRepository> documents;
  std::shared_ptr<StuckUploadsController> stuck;
  std::shared_ptr<UploadWatchdog> watchdog;

  static std::shared_ptr<UploadPipeline> create(std::shared_ptr<UploadEnvironment> env);
  // Starts the watchdog, then sweeps the stuck uploads once a user is signed in
  // (`signedInUser` gives the id, empty while nobody is).
  Future<void> start(std::function<std::string()> signedInUser);
  ~UploadPipeline();
};


// The cloud clients the pipeline sends through, and App's documents folder (installed by the host
// entry; null in a container without them, and then the pipeline is null too).
struct UploadCloudServices {
  std::shared_ptr<cloud::Functions> functions;  // null: the container's callable client
  std::shared_ptr<cloud::Storage> storage;
  std::shared_ptr<cloud::DocumentStore> documentStore;
  std::shared_ptr<cloud::PartUploader> partUploader;
  std::filesystem::path documentsDir;
  // The app's attestation, asked for a fresh token before each storage upload (null: none here).
  std::shared_ptr<cloud::AppCheck> appCheck;
};
extern const Provider<std::shared_ptr<const UploadCloudServices>> uploadCloudServicesProvider;

// The YouTube import's audio upload, for YouTube notes among the stuck uploads (null: such notes
// are left in their state).
extern const Provider<std::shared_ptr<YoutubeAudioUploads>> stuckYoutubeUploadsProvider;

// The device's keep-awake switch the storage-service upload holds while it runs (empty: none).
extern const Provider<std::function<void(bool on)>> uploadWakeLockProvider;

// What follows the creation of a file's note (see `UploadEnvironment::afterNoteCreated`), bound by
// the home screen; empty in a container without one.
using UploadNoteCreatedHook = std::function<Future<void>(const std::string& noteId, bool isRecording)>;
extern const Provider<UploadNoteCreatedHook> uploadNoteCreatedHookProvider;

// Built from the container: callables, sign-in, preferences, flags and the cloud clients above.
extern const Provider<std::shared_ptr<UploadPipeline>> uploadPipelineProvider;

}  // namespace tess::app
