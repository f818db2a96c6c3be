// The gated start, the stop checks with their dialogs, the stale pause and the discard.
#include <gtest/gtest.h>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/recording_link.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHarness;

// Drives the start gate, the stop and discard checks and the link handler through a harness, and
// reads the outcome from its recorded dialogs, banners, events and recording state. Both
// controllers come from the harness's container, so they act on the same recording that the
// assertions look at. A call returns a future that moves on when the fake loop is advanced, which
// is why an elapse or a microtask flush stands between an action and its checks. Dialog answers
// and recorder failures have to be set before the step that meets them. Scenarios use harnesses of
// their own, but the hook that opens the recording screen is static and must be reset by hand.
RecordingActionsController& actions(RecordingHarness& h) { return *h.container->read(recordingActionsControllerProvider); }
RecordingStartController& gate(RecordingHarness& h) { return *h.container->read(recordingStartControllerProvider); }

// The message test and the retry test share this error. Its text matters: another
// PlatformException with the same "record" code but the text "busy" is used below for a start that
// fails without recovery.
std::exception_ptr sessionActivationRefusal() {
  return std::make_exception_ptr(ui::PlatformException("record", "Session activation failed", nullptr));
}

TEST(RecordingStartErrorMessage, FirstMatchWins) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  auto timeout = std::make_exception_ptr(TimeoutException("t"));
  // The blocker outranks the error: the same timeout gives the call text with a blocker and the
  // general text without one.
  EXPECT_EQ(recordingStartErrorMessage(*l, timeout, RecordingStartBlocker::call), "iPhone doesn't let apps record during a phone call.");
  EXPECT_EQ(recordingStartErrorMessage(*l, timeout), "Recording couldn't start. Please try again.");
  EXPECT_EQ(recordingStartErrorMessage(*l, sessionActivationRefusal()), "End your call or close other recording apps, then tap Try Again.");
  // A missing user ID is shown with the microphone text. The signed-out link test further down
  // looks for this wording.
  EXPECT_EQ(recordingStartErrorMessage(*l, std::make_exception_ptr(std::runtime_error("User ID is not set"))),
            "Recording can't start because your microphone is being used elsewhere.");
}

TEST(RecordingStartController, OpensTheScreenOrTellsWhyNot) {
  {
    RecordingHarness h;
    // The future is dropped because the outcome is read from the harness. The 10 ms that follow
    // let the recorder finish starting.
    gate(h).startWithGate("home_button").ignore();
    h.loop.elapse(10ms);
    EXPECT_EQ(h.state().status, RecordingStatus::recording);
    EXPECT_EQ(h.dialogs->opened, std::vector<std::string>{"recording screen"});
    // One press from the home button logs two events, the chosen option and the button itself.
    EXPECT_EQ(h.eventCount("import_option_selected"), 1);
    EXPECT_EQ(h.eventCount("create_button_pressed"), 1);
    // A second press re-opens the recording without asking anything.
    RecordingController::openRecordingScreen() = [&] { h.dialogs->opened.push_back("reopened"); };
    gate(h).startWithGate("home_button").ignore();
    // Flushing microtasks is enough here, since reopening does not wait for a recorder to start.
    h.loop.flushMicrotasks();
    EXPECT_EQ(h.dialogs->opened.back(), "reopened");
    EXPECT_EQ(h.eventCount("create_button_pressed"), 1);
    // The hook is static and its lambda holds a reference to this block's harness. Left in place,
    // it would outlive the harness and dangle in later tests.
    RecordingController::openRecordingScreen() = nullptr;
  }
  {
    RecordingHarness h;
    h.microphoneGranted = false;
    gate(h).startWithGate("home_button").ignore();
    h.loop.elapse(10ms);
    EXPECT_EQ(h.feedback->banners, std::vector<std::string>{"error: Microphone access is required to record voice notes"});
    // An empty list shows that the refusal came before a recorder was even created, not after a
    // failed start.
    EXPECT_TRUE(h.recorders.empty());
  }
  {
    RecordingHarness h;
    h.noteLimitMessage = "Daily note limit (20) reached — you can create more notes tomorrow.";
    gate(h).startWithGate("home_button").ignore();
    h.loop.elapse(10ms);
    // A reached limit is told in a dialog, unlike the refused microphone above, which gives a
    // banner.
    EXPECT_EQ(h.dialogs->shown, std::vector<std::string>{"limit: " + *h.noteLimitMessage});
    EXPECT_TRUE(h.recorders.empty());
  }
}

