/*
 * Shows the preview of a shared video and imports it as a note when the user asks. The controller
 * holds one state at a time, replaces it through set() and tells its listener; the page's state
 * object is that listener and rebuilds from what the controller holds. A fetch leads from loading
 * to loaded or error, an import from loaded through importing to success or error, and success
 * closes the page shortly after. Controller and page each keep a shared alive flag, read after a
 * wait and before the object is touched, because an answer may come after the page has gone.
 */
#include "tess/app/features/imports/links/import_tube.hpp"

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/app/features/notes/detail/shared_note_viewer_logic.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/selection.hpp"

namespace tess::app {

using namespace tess::ui;

// Starts the first fetch from the constructor body, when videoId_, ports_ and changed_ are already
// in place for it to read. The future can be ignored because a failed request is caught inside and
// becomes an error state.
ImportTubeController::ImportTubeController(std::string videoId, ImportTubePorts ports, std::function<void(const ImportTubeState&)> changed)
    : videoId_(std::move(videoId)), ports_(std::move(ports)), changed_(std::move(changed)) {
  fetchPreview().ignore();
}

// Stores the new state before calling the listener, so a listener that asks the controller for its
// state during the call sees the new one. A missing listener is allowed.
void ImportTubeController::set(ImportTubeState s) {
  state_ = std::move(s);
  if (changed_) changed_(state_);
}

// Goes back to loading first, so that the error and its retry button leave the page while the new
// fetch runs. An import that failed is also retried from here: the preview is fetched again and
// the user presses import once more.
void ImportTubeController::retry() {
  set(ImportTubeLoading{});
  fetchPreview().ignore();
}

// Picks the text for a refused import. The code "not-found" wins over any text the server sent,
// while "invalid-argument" and other codes show that text when there is one. With the error "Too
// long" and the code "invalid-argument" the result is "Too long"; with no error and no code it is
// the general "Failed to import video. Please try again."
std::string ImportTubeController::errorMessage(const std::optional<std::string>& error, const std::optional<std::string>& errorCode) {
  if (errorCode == "not-found") return "This shared video is no longer available";
  if (errorCode == "invalid-argument") return error.value_or("Cannot import this video");
  return error.value_or("Failed to import video. Please try again.");
}

Future<void> ImportTubeController::fetchPreview() {
  // The coroutine takes its own share of the flag, so it can still be read after the wait when the
  // controller no longer exists.
  auto alive = alive_;
  std::exception_ptr failure;
  GetSharedNoteResponse r;
  try {
    auto asking = ports_.getSharedNote(videoId_);
    r = co_await asking;
  } catch (...) {
    // Only kept here and handled further down, so that the alive check comes before any use of a
    // member on the failing path too.
    failure = std::current_exception();
  }
  // Nothing below this line may run for a destroyed controller: it uses ports_ and set().
  if (!*alive) co_return;
  if (failure) {
    // A thrown failure is reported and shown with a fixed text; an answer that came back with
    // success false is shown but not reported as an exception.
    if (ports_.recordError) ports_.recordError(failure, "import_tube_fetch_preview_failed");
    set(ImportTubeError{"Failed to load shared video. Please check your connection.", std::nullopt});
  } else if (r.success && r.data) {
    set(ImportTubeLoaded{*r.data});
  } else if (r.errorCode == "not-found") {
    set(ImportTubeError{"This shared video is no longer available", std::string("not-found")});
  } else {
    set(ImportTubeError{r.error.value_or("Failed to load shared video"), std::nullopt});
  }
}

Future<std::optional<std::string>> ImportTubeController::importTube() {
  // Works like fetchPreview: own share of the flag, one wait, then the alive check before members
  // are used. The result is the new note's id, or none in all other cases; the reason for a
  // failure is found in the state.
  auto alive = alive_;
  const auto* loaded = std::get_if<ImportTubeLoaded>(&state_);
  // An import starts from the loaded state alone. A second call while the first is running finds
  // the importing state and returns none, so one press cannot import twice.
  if (!loaded) co_return std::nullopt;
  // A copy is needed: set() on the next line replaces state_, and `loaded` points into it. The
  // copy also goes into the success state later.
  const SharedNotePreview preview = loaded->preview;
  set(ImportTubeImporting{preview});
  std::exception_ptr failure;
  ImportSharedNoteResponse r;
  try {
    auto asking = ports_.importSharedNote(videoId_);
    r = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  // A note may have been created by now, but with the controller gone there is no state to change
  // and no listener to tell, so the id is dropped.
  if (!*alive) co_return std::nullopt;
  if (failure) {
    if (ports_.recordError) ports_.recordError(failure, "import_tube_import_failed");
    set(ImportTubeError{"Failed to import video. Please try again.", std::nullopt});
    co_return std::nullopt;
  }
  // Both parts are needed. A success without a note id falls through to the error below, where
  // errorMessage gets neither text nor code and gives its general sentence.
  if (r.success && r.noteId) {
    set(ImportTubeSuccess{*r.noteId, preview});
    co_return r.noteId;
  }
  set(ImportTubeError{errorMessage(r.error, r.errorCode), r.errorCode});
  co_return std::nullopt;
}

namespace {

// Builds the asset path from an icon's bare name: "caret-left" gives
// "assets/icons/phosphor/regular/caret-left.svg".
std::string tubeIcon(const std::string& name) { return "assets/icons/phosphor/regular/" + name + ".svg"; }

// Takes the texts from the widget tree, or English when the tree has none. The English set is
// static, built on first need and kept, so the returned reference stays valid after the call.
const AppLocalizations& tubeL10n(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// Carries the video id and the host to the page's state. The host is shared because the delayed
// close after an import holds it too.
class ImportTubePageWidget : public StatefulWidget {
 public:
  ImportTubePageWidget(std::string videoId, std::shared_ptr<ImportTubePageHost> host)
      : StatefulWidget(ValueKey("import-tube-page")), videoId(std::move(videoId)), host(std::move(host)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string videoId;
  std::shared_ptr<ImportTubePageHost> host;
};

// Owns the controller and draws one body for each of its states. Its own fields hold just what the
// controller does not know: the open tab and whether the page is still there.
class ImportTubePageState : public State<ImportTubePageWidget> {
 public:
  void initState() override {
    // The callback given to the controller holds this share of the flag and tests it before it
    // touches `this`, so a state change after dispose() is dropped.
    auto alive = alive_;
    log(NoteEvents::importTubePageViewed(widget().videoId));
    controller_ = std::make_unique<ImportTubeController>(widget().videoId, widget().host->ports,
                                                         [this, alive](const ImportTubeState& s) {
                                                           if (*alive) changed(s);
                                                         });
  }
  // Silences both the controller's callback and a close still waiting on its timer, so leaving by
  // the back button within that wait does not close a second time.
  void dispose() override { *alive_ = false; }

  // Wraps the body for the current state in the page's frame. The back button sits outside the
  // body, so it works in each state, also while loading or importing.
  WidgetPtr build(BuildContext& context) override {
    const auto& l = tubeL10n(context);
    const auto& c = color(context);
    const ImportTubeState& s = controller_->state();
    WidgetPtr body;
    if (std::holds_alternative<ImportTubeLoading>(s)) {
      body = Center(Column({.mainAxisSize = MainAxisSize::min, .spacing = 12,
                            .children = {CircularProgressIndicator(),
                                         Text(l.importTube_loading(), {.style = TextStyle{.fontSize = 15, .color = c.textSecondary}})}}));
    } else if (const auto* e = std::get_if<ImportTubeError>(&s)) {
      body = errorView(context, l, *e);
    } else {
      // The remaining states each carry a preview, so one view serves loaded, importing and
      // success. `busy` is cleared for loaded only; after a success the button therefore keeps its
      // loading look until the page closes.
      const SharedNotePreview* preview = nullptr;
      bool busy = true;
      if (const auto* x = std::get_if<ImportTubeLoaded>(&s)) preview = &x->preview, busy = false;
      if (const auto* x = std::get_if<ImportTubeImporting>(&s)) preview = &x->preview;
      if (const auto* x = std::get_if<ImportTubeSuccess>(&s)) preview = &x->preview;
      body = previewView(context, l, *preview, busy);
    }
    // The system insets are added to the page's own margins: a top inset of 47 gives a padding of
    // 55. The empty box 24 wide at the end of the title row matches the back icon, which keeps the
    // title centred on the page.
    return Container({.padding = EdgeInsets::fromLTRB(16, MediaQuery::of(context).padding.top + 8, 16,
                                                      MediaQuery::of(context).padding.bottom + 12),
                      .color = c.backgroundPrimary,
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 12,
                                       .children = {Row({.children = {GestureDetector({.key = ValueKey("import-tube-back"),
                                                                                        .onTap = [this] { widget().host->close(); },
                                                                                        .child = Semantics("Back", SvgPicture::asset(
                                                                                                                       tubeIcon("caret-left"),
                                                                                                                       {.width = 24, .height = 24,
                                                                                                                        .color = c.textPrimary}))}),
                                                                      Expanded(Center(Text(l.importTube_title(),
                                                                                           {.style = TextStyle{.fontSize = 17,
                                                                                                               .fontWeight = FontWeight::w600,
                                                                                                               .color = c.textPrimary}}))),
                                                                      SizedBox({.width = 24})}}),
                                                    Expanded(body)}})});
  }

 private:
  void log(const LoggingEvent& e) {
    if (widget().host->logEvent) widget().host->logEvent(e);
  }

  // Runs on each state change. The setState body is empty because the state lives in the
  // controller; the call just asks for a rebuild, and build() reads the state again.
  void changed(const ImportTubeState& s) {
    setState([] {});
    // Covers failed fetches and failed imports alike, since both end in the same error state.
    if (const auto* e = std::get_if<ImportTubeError>(&s)) log(NoteEvents::importTubeFailed(widget().videoId, e->message, e->errorCode));
    if (const auto* done = std::get_if<ImportTubeSuccess>(&s)) {
      log(NoteEvents::tubeImported(done->noteId, widget().videoId));
      // The timer gets the flag and the host but not `this`, so it can run after this object is
      // gone. It leaves the success on screen for half a second before the host closes the page.
      auto alive = alive_;
      auto host = widget().host;
      Future<void>::delayed(std::chrono::milliseconds(500), [alive, host] {
        if (*alive) host->close();
      }).ignore();
    }
  }

  // Draws the error state. A video that is gone gets its own icon and title and no retry button;
  // other failures can be tried again. Both kinds offer the way home.
  WidgetPtr errorView(BuildContext& context, const AppLocalizations& l, const ImportTubeError& e) {
    const auto& c = color(context);
    // This rests on the code, not on the message, so error states made by the controller must pass
    // "not-found" on for this view to appear.
    const bool gone = e.errorCode == "not-found";
    WidgetList column{SvgPicture::asset(tubeIcon(gone ? "link-break" : "warning-circle"), {.width = 64, .height = 64, .color = Color(0xFFB3261E)}),
                      Text(gone ? l.importTube_error_unavailable() : l.importTube_error_title(),
                           {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = c.textPrimary}}),
                      Text(e.message, {.style = TextStyle{.fontSize = 15, .color = c.textSecondary}, .textAlign = TextAlign::center})};
    if (!gone)
      column.push_back(ReusableElevatedButton({.key = ValueKey("import-tube-retry"), .onPressed = [this] { controller_->retry(); },
                                               .label = l.download_retry(), .isExpanded = true}));
    column.push_back(GestureDetector({.key = ValueKey("import-tube-home"),
                                      .onTap = [this] { widget().host->close(); },
                                      .child = Container({.alignment = Alignment::center(),
                                                          .padding = EdgeInsets::symmetric(12, 16),
                                                          .decoration = BoxDecoration{.border = Border::all(1, c.borderSubtle),
                                                                                      .borderRadius = BorderRadius::circular(24)},
                                                          .child = Text(l.action_goHome(), {.style = TextStyle{.fontSize = 16,
                                                                                                               .fontWeight = FontWeight::w600,
                                                                                                               .color = c.textPrimary}})})}));
    return Center(Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::center, .spacing = 14,
                          .children = column}));
  }

