#pragma once
// What the recordings screens derive from their data, apart from the widgets: texts of durations,
// sizes, ages and dates, the share name, the saved tile's status, the found recordings that a
// bulk discard may take, and the banner's first-sight log.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/recordings/notes_attention.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {
class AppLocalizations;
}

namespace tess::app::recordings {

// The card of a found recording on the saved recordings page: its player row, its hint and its
// buttons (keyed by the recording's id).
ui::WidgetPtr foundRecordingCard(OrphanedRecording orphan, bool recovering, std::function<void()> onRecover,
                                 std::function<void()> onExport, std::function<void()> onDiscard);

// "MM:SS", from one hour on "HH:MM:SS", every part two digits.
std::string formatRecordingDuration(Duration d);
// One decimal: "KB" below 1 MiB, "GB" from 1 GiB, else "MB".
std::string formatRecordingSize(std::int64_t bytes);
// "Just now", "{n} minutes ago", "{n} hours ago" or "{n} days ago" from the whole minutes between.
std::string formatRecordingAge(const AppLocalizations& l, std::chrono::system_clock::time_point then,
                               std::chrono::system_clock::time_point now);
// A stored local "createdAt" as the notes list writes a note's date: "HH:mm" on the day of
// `nowLocal` (local wall time), else the day, the catalogue's month abbreviation and the year
// with the time ("16 Dec 2025, 16:53"); the text as it is when it cannot be read.
std::string recordingDateText(const AppLocalizations& l, const std::string& createdAt, std::chrono::system_clock::time_point nowLocal);
// The moment of a stored local "createdAt" (now when it cannot be read).
std::chrono::system_clock::time_point recordTimeOf(const std::string& createdAt);
// "Tessivane_Recording_YYYY-MM-DD_HH-mm-ss" and the file's extension (".m4a" without one).
std::string recordingShareName(const std::string& createdAt, const std::string& path);

// The found recordings, in order, whose id is not in `recovering`.
std::vector<OrphanedRecording> computeBulkDiscardable(const std::vector<OrphanedRecording>& found,
                                                      const std::set<std::string>& recovering);
// One line per linked record (path|noteId|uploading|size): the clearable set is recomputed when it changes.
std::string clearableTrigger(const std::vector<SavedRecording>& records);

// What the saved recordings page's body shows above or instead of its lists.
struct SavedPageLoading {
  bool spinner = false;     // the progress spinner at the top of the list
  bool emptyState = false;  // the empty state in place of the list
};
// The spinner while the interrupted sessions load, or while the found recordings load with no
// session and no saved recording to show; the empty state only with nothing to show and nothing loading.
SavedPageLoading savedPageLoading(bool sessionsLoading, bool foundLoading, std::size_t sessions, std::size_t found,
                                  std::size_t saved);

enum class ChipTone { success, warning, neutral };
struct TileStatus {
  bool archived = false;
  std::optional<std::string> unavailable;  // "stream_error" or "processing_error"
  std::optional<std::string> title;        // of a completed note
  std::optional<std::pair<std::string, ChipTone>> chip;
};
// The saved tile's status from its record and the live value of its note (null without one).
TileStatus tileStatus(const SavedRecording& r, const SingleNote::State* live, const AppLocalizations& l);

// The banner logs its first sight, and again only when a kind appears that the last log lacked.
class AttentionPresenceLog {
 public:
  bool shouldLog(const NotesAttentionState& s);

 private:
  std::optional<std::array<bool, 3>> last_;
};

}  // namespace tess::app::recordings