// The limit is counted again before a start is refused: nothing happens meanwhile, and a count
// that no longer holds it starts the recording.
TEST(RecordingStartController, AStartWaitsForTheLimitCountedAgain) {
  for (bool stillReached : {false, true}) {
    RecordingHarness h;
    h.noteLimitMessage = "Too many notes created. Please wait a few minutes.";
    // The completer holds the recount open, so the test decides when and with what answer it ends.
    h.limitRecount = std::make_shared<Completer<std::optional<std::string>>>();
    gate(h).startWithGate("home_button").ignore();
    h.loop.elapse(10ms);
    EXPECT_TRUE(h.dialogs->shown.empty());
    EXPECT_TRUE(h.recorders.empty());
    // noteLimitMessage stays set in both rounds. With nullopt as the recount's answer the start
    // still goes ahead, so the recount outweighs the earlier message.
    h.limitRecount->complete(stillReached ? h.noteLimitMessage : std::nullopt);
    h.loop.elapse(10ms);
    if (stillReached) {
      EXPECT_EQ(h.dialogs->shown, std::vector<std::string>{"limit: " + *h.noteLimitMessage});
      EXPECT_TRUE(h.recorders.empty());
    } else {
      EXPECT_TRUE(h.dialogs->shown.empty());
      EXPECT_EQ(h.state().status, RecordingStatus::recording);
    }
  }
}

// The import sheet's record row has logged its choice itself and does not consult the note limit.
TEST(RecordingStartController, TheImportSheetsStartLogsNothingMoreAndIgnoresTheNoteLimit) {
  RecordingHarness h;
  // The same limit stops a start from the home button in the first gate test, so a recording here
  // proves that checksNoteLimit was honoured.
  h.noteLimitMessage = "Daily note limit (20) reached — you can create more notes tomorrow.";
  gate(h).startWithGate("cpp_import_sheet", {.logsPress = false, .checksNoteLimit = false}).ignore();
  h.loop.elapse(10ms);
  EXPECT_EQ(h.state().status, RecordingStatus::recording);
  EXPECT_EQ(h.dialogs->opened, std::vector<std::string>{"recording screen"});
  EXPECT_TRUE(h.dialogs->shown.empty());
  // logsPress switches off both events together, so the sheet's own entry is not counted twice.
  EXPECT_EQ(h.eventCount("import_option_selected"), 0);
  EXPECT_EQ(h.eventCount("create_button_pressed"), 0);
}

TEST(RecordingStartController, ACallGivesTheDialogOrTheBanner) {
  for (bool eligible : {false, true}) {
    RecordingFlagValues flags;
    // Flags are handed to the harness when it is built, so they have to be set first.
    flags.phoneCallRecordingEnabled = eligible;
    RecordingHarness h(flags);
    // The probe's answer is what names the call as the blocker. The recorder's "busy" error says
    // nothing about it.
    h.probeAnswer = {{"callActive", true}};
    h.prepareRecorder = [](testing::FakeRecorder& r) {
      // One queued failure is enough: unlike a failed session activation, this error is not
      // followed by a successful second try.
      r.startFailures.push_back(std::make_exception_ptr(ui::PlatformException("record", "busy", nullptr)));
    };
    gate(h).startWithGate("home_button").ignore();
    h.loop.elapse(1s);
    if (eligible) {
      // With the flag on, the dialog replaces the banner, so the user is not told twice.
      EXPECT_EQ(h.dialogs->shown, std::vector<std::string>{"phone call"});
      EXPECT_TRUE(h.feedback->banners.empty());
    } else {
      EXPECT_EQ(h.feedback->banners,
                std::vector<std::string>{"error: iPhone doesn't let apps record during a phone call. [Try Again]"});
    }
  }
}

