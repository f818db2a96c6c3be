/*
 * Finds audio files in the documents folder that no stored session, active recording, saved record
 * or known note accounts for, and lets the user recover, export or discard them. A scan lists the
 * file names, plans candidates from the names alone, narrows the merged ones through slower
 * look-ups, and only then reads sizes and times from disk. Recovering and discarding end in a new
 * scan, so the published list follows what is left on disk. What the last reported scan found is
 * remembered for the whole process, which keeps repeated scans from logging the same result again.
 */
#include "tess/app/features/recordings/orphaned_recordings.hpp"

#include <algorithm>
#include "tess/runtime/regex.hpp"
#include <system_error>

#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/features/recordings/interrupted_recordings.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"

namespace tess::app::recordings {

namespace fs = std::filesystem;
using recording::AudioRecordingConfig;
using recording::RecordingSession;

namespace {
// Shared by all instances in the process and written only when build emits a scan event. Together
// the two values decide whether the next scan has something new to report.
std::optional<std::string> lastScanUser;
std::optional<std::int64_t> lastScanExcluded;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

void OrphanedRecordings::resetScanMemoryForTests() {
  lastScanUser.reset();
  lastScanExcluded.reset();
}

const char* kindName(OrphanedRecordingKind kind) { return kind == OrphanedRecordingKind::segment ? "segment" : "merged"; }

// Works on names only and touches no file, so build can run it twice on one listing with different
// exclusions. Segment files are grouped by session id and skipped when that id is reserved; the
// excluded paths apply to merged files alone. Excluded entries must be spelled as documentsPath, a
// slash and the name, because they are compared as plain text.
OrphanScanPlan planOrphanScan(const std::string& documentsPath, const std::set<std::string>& excluded, bool includeMerged,
                              const std::vector<std::string>& names, const std::set<std::string>& reservedSessionIds) {
  // The first group is greedy, so the last "_segment_" splits the name:
  // session_a_segment_1_segment_2.m4a belongs to id a_segment_1 with number 2.
  static const std::regex segmentName(R"(^session_(.+)_segment_(\d+)\.m4a$)");
  OrphanScanPlan plan;
  std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::string>>>> groups;
  for (const auto& name : names) {
    if (!endsWith(name, ".m4a")) continue;
    const std::string full = documentsPath + "/" + name;
    if (startsWith(name, "session_")) {
      std::smatch m;
      if (!std::regex_match(name, m, segmentName)) continue;
      const std::string id = m[1].str();
      if (reservedSessionIds.count(id)) continue;
      std::int64_t number = 0;
      try {
        number = std::stoll(m[2].str());
      } catch (...) {
        // A digit run too long for 64 bits makes stoll throw. The file then stays in its group as
        // number 0 and the scan goes on.
        number = 0;
      }
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == id; });
      if (g == groups.end()) {
        groups.push_back({id, {}});
        // push_back may move the vector's storage, so the iterator has to be taken again before it
        // is used below.
        g = groups.end() - 1;
      }
      g->second.push_back({number, full});
    } else if (startsWith(name, "recording_")) {
      if (includeMerged && !excluded.count(full)) plan.mergedCandidates.push_back(full);
    }
  }
  for (auto& [id, entries] : groups) {
    // Sorting by number puts segment 10 after segment 9, where the order of the names would put it
    // before segment 2. Equal numbers, such as 1 and 01, keep the order in which the names came.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> paths;
    for (auto& e : entries) paths.push_back(e.second);
    plan.segmentGroups.push_back({id, std::move(paths)});
  }
  return plan;
}

// Segments come before merged files, and within one kind the newest comes first. Equal times
// compare false both ways, as the sort requires, so such entries keep their scan order.
bool compareOrphansForDisplay(const OrphanedRecording& a, const OrphanedRecording& b) {
  if (a.kind != b.kind) return a.kind == OrphanedRecordingKind::segment;
  return a.modifiedAt > b.modifiedAt;
}

