/*
 * Turns a picked or shared media file into an audio note and uploads it. createAndUploadMediaFile
 * runs the steps in order: stable copy, duration, audio extraction for a video, note creation,
 * then an upload that continues in the background after the note id is returned. Extraction gets
 * at most one retry and may fall back to the video itself. Three paths decide what is cleaned up:
 * the source as given, the stable copy and the file to upload; two equal paths mean that the step
 * between them made no new file.
 */
#include "tess/app/features/recording/media_import/media_import.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/audio_extraction_events.hpp"
#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/share_to_app_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/recording/upload/imported_file_cleanup.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kChannel = "com.velmoro/audio_extractor";

// Rounds for display only, while decisions use the unrounded value: a coverage of 89.96 is
// rejected although it prints as "90.0".
std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

double toMiB(std::int64_t bytes) { return double(bytes) / double(kMiB); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Tests the type of a stored exception, derived types included. The coroutines below need it
// because co_await is not allowed inside a catch handler: they store the exception, leave the
// handler and decide afterwards. `e` must not be null.
template <class E>
bool holds(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Removes one of the import's own copies (only a name with the copies' prefixes), failures ignored.
void removeOwnCopy(const std::string& path) {
  if (path.empty() || !importedFilePrefix(path)) return;
  std::error_code ec;
  fs::remove(path, ec);
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
}

}  // namespace

// The base class is built before the members, so the message is made from the parameters and not
// from the fields.
AudioExtractionTruncatedException::AudioExtractionTruncatedException(double source, double extracted, double coverage)
    : std::runtime_error("AudioExtractionTruncatedException: extracted " + oneDecimal(extracted) + "s of " + oneDecimal(source) +
                         "s source audio (" + oneDecimal(coverage) + "% coverage)"),
      sourceDurationSecs(source),
      extractedDurationSecs(extracted),
      coveragePercent(coverage) {}

// ---------------- the host's extractor ----------------

Future<std::string> AudioExtractorService::extractAudioFromVideo(std::string sourcePath, std::string outputPath,
                                                                 bool useBackgroundTask) {
  // With the error_code overload a path that cannot be read counts as missing, so the caller gets
  // the one upload exception and no filesystem_error.
  std::error_code ec;
  if (!fs::is_regular_file(sourcePath, ec)) throw UploadFileSystemException("Source video file does not exist", sourcePath);
  auto awaited = ui::MethodChannel(kChannel, messenger_)
                     .invokeMethod("extractAudio", {{"inputPath", sourcePath},
                                                    {"outputPath", outputPath},
                                                    {"useBackgroundTask", useBackgroundTask}});
  nlohmann::json written = co_await awaited;
  // Any answer that is not a string ends here, not just null. The message matches neither text
  // that tryExtractAudioFromVideo looks for, so the import logs the failure and goes on with the
  // video.
  if (!written.is_string()) throw ui::PlatformException("EXTRACTION_FAILED", "Native extraction returned null");
  co_return written.get<std::string>();
}

Future<std::optional<ProbedDurations>> AudioExtractorService::probeDurations(std::string sourcePath, std::string outputPath) {
  std::optional<ProbedDurations> out;
  try {
    auto awaited = ui::MethodChannel(kChannel, messenger_)
                       .invokeMethod("probeDurations", {{"inputPath", sourcePath}, {"outputPath", outputPath}});
    nlohmann::json r = co_await awaited;
    // Both numbers are needed, because one alone gives no coverage. Without a result
    // extractAudioOnce skips the coverage check and keeps the extracted file.
    if (r.is_object() && r.contains("outputDurationSecs") && r["outputDurationSecs"].is_number() &&
        r.contains("sourceDurationSecs") && r["sourceDurationSecs"].is_number()) {
      out = ProbedDurations{r["outputDurationSecs"].get<double>(), r["sourceDurationSecs"].get<double>()};
    }
  } catch (...) {
  }
  co_return out;
}

// ---------------- ports ----------------

void MediaImportPorts::bindNotifier(std::shared_ptr<AudioFileNotifier> notifier) {
  // Both functions share ownership of the notifier, so it lives at least as long as the ports or a
  // copy of them.
  createAudioNoteFromFile = [notifier](UploadNoteRequest r) { return notifier->createAudioNoteFromFile(std::move(r)); };
  tryUploadAudioFile = [notifier](std::string path, std::string noteId, std::string userId, UploadOptions o) {
    return notifier->tryUploadAudioFile(std::move(path), std::move(noteId), std::move(userId), std::move(o));
  };
}

