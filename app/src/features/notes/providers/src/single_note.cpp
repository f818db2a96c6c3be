/*
 * Holds the live copy of one note, shows local edits before the back end confirms them, and folds
 * store snapshots into that copy. Snapshots come in through subscribe, pass through mergeInFlight
 * and go out to listeners through publish; local edits copy the current note, change the copy and
 * publish it the same way. To-do counters and a pending folder tell the merge which local values
 * must outlive a snapshot that does not have them yet. The family hands out one shared handle per
 * note id for as long as someone holds it.
 */
#include "tess/app/features/notes/providers/single_note.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/features/notes/repositories/note_paths.hpp"

namespace tess::app {

namespace {

// Trims and lowercases, so that one address is stored and compared in one form. For " AbC " the
// first kept index is 1 and the last is 3, which gives 3 characters and the result "abc". Blank
// input gives an empty string.
std::string normalisedEmail(const std::string& email) {
  const char* ws = " \t\r\n\f\v";
  auto b = email.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  std::string out = email.substr(b, email.find_last_not_of(ws) - b + 1);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A note without a to-do output and one whose data cannot be read both give an empty list.
std::vector<TodolistItem> todoItems(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::todolist);
  if (!out) return {};
  auto data = todolistData(*out);
  return data ? data->items : std::vector<TodolistItem>{};
}

}  // namespace

// Tests the start of the id only: searching backwards from position 0 can match nowhere else.
// "sample_note_id_3" is a sample, "my_sample_note_id" is not.
bool isSampleNoteId(const std::string& noteId) {
  return noteId.rfind("sample_note_id", 0) == 0 || noteId.rfind("sampleNoteId", 0) == 0;
}

// ---------------------------------------------------------------- handle

SingleNote::SingleNote(std::string id, Dependencies deps) : id_(std::move(id)), deps_(std::move(deps)) {}

// Callbacks and remover functions hold weak pointers to alive_, which expire with the handle.
SingleNote::~SingleNote() {
  *alive_ = false;
  cancel();
}

void SingleNote::cancel() {
  if (subscription_) subscription_->cancel();
  subscription_.reset();
}

// The new state is in place before the first call, so a listener that reads the handle sees what
// it is being told.
void SingleNote::publish(State next) {
  state_ = std::move(next);
  if (listeners_.empty()) return;
  // A listener may remove itself (or another) while it is called.
  const auto listeners = listeners_;
  // Walks the copy but looks each id up in the real map, so a listener removed during the round is
  // skipped, and one added during it waits for the next publish.
  for (const auto& [id, listener] : listeners)
    if (listeners_.contains(id)) listener(state_);
}

// Returns the function that removes the listener. It may be called more than once or after the
// handle has gone, and then does nothing. The listener is not told the present state on being
// added.
std::function<void()> SingleNote::addListener(std::function<void(const State&)> listener) {
  const std::int64_t id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return [this, alive = std::weak_ptr<bool>(alive_), id] {
    if (!alive.expired()) listeners_.erase(id);
  };
}

// Can be called again to start over: the old subscription is cancelled first, so two streams never
// feed the same state.
void SingleNote::subscribe() {
  cancel();
  State loading;
  // The last known note stays visible during loading, and also beside any later error.
  loading.note = state_.note;
  loading.isLoading = true;
  // Sample notes end in an error state and no watch is opened for them.
  if (isSampleNoteId(id_)) {
    loading.isLoading = false;
    loading.error = std::make_exception_ptr(
        std::logic_error("Sample notes should not use singleNoteProvider. Pass the note object directly instead."));
    publish(std::move(loading));
    return;
  }
  publish(std::move(loading));
  auto repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository) {
    publish(State{state_.note, std::make_exception_ptr(std::logic_error("No notes repository")), false});
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  subscription_ = repository->watchNote(id_).listen(
      [this, alive](Note n) {
        // The callback holds a raw this, so nothing of the handle may be touched before this test.
        if (alive.expired()) return;
        Note merged;
        // The merge reads the current note, and current throws when there is only an error. That
        // becomes an error state here instead of escaping into the stream.
        try {
          merged = mergeInFlight(std::move(n));
        } catch (...) {
          publish(State{state_.note, std::current_exception(), false});
          return;
        }
        publish(State{std::move(merged), nullptr, false});
      },
      [this, alive](std::exception_ptr e) {
        if (alive.expired()) return;
        publish(State{state_.note, e, false});
      });
}

// A note wins over an error beside it; an error alone is thrown, and null means nothing has
// arrived yet. The pointer leads into state_, so it must not be used after the next publish. That
// is why the edits below finish their copy first.
const Note* SingleNote::current() const {
  if (state_.note) return &*state_.note;
  if (state_.error) std::rethrow_exception(state_.error);
  return nullptr;
}

// A local copy also clears any error and the loading mark.
void SingleNote::showCopy(Note copy) { publish(State{std::move(copy), nullptr, false}); }

// Decides item by item between the snapshot and the local list. With remote [A, B], local [A2, C],
// where A2 is the edited A, and A and C in flight, the result is [A2, B, C].
Note SingleNote::mergeInFlight(Note snapshot) const {
  // Comes before the early returns, so a folder just chosen is kept even when no to-do item is in
  // flight.
  if (hasPendingFolderId_) snapshot.folderId = pendingFolderId_;
  if (inFlight_.empty()) return snapshot;
  const BaseOutputData* remoteOutput = snapshot.outputFor(NoteOutputType::todolist);
  if (!remoteOutput) return snapshot;
  const Note* now = current();
  const std::vector<TodolistItem> local = now ? todoItems(*now) : std::vector<TodolistItem>{};
  const auto remoteData = todolistData(*remoteOutput);
  const std::vector<TodolistItem> remote = remoteData ? remoteData->items : std::vector<TodolistItem>{};
  auto inFlight = [this](const std::string& id) {
    auto it = inFlight_.find(id);
    return it != inFlight_.end() && it->second >= 1;
  };
  // Both lists are searched, because an item just added is only in the local one and an item just
  // removed only in the remote one.
  const bool touched = std::any_of(remote.begin(), remote.end(), [&](const TodolistItem& i) { return inFlight(i.id); }) ||
                       std::any_of(local.begin(), local.end(), [&](const TodolistItem& i) { return inFlight(i.id); });
  // The edits under way concern none of these items, so the snapshot can be used as it came.
  if (!touched) return snapshot;
  std::vector<TodolistItem> merged;
  std::set<std::string> seen;
  for (const auto& item : remote) {
    seen.insert(item.id);
    if (!inFlight(item.id)) {
      merged.push_back(item);
      continue;
    }
    auto mine = std::find_if(local.begin(), local.end(), [&](const TodolistItem& l) { return l.id == item.id; });
    // An item in flight that the local list no longer has was removed here, so it is left out
    // rather than brought back.
    if (mine != local.end()) merged.push_back(*mine);
  }
  for (const auto& item : local) {
    // Local items missing from the snapshot survive only while in flight; the others were deleted
    // in the store.
    if (!seen.count(item.id) && inFlight(item.id)) merged.push_back(item);
  }
  // Starts from the remote output so that everything except the data is kept as the store has it.
  BaseOutputData output = *remoteOutput;
  TodolistData data;
  data.items = std::move(merged);
  data.language = remoteData ? remoteData->language : std::nullopt;
  output.data = SharedJson(data.toJson());
  NoteOutputs outputs = snapshot.outputs;
  outputs.set(NoteOutputType::todolist, std::move(output));
  snapshot.outputs = std::move(outputs);
  return snapshot;
}

// ---------------------------------------------------------------- local replacements

void SingleNote::setFavoriteOptimistically(bool isFavorite) {
  const Note* n = current();
  if (!n) return;
  Note copy = *n;
  copy.isFavorite = isFavorite;
  showCopy(std::move(copy));
}

// Shared path for the to-do edits: change gets the present items and returns the new list, or
// nothing to leave the note alone. An equal list is not published either, which spares listeners
// an empty update. Without a to-do output nothing happens.
void SingleNote::patchTodolist(
    const std::function<std::optional<std::vector<TodolistItem>>(const std::vector<TodolistItem>&)>& change) {
  const Note* n = current();
  if (!n) return;
  const BaseOutputData* out = n->outputFor(NoteOutputType::todolist);
  if (!out) return;
  auto data = todolistData(*out);
  const std::vector<TodolistItem> items = data ? data->items : std::vector<TodolistItem>{};
  auto next = change(items);
  if (!next || *next == items) return;
  TodolistData updated;
  updated.items = std::move(*next);
  updated.language = data ? data->language : std::nullopt;
  BaseOutputData output = *out;
  output.data = SharedJson(updated.toJson());
  Note copy = *n;
  copy.outputs.set(NoteOutputType::todolist, std::move(output));
  showCopy(std::move(copy));
}

void SingleNote::addTodolistItemOptimistically(const TodolistItem& item) {
  patchTodolist([&](const std::vector<TodolistItem>& items) -> std::optional<std::vector<TodolistItem>> {
    auto next = items;
    next.push_back(item);
    return next;
  });
}

void SingleNote::removeTodolistItemOptimistically(const std::string& itemId) {
  patchTodolist([&](const std::vector<TodolistItem>& items) -> std::optional<std::vector<TodolistItem>> {
    auto next = items;
    // Nothing erased means the id is unknown, and no state is published.
    if (std::erase_if(next, [&](const TodolistItem& i) { return i.id == itemId; }) == 0) return std::nullopt;
    return next;
  });
}

void SingleNote::replaceTodolistItem(const TodolistItem& item) {
  patchTodolist([&](const std::vector<TodolistItem>& items) -> std::optional<std::vector<TodolistItem>> {
    auto next = items;
    auto it = std::find_if(next.begin(), next.end(), [&](const TodolistItem& i) { return i.id == item.id; });
    // An unknown id is ignored, not added; a known one keeps its place in the list.
    if (it == next.end()) return std::nullopt;
    *it = item;
    return next;
  });
}

// Replaces all segments but carries the old language over, since the caller does not supply it.
void SingleNote::updateTranscriptOptimistically(const std::vector<TranscriptionSegment>& segments) {
  const Note* n = current();
  if (!n) return;
  const BaseOutputData* out = n->outputFor(NoteOutputType::transcript);
  if (!out) return;
  auto old = transcriptionData(*out);
  TranscriptionData data;
  data.language = old ? old->language : std::nullopt;
  data.segments = segments;
  BaseOutputData output = *out;
  output.data = SharedJson(data.toJson());
  Note copy = *n;
  copy.outputs.set(NoteOutputType::transcript, std::move(output));
  showCopy(std::move(copy));
}

// Unlike patchTodolist, this stops when the old data cannot be read. change edits the segments in
// place and returns false to drop the edit, as the index checks below do.
void SingleNote::patchDiarization(const std::function<bool(std::vector<DiarizationSegment>&)>& change) {
  const Note* n = current();
  if (!n) return;
  const BaseOutputData* out = n->outputFor(NoteOutputType::diarization);
  if (!out) return;
  auto old = diarizationData(*out);
  if (!old) return;
  DiarizationData data;
  data.segments = old->segments;
  data.language = old->language;
  if (!change(data.segments)) return;
  BaseOutputData output = *out;
  output.data = SharedJson(data.toJson());
  Note copy = *n;
  copy.outputs.set(NoteOutputType::diarization, std::move(output));
  showCopy(std::move(copy));
}

void SingleNote::updateDiarizationOptimistically(const std::vector<DiarizationSegment>& segments) {
  patchDiarization([&](std::vector<DiarizationSegment>& s) {
    s = segments;
    return true;
  });
}

// Renames every segment of the speaker and leaves the ids as they are.
void SingleNote::updateSpeakerNameOptimistically(const std::string& speakerId, const std::string& name) {
  patchDiarization([&](std::vector<DiarizationSegment>& s) {
    for (auto& seg : s) {
      if (seg.speaker == speakerId) seg.speakerName = name;
    }
    return true;
  });
}

// Names one segment without renaming the speaker's others. If the speaker has more segments, this
// one first moves to a new id; a speaker with a single segment keeps its id.
void SingleNote::updateSegmentSpeakerNameOptimistically(std::int64_t index, const std::string& name) {
  patchDiarization([&](std::vector<DiarizationSegment>& s) {
    if (index < 0 || index >= static_cast<std::int64_t>(s.size())) return false;
    const std::string oldSpeaker = s[index].speaker;
    const auto shared = std::count_if(s.begin(), s.end(), [&](const DiarizationSegment& d) { return d.speaker == oldSpeaker; });
    if (shared > 1) {
      // Split the segment off to a new speaker after the highest "SPEAKER_nn".
      long long highest = -1;
      // Finds the largest number in use. Speakers 00, 00 and 01 give 1, so the split segment
      // becomes SPEAKER_02. With no numbered speaker the start value of -1 leads to SPEAKER_00.
      for (const auto& d : s) {
        if (d.speaker.rfind("SPEAKER_", 0) != 0) continue;
        const std::string rest = d.speaker.substr(8);
        if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
        // A run of digits too long for the number type makes stoll throw; such an id is passed
        // over.
        try {
          highest = std::max(highest, std::stoll(rest));
        } catch (...) {
        }
      }
      std::string number = std::to_string(highest + 1);
      // Pads to two digits: 2 becomes 02, while 12 stays as it is.
      if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
      s[index].speaker = "SPEAKER_" + number;
    }
    s[index].speakerName = name;
    return true;
  });
}

// Only segments of the listed speakers change. The target's own segments keep their name unless
// the target is listed too, and an absent name clears the names of those moved.
void SingleNote::mergeSpeakersOptimistically(const std::vector<std::string>& speakerIds, const std::string& targetSpeakerId,
                                             const std::optional<std::string>& name) {
  patchDiarization([&](std::vector<DiarizationSegment>& s) {
    for (auto& seg : s) {
      if (std::find(speakerIds.begin(), speakerIds.end(), seg.speaker) == speakerIds.end()) continue;
      seg.speaker = targetSpeakerId;
      seg.speakerName = name;
    }
    return true;
  });
}

void SingleNote::reassignSegmentSpeakerOptimistically(std::int64_t index, const std::string& newSpeakerId) {
  patchDiarization([&](std::vector<DiarizationSegment>& s) {
    if (index < 0 || index >= static_cast<std::int64_t>(s.size())) return false;
    // Looked up before the id changes; afterwards the segment would match the new speaker itself
    // and could pass on its old name. If no segment has a name for that speaker, the name is
    // cleared.
    std::optional<std::string> name;
    for (const auto& d : s) {
      if (d.speaker == newSpeakerId && d.speakerName) {
        name = d.speakerName;
        break;
      }
    }
    s[index].speaker = newSpeakerId;
    s[index].speakerName = name;
    return true;
  });
}

// Returns a token that the caller hands back to revertFolderId if the move fails.
std::int64_t SingleNote::updateFolderIdOptimistically(const std::optional<std::string>& folderId) {
  ++folderMutationToken_;
  // Noted even when no note is loaded, so the first snapshot to arrive already shows the chosen
  // folder.
  hasPendingFolderId_ = true;
  pendingFolderId_ = folderId;
  if (const Note* n = current()) {
    Note copy = *n;
    copy.folderId = folderId;
    showCopy(std::move(copy));
  }
  return folderMutationToken_;
}

void SingleNote::revertFolderId(const std::optional<std::string>& previousFolderId, std::int64_t token) {
  // After two moves with tokens 1 and 2, a failure of the first must not undo the second, so the
  // old token is ignored.
  if (token != folderMutationToken_) return;
  hasPendingFolderId_ = false;
  pendingFolderId_.reset();
  if (const Note* n = current()) {
    Note copy = *n;
    copy.folderId = previousFolderId;
    showCopy(std::move(copy));
  }
}

// ---------------------------------------------------------------- to-do versions

std::int64_t SingleNote::nextTodolistVersion(const std::string& itemId) { return ++todolistVersions_[itemId]; }

// Counted rather than flagged, because several changes to one item can overlap. Each start needs
// one matching finish, or snapshots can never update that item.
void SingleNote::markTodolistMutationStarted(const std::string& itemId) { ++inFlight_[itemId]; }

void SingleNote::markTodolistMutationFinished(const std::string& itemId) {
  auto it = inFlight_.find(itemId);
  if (it == inFlight_.end()) return;
  // The last finish removes the entry, so an empty map means nothing is in flight and
  // mergeInFlight can return early.
  if (it->second <= 1) {
    inFlight_.erase(it);
  } else {
    --it->second;
  }
}

// Lets a late answer find out whether a newer change to the same item has begun. An item that
// never got a version counts as 0.
bool SingleNote::isLatestTodolistVersion(const std::string& itemId, std::int64_t version) const {
  auto it = todolistVersions_.find(itemId);
  return (it == todolistVersions_.end() ? 0 : it->second) == version;
}

// ---------------------------------------------------------------- confirmed changes

Future<NoteOperationResponse> SingleNote::shareNoteWithUser(const std::string& noteId, const std::string& email) {
  const std::string address = normalisedEmail(email);
  // Keeps the handle alive across the wait even if every holder lets go meanwhile.
  auto self = shared_from_this();
  auto repository = deps_.repository();
  NoteOperationResponse r = co_await repository->shareNoteWithUser(noteId, address);
  if (r.success && self->state_.note) {
    auto& list = self->state_.note->sharedWithEmails;
    // A snapshot may have brought the address in during the wait, so the list is read only now and
    // the address is not added twice.
    if (std::find(list.begin(), list.end(), address) == list.end()) {
      Note copy = *self->state_.note;
      copy.sharedWithEmails.push_back(address);
      self->showCopy(std::move(copy));
    }
  }
  co_return r;
}

Future<NoteOperationResponse> SingleNote::unshareNoteWithUser(const std::string& noteId, const std::string& email) {
  const std::string address = normalisedEmail(email);
  auto self = shared_from_this();
  auto repository = deps_.repository();
  NoteOperationResponse r = co_await repository->unshareNoteWithUser(noteId, address);
  if (r.success && self->state_.note) {
    Note copy = *self->state_.note;
    // Matches the trimmed, lowercase form only, and removes every occurrence.
    std::erase(copy.sharedWithEmails, address);
    self->showCopy(std::move(copy));
  }
  co_return r;
}

Future<CreateWebUrlResponse> SingleNote::createWebUrl(const std::string& noteId) {
  // A sample note is refused with an ordinary response, whereas a missing user below is an
  // exception.
  if (isSampleNoteId(noteId)) {
    CreateWebUrlResponse refused;
    refused.success = false;
    refused.error = "Sample notes cannot be shared";
    co_return refused;
  }
  const std::string id = noteId;
  std::optional<std::string> uid = deps_.currentUserId ? deps_.currentUserId() : std::nullopt;
  if (!uid) throw std::runtime_error("User not authenticated");
  auto self = shared_from_this();
  CreateWebUrlResponse r = co_await deps_.repository()->createWebUrl(id, *uid);
  // Success without a URL leaves the note unchanged, as there is no link to show.
  if (r.success && r.url && self->state_.note) {
    Note copy = *self->state_.note;
    copy.sharedUrl = *r.url;
    copy.sharedUrlActive = true;
    self->showCopy(std::move(copy));
  }
  co_return r;
}

Future<UpdateWebUrlActiveResponse> SingleNote::updateWebUrlActive(const std::string& noteId, bool active) {
  const std::string id = noteId;
  std::optional<std::string> uid = deps_.currentUserId ? deps_.currentUserId() : std::nullopt;
  // The user id is needed here only as proof of sign-in; it is not passed to the repository.
  if (!uid) throw std::runtime_error("User not authenticated");
  auto self = shared_from_this();
  UpdateWebUrlActiveResponse r = co_await deps_.repository()->updateWebUrlActive(id, active);
  if (r.success && self->state_.note) {
    Note copy = *self->state_.note;
    copy.sharedUrlActive = active;
    self->showCopy(std::move(copy));
  }
  co_return r;
}

// ---------------------------------------------------------------- family

std::shared_ptr<SingleNote> SingleNoteFamily::watch(const std::string& noteId) {
  // The map holds weak pointers, so an entry can remain after its handle has gone; such an entry
  // is replaced below.
  if (auto it = handles_.find(noteId); it != handles_.end()) {
    if (auto alive = it->second.lock()) return alive;
  }
  auto handle = std::make_shared<SingleNote>(noteId, deps_);
  // Stored before subscribing, so that a find made during the first publish already returns this
  // handle.
  handles_[noteId] = handle;
  handle->subscribe();
  return handle;
}

// Never creates or subscribes; null means that nobody holds the note now.
std::shared_ptr<SingleNote> SingleNoteFamily::find(const std::string& noteId) const {
  auto it = handles_.find(noteId);
  return it == handles_.end() ? nullptr : it->second.lock();
}

}  // namespace tess::app