std::optional<std::int64_t> recordingFilenameEpochMs(const std::string& name) {
  if (!startsWith(name, "recording_")) return std::nullopt;
  // The prefix is 10 characters long, and the digits run from there to the first dot:
  // recording_1700000000000.m4a gives 1700000000000. Without a dot the rest of the name is taken.
  std::string digits = name.substr(10, name.find('.', 10) == std::string::npos ? std::string::npos : name.find('.', 10) - 10);
  // Capping the length at 18 digits keeps stoll below from overflowing, since any 18-digit number
  // fits in 64 bits.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      digits.size() > 18)
    return std::nullopt;
  std::int64_t v = std::stoll(digits);
  // Both ends are inclusive: 1577836800000 and 4102444800000 pass, which as epoch milliseconds are
  // the starts of 2020 and 2100 in UTC.
  if (v > 1577836799999LL && v < 4102444800001LL) return v;
  return std::nullopt;
}

// Merges the usable files of one group into a single orphan, adding up their sizes and taking the
// newest modification time. A file that is missing, empty or unreadable is left out without
// failing the group; if none remains the result is nullopt and nothing is listed.
std::optional<OrphanedRecording> buildOrphan(const std::vector<std::string>& files, const std::string& id,
                                             OrphanedRecordingKind kind) {
  OrphanedRecording o;
  o.id = id;
  o.kind = kind;
  bool any = false;
  for (const auto& f : files) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to an audio file is not taken for a regular
    // file.
    auto status = fs::symlink_status(f, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    auto size = fs::file_size(f, ec);
    if (ec || size < 1) continue;
    auto at = fs::last_write_time(f, ec);
    if (ec) continue;
    auto sys = std::chrono::file_clock::to_sys(at);
    o.filePaths.push_back(f);
    o.sizeBytes += static_cast<std::int64_t>(size);
    // The first usable file sets the time whatever the default value is; later ones replace it
    // only when they are newer.
    if (!any || sys > o.modifiedAt) o.modifiedAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys);
    any = true;
  }
  if (!any) return std::nullopt;
  return o;
}

OrphanedRecordings::OrphanedRecordings(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved,
                                       std::shared_ptr<InterruptedRecordingService> interrupted)
    : env_(std::move(env)), saved_(std::move(saved)), interrupted_(std::move(interrupted)) {}

void OrphanedRecordings::setOrphans(std::vector<OrphanedRecording> list) {
  orphans_ = std::move(list);
  // Calling a copy lets a listener add or remove listeners without breaking this loop.
  auto listeners = listeners_;
  for (auto& l : listeners) l();
}

// Adds the audio paths of notes in flight and of pending notes to the given set. The flag in the
// result turns false when either query throws or exceeds its 15 seconds, which tells build that
// the set may lack files belonging to a note. One failure does not stop the other query.
Future<std::pair<std::set<std::string>, bool>> OrphanedRecordings::fullExclusion(std::set<std::string> set) {
  auto keep = shared_from_this();
  bool complete = true;
  auto add = [&](const std::vector<std::string>& paths) {
    for (const auto& p : paths)
      if (!p.empty()) set.insert(env_->reroot(p));
  };
  try {
    if (env_->inFlightNotePaths) {
      auto query = env_->inFlightNotePaths().timeout(std::chrono::seconds(15));
      add(co_await query);
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "OrphanedRecordings._buildExcludeSet: notes");
    complete = false;
  }
  try {
    if (env_->pendingNotePaths) {
      auto query = env_->pendingNotePaths().timeout(std::chrono::seconds(15));
      add(co_await query);
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "OrphanedRecordings._buildExcludeSet: pendingNotes");
    complete = false;
  }
  co_return std::make_pair(std::move(set), complete);
}

