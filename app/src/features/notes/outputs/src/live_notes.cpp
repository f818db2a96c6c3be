/*
 * Provides one shared family of live notes, wired to the notes repository and the signed-in user,
 * and a lookup that copies a note out of it once loaded.
 */
#include "tess/app/features/notes/outputs/live_notes.hpp"

#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"

namespace tess::app {

const Provider<std::shared_ptr<SingleNoteFamily>> singleNoteFamilyProvider(
    [](Ref& ref) {
      SingleNote::Dependencies deps;
      deps.repository = [ref]() mutable { return ref.read(notesRepositoryProvider); };
      // Reads the user at call time, so the id follows a sign-in or sign-out that happens after
      // the family was built.
      deps.currentUserId = [ref]() mutable -> std::optional<std::string> {
        const AuthUser& user = ref.read(authNotifierProvider);
        return user ? std::optional<std::string>(user->uid) : std::nullopt;
      };
      return std::make_shared<SingleNoteFamily>(std::move(deps));
    },
    {.name = "singleNoteFamilyProvider"});

std::optional<Note> loadedNote(const SingleNoteFamily& family, const std::string& noteId) {
  auto handle = family.find(noteId);
  if (!handle || !handle->state().note) return std::nullopt;
  return *handle->state().note;
}

}  // namespace tess::app
