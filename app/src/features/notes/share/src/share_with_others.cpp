/*
 * Runs the sharing of a note: link access, invitations, removals and access requests, plus a list
 * of requests that reloads when their count changes. The controller reads the live note where
 * there is one and does its outside work through the callbacks in deps_. Link mode changes run one
 * after another on operationChain_, and copying or sharing the link first goes through
 * ensureShareableLink, which can start such a change and wait for it. Coroutines hold a shared
 * pointer to the controller, so it must be owned by one; after dispose it sends no more change
 * notices.
 */
#include "tess/app/features/notes/share/share_with_others.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

std::string toString(ShareAccessMode mode) {
  return mode == ShareAccessMode::onlyYou ? "ShareAccessMode.onlyYou" : "ShareAccessMode.anyoneWithLink";
}

namespace {

// For blank text the two searches cross, so begin is not below end and the result is empty. The
// lambdas take unsigned char because the ctype functions must not get negative values.
std::string trimmedLower(const std::string& text) {
  auto begin = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
  auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
  std::string out = begin < end ? std::string(begin, end) : std::string();
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be null;
// callers pass the current exception from inside a catch block.
std::string messageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown";
  }
}

}  // namespace

ShareWithOthersController::ShareWithOthersController(Note note, NoteOutputType selectedOutputType,
                                                     std::shared_ptr<const AppLocalizations> l10n, ShareWithOthersDeps deps)
    : note_(std::move(note)), selectedOutputType_(selectedOutputType), l_(std::move(l10n)), deps_(std::move(deps)) {
  // Runs in the body because hasLink reads note_ and deps_, which must be in place first. From
  // here on runModeChange uses this flag to choose between creating a link and switching an
  // existing one.
  hasLinkRef_ = hasLink();
}

// Returns the live note when the callback supplies one, otherwise the copy given at construction.
// Two calls can therefore differ if the live note changes between them.
Note ShareWithOthersController::currentNote() const {
  if (deps_.liveNote)
    if (auto live = deps_.liveNote()) return *live;
  return note_;
}

bool ShareWithOthersController::hasLink() const {
  const Note note = currentNote();
  return note.sharedUrl && !note.sharedUrl->empty();
}

// A missing active flag counts as off.
bool ShareWithOthersController::linkActive() const { return hasLink() && currentNote().sharedUrlActive.value_or(false); }

// A choice still being processed wins over the stored state, so the new mode shows at once and
// falls back to the note's state when pendingMode_ is cleared.
ShareAccessMode ShareWithOthersController::effectiveMode() const {
  if (pendingMode_) return *pendingMode_;
  return linkActive() ? ShareAccessMode::anyoneWithLink : ShareAccessMode::onlyYou;
}

bool ShareWithOthersController::linkReady() const { return effectiveMode() == ShareAccessMode::anyoneWithLink && hasLink(); }

// Checks the same trimmed, lower-case form that inviteEmail sends.
bool ShareWithOthersController::emailValid() const { return EmailUtils::isValidEmail(trimmedLower(emailText_)); }

std::vector<std::string> ShareWithOthersController::invitees() const { return currentNote().sharedWithEmails; }

// Gives one to three placeholders while requests load: 2 pending gives 2, and 7 gives 3. With
// nothing pending or no load running it gives 0.
int ShareWithOthersController::skeletonCount(bool requestsLoading) const {
  const std::int64_t pending = currentNote().pendingAccessRequestCount.value_or(0);
  if (pending <= 0 || !requestsLoading) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(pending, 1, 3));
}

void ShareWithOthersController::setEmailText(std::string text) {
  if (text == emailText_) return;
  emailText_ = std::move(text);
  notify();
}

std::string ShareWithOthersController::noteType() const { return std::string(currentNote().input.type()); }
std::string ShareWithOthersController::outputType() const { return std::string(memberName(selectedOutputType_)); }

void ShareWithOthersController::notify() {
  if (*alive_ && deps_.changed) deps_.changed();
}

void ShareWithOthersController::linkFailed() { deps_.showError(l_->shareOthers_linkFailed()); }

// Compares with the effective mode, so choosing the mode that is already pending does nothing. The
// counter and pendingMode_ must be set before the change starts, since runModeChange compares its
// token with the counter and listeners read the mode.
void ShareWithOthersController::selectAccessMode(ShareAccessMode mode) {
  if (mode == effectiveMode()) return;
  if (deps_.selectionHaptic) deps_.selectionHaptic();
  const std::int64_t token = ++operationCounter_;
  pendingMode_ = mode;
  notify();
  operationChain_ = runModeChange(operationChain_, token, mode);
}