Future<std::vector<OrphanedRecording>> OrphanedRecordings::build() {
  auto keep = shared_from_this();
  auto user = env_->user();
  std::error_code ec;
  if (!env_->flagOn("orphaned_recording_rescue_enabled", true) || !user || !fs::is_directory(env_->documents, ec)) {
    // Publishing an empty list clears orphans from an earlier scan, for example after the user has
    // signed out.
    setOrphans({});
    co_return orphans_;
  }
  std::set<std::string> reserved;
  std::set<std::string> excluded;
  env_->sessions->load();
  for (const auto& s : env_->sessions->sessions()) {
    // The id protects the session's segment files from being offered, while the output path below
    // protects its merged file.
    reserved.insert(s.sessionId);
    // A stored session's merge output belongs to that session, finished or in progress.
    excluded.insert(AudioRecordingConfig::sessionOutputPath(env_->documents, s.startedAt));
  }
  if (env_->activeSessionId)
    if (auto active = env_->activeSessionId()) reserved.insert(*active);
  // The file a recording writes right now is nobody's orphan.
  if (env_->activeRecordingPaths)
    for (const auto& p : env_->activeRecordingPaths()) excluded.insert(env_->reroot(p));
  std::vector<std::string> names;
  try {
    for (const auto& entry : fs::directory_iterator(env_->documents)) {
      if (entry.is_regular_file() && !entry.is_symlink()) names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so sorting makes the plan the same for the same
    // set of files.
    std::sort(names.begin(), names.end());
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "OrphanedRecordings.build: scan");
    setOrphans({});
    co_return orphans_;
  }
  for (const auto& r : saved_->records()) excluded.insert(env_->reroot(r.path));
  const std::string docs = env_->documents.string();
  // This first pass uses what is known locally. The note queries are worth their wait only if it
  // leaves merged candidates, because segment groups do not depend on the excluded paths.
  OrphanScanPlan plan = planOrphanScan(docs, excluded, true, names, reserved);
  if (!plan.mergedCandidates.empty()) {
    auto building = fullExclusion(excluded);
    auto [full, complete] = co_await building;
    // An incomplete exclusion set is passed as includeMerged false, so after a failed query no
    // merged file is offered at all; one of them might belong to a note the query did not return.
    // Segment groups come out the same as before.
    plan = planOrphanScan(docs, full, complete, names, reserved);
  }
  std::int64_t completedExcluded = 0;
  if (!plan.mergedCandidates.empty() && verify_) {
    std::set<std::string> basenames;
    for (const auto& p : plan.mergedCandidates) basenames.insert(baseName(p));
    std::set<std::string> confirmed;
    try {
      auto verifying = verify_(basenames);
      confirmed = co_await verifying;
    } catch (...) {
    }
    std::erase_if(plan.mergedCandidates, [&](const std::string& p) {
      if (!confirmed.count(baseName(p))) return false;
      ++completedExcluded;
      return true;
    });
  }
  std::vector<OrphanedRecording> list;
  for (const auto& [id, paths] : plan.segmentGroups)
    if (auto o = buildOrphan(paths, id, OrphanedRecordingKind::segment)) list.push_back(*o);
  for (const auto& p : plan.mergedCandidates)
    if (auto o = buildOrphan({p}, baseName(p), OrphanedRecordingKind::merged)) list.push_back(*o);
  std::stable_sort(list.begin(), list.end(), compareOrphansForDisplay);

  // A scan is old news when the user is the same and no more files were excluded than last time:
  // after 3, a scan with 2 stays silent and one with 4 is reported. A change in the list alone
  // does not trigger an event. A scan that found and excluded nothing neither emits nor updates
  // the memory.
  const bool same = lastScanUser == user && lastScanExcluded && *lastScanExcluded >= completedExcluded;
  if (!same && !(list.empty() && completedExcluded == 0)) {
    lastScanUser = user;
    lastScanExcluded = completedExcluded;
    std::int64_t segments = 0, bytes = 0;
    for (const auto& o : list) {
      if (o.kind == OrphanedRecordingKind::segment) ++segments;
      bytes += o.sizeBytes;
    }
    env_->emit(RecordingEvents::orphanedRecordingsScanned(static_cast<std::int64_t>(list.size()), segments,
                                                          static_cast<std::int64_t>(list.size()) - segments, bytes,
                                                          completedExcluded));
  }
  setOrphans(list);
  co_return orphans_;
}

