/*
 * Fetches the notes other people have shared with the signed-in user and the labels of their
 * owners, and drives the screen that opens a shared note from its id. Owner labels are asked for
 * only once the list holds notes. The viewer publishes its starting state, asks the back end for
 * the note, and ends up unavailable, in error, showing a preview, or sent straight to the note.
 * While a preview shows, it watches the user's own access request and, on approval, asks again
 * until the access has changed or the attempts run out.
 */
#include "tess/app/features/notes/providers/shared_notes.hpp"

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/note_paths.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

// Without a verified, non-empty address the result is an empty list and the repository is not
// called.
Future<std::vector<Note>> fetchNotesSharedWith(const std::optional<SignedInIdentity>& user, const NotesRepository& repository) {
  if (!user || !user->email || user->email->empty() || !user->emailVerified) co_return std::vector<Note>{};
  // Copied before the wait, because user is a reference and may have ended by the time the notes
  // arrive.
  const std::string uid = user->uid;
  std::vector<Note> notes = co_await repository.fetchSharedNotes();
  // The user's own notes are dropped, so the list holds only what belongs to others.
  std::erase_if(notes, [&](const Note& n) { return n.userId == uid; });
  co_return notes;
}

// Labels are an extra: a missing or empty list asks nothing, and a failed call gives an empty map
// instead of an error.
Future<std::map<std::string, std::string>> fetchSharedNoteOwners(const std::optional<std::vector<Note>>& sharedNotes,
                                                                 const FirebaseFunctionsService& functions) {
  std::map<std::string, std::string> owners;
  if (!sharedNotes || sharedNotes->empty()) co_return owners;
  try {
    for (auto& [uid, label] : co_await functions.resolveSharedNoteOwners()) owners[uid] = std::move(label);
  } catch (...) {
    // A failure part way through the loop would leave some labels behind; the caller gets all of
    // them or none.
    owners.clear();
  }
  co_return owners;
}

const FutureProvider<std::vector<Note>> sharedNotesProvider = FutureProvider<std::vector<Note>>::autoDispose(
    [](Ref ref) -> Future<std::vector<Note>> {
      const AuthUser user = ref.watch(authNotifierProvider);
      std::optional<SignedInIdentity> identity;
      if (user) identity = SignedInIdentity{user->uid, user->email, user->emailVerified};
      // No user, or no verified address: nothing is asked of the back end.
      if (!identity || !identity->email || identity->email->empty() || !identity->emailVerified)
        return Future<std::vector<Note>>::value({});
      std::shared_ptr<const NotesRepository> repository = ref.watch(notesRepositoryProvider);
      // A failed fetch is passed on and tried again a little later while the list is watched, so
      // that a list missed at start (no token yet, back end unreachable) still arrives.
      auto retry = std::make_shared<std::optional<Timer>>();
      // The timer sits behind a shared pointer because it is created later, in the failure
      // handler, yet must be cancelled here when the provider is disposed.
      ref.onDispose([retry] {
        if (*retry) (*retry)->cancel();
      });
      // The fetch takes the repository by reference, so the pass-through step below exists to hold
      // the shared pointer until the result is in.
      return fetchNotesSharedWith(identity, *repository)
          .then([repository](std::vector<Note> notes) { return notes; })
          .catchError([ref, retry](std::exception_ptr e) -> std::vector<Note> {
            // No timer is started after disposal, since onDispose has then already run and nothing
            // would cancel it.
            if (ref.mounted()) {
              *retry = Timer::run(sharedNotesRetryDelay, [ref] {
                if (ref.mounted()) ref.invalidateSelf();
              });
            }
            // Rethrown so that watchers see the error now, while the timer works towards another
            // try.
            std::rethrow_exception(e);
          });
    },
    {.name = "sharedNotesProvider"});

