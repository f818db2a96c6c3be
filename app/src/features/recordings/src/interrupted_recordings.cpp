#include "tess/app/features/recordings/interrupted_recordings.hpp"

#include <algorithm>
#include <map>
#include "tess/runtime/regex.hpp"
#include <system_error>

#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"

namespace tess::app::recordings {

namespace fs = std::filesystem;
using recording::AudioRecordingConfig;
using recording::RecordingSession;

namespace {
bool loadedEventSent = false;

// The listed path when it exists, else the same name in the documents folder, else none.
// The documents folder's copy comes first: a container that moved may leave its old folder behind
// for a while, and the host reads audio only inside the current one.
std::optional<std::string> locate(const std::string& listed, const fs::path& documents) {
  std::error_code ec;
  std::string moved = (documents / baseName(listed)).string();
  if (fs::exists(moved, ec)) return moved;
  if (fs::exists(listed, ec)) return listed;
  return std::nullopt;
}
}  // namespace

bool mergeCompleted(const RecordingSession& session, const std::string& merged) {
  if (!nonEmptyFile(merged)) return false;
  std::error_code ec;
  auto mergedAt = fs::last_write_time(merged, ec);
  if (ec) return false;
  const fs::path documents = fs::path(merged).parent_path();
  for (const auto& p : session.segmentPaths) {
    auto found = locate(p, documents);
    if (!found) continue;
    auto at = fs::last_write_time(*found, ec);
    if (ec || at > mergedAt) return false;
  }
  return true;
}

void InterruptedRecordingService::resetLoadedEventForTests() { loadedEventSent = false; }

InterruptedRecordingService::InterruptedRecordingService(std::shared_ptr<RecordingsEnv> env,
                                                         std::shared_ptr<SavedRecordingsService> saved,
                                                         std::shared_ptr<RecoveryLimitCooldown> cooldown)
    : env_(std::move(env)), saved_(std::move(saved)), cooldown_(std::move(cooldown)) {}

bool InterruptedRecordingService::isActive(const std::string& sessionId) const {
  auto active = env_->activeSessionId ? env_->activeSessionId() : std::nullopt;
  return active && *active == sessionId;
}

void InterruptedRecordingService::setSessions(std::vector<RecordingSession> list) {
  sessions_ = std::move(list);
  notifyListeners();
}

void InterruptedRecordingService::notifyListeners() {
  auto listeners = listeners_;
  for (auto& l : listeners) l();
}

Future<void> InterruptedRecordingService::listMerged(const RecordingSession& session, const std::string& merged) {
  auto keep = shared_from_this();
  // Marked complete, then listed: a kill between the two leaves the recording offered once (a
  // complete session is offered only with its merged file, which the next build lists).
  if (!session.isComplete) {
    auto completing = env_->sessions->markComplete(session.sessionId);
    co_await completing;
  }
  if (!saved_->lists(merged)) {
    auto saving = saved_->saveRecordingOptional(merged, session.totalDuration);
    co_await saving;
  }
}

std::optional<std::string> InterruptedRecordingService::listedNoteId(const std::string& merged) const {
  const std::string name = baseName(merged);
  for (const auto& r : saved_->readStored())
    if (r.path == name && r.noteId) return r.noteId;
  return std::nullopt;
}

void InterruptedRecordingService::ensureScanned() {
  if (!lastScan_) build().ignore();
}

Future<std::vector<RecordingSession>> InterruptedRecordingService::build() {
  auto keep = shared_from_this();
  // Two scans at once would judge the same sessions apart: one could offer a session whose files
  // the other has just dropped as holding no audio.
  std::optional<Future<void>> previous = lastScan_;
  Completer<void> ended;
  lastScan_ = ended.future();
  const bool wasLoading = loading();
  ++scansRunning_;
  if (!wasLoading) notifyListeners();
  if (previous) {
    try {
      auto waiting = *previous;
      co_await waiting;
    } catch (...) {
    }
  }
  std::exception_ptr failure;
  std::vector<RecordingSession> out;
  try {
    auto scanning = scan();
    out = co_await scanning;
  } catch (...) {
    failure = std::current_exception();
  }
  --scansRunning_;
  scanned_ = true;
  if (!loading()) notifyListeners();
  ended.complete();
  if (failure) std::rethrow_exception(failure);
  co_return out;
}

Future<std::vector<RecordingSession>> InterruptedRecordingService::scan() {
  auto keep = shared_from_this();
  env_->sessions->load();
  // A session lists a segment only once it is closed (autosave, stop): the one being written when
  // the app ended is on disk alone. It joins its session here, before anything is judged empty.
  std::map<std::string, std::vector<std::string>> onDisk;
  try {
    std::vector<std::string> names;
    std::error_code ec;
    if (fs::is_directory(env_->documents, ec))
      for (const auto& entry : fs::directory_iterator(env_->documents))
        if (entry.is_regular_file() && nonEmptyFile(entry.path().string())) names.push_back(entry.path().filename().string());
    for (auto& [id, paths] : planOrphanScan(env_->documents.string(), {}, false, names, {}).segmentGroups) onDisk[id] = paths;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "recording_recovery_failed");
  }
  // A copy: the store may change while a restore is written.
  const std::vector<RecordingSession> stored = env_->sessions->sessions();
  for (RecordingSession s : stored) {
    if (s.isComplete || isActive(s.sessionId)) continue;
    auto found = onDisk.find(s.sessionId);
    if (found == onDisk.end()) continue;
    std::set<std::string> listed;
    for (const auto& p : s.segmentPaths) listed.insert(baseName(p));
    bool added = false;
    for (const auto& p : found->second)
      if (!listed.count(baseName(p))) {
        s.segmentPaths.push_back(p);
        added = true;
      }
    if (!added) continue;
    static const std::regex number(R"(_segment_(\d+)\.m4a$)");
    auto order = [](const std::string& p) {
      std::smatch m;
      const std::string name = baseName(p);
      return std::regex_search(name, m, number) ? std::stoll(m[1].str()) : 0LL;
    };
    std::stable_sort(s.segmentPaths.begin(), s.segmentPaths.end(),
                     [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
    auto restoring = env_->sessions->restoreSession(s);
    co_await restoring;
  }
  std::vector<RecordingSession> all = env_->sessions->sessions();
  std::set<std::string> empty;
  std::set<std::string> mergedAwaitingNote;
  std::vector<RecordingSession> remaining;
  for (const auto& s : all) {
    if (isActive(s.sessionId)) {
      remaining.push_back(s);
      continue;
    }
    if (!s.isComplete && !s.hasRecoverableSegments()) {
      empty.insert(s.sessionId);
      continue;
    }
    // A session whose merge completed was cut off before its end. Once a note is linked to its
    // merged file it is done and goes; until then it is listed once and offered, whatever the kill
    // cut short (the listing, the note), since nothing else would show the user a listed file that
    // never became a note. A session under recovery here is left to it. Without a whole merged
    // file a session is kept as it is.
    const std::string merged = AudioRecordingConfig::sessionOutputPath(env_->documents, s.startedAt);
    if (mergeCompleted(s, merged) && !recovering_.count(s.sessionId)) {
      try {
        if (listedNoteId(merged)) {
          auto dropping = env_->sessions->deleteSession(s.sessionId, true);
          co_await dropping;
          continue;
        }
        auto listing = listMerged(s, merged);
        co_await listing;
        // The merged file holds the segments (none is newer): they would only be a second copy.
        recording::RecordingSessionService::deleteSegmentFiles(s.segmentPaths);
        RecordingSession offered = s;
        offered.isComplete = true;
        mergedAwaitingNote.insert(s.sessionId);
        remaining.push_back(offered);
        continue;
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "recording_recovery_failed");
      }
    }
    remaining.push_back(s);
  }
  // A session whose every segment was cut off before its first packet (a kill right after Record)
  // holds no recording: it is dropped with its files, never offered.
  {
    auto present = [&](const RecordingSession& s) {
      std::vector<std::string> out;
      for (const auto& p : s.segmentPaths)
        if (auto found = locate(p, env_->documents); found && nonEmptyFile(*found)) out.push_back(*found);
      return out;
    };
    std::vector<std::string> segments;
    for (const auto& s : remaining)
      if (!s.isComplete && !isActive(s.sessionId))
        for (const auto& p : present(s)) segments.push_back(p);
    std::set<std::string> silent;
    if (env_->filesWithoutAudio && !segments.empty()) {
      auto asking = env_->filesWithoutAudio(segments);
      for (const auto& p : co_await asking) silent.insert(p);
    }
    std::vector<RecordingSession> kept;
    for (auto& s : remaining) {
      bool dropped = false;
      if (!silent.empty() && !s.isComplete && !isActive(s.sessionId)) {
        auto valid = present(s);
        dropped = !valid.empty() && std::all_of(valid.begin(), valid.end(), [&](const std::string& p) { return silent.count(p) > 0; });
      }
      if (!dropped) {
        kept.push_back(std::move(s));
        continue;
      }
      try {
        auto deleting = env_->sessions->deleteSession(s.sessionId, true);
        co_await deleting;
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "recording_discard_failed");
      }
    }
    remaining = std::move(kept);
  }
  if (!empty.empty()) {
    auto deleting = env_->sessions->deleteSessions(empty);
    co_await deleting;
  }
  std::int64_t incomplete = 0, withSegments = 0;
  std::vector<RecordingSession> recoverable;
  for (const auto& s : remaining) {
    if (mergedAwaitingNote.count(s.sessionId)) {
      recoverable.push_back(s);
      continue;
    }
    if (s.isComplete) continue;
    ++incomplete;
    if (!s.hasRecoverableSegments()) continue;
    ++withSegments;
    if (!isActive(s.sessionId)) recoverable.push_back(s);
  }
  // A session cut off before its first autosave has no length stored: it is measured from its
  // audio (the merged file, or the segments together) and stored, so the card shows it.
  if (env_->audioSeconds) {
    for (auto& s : recoverable) {
      if (s.totalDuration) continue;
      std::vector<std::string> files;
      if (mergedAwaitingNote.count(s.sessionId)) files.push_back(AudioRecordingConfig::sessionOutputPath(env_->documents, s.startedAt));
      else
        for (const auto& p : s.segmentPaths)
          if (auto found = locate(p, env_->documents); found && nonEmptyFile(*found)) files.push_back(*found);
      if (files.empty()) continue;
      try {
        auto measuring = env_->audioSeconds(files);
        const auto seconds = co_await measuring;
        if (seconds.size() != files.size()) continue;
        double total = 0;
        for (const auto& x : seconds) total += x.value_or(0.0);
        if (total <= 0) continue;
        s.totalDuration = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(total));
        auto storing = env_->sessions->updateDuration(s.sessionId, *s.totalDuration);
        co_await storing;
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "recording_recovery_failed");
      }
    }
  }
  if (!recoverable.empty() && !loadedEventSent) {
    loadedEventSent = true;
    env_->emit(RecordingEvents::interruptedSessionsLoaded(static_cast<std::int64_t>(all.size()), incomplete, withSegments,
                                                          static_cast<std::int64_t>(recoverable.size())));
  }
  setSessions(recoverable);
  co_return recoverable;
}

