#pragma once
// Interrupted recording sessions: the incomplete sessions with segments left by an app that ended
// before its recording was stopped, and the ways out (recover into a note, discard, continue).

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"

namespace tess::app::recordings {

class SavedRecordingsService;
class RecoveryLimitCooldown;

class InterruptedRecordingService : public std::enable_shared_from_this<InterruptedRecordingService> {
 public:
  InterruptedRecordingService(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved,
                              std::shared_ptr<RecoveryLimitCooldown> cooldown);

  // Re-reads the sessions store: finishes sessions whose merge completed, drops empty ones, and
  // lists the recoverable ones (not complete, with segments, not the active one). Scans run one
  // after another: a scan asked for while one runs starts when it has ended.
  Future<std::vector<recording::RecordingSession>> build();
  const std::vector<recording::RecordingSession>& sessions() const { return sessions_; }
  // True until a first scan has ended and while a scan is asked for and not ended; listeners
  // hear when it turns.
  bool loading() const { return !scanned_ || scansRunning_ > 0; }
  // Starts the first scan when none has been asked for yet (a reader that needs the list while
  // the start-up left it unscanned).
  void ensureScanned();
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  // The valid segment paths in use (re-rooted by name when the listed path is gone).
  std::vector<std::string> checkSegments(const std::vector<std::string>& paths) const;

  Future<std::optional<std::string>> recoverSession(recording::RecordingSession session);
  Future<void> discardSession(recording::RecordingSession session);
  // Hands the session to the recording controller; true when it took it over.
  Future<bool> continueSession(recording::RecordingSession session);
  void setAdopter(std::function<Future<bool>(recording::RecordingSession, std::vector<std::string>)> adopt) {
    adopt_ = std::move(adopt);
  }

  static void resetLoadedEventForTests();

 private:
  Future<std::vector<recording::RecordingSession>> scan();
  Future<void> merge(std::vector<std::string> segments, std::string output);
  // `paths` without the files that hold no audio (a segment cut off before its first packet).
  Future<std::vector<std::string>> withAudio(std::vector<std::string> paths);
  // Marks the session complete and lists its merged file, each unless already done.
  Future<void> listMerged(const recording::RecordingSession& session, const std::string& merged);
  // The note linked to the listed merged file, if any.
  std::optional<std::string> listedNoteId(const std::string& merged) const;
  bool isActive(const std::string& sessionId) const;
  void setSessions(std::vector<recording::RecordingSession> list);
  void notifyListeners();

  std::shared_ptr<RecordingsEnv> env_;
  std::shared_ptr<SavedRecordingsService> saved_;
  std::shared_ptr<RecoveryLimitCooldown> cooldown_;
  std::function<Future<bool>(recording::RecordingSession, std::vector<std::string>)> adopt_;
  std::vector<recording::RecordingSession> sessions_;
  std::set<std::string> recovering_;
  // Ends when the latest scan asked for has ended.
  std::optional<Future<void>> lastScan_;
  bool scanned_ = false;
  int scansRunning_ = 0;
  std::vector<std::function<void()>> listeners_;
};

// The merged file of a session is complete and newer than every segment it lists, so the session
// only lacks the bookkeeping after its merge.
bool mergeCompleted(const recording::RecordingSession& session, const std::string& merged);

}  // namespace tess::app::recordings