// Turns a segment orphan back into a session, which the interrupted-recording service then
// recovers into a note. Merged files and orphans below the minimum size return nullopt before
// anything is touched.
Future<std::optional<std::string>> OrphanedRecordings::recover(OrphanedRecording orphan) {
  auto keep = shared_from_this();
  if (orphan.kind != OrphanedRecordingKind::segment || orphan.sizeBytes < minimumRescueBytes) co_return std::nullopt;
  if (env_->stopPlaybackForFiles) env_->stopPlaybackForFiles(orphan.filePaths);
  RecordingSession session;
  session.sessionId = orphan.id;
  // The real start is not known here, so the time of the newest segment stands in for it.
  session.startedAt = orphan.modifiedAt;
  session.segmentPaths = orphan.filePaths;
  std::optional<std::string> noteId;
  std::exception_ptr failure;
  try {
    auto registering = env_->sessions->registerSession(session);
    co_await registering;
    auto stored = env_->sessions->getSession(session.sessionId);
    // The stored copy is preferred, since registering may have left a session that differs from
    // the one built here.
    auto recovering = interrupted_->recoverSession(stored.value_or(session));
    noteId = co_await recovering;
    if (noteId)
      env_->emit(RecordingEvents::orphanedRecordingRecovered(orphan.id, *noteId, orphan.fileCount(), orphan.sizeBytes));
  } catch (...) {
    // The exception is kept rather than thrown at once, so the list is rebuilt after a failure
    // too; co_await is not allowed inside a catch block.
    failure = std::current_exception();
  }
  auto rebuilding = build();
  co_await rebuilding;
  if (failure) std::rethrow_exception(failure);
  co_return noteId;
}

Future<void> OrphanedRecordings::discard(OrphanedRecording orphan) {
  auto keep = shared_from_this();
  if (env_->stopPlaybackForFiles) env_->stopPlaybackForFiles(orphan.filePaths);
  // Deletion comes before the rebuild, because the new scan would otherwise find the same files
  // again.
  recording::RecordingSessionService::deleteSegmentFiles(orphan.filePaths);
  env_->emit(RecordingEvents::orphanedRecordingDiscarded(orphan.id, kindName(orphan.kind), orphan.fileCount(), orphan.sizeBytes));
  auto rebuilding = build();
  co_await rebuilding;
}

Future<void> OrphanedRecordings::discardMany(std::vector<OrphanedRecording> orphans) {
  auto keep = shared_from_this();
  if (orphans.empty()) co_return;
  std::vector<std::string> files;
  std::int64_t bytes = 0, segments = 0;
  for (const auto& o : orphans) {
    files.insert(files.end(), o.filePaths.begin(), o.filePaths.end());
    bytes += o.sizeBytes;
    if (o.kind == OrphanedRecordingKind::segment) ++segments;
  }
  if (env_->stopPlaybackForFiles) env_->stopPlaybackForFiles(files);
  recording::RecordingSessionService::deleteSegmentFiles(files);
  // Counts files that are absent after the deletion, including those that were missing before it.
  // A file whose state cannot be read is not counted as gone.
  std::int64_t gone = 0;
  for (const auto& f : files) {
    std::error_code ec;
    if (!fs::exists(f, ec) && !ec) ++gone;
  }
  env_->emit(RecordingEvents::orphanedRecordingsBulkDiscarded(static_cast<std::int64_t>(orphans.size()), bytes, gone, segments));
  auto rebuilding = build();
  co_await rebuilding;
}

void OrphanedRecordings::logExported(const OrphanedRecording& orphan) const {
  env_->emit(RecordingEvents::orphanedRecordingExported(orphan.id, kindName(orphan.kind), orphan.fileCount(), orphan.sizeBytes));
}

}  // namespace tess::app::recordings
