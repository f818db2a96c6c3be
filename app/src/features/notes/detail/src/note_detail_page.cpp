#include "tess/app/features/notes/detail/note_detail_page.hpp"

#include "detail_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/features/notes/models/note.hpp"
#include "tess/app/features/notes/models/note_output.hpp"
#include "tess/app/features/notes/models/note_predicates.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_playback.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

std::string toString(NoteDetailSummaryAction action) {
  switch (action) {
    case NoteDetailSummaryAction::changeLength: return "NoteDetailSummaryAction.changeLength";
    case NoteDetailSummaryAction::applyTemplate: return "NoteDetailSummaryAction.applyTemplate";
    case NoteDetailSummaryAction::openTools: return "NoteDetailSummaryAction.openTools";
  }
  return "NoteDetailSummaryAction.changeLength";
}

const StateProvider<std::optional<int>> noteDetailRequestedTabProvider(
    [](Ref&) { return std::optional<int>(); }, {.name = "noteDetailRequestedTabProvider"});
const StateProvider<std::optional<double>> noteDetailRequestedTranscriptTimeSecProvider(
    [](Ref&) { return std::optional<double>(); }, {.name = "noteDetailRequestedTranscriptTimeSecProvider"});
const StateProvider<std::optional<NoteDetailSummaryAction>> noteDetailRequestedSummaryActionProvider =
    StateProvider<std::optional<NoteDetailSummaryAction>>::autoDispose(
        [](Ref&) { return std::optional<NoteDetailSummaryAction>(); },
        {.name = "noteDetailRequestedSummaryActionProvider"});

namespace {

void afterFrame(std::function<void()> step) {
  if (auto* binding = WidgetsBinding::maybeInstance()) {
    binding->addPostFrameCallback([step = std::move(step)](Duration) { step(); });
  } else {
    step();
  }
}

WidgetPtr topBar(std::function<void()> onBack, std::string title) {
  return Container(
      {.padding = EdgeInsets::symmetric(8, 6),
       .child = Row({.spacing = 4,
                     .children = {GestureDetector({.onTap = std::move(onBack),
                                                   .child = Container({.key = ValueKey("note_detail_back"),
                                                                       .padding = EdgeInsets::all(10),
                                                                       .child = detailIcon("assets/icons/phosphor/regular/caret-left.svg",
                                                                                           22, ink)})}),
                                  Expanded(Text(std::move(title), {.style = TextStyle{.fontSize = 17,
                                                                                      .fontWeight = FontWeight::w600,
                                                                                      .color = ink},
                                                                   .maxLines = 1,
                                                                   .overflow = TextOverflow::ellipsis}))}})});
}

class NoteDetailPageState : public ConsumerState<NoteDetailPage> {
 public:
  void initState() override {
    ConsumerState::initState();
    const auto& a = widget().args;
    auto& container = ProviderScope::containerOf(context());
    // First tab: a deep target, then what the passed note asks for, then a pending request.
    InitialTabInputs in;
    in.passedNote = a.note.get();
    in.chunkId = a.chunkId;
    in.requestedTimeSec = container.read(noteDetailRequestedTranscriptTimeSecProvider);
    in.requestedTab = container.read(noteDetailRequestedTabProvider);
    in.variant = readFlag(container, AppFlags::defaultNoteTabVariant) == DefaultNoteTabVariant::transcript
                     ? NoteDetailTabVariant::transcript
                     : NoteDetailTabVariant::control;
    interstitialEnabled_ =
        readFlag(container, AppFlags::noteLoadingInterstitial) != NoteLoadingInterstitialVariant::control;
    const InitialTab first = chooseInitialTab(in);
    tab_ = first.tab;
    transcriptChosen_ = first.transcriptChosenAtStart;
    if (first.clearRequestedTab) container.read(noteDetailRequestedTabProvider.notifier()).setState(std::nullopt);
    tabs_ = std::make_unique<TabController>(2, tab_);

    SingleNote::Dependencies deps;
    deps.repository = [&container] { return container.read(notesRepositoryProvider); };
    deps.currentUserId = [&container]() -> std::optional<std::string> {
      const AuthUser& user = container.read(authNotifierProvider);
      return user ? std::optional<std::string>(user->uid) : std::nullopt;
    };
    note_ = std::make_shared<SingleNote>(a.id, std::move(deps));
    note_->onChange([this](const SingleNote::State&) {
      if (mounted()) setState();
    });
    note_->subscribe();
  }

