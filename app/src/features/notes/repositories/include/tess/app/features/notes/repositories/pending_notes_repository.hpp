#pragma once
// Failed note creations kept on the device for a retry: one preference, "pending_notes", a JSON
// array newest first, at most 10 entries, none 7 days old or older. An entry that cannot be read
// is set aside (its raw text under "pending_notes_corrupt") and never costs the others.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/pending_note.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class PreferencesStore;

class PendingNotesRepository {
 public:
  static constexpr const char* key = "pending_notes";
  static constexpr const char* corruptKey = "pending_notes_corrupt";
  static constexpr std::size_t maxEntries = 10;
  static constexpr std::chrono::hours maxAge{24 * 7};

  PendingNotesRepository(std::shared_ptr<PreferencesStore> prefs, std::function<std::filesystem::path()> documentsDir,
                         std::function<DateTime()> now = {});

  std::vector<PendingNote> getPendingNotes() const;
  std::optional<PendingNote> getPendingNote(const std::string& id) const;
  Future<void> savePendingNote(const PendingNote& note) const;
  Future<void> removePendingNote(const std::string& id) const;
  Future<void> updateErrorMessage(const std::string& id, const std::string& message) const;
  Future<void> incrementRetryCount(const std::string& id) const;
  // Whether the input's local file still exists, at its stored path or re-rooted under the
  // current documents folder (audio and documents alike).
  bool isFileAvailable(const PendingNote& note) const;
  // The path to use for the input's local file: the stored one when it exists, else re-rooted.
  std::optional<std::filesystem::path> resolvedLocalPath(const PendingNote& note) const;

 private:
  Future<void> store(const std::vector<PendingNote>& notes) const;
  std::shared_ptr<PreferencesStore> prefs_;
  std::function<std::filesystem::path()> documentsDir_;
  std::function<DateTime()> now_;
};

}  // namespace tess::app
