/*
 * Puts the user's decisions in front of the recording controller: a request to stop, pause,
 * discard or start may first pass a dialog, and the answer then drives RecordingController, which
 * holds the recording itself. RecordingActionsController serves a session that exists; its checks
 * return a bool that tells the caller whether to go on. RecordingStartController runs the start in
 * order: reopen a live session, ask for the microphone, check the note limit, start, open the
 * screen. It also remembers one failed start in pendingStart_ and tries it again when the app
 * resumes. Both reach their collaborators through providers, and the default dialogs at the end
 * show nothing.
 */
#include "tess/app/features/recording/recording_actions.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/platform_utils.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;

namespace {

microseconds us(Duration d) { return duration_cast<microseconds>(d); }

// The stale pause's "start new": the old recording becomes a note only with consent, then a new
// recording starts. (A coroutine of its own: the dialog may drop the callback while it runs.)
Future<void> finishAndStartNew(Ref ref, bool consent) {
  auto actions = ref.read(recordingActionsControllerProvider);
  auto stopping = actions->handleStopRecording(consent);
  co_await stopping;
  const std::string source = "stale_pause_start_new";
  auto start = ref.read(recordingControllerProvider.notifier()).startRecording(source);
  co_await start;
}

}  // namespace

// The blocker wins over the error: during a phone call the text names the call even when the error
// is a timeout. Otherwise the error is rethrown to find its type, so it must not be null. A
// platform exception that is not a session activation failure leaves the try block without a
// return and gets the last text, like unknown errors.
std::string recordingStartErrorMessage(const AppLocalizations& l, std::exception_ptr error, RecordingStartBlocker blocker) {
  if (blocker == RecordingStartBlocker::call) return l.recordingCantStartPhoneCallBrief();
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return l.recordingCantStartTryAgain();
  } catch (const ui::PlatformException& e) {
    if (isSessionActivationFailure(e)) return l.recordingCantStartMicInUseAction();
  } catch (...) {
  }
  return l.recordingCantStartMicInUse();
}

// ---- actions ----

RecordingController& RecordingActionsController::controller() { return ref_.read(recordingControllerProvider.notifier()); }

// Answers whether the caller should stop; it does not stop anything itself. The first check that
// applies settles the answer: short recording, then likely silence, then the plain confirmation,
// which is asked only while pausing is off. A recording that is both short and silent therefore
// meets the short dialog alone.
Future<bool> RecordingActionsController::shouldStopRecording() {
  auto& c = controller();
  auto flags = ref_.read(recordingFlagsProvider)();
  auto dialogs = ref_.read(recordingDialogsProvider);
  auto logEvent = ref_.read(recordingEventLoggerProvider);
  auto state = c.currentState();
  if (c.isShortRecording()) {
    bool pausedHere = false;
    // The recording is held while the dialog is open, so the time spent deciding is not recorded.
    // With pausing off it runs on behind the dialog.
    if (state && state->status == RecordingStatus::recording && flags.pauseEnabled) {
      auto awaited25 = handleTogglePauseRecording();
      co_await awaited25;
      pausedHere = true;
    }
    // The state taken above is a copy from before the await, so it is read again for the new
    // status and elapsed time. If the controller has no state by now, the older elapsed time is
    // used.
    auto newest = c.currentState();
    Duration elapsed = newest ? newest->elapsedTime : (state ? state->elapsedTime : Duration::zero());
    // The dialog is told the real status, not that a pause was tried: a toggle can return without
    // pausing, for example while another toggle is running.
    bool paused = newest && newest->status == RecordingStatus::paused;
    (void)pausedHere;
    auto awaited26 = dialogs->showShortRecordingDialog(elapsed, paused);
    auto choice = co_await awaited26;
    if (!choice) {
      logEvent(RecordingEvents::recordingShortDismiss(us(elapsed)));
      co_return false;
    }
    switch (*choice) {
      // The recording is already trashed here, so the answer is false: nothing is left for the
      // caller to stop.
      case ShortRecordingAction::delete_: {
        logEvent(RecordingEvents::recordingShortDelete(us(elapsed)));
        auto awaited27 = c.trashRecording();
        co_await awaited27;
        dialogs->closeRecordingScreen();
        co_return false;
      }
      // Goes straight to the stop; neither the silence check nor the summary confirmation follows.
      case ShortRecordingAction::saveAnyway:
        logEvent(RecordingEvents::recordingShortSaveAnyway(us(elapsed)));
        co_return true;
      case ShortRecordingAction::resume: {
        logEvent(RecordingEvents::recordingShortResume(us(elapsed)));
        // Only a paused recording is resumed: one that ran on under the dialog (pausing off) goes
        // on as it is, where a toggle would pause it.
        auto now = c.currentState();
        if (now && now->status == RecordingStatus::paused) {
          // Resuming through the handler and not through the controller keeps the stale-pause
          // check: if this dialog stayed open beyond the threshold, that prompt comes before the
          // recording goes on.
          auto awaited28 = handleTogglePauseRecording();
          co_await awaited28;
        }
        co_return false;
      }
    }
  }
  if (flags.silentRecordingWarning && c.isRecordingLikelySilent()) {
    auto awaited29 = silentCheck();
    co_return co_await awaited29;
  }
  if (flags.pauseEnabled) co_return true;
  auto awaited30 = dialogs->confirmSummarize();
  co_return co_await awaited30;
}

