/*
 * Tells listeners when a requested note output becomes ready. Marking a note opens a watch under
 * its id, and further marks on that note join the same watch. Snapshots from the note's stream are
 * compared with the awaited kinds: a completed kind is announced and removed, a failed one is
 * removed silently. The watch closes when nothing is awaited any more, or when its stream fails or
 * ends.
 */
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"

#include <algorithm>

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

// Read-aloud has no single output behind it and gives nullopt. The callers below dereference the
// result, so they must deal with readAloud first.
std::optional<NoteOutputType> outputOfKind(NoteToolKind kind) {
  switch (kind) {
    case NoteToolKind::flashcards: return NoteOutputType::flashcards;
    case NoteToolKind::quiz: return NoteOutputType::quiz;
    case NoteToolKind::email: return NoteOutputType::email;
    case NoteToolKind::keynotes: return NoteOutputType::keynotes;
    case NoteToolKind::todolist: return NoteOutputType::todolist;
    case NoteToolKind::diarization: return NoteOutputType::diarization;
    case NoteToolKind::summaryPodcast: return NoteOutputType::summaryPodcast;
    case NoteToolKind::readAloud: return std::nullopt;
  }
  return std::nullopt;
}

bool inError(const Note& note, NoteOutputType type) {
  const BaseOutputData* o = note.outputFor(type);
  return o && o->state == NoteOutputState::error;
}

}  // namespace

std::string_view memberName(NoteToolKind kind) {
  // Indexed by the enum's numeric value, so the names must stay in the declaration order of
  // NoteToolKind.
  static constexpr std::string_view names[] = {"flashcards", "quiz",        "email",          "keynotes",
                                               "todolist",   "diarization", "summaryPodcast", "readAloud"};
  return names[static_cast<int>(kind)];
}

std::string toString(NoteToolKind kind) { return "NoteToolKind." + std::string(memberName(kind)); }

bool isReadyFor(NoteToolKind kind, const Note& note) {
  if (kind == NoteToolKind::readAloud) return hasReadAloudAudio(note);
  const BaseOutputData* o = note.outputFor(*outputOfKind(kind));
  return o && o->state == NoteOutputState::completed;
}

// An output that does not exist yet is not a failure, so the watch stays open until the output
// appears.
bool hasFailedFor(NoteToolKind kind, const Note& note) {
  // A read-aloud request also ends when its own output failed: no audio follows, and the watch
  // would otherwise stay open for the rest of the run.
  if (kind == NoteToolKind::readAloud) return inError(note, NoteOutputType::summary) || inError(note, NoteOutputType::readAloud);
  return inError(note, *outputOfKind(kind));
}

std::string localizedName(NoteToolKind kind, const AppLocalizations& l10n) {
  if (kind == NoteToolKind::readAloud) return l10n.tts_read_aloud();
  return toLocalizedString(*outputOfKind(kind), l10n);
}

// Held by shared_ptr so that onNote can keep a watch alive while listeners run, and stream
// callbacks can tell their own watch from a later one under the same id.
struct NoteToolReadyController::Watch {
  std::vector<NoteToolKind> awaited;  // insertion order, no duplicates
  std::optional<StreamSubscription<Note>> subscription;
  // Last snapshot the stream delivered; empty until the first one arrives.
  std::optional<Note> latest;
};

NoteToolReadyController::NoteToolReadyController(Dependencies deps) : deps_(std::move(deps)) {}

// Stream callbacks hold a copy of the alive flag. Clearing it first makes a late callback return
// before it touches the destroyed controller, since the cancellations are not waited for.
NoteToolReadyController::~NoteToolReadyController() {
  *alive_ = false;
  for (auto& [id, watch] : watches_) {
    if (watch->subscription) watch->subscription->cancel().ignore();
  }
  watches_.clear();
}