  // The chips two to a line, so that four of them (in any language) stay on the screen.
  // The chips side by side, going on to the next line where the width runs out.
  static WidgetPtr chipRows(WidgetList chips) {
    if (chips.empty()) return SizedBox::shrink();
    return Wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)});
  }

  // Builds the scrolling part and the import button below it from one preview. It is called again
  // on each rebuild, so what must last between calls, such as the open tab, is kept in fields.
  WidgetPtr previewView(BuildContext& context, const AppLocalizations& l, const SharedNotePreview& preview, bool busy) {
    const auto& c = color(context);
    const SharedPreviewContent content = sharedPreviewContent(preview);
    // A chip for each output the note holds; only the summary and the transcript open a page.
    const bool hasSummary = preview.outputs && preview.outputs->summary;
    const bool hasTranscript = preview.outputs && preview.outputs->transcript;
    const bool hasFlashcards = preview.outputs && preview.outputs->flashcards;
    const bool hasQuiz = preview.outputs && preview.outputs->quiz;
    // Chooses the opening tab once, when a preview is first drawn: the summary if there is one,
    // otherwise the transcript. Without the tabChosen_ guard each rebuild would undo the user's
    // tap on the other tab.
    if (!tabChosen_) {
      tabChosen_ = true;
      transcriptTab_ = !hasSummary;
    }
    const Color accent = c.brandText;
    // Makes one chip, lit when `on` is true. It reads the colours of this call by reference and is
    // used within it only; the tap handlers capture `this` instead, because they run later.
    auto chip = [&](const std::string& key, const std::string& icon, const std::string& label, bool on,
                    std::function<void()> onTap) -> WidgetPtr {
      WidgetPtr box = Container({.key = ValueKey(key),
                                 .padding = EdgeInsets::symmetric(6, 12),
                                 .decoration = BoxDecoration{.color = on ? c.brandBackground : c.backgroundSecondary,
                                                             .border = Border::all(1, on ? accent : c.borderSubtle),
                                                             .borderRadius = BorderRadius::circular(16)},
                                 .child = Row({.mainAxisSize = MainAxisSize::min,
                                               .spacing = 6,
                                               .children = {SvgPicture::asset(tubeIcon(icon), {.width = 16, .height = 16,
                                                                                               .color = on ? accent : c.textSecondary}),
                                                            Text(label, {.style = TextStyle{.fontSize = 14,
                                                                                            .color = on ? accent : c.textSecondary}})}})});
      // Without a handler the chip is a plain box that does not react to taps.
      if (!onTap) return box;
      return GestureDetector({.onTap = std::move(onTap), .child = box});
    };
    WidgetList chips;
    if (hasSummary)
      chips.push_back(chip("import-tube-tab-summary", "article", l.summary(), !transcriptTab_,
                           [this] { setState([this] { transcriptTab_ = false; }); }));
    if (hasTranscript)
      chips.push_back(chip("import-tube-tab-transcript", "file-text", l.transcript(), transcriptTab_,
                           [this] { setState([this] { transcriptTab_ = true; }); }));
    // Flashcards and quiz have no page here, so their chips are not lit and get no handler; they
    // just show that the note holds such an output.
    if (hasFlashcards) chips.push_back(chip("import-tube-tab-flashcards", "squares-four", l.flashcards(), false, nullptr));
    if (hasQuiz) chips.push_back(chip("import-tube-tab-quiz", "exam", l.quiz(), false, nullptr));
    WidgetPtr page;
    // The tab and the output must both be there. A note with neither summary nor transcript opens
    // on the transcript tab, fails both tests and gets an empty page.
    if (transcriptTab_ && hasTranscript) {
      // Selectable, with thin-ruled time marks at each new ten-second stretch.
      const Color rule = c.textTertiary.withOpacity(0.3);
      WidgetList lines;
      // A line with a label gets the ruled time mark above its text; a line without one follows
      // straight on the line before.
      for (const auto& line : importTubeTranscriptLines(content.segments)) {
        if (line.label)
          lines.push_back(Padding(EdgeInsets::symmetric(8, 0),
                                  Row({.spacing = 8,
                                       .children = {Expanded(Container({.color = rule, .height = 1})),
                                                    Text(*line.label, {.style = TextStyle{.fontSize = 12, .color = c.textTertiary}}),
                                                    Expanded(Container({.color = rule, .height = 1}))}})));
        lines.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 12), Text(line.text + "\n", {.style = TextStyle{.fontSize = 15, .color = c.textPrimary}})));
      }
      page = SelectionArea({.key = ValueKey("import-tube-transcript"),
                            .contextMenuBuilder = [](BuildContext& menuContext, SelectableRegionState& selection) {
                              return buildSelectionContextMenu(menuContext, selection);
                            },
                            .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = lines})});
    } else if (!transcriptTab_ && hasSummary) {
      page = MarkdownBodyWidget({.data = content.summary.value_or("")});
    } else {
      page = SizedBox::shrink();
    }
    // The preview image: the video's thumbnail when the input links a YouTube video, else its image.
    std::optional<std::string> image;
    // The video id decides: a link that yields one gives the "/vi/<id>/hqdefault.jpg" picture, and
    // any other link leaves `image` unset for the next step.
    if (preview.input && preview.input->url)
      if (auto id = YouTubeValidator::extractVideoId(*preview.input->url))
        image = YouTubeValidator::endpoints().imageHost + "/vi/" + *id + "/hqdefault.jpg";
    // An empty imageUrl counts as none, so the page then has no picture area at all instead of a
    // placeholder.
    if (!image && preview.input && preview.input->imageUrl && !preview.input->imageUrl->empty()) image = preview.input->imageUrl;
    WidgetList scrolled;
    // The 32 taken off below is the 16 of padding that build() puts on each side. On a screen 390
    // wide the picture is 358 wide and 358 * 9 / 16 = 201.375 high.
    if (image) {
      // 16:9 across the page's width (less its margins).
      const double height = (MediaQuery::of(context).size.width - 32) * 9.0 / 16.0;
      // A video camera on a plain surface while it loads and when it cannot be loaded.
      const Color ground = c.backgroundSecondary, iconColor = c.textTertiary;
      // Captures by value because the image calls it after this method has returned. It has the
      // picture's height, so the text below does not move when the picture arrives or fails.
      auto placeholder = [ground, iconColor, height](BuildContext&) -> WidgetPtr {
        return Container({.alignment = Alignment::center(),
                          .decoration = BoxDecoration{.color = ground, .borderRadius = BorderRadius::circular(12)},
                          .height = height,
                          .child = SvgPicture::asset(tubeIcon("video-camera"), {.width = 40, .height = 40, .color = iconColor})});
      };
      scrolled.push_back(SizedBox({.height = height,
                                   .child = Image::network(*image, {.height = height, .fit = BoxFit::cover,
                                                                    .borderRadius = BorderRadius::circular(12),
                                                                    .loadingBuilder = placeholder,
                                                                    .errorBuilder = placeholder})}));
    }
    // Picture, title, chips and the open tab scroll together; the import button stays below.
    scrolled.push_back(Text(preview.title, {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700, .color = c.textPrimary}}));
    if (!chips.empty()) scrolled.push_back(chipRows(std::move(chips)));
    scrolled.push_back(page);
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 12,
                   .children = {Expanded(SingleChildScrollView(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                       .spacing = 12,
                                                                       .children = scrolled}))),
                                ReusableElevatedButton({.key = ValueKey("import-tube-import"),
                                                        .onPressed = [this, busy] {
                                                          // Checked before the event is logged, so presses
                                                          // during an import do not count as new starts. The
                                                          // controller refuses a second import on its own as
                                                          // well.
                                                          if (busy) return;
                                                          log(NoteEvents::importTubeStarted(widget().videoId));
                                                          controller_->importTube().ignore();
                                                        },
                                                        .label = l.importTube_button(),
                                                        .isLoading = busy,
                                                        .isExpanded = true})}});
  }

  // Made in initState, before the first build reads it, and owned by this state alone.
  std::unique_ptr<ImportTubeController> controller_;
  bool tabChosen_ = false;
  bool transcriptTab_ = false;
  // Shared with callbacks that may outlive this object; dispose() sets it to false, and nothing
  // sets it back.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Defined down here because make_unique needs the complete ImportTubePageState.
std::unique_ptr<StateBase> ImportTubePageWidget::createState() const { return std::make_unique<ImportTubePageState>(); }

}  // namespace

// The host must not be null: initState reads its ports and logger without a check.
WidgetPtr ImportTubePage(std::string videoId, std::shared_ptr<ImportTubePageHost> host) {
  return ImportTubePageWidget(std::move(videoId), std::move(host));
}

}  // namespace tess::app
