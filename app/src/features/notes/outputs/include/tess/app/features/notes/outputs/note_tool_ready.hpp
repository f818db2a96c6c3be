#pragma once
// Watches a note from the moment an output of it was asked for until that output is ready, and
// then publishes one "ready" event, which the tool-ready toast announces.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class AppLocalizations;
struct Note;

// In index order.
enum class NoteToolKind { flashcards, quiz, email, keynotes, todolist, diarization, summaryPodcast, readAloud };

std::string_view memberName(NoteToolKind kind);  // "summaryPodcast"
std::string toString(NoteToolKind kind);         // "NoteToolKind.summaryPodcast"
bool isReadyFor(NoteToolKind kind, const Note& note);
// The output whose "ERROR" state ends the wait for the kind ("SUMMARY" for read-aloud).
bool hasFailedFor(NoteToolKind kind, const Note& note);
std::string localizedName(NoteToolKind kind, const AppLocalizations& l10n);

// Compared by identity: two events for the same note and kind are different events.
struct NoteToolReadyEvent {
  std::string noteId;
  NoteToolKind kind;
};

class NoteToolReadyController {
 public:
  struct Dependencies {
    // The loaded live note of an id, read without subscribing.
    std::function<std::optional<Note>(const std::string& noteId)> currentNote;
    // The note's live stream.
    std::function<Stream<Note>(const std::string& noteId)> watchNote;
  };
  using Listener = std::function<void(const std::shared_ptr<const NoteToolReadyEvent>& previous,
                                      const std::shared_ptr<const NoteToolReadyEvent>& next)>;

  explicit NoteToolReadyController(Dependencies deps);
  ~NoteToolReadyController();
  NoteToolReadyController(const NoteToolReadyController&) = delete;
  NoteToolReadyController& operator=(const NoteToolReadyController&) = delete;

  // Registers that a generation of `kind` was started for the note; never fails.
  void markInitiated(const std::string& noteId, NoteToolKind kind);

  // The latest event, or none before the first.
  const std::shared_ptr<const NoteToolReadyEvent>& state() const { return state_; }
  // The listener hears every emitted event; the returned id removes it.
  std::int64_t listen(Listener listener);
  void removeListener(std::int64_t id);

  // The note most recently delivered to a running watch (also while its event is heard).
  std::optional<Note> watchedNote(const std::string& noteId) const;
  bool isWatching(const std::string& noteId) const { return watches_.count(noteId) > 0; }
  std::vector<NoteToolKind> awaitedKinds(const std::string& noteId) const;

 private:
  struct Watch;
  void onNote(const std::string& noteId, const Note& note);
  void emit(const std::string& noteId, NoteToolKind kind);

  Dependencies deps_;
  std::shared_ptr<const NoteToolReadyEvent> state_;
  std::map<std::string, std::shared_ptr<Watch>> watches_;
  std::map<std::int64_t, Listener> listeners_;
  std::int64_t nextListener_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Kept for the container's life, so watches survive leaving the note page.
extern const Provider<std::shared_ptr<NoteToolReadyController>> noteToolReadyControllerProvider;

}  // namespace tess::app