// Waits for the previous change, then applies this one if it is still the latest. If choices 2 and
// 3 are made while 1 is in flight, 2 finds the counter at 3 and leaves, and 3 does the work.
Future<void> ShareWithOthersController::runModeChange(Future<void> previous, std::int64_t token, ShareAccessMode mode) {
  auto self = shared_from_this();
  auto alive = alive_;
  // An error in the previous change must not stop this one, so it is swallowed here.
  try {
    co_await previous;
  } catch (...) {
  }
  // A later choice overtook this one: only the latest reaches the back end.
  if (operationCounter_ != token) co_return;
  const std::string noteId = note_.id;
  try {
    if (mode == ShareAccessMode::anyoneWithLink && hasLinkRef_) {
      auto pending = deps_.updateWebUrlActive(noteId, true);
      UpdateWebUrlActiveResponse r = co_await pending;
      if (r.success) deps_.log(NoteDetailEvents::shareLinkEnabled(noteId));
      else linkFailed();
    } else if (mode == ShareAccessMode::anyoneWithLink) {
      if (*alive) {
        isCreatingLink_ = true;
        notify();
      }
      auto pending = deps_.createWebUrl(noteId);
      CreateWebUrlResponse r = co_await pending;
      if (r.success) {
        // Recorded at once, so the next change in the chain switches this link and does not depend
        // on the live note showing it yet.
        hasLinkRef_ = true;
        deps_.log(NoteDetailEvents::shareClick(noteId, noteType(), outputType(), "webUrl"));
      } else {
        linkFailed();
        deps_.log(NoteDetailEvents::noteToWebUrlFailed(noteId, noteType(), outputType(), r.error.value_or("unknown")));
      }
    } else if (hasLinkRef_) {
      auto pending = deps_.updateWebUrlActive(noteId, false);
      UpdateWebUrlActiveResponse r = co_await pending;
      if (r.success) deps_.log(NoteDetailEvents::shareLinkDisabled(noteId));
      else linkFailed();
    }
  } catch (...) {
    linkFailed();
  }
  if (!*alive) co_return;
  isCreatingLink_ = false;
  // An overtaken change must leave pendingMode_ alone, because it then holds the newer choice,
  // which is cleared by its own run.
  if (operationCounter_ == token) pendingMode_.reset();
  notify();
}

// Switches the link on if needed, waits, and then judges by the live note alone. The construction
// copy is no substitute, so without a liveNote callback the result is empty.
Future<std::optional<std::string>> ShareWithOthersController::ensureShareableLink() {
  auto self = shared_from_this();
  auto alive = alive_;
  if (!linkReady()) {
    selectAccessMode(ShareAccessMode::anyoneWithLink);
    // Taken after selectAccessMode, which puts the new change at the end of the chain. The local
    // copy stays the one awaited even if a later choice replaces the member.
    auto chain = operationChain_;
    try {
      co_await chain;
    } catch (...) {
    }
  }
  if (!*alive || !deps_.liveNote) co_return std::nullopt;
  const std::optional<Note> live = deps_.liveNote();
  // Only a link that is on is handed out: when switching it on failed, recipients could not open
  // it, and the error banner has said so already.
  if (!live || !live->sharedUrl || live->sharedUrl->empty() || !live->sharedUrlActive.value_or(false)) co_return std::nullopt;
  co_return live->sharedUrl;
}

Future<void> ShareWithOthersController::copyLink() {
  auto self = shared_from_this();
  auto pending = ensureShareableLink();
  const std::optional<std::string> link = co_await pending;
  // No link means nothing is copied and no success message appears.
  if (!link || link->empty()) co_return;
  deps_.copyText(*link);
  deps_.showSuccess(l_->share_link_copied());
  deps_.log(NoteDetailEvents::shareLinkCopied(note_.id));
}