MediaImport::MediaImport(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<AudioExtractorService> extractor,
                         MediaImportPorts ports)
    : env_(std::move(env)), extractor_(std::move(extractor)), ports_(std::move(ports)) {
  if (!ports_.audioDuration) ports_.audioDuration = [](const std::string& p) { return getAudioDuration(p); };
  if (!ports_.newUuid) ports_.newUuid = [] { return Uuid::v4(); };
}

// Both flags used here count as on unless the port says otherwise.
bool MediaImport::flag(const std::string& key) const { return ports_.flag ? ports_.flag(key, true) : true; }

// ---------------- extraction ----------------

void MediaImport::validateFileSize(const std::string& path, std::optional<std::int64_t> knownSizeBytes) const {
  // A size the caller has already read is used as it is. Otherwise the file is measured now, and
  // file_size throws if it is gone.
  std::int64_t size = 0;
  if (knownSizeBytes) {
    size = *knownSizeBytes;
  } else {
    size = static_cast<std::int64_t>(fs::file_size(path));
  }
  const std::int64_t limit = ResolvedFileSizeLimits{env_->readFlags().limits}.maxVideoSizeBytes();
  // A file exactly at the limit passes. The last argument marks the failure as a video's, which
  // later selects the banner text and the log label.
  if (size > limit) throw FileSizeExceededException(size, limit, true);
}

Future<std::string> MediaImport::tryExtractAudioFromVideo(std::string path, std::string sessionId) {
  // Keeps the object alive while the coroutine is suspended, as its owner may let go of it
  // meanwhile. The object must therefore be held by a shared_ptr; the other coroutines of this
  // class do the same.
  auto self = shared_from_this();
  if (!MediaUtils::isVideoFile(path)) co_return path;
  // With extraction switched off the video itself is uploaded, so its size is all there is to
  // check.
  if (!flag("video_audio_extraction_store")) {
    validateFileSize(path, std::nullopt);
    co_return path;
  }
  std::int64_t size = 0;
  std::exception_ptr failure;
  try {
    size = static_cast<std::int64_t>(fs::file_size(path));
    auto awaited = extractAudioOnce(path, size, false, sessionId);
    co_return co_await awaited;
  } catch (...) {
    failure = std::current_exception();
  }
  // Here the size failure is about the extracted audio, which a second run would not make smaller,
  // so it goes straight to the caller.
  if (holds<FileSizeExceededException>(failure)) std::rethrow_exception(failure);
  // A truncated track is worth one more run. If that is truncated as well, the exception leaves
  // retryExtractionOnce and the video is not used instead.
  if (holds<AudioExtractionTruncatedException>(failure)) {
    auto awaited = retryExtractionOnce(path, size, sessionId, false);
    co_return co_await awaited;
  }
  // The remaining failures are told apart by their message text, so a changed wording on the
  // host's side would change which branch is taken.
  const std::string text = exceptionMessage(failure);
  if (contains(text, "Operation Interrupted")) {
    env_->log(AudioExtractionEvents::audioExtractionInterruptedRetryAttempted(toMiB(size), sessionId));
    auto awaited = retryExtractionOnce(path, size, sessionId, true);
    co_return co_await awaited;
  }
  // A video without sound is an expected case and is not logged as a failed extraction. It still
  // goes on to the fallback below.
  if (!contains(text, "No audio track found")) {
    env_->log(AudioExtractionEvents::audioExtractionFailed(text, toMiB(size), sessionId));
  }
  // From here the video itself is the upload, so it has to fit the video limit.
  validateFileSize(path, size);
  co_return path;
}

