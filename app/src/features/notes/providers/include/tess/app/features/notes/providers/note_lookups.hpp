#pragma once
// Two read-only lists built from the repository: notes whose upload may be stuck, and the
// transcript languages the user recorded in lately (cached six hours per user).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"

namespace tess::app {

class PreferencesStore;

// UPLOADING notes, plus retryable ERROR notes when "error_note_retry_store" is on (10 read, else
// 5); a note whose local path another client wrote is left out (`isForeignClientPath`).
Future<std::vector<Note>> stuckUploads(const std::optional<std::string>& userId, const NotesRepository& repository,
                                       bool errorRetryEnabled, std::function<bool(const std::string&)> isForeignClientPath);

inline constexpr std::chrono::milliseconds kRecentLanguagesMaxAge{21'600'000};

// The languages of the 20 newest completed notes' transcripts that are supported output languages,
// first occurrence kept; stored under "recent_note_languages_" + uid with its time, reused while
// younger than six hours; on failure the stored list, else none.
Future<std::vector<std::string>> recentNoteLanguages(const std::optional<std::string>& userId, const NotesRepository& repository,
                                                     std::shared_ptr<PreferencesStore> prefs, DateTime now);
// The signed-in user's recent note languages (none without a user), for the language sheets.
extern const FutureProvider<std::vector<std::string>> recentNoteLanguagesProvider;

}  // namespace tess::app