Future<void> ShareWithOthersController::shareLink() {
  auto self = shared_from_this();
  auto pending = ensureShareableLink();
  const std::optional<std::string> link = co_await pending;
  if (!link || link->empty()) co_return;
  ShareRequest request;
  request.text = *link;
  try {
    auto shared = deps_.share(request);
    const ShareOutcome outcome = co_await shared;
    // Only a successful outcome is recorded and can lead to a rating request, in that order. Every
    // other outcome is logged as dismissed.
    if (outcome == ShareOutcome::success) {
      deps_.log(NoteDetailEvents::shareSuccess(note_.id, noteType(), outputType(), "webUrl"));
      if (deps_.recordSuccessfulShare) {
        auto recorded = deps_.recordSuccessfulShare();
        co_await recorded;
      }
      if (deps_.requestRatingAfterShare) deps_.requestRatingAfterShare("note_share");
    } else {
      deps_.log(NoteDetailEvents::shareDismiss(note_.id, noteType(), outputType(), "webUrl"));
    }
  } catch (...) {
    deps_.log(NoteDetailEvents::shareFailed(note_.id, noteType(), outputType(), messageOf(std::current_exception()), "webUrl"));
  }
}

Future<void> ShareWithOthersController::inviteEmail() {
  auto self = shared_from_this();
  auto alive = alive_;
  // One invitation at a time. Nothing is awaited between this test and setting the flag, so a
  // second call cannot slip in between.
  if (isInviting_) co_return;
  const std::string email = trimmedLower(emailText_);
  if (!EmailUtils::isValidEmail(email)) {
    deps_.showError(l_->shareOthers_invalidEmail());
    co_return;
  }
  const std::optional<std::string> own = deps_.userEmail ? deps_.userEmail() : std::nullopt;
  // Inviting one's own address opens the web app dialog instead, provided a web app URL exists.
  // Without one the address goes on through the normal steps.
  if (own && !trimmedLower(*own).empty() && trimmedLower(*own) == email && deps_.webAppUrl && deps_.webAppUrl()) {
    deps_.setEmailField("");
    if (deps_.openWebAppDialog) deps_.openWebAppDialog();
    co_return;
  }
  const std::vector<std::string> current = invitees();
  if (std::find(current.begin(), current.end(), email) != current.end()) {
    deps_.showError(l_->shareOthers_alreadyAdded());
    deps_.setEmailField("");
    co_return;
  }
  isInviting_ = true;
  notify();
  bool sent = false;
  try {
    auto pending = deps_.shareNoteWithUser(note_.id, email);
    NoteOperationResponse r = co_await pending;
    if (r.success) {
      sent = true;
      deps_.log(NoteDetailEvents::inviteSent(note_.id, noteType()));
      // Tells goBackToMainPage that this visit led to an invitation, so it does not log a
      // dismissal.
      inviteSentSinceOpen_ = true;
      deps_.showSuccess(l_->shareOthers_inviteSent(email));
    } else {
      deps_.log(NoteDetailEvents::inviteFailed(note_.id, noteType(), r.error.value_or("unknown")));
      deps_.showError(l_->shareOthers_shareFailed(email));
    }
  } catch (...) {
    deps_.log(NoteDetailEvents::inviteFailed(note_.id, noteType(), messageOf(std::current_exception())));
    deps_.showError(l_->shareOthers_shareFailed(email));
  }
  if (!*alive) co_return;
  isInviting_ = false;
  // The field is emptied only after success; a failed address stays there to be tried again.
  if (sent) deps_.setEmailField("");
  notify();
}

// Keeps the address in removingEmails_ while the call runs. A thrown error leaves removed false
// and so ends in the same message as a refused request.
Future<void> ShareWithOthersController::removePerson(std::string email) {
  auto self = shared_from_this();
  auto alive = alive_;
  std::set<std::string> removing = removingEmails_;
  removing.insert(email);
  removingEmails_ = std::move(removing);
  notify();
  bool removed = false;
  try {
    auto pending = deps_.unshareNoteWithUser(note_.id, email);
    NoteOperationResponse r = co_await pending;
    removed = r.success;
  } catch (...) {
  }
  if (removed) deps_.log(NoteDetailEvents::accessRevoked(note_.id, noteType()));
  else deps_.showError(l_->shareOthers_removeFailed(email));
  if (!*alive) co_return;
  // The set is read again after the wait because other removals may have changed it. With a and b
  // both in progress, finishing b takes out only b.
  std::set<std::string> after = removingEmails_;
  after.erase(email);
  removingEmails_ = std::move(after);
  notify();
}

