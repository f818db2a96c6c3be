#pragma once
// The app-wide entry point for note writes and note creation: reads the repository at each
// call and adds what goes around a write (cancelling uploads, local file clean-up, events,
// pending notes after a failed creation). The seams of the neighbouring features (uploads,
// saved files, filing, feedback) are plain interfaces bound by the app.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/pending_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;

// The upload pipeline as note writes need it.
class NoteUploadControl {
 public:
  virtual ~NoteUploadControl() = default;
  // Cancels every upload of the note (audio, multipart and the progress entry).
  virtual Future<void> cancelUploads(const std::string& noteId) = 0;
  // Lets a cancelled note's upload run again.
  virtual void clearCancelPoison(const std::string& noteId) = 0;
};

// Deletes a local file the app no longer needs and logs it.
class LocalFileCleanup {
 public:
  virtual ~LocalFileCleanup() = default;
  virtual Future<void> deleteAndLog(const std::filesystem::path& path, const std::string& trigger,
                                    const std::string& noteId, const std::string& inputType) = 0;
};

// The folder a new note goes into, and the move into it after creation.
class NoteFilingPort {
 public:
  virtual ~NoteFilingPort() = default;
  virtual std::optional<std::string> currentFolderId() = 0;
  virtual Future<void> fileNote(const std::optional<std::string>& folderId, const std::string& noteId,
                                const std::string& source) = 0;
};

// Keeps a failed creation for a later retry.
class PendingNoteSink {
 public:
  virtual ~PendingNoteSink() = default;
  virtual Future<void> addPendingNote(PendingNote note) = 0;
};

struct NotesControllerDependencies {
  std::function<std::shared_ptr<const NotesRepository>()> repository;
  std::function<std::optional<std::string>()> currentUserId;
  // The app's documents folder (stored local paths are re-rooted under it).
  std::function<std::filesystem::path()> documentsDir;
  // The output-language code of the current output locale.
  std::function<std::string()> outputLocaleCode;
  std::function<void(const std::string& name, nlohmann::ordered_json params)> logEvent;
  std::function<bool(const std::string& flag)> flagEnabled;
  std::shared_ptr<NoteUploadControl> uploads;
  std::shared_ptr<LocalFileCleanup> fileCleanup;
  std::shared_ptr<NoteFilingPort> filing;
  std::shared_ptr<PendingNoteSink> pendingNotes;
  // Optimistic segment edits on the live note of an id (may be empty).
  std::function<void(const std::string& noteId, const std::vector<TranscriptionSegment>&)> showTranscript;
  std::function<void(const std::string& noteId, const std::vector<DiarizationSegment>&)> showDiarization;
  // After archiving with feedback: the recently-deleted intro or toast (may be empty).
  std::function<void(const std::string& noteId)> showRecentlyDeletedFeedback;
  std::function<void()> invalidatePaginatedNotes;
  // After every creation: usage statistics, the pre-check refresh, milestones (may be empty).
  std::function<void()> afterCreation;
  std::function<void()> requestNotificationPermission;
  // The audio file's duration in seconds, when it can be read.
  std::function<Future<std::optional<double>>(const std::filesystem::path&)> audioDuration;
  std::function<std::string()> newId;  // pending-note ids; a UUID v4 by default
  std::function<DateTime()> now;
};

struct AudioNoteRequest {
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> folderId;
  std::string folderSource = "auto_audio";
  bool isMeetingRecording = false;
  bool isRecording = false;
  std::string localPath;
  // The path the note keeps, when not `localPath` (the upload pipeline keeps bare file names,
  // re-rooted under the documents folder at each use).
  std::optional<std::string> storedLocalPath;
  std::optional<std::string> noteTitle;
  std::optional<std::string> outputLanguageCode;
  std::optional<std::string> sttLanguage;
  std::optional<std::string> createSource;
  std::optional<std::string> langSource;
  bool savePendingOnFailure = true;
};

