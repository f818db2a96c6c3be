/*
 * Keeps the list of saved recordings in preferences, with a copy in memory that listeners follow,
 * and ties records to the notes made from their audio. Most changes copy the list, edit the copy
 * and pass it to persist, which trims, publishes and then writes it. Uploading goes through a step
 * that lets one note creation run per file name, looks for a note that already exists and links
 * the id back into the record. A file pushed out by the length limit is deleted only after the
 * shorter list is stored and a look-up shows that the note holds the audio.
 */
#include "tess/app/features/recordings/saved_recordings.hpp"

#include <map>

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recordings {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::string baseName(const std::string& path) { return recording::AudioRecordingConfig::toRelativePath(path); }

std::string RecordingsEnv::reroot(const std::string& path) const {
  return recording::AudioRecordingConfig::toAbsolutePath(path, documents);
}

// Any file system error counts as no usable file, so callers get false and no exception.
bool nonEmptyFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size >= 1;
}

// These are the states in which the local copy may go. Eviction and the clearable summary both
// rely on it, so adding a state here widens what can be deleted from the device.
bool noteHoldsAudio(const NoteStatus& note) {
  return note.state == NoteSafety::processing || note.state == NoteSafety::completed || note.state == NoteSafety::archived;
}

namespace {

std::string localIsoNow() {
  auto t = Clock::current().nowLocal();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // Division rounds toward zero, so times before the epoch need this shift to round down: -1
  // microsecond gives second -1 and a remainder of 999999, where plain division would print a
  // negative fraction.
  std::int64_t secs = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r splits the value as it stands and adds no time zone of its own, as the clock has
  // already supplied local time. The text carries no offset.
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, us - secs * 1000000);
}

void report(std::exception_ptr e, const std::string& context) { recordError(std::move(e), StackTrace{}, context); }

