/*
 * Draws what a note's detail page shows at a given moment: a loading view, a rotating line while
 * an output is made, an empty notice, the error state, the summary and the stored transcript. Most
 * of it is functions that copy their inputs into a Builder, because the texts need a BuildContext
 * that exists only when the tree is built. OutputProcessingWidget is the exception: its state owns
 * a timer and the message on screen. The summary has two forms, rendered markdown and plain blocks
 * with search marks, and match positions are counted in UTF-16 units while the strings are UTF-8,
 * so they are converted before any cutting.
 */
#include "tess/app/features/notes/detail/note_detail_views.hpp"

#include <limits>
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
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// Gives the texts for the context's language, or English when no AppLocalizations is found above
// it. The English set is built on the first such call and kept in a static, so the returned
// reference stays valid; a reference from the tree belongs to the tree and should not be kept by
// callbacks that outlive it.
const AppLocalizations& detailText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

WidgetPtr detailIcon(const std::string& asset, double size, Color color) {
  return Icon(IconData{asset}, {.size = size, .color = color});
}

namespace {

// The key matters where the text sits in an AnimatedSwitcher: the switcher tells an old child from
// a new one by it, so a caller that wants a fade has to change the key along with the text.
WidgetPtr centredText(std::string text, TextStyle style, Key key = {}) {
  return Text(std::move(text), {.key = std::move(key), .style = style, .textAlign = TextAlign::center});
}

TextStyle kTitle() { return TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = ink}; }
TextStyle kBody() { return TextStyle{.fontSize = 15, .color = ink}; }
TextStyle kMuted() { return TextStyle{.fontSize = 14, .color = muted}; }

}  // namespace

// ---- loading view ----

const Provider<std::function<std::optional<NoteUploadEntry>(const std::string&)>> noteUploadEntryProvider(
    [](Ref&) { return std::function<std::optional<NoteUploadEntry>(const std::string&)>(); },
    {.name = "noteUploadEntryProvider"});

