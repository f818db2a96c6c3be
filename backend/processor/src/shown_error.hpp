#pragma once
// What a note's error may say: its owner and everyone it is shared with read it through the API,
// so a failure's text that names the server's files, an account's folder or an administrator's
// command goes to the back end's log, and the note says something plain.
#include <string_view>

namespace tess::backend {

// Whether a text holds what only the server's operator may see: a path of the server's files or
// an account's home folder, a web address, or a command for its administrator.
bool revealsServer(std::string_view text);

}  // namespace tess::backend
