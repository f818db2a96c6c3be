#pragma once
// The folder callables ("createFolder", "deleteFolder", "updateFolderName",
// "setFolderNoteOrder", "removeNoteFromFolder") and the search across the caller's notes
// ("searchNotes"). Folders are documents of "folders" in the notes database, owned by one user.
namespace tess::backend {

class Server;

void registerFolderFunctions(Server& server);

// Folder names are at most this many characters; colours are one of the eight hue names.
inline constexpr int kMaxFolderNameLength = 101;

}  // namespace tess::backend
