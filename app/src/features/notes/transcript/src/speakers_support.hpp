#pragma once
// What the speakers page, the identify-speakers banner, the file previews and the transcript tab
// share: the action row, the speaker separation's start and the preview views.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/toolkit/foundation.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class LoggingEvent;
class SingleNote;
struct Note;

ui::WidgetPtr transcriptIcon(const std::string& name, double size, ui::Color color);
void afterTranscriptFrame(std::function<void()> step);
// Counts the steps of the transcript's search bar (next or previous), so that the tab can bring
// an only match back into view: a step that leaves the search as it was tells nothing else.
ui::ValueNotifier<int>& transcriptSearchSteps();
void logTranscriptEvent(ProviderContainer& container, const LoggingEvent& event);

// A tappable card: a round icon, a title and an optional subtitle (one line each) and a chevron
// or `trailing`; without `onTap` it is inert.
struct TranscriptActionRowArgs {
  ui::Key key;
  std::string icon;  // a line icon's name ("microphone-stage")
  std::string title;
  std::optional<std::string> subtitle;
  std::function<void()> onTap;
  ui::WidgetPtr trailing;
};
ui::WidgetPtr TranscriptActionRow(TranscriptActionRowArgs args);

// The speaker separation's output of a note.
bool isGeneratingDiarization(const Note& note);    // "INITIAL" or "PROCESSING"
bool needsDiarizationGeneration(const Note& note);  // absent or "ERROR"
bool isDiarizationReady(const Note& note);          // "COMPLETED"

// Asks the back end to separate the speakers: none when it took the job, else the error text (a
// refusal without one reads "validation_failure"). Fails on unexpected errors.
Future<std::optional<std::string>> startDiarizationGeneration(ProviderContainer& container, const std::string& noteId);

// The transcript tab shows the banner on a note whose speakers can be separated and are not yet
// (or while a start from the banner waits for the job to show up).
bool showsIdentifySpeakersBanner(ProviderContainer& container, const Note& note);
ui::WidgetPtr IdentifySpeakersBanner(std::shared_ptr<SingleNote> note);

// The uploaded PDF or image of a document note: alone, filling the tab, when no text was
// extracted and the upload is reachable; else as a header above the extracted text (the heading
// alone when the upload is unreachable). None for other notes.
ui::WidgetPtr fullOriginalPreview(const Note& note);
ui::WidgetPtr originalPreviewHeader(const Note& note, double screenHeight);

}  // namespace tess::app