struct DocumentNoteRequest {
  std::string contentType;
  std::string fileName;
  std::string localPath;
  bool captureCurrentFolder = true;
  std::optional<std::string> folderId;
  bool savePendingOnFailure = true;
};

struct TextNoteRequest {
  std::string content;
  std::string source;
  bool captureCurrentFolder = true;
  std::optional<std::string> folderId;
  bool savePendingOnFailure = true;
};

struct ArchiveOptions {
  bool invalidatePaginatedNotes = false;
  bool showRecentlyDeletedFeedback = false;
};

class NotesController {
 public:
  explicit NotesController(NotesControllerDependencies deps);

  // ---- writes ----
  Future<RepositoryResponse> customizeSummary(const std::string& noteId, SummaryLength length);
  Future<RepositoryResponse> translateTranscript(bool force, const std::string& language, const std::string& noteId);
  Future<RepositoryResponse> translateDiarization(bool force, const std::string& language, const std::string& noteId);
  Future<RepositoryResponse> updateTranscriptionLanguage(const std::string& language, const std::string& noteId);
  Future<RepositoryResponse> updateNoteTodolist(const std::vector<TodolistItem>& items, const std::string& noteId);
  Future<RepositoryResponse> updateNoteTranscript(const std::string& noteId, const std::vector<TranscriptionSegment>& segments);
  Future<RepositoryResponse> updateNoteDiarization(const std::string& noteId, const std::vector<DiarizationSegment>& segments);
  Future<RepositoryResponse> updateNoteKeynotes(const std::string& content, const std::string& noteId);
  Future<RepositoryResponse> updateNoteEmail(const std::string& body, const std::string& noteId,
                                             const std::vector<std::string>& recipients, const std::string& subject);
  Future<RepositoryResponse> updateNoteSummary(const std::string& noteId, const std::string& summary);
  Future<RepositoryResponse> updateNoteTitle(const std::string& noteId, const std::string& title);
  Future<RepositoryResponse> setNoteFavoriteStatus(bool isFavorite, const std::string& noteId);
  Future<RepositoryResponse> setNoteError(const std::string& error, const std::string& noteId);
  Future<RepositoryResponse> resetNoteToUploading(const std::string& noteId);
  Future<RepositoryResponse> archiveNote(const Note& note, ArchiveOptions options = {});
  Future<RepositoryResponse> restoreNote(const Note& note);
  Future<RepositoryResponse> permanentlyDeleteNote(const std::string& noteId);
  Future<RepositoryResponse> emptyRecentlyDeleted(std::int64_t shownCount);

  // ---- creation ----
  Future<RepositoryResponse> createAudioRecordingNote(const AudioNoteRequest& request);
  Future<RepositoryResponse> createDocumentNote(const DocumentNoteRequest& request);
  Future<RepositoryResponse> createTextNote(const TextNoteRequest& request);
  Future<RepositoryResponse> fallbackYoutubeNoteToUrlTranscription(const std::string& noteId);

  const NotesControllerDependencies& dependencies() const { return deps_; }

 private:
  std::shared_ptr<const NotesRepository> repo() const;
  void cleanupArchivedNoteLocalFile(const Note& note);
  void keepPending(PendingNoteInput input, const std::optional<std::string>& error, const std::optional<std::string>& lang,
                   const std::optional<std::string>& langSource, const std::optional<std::string>& sttLanguage,
                   std::optional<bool> isRecording, const std::optional<std::string>& noteTitle,
                   std::optional<bool> isMeetingRecording, const std::optional<std::string>& folderId);
  void logEvent(const LoggingEvent& event) const;

  NotesControllerDependencies deps_;
};

// The app's notes controller: every screen and service writes notes through it. Built over the
// notes repository alone until the app binds it with its uploads, files, filing and feedback.
extern const Provider<std::shared_ptr<NotesController>> notesControllerProvider;

// The folder new notes go into and the filing after creation (none until the app binds it).
extern const Provider<std::shared_ptr<NoteFilingPort>> noteFolderFilingServiceProvider;

}  // namespace tess::app