// Returns true only for "summarize anyway"; deleting and dismissing both give false. The recording
// is paused for the dialog, and after a dismissal it is resumed only if this call paused it, so a
// pause made earlier by the user stays.
Future<bool> RecordingActionsController::silentCheck() {
  auto& c = controller();
  auto flags = ref_.read(recordingFlagsProvider)();
  auto dialogs = ref_.read(recordingDialogsProvider);
  auto logEvent = ref_.read(recordingEventLoggerProvider);
  auto state = c.currentState();
  Duration elapsed = state ? state->elapsedTime : Duration::zero();
  bool pausedHere = false;
  if (flags.pauseEnabled && state && state->status == RecordingStatus::recording) {
    auto awaited31 = c.togglePauseRecording(std::nullopt);
    co_await awaited31;
    pausedHere = true;
  }
  int total = c.totalAmplitudeCount();
  // The cast comes before the division, which would otherwise be done in integers and give 0 for
  // nearly every recording. With 190 silent samples out of 200 the share is 0.95 * 100 = 95. No
  // samples at all give 0 and avoid a division by zero.
  double share = total == 0 ? 0.0 : static_cast<double>(c.silentAmplitudeCount()) / total * 100.0;
  logEvent(RecordingEvents::silentRecordingPromptShown(us(elapsed), share));
  auto awaited32 = dialogs->showSilentRecordingDialog();
  auto choice = co_await awaited32;
  // The choice is an optional. An empty one, from a dismissed dialog, equals none of the actions
  // and falls through to the resume below.
  if (choice == SilentRecordingAction::delete_) {
    logEvent(RecordingEvents::silentRecordingDeleted(us(elapsed)));
    auto awaited33 = c.trashRecording();
    co_await awaited33;
    dialogs->closeRecordingScreen();
    co_return false;
  }
  if (choice == SilentRecordingAction::summarizeAnyway) {
    logEvent(RecordingEvents::silentRecordingSummarizedAnyway(us(elapsed)));
    co_return true;
  }
  if (pausedHere) {
    // The controller is toggled directly, so time spent in the dialog does not raise the
    // stale-pause prompt.
    auto awaited34 = c.togglePauseRecording(std::nullopt);
    co_await awaited34;
  }
  co_return false;
}

// Stops the session and returns the id of the new note. An empty result covers three cases: no
// note was wanted, the recording was saved without a note id, or the stop failed. The last two
// have already been shown to the user, and the caller cannot tell the three apart.
Future<std::optional<std::string>> RecordingActionsController::handleStopRecording(bool createNote) {
  auto& c = controller();
  auto feedback = ref_.read(recordingFeedbackProvider);
  auto messages = ref_.read(recordingMessagesProvider)();
  std::exception_ptr failure;
  try {
    auto awaited35 = c.stopRecording(createNote);
    auto noteId = co_await awaited35;
    if (!createNote) co_return std::nullopt;
    if (!noteId) {
      feedback->showInfo(messages->recording_savedOffline());
      co_return std::nullopt;
    }
    co_return noteId;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const RecordingSaveFailedException&) {
    feedback->showError(messages->recording_saveFailed());
  } catch (const NoteCreationRefusedException& e) {
    // A refusal brings its own localized text, so that is shown as it is; the other kinds of
    // failure have fixed messages.
    feedback->showError(e.localizedMessage);
  } catch (...) {
    feedback->showError(messages->general_error());
  }
  co_return std::nullopt;
}