Future<std::string> MediaImport::retryExtractionOnce(std::string path, std::int64_t size, std::string sessionId,
                                                     bool afterInterruption) {
  auto self = shared_from_this();
  // A short pause before the second and last attempt; nothing below calls this method again.
  co_await Future<void>::delayed(std::chrono::milliseconds(250));
  std::exception_ptr failure;
  try {
    auto awaited = extractAudioOnce(path, size, true, sessionId);
    co_return co_await awaited;
  } catch (...) {
    failure = std::current_exception();
  }
  if (holds<FileSizeExceededException>(failure)) std::rethrow_exception(failure);
  const std::string text = exceptionMessage(failure);
  // Logged before the general failure events, so an interrupted run leaves its retry outcome
  // first. A size failure has already left above without this event.
  if (afterInterruption) env_->log(AudioExtractionEvents::audioExtractionInterruptedRetryFailed(text, toMiB(size), sessionId));
  // Unlike the other failures, a second truncation ends the import: it is logged and rethrown
  // before the fallback to the video is reached.
  if (holds<AudioExtractionTruncatedException>(failure)) {
    env_->log(AudioExtractionEvents::audioExtractionFailed(text, toMiB(size), sessionId));
    std::rethrow_exception(failure);
  }
  if (!contains(text, "No audio track found")) {
    env_->log(AudioExtractionEvents::audioExtractionFailed(text, toMiB(size), sessionId));
  }
  validateFileSize(path, size);
  co_return path;
}

Future<std::string> MediaImport::extractAudioOnce(std::string path, std::int64_t size, bool retryAttempted,
                                                  std::string sessionId) {
  auto self = shared_from_this();
  const double inputMb = toMiB(size);
  env_->log(AudioExtractionEvents::audioExtractionStarted(inputMb, retryAttempted, sessionId));
  // The name holds the current millisecond, so the retry, which waits 250 ms first, normally
  // writes to a new file.
  const std::string output = (env_->files->documentsDir() / ("extracted_audio_" + std::to_string(nowMillis()) + ".m4a")).string();
  const bool useBackgroundTask = flag("background_task_extraction_store");
  const auto started = Clock::current().nowUtc();
  auto awaitedExtract = extractor_->extractAudioFromVideo(path, output, useBackgroundTask);
  const std::string written = co_await awaitedExtract;
  const double seconds =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc() - started).count()) / 1000.0;
  std::error_code ec;
  // This overload throws, so a path the host reports without having written the file counts as a
  // failed extraction in the callers.
  const auto writtenSize = static_cast<std::int64_t>(fs::file_size(written));
  const double outputMb = toMiB(writtenSize);
  auto awaitedProbe = extractor_->probeDurations(path, written);
  const std::optional<ProbedDurations> probe = co_await awaitedProbe;
  std::optional<double> coverage;
  // 85 s written of 100 s gives 85.0. A missing probe or a source length of zero leaves `coverage`
  // empty, which skips both thresholds below and also guards the division.
  if (probe && probe->sourceDurationSecs > 0) coverage = probe->outputDurationSecs / probe->sourceDurationSecs * 100.0;
  // From 99 % up nothing is logged. Between 90 and 99 % the event is logged and the file kept, as
  // with 95 s of 100 s. Below 90 %, as with 85 s, the file is deleted and the attempt fails.
  if (coverage && *coverage < 99.0) {
    env_->log(AudioExtractionEvents::audioExtractionDurationCheck(sessionId, retryAttempted, probe->sourceDurationSecs,
                                                                  probe->outputDurationSecs, *coverage, inputMb, outputMb));
    if (*coverage < 90.0) {
      env_->log(AudioExtractionEvents::audioExtractionTruncationRejected(sessionId, retryAttempted, probe->sourceDurationSecs,
                                                                         probe->outputDurationSecs, *coverage, inputMb, outputMb));
      // The error_code form keeps a failed deletion from replacing the exception thrown next.
      fs::remove(written, ec);
      throw AudioExtractionTruncatedException(probe->sourceDurationSecs, probe->outputDurationSecs, *coverage);
    }
  }
  // The fourth value is the space saved in percent: 200 MiB down to 10 MiB gives 95.0, and an
  // empty input gives 0 instead of a division by zero. The event comes before the size check, so
  // audio that is then refused has logged a success too.
  env_->log(AudioExtractionEvents::audioExtractionSucceeded(inputMb, outputMb, seconds,
                                                            inputMb > 0 ? (inputMb - outputMb) / inputMb * 100.0 : 0.0,
                                                            retryAttempted, sessionId, coverage));
  const std::int64_t audioLimit = ResolvedFileSizeLimits{env_->readFlags().limits}.maxAudioSizeBytes();
  // The result is held to the audio limit, and `false` selects the audio wording of the banner.
  // The file goes first, because the caller never learns its path.
  if (writtenSize > audioLimit) {
    fs::remove(written, ec);
    throw FileSizeExceededException(writtenSize, audioLimit, false);
  }
  co_return written;
}

// ---------------- import ----------------