// progressIn may be null and is copied at once, because the Builder's function runs after this
// call has returned, when the pointed-to progress may be gone. The note and the upload entry are
// captured by value for the same reason.
WidgetPtr NoteLoadingView(const Note& note, bool uploadRunning, const ProcessingProgress* progressIn,
                          std::optional<NoteUploadEntry> upload) {
  std::optional<ProcessingProgress> progress;
  if (progressIn) progress = *progressIn;
  // Either source is enough: a running entry turns the flag on, but an entry that is not running
  // leaves the caller's flag as it was.
  if (upload && upload->running) uploadRunning = true;
  return Builder([note, uploadRunning, progress, upload](BuildContext& context) -> WidgetPtr {
    const auto& l = detailText(context);
    const LoadingStage stage = resolveLoadingStage(note, uploadRunning);
    // Without progress the subtitle is asked for with no overshoot and no remaining time, so it
    // can depend on the stage alone.
    const std::string subtitle = progress ? loadingSubtitle(stage, progress->isOvershoot, progress->displayedRemainingSeconds, l)
                                          : loadingSubtitle(stage, false, std::nullopt, l);
    // The two texts fade into the next stage's; within a stage a new text simply replaces the old.
    const std::string stageKey = std::string("stage_") + std::to_string(int(stage));
    WidgetList column;
    column.push_back(AnimatedSwitcher(std::chrono::milliseconds(300), centredText(subtitle, kMuted(), ValueKey(stageKey))));
    column.push_back(Spacer());
    column.push_back(Center(SizedBox({.width = 160,
                                      .height = 160,
                                      .child = LottieAnimation(stage == LoadingStage::uploading ? kUploadingAnimation
                                                                                                 : kProcessingAnimation,
                                                               true, true, ValueKey("note_loading_animation"))})));
    column.push_back(SizedBox({.height = 24}));
    // The title's key has its own suffix but changes with the same stage as the subtitle's, so the
    // two fade together.
    column.push_back(
        AnimatedSwitcher(std::chrono::milliseconds(300), centredText(loadingTitle(stage, note, l), kTitle(), ValueKey(stageKey + "_title"))));
    // The bytes sent so far, while this device uploads the note.
    if (stage == LoadingStage::uploading && upload) {
      // Both conditions are needed: the stage can be uploading through the flag alone, with no
      // entry, and then there are no byte counts to print.
      column.push_back(SizedBox({.height = 8}));
      column.push_back(centredText(uploadByteLine(upload->sentBytes, upload->totalBytes), kMuted(), ValueKey("upload_byte_line")));
    }
    column.push_back(SizedBox({.height = 24}));
    // Every stage other than uploading and processing is treated as creating here, so a newly
    // added LoadingStage would show the creating tips until it gets a case of its own.
    column.push_back(ProtipCard(note, stage == LoadingStage::uploading    ? ProtipPhase::uploading
                                      : stage == LoadingStage::processing ? ProtipPhase::processing
                                                                          : ProtipPhase::creating));
    // The bar needs a valid estimate, while the subtitle above uses the progress whether or not it
    // has one. So a note can show a subtitle made from its progress and still have no bar.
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

// Shows one waiting message at a time and swaps it every 5 seconds while the widget is processing.
// build picks the first message and refreshes the list; the timer only moves message_ on within
// that list.
class OutputProcessingState : public State<OutputProcessingWidget> {
 public:
  void initState() override { restartTimer(); }
  // Restarts only when the flag flips. Restarting at each parent redraw would push the next
  // message back by another 5 seconds every time, and with frequent redraws the line might not
  // change at all.
  void didUpdate(const OutputProcessingWidget& old) override {
    if (old.isProcessing != widget().isProcessing) restartTimer();
  }
  // The periodic callback holds a bare this, so the timer has to stop before the state goes away.
  void dispose() override { timer_.cancel(); }
  WidgetPtr build(BuildContext& context) override {
    const auto messages = outputProcessingMessages(widget().kind, detailText(context));
    // Chosen once and then kept, so a redraw does not change the line at random. The empty check
    // guards the range as well: size() - 1 on an empty list would wrap round to the largest
    // size_t. With 4 messages the range is 0 to 3, both ends included.
    if (message_.empty() && !messages.empty()) {
      // One generator for all instances, seeded on first use, so that two widgets opened one after
      // the other do not repeat the same starting message by sharing a seed.
      static std::mt19937 rng{std::random_device{}()};
      message_ = messages[std::uniform_int_distribution<std::size_t>(0, messages.size() - 1)(rng)];
    }
    // Saved for the timer's callback, which has no build context to fetch texts with. Refreshing
    // it in each build also means that after a language change the next tick picks from the new
    // texts.
    messages_ = messages;
    WidgetPtr animation = SizedBox({.width = 120,
                                    .height = 120,
                                    .child = LottieAnimation(kProcessingAnimation, true, true, ValueKey("output_processing_animation"))});
    // The line fades into the next one.
    WidgetPtr message = AnimatedSwitcher(std::chrono::milliseconds(500), centredText(message_, kBody(), ValueKey(message_)));
    const auto& note = widget().note;
    // The note is optional. Without it there is nothing to choose a tip for, so only the animation
    // and the message are drawn, in a column as small as its content.
    if (!note) {
      return Center(Column({.mainAxisSize = MainAxisSize::min,
                            .children = {animation, SizedBox({.height = 16}), message}}));
    }
    // With the note: the whole height it is given (70 % of the screen inside a scroll view), the
    // tip card near the bottom.
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    Container::Args box;
    box.key = ValueKey("output_processing_box");
    // Infinite width and height ask for all the room the parent offers. Inside a scroll view there
    // is no such limit in height, and the minimum set below is what gives the box its size.
    box.width = std::numeric_limits<double>::infinity();
    box.height = std::numeric_limits<double>::infinity();
    // On a screen 800 high this gives at least 560. Without media data no minimum is set.
    if (mq) box.minHeight = mq->size.height * 0.7;
    box.padding = EdgeInsets::fromLTRB(16, 0, 16, 16);
    // The two Spacers share what height is left, which centres the animation and message above the
    // card and pushes the card to the bottom.
    box.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                        .children = {Spacer(), Center(animation), SizedBox({.height = 16}), message, Spacer(),
                                     ProtipCard(*note, ProtipPhase::creating)}});
    return Container(std::move(box));
  }

 private:
  // Cancels first, so a restart cannot leave two timers changing the message. When processing has
  // ended it stops there, and the last message stays as it is.
  void restartTimer() {
    timer_.cancel();
    if (!widget().isProcessing) return;
    // The callback does its work only while mounted, since setState needs a state that is still in
    // the tree. It reads messages_ at each tick, not a copy taken when the timer started.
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

// note may be null; it is shared rather than copied, so a redraw of the page does not duplicate
// the whole note.
OutputProcessingWidget::OutputProcessingWidget(NoteOutputType kind, bool isProcessing, Key key, std::shared_ptr<const Note> note)
    : StatefulWidget(std::move(key)), kind(kind), isProcessing(isProcessing), note(std::move(note)) {}

std::unique_ptr<StateBase> OutputProcessingWidget::createState() const {
  return std::make_unique<OutputProcessingState>();
}

// Takes no context, so the text is looked up inside a Builder at the place where the widget ends
// up, and follows that place's language.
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

// The text is Expanded so that a long one wraps between the icon and the caret instead of pushing
// the caret out of the row.
WidgetPtr actionRow(const std::string& icon, std::string text, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::all(14),
                           .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(14)},
                           .child = Row({.spacing = 12,
                                         .children = {detailIcon(icon, 20, accent), Expanded(Text(std::move(text), {.style = kBody()})),
                                                      detailIcon("assets/icons/phosphor/regular/caret-right.svg", 16, muted)}})})});
}

