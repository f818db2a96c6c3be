/*
 * Frees space in the documents folder by deleting copies whose names carry one of the known
 * prefixes, and reports what the folder holds. A single copy can be deleted by path, or a sweep
 * goes over the top level of the folder. The sweep first collects the paths still needed, then
 * deletes unlisted copies that are old enough, and last asks a verifier about old recordings
 * before it removes them. Once a sweep has set its running flag, each way out goes through one
 * closing step that clears the flag and sends the totals.
 */
#include "tess/app/features/recordings/documents_cleanup.hpp"

#include <array>
#include <map>
#include <regex>
#include <system_error>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app::recordings {

namespace fs = std::filesystem;

namespace {
// "recording_" is left out on purpose of deletion by prefix: a name starting with it gets no
// prefix from copyPrefixOf, so deleteIfOrphanPrefix refuses it and the sweep handles it in a
// branch of its own.
constexpr std::array<const char*, 4> kPrefixes = {"imported_", "shared_", "extracted_audio_", "watch_"};

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Holds the error number without the path or message: a POSIX permission error gives
// "FileSystemException:13".
std::string failureReason(const std::system_error& e) { return std::string("FileSystemException:") + std::to_string(e.code().value()); }

// The recording id of a watch recording the host stored ("watch_<id>_<seconds>_….m4a"), as the
// watch receiver reads it; none for any other file.
std::optional<std::string> watchRecordingIdOf(const std::string& name) {
  // "watch_1A2B-3C_1700000000_x.m4a" gives "1A2B-3C". The id may hold hex digits and hyphens only,
  // so "watch_note.m4a" gives none.
  static const std::regex pattern("^watch_([0-9A-Fa-f-]+)_(\\d+)_");
  std::smatch m;
  if (!name.ends_with(".m4a") || !std::regex_search(name, m, pattern)) return std::nullopt;
  return m[1].str();
}
}  // namespace

std::optional<std::string> copyPrefixOf(const std::string& path) {
  const std::string name = baseName(path);
  for (const char* p : kPrefixes)
    if (startsWith(name, p)) return std::string(p);
  return std::nullopt;
}

// Answers the bytes freed. Zero stands for a refusal, a failure and the removal of an empty file
// alike, and nothing is thrown to the caller.
std::int64_t deleteIfOrphanPrefix(const fs::path& documents, const std::string& path) {
  try {
    if (!copyPrefixOf(path)) return 0;
    // Only a copy the app made: a file directly in the documents folder, whatever path is passed.
    std::error_code ec;
    // Both sides are resolved before they are compared, so a path with ".." or a link that leads
    // out of the folder ends up with another parent and is refused.
    const fs::path file = fs::weakly_canonical(fs::path(path), ec);
    if (ec || file.parent_path() != fs::weakly_canonical(documents, ec) || ec) return 0;
    auto status = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(status)) return 0;
    // The size has to be read while the file still exists; if it can't be read, the file stays.
    auto size = fs::file_size(file, ec);
    if (ec) return 0;
    if (!fs::remove(file, ec) || ec) return 0;
    return static_cast<std::int64_t>(size);
  } catch (...) {
    return 0;
  }
}

// Logs only when bytes were freed, so a refused path or an empty file leaves no event.
void deleteAndLog(const RecordingsEnv& env, const std::string& path, const std::string& trigger, std::optional<std::string> noteId,
                  std::optional<std::string> noteType, std::optional<std::string> uploadResult) {
  auto prefix = copyPrefixOf(path);
  if (!prefix) return;
  const std::int64_t freed = deleteIfOrphanPrefix(env.documents, path);
  if (freed > 0) env.emit(FileSystemEvents::importedFileCleaned(trigger, *prefix, freed, noteId, noteType, uploadResult));
}

OrphanFileCleanupService::OrphanFileCleanupService(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved)
    : env_(std::move(env)), saved_(std::move(saved)) {}