void NoteToolReadyController::markInitiated(const std::string& noteId, NoteToolKind kind) {
  // An output that is already complete opens no watch and emits no event.
  if (deps_.currentNote) {
    if (auto current = deps_.currentNote(noteId); current && isReadyFor(kind, *current)) return;
  }
  // Marking quiz and then email on one note leaves one subscription awaiting both; marking quiz
  // twice changes nothing.
  if (auto it = watches_.find(noteId); it != watches_.end()) {
    auto& awaited = it->second->awaited;
    if (std::find(awaited.begin(), awaited.end(), kind) == awaited.end()) awaited.push_back(kind);
    return;
  }
  auto watch = std::make_shared<Watch>();
  watch->awaited.push_back(kind);
  // onNote finds watches by id, so the entry has to be in the map before the stream can deliver.
  watches_[noteId] = watch;
  if (!deps_.watchNote) return;
  auto alive = alive_;
  // The watch owns the subscription, and the subscription's callbacks refer back to the watch. A
  // strong pointer here could keep both alive forever.
  std::weak_ptr<Watch> weak = watch;
  // A stream that fails or ends delivers nothing more: its watch is dropped so that a later mark
  // starts a fresh one.
  auto drop = [this, alive, noteId, weak] {
    if (!*alive) return;
    auto it = watches_.find(noteId);
    // Compares identity, not just the id: the end of an old stream must not remove a newer watch
    // on the same note. An expired pointer locks to null and matches nothing.
    if (it != watches_.end() && it->second == weak.lock()) {
      if (it->second->subscription) it->second->subscription->cancel().ignore();
      watches_.erase(it);
    }
  };
  watch->subscription = deps_.watchNote(noteId).listen(
      [this, alive, noteId](Note note) {
        if (*alive) onNote(noteId, note);
      },
      [drop](std::exception_ptr) { drop(); }, [drop] { drop(); });
}

void NoteToolReadyController::onNote(const std::string& noteId, const Note& note) {
  auto it = watches_.find(noteId);
  if (it == watches_.end()) return;
  std::shared_ptr<Watch> watch = it->second;
  watch->latest = note;
  // Iterates over a copy because emit runs listeners, and a listener that marks another kind would
  // change the live list during the loop.
  const std::vector<NoteToolKind> kinds = watch->awaited;
  for (NoteToolKind kind : kinds) {
    if (isReadyFor(kind, note)) {
      // Removed before the event goes out, so a listener that asks for awaitedKinds no longer sees
      // this kind.
      std::erase(watch->awaited, kind);
      emit(noteId, kind);
    } else if (hasFailedFor(kind, note)) {
      std::erase(watch->awaited, kind);
    }
  }
  // Tested after the loop, so a kind added by a listener keeps the watch open. With quiz and email
  // awaited, a snapshot that completes quiz leaves email and the subscription in place.
  if (watch->awaited.empty()) {
    // Looked up again because listeners may have changed the map and invalidated the earlier
    // iterator.
    auto again = watches_.find(noteId);
    if (again != watches_.end() && again->second == watch) {
      if (watch->subscription) watch->subscription->cancel().ignore();
      watches_.erase(again);
    }
  }
}

void NoteToolReadyController::emit(const std::string& noteId, NoteToolKind kind) {
  auto previous = state_;
  state_ = std::make_shared<const NoteToolReadyEvent>(NoteToolReadyEvent{noteId, kind});
  // Local copies give the listeners of this event the same pair, even if one of them triggers
  // another event.
  auto next = state_;
  // Listeners may add or remove others while being called. One added now waits for the next event;
  // one removed now is skipped by the count check.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) {
    if (listeners_.count(id)) listener(previous, next);
  }
}

std::int64_t NoteToolReadyController::listen(Listener listener) {
  const std::int64_t id = nextListener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void NoteToolReadyController::removeListener(std::int64_t id) { listeners_.erase(id); }

// Gives nullopt both for a note without a watch and for a watch still waiting for its first
// snapshot.
std::optional<Note> NoteToolReadyController::watchedNote(const std::string& noteId) const {
  auto it = watches_.find(noteId);
  if (it == watches_.end()) return std::nullopt;
  return it->second->latest;
}

std::vector<NoteToolKind> NoteToolReadyController::awaitedKinds(const std::string& noteId) const {
  auto it = watches_.find(noteId);
  return it == watches_.end() ? std::vector<NoteToolKind>{} : it->second->awaited;
}

const Provider<std::shared_ptr<NoteToolReadyController>> noteToolReadyControllerProvider(
    [](Ref& ref) {
      NoteToolReadyController::Dependencies deps;
      deps.currentNote = [ref](const std::string& id) mutable { return loadedNote(*ref.read(singleNoteFamilyProvider), id); };
      deps.watchNote = [ref](const std::string& id) mutable { return ref.read(notesRepositoryProvider)->watchNote(id); };
      return std::make_shared<NoteToolReadyController>(std::move(deps));
    },
    {.name = "noteToolReadyControllerProvider"});

}  // namespace tess::app
