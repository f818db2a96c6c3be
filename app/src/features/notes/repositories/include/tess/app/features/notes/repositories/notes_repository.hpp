#pragma once
// The one gateway between the app and the user's notes: reads from the document store (queries,
// live pages, counts) and every write as a callable of the back end. It never writes a note
// document itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_input.hpp"
#include "tess/app/features/notes/repositories/repository_response.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class DocumentStore;
class Query;
struct DocumentSnapshot;
}  // namespace tess::cloud

namespace tess::app {

class FirebaseFunctionsService;
struct TodolistItem;
struct TranscriptionSegment;
struct DiarizationSegment;
enum class SummaryLength;

enum class SortMode { recent, oldest };

// One page of a notes list: the notes read and the number of documents in the query result,
// unreadable ones included (callers decide from rawCount whether a further page may exist).
struct NotesPage {
  std::vector<Note> notes;
  std::size_t rawCount = 0;
  // The id of the last document of the page (readable or not), the cursor of the next page.
  std::optional<std::string> lastDocumentId;
};

// One page of the back end's search.
struct SearchNotesResult {
  std::vector<Note> notes;
  std::int64_t total = 0;
  bool hasMore = false;
  std::optional<std::string> error;
};

// The named options of createNote (all optional).
struct CreateNoteOptions {
  std::optional<std::string> contentType;
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> fileName;
  std::optional<bool> isMeetingRecording;
  std::optional<bool> isRecording;
  std::optional<std::string> langSource;
  std::optional<std::string> localPath;
  std::optional<std::string> noteTitle;
  std::optional<std::int64_t> size;
  std::optional<std::string> source;
  std::optional<VideoSourcePlatform> sourcePlatform;
  std::optional<std::string> sourceUrl;
  std::optional<std::string> sttLanguage;
  std::optional<bool> useAudioOnlyStreams;
  std::optional<std::string> videoUrl;
};

struct SearchNotesArgs {
  std::string query;
  std::string sortBy = "date_desc";  // date_desc | date_asc | alphabetical
  std::int64_t offset = 0;
  std::optional<std::vector<std::string>> types;
  std::optional<DateTime> startDate;
  std::optional<DateTime> endDate;
};

// Records the right of the signed-in user to edit a note another user shares.
using EditRightRecorder = std::function<void(const std::string& noteId, bool mayEdit)>;

// Whether the signed-in user may edit the content of notes other users share with them, as the
// viewer copies of those notes said. Entries are never removed.
class SharedNoteEditRights {
 public:
  const std::map<std::string, bool>& state() const { return rights_; }
  bool mayEdit(const std::string& noteId) const {
    auto it = rights_.find(noteId);
    return it != rights_.end() && it->second;
  }
  // Records one right; the same value again notifies nobody.
  void setRight(const std::string& noteId, bool mayEdit);
  void onChange(std::function<void(const std::map<std::string, bool>&)> listener) { listener_ = std::move(listener); }

 private:
  std::map<std::string, bool> rights_;
  std::function<void(const std::map<std::string, bool>&)> listener_;
};
// Arms the hold on recoveries after a creation limit: error code, wait minutes, note type name.
using LimitCooldownHook =
    std::function<void(const std::optional<std::string>& errorCode, std::optional<std::int64_t> waitMinutes,
                       const std::string& noteTypeName)>;

// The stored note map of a document (timestamps in the form the note model reads).
nlohmann::ordered_json noteMapFromStored(const nlohmann::json& stored);
// A document of "notes" as a note; throws when it cannot be read.
Note noteFromSnapshot(const cloud::DocumentSnapshot& snapshot);

// The states of the notes that the home lists, their counts and the to-do list show: a note is
// listed from its creation on, through its upload and processing, until it is deleted.
const std::vector<NoteState>& listedNoteStates();

class NotesRepository {
 public:
  static constexpr std::int64_t searchPageSize = 20;
  static constexpr std::int64_t sharedNotesLimit = 50;
  static constexpr std::chrono::seconds recentlyDeletedWindow{2'592'000};

  NotesRepository(std::shared_ptr<cloud::DocumentStore> documents,
                  std::shared_ptr<const FirebaseFunctionsService> functions, EditRightRecorder recordEditRight,
                  LimitCooldownHook armLimitCooldown);

  // ---- reads ----
  cloud::Query getBaseQuery(const std::string& userId, const std::vector<NoteState>& states, std::int64_t limit,
                            const std::optional<std::string>& folderId = std::nullopt, bool isFavorites = false,
                            SortMode sortMode = SortMode::recent) const;
  Stream<NotesPage> watchNotesPage(const std::optional<std::string>& folderId, std::int64_t limit,
                                   const std::vector<NoteState>& states, const std::string& userId,
                                   bool isFavorites = false) const;
  Stream<std::vector<Note>> watchNotesByStates(std::int64_t limit, const std::vector<NoteState>& states,
                                               const std::string& userId) const;
  Future<NotesPage> fetchNextPage(const std::optional<std::string>& folderId, bool isFavorites,
                                  const std::string& lastDocumentId, std::int64_t limit,
                                  const std::vector<NoteState>& states, const std::string& userId) const;
  Future<std::vector<Note>> getNotesByStates(std::int64_t limit, const std::vector<NoteState>& states,
                                             const std::string& userId) const;
  Future<std::vector<Note>> getNotesCreatedAfter(DateTime time, const std::vector<NoteState>& states,
                                                 const std::string& userId) const;
  Future<std::optional<Note>> getNote(const std::string& noteId) const;
  Future<std::optional<Note>> getNoteFromServer(const std::string& noteId) const;
  // The live note; falls back to the viewer copy when the user may only view a shared note.
  Stream<Note> watchNote(const std::string& noteId) const;
  Future<Note> getSharedNoteForViewer(const std::string& noteId) const;
  Future<std::vector<Note>> fetchSharedNotes() const;
  Future<RepositoryResponse> leaveSharedNote(const std::string& noteId) const;
  Future<std::int64_t> countNotes(const std::string& userId, const std::optional<std::string>& folderId = std::nullopt,
                                  bool isFavorites = false) const;
  Future<std::int64_t> getTodayNoteCount(const std::string& userId) const;
  Future<std::int64_t> getRecentNoteCount(const std::string& userId, std::int64_t minutes) const;
  Future<bool> hasNonSampleNotes(const std::string& userId) const;
  Future<std::optional<Note>> getSampleNote(const std::string& userId) const;
  Stream<std::vector<Note>> watchRecentlyDeletedNotes(const std::string& userId, std::int64_t limit) const;
  Future<NotesPage> fetchRecentlyDeletedNextPage(const std::string& lastDocumentId, std::int64_t limit,
                                                 const std::string& userId) const;
  Stream<NotesPage> watchNotesWithTodolist(std::int64_t limit, const std::string& userId) const;
  Future<NotesPage> fetchNotesWithTodolistNextPage(const std::string& lastDocumentId, std::int64_t limit,
                                                   const std::string& userId) const;
  // Never throws: a failure comes back in `error`.
  Future<SearchNotesResult> searchNotes(const SearchNotesArgs& args) const;

