/*
 * Shows a shared note to someone who has followed a link to it, and lets them ask for access. A
 * controller loads the note, and the kind of its state picks the page body; each change it reports
 * rebuilds the page and may hand over to the note page. The access request is run by the page
 * itself, and its progress is merged with the controller's record of an earlier request at each
 * build. Work that can finish after the page is gone holds a weak pointer to alive_ and tests it
 * before touching the page.
 */
#include "tess/app/features/notes/detail/shared_note_viewer_page.hpp"

#include <memory>

#include "detail_support.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/detail/shared_note_viewer_logic.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/buttons/reusable_secondary_button.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/selection.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;
using Kind = SharedNoteViewerState::Kind;

namespace {

TextStyle kViewerTitle() { return TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = ink}; }
TextStyle kBody() { return TextStyle{.fontSize = 15, .color = ink}; }
TextStyle kMuted() { return TextStyle{.fontSize = 14, .color = muted}; }
TextStyle kLabel() { return TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = muted}; }
const std::string kWarningIcon = "assets/icons/phosphor/regular/warning.svg";

// The failed and unavailable faces: the warning, a title, a line and one action.
WidgetPtr messageView(const std::string& key, std::string title, std::string body, std::string action,
                      std::function<void()> onAction) {
  return Center(Padding(
      EdgeInsets::all(24),
      Column({.key = ValueKey(key),
              .mainAxisSize = MainAxisSize::min,
              .spacing = 12,
              .children = {detailIcon(kWarningIcon, 48, muted),
                           Text(std::move(title), {.style = kViewerTitle(), .textAlign = TextAlign::center}),
                           Text(std::move(body), {.style = kMuted(), .textAlign = TextAlign::center}),
                           ReusableSecondaryButton({.onPressed = std::move(onAction), .label = std::move(action)})}})));
}

// With shrink, both the label and the pill become flexible, so a long text gives way and ends in
// an ellipsis; the caller must then place the pill in a Row. Without it the pill keeps its natural
// width, as the date does next to the link text.
WidgetPtr metadataPill(const std::string& icon, std::string text, bool shrink) {
  WidgetPtr label = Text(std::move(text), {.style = kMuted(), .maxLines = 1, .overflow = TextOverflow::ellipsis});
  WidgetPtr pill = Container({.padding = EdgeInsets::symmetric(10, 4),
                              .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(12)},
                              .child = Row({.mainAxisSize = MainAxisSize::min,
                                            .spacing = 4,
                                            .children = {detailIcon(icon, 14, muted), shrink ? WidgetPtr(Flexible(label)) : label}})});
  return shrink ? WidgetPtr(Flexible(pill)) : pill;
}

WidgetPtr transcriptList(const std::vector<nlohmann::ordered_json>& segments) {
  auto lines = std::make_shared<const std::vector<SharedTranscriptLine>>(sharedTranscriptLines(segments));
  WidgetList column;
  for (const auto& line : *lines) {
    // A label gets a row of its own above the line that opens its time window; lines without one
    // follow straight on.
    if (line.label) column.push_back(Text(*line.label, {.style = kLabel()}));
    column.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 12), Text(line.text, {.style = kBody()})));
  }
  // The selection area encloses the whole list rather than single lines, so a selection can run
  // across several of them.
  return SelectionArea({.key = ValueKey("shared_note_transcript"),
                        .contextMenuBuilder = [](BuildContext& context, SelectableRegionState& selection) {
                          return buildSelectionContextMenu(context, selection);
                        },
                        .child = SingleChildScrollView({.padding = EdgeInsets::all(16)},
                                              Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column}))});
}

// The access request's answer; none when the call failed.
Future<std::optional<RequestNoteAccessResponse>> askForAccess(std::shared_ptr<const FirebaseFunctionsService> functions,
                                                              std::string noteId) {
  // Both parameters are taken by value, so the coroutine owns them while it is suspended. Turning
  // an exception into an empty answer means the caller's continuation runs on failure too and can
  // take the button out of its loading state.
  try {
    co_return co_await functions->requestNoteAccess(noteId);
  } catch (...) {
    co_return std::nullopt;
  }
}