std::vector<std::string> InterruptedRecordingService::checkSegments(const std::vector<std::string>& paths) const {
  std::vector<std::string> valid;
  for (const auto& p : paths) {
    try {
      auto found = locate(p, env_->documents);
      std::int64_t size = 0;
      if (found) {
        std::error_code ec;
        auto s = fs::file_size(*found, ec);
        if (ec) throw std::system_error(ec);
        size = static_cast<std::int64_t>(s);
      }
      env_->emit(RecordingEvents::recordingSegmentValidation(p, found.has_value(), size));
      if (found && size >= 1) valid.push_back(*found);
    } catch (const std::exception& e) {
      env_->emit(RecordingEvents::recordingSegmentValidation(p, false, 0, std::string(e.what())));
    }
  }
  return valid;
}

Future<std::vector<std::string>> InterruptedRecordingService::withAudio(std::vector<std::string> paths) {
  auto keep = shared_from_this();
  if (!env_->filesWithoutAudio || paths.empty()) co_return paths;
  auto asking = env_->filesWithoutAudio(paths);
  const auto silent = co_await asking;
  std::erase_if(paths, [&](const std::string& p) { return std::find(silent.begin(), silent.end(), p) != silent.end(); });
  co_return paths;
}

Future<void> InterruptedRecordingService::merge(std::vector<std::string> segments, std::string output) {
  auto keep = shared_from_this();
  bool begun = false;
  if (env_->beginBackgroundTask) {
    auto beginning = env_->beginBackgroundTask();
    begun = co_await beginning;
  }
  std::exception_ptr failure;
  try {
    if (segments.size() == 1) {
      // One segment is copied (never moved), so the segment stays until the copy is listed.
      const std::string temp = output + ".part";
      fs::copy_file(segments[0], temp, fs::copy_options::overwrite_existing);
      fs::rename(temp, output);
    } else {
      auto merging = env_->mergeFiles(segments, output);
      co_await merging;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (begun && env_->endBackgroundTask) {
    auto ending = env_->endBackgroundTask();
    co_await ending;
  }
  if (failure) std::rethrow_exception(failure);
}

Future<std::optional<std::string>> InterruptedRecordingService::recoverSession(RecordingSession session) {
  auto keep = shared_from_this();
  auto user = env_->user();
  if (!user) co_return std::nullopt;
  if (isActive(session.sessionId)) co_return std::nullopt;
  if (cooldown_) cooldown_->throwIfHeld();
  env_->sessions->load();
  if (!env_->sessions->getSession(session.sessionId) || recovering_.count(session.sessionId)) {
    env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "session_not_found"));
    co_return std::nullopt;
  }
  recovering_.insert(session.sessionId);
  struct Release {
    std::set<std::string>& set;
    std::string id;
    ~Release() { set.erase(id); }
  } release{recovering_, session.sessionId};

  std::optional<std::string> noteId;
  try {
    env_->emit(RecordingEvents::recordingRecoveryAttempt(session.sessionId, session.segmentCount()));
    const std::string output = AudioRecordingConfig::sessionOutputPath(env_->documents, session.startedAt);
    std::int64_t segmentsUsed = session.segmentCount();
    if (!mergeCompleted(session, output)) {
      // A segment cut off before its first packet adds nothing; the others are recovered.
      auto checking = withAudio(checkSegments(session.segmentPaths));
      auto valid = co_await checking;
      if (valid.empty()) {
        env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "no_valid_segments"));
        auto deleting = env_->sessions->deleteSession(session.sessionId, true);
        co_await deleting;
        auto rebuilding = build();
        co_await rebuilding;
        co_return std::nullopt;
      }
      segmentsUsed = static_cast<std::int64_t>(valid.size());
      auto merging = merge(valid, output);
      co_await merging;
    }
    if (!recording::AudioMergerService::validateMergedFile(output)) {
      env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "merge_validation_failed"));
      co_return std::nullopt;
    }
    // The merged file is listed, and the session stays until a note is made from it: a kill at
    // any point leaves the audio listed once and offered, and a second recovery of the same
    // session finds the note the first one made.
    auto listing = listMerged(session, output);
    co_await listing;
    auto linking = saved_->linkNotesMadeFromRecords();
    co_await linking;
    noteId = listedNoteId(output);
    const bool made = !noteId;
    std::exception_ptr failure;
    if (made) {
      try {
        recording::AudioNoteRequest request;
        request.path = output;
        request.isRecording = true;
        request.outputLanguageCode = session.outputLanguageCode;
        request.folderSource = "recovery";
        if (session.totalDuration)
          request.durationSeconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*session.totalDuration).count());
        auto creating = env_->notes->createAudioNoteFromFile(request);
        noteId = co_await creating;
        if (noteId) {
          auto associating = saved_->associateNoteId(output, *noteId);
          co_await associating;
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // Made, found, refused or failed (a failed creation is kept as a pending note): the session
    // has done its part.
    auto dropping = env_->sessions->deleteSession(session.sessionId, true);
    co_await dropping;
    auto rebuilding = build();
    co_await rebuilding;
    if (failure) std::rethrow_exception(failure);
    if (!noteId) {
      env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "note_creation_failed"));
      co_return std::nullopt;
    }
    if (made) env_->notes->tryUploadAudioFile(output, *noteId, *user, session.sessionId);
    env_->emit(RecordingEvents::recordingRecoverySuccess(session.sessionId, *noteId, segmentsUsed));
    co_return noteId;
  } catch (const NoteLimitReachedException&) {
    env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "note_limit_reached"));
    throw;
  } catch (const recording::NoteCreationRefusedException&) {
    // The app's note creator raises the limit refusal in this form, with its message.
    env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "note_limit_reached"));
    throw;
  } catch (const std::exception& e) {
    recordError(std::current_exception(), StackTrace{}, "recording_recovery_failed");
    env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, e.what()));
  }
  co_return std::nullopt;
}