const FutureProvider<std::map<std::string, std::string>> sharedNoteOwnersProvider =
    FutureProvider<std::map<std::string, std::string>>::autoDispose(
        [](Ref ref) -> Future<std::map<std::string, std::string>> {
          const AsyncValue<std::vector<Note>> shared = ref.watch(sharedNotesProvider);
          std::optional<std::vector<Note>> notes;
          // Loading and error states leave notes empty, so the owners are looked up only for a
          // list that has really arrived.
          if (shared.kind() == AsyncValue<std::vector<Note>>::Kind::data && shared.hasValue()) notes = *shared.valueOrNull();
          if (!notes || notes->empty()) return Future<std::map<std::string, std::string>>::value({});
          std::shared_ptr<const FirebaseFunctionsService> functions;
          // If the service cannot be built, functions stays null and the result is an empty map.
          try {
            functions = ref.read(firebaseFunctionsProvider);
          } catch (...) {
          }
          if (!functions) return Future<std::map<std::string, std::string>>::value({});
          return fetchSharedNoteOwners(notes, *functions).then([functions](std::map<std::string, std::string> m) { return m; });
        },
        {.name = "sharedNoteOwnersProvider"});

SharedNoteViewerController::SharedNoteViewerController(std::string noteId, std::optional<std::string> src,
                                                       Dependencies deps)
    : noteId_(std::move(noteId)), src_(std::move(src)), deps_(std::move(deps)) {}

// Both the subscription and the timer hold callbacks that use this object, so they are cancelled
// with it.
SharedNoteViewerController::~SharedNoteViewerController() {
  *alive_ = false;
  if (ownRequest_) ownRequest_->cancel();
  if (retryTimer_) retryTimer_->cancel();
}

// The state is stored before the listener runs, so a listener that reads the controller back finds
// the new state.
void SharedNoteViewerController::set(SharedNoteViewerState next) {
  state_ = std::move(next);
  if (listener_) listener_(state_);
}

void SharedNoteViewerController::log(const LoggingEvent& event) {
  if (deps_.logEvent) deps_.logEvent(event.name(), event.parametersOrEmpty());
}

// The starting state goes out first because fetch can publish its result at once, as it does for a
// refused id.
void SharedNoteViewerController::build() {
  set(SharedNoteViewerState{});
  fetch().ignore();
}

// The old watch is dropped before fetching, as a successful fetch opens a new one.
void SharedNoteViewerController::retry() {
  if (ownRequest_) ownRequest_->cancel();
  ownRequest_.reset();
  set(SharedNoteViewerState{});
  fetch().ignore();
}

// Returns true only if it has published the openDirectly state. A failed answer, one without data,
// an empty level or "public" returns false and leaves the state alone, so callers can pass in any
// answer unchecked.
bool SharedNoteViewerController::openDirectlyIfGranted(const GetSharedNoteResponse& answer) {
  if (!answer.success || !answer.data || answer.data->accessLevel.empty() || answer.data->accessLevel == "public") return false;
  log(NoteEvents::sharedNoteViewerRedirectedEvent(noteId_, answer.data->accessLevel));
  SharedNoteViewerState next;
  next.kind = SharedNoteViewerState::Kind::openDirectly;
  next.noteId = noteId_;
  next.accessLevel = answer.data->accessLevel;
  set(std::move(next));
  return true;
}