// Counts files in subfolders too, unlike the sweep. Links are skipped. When the folder does not
// exist the answer is all zeros and no event is sent.
Future<DocumentsInventory> OrphanFileCleanupService::logInventory() {
  DocumentsInventory inv;
  try {
    std::error_code ec;
    if (!fs::is_directory(env_->documents, ec)) co_return inv;
    for (auto it = fs::recursive_directory_iterator(env_->documents); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto size = it->file_size(ec);
      if (ec) continue;
      const auto bytes = static_cast<std::int64_t>(size);
      const std::string name = it->path().filename().string();
      ++inv.totalFiles;
      inv.totalBytes += bytes;
      auto add = [&](std::int64_t& b, std::int64_t& n) { b += bytes, ++n; };
      // Each file lands in exactly one group, so the group sizes and counts add up to the totals.
      if (startsWith(name, "imported_")) add(inv.importedBytes, inv.importedCount);
      else if (startsWith(name, "shared_")) add(inv.sharedBytes, inv.sharedCount);
      else if (startsWith(name, "extracted_audio_")) add(inv.extractedAudioBytes, inv.extractedAudioCount);
      else if (startsWith(name, "recording_")) add(inv.recordingBytes, inv.recordingCount);
      else if (startsWith(name, "watch_")) add(inv.watchBytes, inv.watchCount);
      else add(inv.otherBytes, inv.otherCount);
    }
    env_->emit(FileSystemEvents::documentsInventory(inv.totalBytes, inv.totalFiles, inv.importedBytes, inv.importedCount, inv.sharedBytes,
                                                    inv.sharedCount, inv.extractedAudioBytes, inv.extractedAudioCount, inv.recordingBytes,
                                                    inv.recordingCount, inv.watchBytes, inv.watchCount, inv.otherBytes, inv.otherCount));
  } catch (...) {
    // The iterator throws when a folder can't be read. The partial counts are dropped, so a caller
    // gets a full inventory or an empty one.
    recordError(std::current_exception(), StackTrace{}, "OrphanFileCleanupService.logInventory");
    co_return DocumentsInventory{};
  }
  co_return inv;
}

