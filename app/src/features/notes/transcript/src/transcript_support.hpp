#pragma once
// What the transcript tab's pieces share: the texts, the colours, a labelled button, and the
// sheets and pages the tab opens.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/runtime/future.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {
class WidgetRef;
}

namespace tess::app {

class AppLocalizations;
class SingleNote;
class SpeakerEdits;
class GlobalNotificationManager;

const AppLocalizations& transcriptText(ui::BuildContext& context);

namespace transcript_style {
using page_palette::accent;
using page_palette::ink;
using page_palette::line;
using page_palette::muted;
using page_palette::surface;
inline const ui::Color matchFill = ui::Color(0xFFFFE58A);
inline const ui::Color currentFill = ui::Color(0xFFFFB020);
}  // namespace transcript_style

// The user's recent note languages, watched (none while they load or when they failed).
std::vector<std::string> watchRecentNoteLanguages(ui::WidgetRef& ref);

// A rounded text button; dimmed and inert without an action.
ui::WidgetPtr transcriptChip(const std::string& key, const std::string& label, std::function<void()> onTap,
                             bool selected = false);

// A question with "Cancel" and one answer; completes with true only for the answer.
Future<bool> askTranscriptQuestion(ui::BuildContext& context, std::string title, std::string content,
                                   std::string answer, bool destructive = false);

// One segment as the tab shows it (the translation when that is shown).
struct ShownSegment {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speakerId;  // set in the speaker view
  std::optional<std::string> speakerName;
};

// One segment row of a transcript list, plain (time label above) or by speaker (dot, name, time).
struct TranscriptRowInputs {
  int index = 0;
  const ShownSegment* segment = nullptr;
  bool active = false;
  bool speakerView = false;
  bool hideSpeaker = false;  // speaker view: the time alone above the text
  bool showTime = true;      // speaker view: the start time beside the speaker
  std::optional<std::string> timeLabel;  // plain view: shown above the segment
  std::string speakerLabel;
  std::vector<MatchPosition> matches;
  std::optional<MatchPosition> current;
  std::function<void()> onTap;       // the text tapped: play from the segment's start
  std::function<void()> onTimeTap;   // the time label tapped: the same, told apart in the log
  std::function<void()> onSpeakerTap;  // an editable speaker: its chip shows a pencil
  ui::WidgetPtr hint;  // under the speaker line
  std::function<void(double)> onTextHeight;  // the laid-out height of the segment's text
};
ui::WidgetPtr transcriptSegmentRow(TranscriptRowInputs in);

// Everything the sheets need to edit the speakers of a note and announce the outcome.
struct SpeakerSheetContext {
  std::shared_ptr<SingleNote> note;
  std::shared_ptr<SpeakerEdits> edits;
  std::shared_ptr<GlobalNotificationManager> banners;
  std::function<void()> changed;  // after an optimistic edit (the tab rebuilds)
  // False when the note's audio is known to be gone: the sheet then plays no samples.
  bool audioAvailable = true;
};

struct TranscriptPlaybackPort;
// Listens to the player through `port` (when it can be listened to) and calls `moved` while
// `mounted` answers true; the answer stops listening (empty when there is nothing to listen to).
std::function<void()> listenToPlaybackPort(const std::shared_ptr<const TranscriptPlaybackPort>& port,
                                           std::function<bool()> mounted, std::function<void()> moved);

void showManageSpeakersSheet(ui::BuildContext& context, SpeakerSheetContext sheet);
void showSegmentSpeakerSheet(ui::BuildContext& context, SpeakerSheetContext sheet, std::int64_t segmentIndex,
                             bool renameAll = false);

// The one-time invitation to name the speakers, on the first row of a speaker view: for an
// editable note with speakers shown whose first segment has no name, while the flag is on and
// the user has not tapped it yet. A tap dismisses it for good and opens the renaming of the first
// segment's speaker in all its segments.
bool showsSpeakerRenameHint(ui::WidgetRef& ref, bool editable, const std::vector<ShownSegment>& shown);
void openSpeakerRenameHint(ui::BuildContext& context, SpeakerSheetContext sheet);
ui::WidgetPtr speakerRenameHintChip(const std::string& text, std::function<void()> onTap);

// Opens the transcript editor page of the note named in `args`.
struct TranscriptEditorArgs;
void openTranscriptEditor(ui::BuildContext& context, TranscriptEditorArgs args);

}  // namespace tess::app
