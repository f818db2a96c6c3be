#pragma once
// The saved-recordings store: one small record per kept recording file in the preference
// "saved_recordings", newest first, at most 20. Implements the recording's SavedRecordingsPort.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"

namespace tess::app::recordings {

class RecoveryLimitCooldown;

struct SavedRecording {
  std::string path;       // the file name only
  std::string createdAt;  // local ISO-8601 with fractional seconds, no zone
  std::int64_t size = 0;
  std::optional<std::int64_t> elapsedTime;  // ms
  std::optional<std::string> noteId;
  // The stop asked for a note and could not make it (no network): the note is made as soon as
  // the device is back online. Stored as "waitingUpload" only while set.
  bool waitingUpload = false;
  bool uploading = false;  // memory only
  bool operator==(const SavedRecording&) const = default;

  // JSON text with keys path, createdAt, size, elapsedTime, noteId (absent values as null), and
  // "waitingUpload" true while the record waits for the network.
  std::string toJsonText() const;
  // Throws std::invalid_argument for text that is not a record.
  static SavedRecording fromJsonText(const std::string& text);
};

// The saved file is gone at upload time ("error_fileNotExist").
class FileDoesNotExistException : public std::runtime_error {
 public:
  FileDoesNotExistException() : std::runtime_error("FileDoesNotExistException") {}
};

// A note creation of a listed recording: the note id, or none.
using RecordingNoteCreation = std::function<Future<std::optional<std::string>>()>;

struct UploadRecordingOptions {
  // Made without the user at the screen (the network came back): the new note does not open.
  bool background = false;
};

struct ClearableSummary {
  std::int64_t excludedCount = 0;
  std::set<std::string> paths;
  std::int64_t sizeBytes = 0;
  bool operator==(const ClearableSummary&) const = default;
};

class SavedRecordingsService : public recording::SavedRecordingsPort,
                               public std::enable_shared_from_this<SavedRecordingsService> {
 public:
  static constexpr const char* prefsKey = "saved_recordings";
  static constexpr std::size_t maxRecords = 20;

  SavedRecordingsService(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<RecoveryLimitCooldown> cooldown);

  // The list as stored (unreadable elements are skipped).
  std::vector<SavedRecording> readStored() const;
  const std::vector<SavedRecording>& records() const { return records_; }
  // Called after every change of the list.
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  Future<void> saveRecording(std::string fullPath, Duration elapsed) override;
  Future<void> saveRecordingOptional(std::string fullPath, std::optional<Duration> elapsed);
  Future<void> associateNoteId(std::string path, std::string noteId) override;
  // Marks the records of the file (full path or name) that have no note as waiting for the
  // network.
  Future<void> markWaitingUpload(std::string path) override;
  void invalidateInterruptedRecordings() override;
  void setOnInterruptedInvalidated(std::function<void()> f) { onInterrupted_ = std::move(f); }

  Future<std::optional<std::string>> uploadRecording(std::string path, UploadRecordingOptions options = {});
  // Runs `create` as the one note creation of the recording `path` (full path or name) at a
  // time: while one runs, another call waits for it and gets its note id instead of making a
  // second note. A note the file already has is the answer without `create`: the note its record
  // names while the back end still has it, or a note made from the file that the record never
  // learnt of (a kill between the note's creation and its link); one still waiting for its file
  // gets its upload. A note id links the file's records to the note, ends their wait for the
  // network and drops the pending notes kept for the file.
  Future<std::optional<std::string>> createNoteOnce(std::string path, RecordingNoteCreation create);
  // The records waiting for the network, newest first.
  std::vector<SavedRecording> waitingRecords() const;
  Future<void> deleteRecording(std::string path);
  Future<void> clearProcessedRecordings(std::set<std::string> paths);
  Future<void> deleteAllRecordingFiles();
  Future<void> validateAndCleanOrphanedRecordings();
  // Links each record without a note to the note made from its file, when one exists: a note
  // whose creation finished just before the app ended was never linked, and the record would
  // otherwise offer a second note.
  Future<void> linkNotesMadeFromRecords();
  Future<ClearableSummary> clearableSummary();
  // Whether a file name (or the name of a path) is listed.
  bool lists(const std::string& path) const;

 private:
  Future<void> persist(std::vector<SavedRecording> list);
  Future<void> evict(std::vector<SavedRecording> evictable);
  void deleteLocalFile(const std::string& path);
  void setRecords(std::vector<SavedRecording> list);
  void markUploading(const std::string& path, bool on);
  Future<void> linkNote(std::string name, std::string noteId);
  struct ExistingNote {
    std::string id;
    bool waitsForFile = false;  // UPLOADING or ERROR
  };
  Future<std::optional<ExistingNote>> existingNoteOf(std::string name);

  std::shared_ptr<RecordingsEnv> env_;
  std::shared_ptr<RecoveryLimitCooldown> cooldown_;
  std::vector<SavedRecording> records_;
  std::vector<std::function<void()>> listeners_;
  std::function<void()> onInterrupted_;
  bool validating_ = false;
  // The note creations running, by file name.
  std::map<std::string, Future<std::optional<std::string>>> creating_;
};

// Note states whose audio is safe at the back end (eviction, clearing, deletion without warning).
bool noteHoldsAudio(const NoteStatus& note);

}  // namespace tess::app::recordings
