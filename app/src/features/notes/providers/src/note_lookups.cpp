/*
 * Finds two things about a user's notes: uploads that are unfinished or may be tried again, and
 * the languages of recent transcripts. Both lookups are coroutines that give an empty list when
 * there is no user. The language lookup tries a cached list in the preferences first, then the
 * repository, and writes what it finds back to the cache. The provider at the end supplies it with
 * the signed-in user, the repository and the store.
 */
#include "tess/app/features/notes/providers/note_lookups.hpp"

#include <algorithm>

#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"

namespace tess::app {

Future<std::vector<Note>> stuckUploads(const std::optional<std::string>& userId, const NotesRepository& repository,
                                       bool errorRetryEnabled, std::function<bool(const std::string&)> isForeignClientPath) {
  if (!userId) co_return std::vector<Note>{};
  std::vector<NoteState> states{NoteState::uploading};
  if (errorRetryEnabled) states.push_back(NoteState::error);
  auto foreign = std::move(isForeignClientPath);
  std::vector<Note> notes = co_await repository.getNotesByStates(errorRetryEnabled ? 10 : 5, states, *userId);
  // A path the predicate calls foreign drops the note whatever its state. Of the rest, uploading
  // notes stay as they are and error notes stay only if isNoteRetryable accepts them.
  std::erase_if(notes, [&](const Note& n) {
    auto path = n.input.localFilePath();
    if (path && foreign && foreign(*path)) return true;
    return !(n.state == NoteState::uploading || isNoteRetryable(n));
  });
  co_return notes;
}

Future<std::vector<std::string>> recentNoteLanguages(const std::optional<std::string>& userId, const NotesRepository& repository,
                                                     std::shared_ptr<PreferencesStore> prefs, DateTime now) {
  if (!userId) co_return std::vector<std::string>{};
  // The user id is part of both keys, so accounts on one device keep separate lists.
  const std::string listKey = "recent_note_languages_" + *userId;
  const std::string timeKey = "recent_note_languages_ts_" + *userId;
  const auto stored = prefs->getStringList(listKey);
  const auto storedAt = prefs->getInt(timeKey);
  const std::int64_t nowMs = now.millisecondsSinceEpoch();
  // Both entries must exist, so a list without its time counts as stale. A stored empty list is
  // still a hit.
  if (stored && storedAt && nowMs - *storedAt < kRecentLanguagesMaxAge.count()) co_return *stored;
  try {
    const std::vector<NoteState> completed{NoteState::completed};  // (a braced list inside co_await trips g++ 12)
    std::vector<Note> notes = co_await repository.watchNotesByStates(20, completed, *userId).first();
    std::vector<std::string> languages;
    for (const auto& n : notes) {
      const BaseOutputData* out = n.outputFor(NoteOutputType::transcript);
      if (!out) continue;
      auto data = transcriptionData(*out);
      if (!data || !data->language || data->language->empty() || !outputLanguageName(*data->language)) continue;
      // The first sighting keeps its place: transcripts in en, de, en give en, de.
      if (std::find(languages.begin(), languages.end(), *data->language) == languages.end()) languages.push_back(*data->language);
    }
    prefs->setStringList(listKey, languages).ignore();
    prefs->setInt(timeKey, nowMs).ignore();
    co_return languages;
  } catch (...) {
  }
  // Reached when the rebuild threw: the cached list is better than nothing, however old it is.
  co_return stored.value_or(std::vector<std::string>{});
}

const FutureProvider<std::vector<std::string>> recentNoteLanguagesProvider =
    FutureProvider<std::vector<std::string>>::autoDispose(
        [](Ref ref) -> Future<std::vector<std::string>> {
          const AuthUser user = ref.watch(authNotifierProvider);
          if (!user) return Future<std::vector<std::string>>::value({});
          std::shared_ptr<const NotesRepository> repository = ref.read(notesRepositoryProvider);
          std::shared_ptr<SharedPrefsService> prefs = ref.read(sharedPrefsServiceProvider);
          if (!repository || !prefs) return Future<std::vector<std::string>>::value({});
          // The coroutine holds the repository by reference, so the copy captured by the
          // continuation keeps it alive until the list is ready.
          return recentNoteLanguages(user->uid, *repository, prefs->storePtr(), DateTime::now())
              .then([repository](std::vector<std::string> codes) { return codes; });
        },
        {.name = "recentNoteLanguagesProvider"});

}  // namespace tess::app
