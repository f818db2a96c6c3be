#pragma once
// Sharing a note with other people: the owner switches the note's web link on or off, invites
// people by address, removes them, and grants or refuses access requests. The controller holds
// only what is in flight; the note's own sharing fields arrive with its live handle.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;
enum class NoteOutputType;

enum class ShareAccessMode { onlyYou, anyoneWithLink };
// "ShareAccessMode.onlyYou" / "ShareAccessMode.anyoneWithLink".
std::string toString(ShareAccessMode mode);

enum class SharePage { main, invite };

// What the controller asks of the app: the back end through the note's live handle, the device
// and the banners.
struct ShareWithOthersDeps {
  // The live handle's note, none while it has no value.
  std::function<std::optional<Note>()> liveNote;
  std::function<Future<CreateWebUrlResponse>(std::string noteId)> createWebUrl;
  std::function<Future<UpdateWebUrlActiveResponse>(std::string noteId, bool active)> updateWebUrlActive;
  std::function<Future<NoteOperationResponse>(std::string noteId, std::string email)> shareNoteWithUser;
  std::function<Future<NoteOperationResponse>(std::string noteId, std::string email)> unshareNoteWithUser;
  std::function<Future<ResolveNoteAccessRequestResponse>(std::string noteId, std::string requesterUid, std::string action)>
      resolveAccessRequest;
  // Takes a resolved request out of the loaded list.
  std::function<void(const std::string& requesterUid)> removeRequestEntry;
  std::function<void(const std::string& text)> copyText;
  std::function<Future<ShareOutcome>(ShareRequest)> share;
  std::function<Future<void>()> recordSuccessfulShare;
  std::function<void(std::string source)> requestRatingAfterShare;
  std::function<void(const LoggingEvent&)> log;
  std::function<void(const std::string&)> showError;
  std::function<void(const std::string&)> showSuccess;
  std::function<std::optional<std::string>()> userEmail;
  // The web app's address ("tessivane_for_web"), none when the flag has no value.
  std::function<std::optional<std::string>()> webAppUrl;
  std::function<void()> openWebAppDialog;
  // Sets the invitation field's text (the view's field follows).
  std::function<void(const std::string&)> setEmailField;
  // The view rebuilds.
  std::function<void()> changed;
  // Feedback of a new access mode chosen.
  std::function<void()> selectionHaptic;
};

class ShareWithOthersController : public std::enable_shared_from_this<ShareWithOthersController> {
 public:
  ShareWithOthersController(Note note, NoteOutputType selectedOutputType, std::shared_ptr<const AppLocalizations> l10n,
                            ShareWithOthersDeps deps);

  // ---- derived from the current note ----
  // The live note, or the note the sheet was opened with while the handle has none.
  Note currentNote() const;
  bool hasLink() const;
  bool linkActive() const;
  ShareAccessMode effectiveMode() const;
  bool linkReady() const;
  bool emailValid() const;
  std::vector<std::string> invitees() const;
  // Placeholder rows while the requests load: the pending count clamped to 1..3, else 0.
  int skeletonCount(bool requestsLoading) const;

  // ---- local state ----
  SharePage page() const { return page_; }
  double pageDirection() const { return pageDirection_; }
  const std::optional<ShareAccessMode>& pendingMode() const { return pendingMode_; }
  bool isInviting() const { return isInviting_; }
  bool isCreatingLink() const { return isCreatingLink_; }
  const std::set<std::string>& removingEmails() const { return removingEmails_; }
  const std::set<std::string>& resolvingRequesterUids() const { return resolvingUids_; }
  const std::string& emailText() const { return emailText_; }
  void setEmailText(std::string text);

  // ---- operations ----
  void selectAccessMode(ShareAccessMode mode);
  // The link to hand out, switched on first where needed; none when that failed or the sheet closed.
  Future<std::optional<std::string>> ensureShareableLink();
  Future<void> copyLink();
  Future<void> shareLink();
  Future<void> inviteEmail();
  Future<void> removePerson(std::string email);
  Future<void> resolveAccessRequest(std::string requesterUid, std::string action);
  void goToInvitePage();
  void goBackToMainPage();
  // The opened event, once, as soon as the live note has a value.
  void noteSeen();
  // The sheet closed: operations still running touch no local state afterwards.
  void dispose();
  bool mounted() const { return *alive_; }
  // The tail of the queued mode changes (tests wait for it).
  Future<void> operationChain() const { return operationChain_; }

 private:
  Future<void> runModeChange(Future<void> previous, std::int64_t token, ShareAccessMode mode);
  void linkFailed();
  void notify();
  std::string noteType() const;
  std::string outputType() const;

  Note note_;
  NoteOutputType selectedOutputType_;
  std::shared_ptr<const AppLocalizations> l_;
  ShareWithOthersDeps deps_;
  SharePage page_ = SharePage::main;
  double pageDirection_ = 1.0;
  std::optional<ShareAccessMode> pendingMode_;
  std::int64_t operationCounter_ = 0;
  Future<void> operationChain_ = Future<void>::value();
  std::set<std::string> removingEmails_;
  bool isInviting_ = false;
  bool isCreatingLink_ = false;
  std::set<std::string> resolvingUids_;
  std::string emailText_;
  bool hasLinkRef_ = false;
  bool openedLogged_ = false;
  bool inviteSentSinceOpen_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The pending access requests of one note, one handle per note id while anything holds it: the
// share button keeps it while it is shown, so the share-with-others sheet opens on the list
// already loaded. With a pending count of 0 the list is empty without a call; every change of the
// count loads it again (the list shown so far stays until the new one arrives).
class NoteAccessRequests : public std::enable_shared_from_this<NoteAccessRequests> {
 public:
  using Load = std::function<Future<std::vector<NoteAccessRequestEntry>>(std::int64_t pendingCount)>;
  explicit NoteAccessRequests(Load load) : load_(std::move(load)) {}
  ~NoteAccessRequests();
  NoteAccessRequests(const NoteAccessRequests&) = delete;
  NoteAccessRequests& operator=(const NoteAccessRequests&) = delete;

  // The note's pending count as it is now.
  void countIs(std::int64_t count);
  // None until the first list has arrived.
  const std::optional<std::vector<NoteAccessRequestEntry>>& requests() const { return requests_; }
  // A resolved request leaves the loaded list.
  void removeEntry(const std::string& requesterUid);
  // The listener hears every change of the list; the answer removes it.
  std::function<void()> addListener(std::function<void()> listener);
  // Run when the last holder lets the handle go.
  void onDispose(std::function<void()> action) { onDispose_ = std::move(action); }

 private:
  void notify();

  Load load_;
  bool started_ = false;
  std::int64_t count_ = 0;
  std::int64_t loads_ = 0;
  std::optional<std::vector<NoteAccessRequestEntry>> requests_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 0;
  std::function<void()> onDispose_;
};

// The note's handle of its access requests, following its live pending count (none for a sample
// note).
std::shared_ptr<NoteAccessRequests> watchNoteAccessRequests(ui::BuildContext& context, const Note& note);

// Opens the sheet for the note with the output kind chosen in the share menu; completes when it
// closes.
Future<void> showShareWithOthersBottomSheet(ui::BuildContext& context, Note note, NoteOutputType selectedOutputType);

// The web app's invitation: a guest links an account first; the dialog's button opens the web
// app signed in, when the app knows its address.
Future<void> openTessivaneForWebDialogWithAnonGuard(ui::BuildContext& context);
Future<void> showTessivaneForWebDialog(ui::BuildContext& context);

}  // namespace tess::app
