#pragma once
// Segmented recordings persisted for recovery: one record per recording session in the
// preferences store ("recording_session_ids" and "recording_session:" + id).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {
class SharedPrefsService;
class LoggingEvent;
}  // namespace tess::app

namespace tess::app::recording {

struct RecordingSession {
  std::string sessionId;
  std::vector<std::string> segmentPaths;
  std::chrono::system_clock::time_point startedAt;  // local wall time
  std::optional<Duration> totalDuration;
  bool isComplete = false;
  std::optional<std::string> outputLanguageCode;

  int segmentCount() const { return static_cast<int>(segmentPaths.size()); }
  bool hasRecoverableSegments() const { return !segmentPaths.empty(); }
  bool operator==(const RecordingSession&) const = default;

  // Keys in order: session_id, segment_paths, started_at, total_duration (µs, when present),
  // is_complete, output_language_code (when present).
  nlohmann::ordered_json toJson() const;
  // Throws std::invalid_argument for a value that is not a session.
  static RecordingSession fromJson(const nlohmann::json& value);
};

class RecordingSessionService {
 public:
  static constexpr const char* indexKey = "recording_session_ids";
  static constexpr const char* entryPrefix = "recording_session:";
  static constexpr const char* corruptIndexKey = "recording_sessions_corrupt:index";
  static constexpr const char* corruptPrefix = "recording_sessions_corrupt:";
  static constexpr const char* legacyKey = "recording_sessions";
  static constexpr const char* legacyBackupKey = "recording_sessions_legacy_backup";

  RecordingSessionService(std::shared_ptr<SharedPrefsService> prefs, std::function<void(const LoggingEvent&)> logEvent);

  // Loads the stored sessions (migrating the legacy list once); later calls do nothing.
  void load();
  const std::vector<RecordingSession>& sessions() const { return sessions_; }

  Future<RecordingSession> createSession(std::optional<std::string> outputLanguageCode);
  std::optional<RecordingSession> getSession(const std::string& sessionId) const;
  Future<void> addSegment(std::string sessionId, std::string path, std::optional<Duration> elapsed = std::nullopt);
  Future<void> updateDuration(std::string sessionId, Duration duration);
  Future<void> restoreSession(RecordingSession session);
  // Marks the session complete: its merged file is whole. Written before that file is listed in
  // the saved recordings, so that no stored state offers the recording both as an interrupted
  // session and as a saved recording.
  Future<void> markComplete(std::string sessionId);
  Future<void> registerSession(RecordingSession session);
  Future<void> deleteSession(std::string sessionId, bool deleteFiles = true);
  Future<void> deleteSessions(std::set<std::string> sessionIds);
  Future<void> clearAllSessions();
  // Deletes the files that exist; a missing file counts as done, other failures are reported.
  static void deleteSegmentFiles(const std::vector<std::string>& paths);

 private:
  Future<void> writeEntry(const RecordingSession& session);
  Future<void> writeIndex();
  Future<void> removeKey(const std::string& key);
  std::vector<RecordingSession> migrateLegacy();

  std::shared_ptr<SharedPrefsService> prefs_;
  std::function<void(const LoggingEvent&)> logEvent_;
  std::vector<RecordingSession> sessions_;
  bool loaded_ = false;
};

extern const Provider<std::shared_ptr<RecordingSessionService>> recordingSessionServiceProvider;

}  // namespace tess::app::recording
