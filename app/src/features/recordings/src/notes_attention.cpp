/*
 * Reduces the counts of pending notes, interrupted recordings and orphans to one state, leaving a
 * count untouched when its switch is off. The composition derived from that state tells whether
 * notes, recordings or both need attention.
 */
#include "tess/app/features/recordings/notes_attention.hpp"

#include <algorithm>

namespace tess::app::recordings {

NotesAttentionComposition NotesAttentionState::composition() const {
  const bool recordings = interruptedRecordingsCount >= 1 || orphanedRecordingsCount >= 1;
  if (recordings && pendingNotesCount > 0) return NotesAttentionComposition::mixed;
  // With all counts at zero this still answers notes, so the composition alone does not show that
  // anything needs attention.
  return recordings ? NotesAttentionComposition::recordings : NotesAttentionComposition::notes;
}

std::string NotesAttentionState::toString() const {
  return "NotesAttentionState(pendingNotesCount: " + std::to_string(pendingNotesCount) +
         ", interruptedRecordingsCount: " + std::to_string(interruptedRecordingsCount) +
         ", orphanedRecordingsCount: " + std::to_string(orphanedRecordingsCount) + ")";
}

bool countsForAttention(const OrphanedRecording& orphan, std::chrono::system_clock::time_point nowLocal) {
  // 2592000 seconds are 30 days of 86400. The comparison below is strict, so a segment modified
  // exactly at the cutoff no longer counts.
  const auto cutoff = nowLocal - std::chrono::seconds(2592000);
  return orphan.kind == OrphanedRecordingKind::segment && orphan.sizeBytes >= OrphanedRecordings::minimumRescueBytes &&
         orphan.modifiedAt > cutoff;
}

NotesAttentionState computeNotesAttention(const NotesAttentionInputs& in, std::chrono::system_clock::time_point nowLocal) {
  NotesAttentionState s;
  if (in.pendingEnabled) s.pendingNotesCount = in.pendingCount;
  if (in.segmentedEnabled) s.interruptedRecordingsCount = in.interruptedCount.value_or(0);
  if (in.orphanBannerEnabled && in.orphans)
    s.orphanedRecordingsCount = std::count_if(in.orphans->begin(), in.orphans->end(),
                                              [&](const OrphanedRecording& o) { return countsForAttention(o, nowLocal); });
  return s;
}

}  // namespace tess::app::recordings