  void dispose() override {
    *alive_ = false;
    if (note_) {
      note_->onChange(nullptr);
      note_->cancel();
    }
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    // Requests written while the page is open.
    ref().listen(noteDetailRequestedTabProvider, [this](const std::optional<int>*, const std::optional<int>& next) {
      if (!next || !mounted()) return;
      const int tab = *next;
      ref().read(noteDetailRequestedTabProvider.notifier()).setState(std::nullopt);
      switchTab(tab);
    });

    const SingleNote::State& s = note_->state();
    FaceInputs in;
    in.isLoading = s.isLoading && !s.note;
    in.failed = static_cast<bool>(s.error) && !s.isLoading;
    in.live = s.note ? &*s.note : nullptr;
    in.passed = widget().args.note.get();
    in.interstitialEnabled = interstitialEnabled_;
    in.selfArchiving = selfArchiving_;
    switch (resolveNoteDetailFace(in)) {
      case NoteDetailFace::leave:
        leave();
        return SizedBox({.height = 0});
      case NoteDetailFace::plainLoading: {
        return page(Column({.children = {topBar([this] { back(); }, ""),
                                         Expanded(in.passed ? noteView(*in.passed)
                                                            : Center(SizedBox({.width = 40, .height = 40,
                                                                               .child = CircularProgressIndicator()})))}}));
      }
      case NoteDetailFace::interstitial:
        return page(Column({.children = {topBar([this] { back(); }, ""),
                                         Expanded(NoteLoadingView(in.live ? *in.live : *in.passed))}}));
      case NoteDetailFace::note:
        break;
    }
    const Note& note = *in.live;
    if (!transcriptChosen_) {
      transcriptChosen_ = true;
      if (shouldAutoSwitchToTranscript(note)) afterFrame([this] {
          if (mounted()) switchTab(1);
        });
    }
    return page(Column({.children = {topBar([this] { back(); }, titleOf(note, context)), Expanded(noteView(note))}}));
  }

 private:
  static WidgetPtr page(WidgetPtr body) {
    return Container({.key = ValueKey("note_detail_page"), .color = Colors::white, .child = SafeArea({.child = body})});
  }

  std::string titleOf(const Note& note, BuildContext& context) const {
    if (isNoteError(note) || showsErrorState(note)) return NoteErrorTexts::getErrorPageTitle(note, detailText(context));
    return note.title.value_or("");
  }