Future<void> OrphanFileCleanupService::cleanupOrphanedFiles() {
  // Keeps the service alive while the coroutine is suspended, since the code after each wait uses
  // its members.
  auto keep = shared_from_this();
  // Nothing is awaited between this test and setting the flag, so two sweeps can't overlap. A call
  // made during a sweep returns at once and sends no event.
  if (running_ || !env_->flagOn("orphan_file_cleanup_enabled", false)) co_return;
  running_ = true;
  Stopwatch watch;
  watch.start();
  const bool reclaimRecordings = env_->flagOn("orphaned_recording_rescue_enabled", true);
  std::int64_t candidates = 0, deleted = 0, bytes = 0, inFlight = 0, young = 0, recordingsDeleted = 0, recordingBytes = 0, failures = 0;
  std::map<std::string, std::int64_t> perPrefix;
  std::optional<std::string> firstFailure;
  std::string abort = "none";
  // Must run on every exit from here on, or running_ would stay set and block later sweeps.
  // Prefixes that had no deletions read as zero from the map.
  auto finish = [&] {
    running_ = false;
    watch.stop();
    env_->emit(FileSystemEvents::documentsOrphanSweepCompleted(
        candidates, deleted, bytes, inFlight, young, perPrefix["imported_"], perPrefix["shared_"], perPrefix["extracted_audio_"],
        perPrefix["watch_"], recordingsDeleted, recordingBytes,
        std::chrono::duration_cast<std::chrono::milliseconds>(watch.elapsed()).count(), failures, abort, firstFailure));
  };
  std::error_code ec;
  // The completion event is still sent here, with zero counts and abort "none".
  if (!env_->user() || !fs::is_directory(env_->documents, ec)) {
    finish();
    co_return;
  }
  try {
    // Files that must not be touched: inputs of notes in flight, pending notes (waited for, as
    // the orphan scan does: an unloaded list would leave their copies unprotected), saved
    // recordings.
    std::set<std::string> excluded;
    if (env_->inFlightNotePaths) {
      std::vector<std::string> paths;
      try {
        // The wait is limited to 15 seconds. A timeout ends the sweep before any file is looked
        // at; another error goes to the outer handler and ends it as "error".
        auto query = env_->inFlightNotePaths().timeout(std::chrono::seconds(15));
        paths = co_await query;
      } catch (const TimeoutException&) {
        abort = "exclude_set_timeout";
        candidates = deleted = bytes = inFlight = young = 0;
        finish();
        co_return;
      }
      // Entries are matched below as exact strings against the documents folder joined with the
      // file name, so a stored path goes through reroot first.
      for (const auto& p : paths) excluded.insert(env_->reroot(p));
    }
    if (env_->pendingNotePaths) {
      try {
        auto query = env_->pendingNotePaths().timeout(std::chrono::seconds(15));
        for (const auto& p : co_await query) excluded.insert(env_->reroot(p));
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "OrphanFileCleanupService._buildExcludeSet: pendingNotes");
        // Without the pending list no copy is known to be free: none is deleted this time.
        excluded.insert("*");
      }
    }
    for (const auto& r : saved_->readStored()) excluded.insert(env_->reroot(r.path));
    // A watch recording that has not become a note yet is its only copy (the watch lets its own
    // go once the phone has it): it waits for the receiver however old it is.
    const std::set<std::string> processedWatchIds = env_->prefs ? env_->prefs->getProcessedWatchRecordingIds() : std::set<std::string>{};
    // Taken from the file clock, as write times are, so the two can be subtracted.
    const auto now = fs::file_time_type::clock::now();
    std::map<std::string, std::pair<fs::path, std::int64_t>> stranded;
    for (const auto& entry : fs::directory_iterator(env_->documents)) {
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
      const std::string name = entry.path().filename().string();
      const std::string full = (env_->documents / name).string();
      if (startsWith(name, "recording_")) {
        // Recordings do not count as candidates; those skipped here appear in none of the totals.
        if (!reclaimRecordings || !full.ends_with(".m4a") || excluded.count(full)) continue;
        auto at = entry.last_write_time(ec);
        // A write time in the future gives a negative age, which is below ttl, so such a file is
        // kept.
        if (ec || now - at < ttl) continue;
        // Only noted here: deletion waits until the loop is over and the verifier has seen all the
        // names together.
        stranded[name] = {entry.path(), static_cast<std::int64_t>(entry.file_size(ec))};
        continue;
      }
      auto prefix = copyPrefixOf(name);
      if (!prefix) continue;
      ++candidates;
      // The "*" entry, set when the pending notes could not be read, makes every copy count as in
      // flight.
      if (excluded.count(full) || excluded.count("*")) {
        ++inFlight;
        continue;
      }
      if (*prefix == "watch_") {
        // With no preferences the processed set is empty, so each watch file with a readable id is
        // held back. One without such an id is judged by age like the other copies.
        if (auto id = watchRecordingIdOf(name); id && !processedWatchIds.count(*id)) {
          ++inFlight;
          continue;
        }
      }
      auto at = entry.last_write_time(ec);
      if (ec) continue;
      if (now - at < ttl) {
        ++young;
        continue;
      }
      auto size = static_cast<std::int64_t>(entry.file_size(ec));
      if (fs::remove(entry.path(), ec) && !ec) {
        bytes += size;
        ++deleted;
        ++perPrefix[*prefix];
        env_->emit(FileSystemEvents::importedFileCleaned("startupSweep", *prefix, size));
      } else {
        ++failures;
        if (!firstFailure) firstFailure = failureReason(std::system_error(ec));
      }
    }
    // Old recordings nothing lists are deleted only when a note is known to hold their audio.
    if (!stranded.empty() && verify_) {
      // Without a verifier no recording is deleted, however old.
      std::set<std::string> names;
      for (const auto& [name, file] : stranded) names.insert(name);
      auto verifying = verify_(names);
      for (const auto& name : co_await verifying) {
        // Only names gathered by this sweep are acted on; any other name in the answer is ignored.
        auto it = stranded.find(name);
        if (it == stranded.end()) continue;
        if (fs::remove(it->second.first, ec) && !ec) {
          ++recordingsDeleted;
          recordingBytes += it->second.second;
          env_->emit(FileSystemEvents::importedFileCleaned("startupSweep", "recording_", it->second.second));
        } else {
          ++failures;
          if (!firstFailure) firstFailure = failureReason(std::system_error(ec));
        }
      }
      // Called once after the whole batch, and only if at least one recording went.
      if (recordingsDeleted > 0 && onRecordingsDeleted_) onRecordingsDeleted_();
    }
  } catch (...) {
    // Files deleted before the error stay deleted, and the event still carries their counts, with
    // abort "error".
    recordError(std::current_exception(), StackTrace{}, "OrphanFileCleanupService.cleanupOrphanedFiles");
    abort = "error";
  }
  finish();
}

}  // namespace tess::app::recordings
