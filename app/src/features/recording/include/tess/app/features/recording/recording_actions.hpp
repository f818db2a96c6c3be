#pragma once
// The gate in front of every recording start, and the user's stop, pause, resume and discard with
// the checks and dialogs that keep a recording from being lost or wasted.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/recording/host_services.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::app {
class AppLocalizations;
class AppLifecycleObserver;
}  // namespace tess::app

namespace tess::app::recording {

class RecordingController;

enum class ShortRecordingAction { resume, delete_, saveAnyway };
enum class SilentRecordingAction { resume, delete_, summarizeAnyway };
enum class StalePauseAction { resume, startNew };

// The dialogs and navigation of the recording flows; the views provide them (tests fake them).
// A dialog closed without a choice answers none.
class RecordingDialogs {
 public:
  virtual ~RecordingDialogs() = default;
  virtual Future<std::optional<ShortRecordingAction>> showShortRecordingDialog(Duration elapsed, bool paused) = 0;
  virtual Future<std::optional<SilentRecordingAction>> showSilentRecordingDialog() = 0;
  // The dialog runs `startNew` while it shows its busy state, then closes with `startNew`.
  virtual Future<std::optional<StalePauseAction>> showStalePauseDialog(std::function<Future<void>()> startNew) = 0;
  // "Summarize recording?": true only for the main button.
  virtual Future<bool> confirmSummarize() = 0;
  // "Delete Recording": true only for the main button.
  virtual Future<bool> confirmDelete() = 0;
  virtual Future<void> showNoteLimitDialog(std::string message) = 0;
  virtual Future<void> showPhoneCallDialog() = 0;
  virtual void openRecordingScreen() = 0;
  virtual void closeRecordingScreen() = 0;
  // Replaces the recording screen by the saved recordings page.
  virtual void openSavedRecordings() {}
};
extern const Provider<std::shared_ptr<RecordingDialogs>> recordingDialogsProvider;

// The note-creation pre-check: the limit message when the limit is reached, else none.
using NoteLimitPreCheck = std::function<std::optional<std::string>()>;
extern const Provider<NoteLimitPreCheck> noteLimitPreCheckProvider;
// The same check before a recording starts: a limit the pre-check holds is counted again before
// it refuses (notes made a while ago may have left the window since), creation allowed answers
// at once. The default asks the pre-check alone.
using NoteLimitStartCheck = std::function<Future<std::optional<std::string>>()>;
extern const Provider<NoteLimitStartCheck> noteLimitStartCheckProvider;
// Whether a call can be recorded on this device (flag on and supported).
extern const Provider<std::function<Future<bool>()>> phoneCallRecordingEligibleProvider;

// The text for a failed start: a call, a time-out, a busy audio session, or the microphone in use.
std::string recordingStartErrorMessage(const AppLocalizations& messages, std::exception_ptr error,
                                       RecordingStartBlocker blocker = RecordingStartBlocker::unknown);

class RecordingActionsController {
 public:
  explicit RecordingActionsController(Ref ref) : ref_(std::move(ref)) {}
  Future<bool> shouldStopRecording();
  Future<std::optional<std::string>> handleStopRecording(bool createNote);
  Future<void> handleTogglePauseRecording(std::optional<std::string> pauseSource = std::nullopt);
  Future<bool> handleTrashRecording();

 private:
  Future<bool> silentCheck();
  Future<bool> stalePauseCheck();
  RecordingController& controller();
  Ref ref_;
};
extern const Provider<std::shared_ptr<RecordingActionsController>> recordingActionsControllerProvider;

class RecordingStartController {
 public:
  explicit RecordingStartController(Ref ref);
  ~RecordingStartController();
  // How a start is gated. The import sheet's record row logs its own choice and, unlike the other
  // starts, neither logs the create press nor consults the note limit.
  struct GateOptions {
    bool logsPress = true;
    bool checksNoteLimit = true;
  };
  Future<void> startWithGate(std::string source) { return startWithGate(std::move(source), GateOptions{}); }
  Future<void> startWithGate(std::string source, GateOptions options);
  // The app came back to the foreground: a start held after a session failure runs once more.
  void onResumed();
  const std::optional<std::string>& pendingStart() const { return pendingStart_; }

 private:
  Future<void> startAndNavigate(bool retryAllowed, std::string source, bool checksNoteLimit = true);
  Ref ref_;
  std::optional<std::string> pendingStart_;
  std::unique_ptr<AppLifecycleObserver> observer_;
};
extern const Provider<std::shared_ptr<RecordingStartController>> recordingStartControllerProvider;

}  // namespace tess::app::recording