// Returns true when the caller must not resume: the user chose to start anew, or closed the dialog
// without a choice. It returns false when the pause is not stale, when the check is turned off, or
// when resuming was chosen.
Future<bool> RecordingActionsController::stalePauseCheck() {
  auto& c = controller();
  auto flags = ref_.read(recordingFlagsProvider)();
  auto threshold = flags.stalePauseThresholdMinutes;
  auto pause = c.currentPauseElapsed();
  // A threshold of zero or less turns the check off. The pause is empty when the recording is not
  // paused or its pause has no known start.
  if (threshold <= 0 || !pause) co_return false;
  // Whole minutes, rounded down. With a threshold of 30, a pause of 29 min 59 s counts as 29 and
  // raises no prompt, while 30 min 0 s does.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*pause).count();
  if (minutes < threshold) co_return false;
  bool consent = ref_.read(recordingConsentProvider)->hasStoredConsent();
  auto logEvent = ref_.read(recordingEventLoggerProvider);
  auto dialogs = ref_.read(recordingDialogsProvider);
  logEvent(RecordingEvents::stalePausePromptShown(minutes));
  Ref ref = ref_;
  // The callback captures copies and not this, so it does not depend on the controller when the
  // dialog runs it. The consent is the value read before the dialog opened.
  auto startNew = [ref, minutes, consent, logEvent]() {
    logEvent(RecordingEvents::stalePauseStartedNew(minutes));
    return finishAndStartNew(ref, consent);
  };
  auto awaited37 = dialogs->showStalePauseDialog(startNew);
  auto choice = co_await awaited37;
  if (choice == StalePauseAction::resume) {
    logEvent(RecordingEvents::stalePauseResumed(minutes));
    co_return false;
  }
  co_return true;
}

// Only the way out of a pause can be held up by the stale-pause prompt; a pause goes straight to
// the controller. When the check returns true, a toggle here would resume a recording that the
// user left paused or has replaced.
Future<void> RecordingActionsController::handleTogglePauseRecording(std::optional<std::string> pauseSource) {
  auto& c = controller();
  if (c.isRecordingPaused()) {
    auto stale = stalePauseCheck();
    if (co_await stale) co_return;
  }
  auto awaited38 = c.togglePauseRecording(pauseSource);
  co_await awaited38;
}

// Returns true only when the recording was trashed. A short recording goes without a confirmation
// and without the discard events. A failure is shown to the user and returned as false, not
// thrown.
Future<bool> RecordingActionsController::handleTrashRecording() {
  auto& c = controller();
  auto feedback = ref_.read(recordingFeedbackProvider);
  try {
    if (!c.isShortRecording()) {
      auto logEvent = ref_.read(recordingEventLoggerProvider);
      auto state = c.currentState();
      // Taken before the dialog opens, so both discard events carry the length at the time of the
      // request, even if the recording runs on behind the dialog.
      Duration elapsed = state ? state->elapsedTime : Duration::zero();
      auto awaited39 = ref_.read(recordingDialogsProvider)->confirmDelete();
      bool confirmed = co_await awaited39;
      if (!confirmed) {
        logEvent(RecordingEvents::recordingDiscardCancel(us(elapsed)));
        co_return false;
      }
      logEvent(RecordingEvents::recordingDiscardConfirm(us(elapsed)));
    }
    auto awaited40 = c.trashRecording();
    co_await awaited40;
    co_return true;
  } catch (...) {
    feedback->showError(errorText(std::current_exception()));
  }
  co_return false;
}

// ---- gated start ----

RecordingStartController::RecordingStartController(Ref ref) : ref_(std::move(ref)) {
  // The callback holds a bare this; the observer that carries it is owned by the controller and
  // destroyed with it.
  observer_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{.onResumed = [this] { onResumed(); }});
  observer_->attach();
}

