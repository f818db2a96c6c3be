#pragma once
// The parts of the note page that stand in for content or show it: the loading view of a note
// still being made, the face of an output being produced or missing, the error state of a failed
// note, the summary as Markdown and the stored transcript.
#include <functional>
#include <optional>
#include <string>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;
struct ProcessingProgress;
struct SummaryData;
enum class NoteOutputType;

// The full face of a note still being uploaded or processed; with its progress, the bar and the
// remaining time.
ui::WidgetPtr NoteLoadingView(const Note& note, bool uploadRunning = false, const ProcessingProgress* progress = nullptr);

// An output being produced: the status line rotates every 5 s while `isProcessing`.
class OutputProcessingWidget : public ui::StatefulWidget {
 public:
  OutputProcessingWidget(NoteOutputType kind, bool isProcessing, ui::Key key = {});
  std::unique_ptr<ui::StateBase> createState() const override;
  NoteOutputType kind;
  bool isProcessing;
};

ui::WidgetPtr NoOutputWidget(NoteOutputType kind);

struct NoteErrorActions {
  std::function<void()> openSampleNote;
  std::function<void()> openBestPractices;
  std::function<void()> retry;
  std::function<void()> remove;
};
ui::WidgetPtr NoteErrorStateView(const Note& note, bool canReprocess, NoteErrorActions actions);

// The summary as selectable Markdown, right-to-left for the right-to-left languages, followed by
// an empty marker carrying `endAnchor`.
ui::WidgetPtr SummaryOutputView(const Note& note, const SummaryData& summary, ui::Key endAnchor = {});

// The stored transcript as plain paragraphs (what the transcript tab shows until its own views
// exist); the processing face while it is made, the no-output line without one.
ui::WidgetPtr StoredTranscriptView(const Note& note);

}  // namespace tess::app