// primary decides all the colours together: white on an accent fill without a border, or the
// danger colour for border, icon and label on the card colour. The error view uses the first for
// retry and the second for delete.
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

// canReprocess changes only the retry button's icon and label; the tap runs actions.retry in both
// cases, so the caller has to make that callback match what the label promises.
WidgetPtr NoteErrorStateView(const Note& note, bool canReprocess, NoteErrorActions actions) {
  return Builder([note, canReprocess, actions](BuildContext& context) -> WidgetPtr {
    const auto& l = detailText(context);
    WidgetList column;
    column.push_back(warningRow(NoteErrorTexts::getWarningMessage(note, l)));
    column.push_back(actionRow("assets/icons/phosphor/regular/file-text.svg", l.noteError_checkSampleNote(), actions.openSampleNote));
    // The best practices are about recording, so the row appears only when the error comes from
    // the audio; other errors go straight from the sample note to the buttons.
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

namespace {
// The transcript's search colours: every match, and the current one.
const Color kSearchMatchFill(0xFFFFE58A);
const Color kSearchCurrentFill(0xFFFFB020);
}  // namespace

// Returns one of two layouts. In search mode the markdown is flattened to plain blocks so that
// match offsets line up with the text on screen; otherwise the markdown is rendered with its
// selection menu. Both take their direction from the summary's language, not from the app's.
WidgetPtr SummaryOutputView(const Note& note, const SummaryData& summary, Key endAnchor, SummarySearchView search) {
  const bool rtl = RtlUtils::isRtlLanguage(summary.language);
  const ui::TextDirection direction = rtl ? ui::TextDirection::rtl : ui::TextDirection::ltr;
  // search.state may be null, which simply means no search.
  if (search.state && search.state->isSearchMode) {
    // Plain blocks with the matches marked; each block reports its height so that the page can
    // bring the current match into view.
    const std::vector<std::string> blocks = markdownToSearchBlocks(summary.summary);
    // Empty when there is no current match; then no block receives one and all matches get the
    // ordinary colour.
    const std::optional<MatchPosition> current = search.state->currentMatch();
    WidgetList children;
    // A match's segmentIndex is the index of a block in this list, so the matches must have been
    // found in the same markdownToSearchBlocks split of the same summary. With another split the
    // marks would land on the wrong text.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::vector<MatchPosition> mine;
      for (const MatchPosition& m : search.state->matches)
        if (m.segmentIndex == static_cast<std::int64_t>(i)) mine.push_back(m);
      // Only the block that holds the current match is told about it. With the current match in
      // block 2, blocks 0 and 1 get nullopt and mark theirs in the ordinary colour.
      const std::optional<MatchPosition> here =
          current && current->segmentIndex == static_cast<std::int64_t>(i) ? current : std::nullopt;
      WidgetPtr text = highlightedSearchText(blocks[i], mine, here, ValueKey("summary_search_block_" + std::to_string(i)));
      if (search.onBlockLayout) {
        // The callback and the index are copied into the listener, since layout happens after this
        // function and its search parameter are gone.
        text = LayoutListener([report = search.onBlockLayout, i](Size size) { report(static_cast<int>(i), size.height); },
                              std::move(text));
      }
      children.push_back(std::move(text));
    }
    return Column({.key = ValueKey("summary_output_search"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .textDirection = direction,
                   .spacing = kSummarySearchBlockGap,
                   .children = std::move(children)});
  }
  MarkdownBodyWidget::Args body;
  body.key = ValueKey("summary_markdown_" + note.id);
  body.data = summary.summary;
  return Builder([note, body, endAnchor = std::move(endAnchor), direction](BuildContext& context) mutable -> WidgetPtr {
    // The selection menu: Copy is logged, and "Share/Export" stands in for the platform's share.
    BuildContext* at = &context;
    // Starts as a function that does nothing, so the summary can also be drawn where no provider
    // scope or sink is available: the lookup throws, the exception is swallowed, and events are
    // dropped while the text still appears.
    std::function<void(const LoggingEvent&)> sink = [](const LoggingEvent&) {};
    try {
      sink = ProviderScope::containerOf(context).read(noteDetailEventSinkProvider);
    } catch (const std::exception&) {
    }
    const std::string type(note.input.type());
    // Takes just the id and the type, which is all the event needs, instead of a copy of the whole
    // note.
    body.onCopy = [sink, id = note.id, type] { sink(NoteDetailEvents::copy(id, type, "summary")); };
    // The press is logged before the sheet opens, so it counts even if the user closes the sheet
    // without sharing. The sheet's result is ignored.
    body.onShareExport = [sink, at, note, type] {
      sink(NoteDetailEvents::shareButtonPressed(note.id, type, "summary_selection_menu", "summary"));
      openNoteShareSheet(*at, note, NoteOutputType::summary).ignore();
    };
    body.shareLabel = detailText(context).transcript_shareExport();
    // The box of height 0 after the text carries endAnchor, which gives the caller a position for
    // the end of the summary without changing the layout. The search layout has no such anchor.
    return Column({.key = ValueKey("summary_output"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .textDirection = direction,
                   .children = {MarkdownBodyWidget(std::move(body)), SizedBox({.key = endAnchor, .height = 0})}});
  });
}

// Cuts the text into runs and colours the matched ones. Run positions are UTF-16 units but the
// string holds UTF-8 bytes, so each end is converted first: in "né x" the x is at unit 3 but at
// byte 4, because é takes two bytes. Cutting at unit positions could split a character.
WidgetPtr highlightedSearchText(const std::string& text, const std::vector<MatchPosition>& matches,
                                const std::optional<MatchPosition>& current, Key key) {
  const TextStyle base{.fontSize = 16, .color = ink, .height = 1.5};
  // Most of the work below is needless for a block without matches, so it becomes a plain Text in
  // the same base style.
  if (matches.empty()) return Text(text, {.key = std::move(key), .style = base});
  // The length has to be in UTF-16 units like the matches; text.size() would be too large as soon
  // as a character takes more than one byte.
  const auto units = static_cast<std::int64_t>(toUtf16(text).size());
  TextSpan root;
  for (const HighlightRun& run : buildSearchHighlightRuns(units, matches, current)) {
    const std::size_t from = utf8OffsetOfUtf16(text, run.start);
    const std::size_t to = utf8OffsetOfUtf16(text, run.end);
    TextSpan span{.text = text.substr(from, to - from)};
    // A match sets nothing but its background; size, colour and line height come from the base
    // style, so marked and unmarked text keep the same metrics and the lines do not move as the
    // current match changes.
    if (run.kind != HighlightRun::Kind::plain)
      span.style = TextStyle{.backgroundColor = run.kind == HighlightRun::Kind::current ? kSearchCurrentFill
                                                                                       : kSearchMatchFill};
    root.children.push_back(std::move(span));
  }
  return Text::rich(std::move(root), {.key = std::move(key), .style = base});
}

// ---- transcript ----

WidgetPtr StoredTranscriptView(const Note& note) {
  // Null when the note has no transcript output at all; that case falls through to the empty
  // notice below.
  const BaseOutputData* out = note.outputFor(NoteOutputType::transcript);
  // A transcript being made has no payload yet: its state decides before its data.
  if (out && (out->state == NoteOutputState::processing || out->state == NoteOutputState::initial))
    return OutputProcessingWidget(NoteOutputType::transcript, true);
  // Two cases end in the same notice: no output, and an output from which no transcription data
  // could be read.
  std::optional<TranscriptionData> data = out ? transcriptionData(*out) : std::nullopt;
  if (!data) return NoOutputWidget(NoteOutputType::transcript);
  // The list calls its item builder after this function has returned, so the segments live in a
  // shared vector that the builder keeps alive. Only the segments are moved out of data, so its
  // language can still be read on the next line.
  auto segments = std::make_shared<const std::vector<TranscriptionSegment>>(std::move(data->segments));
  const bool rtl = RtlUtils::isRtlLanguage(data->language);
  return ListView::builder(
      ScrollViewArgs{.key = ValueKey("transcript_list"), .padding = EdgeInsets::all(16)},
      ListBuilderArgs{.itemCount = static_cast<int>(segments->size()),
                      .itemBuilder = [segments, rtl](BuildContext&, int i) -> WidgetPtr {
                        // The direction is set on each text from the transcript's language, so a
                        // right-to-left transcript reads correctly even in a left-to-right app.
                        return Padding(EdgeInsets::fromLTRB(0, 0, 0, 12),
                                       Text((*segments)[i].text, {.style = kBody(),
                                                                  .textDirection = rtl ? ui::TextDirection::rtl
                                                                                       : ui::TextDirection::ltr}));
                      }});
}

}  // namespace tess::app