RecordingStartController::~RecordingStartController() = default;

// The entry for a start asked for by the user. The retry after an app resume skips it and calls
// startAndNavigate directly, so the microphone is not asked for again there.
Future<void> RecordingStartController::startWithGate(std::string source, GateOptions options) {
  auto& c = ref_.read(recordingControllerProvider.notifier());
  // Comes before the press events, so bringing back a live session is not counted as a new note.
  if (c.reopenActiveSessionIfAny(source)) co_return;
  if (options.logsPress) {
    auto logEvent = ref_.read(recordingEventLoggerProvider);
    logEvent(NoteCreationEvents::importPress("recording"));
    logEvent(NoteCreationEvents::createButtonPress("recording"));
  }
  // Stays false when the request throws, so an error there is recorded and then ends in the same
  // message as a refusal.
  bool granted = false;
  try {
    auto awaited41 = ref_.read(microphoneAccessProvider)();
    granted = co_await awaited41;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "RecordingStartController.microphone");
  }
  if (!granted) {
    ref_.read(recordingFeedbackProvider)->showError(ref_.read(recordingMessagesProvider)()->record_button_microphone_required());
    co_return;
  }
  auto awaited42 = startAndNavigate(true, source, options.checksNoteLimit);
  co_await awaited42;
}

// retryAllowed is true for a user's start and false for the retry from onResumed. It keeps a
// failed retry from being stored again, and it also keeps the phone call dialog from opening after
// one.
Future<void> RecordingStartController::startAndNavigate(bool retryAllowed, std::string source, bool checksNoteLimit) {
  auto dialogs = ref_.read(recordingDialogsProvider);
  std::optional<std::string> limit;
  if (checksNoteLimit) {
    auto checking = ref_.read(noteLimitStartCheckProvider)();
    limit = co_await checking;
  }
  // A value here blocks the start and is handed to the dialog; an empty optional lets the start go
  // on.
  if (limit) {
    auto awaited43 = dialogs->showNoteLimitDialog(*limit);
    co_await awaited43;
    co_return;
  }
  auto& c = ref_.read(recordingControllerProvider.notifier());
  std::exception_ptr failure;
  try {
    auto awaited44 = c.startRecording(source);
    bool started = co_await awaited44;
    // False is a refusal without an error: another start is running, or a live session was
    // reopened. No message is shown for it.
    if (!started) co_return;
    // A start that worked also drops a retry left over from an earlier failure. Otherwise a later
    // app resume, after this recording has ended, would start another one unasked.
    pendingStart_.reset();
    dialogs->openRecordingScreen();
    co_return;
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch block and the steps below need
    // it.
    failure = std::current_exception();
  }
  // A failed session activation is treated as a passing condition: it is not recorded as an error
  // and may be tried again on resume. Other errors are recorded and wait for the user to try
  // again.
  if (isSessionActivationError(failure)) {
    if (retryAllowed) pendingStart_ = source;
  } else {
    recordError(failure, StackTrace{}, "RecordingStartController.startWithGate");
  }
  auto blocker = c.lastStartBlocker();
  // The call dialog replaces the error message only if the device is eligible. If the eligibility
  // check itself fails, eligible stays false and the ordinary message is shown.
  if (blocker == RecordingStartBlocker::call && retryAllowed) {
    bool eligible = false;
    try {
      auto awaited45 = ref_.read(phoneCallRecordingEligibleProvider)();
      eligible = co_await awaited45;
    } catch (...) {
    }
    if (eligible) {
      auto awaited46 = dialogs->showPhoneCallDialog();
      co_await awaited46;
      co_return;
    }
  }
  auto messages = ref_.read(recordingMessagesProvider)();
  // The try-again action can run after this coroutine has ended, so it captures its own copies of
  // ref and source. It passes the whole gate again, including the microphone request.
  Ref ref = ref_;
  ref_.read(recordingFeedbackProvider)
      ->showError(recordingStartErrorMessage(*messages, failure, blocker), 6s, messages->action_tryAgain(),
                  [ref, source]() mutable { ref.read(recordingStartControllerProvider)->startWithGate(source).ignore(); });
}

