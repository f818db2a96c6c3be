#pragma once
// What the local recordings need of the app: the documents folder, the preferences, the sessions
// store, the signed-in user, note look-ups, note creation and upload, the host merge and playback.
// The app's wiring fills it; tests fill it with fakes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tess/runtime/future.hpp"

namespace tess::app {
class SharedPrefsService;
class LoggingEvent;
}  // namespace tess::app
namespace tess::app::recording {
class RecordingSessionService;
class RecordingNoteCreator;
}  // namespace tess::app::recording

namespace tess::app::recordings {

// What the clean-up and eviction rules need to know of a note.
enum class NoteSafety { processing, uploading, completed, error, archived, unknown };
struct NoteStatus {
  NoteSafety state = NoteSafety::unknown;
  bool hasProcessingError = false;
};

struct RecordingsEnv {
  std::filesystem::path documents;
  std::shared_ptr<SharedPrefsService> prefs;
  std::shared_ptr<recording::RecordingSessionService> sessions;
  std::shared_ptr<recording::RecordingNoteCreator> notes;
  // Joins segment files into one file at the output path (the host merge).
  std::function<Future<void>(std::vector<std::string>, std::string)> mergeFiles;
  // The given files whose audio track holds no audio at all (a recording cut off before its
  // first packet); none when it cannot tell, or when unset.
  std::function<Future<std::vector<std::string>>(std::vector<std::string>)> filesWithoutAudio;
  // The seconds of audio in each given file, in order (none for an unreadable one); empty when it
  // cannot tell, or when unset.
  std::function<Future<std::vector<std::optional<double>>>(std::vector<std::string>)> audioSeconds;
  std::function<void(const LoggingEvent&)> log;
  std::function<std::optional<std::string>()> userId;
  // The note by id; none when it does not exist (a failure also counts as none for the callers).
  std::function<Future<std::optional<NoteStatus>>(std::string)> getNote;
  // Local input paths of the user's notes in UPLOADING or ERROR (at most 500).
  std::function<Future<std::vector<std::string>>()> inFlightNotePaths;
  // (note id, local input path) of the user's notes made from a local file that are UPLOADING,
  // PROCESSING, COMPLETED or ERROR (at most 500).
  std::function<Future<std::vector<std::pair<std::string, std::string>>>()> notesWithLocalFiles;
  // Local input paths of the pending notes.
  std::function<Future<std::vector<std::string>>()> pendingNotePaths;
  // Removes the pending notes kept for the recording of that file name (its note was made).
  std::function<Future<void>(std::string fileName)> dropPendingNotesFor;
  // Whether the device reports that it has no network (false while it does not know).
  std::function<bool()> isOffline;
  // Local input paths of at most 10 of the user's notes in PROCESSING, COMPLETED or ARCHIVED
  // created at or after the time (milliseconds since the epoch), oldest first; raises on failure.
  std::function<Future<std::vector<std::string>>(std::string userId, std::int64_t sinceEpochMs)> notesCreatedAfterPaths;
  // The session id the recording controller holds, and the file it writes right now.
  std::function<std::optional<std::string>()> activeSessionId;
  std::function<std::vector<std::string>()> activeRecordingPaths;
  std::function<void(const std::vector<std::string>&)> stopPlaybackForFiles;
  // Background task around a merge: begin answers whether this call began one.
  std::function<Future<bool>()> beginBackgroundTask;
  std::function<Future<void>()> endBackgroundTask;
  // The remote flags read here, at each use.
  std::function<bool(const std::string& flag, bool fallback)> flag;
  std::function<std::optional<std::int64_t>()> velocityWindowMinutes;

  bool flagOn(const std::string& name, bool fallback) const { return flag ? flag(name, fallback) : fallback; }
  std::optional<std::string> user() const { return userId ? userId() : std::nullopt; }
  void emit(const LoggingEvent& e) const {
    if (log) log(e);
  }
  // A stored or listed path re-rooted by its file name under the documents folder.
  std::string reroot(const std::string& path) const;
};

// The file name of a path (the text after the last "/").
std::string baseName(const std::string& path);

// Whether a file exists with at least one byte.
bool nonEmptyFile(const std::string& path);

}  // namespace tess::app::recordings