// A look-up that fails or takes longer than 10 s counts as no note.
Future<std::optional<NoteStatus>> lookUp(const RecordingsEnv& env, const std::string& noteId) {
  if (!env.getNote) co_return std::nullopt;
  try {
    auto awaited = env.getNote(noteId).timeout(std::chrono::seconds(10));
    co_return co_await awaited;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

// The uploading flag is not written, so it lives in memory only and cannot survive a restart.
// waitingUpload appears only when true, and the reader treats a missing key as the default.
std::string SavedRecording::toJsonText() const {
  ordered_json j;
  j["path"] = path;
  j["createdAt"] = createdAt;
  j["size"] = size;
  j["elapsedTime"] = elapsedTime ? json(*elapsedTime) : json(nullptr);
  j["noteId"] = noteId ? json(*noteId) : json(nullptr);
  if (waitingUpload) j["waitingUpload"] = true;
  return j.dump();
}

// Throws invalid_argument for a record whose required fields are missing or of the wrong type.
// Parsing runs with exceptions off, so broken text yields a discarded value that fails the object
// check as well.
SavedRecording SavedRecording::fromJsonText(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) throw std::invalid_argument("a saved recording is not an object");
  SavedRecording r;
  if (!j.contains("path") || !j["path"].is_string()) throw std::invalid_argument("path is not text");
  if (!j.contains("createdAt") || !j["createdAt"].is_string()) throw std::invalid_argument("createdAt is not text");
  r.path = j["path"].get<std::string>();
  r.createdAt = j["createdAt"].get<std::string>();
  // Both 123 and "123" are accepted, because the value is turned into text first. A missing size
  // becomes the text null, which stoll refuses.
  const json& size = j.contains("size") ? j["size"] : json(nullptr);
  std::string sizeText = size.is_string() ? size.get<std::string>() : size.dump();
  std::size_t used = 0;
  try {
    r.size = std::stoll(sizeText, &used);
  } catch (...) {
    throw std::invalid_argument("size is not an integer");
  }
  // stoll stops at the first character it cannot use, so 12.5 would pass as 12; comparing the
  // consumed length with the whole text refuses it.
  if (used != sizeText.size()) throw std::invalid_argument("size is not an integer");
  if (j.contains("elapsedTime") && !j["elapsedTime"].is_null()) {
    if (!j["elapsedTime"].is_number_integer()) throw std::invalid_argument("elapsedTime is not an integer");
    r.elapsedTime = j["elapsedTime"].get<std::int64_t>();
  }
  if (j.contains("noteId") && !j["noteId"].is_null()) {
    if (!j["noteId"].is_string()) throw std::invalid_argument("noteId is not text");
    // An empty id names no note: the record still needs its note (and, waiting, its upload).
    if (!j["noteId"].get_ref<const std::string&>().empty()) r.noteId = j["noteId"].get<std::string>();
  }
  // A value of another type is ignored here instead of costing the whole record.
  if (j.contains("waitingUpload") && j["waitingUpload"].is_boolean()) r.waitingUpload = j["waitingUpload"].get<bool>();
  return r;
}

SavedRecordingsService::SavedRecordingsService(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<RecoveryLimitCooldown> cooldown)
    : env_(std::move(env)), cooldown_(std::move(cooldown)) {
  records_ = readStored();
}

// The stored value is an array of strings, each holding the JSON text of one record. An unreadable
// record is reported and skipped so that the others survive, and a value that is no array gives an
// empty list.
std::vector<SavedRecording> SavedRecordingsService::readStored() const {
  std::vector<SavedRecording> out;
  auto text = env_->prefs->getString(prefsKey);
  if (!text) return out;
  json list = json::parse(*text, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& element : list) {
    if (!element.is_string()) continue;
    try {
      out.push_back(SavedRecording::fromJsonText(element.get<std::string>()));
    } catch (...) {
      report(std::current_exception(), "SavedRecordingsService: unreadable record");
    }
  }
  return out;
}

// Compares base names on both sides, so a full path and a stored relative one match.
bool SavedRecordingsService::lists(const std::string& path) const {
  const std::string name = baseName(path);
  return std::any_of(records_.begin(), records_.end(), [&](const SavedRecording& r) { return baseName(r.path) == name; });
}

// Changes memory and informs listeners without writing to preferences. The listeners are copied
// first, so one may unsubscribe during its call.
void SavedRecordingsService::setRecords(std::vector<SavedRecording> list) {
  records_ = std::move(list);
  auto listeners = listeners_;
  for (auto& l : listeners) l();
}

// Trims the list to maxRecords from the end, publishes it and then writes it.
// saveRecordingOptional inserts at the front, so the oldest records are the ones to fall off. If
// the write throws, no file is evicted. Eviction runs on its own and is not awaited, so callers do
// not wait for its note look-ups.
Future<void> SavedRecordingsService::persist(std::vector<SavedRecording> list) {
  auto keep = shared_from_this();
  std::vector<SavedRecording> evictable;
  if (list.size() > maxRecords) {
    std::vector<SavedRecording> dropped(list.begin() + maxRecords, list.end());
    list.resize(maxRecords);
    for (auto& r : dropped) {
      // A dropped record without a note, or one still uploading, keeps its file, as that may be
      // the only copy of the audio.
      if (!r.noteId || r.uploading) continue;
      const std::string name = baseName(r.path);
      // Another record that stays in the list may name the same file, which then has to remain.
      if (std::any_of(list.begin(), list.end(), [&](const SavedRecording& k) { return baseName(k.path) == name; })) continue;
      evictable.push_back(r);
    }
  }
  json stored = json::array();
  for (const auto& r : list) stored.push_back(r.toJsonText());
  setRecords(list);
  auto writing = env_->prefs->setString(prefsKey, stored.dump());
  co_await writing;
  // Only once the shorter list is on disk may a file leave it.
  if (!evictable.empty()) evict(std::move(evictable)).ignore();
}

Future<void> SavedRecordingsService::evict(std::vector<SavedRecording> evictable) {
  auto keep = shared_from_this();
  std::vector<Future<std::optional<NoteStatus>>> lookups;
  // The note id is present for every entry, because persist admits only records that have one.
  for (const auto& r : evictable) lookups.push_back(lookUp(*env_, *r.noteId));
  auto all = wait(std::move(lookups));
  auto notes = co_await all;
  for (std::size_t i = 0; i < evictable.size(); ++i) {
    // An unknown state, such as after a timed-out look-up, keeps the file. The index pairs a
    // look-up with the record it was started for.
    if (!notes[i] || !noteHoldsAudio(*notes[i])) continue;
    deleteLocalFile(evictable[i].path);
    env_->emit(FileSystemEvents::fileEvicted(evictable[i].path, evictable[i].size));
  }
}

// Reports a failure instead of throwing, so a loop over several files carries on with the next
// one. Playback is stopped before the file is removed.
void SavedRecordingsService::deleteLocalFile(const std::string& path) {
  try {
    if (env_->stopPlaybackForFiles) env_->stopPlaybackForFiles({env_->reroot(path)});
    const std::string full = env_->reroot(path);
    std::error_code ec;
    if (fs::exists(full, ec)) {
      // remove returns false without an error when the file has vanished since the check, and that
      // is not a failure.
      if (!fs::remove(full, ec) && ec) throw std::system_error(ec);
    }
  } catch (...) {
    report(std::current_exception(), "SavedRecordingsService._deleteLocalFile: " + path);
  }
}

Future<void> SavedRecordingsService::saveRecording(std::string fullPath, Duration elapsed) {
  return saveRecordingOptional(std::move(fullPath), elapsed);
}

Future<void> SavedRecordingsService::saveRecordingOptional(std::string fullPath, std::optional<Duration> elapsed) {
  auto keep = shared_from_this();
  std::error_code ec;
  // Measuring comes first, so a missing or unreadable file throws before any record is created.
  auto size = fs::file_size(fullPath, ec);
  if (ec) throw std::system_error(ec, "Cannot measure " + fullPath);
  SavedRecording r;
  r.path = baseName(fullPath);
  r.createdAt = localIsoNow();
  r.size = static_cast<std::int64_t>(size);
  if (elapsed) r.elapsedTime = std::chrono::duration_cast<std::chrono::milliseconds>(*elapsed).count();
  auto list = readStored();
  // New records go to the front, which lets persist drop the oldest from the end.
  list.insert(list.begin(), std::move(r));
  auto persisting = persist(std::move(list));
  co_await persisting;
}

Future<void> SavedRecordingsService::associateNoteId(std::string path, std::string noteId) {
  auto keep = shared_from_this();
  if (noteId.empty()) co_return;  // no note: the record keeps waiting for one
  const std::string name = baseName(path);
  auto list = records_;
  for (auto& r : list)
    if (r.path == name) {
      r.noteId = noteId;
      r.waitingUpload = false;
    }
  auto persisting = persist(std::move(list));
  co_await persisting;
}

// Marks records of the file that have no note yet. When nothing changes, neither a write nor a
// listener call follows.
Future<void> SavedRecordingsService::markWaitingUpload(std::string path) {
  auto keep = shared_from_this();
  const std::string name = baseName(path);
  auto list = records_;
  bool changed = false;
  for (auto& r : list) {
    if (baseName(r.path) != name || r.noteId || r.waitingUpload) continue;
    r.waitingUpload = true;
    changed = true;
  }
  if (!changed) co_return;
  auto persisting = persist(std::move(list));
  co_await persisting;
}

std::vector<SavedRecording> SavedRecordingsService::waitingRecords() const {
  std::vector<SavedRecording> out;
  for (const auto& r : records_)
    if (r.waitingUpload && !r.noteId) out.push_back(r);
  return out;
}

// Links the id to every record with this base name and stores the list before pending notes are
// dropped. A failure to drop them is reported but not thrown, because the link is already saved.
Future<void> SavedRecordingsService::linkNote(std::string name, std::string noteId) {
  auto keep = shared_from_this();
  if (noteId.empty()) co_return;
  auto list = records_;
  for (auto& r : list) {
    if (baseName(r.path) != name) continue;
    r.noteId = noteId;
    r.waitingUpload = false;
  }
  auto persisting = persist(std::move(list));
  co_await persisting;
  // The note stands for the file now: a pending note kept for it would make a second one.
  if (env_->dropPendingNotesFor) {
    try {
      auto dropping = env_->dropPendingNotesFor(name);
      co_await dropping;
    } catch (...) {
      report(std::current_exception(), "SavedRecordingsService: dropping the pending notes of " + name);
    }
  }
}

// Ensures that one creation at a time runs for a base name. A second caller waits for the running
// one and receives its result or its exception, and its own create function is not called.
Future<std::optional<std::string>> SavedRecordingsService::createNoteOnce(std::string path, RecordingNoteCreation create) {
  auto keep = shared_from_this();
  const std::string name = baseName(path);
  if (auto running = creating_.find(name); running != creating_.end()) {
    // The future is copied because the map entry is erased by the first caller while others may
    // still be waiting on it.
    auto joined = running->second;
    co_return co_await joined;
  }
  // The lambda captures nothing and takes its data as parameters, since a coroutine keeps its
  // parameters alive but not the closure. Captured values would be lost with this temporary at the
  // first suspension.
  auto creating = [](std::shared_ptr<SavedRecordingsService> self, std::string name,
                     RecordingNoteCreation create) -> Future<std::optional<std::string>> {
    // A note the file already has (made before a kill that came before its record was linked,
    // or linked before one that left a pending note) is the note: no second one is made.
    auto finding = self->existingNoteOf(name);
    if (auto found = co_await finding) {
      auto linking = self->linkNote(name, found->id);
      co_await linking;
      auto user = self->env_->user();
      if (found->waitsForFile && user && self->env_->notes) {
        // The existing note still lacks its audio, so the upload is started again for it in place
        // of creating another note.
        self->env_->notes->tryUploadAudioFile(self->env_->reroot(name), found->id, *user, std::nullopt);
      }
      co_return found->id;
    }
    auto made = create();
    std::optional<std::string> noteId = co_await made;
    // An empty id means no note, so the record stays unlinked and can be tried again.
    if (noteId && noteId->empty()) noteId.reset();
    if (noteId) {
      auto linking = self->linkNote(name, *noteId);
      co_await linking;
    }
    co_return noteId;
  }(keep, name, std::move(create));
  // Registered before the wait below, so that a call arriving in the meantime finds the running
  // creation.
  creating_.insert_or_assign(name, creating);
  std::exception_ptr failure;
  std::optional<std::string> noteId;
  try {
    noteId = co_await creating;
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike. A leftover entry would hand the old result to later
  // callers and block a retry.
  creating_.erase(name);
  if (failure) std::rethrow_exception(failure);
  co_return noteId;
}

// Looks first at the note linked in the record, then at notes the back end lists with a local file
// of this name. Returns nullopt when neither gives a live note, and the caller then creates one.
Future<std::optional<SavedRecordingsService::ExistingNote>> SavedRecordingsService::existingNoteOf(std::string name) {
  auto keep = shared_from_this();
  auto waits = [](const std::optional<NoteStatus>& note) { return note && note->state == NoteSafety::uploading; };
  // A note that failed or was deleted is no note of the file any more: a new one is made.
  auto dead = [](const NoteStatus& note) {
    // Archived is dead here although noteHoldsAudio accepts it: such a note has its audio, yet it
    // does not stand in the way of making a new one.
    return note.state == NoteSafety::archived || note.state == NoteSafety::error || note.hasProcessingError;
  };
  // The note its record names, while the back end still has it alive.
  std::optional<std::string> linked;
  for (const auto& r : records_)
    if (baseName(r.path) == name && r.noteId) linked = r.noteId;
  if (linked) {
    auto looking = lookUp(*env_, *linked);
    auto note = co_await looking;
    // A failed look-up does not confirm the linked note, so the search goes on with the listed
    // notes.
    if (note && !dead(*note)) co_return ExistingNote{*linked, waits(note)};
  }
  // A note made from the file that its record never learnt of.
  if (!env_->notesWithLocalFiles) co_return std::nullopt;
  std::vector<std::pair<std::string, std::string>> notes;
  try {
    auto listing = env_->notesWithLocalFiles().timeout(std::chrono::seconds(15));
    notes = co_await listing;
  } catch (...) {
    co_return std::nullopt;  // unknown: the creation goes ahead as it would have
  }
  for (const auto& [id, path] : notes) {
    // The linked note was already looked up above and either was dead or gave no answer, so it is
    // not tried again.
    if (id.empty() || baseName(path) != name || (linked && id == *linked)) continue;
    auto looking = lookUp(*env_, id);
    auto note = co_await looking;
    // A listed note whose state is unknown is accepted, unlike the linked one above. It is then
    // returned as not waiting for its file.
    if (note && dead(*note)) continue;
    co_return ExistingNote{id, waits(note)};
  }
  co_return std::nullopt;
}

// Gives unlinked records the id of a note the back end already has for the same file name. The
// query is skipped when every record has a note, and the list is written only if a link was added.
Future<void> SavedRecordingsService::linkNotesMadeFromRecords() {
  auto keep = shared_from_this();
  const bool unlinked = std::any_of(records_.begin(), records_.end(), [](const SavedRecording& r) { return !r.noteId; });
  if (!unlinked || !env_->notesWithLocalFiles) co_return;
  std::vector<std::pair<std::string, std::string>> notes;
  try {
    auto looking = env_->notesWithLocalFiles().timeout(std::chrono::seconds(15));
    notes = co_await looking;
  } catch (...) {
    co_return;  // unreachable back end: the records stay as they are
  }
  std::map<std::string, std::string> byName;
  // emplace keeps the first entry, so when several notes share a file name the one listed first
  // wins.
  for (const auto& [id, path] : notes) byName.emplace(baseName(path), id);
  auto list = records_;
  bool changed = false;
  for (auto& r : list) {
    // An uploading record is left alone, because its running creation sets the link itself.
    if (r.noteId || r.uploading) continue;
    if (auto it = byName.find(r.path); it != byName.end()) {
      r.noteId = it->second;
      r.waitingUpload = false;
      changed = true;
    }
  }
  if (!changed) co_return;
  auto persisting = persist(std::move(list));
  co_await persisting;
}

void SavedRecordingsService::invalidateInterruptedRecordings() {
  if (onInterrupted_) onInterrupted_();
}

// Goes through setRecords and not persist, as the flag is not part of the stored text. Listeners
// are informed even if no record matches.
void SavedRecordingsService::markUploading(const std::string& path, bool on) {
  auto list = records_;
  for (auto& r : list)
    if (r.path == path) r.uploading = on;
  setRecords(std::move(list));
}

// Makes a note from a saved recording and starts its audio upload. An active cooldown or a missing
// file throws before any record is marked. With no signed-in user the result is nullopt without an
// error.
Future<std::optional<std::string>> SavedRecordingsService::uploadRecording(std::string path, UploadRecordingOptions options) {
  auto keep = shared_from_this();
  if (cooldown_) cooldown_->throwIfHeld();
  const std::string full = env_->reroot(path);
  std::error_code ec;
  if (!fs::exists(full, ec)) {
    env_->emit(FileSystemEvents::fileNotFound(full, "savedRecordingUpload", "audioRecording"));
    throw FileDoesNotExistException();
  }
  auto creation = [](std::shared_ptr<SavedRecordingsService> self, std::string path, std::string full,
                     UploadRecordingOptions options) -> Future<std::optional<std::string>> {
    // Keeps the file from being evicted or offered for clearing while its note is being made.
    self->markUploading(path, true);
    std::exception_ptr failure;
    std::optional<std::string> noteId;
    try {
      auto user = self->env_->user();
      if (user) {
        // The reference and the iterator point into records_, which may be replaced during a wait.
        // All values needed from the record are therefore copied into the request before co_await.
        const auto& records = self->records_;
        auto found = std::find_if(records.begin(), records.end(), [&](const SavedRecording& r) { return r.path == path; });
        if (found == records.end()) throw std::runtime_error("Saved recording not found");
        recording::AudioNoteRequest request;
        request.path = full;
        request.isRecording = true;
        // Whole seconds, cut and not rounded: 61999 ms become 61.
        if (found->elapsedTime) request.durationSeconds = static_cast<int>(*found->elapsedTime / 1000);
        request.folderSource = "recovery";
        // A recording waiting for the network has its pending note from the stop already.
        request.keepPendingOnFailure = !found->waitingUpload;
        request.opensNote = !options.background;
        auto creating = self->env_->notes->createAudioNoteFromFile(request);
        noteId = co_await creating;
        // An empty result is treated as a failure, so the upload below has a real id to work with.
        if (!noteId || noteId->empty()) throw std::runtime_error("note id is null");
        self->env_->notes->tryUploadAudioFile(full, *noteId, *user, std::nullopt);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Reached on success and on failure, since a flag left on would exclude the record from
    // clearing and eviction until a restart.
    self->markUploading(path, false);
    if (failure) std::rethrow_exception(failure);
    co_return noteId;
  };
  std::exception_ptr failure;
  std::optional<std::string> noteId;
  try {
    auto creating = createNoteOnce(path, [creation, keep, path, full, options] { return creation(keep, path, full, options); });
    noteId = co_await creating;
  } catch (...) {
    failure = std::current_exception();
  }
  // A missing file, a reached limit and a refused creation are expected outcomes and are not
  // reported as errors. The caller still receives the exception in all cases.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const FileDoesNotExistException&) {
    } catch (const NoteLimitReachedException&) {
    } catch (const recording::NoteCreationRefusedException&) {
    } catch (...) {
      report(failure, "uploadRecording failed for path: " + path);
    }
    std::rethrow_exception(failure);
  }
  co_return noteId;
}

Future<void> SavedRecordingsService::deleteRecording(std::string path) {
  auto keep = shared_from_this();
  auto list = readStored();
  std::erase_if(list, [&](const SavedRecording& r) { return r.path == path; });
  // The record leaves the stored list before the file goes: a kill in between leaves an
  // unlisted file (offered again as a found recording), never a record without its file.
  auto persisting = persist(std::move(list));
  co_await persisting;
  deleteLocalFile(path);
}

// Removes the named records that have a note; one without a note stays even if its path was passed
// in. The shortened list is stored before the files are deleted.
Future<void> SavedRecordingsService::clearProcessedRecordings(std::set<std::string> paths) {
  auto keep = shared_from_this();
  std::vector<SavedRecording> kept, cleared;
  for (const auto& r : records_) (r.noteId && paths.count(r.path) ? cleared : kept).push_back(r);
  auto persisting = persist(std::move(kept));
  co_await persisting;
  for (const auto& r : cleared) deleteLocalFile(r.path);
}

Future<void> SavedRecordingsService::deleteAllRecordingFiles() {
  auto keep = shared_from_this();
  auto old = records_;
  for (const auto& r : old) deleteLocalFile(r.path);
  setRecords({});
  // Removing the key leaves the same state as an empty list, as readStored returns no records for
  // either.
  auto removing = env_->prefs->remove(prefsKey);
  co_await removing;
}

// Drops records whose file no longer exists. A call made while another is running returns at once
// and does not wait for the first to finish.
Future<void> SavedRecordingsService::validateAndCleanOrphanedRecordings() {
  auto keep = shared_from_this();
  if (validating_) co_return;
  validating_ = true;
  std::exception_ptr failure;
  try {
    if (!records_.empty()) {
      std::set<std::string> gone;
      for (const auto& r : records_) {
        try {
          const std::string full = env_->reroot(r.path);
          std::error_code ec;
          bool exists = fs::exists(full, ec);
          // exists returns false on an error too, so without this check a path that could not be
          // examined would lose its record. The throw is caught below and reported, and the record
          // stays.
          if (ec) throw std::system_error(ec);
          if (exists) continue;
          gone.insert(r.path);
          env_->emit(FileSystemEvents::fileOrphaned(full, r.size, r.createdAt, r.noteId.has_value(), false));
        } catch (...) {
          report(std::current_exception(), "validateAndCleanOrphanedRecordings: " + r.path);
        }
      }
      if (!gone.empty()) {
        // The removal works on a copy and runs after the loop, so records_ does not change while
        // it is being walked.
        auto list = records_;
        std::erase_if(list, [&](const SavedRecording& r) { return gone.count(r.path) > 0; });
        auto persisting = persist(std::move(list));
        co_await persisting;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Must be cleared after a failure as well, or later calls would all return without checking
  // anything.
  validating_ = false;
  if (failure) std::rethrow_exception(failure);
}

// Tells which local files could be cleared and how much space that frees, without deleting
// anything. A record qualifies when it has a note, is not uploading and its note is confirmed to
// hold the audio without a processing error.
Future<ClearableSummary> SavedRecordingsService::clearableSummary() {
  auto keep = shared_from_this();
  std::vector<SavedRecording> candidates;
  std::int64_t linked = 0;
  for (const auto& r : records_) {
    if (!r.noteId) continue;
    ++linked;
    if (!r.uploading) candidates.push_back(r);
  }
  std::vector<Future<std::optional<NoteStatus>>> lookups;
  for (const auto& r : candidates) lookups.push_back(lookUp(*env_, *r.noteId));
  auto all = wait(std::move(lookups));
  auto notes = co_await all;
  ClearableSummary summary;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!notes[i] || !noteHoldsAudio(*notes[i]) || notes[i]->hasProcessingError) continue;
    // insert reports whether the path is new, so a path listed twice adds its size once.
    if (summary.paths.insert(candidates[i].path).second) summary.sizeBytes += candidates[i].size;
  }
  // Counts linked records that did not qualify. With 5 linked, 1 of them uploading and 1 look-up
  // failing, 3 distinct paths remain and the count is 2.
  summary.excludedCount = linked - static_cast<std::int64_t>(summary.paths.size());
  co_return summary;
}

}  // namespace tess::app::recordings