// Runs a remembered start at most once: pendingStart_ is cleared before the attempt, and
// retryAllowed is false, so a second failure is not stored. The source gets a suffix, so "home" is
// logged as "home_session_retry".
void RecordingStartController::onResumed() {
  if (!pendingStart_) return;
  std::string source = *pendingStart_;
  pendingStart_.reset();
  if (ref_.read(recordingControllerProvider.notifier()).isRecording()) return;
  startAndNavigate(false, source + "_session_retry").ignore();
}

// ---- providers ----

namespace {
// Default dialogs that show nothing and answer at once. The answers steer the callers: an empty
// choice in the short or silent prompt means no stop, confirmDelete keeps the recording, and
// confirmSummarize lets an ordinary stop through.
class NoDialogs final : public RecordingDialogs {
 public:
  Future<std::optional<ShortRecordingAction>> showShortRecordingDialog(Duration, bool) override {
    return Future<std::optional<ShortRecordingAction>>::value(std::nullopt);
  }
  Future<std::optional<SilentRecordingAction>> showSilentRecordingDialog() override {
    return Future<std::optional<SilentRecordingAction>>::value(std::nullopt);
  }
  Future<std::optional<StalePauseAction>> showStalePauseDialog(std::function<Future<void>()>) override {
    return Future<std::optional<StalePauseAction>>::value(std::nullopt);
  }
  Future<bool> confirmSummarize() override { return Future<bool>::value(true); }
  Future<bool> confirmDelete() override { return Future<bool>::value(false); }
  Future<void> showNoteLimitDialog(std::string) override { return Future<void>::value(); }
  Future<void> showPhoneCallDialog() override { return Future<void>::value(); }
  void openRecordingScreen() override {}
  void closeRecordingScreen() override {}
};
}  // namespace

const Provider<std::shared_ptr<RecordingDialogs>> recordingDialogsProvider(
    [](Ref&) -> std::shared_ptr<RecordingDialogs> { return std::make_shared<NoDialogs>(); }, {.name = "recordingDialogsProvider"});
const Provider<NoteLimitPreCheck> noteLimitPreCheckProvider(
    [](Ref&) -> NoteLimitPreCheck { return [] { return std::optional<std::string>(); }; }, {.name = "noteLimitPreCheckProvider"});
const Provider<NoteLimitStartCheck> noteLimitStartCheckProvider(
    [](Ref& ref) -> NoteLimitStartCheck {
      return [r = ref]() mutable {
        // The pre-check is read at each call and not when the provider is built. An empty function
        // counts as no limit, where calling it would throw std::bad_function_call.
        const NoteLimitPreCheck check = r.read(noteLimitPreCheckProvider);
        return Future<std::optional<std::string>>::value(check ? check() : std::nullopt);
      };
    },
    {.name = "noteLimitStartCheckProvider"});
const Provider<std::function<Future<bool>()>> phoneCallRecordingEligibleProvider(
    [](Ref& ref) -> std::function<Future<bool>()> {
      // What is kept is the getter, not its result: the flag is looked up at each call, so a
      // change takes effect without rebuilding the provider. With the flag off the platform is not
      // asked.
      auto flags = ref.read(recordingFlagsProvider);
      return [flags]() -> Future<bool> {
        if (!flags().phoneCallRecordingEnabled) return Future<bool>::value(false);
        return PlatformUtils::supportsPhoneCallRecording();
      };
    },
    {.name = "phoneCallRecordingEligibleProvider"});
// Kept for the container's life: a stop or a dialog it runs may outlive the screen that asked.
const Provider<std::shared_ptr<RecordingActionsController>> recordingActionsControllerProvider(
    [](Ref& ref) { return std::make_shared<RecordingActionsController>(ref); }, {.name = "recordingActionsControllerProvider"});
// The pending start and the lifecycle observer live in this object, so a new instance would know
// nothing of an earlier failed start.
const Provider<std::shared_ptr<RecordingStartController>> recordingStartControllerProvider(
    [](Ref& ref) { return std::make_shared<RecordingStartController>(ref); }, {.name = "recordingStartControllerProvider"});

}  // namespace tess::app::recording
