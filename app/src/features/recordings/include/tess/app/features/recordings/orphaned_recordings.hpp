#pragma once
// Audio left in the documents folder with nothing pointing to it: segment files of a session the
// store no longer holds, and recording files no list references. Offered for rescue or discard.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tess/app/features/recordings/recordings_env.hpp"

namespace tess::app::recordings {

class SavedRecordingsService;
class InterruptedRecordingService;

enum class OrphanedRecordingKind { segment, merged };
const char* kindName(OrphanedRecordingKind kind);

struct OrphanedRecording {
  std::string id;
  OrphanedRecordingKind kind = OrphanedRecordingKind::segment;
  std::vector<std::string> filePaths;
  std::int64_t sizeBytes = 0;
  std::chrono::system_clock::time_point modifiedAt;
  int fileCount() const { return static_cast<int>(filePaths.size()); }
  bool operator==(const OrphanedRecording&) const = default;
};

struct OrphanScanPlan {
  // Session id to its segment paths in segment order, in order of first appearance.
  std::vector<std::pair<std::string, std::vector<std::string>>> segmentGroups;
  std::vector<std::string> mergedCandidates;
};

OrphanScanPlan planOrphanScan(const std::string& documentsPath, const std::set<std::string>& excluded, bool includeMerged,
                              const std::vector<std::string>& names, const std::set<std::string>& reservedSessionIds);
bool compareOrphansForDisplay(const OrphanedRecording& a, const OrphanedRecording& b);
std::optional<std::int64_t> recordingFilenameEpochMs(const std::string& name);
// An orphan from the files that exist with at least one byte; none when no file is left.
std::optional<OrphanedRecording> buildOrphan(const std::vector<std::string>& files, const std::string& id,
                                             OrphanedRecordingKind kind);

class OrphanedRecordings : public std::enable_shared_from_this<OrphanedRecordings> {
 public:
  static constexpr std::int64_t minimumRescueBytes = 49152;
  OrphanedRecordings(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved,
                     std::shared_ptr<InterruptedRecordingService> interrupted);

  Future<std::vector<OrphanedRecording>> build();
  const std::vector<OrphanedRecording>& orphans() const { return orphans_; }
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  Future<std::optional<std::string>> recover(OrphanedRecording orphan);
  Future<void> discard(OrphanedRecording orphan);
  Future<void> discardMany(std::vector<OrphanedRecording> orphans);
  void logExported(const OrphanedRecording& orphan) const;
  // Which recording file names a note of the user already holds (the stranded-recording check).
  void setVerifier(std::function<Future<std::set<std::string>>(std::set<std::string>)> verify) { verify_ = std::move(verify); }

  static void resetScanMemoryForTests();

 private:
  Future<std::pair<std::set<std::string>, bool>> fullExclusion(std::set<std::string> first);
  void setOrphans(std::vector<OrphanedRecording> list);

  std::shared_ptr<RecordingsEnv> env_;
  std::shared_ptr<SavedRecordingsService> saved_;
  std::shared_ptr<InterruptedRecordingService> interrupted_;
  std::function<Future<std::set<std::string>>(std::set<std::string>)> verify_;
  std::vector<OrphanedRecording> orphans_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace tess::app::recordings
