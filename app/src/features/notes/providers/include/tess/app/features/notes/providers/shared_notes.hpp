#pragma once
// Notes shared with the user, the viewer of a shared-note link (preview, request, forwarding once
// access is granted) and the access requests an owner sees.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/async_provider.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {

class LoggingEvent;

class FirebaseFunctionsService;

struct SignedInIdentity {
  std::string uid;
  std::optional<std::string> email;
  bool emailVerified = false;
};

// The notes others share with the user: none without a verified address; never the user's own.
Future<std::vector<Note>> fetchNotesSharedWith(const std::optional<SignedInIdentity>& user, const NotesRepository& repository);

// A display label for the owner of each shared note, by owner id, for the note details sheet.
// Nothing is asked while the shared list is absent (not loaded or failed) or empty; any failure
// gives an empty map.
Future<std::map<std::string, std::string>> fetchSharedNoteOwners(const std::optional<std::vector<Note>>& sharedNotes,
                                                                 const FirebaseFunctionsService& functions);

// The notes shared with the signed-in user (`fetchNotesSharedWith` for the watched user and
// repository); disposed when unwatched, invalidated to reload. A failed fetch is tried again
// after `sharedNotesRetryDelay` while the list is watched.
extern const FutureProvider<std::vector<Note>> sharedNotesProvider;
inline constexpr std::chrono::seconds sharedNotesRetryDelay{10};
// The owners' display labels of those notes; follows `sharedNotesProvider` and never fails.
extern const FutureProvider<std::map<std::string, std::string>> sharedNoteOwnersProvider;

struct SharedNoteViewerState {
  enum class Kind { loading, viewer, openDirectly, unavailable, error };
  Kind kind = Kind::loading;
  std::optional<SharedNotePreview> preview;
  bool alreadyRequested = false;
  std::string noteId;
  std::string accessLevel;
};

class SharedNoteViewerController {
 public:
  struct Dependencies {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    std::shared_ptr<cloud::DocumentStore> documents;
    std::function<std::optional<std::string>()> currentUserId;
    std::function<void(const std::string& name, nlohmann::ordered_json params)> logEvent;
  };
  // noteId and src come from a link ("/shared-note/:noteId?src=…").
  SharedNoteViewerController(std::string noteId, std::optional<std::string> src, Dependencies deps);
  ~SharedNoteViewerController();

  const SharedNoteViewerState& state() const { return state_; }
  void onChange(std::function<void(const SharedNoteViewerState&)> listener) { listener_ = std::move(listener); }
  void build();
  void retry();
  bool isForwarding() const { return forwarding_; }

 private:
  Future<void> fetch();
  Future<void> forward(int attempt);
  bool openDirectlyIfGranted(const GetSharedNoteResponse& answer);
  void watchOwnRequest();
  void retryLater(int attempt);
  void set(SharedNoteViewerState next);
  void log(const LoggingEvent& event);

  std::string noteId_;
  std::optional<std::string> src_;
  Dependencies deps_;
  SharedNoteViewerState state_;
  std::function<void(const SharedNoteViewerState&)> listener_;
  std::optional<StreamSubscription<cloud::DocumentSnapshot>> ownRequest_;
  std::optional<Timer> retryTimer_;
  bool forwarding_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The pending access requests of a note the user owns (none for a count of 0 or a sample note).
Future<std::vector<NoteAccessRequestEntry>> fetchNoteAccessRequests(const std::string& noteId,
                                                                    std::optional<std::int64_t> pendingCount,
                                                                    const FirebaseFunctionsService& functions);

}  // namespace tess::app
