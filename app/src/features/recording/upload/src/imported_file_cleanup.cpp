/*
 * Deletes the app's own copies of imported audio once an upload has ended, and logs how many bytes
 * were freed. A file qualifies by the prefix of its base name alone; a path without a known prefix
 * is left untouched and unlogged.
 */
#include "tess/app/features/recording/upload/imported_file_cleanup.hpp"

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"

namespace tess::app {

std::string name(ImportedFileCleanupTrigger t) {
  switch (t) {
    case ImportedFileCleanupTrigger::uploadSuccess: return "uploadSuccess";
    case ImportedFileCleanupTrigger::uploadFailure: return "uploadFailure";
    case ImportedFileCleanupTrigger::noteCreationFailed: return "noteCreationFailed";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "uploadFailure";
}

std::optional<std::string> importedFilePrefix(const std::string& path) {
  const std::string base = std::filesystem::path(path).filename().string();
  // The directory plays no part: "/a/shared_x.m4a" yields "shared_", while "/shared_/x.m4a" yields
  // nothing.
  for (const char* prefix : {"imported_", "shared_", "extracted_audio_", "watch_"}) {
    if (base.starts_with(prefix)) return std::string(prefix);
  }
  return std::nullopt;
}

void deleteImportedFileAndLog(const UploadEnvironment& env, const std::string& path, ImportedFileCleanupTrigger trigger,
                              const std::optional<std::string>& noteId, const std::optional<std::string>& noteType,
                              const std::optional<std::string>& uploadResult) {
  auto prefix = importedFilePrefix(path);
  if (!prefix) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  // The size has to be read before the removal. If it can't be read it counts as 0, and the file
  // is still removed but no event is logged.
  const auto size = std::filesystem::file_size(path, ec);
  const std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
  if (!std::filesystem::remove(path, ec) || ec || bytes <= 0) return;
  env.log(FileSystemEvents::importedFileCleaned(name(trigger), *prefix, bytes, noteId, noteType, uploadResult));
}

}  // namespace tess::app