Future<void> InterruptedRecordingService::discardSession(RecordingSession session) {
  auto keep = shared_from_this();
  if (isActive(session.sessionId)) co_return;
  try {
    auto deleting = env_->sessions->deleteSession(session.sessionId, false);
    co_await deleting;
    // A session offered with its merged file: the listed file that no note was made from goes too.
    const std::string merged = AudioRecordingConfig::sessionOutputPath(env_->documents, session.startedAt);
    if (session.isComplete && !listedNoteId(merged) && saved_->lists(merged)) {
      auto removing = saved_->deleteRecording(baseName(merged));
      co_await removing;
    }
    auto rebuilding = build();
    co_await rebuilding;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "recording_discard_failed");
    co_return;
  }
  try {
    std::int64_t bytes = 0;
    for (const auto& p : session.segmentPaths) {
      std::error_code ec;
      auto s = fs::file_size(p, ec);
      if (!ec) bytes += static_cast<std::int64_t>(s);
    }
    std::optional<std::int64_t> durationMs;
    if (session.totalDuration) durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(*session.totalDuration).count();
    env_->emit(RecordingEvents::recordingRecoveryDiscarded(session.sessionId, session.segmentCount(), durationMs,
                                                           bytes >= 1 ? std::optional<std::int64_t>(bytes) : std::nullopt));
    recording::RecordingSessionService::deleteSegmentFiles(session.segmentPaths);
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "recording_discard_cleanup_failed");
  }
}

Future<bool> InterruptedRecordingService::continueSession(RecordingSession session) {
  auto keep = shared_from_this();
  env_->sessions->load();
  if (!env_->sessions->getSession(session.sessionId)) {
    env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "session_not_found"));
    co_return false;
  }
  auto checking = withAudio(checkSegments(session.segmentPaths));
  auto valid = co_await checking;
  if (valid.empty()) {
    env_->emit(RecordingEvents::recordingRecoveryFailed(session.sessionId, "no_valid_segments"));
    co_return false;
  }
  if (!adopt_) co_return false;
  auto adopting = adopt_(session, valid);
  bool taken = co_await adopting;
  auto rebuilding = build();
  co_await rebuilding;
  co_return taken;
}

}  // namespace tess::app::recordings
