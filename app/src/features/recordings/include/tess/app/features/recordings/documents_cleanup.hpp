#pragma once
// The documents folder kept from growing without bound: an inventory at each start, a sweep of
// old imported copies no note in flight needs (and of old recordings a note already holds), and
// the one-file deletion of an imported copy that other features call when done with it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tess/app/features/recordings/recordings_env.hpp"

namespace tess::app::recordings {

class SavedRecordingsService;

// "imported_", "shared_", "extracted_audio_", "watch_": the first that begins the file name.
std::optional<std::string> copyPrefixOf(const std::string& path);

// Deletes a prefixed copy that lies directly in `documents`; answers the bytes freed (0 for any
// other path, a missing file or a failure).
std::int64_t deleteIfOrphanPrefix(const std::filesystem::path& documents, const std::string& path);
// The same, logging "imported_file_cleaned" with the trigger when bytes were freed.
void deleteAndLog(const RecordingsEnv& env, const std::string& path, const std::string& trigger,
                  std::optional<std::string> noteId = std::nullopt, std::optional<std::string> noteType = std::nullopt,
                  std::optional<std::string> uploadResult = std::nullopt);

struct DocumentsInventory {
  std::int64_t totalBytes = 0, totalFiles = 0, importedBytes = 0, importedCount = 0, sharedBytes = 0, sharedCount = 0,
               extractedAudioBytes = 0, extractedAudioCount = 0, recordingBytes = 0, recordingCount = 0, watchBytes = 0,
               watchCount = 0, otherBytes = 0, otherCount = 0;
  bool operator==(const DocumentsInventory&) const = default;
};

class OrphanFileCleanupService : public std::enable_shared_from_this<OrphanFileCleanupService> {
 public:
  static constexpr std::chrono::hours ttl{14 * 24};
  OrphanFileCleanupService(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved);
  Future<DocumentsInventory> logInventory();
  // Off unless the flag "orphan_file_cleanup_enabled" is on.
  Future<void> cleanupOrphanedFiles();
  // Which recording file names a note already holds (the stranded-recording check); none: keep all.
  void setVerifier(std::function<Future<std::set<std::string>>(std::set<std::string>)> verify) { verify_ = std::move(verify); }
  void setOnRecordingsDeleted(std::function<void()> f) { onRecordingsDeleted_ = std::move(f); }

 private:
  std::shared_ptr<RecordingsEnv> env_;
  std::shared_ptr<SavedRecordingsService> saved_;
  std::function<Future<std::set<std::string>>(std::set<std::string>)> verify_;
  std::function<void()> onRecordingsDeleted_;
  bool running_ = false;
};

}  // namespace tess::app::recordings