TEST(RecordingStartController, ASessionFailureIsRetriedOnceOnReturn) {
  RecordingHarness h;
  h.prepareRecorder = [](testing::FakeRecorder& r) {
    // This runs for every recorder that is made, so the new one created during recovery fails as
    // well and the start gives up.
    for (int i = 0; i < 3; ++i) r.startFailures.push_back(sessionActivationRefusal());
  };
  gate(h).startWithGate("quick_action").ignore();
  h.loop.elapse(10s);
  EXPECT_EQ(h.feedback->banners.back(), "error: End your call or close other recording apps, then tap Try Again. [Try Again]");
  // The source is kept as the pending start, which is what lets the return to the app repeat it.
  EXPECT_EQ(gate(h).pendingStart(), "quick_action");
  gate(h).onResumed();
  h.loop.elapse(10s);
  // The retry marks its source with a suffix: "quick_action" becomes "quick_action_session_retry",
  // so logs can tell the two starts apart.
  EXPECT_EQ(h.lastEvent("recording_start_failed")["source"], "quick_action_session_retry");
  // The pending start is gone although the retry failed too. Otherwise each further return to the
  // app would try again.
  EXPECT_FALSE(gate(h).pendingStart());
  EXPECT_EQ(h.feedback->banners.size(), 2u);
  // A successful retry drops the pending start and opens the screen.
  h.prepareRecorder = nullptr;
  gate(h).startWithGate("quick_action").ignore();
  h.loop.elapse(10s);
  EXPECT_EQ(h.state().status, RecordingStatus::recording);
}

TEST(RecordingActions, ShortRecordingDialogDecides) {
  struct Case {
    bool pauseEnabled;
    // nullopt stands for a dialog closed without a choice.
    std::optional<ShortRecordingAction> answer;
    // Tells whether the caller may go on to stop the recording. It is false for delete_ as well,
    // although the status ends as stopped: the discard has already ended the recording and nothing
    // is left to stop or save.
    bool expected;
    std::string event;
    RecordingStatus after;
    std::string dialog;
  };
  // With pausing on, the check pauses before it asks, and the dialog sees 5010 ms: the 5 s waited
  // plus the 10 ms of the start. Without pausing it sees a running recording at 5000 ms. A
  // dismissed dialog leaves the pause in place, whereas resume lifts it.
  for (const auto& c : std::vector<Case>{
           {false, ShortRecordingAction::saveAnyway, true, "recording_short_saved_anyway", RecordingStatus::recording, "short 5000 running"},
           {true, std::nullopt, false, "recording_short_dismissed", RecordingStatus::paused, "short 5010 paused"},
           {true, ShortRecordingAction::resume, false, "recording_short_resumed", RecordingStatus::recording, "short 5010 paused"},
           {false, ShortRecordingAction::delete_, false, "recording_short_deleted", RecordingStatus::stopped, "short 5000 running"},
           // Without pausing the recording ran on under the dialog: going back to it must not pause it.
           {false, ShortRecordingAction::resume, false, "recording_short_resumed", RecordingStatus::recording, "short 5000 running"},
       }) {
    RecordingFlagValues flags;
    flags.pauseEnabled = c.pauseEnabled;
    RecordingHarness h(flags);
    h.dialogs->shortAnswer = c.answer;
    h.start();
    h.loop.elapse(5s);
    auto go = actions(h).shouldStopRecording();
    // The pause made by the check needs loop time to close its segment before the dialog can
    // appear.
    h.loop.elapse(10ms);
    EXPECT_EQ(go.get(), c.expected) << c.event;
    EXPECT_EQ(h.eventCount(c.event), 1) << c.event;
    EXPECT_EQ(h.state().status, c.after) << c.event;
    // at() throws on an empty list, so a missing dialog fails the test instead of reading out of
    // bounds.
    EXPECT_EQ(h.dialogs->shown.at(0), c.dialog);
  }
}

TEST(RecordingActions, SilentCheckAndConfirmation) {
  {
    RecordingFlagValues flags;
    flags.silentRecordingWarning = true;
    flags.pauseEnabled = true;
    RecordingHarness h(flags);
    h.prepareRecorder = [](testing::FakeRecorder& r) { r.dbfs = -60; };
    h.start();
    // 30 s is past both the short-recording limit and the 20 s below which silence is not judged,
    // so the silence dialog is the first one reached.
    h.loop.elapse(30s);
    auto go = actions(h).shouldStopRecording();
    h.loop.elapse(10ms);
    EXPECT_FALSE(go.get());
    // Once the silence dialog has held the stop back, the question about summarizing is not asked.
    EXPECT_EQ(h.dialogs->shown, std::vector<std::string>{"silent"});
    EXPECT_EQ(h.lastEvent("recording_silent_prompt_shown")["silence_percentage"], 100.0);
    EXPECT_EQ(h.state().status, RecordingStatus::recording);  // paused by the check, resumed after it
  }
  {
    RecordingHarness h;
    h.dialogs->summarizeAnswer = false;
    h.start();
    h.loop.elapse(30s);
    auto go = actions(h).shouldStopRecording();
    // Pausing is off in this harness, so no segment has to be closed first and microtasks alone
    // bring the answer.
    h.loop.flushMicrotasks();
    EXPECT_FALSE(go.get());
    EXPECT_EQ(h.dialogs->shown, std::vector<std::string>{"summarize?"});
  }
}