Future<void> SharedNoteViewerController::fetch() {
  // Expires with the controller. Each wait may outlast the controller, so this is tested before
  // members are used again.
  std::weak_ptr<bool> alive = alive_;
  // A link id that would change a document path never reaches the back end or the store.
  if (!isSafeDocumentId(noteId_) || isSampleNoteId(noteId_)) {
    set(SharedNoteViewerState{SharedNoteViewerState::Kind::unavailable});
    co_return;
  }
  std::exception_ptr failure;
  try {
    GetSharedNoteResponse answer = co_await deps_.functions->getSharedNote(noteId_, src_);
    if (alive.expired()) co_return;
    if (!answer.success || !answer.data) {
      // A successful answer without data counts as unavailable, just like not-found; any other
      // refusal is an error.
      if (answer.errorCode == "not-found" || answer.success) {
        log(NoteEvents::sharedNoteViewerUnavailableEvent(noteId_));
        set(SharedNoteViewerState{SharedNoteViewerState::Kind::unavailable});
      } else {
        log(NoteEvents::sharedNoteViewerLoadFailedEvent(noteId_));
        set(SharedNoteViewerState{SharedNoteViewerState::Kind::error});
      }
      co_return;
    }
    if (openDirectlyIfGranted(answer)) co_return;
    log(NoteEvents::sharedNoteViewerOpenedEvent(noteId_, answer.data->accessLevel, src_));
    SharedNoteViewerState next;
    next.kind = SharedNoteViewerState::Kind::viewer;
    next.preview = answer.data;
    set(std::move(next));
    // Started after the viewer state is published, because the watch marks a request as made only
    // while the viewer is showing.
    watchOwnRequest();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  recordError(failure, StackTrace{}, "shared_note_viewer_fetch_failed", nlohmann::ordered_json{{"Note ID", noteId_}});
  if (alive.expired()) co_return;
  log(NoteEvents::sharedNoteViewerLoadFailedEvent(noteId_));
  set(SharedNoteViewerState{SharedNoteViewerState::Kind::error});
}

void SharedNoteViewerController::watchOwnRequest() {
  auto uid = deps_.currentUserId ? deps_.currentUserId() : std::nullopt;
  // The user id becomes part of the document path below, so it has to pass the same check as the
  // note id.
  if (!uid || !deps_.documents || !isSafeDocumentId(*uid)) return;
  std::weak_ptr<bool> alive = alive_;
  // One document per note and user: note n1 and user u1 give note_access_requests/n1_u1.
  ownRequest_ = deps_.documents->watchDocument("note_access_requests/" + noteId_ + "_" + *uid)
                    .listen(
                        [this, alive](cloud::DocumentSnapshot s) {
                          if (alive.expired() || !s.exists) return;
                          if (s.get("status") == "approved") {
                            // The document may be delivered again while approved; the flag keeps a
                            // second chain of attempts from starting beside the first.
                            if (!forwarding_) {
                              forwarding_ = true;
                              forward(1).ignore();
                            }
                            return;
                          }
                          // Any existing request that is not approved counts as already made. The
                          // second test avoids publishing the same state twice.
                          if (state_.kind == SharedNoteViewerState::Kind::viewer && !state_.alreadyRequested) {
                            SharedNoteViewerState next = state_;
                            next.alreadyRequested = true;
                            set(std::move(next));
                          }
                        },
                        [](std::exception_ptr) {});
}

// Asks again after an approval. An answer that still grants no more than public access, or a call
// that throws, leads to another attempt through retryLater.
Future<void> SharedNoteViewerController::forward(int attempt) {
  std::weak_ptr<bool> alive = alive_;
  try {
    GetSharedNoteResponse answer = co_await deps_.functions->getSharedNote(noteId_);
    if (alive.expired()) co_return;
    if (openDirectlyIfGranted(answer)) {
      if (ownRequest_) ownRequest_->cancel();
      ownRequest_.reset();
      co_return;
    }
    // A note that is gone will not become reachable by waiting, so the attempts stop here.
    if (!answer.success && answer.errorCode == "not-found") co_return;
  } catch (...) {
    if (alive.expired()) co_return;
  }
  retryLater(attempt);
}

void SharedNoteViewerController::retryLater(int attempt) {
  // Attempt 1 is followed by a 2 second wait and attempt 2 by 4 seconds; after attempt 3 it gives
  // up. Clearing the flag lets a later approved snapshot start again at attempt 1.
  if (attempt >= 3) {
    forwarding_ = false;
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  retryTimer_ = Timer::run(std::chrono::seconds(2 * attempt), [this, alive, attempt] {
    if (!alive.expired()) forward(attempt + 1).ignore();
  });
}

Future<std::vector<NoteAccessRequestEntry>> fetchNoteAccessRequests(const std::string& noteId,
                                                                    std::optional<std::int64_t> pendingCount,
                                                                    const FirebaseFunctionsService& functions) {
  // An unknown count is taken as zero, so the back end is asked only when requests are known to be
  // waiting.
  if (isSampleNoteId(noteId) || !isSafeDocumentId(noteId) || pendingCount.value_or(0) == 0) {
    co_return std::vector<NoteAccessRequestEntry>{};
  }
  try {
    ListNoteAccessRequestsResponse r = co_await functions.listNoteAccessRequests(noteId);
    // A refused answer gives an empty list without a report; only a thrown error is recorded.
    co_return r.success ? r.requests : std::vector<NoteAccessRequestEntry>{};
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Failed to load note access requests");
  }
  co_return std::vector<NoteAccessRequestEntry>{};
}

}  // namespace tess::app
