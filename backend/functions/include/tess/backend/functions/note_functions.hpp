#pragma once
// The note-lifecycle callables of the back end: create a note, move it between states, archive,
// restore and delete it, mark it as a favourite, rename it and file it in a folder. Every
// function acts for the verified caller only: a note of another user is refused with
// "permission-denied", and ids of new notes are made here, never taken from the request.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tess::backend {

class Server;
struct Caller;

// The step that turns a note's content into its outputs (transcript, summary and the rest). The
// back end hands a note to it once the content is here: a note made from text or a link at
// creation, an uploaded note when its state moves to "PROCESSING". A processor writes its
// results into the note document itself, through Server::documents().
class NoteProcessor {
 public:
  virtual ~NoteProcessor() = default;
  virtual void noteReady(const Caller& owner, const std::string& noteId) = 0;
  // Hands the note on together with `markProcessing`, the write that shows it "PROCESSING": a
  // processor that keeps its work durably records the work first and lets it run once the write
  // is done, so a kill between the two never leaves the note "PROCESSING" with nothing to do.
  virtual void noteReadyWith(const Caller& owner, const std::string& noteId, const std::function<void()>& markProcessing) {
    markProcessing();
    noteReady(owner, noteId);
  }
};

// Until a processor is installed: the note stays "PROCESSING", as it would while the real
// processing runs, and nothing else happens.
class PendingNoteProcessor : public NoteProcessor {
 public:
  void noteReady(const Caller& owner, const std::string& noteId) override;
};

// Registers "createNote", "updateNoteState", "archiveNote", "restoreNote",
// "permanentlyDeleteNote", "emptyRecentlyDeleted", "setNoteFavoriteStatus", "updateNoteTitle" and
// "moveNoteToFolder" with the server (before or after it starts). processor may be null.
void registerNoteFunctions(Server& server, std::shared_ptr<NoteProcessor> processor = nullptr);

// The database and collection the note functions use.
inline constexpr const char* kNotesDatabase = "velmoro";
inline constexpr const char* kNotesCollection = "notes";

}  // namespace tess::backend
