#include "tess/app/features/notes/detail/note_detail_views.hpp"

#include <random>

#include "detail_support.hpp"
#include "tess/app/features/notes/detail/protips.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/outputs/processing_progress.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

const AppLocalizations& detailText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

WidgetPtr detailIcon(const std::string& asset, double size, Color color) {
  return Icon(IconData{asset}, {.size = size, .color = color});
}

namespace {

WidgetPtr centredText(std::string text, TextStyle style, Key key = {}) {
  return Text(std::move(text), {.key = std::move(key), .style = style, .textAlign = TextAlign::center});
}

TextStyle kTitle() { return TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = ink}; }
TextStyle kBody() { return TextStyle{.fontSize = 15, .color = ink}; }
TextStyle kMuted() { return TextStyle{.fontSize = 14, .color = muted}; }

}  // namespace

// ---- loading view ----

WidgetPtr NoteLoadingView(const Note& note, bool uploadRunning, const ProcessingProgress* progressIn) {
  std::optional<ProcessingProgress> progress;
  if (progressIn) progress = *progressIn;
  return Builder([note, uploadRunning, progress](BuildContext& context) -> WidgetPtr {
    const auto& l = detailText(context);
    const LoadingStage stage = resolveLoadingStage(note, uploadRunning);
    const std::string subtitle = progress ? loadingSubtitle(stage, progress->isOvershoot, progress->displayedRemainingSeconds, l)
                                          : loadingSubtitle(stage, false, std::nullopt, l);
    WidgetList column;
    column.push_back(centredText(subtitle, kMuted(), ValueKey(std::string("stage_") + std::to_string(int(stage)))));
    column.push_back(Spacer());
    column.push_back(Center(SizedBox({.width = 64, .height = 64, .child = CircularProgressIndicator()})));
    column.push_back(SizedBox({.height = 24}));
    column.push_back(centredText(loadingTitle(stage, note, l), kTitle()));
    column.push_back(SizedBox({.height = 24}));
    column.push_back(ProtipCard(note, stage == LoadingStage::uploading    ? ProtipPhase::uploading
                                      : stage == LoadingStage::processing ? ProtipPhase::processing
                                                                          : ProtipPhase::creating));
    if (progress && progress->hasValidEstimate) {
      column.push_back(SizedBox({.height = 16}));
      column.push_back(LinearProgressIndicator({.key = ValueKey("processing_progress"), .value = progress->progress}));
    }
    column.push_back(Spacer());
    return Padding(EdgeInsets::all(24), Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column}));
  });
}

// ---- output processing ----

namespace {

class OutputProcessingState : public State<OutputProcessingWidget> {
 public:
  void initState() override { restartTimer(); }
  void didUpdate(const OutputProcessingWidget& old) override {
    if (old.isProcessing != widget().isProcessing) restartTimer();
  }
  void dispose() override { timer_.cancel(); }
  WidgetPtr build(BuildContext& context) override {
    const auto messages = outputProcessingMessages(widget().kind, detailText(context));
    if (message_.empty() && !messages.empty()) {
      static std::mt19937 rng{std::random_device{}()};
      message_ = messages[std::uniform_int_distribution<std::size_t>(0, messages.size() - 1)(rng)];
    }
    messages_ = messages;
    return Center(Column({.mainAxisSize = MainAxisSize::min,
                          .children = {SizedBox({.width = 48, .height = 48, .child = CircularProgressIndicator()}),
                                       SizedBox({.height = 16}), centredText(message_, kBody(), ValueKey(message_))}}));
  }

 private:
  void restartTimer() {
    timer_.cancel();
    if (!widget().isProcessing) return;
    timer_ = Timer::periodic(std::chrono::seconds(5), [this](Timer&) {
      if (!mounted()) return;
      setState([this] { message_ = nextRotatingMessage(messages_, message_); });
    });
  }
  Timer timer_;
  std::string message_;
  std::vector<std::string> messages_;
};

}  // namespace

OutputProcessingWidget::OutputProcessingWidget(NoteOutputType kind, bool isProcessing, Key key)
    : StatefulWidget(std::move(key)), kind(kind), isProcessing(isProcessing) {}

std::unique_ptr<StateBase> OutputProcessingWidget::createState() const {
  return std::make_unique<OutputProcessingState>();
}

WidgetPtr NoOutputWidget(NoteOutputType kind) {
  return Builder([kind](BuildContext& context) -> WidgetPtr {
    return Center(Padding(EdgeInsets::all(24), centredText(noOutputText(kind, detailText(context)), kMuted())));
  });
}

// ---- error state ----