  // ---- writes (one callable each) ----
  Future<RepositoryResponse> updateNoteState(const std::string& noteId, NoteState state,
                                             std::optional<std::string> error = std::nullopt,
                                             std::optional<ProcessingErrorType> processingErrorType = std::nullopt) const;
  Future<RepositoryResponse> moveNoteToFolder(const std::string& noteId, const std::string& folderId) const;
  Future<RepositoryResponse> removeNoteFromFolder(const std::string& noteId) const;
  Future<RepositoryResponse> customizeSummary(const std::string& noteId, SummaryLength length) const;
  Future<RepositoryResponse> translateTranscript(bool force, const std::string& language, const std::string& noteId) const;
  Future<RepositoryResponse> translateDiarization(bool force, const std::string& language, const std::string& noteId) const;
  Future<RepositoryResponse> updateTranscriptionLanguage(const std::string& language, const std::string& noteId) const;
  Future<RepositoryResponse> updateNoteTodolist(const std::vector<TodolistItem>& items, const std::string& noteId) const;
  Future<RepositoryResponse> updateNoteSummary(const std::string& noteId, const std::string& summary) const;
  Future<RepositoryResponse> updateNoteTranscript(const std::string& noteId,
                                                  const std::vector<TranscriptionSegment>& segments) const;
  Future<RepositoryResponse> updateNoteDiarization(const std::string& noteId,
                                                   const std::vector<DiarizationSegment>& segments) const;
  Future<RepositoryResponse> updateNoteKeynotes(const std::string& content, const std::string& noteId) const;
  Future<RepositoryResponse> updateNoteEmail(const std::string& body, const std::string& noteId,
                                             const std::vector<std::string>& recipients, const std::string& subject) const;
  Future<RepositoryResponse> updateNoteTitle(const std::string& noteId, const std::string& title) const;
  Future<RepositoryResponse> setNoteFavoriteStatus(bool isFavorite, const std::string& noteId) const;
  Future<RepositoryResponse> archiveNote(const std::string& noteId) const;
  Future<RepositoryResponse> restoreNote(const std::string& noteId) const;
  Future<RepositoryResponse> permanentlyDeleteNote(const std::string& noteId) const;
  Future<RepositoryResponse> emptyRecentlyDeleted() const;
  Future<NoteOperationResponse> shareNoteWithUser(const std::string& noteId, const std::string& email) const;
  Future<NoteOperationResponse> unshareNoteWithUser(const std::string& noteId, const std::string& email) const;
  Future<CreateWebUrlResponse> createWebUrl(const std::string& noteId, const std::string& userId) const;
  Future<UpdateWebUrlActiveResponse> updateWebUrlActive(const std::string& noteId, bool active) const;

  // ---- creation ----
  Future<RepositoryResponse> createNote(const std::string& content, NoteType type, const std::string& lang,
                                        const CreateNoteOptions& options = {}) const;

  // What the repository records outside itself (the app's wiring test reads them).
  struct Recorders {
    EditRightRecorder recordEditRight;
    LimitCooldownHook armLimitCooldown;
  };
  Recorders recorders() const { return {recordEditRight_, armLimitCooldown_}; }

  const FirebaseFunctionsService& functions() const { return *functions_; }
  cloud::DocumentStore& documents() const { return *documents_; }

 private:
  Future<NotesPage> pageAfter(cloud::Query query, const std::string& lastDocumentId, bool guarded) const;

  std::shared_ptr<cloud::DocumentStore> documents_;
  std::shared_ptr<const FirebaseFunctionsService> functions_;
  EditRightRecorder recordEditRight_;
  LimitCooldownHook armLimitCooldown_;
};

// ---- providers ----
// The document store of the app's named database; the app root overrides it.
extern const Provider<std::shared_ptr<cloud::DocumentStore>> notesDocumentStoreProvider;
// The repository, rebuilt when the back-end client changes.
extern const Provider<std::shared_ptr<const NotesRepository>> notesRepositoryProvider;
// The edit rights the repository's viewer copies record, read by the note page.
extern const Provider<std::shared_ptr<SharedNoteEditRights>> sharedNoteEditRightsProvider;
// What a refused note creation arms (none by default; the local recordings bind their cooldown).
extern const Provider<LimitCooldownHook> limitCooldownHookProvider;

}  // namespace tess::app
