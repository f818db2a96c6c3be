#pragma once
// The parts of the note page that stand in for content or show it: the loading view of a note
// still being made, the face of an output being produced or missing, the error state of a failed
// note, the summary as Markdown and the stored transcript.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;
struct ProcessingProgress;
struct SummaryData;
struct TranscriptSearchState;
struct MatchPosition;
enum class NoteOutputType;

// The full face of a note still being uploaded or processed; with its progress, the bar and the
// remaining time.
// The device's upload of a note: bytes sent of the total, and whether it is running.
struct NoteUploadEntry {
  std::int64_t sentBytes = 0;
  std::int64_t totalBytes = 0;
  bool running = false;
};
ui::WidgetPtr NoteLoadingView(const Note& note, bool uploadRunning = false, const ProcessingProgress* progress = nullptr,
                              std::optional<NoteUploadEntry> upload = std::nullopt);
// The upload of a note on this device, when there is one; the app binds it to its upload
// pipeline (by default there is none).
extern const Provider<std::function<std::optional<NoteUploadEntry>(const std::string& noteId)>> noteUploadEntryProvider;

// The animations of a note or an output being made.
inline constexpr const char* kUploadingAnimation = "assets/lottie/uploading.json";
inline constexpr const char* kProcessingAnimation = "assets/lottie/processing.json";

// An output being produced: the status line rotates every 5 s while `isProcessing`. Given the
// note, it fills the height it is given (70 % of the screen where that is unbounded) and shows a
// tip card for the note near the bottom.
class OutputProcessingWidget : public ui::StatefulWidget {
 public:
  OutputProcessingWidget(NoteOutputType kind, bool isProcessing, ui::Key key = {}, std::shared_ptr<const Note> note = nullptr);
  std::unique_ptr<ui::StateBase> createState() const override;
  NoteOutputType kind;
  bool isProcessing;
  std::shared_ptr<const Note> note;
};

ui::WidgetPtr NoOutputWidget(NoteOutputType kind);

struct NoteErrorActions {
  std::function<void()> openSampleNote;
  std::function<void()> openBestPractices;
  std::function<void()> retry;
  std::function<void()> remove;
};
ui::WidgetPtr NoteErrorStateView(const Note& note, bool canReprocess, NoteErrorActions actions);

// While the summary is searched: its state, and where each block's height goes.
struct SummarySearchView {
  std::shared_ptr<const TranscriptSearchState> state;
  std::function<void(int block, double height)> onBlockLayout;
};
// The gap between the summary's blocks while it is searched.
inline constexpr double kSummarySearchBlockGap = 12;

// The summary as selectable Markdown, right-to-left for the right-to-left languages, followed by
// an empty marker carrying `endAnchor`; its selection menu logs Copy and offers "Share/Export".
// While searched, its plain blocks (one per paragraph) with the matches marked and no marker.
ui::WidgetPtr SummaryOutputView(const Note& note, const SummaryData& summary, ui::Key endAnchor = {},
                                SummarySearchView search = {});

// A text with its search matches marked (UTF-16 offsets), the current one in its own colour.
ui::WidgetPtr highlightedSearchText(const std::string& text, const std::vector<MatchPosition>& matches,
                                    const std::optional<MatchPosition>& current, ui::Key key = {});

// The stored transcript as plain paragraphs (what the transcript tab shows until its own views
// exist); the processing face while it is made, the no-output line without one.
ui::WidgetPtr StoredTranscriptView(const Note& note);

}  // namespace tess::app