Future<std::string> MediaImport::copyImportedFileToDocuments(std::string path) {
  // A video is not copied, and neither is a file already under the documents folder. Both keep
  // their path, which is how uploadAndCleanup later sees that no copy was made.
  if (MediaUtils::isVideoFile(path)) co_return path;
  const std::string docs = env_->files->documentsDir().string();
  if (path.starts_with(docs)) co_return path;
  try {
    const std::string ext = fs::path(path).extension().string();
    // A fresh UUID keeps two imports of files with the same name apart; the extension is kept from
    // the source.
    const fs::path stable = env_->files->documentsDir() / ("imported_" + ports_.newUuid() + ext);
    fs::copy_file(path, stable, fs::copy_options::overwrite_existing);
    env_->log(FileSystemEvents::importedFileCopiedToDocuments(path, stable.string(), static_cast<std::int64_t>(fs::file_size(stable))));
    co_return stable.string();
  } catch (...) {
    // A failed copy is reported but does not stop the import, which goes on with the original
    // path.
    env_->report(std::current_exception(), "imported_file_copy_to_documents_failed");
  }
  co_return path;
}

Future<std::optional<std::string>> MediaImport::createAndUploadMediaFile(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                                         std::optional<std::string> languageCode, bool shared) {
  auto self = shared_from_this();
  // These live outside the try so that the clean-up can tell how far the import got: an empty
  // `stablePath` means the copy step did not finish, an unset `uploadPath` that extraction did
  // not.
  std::optional<std::string> uploadPath;
  std::string stablePath;
  std::exception_ptr failure;
  try {
    // Folder and user are read before the first suspension, so changing the folder filter or the
    // account during a long extraction does not redirect this note.
    const std::optional<std::string> folderId = ports_.currentFolderId ? ports_.currentFolderId() : std::nullopt;
    const std::string userId = ports_.signedInUserId ? ports_.signedInUserId() : std::string();
    // For a picked file this ends as an empty result without a banner; for a shared one it is
    // thrown to the intake.
    if (userId.empty()) throw std::runtime_error("No signed-in user for the import");
    auto awaitedCopy = copyImportedFileToDocuments(path);
    stablePath = co_await awaitedCopy;
    env_->log(NoteCreationEvents::createButtonPress(MediaUtils::isVideoFile(stablePath) ? "video" : "audio"));
    std::optional<std::int64_t> durationSeconds;
    // The duration is optional, so a failing player must not end the import. Fractions are cut:
    // 59.9 s is stored as 59.
    try {
      auto awaitedDuration = ports_.audioDuration(stablePath);
      if (auto d = co_await awaitedDuration) durationSeconds = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
    } catch (...) {
      devLog("Failed to get media duration: " + exceptionMessage(std::current_exception()));
    }
    // One id ties the extraction events to the upload options of the same import.
    const std::string sessionId = ports_.newUuid();
    auto awaitedExtract = tryExtractAudioFromVideo(stablePath, sessionId);
    uploadPath = co_await awaitedExtract;
    // A shared video whose audio track was taken out is of no further use: the audio is the note's.
    if (shared && *uploadPath != stablePath) removeOwnCopy(stablePath);
    UploadNoteRequest request;
    request.localPath = *uploadPath;
    request.durationSeconds = durationSeconds;
    request.folderId = folderId;
    request.folderSource = "auto_audio_import";
    request.outputLanguageCode = languageCode;
    request.sttLanguage = languageCode;
    auto awaitedNote = ports_.createAudioNoteFromFile(request);
    std::optional<std::string> noteId = co_await awaitedNote;
    // With no id and no exception the code falls through to the clean-up below with `failure`
    // still null, which is how that case is recognised there.
    if (noteId) {
      // Runs on without being awaited; the in-flight guard of the upload covers it.
      lastBackgroundUpload = uploadAndCleanup(*noteId, path, sessionId, stablePath, *uploadPath, userId, shared);
      lastBackgroundUpload->ignore();
      co_return noteId;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (shared) {
    // The share intake's own copy: a creation with no note id is told and leaves the file in
    // place; the note limit takes the file with it; a refused size or a truncated track ends the
    // video's copy; any other failure is the intake's to log and report.
    if (!failure) {
      // This has to come before the holds() calls, which need a stored exception.
      if (ports_.showError) ports_.showError(l10n->general_error_createNote());
      co_return std::nullopt;
    }
    if (holds<NoteLimitReachedException>(failure)) {
      // Both paths may name the same file. The second removal then finds nothing, which
      // removeOwnCopy ignores.
      if (uploadPath) removeOwnCopy(*uploadPath);
      removeOwnCopy(stablePath.empty() ? path : stablePath);
      std::rethrow_exception(failure);
    }
    if (!holds<FileSizeExceededException>(failure) && !holds<AudioExtractionTruncatedException>(failure))
      std::rethrow_exception(failure);
  } else if (uploadPath && *uploadPath != stablePath) {
    // For a picked file only the extracted audio is deleted here. This runs before the note limit
    // is rethrown below, so that exit leaves no extracted track behind either.
    deleteImportedFileAndLog(*env_, *uploadPath, ImportedFileCleanupTrigger::noteCreationFailed);
  }
  if (!failure) co_return std::nullopt;
  if (holds<NoteLimitReachedException>(failure)) std::rethrow_exception(failure);
  // Rethrown to sort the failure by type. A shared file gets here only with a size or truncation
  // failure; for a picked one the last handler swallows whatever else went wrong, and the caller
  // sees an empty result.
  try {
    std::rethrow_exception(failure);
  } catch (const FileSizeExceededException& e) {
    const std::string size = MediaUtils::formatFileSizeMB(e.fileSize());
    const std::string limit = std::to_string(e.limit() / kMiB);
    if (ports_.showError) {
      ports_.showError(e.isVideo() ? l10n->general_error_videoFileTooLarge(size, limit)
                                   : l10n->general_error_audioFileTooLarge(size, limit));
    }
    env_->log(FileSystemEvents::fileSizeExceeded(e.isVideo() ? "video" : "audio", toMiB(e.fileSize()),
                                                 static_cast<double>(e.limit()) / kMiB));
  } catch (const AudioExtractionTruncatedException& e) {
    if (shared) env_->log(ShareToAppEvents::shareToAppFailed(e.what(), "video", path));
    if (ports_.showError) ports_.showError(l10n->general_error_videoAudioIncomplete());
  } catch (...) {
  }
  // Without a stable path the staged file is still the one given in `path`.
  if (shared) removeOwnCopy(stablePath.empty() ? path : stablePath);
  co_return std::nullopt;
}

Future<void> MediaImport::uploadAndCleanup(std::string noteId, std::string sourcePath, std::string sessionId,
                                           std::string stablePath, std::string uploadPath, std::string userId, bool ownsSource) {
  auto self = shared_from_this();
  // Starting as a network error also gives the value its meaning for the loop: the second round
  // runs only while the result is still networkError, so a refusal of another kind is not tried
  // again.
  UploadResult result = UploadResult::networkError;
  for (const char* source : {"fresh", "fresh_retry"}) {
    if (std::string(source) == "fresh_retry") {
      if (result != UploadResult::networkError) break;
      // Only the retry waits; the first upload starts at once.
      co_await Future<void>::delayed(std::chrono::seconds(5));
    }
    UploadOptions options;
    options.recordingSessionId = sessionId;
    options.uploadSource = source;
    try {
      auto awaited = ports_.tryUploadAudioFile(uploadPath, noteId, userId, options);
      result = co_await awaited;
    } catch (...) {
      env_->report(std::current_exception(),
                   ownsSource ? "ShareExtensionService._uploadAudioAndCleanup" : "AudioFileNotifier._uploadAndCleanup");
      // An exception is treated like a lost connection, so it earns the one retry, and it does not
      // escape from this background task.
      result = UploadResult::networkError;
    }
  }
  const auto trigger =
      result == UploadResult::success ? ImportedFileCleanupTrigger::uploadSuccess : ImportedFileCleanupTrigger::uploadFailure;
  // Files go only after a result that needs no further upload. After any other, such as a network
  // error on both tries, they stay on disk.
  if (result == UploadResult::success || result == UploadResult::cancelled || result == UploadResult::alreadyUploaded) {
    // Skipped when both paths are equal, so the same file is not deleted and logged twice.
    if (uploadPath != stablePath) deleteImportedFileAndLog(*env_, uploadPath, trigger, noteId, std::nullopt, name(result));
    // When source and stable path are equal, the file is the user's own and stays, unless the
    // import owns it. A picked video thus survives while its extracted audio is deleted.
    if (stablePath != sourcePath || ownsSource) deleteImportedFileAndLog(*env_, stablePath, trigger, noteId, std::nullopt, name(result));
  }
}

}  // namespace tess::app