namespace {

WidgetPtr warningRow(std::string text) {
  return Container({.padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = warningBg, .borderRadius = BorderRadius::circular(14)},
                    .child = Row({.spacing = 12,
                                  .children = {detailIcon("assets/icons/phosphor/fill/warning.svg", 22, Color(0xFFB26A00)),
                                               Expanded(Text(std::move(text), {.style = kBody()}))}})});
}

WidgetPtr actionRow(const std::string& icon, std::string text, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::all(14),
                           .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(14)},
                           .child = Row({.spacing = 12,
                                         .children = {detailIcon(icon, 20, accent), Expanded(Text(std::move(text), {.style = kBody()})),
                                                      detailIcon("assets/icons/phosphor/regular/caret-right.svg", 16, muted)}})})});
}

WidgetPtr button(const std::string& icon, std::string label, std::function<void()> onTap, bool primary) {
  const Color fg = primary ? Colors::white : danger;
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::symmetric(20, 14),
                           .decoration = BoxDecoration{.color = primary ? accent : page_palette::card,
                                                       .border = primary ? std::nullopt : std::optional<Border>(Border::all(1, danger)),
                                                       .borderRadius = BorderRadius::circular(28)},
                           .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                         .spacing = 8,
                                         .children = {detailIcon(icon, 18, fg),
                                                      Text(std::move(label), {.style = TextStyle{.fontSize = 16,
                                                                                                 .fontWeight = FontWeight::w600,
                                                                                                 .color = fg}})}})})});
}

}  // namespace

WidgetPtr NoteErrorStateView(const Note& note, bool canReprocess, NoteErrorActions actions) {
  return Builder([note, canReprocess, actions](BuildContext& context) -> WidgetPtr {
    const auto& l = detailText(context);
    WidgetList column;
    column.push_back(warningRow(NoteErrorTexts::getWarningMessage(note, l)));
    column.push_back(actionRow("assets/icons/phosphor/regular/file-text.svg", l.noteError_checkSampleNote(), actions.openSampleNote));
    if (NoteErrorTexts::isAudioRelatedError(note))
      column.push_back(
          actionRow("assets/icons/phosphor/regular/lightbulb.svg", l.noteError_seeBestPractices(), actions.openBestPractices));
    column.push_back(SizedBox({.height = 24}));
    column.push_back(button(NoteErrorTexts::getRetryIcon(note, canReprocess),
                            NoteErrorTexts::getRetryLabel(note, canReprocess, l), actions.retry, true));
    column.push_back(button("assets/icons/phosphor/regular/trash.svg", l.noteOptions_delete(), actions.remove, false));
    return Padding(EdgeInsets::all(16),
                   Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = column}));
  });
}

// ---- summary ----

WidgetPtr SummaryOutputView(const Note& note, const SummaryData& summary, Key endAnchor) {
  const bool rtl = RtlUtils::isRtlLanguage(summary.language);
  MarkdownBodyWidget::Args body;
  body.key = ValueKey("summary_markdown_" + note.id);
  body.data = summary.summary;
  return Column({.key = ValueKey("summary_output"),
                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                 .textDirection = rtl ? ui::TextDirection::rtl : ui::TextDirection::ltr,
                 .children = {MarkdownBodyWidget(std::move(body)),
                              SizedBox({.key = std::move(endAnchor), .height = 0})}});
}

// ---- transcript ----

WidgetPtr StoredTranscriptView(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::transcript);
  std::optional<TranscriptionData> data = out ? transcriptionData(*out) : std::nullopt;
  if (!data) return NoOutputWidget(NoteOutputType::transcript);
  if (out->state == NoteOutputState::processing || out->state == NoteOutputState::initial)
    return OutputProcessingWidget(NoteOutputType::transcript, true);
  auto segments = std::make_shared<const std::vector<TranscriptionSegment>>(std::move(data->segments));
  const bool rtl = RtlUtils::isRtlLanguage(data->language);
  return ListView::builder(
      ScrollViewArgs{.key = ValueKey("transcript_list"), .padding = EdgeInsets::all(16)},
      ListBuilderArgs{.itemCount = static_cast<int>(segments->size()),
                      .itemBuilder = [segments, rtl](BuildContext&, int i) -> WidgetPtr {
                        return Padding(EdgeInsets::fromLTRB(0, 0, 0, 12),
                                       Text((*segments)[i].text, {.style = kBody(),
                                                                  .textDirection = rtl ? ui::TextDirection::rtl
                                                                                       : ui::TextDirection::ltr}));
                      }});
}

}  // namespace tess::app
