/*
 * Keeps the notes waiting to go out as one JSON array under a single preferences key. Each read
 * parses the whole array, drops entries that are too old or unreadable, and returns the rest
 * newest first, so even a const getter may write to the preferences. Every change reads that list,
 * edits the copy and hands it to store, which replaces the whole text. Two overlapping changes
 * would therefore each write their own full copy, and the later one wins.
 */
#include "tess/app/features/notes/repositories/pending_notes_repository.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/repositories/note_paths.hpp"

namespace tess::app {

using OJson = nlohmann::ordered_json;

PendingNotesRepository::PendingNotesRepository(std::shared_ptr<PreferencesStore> prefs,
                                               std::function<std::filesystem::path()> documentsDir,
                                               std::function<DateTime()> now)
    : prefs_(std::move(prefs)), documentsDir_(std::move(documentsDir)), now_(std::move(now)) {
  if (!now_) now_ = [] { return DateTime::now(); };
}

std::vector<PendingNote> PendingNotesRepository::getPendingNotes() const {
  std::optional<std::string> text = prefs_->getString(key);
  if (!text || text->empty()) return {};
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // takes the branch below.
  OJson list = OJson::parse(*text, nullptr, false);
  if (!list.is_array()) {
    // Not a list at all: set the whole text aside once, so the next write does not lose it.
    if (!prefs_->containsKey(corruptKey)) prefs_->setString(corruptKey, *text).ignore();
    return {};
  }
  std::vector<PendingNote> notes;
  OJson corrupt = OJson::array();
  bool dropped = false;
  const std::int64_t now = now_().microsecondsSinceEpoch;
  const std::int64_t maxAgeMicros = std::chrono::duration_cast<std::chrono::microseconds>(maxAge).count();
  for (const auto& entry : list) {
    try {
      PendingNote n = PendingNote::fromJson(entry);
      // An entry exactly maxAge old is already dropped. One dated in the future has a negative age
      // and stays.
      if (now - n.createdAt.microsecondsSinceEpoch >= maxAgeMicros) {
        dropped = true;
        continue;
      }
      notes.push_back(std::move(n));
    } catch (...) {
      // Only this entry is lost to the list; its raw text is kept aside.
      recordError(std::current_exception(), StackTrace{}, "PendingNotesRepository: skipped unreadable pending note");
      corrupt.push_back(entry);
      dropped = true;
    }
  }
  if (!corrupt.empty()) {
    OJson kept = OJson::parse(prefs_->getString(corruptKey).value_or("[]"), nullptr, false);
    if (!kept.is_array()) kept = OJson::array();
    for (auto& c : corrupt) kept.push_back(std::move(c));
    prefs_->setString(corruptKey, kept.dump()).ignore();
  }
  // Equal creation times keep their stored order. savePendingNote relies on the oldest note being
  // last when it trims.
  std::stable_sort(notes.begin(), notes.end(), [](const PendingNote& a, const PendingNote& b) {
    return a.createdAt.microsecondsSinceEpoch > b.createdAt.microsecondsSinceEpoch;
  });
  // Without this write, an unreadable entry would stay in the list and be appended under
  // corruptKey again at each read.
  if (dropped) store(notes).ignore();
  return notes;
}

std::optional<PendingNote> PendingNotesRepository::getPendingNote(const std::string& id) const {
  for (auto& n : getPendingNotes()) {
    if (n.id == id) return n;
  }
  return std::nullopt;
}

Future<void> PendingNotesRepository::store(const std::vector<PendingNote>& notes) const {
  OJson list = OJson::array();
  for (const auto& n : notes) list.push_back(n.toJson());
  return prefs_->setString(key, list.dump()).then([](bool) {});
}

Future<void> PendingNotesRepository::savePendingNote(const PendingNote& note) const {
  auto notes = getPendingNotes();
  // A known id is replaced in place and the length stays the same. A new note goes to the front
  // whatever its creation time, so the trim takes the oldest of the earlier notes; the next read
  // sorts it into its place.
  auto it = std::find_if(notes.begin(), notes.end(), [&](const PendingNote& n) { return n.id == note.id; });
  if (it != notes.end()) {
    *it = note;
  } else {
    notes.insert(notes.begin(), note);
    while (notes.size() > maxEntries) notes.pop_back();
  }
  return store(notes);
}

Future<void> PendingNotesRepository::removePendingNote(const std::string& id) const {
  auto notes = getPendingNotes();
  std::erase_if(notes, [&](const PendingNote& n) { return n.id == id; });
  return store(notes);
}

Future<void> PendingNotesRepository::updateErrorMessage(const std::string& id, const std::string& message) const {
  auto notes = getPendingNotes();
  for (auto& n : notes) {
    if (n.id == id) {
      n.errorMessage = message;
      return store(notes);
    }
  }
  // An unknown id, such as a note that expired in the read above, gives a completed future and no
  // further write.
  return Future<void>::value();
}

Future<void> PendingNotesRepository::incrementRetryCount(const std::string& id) const {
  auto notes = getPendingNotes();
  for (auto& n : notes) {
    if (n.id == id) {
      ++n.retryCount;
      return store(notes);
    }
  }
  return Future<void>::value();
}

std::optional<std::filesystem::path> PendingNotesRepository::resolvedLocalPath(const PendingNote& note) const {
  std::optional<std::string> stored = note.input.localFilePath();
  if (!stored || stored->empty()) return std::nullopt;
  // Stored paths are re-rooted at each use: a stale container path (or anything outside the
  // documents folder) keeps only its file name.
  const std::filesystem::path dir = documentsDir_ ? documentsDir_() : std::filesystem::path();
  std::filesystem::path reRooted = reRootStoredPath(dir, *stored);
  // An empty result means the stored path had no usable file name, as with "..".
  if (reRooted.empty()) return std::nullopt;
  return reRooted;
}

bool PendingNotesRepository::isFileAvailable(const PendingNote& note) const {
  std::optional<std::string> stored = note.input.localFilePath();
  // A note with no path has no file to miss, so it counts as available. A path that is present but
  // empty resolves to nothing and gives false.
  if (!stored) return true;
  auto path = resolvedLocalPath(note);
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

}  // namespace tess::app
