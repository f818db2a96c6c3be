#pragma once
// The local recordings as the app shows them: the services bound to the app, the notes attention
// banner and sheet for the home page, and the saved recordings page ("/saved-recordings").

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app::recordings {

struct RecordingsEnv;
class RecoveryLimitCooldown;
class SavedRecordingsService;
class InterruptedRecordingService;
class OrphanedRecordings;
class StrandedRecordingVerifier;
class WaitingUploads;

extern const Provider<std::shared_ptr<RecordingsEnv>> recordingsEnvProvider;
extern const Provider<std::shared_ptr<RecoveryLimitCooldown>> recoveryLimitCooldownProvider;
extern const Provider<std::shared_ptr<SavedRecordingsService>> savedRecordingsServiceProvider;
extern const Provider<std::shared_ptr<InterruptedRecordingService>> interruptedRecordingServiceProvider;
extern const Provider<std::shared_ptr<OrphanedRecordings>> orphanedRecordingsProvider;
extern const Provider<std::shared_ptr<StrandedRecordingVerifier>> strandedRecordingVerifierProvider;
// The recordings saved while offline, made into notes when the device is back online (follows the
// connectivity reports from its first read; the start-up's recordings task reads it).
extern const Provider<std::shared_ptr<WaitingUploads>> waitingUploadsProvider;

// Counts every change of the three lists; the screens watch it.
class RecordingsRevision : public Notifier<int> {
 public:
  int build() override;
  void bump() { setState(state() + 1); }
};
extern const NotifierProvider<RecordingsRevision> recordingsRevisionProvider;

// Shares local files, each under its own name (the page's "tessivane/share").
class RecordingFileActions {
 public:
  virtual ~RecordingFileActions() = default;
  // (path, name) pairs; answers "success", "dismissed" or "failed".
  virtual Future<std::string> shareFiles(std::vector<std::pair<std::string, std::string>> files) = 0;
};
extern const Provider<std::shared_ptr<RecordingFileActions>> recordingFileActionsProvider;

// The app's bindings: the recording's saved-recordings port and the recovery hold.
std::vector<Override> recordingsOverrides();

// The code the recovery hold keeps while it is in force: the pending-note retry's
// `activeLimitHold`, so a retry during the hold fails at once with that code.
std::function<std::optional<std::string>()> recoveryLimitHoldReader(Ref ref);

// The pending-note retry's guard of a recording's note: a recording kept in the saved list gets
// one note creation at a time (joining the one running), and the note is linked to it.
std::function<Future<std::optional<std::string>>(const std::string& localPath,
                                                 std::function<Future<std::optional<std::string>>()> create)>
recordingNoteGuard(Ref ref);

// Re-reads the interrupted sessions and the orphaned recordings.
Future<void> refreshRecordings(ProviderContainer& container);

// The start-up's tasks of this feature (the shell runs them among its background tasks).
Future<void> scanInterruptedRecordings(Ref ref);
Future<void> reportDiedInFlightMarker(Ref ref);
Future<void> logDocumentsInventory(Ref ref);
Future<void> cleanupDocuments(Ref ref);
// From now on the recordings saved while offline are made into notes whenever the device is (or
// comes back) online; a first pass runs soon when the device is online now.
void startWaitingUploads(Ref ref);

// The cards of the pending notes in the attention sheet (bound by the app; empty: none).
extern const Provider<std::function<ui::WidgetPtr()>> attentionPendingNotesProvider;

ui::WidgetPtr NotesAttentionBanner();
// The cards of the recordings waiting for the network to become notes, for the home list
// (nothing when none waits).
ui::WidgetPtr WaitingRecordingsSection();
ui::WidgetPtr SavedRecordingsPage();

}  // namespace tess::app::recordings