TEST(RecordingActions, StopOutcomesBecomeOneBanner) {
  {
    RecordingHarness h;
    // No note ID and no error together mean that the note could not be made yet. The user hears
    // that the recording is saved.
    h.notes->nextNoteId.reset();
    h.start();
    auto id = actions(h).handleStopRecording(true);
    h.loop.elapse(1s);
    EXPECT_FALSE(id.get());
    EXPECT_EQ(h.feedback->banners, std::vector<std::string>{"info: Recording saved! It will be ready to process once you're back online."});
  }
  {
    RecordingHarness h;
    // The text of a refusal goes to the banner word for word instead of being replaced by a
    // general failure message.
    h.notes->failWith = std::make_exception_ptr(NoteCreationRefusedException("Daily note limit reached. Try again tomorrow."));
    h.start();
    auto id = actions(h).handleStopRecording(true);
    h.loop.elapse(1s);
    // get() would rethrow a stored error, so this also shows that handleStopRecording turns the
    // failure into a banner and completes with no ID.
    EXPECT_FALSE(id.get());
    EXPECT_EQ(h.feedback->banners, std::vector<std::string>{"error: Daily note limit reached. Try again tomorrow."});
  }
  {
    RecordingHarness h;
    h.start();
    h.recorder().stopGivesNull = true;
    // The file has to go as well. A stop that gets no path from the recorder falls back on files
    // it can still find.
    std::filesystem::remove(h.recorder().startedPaths.back());
    auto id = actions(h).handleStopRecording(true);
    h.loop.elapse(1s);
    EXPECT_FALSE(id.get());
    EXPECT_EQ(h.feedback->banners, std::vector<std::string>{"error: Recording could not be saved. Please try again."});
  }
}

TEST(RecordingActions, StalePauseOffersToStartANewRecording) {
  RecordingFlagValues flags;
  flags.pauseEnabled = true;
  RecordingHarness h(flags);
  h.start();
  h.loop.elapse(20s);
  actions(h).handleTogglePauseRecording(std::string("full_screen_button")).ignore();
  h.loop.elapse(10ms);
  // A pause of 59 minutes is still fresh, so the next toggle resumes without asking. The second
  // round waits 61 minutes and does ask.
  h.loop.elapse(59min);
  actions(h).handleTogglePauseRecording().ignore();
  h.loop.elapse(10ms);
  EXPECT_TRUE(h.dialogs->shown.empty());
  EXPECT_EQ(h.state().status, RecordingStatus::recording);

  actions(h).handleTogglePauseRecording().ignore();
  h.loop.elapse(61min);
  // Closing the dialog without a choice must leave the recording paused, neither resumed nor
  // replaced.
  h.dialogs->staleAnswer = std::nullopt;
  actions(h).handleTogglePauseRecording().ignore();
  h.loop.elapse(10ms);
  EXPECT_EQ(h.dialogs->shown, std::vector<std::string>{"stale"});
  EXPECT_EQ(h.lastEvent("recording_stale_pause_prompt_shown")["paused_minutes"], 61);
  EXPECT_EQ(h.state().status, RecordingStatus::paused);

  h.consent->consent = false;
  h.dialogs->staleAnswer = StalePauseAction::startNew;
  actions(h).handleTogglePauseRecording().ignore();
  // One second covers both halves of the choice: the old recording is stopped and saved, then a
  // new one starts. That is why the status reads recording again at the end.
  h.loop.elapse(1s);
  EXPECT_TRUE(h.notes->requests.empty());  // no consent: the old recording is kept without a note
  EXPECT_EQ(h.saved->saved.size(), 1u);
  EXPECT_TRUE(h.feedback->banners.empty());
  EXPECT_EQ(h.state().status, RecordingStatus::recording);
  EXPECT_EQ(h.lastEvent("recording_started")["source"], "stale_pause_start_new");
}

