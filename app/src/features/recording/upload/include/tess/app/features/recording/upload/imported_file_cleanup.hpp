#pragma once
// Deleting the app's own temporary copies once they are no longer needed: only files whose name
// begins with "imported_", "shared_", "extracted_audio_" or "watch_" are ever deleted, so that a
// recording or a file the user picked is never removed by mistake.
#include <optional>
#include <string>

namespace tess::app {

struct UploadEnvironment;

enum class ImportedFileCleanupTrigger { uploadSuccess, uploadFailure, noteCreationFailed };
std::string name(ImportedFileCleanupTrigger t);  // "uploadSuccess"

// The prefix the file's base name carries, or none.
std::optional<std::string> importedFilePrefix(const std::string& path);

// Deletes `path` when its name carries one of the prefixes and, when bytes were freed, logs
// "imported_file_cleaned" {trigger, prefix, size_bytes, size_mb, note_id, note_type,
// upload_result} (the last three only when given). Never fails.
void deleteImportedFileAndLog(const UploadEnvironment& env, const std::string& path, ImportedFileCleanupTrigger trigger,
                              const std::optional<std::string>& noteId = std::nullopt,
                              const std::optional<std::string>& noteType = std::nullopt,
                              const std::optional<std::string>& uploadResult = std::nullopt);

}  // namespace tess::app
