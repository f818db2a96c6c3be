#pragma once
// What on the device still waits for the user before it becomes a note: pending notes,
// interrupted recording sessions and rescuable orphaned recordings.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/recordings/orphaned_recordings.hpp"

namespace tess::app::recordings {

enum class NotesAttentionComposition { notes, recordings, mixed };

struct NotesAttentionState {
  std::int64_t pendingNotesCount = 0;
  std::int64_t interruptedRecordingsCount = 0;
  std::int64_t orphanedRecordingsCount = 0;

  std::int64_t total() const { return pendingNotesCount + interruptedRecordingsCount + orphanedRecordingsCount; }
  bool hasAny() const { return total() >= 1; }
  bool hasOnlyPending() const { return pendingNotesCount >= 1 && interruptedRecordingsCount == 0 && orphanedRecordingsCount == 0; }
  bool hasOnlyInterrupted() const { return interruptedRecordingsCount >= 1 && pendingNotesCount == 0 && orphanedRecordingsCount == 0; }
  bool hasOnlyOrphaned() const { return orphanedRecordingsCount >= 1 && pendingNotesCount == 0 && interruptedRecordingsCount == 0; }
  NotesAttentionComposition composition() const;
  std::string toString() const;
  bool operator==(const NotesAttentionState&) const = default;
};

// Rescuable orphans: segment sets of at least 49152 bytes modified within the last 30 days.
bool countsForAttention(const OrphanedRecording& orphan, std::chrono::system_clock::time_point nowLocal);

struct NotesAttentionInputs {
  bool pendingEnabled = true;
  bool segmentedEnabled = true;
  bool orphanBannerEnabled = true;
  std::int64_t pendingCount = 0;
  // None while loading or failed.
  std::optional<std::int64_t> interruptedCount;
  const std::vector<OrphanedRecording>* orphans = nullptr;
};
NotesAttentionState computeNotesAttention(const NotesAttentionInputs& in, std::chrono::system_clock::time_point nowLocal);

}  // namespace tess::app::recordings