Future<void> ShareWithOthersController::resolveAccessRequest(std::string requesterUid, std::string action) {
  auto self = shared_from_this();
  auto alive = alive_;
  std::set<std::string> resolving = resolvingUids_;
  resolving.insert(requesterUid);
  resolvingUids_ = std::move(resolving);
  notify();
  bool ok = false;
  try {
    auto pending = deps_.resolveAccessRequest(note_.id, requesterUid, action);
    ResolveNoteAccessRequestResponse r = co_await pending;
    ok = r.success;
  } catch (...) {
  }
  // Unlike in removePerson, this test comes before the outcome is reported, so after dispose there
  // is no log entry, message or list update.
  if (!*alive) co_return;
  if (ok) {
    if (deps_.removeRequestEntry) deps_.removeRequestEntry(requesterUid);
    deps_.log(NoteEvents::noteAccessRequestResolvedEvent(note_.id, action));
    // Only an approval is confirmed with a message; any other successful action just removes the
    // entry and is logged.
    if (action == "approve") deps_.showSuccess(l_->shareOthers_requestApproved());
  } else {
    deps_.showError(l_->sharedNoteViewer_requestFailed());
  }
  std::set<std::string> after = resolvingUids_;
  after.erase(requesterUid);
  resolvingUids_ = std::move(after);
  notify();
}

// Clears inviteSentSinceOpen_ so that each visit is judged by itself. Direction and page are both
// set before notify, so listeners see them change together.
void ShareWithOthersController::goToInvitePage() {
  deps_.log(NoteDetailEvents::invitePeopleOpened(note_.id, noteType()));
  inviteSentSinceOpen_ = false;
  pageDirection_ = 1.0;
  page_ = SharePage::invite;
  notify();
}

void ShareWithOthersController::goBackToMainPage() {
  if (page_ == SharePage::invite && !inviteSentSinceOpen_) deps_.log(NoteDetailEvents::inviteDismissed(note_.id, noteType()));
  pageDirection_ = -1.0;
  page_ = SharePage::main;
  notify();
}

// Logs the opening once. Without a live note the flag stays unset, so a later call can still log
// it.
void ShareWithOthersController::noteSeen() {
  if (openedLogged_ || !deps_.liveNote) return;
  const std::optional<Note> live = deps_.liveNote();
  if (!live) return;
  openedLogged_ = true;
  deps_.log(NoteDetailEvents::shareWithOthersOpened(note_.id, std::string(live->input.type()),
                                                    static_cast<std::int64_t>(live->sharedWithEmails.size()), linkActive()));
}

// Running coroutines share this flag and keep the controller alive until they end; the flag tells
// them to leave its state alone.
void ShareWithOthersController::dispose() { *alive_ = false; }

NoteAccessRequests::~NoteAccessRequests() {
  if (onDispose_) onDispose_();
}

// Takes the latest request count and loads the matching entries. A repeated count is ignored,
// except that started_ lets the first call through whatever count_ holds.
void NoteAccessRequests::countIs(std::int64_t count) {
  if (started_ && count == count_) return;
  started_ = true;
  count_ = count;
  // Raised before the zero case as well, so that a load in flight becomes stale. After counts 2
  // and 0, the result for 2 carries token 1 while loads_ is 2, and it is dropped.
  const std::int64_t token = ++loads_;
  if (count <= 0) {
    requests_ = std::vector<NoteAccessRequestEntry>{};
    notify();
    return;
  }
  // A weak pointer keeps a slow load from holding this object in memory; if it is gone, the result
  // is ignored.
  std::weak_ptr<NoteAccessRequests> weak = weak_from_this();
  load_(count)
      .then([weak, token](const std::vector<NoteAccessRequestEntry>& loaded) {
        auto self = weak.lock();
        if (!self || token != self->loads_) return;
        self->requests_ = loaded;
        self->notify();
      })
      .ignore();
}

// Does nothing before a list exists. count_ is left as it was, so a lower count arriving later
// still triggers a reload.
void NoteAccessRequests::removeEntry(const std::string& requesterUid) {
  if (!requests_) return;
  std::vector<NoteAccessRequestEntry> left;
  for (const auto& r : *requests_)
    if (r.requesterUid != requesterUid) left.push_back(r);
  requests_ = std::move(left);
  notify();
}

// Returns a function that removes the listener. It may be called after this object is gone, since
// it locks a weak pointer first.
std::function<void()> NoteAccessRequests::addListener(std::function<void()> listener) {
  const int id = nextListener_++;
  listeners_[id] = std::move(listener);
  std::weak_ptr<NoteAccessRequests> weak = weak_from_this();
  return [weak, id] {
    if (auto self = weak.lock()) self->listeners_.erase(id);
  };
}

void NoteAccessRequests::notify() {
  // Iterates over a copy because a listener may add or remove listeners, which could invalidate
  // the loop. One removed during the round may still be called in it.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners)
    if (listener) listener();
}

}  // namespace tess::app
