#pragma once
// A developer-log line for every live page of the signed-in user's notes ("[Notes] live page:
// N notes, newest ..."), so a running app shows notes arriving before any screen lists them.
#include <functional>
#include <memory>

namespace tess::cloud {
class Auth;
class DocumentStore;
}  // namespace tess::cloud

namespace tess::app {

class NotesRepository;

class NotesLiveLog {
 public:
  virtual ~NotesLiveLog() = default;
};

// Follows the sign-in state; while someone is signed in, their first notes page is watched through
// the repository the app runs at that moment (none: nothing is watched). Logging stops when the
// returned object is dropped.
using NotesRepositorySource = std::function<std::shared_ptr<const NotesRepository>()>;
std::unique_ptr<NotesLiveLog> startNotesLiveLog(std::shared_ptr<cloud::Auth> auth, NotesRepositorySource repository);

}  // namespace tess::app
