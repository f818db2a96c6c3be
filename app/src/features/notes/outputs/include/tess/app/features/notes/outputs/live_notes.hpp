#pragma once
// The app-wide family of live notes: one handle per note id while a screen holds it. The note
// page takes its note from here, output starts re-read through it, and the tool-ready toast asks
// it whether a note is loaded on the device.
#include <memory>
#include <optional>
#include <string>

#include "tess/state/provider.hpp"

namespace tess::app {

class SingleNoteFamily;
struct Note;

extern const Provider<std::shared_ptr<SingleNoteFamily>> singleNoteFamilyProvider;

// The current note of a live handle that holds one, else none.
std::optional<Note> loadedNote(const SingleNoteFamily& family, const std::string& noteId);

}  // namespace tess::app
