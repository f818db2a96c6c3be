#pragma once
// The callables around the account: e-mails sent for the user (the desktop link, a summary to a
// meeting attendee, a note to the user's own address) through the outbox, the one-time code that
// hands the session to the web app, the install-attribution id, usage statistics, the calendar and
// meeting-bot calls (this machine has no calendar provider and no meeting bot: they answer as the
// real service does for an account without them), podcast search and feeds, and video-link
// metadata (nothing here reaches the internet: searches find nothing and lookups are not found).
#include <string>
#include <vector>

namespace tess::backend {

class Server;

void registerAccountFunctions(Server& server);

// Removes what a deleted account leaves behind: the user's document with its sub-collections,
// its notes (with theirs), folders, meeting bots and web sign-in codes, and its stored files.
// Returns what was removed (document paths, "bucket/path" of files).
std::vector<std::string> deleteUserData(Server& server, const std::string& uid);

}  // namespace tess::backend
