/*
 * Drives the sharing controller against a fake back end kept in memory, whose callbacks record
 * each call in lists that the tests compare. Link calls stay in a queue until a test answers them,
 * which lets it look at the state while a change is under way; invitations, removals and access
 * requests get their result at once. Continuations run when the fake loop is pumped, so a test
 * acts, calls runPending, answers if a link call waits, and pumps again before it checks. A
 * successful answer changes the fake's note first, because the controller reads the live note to
 * learn the link's state.
 */
#include "tess/app/features/notes/share/share_with_others.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share_test_support.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {
namespace {

using namespace share_testing;

// The note's live handle and the back end behind it: link calls wait until the test answers them.
struct SharingBackendFake {
  // The single state behind the live handle. Tests change it directly to set a starting point, and
  // successful link calls and invitations change it too.
  Note note = sharedNote();
  std::vector<std::string> linkCalls;  // "create" / "on" / "off"
  // Oldest call first; the text says which change the answer stands for.
  std::deque<std::pair<Completer<bool>, std::string>> waiting;
  std::vector<std::string> invited, removed, resolved;
  // Read when the call is made, so a test must set them before it acts.
  bool inviteOk = true, removeOk = true, resolveOk = true;
  std::vector<std::string> events, errors, successes, copied, shared, fieldSets, removedEntries;
  int dialogs = 0;
  int haptics = 0;
  std::optional<std::string> userEmail = std::string("owner@example.com");
  // Empty by default, which makes the user's own address an ordinary one to invite.
  std::optional<std::string> webAppUrl;

  // Answers the oldest waiting link call; a success changes the note as the back end would.
  void answer(bool ok) {
    // Copies the pair, since pop_front destroys the queued one. At least one call must be waiting;
    // front on an empty queue is undefined.
    auto [completer, what] = waiting.front();
    waiting.pop_front();
    // Creating a link gives the note an address and switches it on, while "on" and "off" touch the
    // flag alone. A failed answer leaves the note as it was.
    if (ok && what == "create") {
      note.sharedUrl = "http://web/notes/n1";
      note.sharedUrlActive = true;
    } else if (ok) {
      note.sharedUrlActive = what == "on";
    }
    // Comes after the note's change, so whatever continues from this future finds the new link
    // state.
    completer.complete(ok);
  }