  WidgetPtr noteView(const Note& note) {
    return Builder([this, note](BuildContext& context) -> WidgetPtr {
      const auto& l = detailText(context);
      WidgetList tabs{Text(l.summary(), {.key = ValueKey("note_tab_summary")}),
                      Text(l.transcript(), {.key = ValueKey("note_tab_transcript")})};
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                     .children = {TabBar({.controller = tabs_.get(),
                                          .tabs = tabs,
                                          .onTap = [this](int i) { switchTab(i); },
                                          .indicatorColor = accent}),
                                  Expanded(tab_ == 0 ? summaryTab(note) : transcriptTab(note))}});
    });
  }

  WidgetPtr summaryTab(const Note& note) {
    if (showsErrorState(note)) {
      // Retry, the sample note and the best practices are not bound yet: those rows show their
      // wording and do nothing.
      NoteErrorActions actions;
      actions.remove = [this, note] { deleteNote(note); };
      return SingleChildScrollView(NoteErrorStateView(note, false, std::move(actions)));
    }
    WidgetPtr part;
    switch (resolveSummaryPart(note)) {
      case SummaryPart::noOutput:
        part = NoOutputWidget(NoteOutputType::summary);
        break;
      case SummaryPart::processing:
        part = OutputProcessingWidget(NoteOutputType::summary, true);
        break;
      case SummaryPart::summary: {
        auto data = summaryData(*note.outputFor(NoteOutputType::summary));
        part = SummaryOutputView(note, *data, ValueKey("summary_end_anchor"));
        break;
      }
    }
    return SingleChildScrollView(ScrollViewArgs{.key = ValueKey("summary_scroll"), .padding = EdgeInsets::all(16)},
                                 Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                         .children = {noteRecordingPlayer(note, false, 0), part, SizedBox({.height = 48})}}));
  }

  // The finished transcript in its own tab; the stored view while it is made or missing.
  WidgetPtr transcriptTab(const Note& note) {
    const BaseOutputData* out = note.outputFor(NoteOutputType::transcript);
    if (!note_->state().note || !out || out->state != NoteOutputState::completed || !transcriptionData(*out))
      return StoredTranscriptView(note);
    const AuthUser& user = ref().read(authNotifierProvider);
    const bool readOnly = isReadOnlyFor(note, user ? std::optional<std::string>(user->uid) : std::nullopt);
    const auto input = noteRecordingInput(note);
    if (!input) return TranscriptTab({.key = ValueKey("transcript_tab_" + note.id), .note = note_, .readOnly = readOnly});
    // The note's audio under the transcript; the transcript follows it and seeks it.
    if (!playbackPort_ || playbackInput_ != *input) {
      playbackInput_ = *input;
      playbackPort_ = transcriptPlaybackPort(ProviderScope::containerOf(context()), *input);
    }
    auto player = std::make_shared<NoteDetailAudioPlayer>(*input, note.title.value_or(""), "transcript", note.id,
                                                          ValueKey("transcript_audio_player"));
    player->suppressAutoFollow = [] { transcriptAutoFollowPause().suppress(); };
    player->horizontalMargin = 8;
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {Expanded(TranscriptTab({.key = ValueKey("transcript_tab_" + note.id),
                                                        .note = note_,
                                                        .readOnly = readOnly,
                                                        .playback = playbackPort_})),
                                WidgetPtr(player)}});
  }

  void switchTab(int tab) {
    if (tab < 0 || tab > 1 || tab == tab_) return;
    setState([&] { tab_ = tab; });
    tabs_->animateTo(tab);
  }

  // Asks first; a confirmed delete goes home and moves the note to the trash. A failed move is
  // said in a banner (the page is gone by then, and the note would otherwise look deleted).
  void deleteNote(const Note& note) {
    if (deleteInFlight_) return;
    deleteInFlight_ = true;
    const auto& nav = widget().args.navigation;
    if (!nav.confirm) {
      deleteInFlight_ = false;
      return;
    }
    const auto& l = detailText(context());
    auto alive = alive_;
    nav.confirm(l.noteOptions_delete(), l.noteOptions_deleteConfirmTitle(), l.noteOptions_deleteConfirmMessage(),
                l.noteOptions_cancel())
        .then([this, alive, id = note.id](const std::optional<bool>& answer) {
          if (!*alive || !mounted()) return;
          if (!answer.value_or(false)) {
            deleteInFlight_ = false;
            return;
          }
          selfArchiving_ = true;
          const NoteDetailNavigation nav = widget().args.navigation;
          const std::string failed = detailText(context()).recentlyDeleted_deleteError();
          auto repository = ref().read(notesRepositoryProvider);
          auto banners = ref().read(globalNotificationManagerProvider);
          if (nav.goHome) nav.goHome();
          repository->archiveNote(id)
              .then([banners, failed](const RepositoryResponse& response) {
                if (!response.success) banners->showError(failed);
              })
              .catchError([banners, failed](std::exception_ptr) { banners->showError(failed); })
              .ignore();
        })
        .ignore();
  }

  // Back when the stack can go back, else home.
  static void popOrGoHome(const NoteDetailNavigation& nav) {
    if (nav.canPop && nav.canPop()) {
      if (nav.pop) nav.pop();
    } else if (nav.goHome) {
      nav.goHome();
    }
  }

  void back() { popOrGoHome(widget().args.navigation); }

  void leave() {
    if (leaving_) return;
    leaving_ = true;
    afterFrame([nav = widget().args.navigation] { popOrGoHome(nav); });
  }

  std::shared_ptr<SingleNote> note_;
  std::optional<recording::AudioRecordingInput> playbackInput_;
  std::shared_ptr<const TranscriptPlaybackPort> playbackPort_;
  std::unique_ptr<TabController> tabs_;
  int tab_ = 0;
  bool transcriptChosen_ = false;
  bool interstitialEnabled_ = true;
  bool selfArchiving_ = false;
  bool leaving_ = false;
  bool deleteInFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> NoteDetailPage::createState() const { return std::make_unique<NoteDetailPageState>(); }

}  // namespace tess::app