TEST(RecordingActions, TrashAsksUnlessTheRecordingIsShort) {
  {
    RecordingHarness h;
    h.start();
    // 3 s counts as short, so the discard goes ahead unasked. The 30 s recording below gets the
    // question.
    h.loop.elapse(3s);
    auto done = actions(h).handleTrashRecording();
    h.loop.elapse(10ms);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(h.dialogs->shown.empty());
  }
  {
    RecordingHarness h;
    h.dialogs->deleteAnswer = false;
    h.start();
    h.loop.elapse(30s);
    auto done = actions(h).handleTrashRecording();
    h.loop.elapse(10ms);
    // False tells the caller that nothing was discarded, so it must not leave the recording screen
    // as if it had been.
    EXPECT_FALSE(done.get());
    EXPECT_EQ(h.lastEvent("recording_discard_cancelled")["duration_ms"], 30000);
    EXPECT_EQ(h.state().status, RecordingStatus::recording);
  }
}

// The Live Activity's and the widget's links: "pause" and "resume" toggle the pause only with
// pausing on; "start" resumes a paused recording; each then shows the recording screen once.
TEST(RecordingLink, PauseResumeAndStartActOnTheRecordingAsTheFlagAllows) {
  const std::string base = "tessivanewidget://app/home/recording?action=";
  EXPECT_TRUE(isRecordingLink(base + "pause"));
  // A link without an action is still a recording link. The path decides, as the note link shows.
  EXPECT_TRUE(isRecordingLink("tessivanewidget://app/home/recording"));
  EXPECT_FALSE(isRecordingLink("tessivanewidget://app/home/note/1"));
  {
    RecordingFlagValues flags;
    flags.pauseEnabled = true;
    RecordingHarness h(flags);
    h.start();
    auto link = [&](const std::string& url) {
      auto f = handleRecordingLink(*h.container, url);
      // Each link has to be finished before the next one is sent, because a toggle that arrives
      // while another runs is skipped.
      h.loop.elapse(1s);
      EXPECT_TRUE(f.isCompleted());
    };
    link(base + "pause");
    EXPECT_EQ(h.state().status, RecordingStatus::paused);
    link(base + "resume");
    EXPECT_EQ(h.state().status, RecordingStatus::recording);
    // The recording is paused again so that "start" meets a paused one and has to resume it rather
    // than begin a new one.
    link(base + "pause");
    link(base + "start");
    EXPECT_EQ(h.state().status, RecordingStatus::recording);
    EXPECT_EQ(h.dialogs->opened.size(), 4u);
    EXPECT_TRUE(h.feedback->banners.empty());
  }
  {
    RecordingHarness h;  // pausing off
    h.start();
    // The controller's own toggle works without the flag, as its tests show, so the link has to
    // check the flag before it calls on. The screen is shown all the same.
    auto f = handleRecordingLink(*h.container, base + "pause");
    h.loop.elapse(1s);
    EXPECT_EQ(h.state().status, RecordingStatus::recording);
    EXPECT_EQ(h.dialogs->opened, std::vector<std::string>{"recording screen"});
  }
  {
    RecordingHarness h({}, std::nullopt);  // nobody signed in: the start fails
    auto f = handleRecordingLink(*h.container, base + "start");
    h.loop.elapse(1s);
    EXPECT_TRUE(h.dialogs->opened.empty());
    // Stops the test here if no banner came, since back() on an empty vector is undefined.
    ASSERT_FALSE(h.feedback->banners.empty());
    EXPECT_EQ(h.feedback->banners.back().find("microphone is being used elsewhere") != std::string::npos, true);
  }
  {
    // The microphone is asked for first: refused, the link starts nothing and opens nothing.
    RecordingHarness h;
    h.microphoneGranted = false;
    auto f = handleRecordingLink(*h.container, base + "start");
    h.loop.elapse(1s);
    EXPECT_TRUE(f.isCompleted());
    EXPECT_NE(h.state().status, RecordingStatus::recording);
    EXPECT_TRUE(h.dialogs->opened.empty());
    // A refused microphone stays silent on this path, while the gated start shows an error banner
    // for it.
    EXPECT_TRUE(h.feedback->banners.empty());
  }
}

}  // namespace
}  // namespace tess::app::recording