  ShareWithOthersDeps deps() {
    // The callbacks capture this fake by pointer, so it must stay in place and outlive their use
    // by the controller.
    ShareWithOthersDeps d;
    // Makes a fresh copy on each call, so a caller sees later changes by asking again.
    d.liveNote = [this] { return std::optional<Note>(note); };
    d.createWebUrl = [this](std::string) {
      linkCalls.push_back("create");
      Completer<bool> c;
      // The queued copy completes the future taken from this completer, which is what lets
      // answer() finish the call later.
      waiting.emplace_back(c, "create");
      return c.future().then([](bool ok) {
        CreateWebUrlResponse r;
        r.success = ok;
        if (!ok) r.error = "refused";
        return r;
      });
    };
    d.updateWebUrlActive = [this](std::string, bool active) {
      linkCalls.push_back(active ? "on" : "off");
      Completer<bool> c;
      waiting.emplace_back(c, active ? "on" : "off");
      return c.future().then([](bool ok) {
        UpdateWebUrlActiveResponse r;
        r.success = ok;
        return r;
      });
    };
    d.shareNoteWithUser = [this](std::string, std::string email) {
      invited.push_back(email);
      // An accepted invitation shows up in the live note. A removal below only records the address
      // and leaves the note's list alone.
      if (inviteOk) note.sharedWithEmails.push_back(email);
      NoteOperationResponse r;
      r.success = inviteOk;
      return Future<NoteOperationResponse>::value(r);
    };
    d.unshareNoteWithUser = [this](std::string, std::string email) {
      removed.push_back(email);
      NoteOperationResponse r;
      r.success = removeOk;
      return Future<NoteOperationResponse>::value(r);
    };
    d.resolveAccessRequest = [this](std::string, std::string uid, std::string action) {
      resolved.push_back(uid + ":" + action);
      ResolveNoteAccessRequestResponse r;
      r.success = resolveOk;
      return Future<ResolveNoteAccessRequestResponse>::value(r);
    };
    d.removeRequestEntry = [this](const std::string& uid) { removedEntries.push_back(uid); };
    d.copyText = [this](const std::string& text) { copied.push_back(text); };
    d.share = [this](ShareRequest request) {
      shared.push_back(request.text.value_or(""));
      return Future<ShareOutcome>::value(ShareOutcome::success);
    };
    d.log = [this](const LoggingEvent& e) { events.push_back(e.name()); };
    d.showError = [this](const std::string& text) { errors.push_back(text); };
    d.showSuccess = [this](const std::string& text) { successes.push_back(text); };
    d.userEmail = [this] { return userEmail; };
    d.webAppUrl = [this] { return webAppUrl; };
    d.openWebAppDialog = [this] { ++dialogs; };
    d.setEmailField = [this](const std::string& text) { fieldSets.push_back(text); };
    d.selectionHaptic = [this] { ++haptics; };
    return d;
  }
};

class ShareWithOthersTest : public ::testing::Test {
 protected:
  // Each call makes a new controller on the same fake, so the note and the recorded lists carry
  // over from one controller to the next within a test.
  std::shared_ptr<ShareWithOthersController> open() {
    return std::make_shared<ShareWithOthersController>(backend.note, NoteOutputType::summary, english(), backend.deps());
  }
  // Declared before the back end, so it is destroyed after it and after the completers still
  // waiting there.
  FakeEventLoop loop;
  SharingBackendFake backend;
};

TEST_F(ShareWithOthersTest, ModeChangesRunOneAtATimeAndOnlyTheLatestChoiceReachesTheBackEnd) {
  backend.note.sharedUrl = "http://web/notes/n1";
  backend.note.sharedUrlActive = true;
  auto c = open();
  EXPECT_EQ(c->effectiveMode(), ShareAccessMode::anyoneWithLink);
  // Choosing the mode already in effect is dropped early: no call and no haptic.
  c->selectAccessMode(ShareAccessMode::anyoneWithLink);
  loop.runPending();
  EXPECT_TRUE(backend.linkCalls.empty()) << "the mode shown already";
  EXPECT_EQ(backend.haptics, 0);

  c->selectAccessMode(ShareAccessMode::onlyYou);
  loop.runPending();
  // Both choices are made while the first "off" is still unanswered, so they have to wait for it.
  c->selectAccessMode(ShareAccessMode::anyoneWithLink);
  c->selectAccessMode(ShareAccessMode::onlyYou);
  loop.runPending();
  // One call is out, yet the mode shown already follows the latest choice. The three haptics
  // belong to the three real choices, so feedback does not wait for the back end.
  EXPECT_EQ(backend.linkCalls, (std::vector<std::string>{"off"}));
  EXPECT_EQ(c->effectiveMode(), ShareAccessMode::onlyYou);
  EXPECT_EQ(backend.haptics, 3);

  backend.answer(true);
  loop.runPending();
  // The second choice was overtaken; the third runs, and the choice stays pending until it ends.
  EXPECT_EQ(backend.linkCalls, (std::vector<std::string>{"off", "off"}));
  EXPECT_TRUE(c->pendingMode().has_value());
  backend.answer(true);
  loop.runPending();
  EXPECT_FALSE(c->pendingMode().has_value());
  EXPECT_EQ(c->effectiveMode(), ShareAccessMode::onlyYou);
  // One event for each change that ran; the overtaken choice logs nothing.
  EXPECT_EQ(backend.events, (std::vector<std::string>{"note_detail_action_share_link_disabled", "note_detail_action_share_link_disabled"}));
}

// The note starts without a link, so choosing anyoneWithLink has to create one, and isCreatingLink
// holds until the answer arrives.
TEST_F(ShareWithOthersTest, AFailedLinkChangeFallsBackToWhatTheNoteSays) {
  auto c = open();
  c->selectAccessMode(ShareAccessMode::anyoneWithLink);
  loop.runPending();
  EXPECT_TRUE(c->isCreatingLink());
  backend.answer(false);
  loop.runPending();
  EXPECT_FALSE(c->isCreatingLink());
  // The refusal left the note untouched, so once the pending choice is gone the mode is read from
  // the note again.
  EXPECT_EQ(c->effectiveMode(), ShareAccessMode::onlyYou);
  EXPECT_EQ(backend.errors, (std::vector<std::string>{"Couldn't update the public link"}));
  EXPECT_EQ(backend.events, (std::vector<std::string>{"note_detail_action_note_to_web_url_failed"}));
}

TEST_F(ShareWithOthersTest, CopyAndShareSwitchTheLinkOnFirstAndNeverHandOutALinkThatIsOff) {
  {
    SCOPED_TRACE("no link yet: copying creates it");
    auto c = open();
    // The returned future stays open while the link is being created; the copy happens after the
    // answer.
    auto copying = c->copyLink();
    loop.runPending();
    EXPECT_EQ(backend.linkCalls, (std::vector<std::string>{"create"}));
    backend.answer(true);
    loop.runPending();
    ASSERT_TRUE(copying.isCompleted());
    EXPECT_EQ(backend.copied, (std::vector<std::string>{"http://web/notes/n1"}));
    EXPECT_EQ(backend.successes, (std::vector<std::string>{"Link copied"}));
    EXPECT_EQ(c->effectiveMode(), ShareAccessMode::anyoneWithLink);
  }
  {
    SCOPED_TRACE("a link that is off: sharing switches it on");
    // The address made in the first block is still on the note. Only the flag is off, so the
    // expected call is "on" and not a second "create".
    backend.note.sharedUrlActive = false;
    backend.linkCalls.clear();
    auto c = open();
    auto sharing = c->shareLink();
    loop.runPending();
    backend.answer(true);
    loop.runPending();
    EXPECT_EQ(backend.linkCalls, (std::vector<std::string>{"on"}));
    EXPECT_EQ(backend.shared, (std::vector<std::string>{"http://web/notes/n1"}));
  }
  {
    SCOPED_TRACE("switching it on fails: nothing is copied");
    backend.note.sharedUrlActive = false;
    // The first block filled these lists, and they must be empty for the checks below to mean
    // anything.
    backend.copied.clear();
    backend.successes.clear();
    auto c = open();
    auto copying = c->copyLink();
    loop.runPending();
    backend.answer(false);
    loop.runPending();
    EXPECT_TRUE(backend.copied.empty());
    EXPECT_TRUE(backend.successes.empty());
    EXPECT_EQ(backend.errors.back(), "Couldn't update the public link");
  }
}

TEST_F(ShareWithOthersTest, InvitationsByAddress) {
  backend.note.sharedWithEmails = {"bea@example.com"};
  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> webApp;
    bool backEndAccepts;
    std::vector<std::string> invited;
    std::vector<std::string> errors;
    std::vector<std::string> successes;
    // A single empty text means the field was cleared; an empty list means it was left alone, so
    // the typed address is still there to correct.
    std::vector<std::string> fieldSets;
    int dialogs;
  };
  const Case cases[] = {
      {"not an address", "bea@", std::nullopt, true, {}, {"Please enter a valid email address"}, {}, {}, 0},
      {"already invited, typed loosely", "  Bea@Example.COM ", std::nullopt, true, {}, {"That person already has access"}, {}, {""}, 0},
      {"own address with the web app", "Owner@example.com", std::string("https://web"), true, {}, {}, {}, {""}, 1},
      {"own address without the web app", "owner@example.com", std::nullopt, true, {"owner@example.com"}, {},
       {"Invitation sent to owner@example.com"}, {""}, 0},
      {"refused", "cy@example.com", std::nullopt, false, {"cy@example.com"}, {"Couldn't share with cy@example.com"}, {}, {}, 0},
      {"sent", " Cy@example.com", std::nullopt, true, {"cy@example.com"}, {}, {"Invitation sent to cy@example.com"}, {""}, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // A fresh fake for each row keeps the recorded calls of one case out of the next.
    SharingBackendFake b;
    b.note.sharedWithEmails = {"bea@example.com"};
    b.webAppUrl = t.webApp;
    b.inviteOk = t.backEndAccepts;
    auto c = std::make_shared<ShareWithOthersController>(b.note, NoteOutputType::summary, english(), b.deps());
    c->setEmailText(t.typed);
    auto inviting = c->inviteEmail();
    loop.runPending();
    ASSERT_TRUE(inviting.isCompleted());
    // The busy flag must be down on every path, including those that end before any call is made.
    EXPECT_FALSE(c->isInviting());
    EXPECT_EQ(b.invited, t.invited);
    EXPECT_EQ(b.errors, t.errors);
    EXPECT_EQ(b.successes, t.successes);
    EXPECT_EQ(b.fieldSets, t.fieldSets);
    EXPECT_EQ(b.dialogs, t.dialogs);
  }
}

TEST_F(ShareWithOthersTest, RemovalsAndAccessRequests) {
  backend.note.sharedWithEmails = {"bea@example.com"};
  auto c = open();
  backend.removeOk = false;
  c->removePerson("bea@example.com").ignore();
  // Checked before the loop runs: the address is marked as being removed within the call itself,
  // so the page can show it at once.
  EXPECT_EQ(c->removingEmails().count("bea@example.com"), 1u);
  loop.runPending();
  // The mark goes away after a failure too, so the person can be removed again.
  EXPECT_TRUE(c->removingEmails().empty());
  EXPECT_EQ(backend.errors, (std::vector<std::string>{"Couldn't remove bea@example.com"}));

  // Two requests are started before the loop runs, and each is tracked by its own requester id.
  c->resolveAccessRequest("u2", "approve").ignore();
  c->resolveAccessRequest("u3", "dismiss").ignore();
  loop.runPending();
  // Either action takes the entry off the list; only an approval is announced.
  EXPECT_EQ(backend.removedEntries, (std::vector<std::string>{"u2", "u3"}));
  EXPECT_EQ(backend.successes, (std::vector<std::string>{"Access granted"})) << "a dismissal says nothing";
  backend.resolveOk = false;
  c->resolveAccessRequest("u4", "approve").ignore();
  loop.runPending();
  EXPECT_EQ(backend.errors.back(), "Something went wrong. Please try again.");
  // The count stays at two: a failed request keeps its entry, while its busy mark is cleared so
  // that it can be answered again.
  EXPECT_EQ(backend.removedEntries.size(), 2u);
  EXPECT_TRUE(c->resolvingRequesterUids().empty());
}

TEST_F(ShareWithOthersTest, PlaceholdersAndTheInvitationPageEvents) {
  backend.note.pendingAccessRequestCount = 5;
  auto c = open();
  // Five requests are pending, but the placeholders stop at three; with false there are none.
  EXPECT_EQ(c->skeletonCount(true), 3);
  EXPECT_EQ(c->skeletonCount(false), 0);
  // Called twice on purpose: the opened event is logged once per controller.
  c->noteSeen();
  c->noteSeen();
  c->goToInvitePage();
  c->goBackToMainPage();
  c->goToInvitePage();
  c->setEmailText("dan@example.com");
  c->inviteEmail().ignore();
  // Lets the invitation finish before the page is left. Leaving after a sent invitation logs no
  // dismissal, while the first visit, which sent nothing, does.
  loop.runPending();
  c->goBackToMainPage();
  EXPECT_EQ(backend.events, (std::vector<std::string>{"note_detail_action_share_with_others_opened",
                                                      "note_detail_action_invite_people_opened",
                                                      "note_detail_action_invite_dismissed",
                                                      "note_detail_action_invite_people_opened",
                                                      "note_detail_action_invite_sent"}));
}

}  // namespace
}  // namespace tess::app
