/*
 * Writes a log line for each live page of the signed-in user's notes. Each auth event goes through
 * follow, which drops the previous user's page subscription and opens one for the new user, or
 * tries again on a timer while no repository is available. The returned object owns the
 * subscriptions and the timer, so logging lasts as long as it does.
 */
#include "tess/app/features/notes/repositories/notes_live_log.hpp"

#include <optional>

#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

namespace {

class Follower final : public NotesLiveLog {
 public:
  Follower(std::shared_ptr<cloud::Auth> auth, NotesRepositorySource repository)
      : auth_(std::move(auth)), source_(std::move(repository)) {
    // Attached in the body, when all members are initialised, because follow uses them.
    userSub_ = auth_->authStateChanges().listen([this](std::optional<cloud::User> user) { follow(user); },
                                                [](std::exception_ptr) {});
  }
  ~Follower() override {
    // The timer and the auth listener hold a raw this, so they must be stopped before the members
    // go away.
    retry_.cancel();
    if (pageSub_) pageSub_->cancel();
    if (userSub_) userSub_->cancel();
  }

 private:
  void follow(const std::optional<cloud::User>& user) {
    const std::optional<std::string> uid = user ? std::optional(user->uid) : std::nullopt;
    // A repeated event for the same user keeps the running subscription. Signed out at start also
    // ends here, as both sides are empty.
    if (uid == uid_) return;
    uid_ = uid;
    // A retry still waiting would call follow with the former user.
    retry_.cancel();
    if (pageSub_) pageSub_->cancel();
    pageSub_.reset();
    if (!uid) return;
    current_ = source_ ? source_() : nullptr;
    if (!current_) {
      // The app's container is mounted right after the log starts: look again shortly.
      retry_ = Timer::run(std::chrono::milliseconds(100), [this, user] {
        // Without this reset the check at the top of follow would see the same uid and return, and
        // the retry would do nothing.
        uid_.reset();
        follow(user);
      });
      return;
    }
    pageSub_ = current_
                   ->watchNotesPage(std::nullopt, 11, listedNoteStates(), *uid)
                   .listen(
                       [](NotesPage page) {
                         std::string line = "live page: " + std::to_string(page.notes.size()) + " notes";
                         if (!page.notes.empty()) {
                           const Note& newest = page.notes.front();
                           line += ", newest " + newest.id + " \"" + newest.title.value_or("") + "\" (" +
                                   std::string(wireString(newest.state)) + ")";
                         }
                         devLog(line, "Notes");
                       },
                       [](std::exception_ptr) { devLog("live page ended with an error", "Notes"); });
  }

  std::shared_ptr<cloud::Auth> auth_;
  NotesRepositorySource source_;
  Timer retry_;
  std::shared_ptr<const NotesRepository> current_;
  std::optional<std::string> uid_;
  std::optional<StreamSubscription<std::optional<cloud::User>>> userSub_;
  std::optional<StreamSubscription<NotesPage>> pageSub_;
};

}  // namespace

std::unique_ptr<NotesLiveLog> startNotesLiveLog(std::shared_ptr<cloud::Auth> auth, NotesRepositorySource repository) {
  return std::make_unique<Follower>(std::move(auth), std::move(repository));
}

}  // namespace tess::app