// Holds what must survive rebuilds: the controller, the chosen tab and the progress of this page's
// own access request. The content itself is derived anew from the controller's state at each
// build.
class SharedNoteViewerPageState : public ConsumerState<SharedNoteViewerPage> {
 public:
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    auto sink = container.read(noteDetailEventSinkProvider);
    SharedNoteViewerController::Dependencies deps;
    deps.functions = container.read(firebaseFunctionsProvider);
    deps.documents = container.read(notesDocumentStoreProvider);
    // The controller asks for the user through this pointer whenever it needs one, so a sign-in
    // after the page opened is seen. The container therefore has to outlive the controller.
    ProviderContainer* c = &container;
    deps.currentUserId = [c]() -> std::optional<std::string> {
      const AuthUser& user = c->read(authNotifierProvider);
      return user ? std::optional<std::string>(user->uid) : std::nullopt;
    };
    deps.logEvent = [sink](const std::string& name, nlohmann::ordered_json params) {
      if (sink) sink(LoggingEvent(name, std::move(params)));
    };
    const auto& a = widget().args;
    // The note id and source are handed over once, here; the controller does not follow later
    // changes to the widget's arguments.
    controller_ = std::make_unique<SharedNoteViewerController>(a.noteId, a.src, std::move(deps));
    // Registered before build() below, so a change reported during that call is not missed.
    controller_->onChange([this](const SharedNoteViewerState&) {
      if (!mounted()) return;
      // The new state already lives in the controller, so there is nothing to assign; the call
      // only asks for a rebuild.
      setState([] {});
      scheduleOpenDirectly();
    });
    controller_->build();
  }

  void dispose() override {
    *alive_ = false;
    // The controller's listener holds a bare this, so the controller goes before the page state is
    // taken down. From here on controller_ is null, and a late callback must check mounted()
    // before it calls anything that reads it.
    controller_.reset();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = detailText(context);
    const SharedNoteViewerState& s = controller_->state();
    WidgetPtr body;
    switch (s.kind) {
      case Kind::loading:
      // The note page is about to take over, so this kind keeps the loading spinner instead of
      // flashing other content.
      case Kind::openDirectly:
        body = Center(CircularProgressIndicator({.key = ValueKey("shared_note_loading")}));
        break;
      case Kind::error:
        body = messageView("shared_note_load_failed", l.sharedNoteViewer_loadFailedTitle(), l.sharedNoteViewer_loadFailedBody(),
                           l.sharedNoteViewer_retry(), [this] { controller_->retry(); });
        break;
      case Kind::unavailable:
        body = messageView("shared_note_unavailable", l.sharedNoteViewer_unavailableTitle(),
                           l.sharedNoteViewer_unavailableBody(), l.sharedNoteViewer_close(), [this] { back(); });
        break;
      case Kind::viewer:
        // The preview is dereferenced unchecked: the controller has to have it set whenever it
        // reports this kind.
        body = viewerContent(context, *s.preview, s.alreadyRequested);
        break;
    }
    // Built outside the switch, so the way back is there in every state, including while loading
    // and after a failure.
    WidgetPtr bar = Container({.padding = EdgeInsets::symmetric(8, 6),
                               .child = Row({.children = {GestureDetector(
                                                 {.onTap = [this] { back(); },
                                                  .child = Container({.key = ValueKey("shared_note_back"),
                                                                      .padding = EdgeInsets::all(10),
                                                                      .child = detailIcon("assets/icons/phosphor/regular/caret-left.svg",
                                                                                          22, ink)})})}})});
    return Container({.key = ValueKey("shared_note_viewer_page"),
                      .color = page_palette::page,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = {bar, Expanded(body)}})})});
  }

 private:
  WidgetPtr viewerContent(BuildContext& context, const SharedNotePreview& preview, bool requestOnFile) {
    const auto& l = detailText(context);
    const SharedPreviewContent content = sharedPreviewContent(preview);
    const std::vector<SharedViewerTab> tabs = sharedViewerTabs(content);
    // The starting tab is chosen at the first build with content only. Later builds, such as those
    // during an access request, must not throw the reader back from the transcript to the summary.
    if (!tabsChosen_) {
      tabsChosen_ = true;
      tab_ = tabs.front();
      // Two tabs, starting at index 0, which matches the summary that sharedViewerTabs puts in
      // front. A single tab needs neither controller nor bar.
      if (tabs.size() > 1) tabController_ = std::make_unique<TabController>(2, 0);
    }
    WidgetList column;
    column.push_back(Padding(EdgeInsets::fromLTRB(16, 0, 16, 8),
                             Text(preview.title, {.key = ValueKey("shared_note_title"), .style = kViewerTitle()})));
    WidgetList pills;
    const std::string pattern = ref().read(localeNotifierProvider.notifier()).datePattern;
    // A creation time that is absent or can't be parsed leaves the date pill out, and the link
    // pill then stands alone.
    if (auto date = sharedPreviewDateLabel(preview.createdAt, pattern))
      pills.push_back(metadataPill("assets/icons/phosphor/regular/calendar-blank.svg", *date, false));
    pills.push_back(metadataPill("assets/icons/phosphor/regular/link.svg", l.sharedNoteViewer_meta(), true));
    column.push_back(Padding(EdgeInsets::fromLTRB(16, 0, 16, 12), Row({.spacing = 8, .children = pills})));
    if (tabs.size() > 1 && tabController_) {
      column.push_back(TabBar({.key = ValueKey("shared_note_tabs"),
                               .controller = tabController_.get(),
                               .tabs = {Text(l.noteDetail_tab_summary()), Text(l.noteDetail_tab_transcript())},
                               .onTap = [this](int i) {
                                 // The index follows the order of the two labels above; changing
                                 // that order means changing this mapping as well.
                                 setState([&] { tab_ = i == 0 ? SharedViewerTab::summary : SharedViewerTab::transcript; });
                               },
                               .indicatorColor = accent}));
    }
    // The chosen page takes the height that is left, which keeps the request button at the bottom
    // while the content scrolls above it.
    column.push_back(Expanded(tab_ == SharedViewerTab::summary ? summaryPage(content, l) : transcriptPage(content, preview)));
    // Three faces of one button: idle can be pressed, requesting shows loading, and requested is
    // disabled under another label. A request the controller already knows of gives the last one
    // even though access_ is still idle.
    const AccessRequestState access = effectiveAccessRequestState(access_, requestOnFile);
    column.push_back(Padding(
        EdgeInsets::all(16),
        ReusableElevatedButton({.key = ValueKey("shared_note_request_access"),
                                .onPressed = [this] { requestAccess(); },
                                .label = access == AccessRequestState::requested ? l.sharedNoteViewer_accessRequested()
                                                                                 : l.sharedNoteViewer_requestAccess(),
                                .isEnabled = access == AccessRequestState::idle,
                                .isLoading = access == AccessRequestState::requesting,
                                .isExpanded = true})));
    return Column({.key = ValueKey("shared_note_viewer"), .crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

  static WidgetPtr summaryPage(const SharedPreviewContent& content, const AppLocalizations& l) {
    // sharedViewerTabs offers a summary tab without a summary only when there is no transcript
    // either, so this text stands for a note with nothing to read.
    if (!content.hasSummary())
      return Center(Padding(EdgeInsets::all(24), Text(l.sharedNoteViewer_emptyContent(),
                                                      {.key = ValueKey("shared_note_empty"), .style = kMuted(),
                                                       .textAlign = TextAlign::center})));
    MarkdownBodyWidget::Args body;
    body.key = ValueKey("shared_note_summary");
    body.data = *content.summary;
    return SingleChildScrollView({.padding = EdgeInsets::all(16)}, MarkdownBodyWidget(std::move(body)));
  }

  // The audio player sits on this tab, above the text, and the tab is offered only when the note
  // has a transcript.
  WidgetPtr transcriptPage(const SharedPreviewContent& content, const SharedNotePreview& preview) {
    WidgetList column;
    if (content.audioUrl) {
      // The viewer has no recording of its own on the device, so the input carries just the shared
      // address.
      recording::AudioRecordingInput input{.localPath = "", .externalPath = content.audioUrl};
      column.push_back(TranscriptAudioPlayerBar({.key = ValueKey("shared_note_audio_player"),
                                                 .input = input,
                                                 .noteId = widget().args.noteId,
                                                 .title = preview.title,
                                                 .surface = "shared_viewer",
                                                 .download = noteAudioDownload(input, preview.title)}));
    }
    if (content.hasTranscript()) {
      WidgetPtr list = transcriptList(content.segments);
      // A tap on the transcript closes the bar's settings.
      if (content.audioUrl) list = TranscriptPlayerTapOutside(widget().args.noteId, "shared_viewer", list);
      column.push_back(Expanded(list));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

  // Runs from the button and again after a guest has linked an account. Nothing is sent until the
  // user is known to have a full account; from there access_ goes to requesting, and the answer
  // moves it on.
  void requestAccess() {
    const SharedNoteViewerState& s = controller_->state();
    // A second tap during a request, or a tap when one is already on file, ends here, so no
    // duplicate call goes out.
    if (s.kind != Kind::viewer || effectiveAccessRequestState(access_, s.alreadyRequested) != AccessRequestState::idle) return;
    auto& container = ProviderScope::containerOf(context());
    // Access is asked for with the account's e-mail address: a guest links an account first (the
    // link-account sheet says so), and the request follows once it is linked.
    if (const AuthUser& user = container.read(authNotifierProvider); !user || user->isAnonymous) {
      auto host = container.read(featureIntroHostProvider);
      // Where no link sheet can be shown, a guest's tap has no effect and access_ stays idle.
      if (!host || !host->showLinkAccountForWeb) return;
      ProviderContainer* c = &container;
      // Only a weak pointer is captured: the sheet may stay open longer than the page lives, and
      // the callback must not keep the page's flag alive.
      std::weak_ptr<bool> alive = alive_;
      host->showLinkAccountForWeb()
          .then([this, c, alive] {
            // The user is read afresh, since the sheet may have been closed without linking. Once
            // an account is linked, the second requestAccess() finds access_ still idle, skips the
            // guest branch and sends the request.
            const AuthUser& now = c->read(authNotifierProvider);
            if (!alive.expired() && mounted() && now && !now->isAnonymous) requestAccess();
          })
          .ignore();
      return;
    }
    // Set before the call starts, so the button is disabled from the next build and the check at
    // the top stops further taps.
    setState([this] { access_ = AccessRequestState::requesting; });
    const std::string noteId = widget().args.noteId;
    auto sink = container.read(noteDetailEventSinkProvider);
    if (sink) sink(NoteEvents::sharedNoteAccessRequestedEvent(noteId));
    // The services and the error text are fetched now, while the page and its context are known to
    // be there, and travel with the continuation.
    auto functions = container.read(firebaseFunctionsProvider);
    auto banners = container.read(globalNotificationManagerProvider);
    auto failedText = detailText(context()).sharedNoteViewer_requestFailed();
    std::weak_ptr<bool> alive = alive_;
    auto finish = [this, alive, sink, noteId, banners, failedText](std::optional<RequestNoteAccessResponse> answer) {
      // The order matters: expired() is asked first because mounted() already reads this object.
      if (alive.expired() || !mounted()) return;
      // The user turns out to have access, so the note opens in place of a confirmation. access_
      // is left at requesting, which keeps the button from being pressed again while the page
      // gives way.
      if (answer && answer->success && answer->status == "already_has_access") {
        if (sink) sink(NoteEvents::noteDetailArrived(noteId, NoteDetailArrivalSource::sharedNoteViewer));
        if (widget().args.navigation.openNote) widget().args.navigation.openNote(noteId);
        return;
      }
      const bool ok = answer && answer->success;
      // Success with any other status counts as a request made. A refusal or an empty answer puts
      // the button back to idle, so the user can try again after the error banner.
      setState([this, ok] { access_ = ok ? AccessRequestState::requested : AccessRequestState::idle; });
      if (!ok && banners) banners->showError(failedText);
    };
    askForAccess(functions, noteId).then(finish).ignore();
  }

  // Once the page has been built with "open directly", the note page takes its place.
  void scheduleOpenDirectly() {
    const SharedNoteViewerState& s = controller_->state();
    // The controller may report more than one change, and leaving_ makes sure the note is opened
    // and logged once.
    if (s.kind != Kind::openDirectly || leaving_) return;
    leaving_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto sink = ProviderScope::containerOf(context()).read(noteDetailEventSinkProvider);
    // The note id is copied from the state, because the reference s may show something else by the
    // time the frame is done.
    afterFrame([this, alive, sink, noteId = s.noteId] {
      if (alive.expired()) return;
      if (sink) sink(NoteEvents::noteDetailArrived(noteId, NoteDetailArrivalSource::sharedNoteViewer));
      if (widget().args.navigation.openNote) widget().args.navigation.openNote(noteId);
    });
  }

  void back() {
    const auto& nav = widget().args.navigation;
    // A page opened straight from a link may have nothing beneath it to return to; then the way
    // back leads home. The navigation callbacks are optional, and one that isn't set is passed
    // over.
    if (nav.canPop && nav.canPop()) {
      if (nav.pop) nav.pop();
    } else if (nav.goHome) {
      nav.goHome();
    }
  }

  std::unique_ptr<SharedNoteViewerController> controller_;
  // Set only when both tabs exist. TabBar receives a raw pointer to it, so it has to live as long
  // as the bar.
  std::unique_ptr<TabController> tabController_;
  SharedViewerTab tab_ = SharedViewerTab::summary;
  bool tabsChosen_ = false;
  // Tracks only what was asked from this page; a request made earlier comes from the controller
  // and is merged in by effectiveAccessRequestState.
  AccessRequestState access_ = AccessRequestState::idle;
  bool leaving_ = false;
  // The one owning pointer, released when this object is destroyed. The callbacks hold weak
  // copies, so expired() tells them that this is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> SharedNoteViewerPage::createState() const { return std::make_unique<SharedNoteViewerPageState>(); }

}  // namespace tess::app
