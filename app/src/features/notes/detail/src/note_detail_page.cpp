#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"

#include <algorithm>

#include "detail_support.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/logging/events/app_rating_events.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/detail/app_rating.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/core/note_models/folder.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/outputs/processing_progress.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/detail/next_note_kind.hpp"
#include "tess/app/features/notes/detail/protips.hpp"
#include "tess/app/features/notes/detail/read_aloud.hpp"
#include "tess/app/features/notes/detail/ready_prompts.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_playback.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/app/features/notes/share/share_with_others.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"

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

void afterFrame(std::function<void()> step) {
  if (auto* binding = WidgetsBinding::maybeInstance()) {
    binding->addPostFrameCallback([step = std::move(step)](Duration) { step(); });
  } else {
    step();
  }
}

namespace {

WidgetPtr topBar(std::function<void()> onBack, std::string title, WidgetPtr trailing = nullptr) {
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
                                                                   .overflow = TextOverflow::ellipsis})),
                                  trailing ? trailing : SizedBox({.width = 0})}})});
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

    // The app-wide live note of the id (the tool-ready toast and the output starts reach it there);
    // the sample note never goes through it.
    if (!isSampleNoteId(a.id)) {
      note_ = container.read(singleNoteFamilyProvider)->watch(a.id);
      sharedHandle_ = true;
    } else {
      SingleNote::Dependencies deps;
      deps.repository = [&container] { return container.read(notesRepositoryProvider); };
      deps.currentUserId = [&container]() -> std::optional<std::string> {
        const AuthUser& user = container.read(authNotifierProvider);
        return user ? std::optional<std::string>(user->uid) : std::nullopt;
      };
      note_ = std::make_shared<SingleNote>(a.id, std::move(deps));
      note_->subscribe();
    }
    // Every snapshot feeds the processing progress and the processing trackers.
    progress_ = std::make_unique<ProcessingProgressNotifier>(
        [this]() -> std::optional<Note> { return note_ ? note_->state().note : std::nullopt; },
        [this](const ProcessingProgress& p) {
          progressValue_ = p;
          if (initialised_ && mounted()) setState();
        },
        [] { return DateTime::now().microsecondsSinceEpoch; });
    ProviderContainer* c = &container;
    auto onSnapshot = [this, c](const SingleNote::State& s) {
      if (s.note && !s.error) {
        progress_->onNote(*s.note);
        c->read(noteTrackersProvider).trackNote(*s.note, DateTime::now().microsecondsSinceEpoch);
        checkRating(*s.note);
        readyPrompts(*s.note);
        maybeOpenSharePanel(*s.note);
      } else if (s.error) {
        progress_->onError();
      }
    };
    if (note_->state().note) onSnapshot(note_->state());
    note_->onChange([this, onSnapshot](const SingleNote::State& s) {
      onSnapshot(s);
      if (mounted()) setState();
    });
    initialised_ = true;
    activity_ = container.read(noteActivityHooksProvider);
    if (activity_.start) activity_.start(a.id, a.note ? a.note->title : std::nullopt);

    // Each screenshot taken while the page is open may offer to share the note instead.
    auto alive = alive_;
    screenshots_.emplace(container.read(screenshotSignalsProvider)->screenshots().listen([this, alive](bool) {
      if (*alive && mounted()) onScreenshot();
    }));
  }

  // Asked to open with its share panel (a link about an access request, say): once the note is
  // there and not deleted, the share-with-others sheet opens after the first frame.
  void maybeOpenSharePanel(const Note& note) {
    if (!widget().args.openSharePanel || sharePanelOpened_ || note.state == NoteState::archived) return;
    sharePanelOpened_ = true;
    afterFrame([this, alive = alive_, note] {
      if (*alive && mounted()) showShareWithOthersBottomSheet(context(), note, NoteOutputType::summary).ignore();
    });
  }

  void dispose() override {
    *alive_ = false;
    if (activity_.stop) activity_.stop();
    if (screenshots_) screenshots_->cancel().ignore();
    progress_.reset();
    if (note_) {
      note_->onChange(nullptr);
      // A shared handle ends with its last holder.
      if (!sharedHandle_) note_->cancel();
      note_.reset();
    }
    ConsumerState::dispose();
  }

  void didChangeDependencies() override {
    ConsumerState::didChangeDependencies();
    ++contentGeneration_;
  }

  void didUpdate(const NoteDetailPage& old) override {
    ConsumerState::didUpdate(old);
    ++contentGeneration_;
  }

  // Every rebuild the page asks for makes its tabs anew; a tab switch alone does not (`switchTab`).
  void setState(const std::function<void()>& fn = {}) {
    ++contentGeneration_;
    ConsumerState<NoteDetailPage>::setState(fn);
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    // Requests written while the page is open.
    ref().listen(noteDetailRequestedTabProvider, [this](const std::optional<int>*, const std::optional<int>& next) {
      if (!next || !mounted()) return;
      const int tab = *next;
      ref().read(noteDetailRequestedTabProvider.notifier()).setState(std::nullopt);
      switchTab(tab);
    });

    // Summary actions other screens ask for (one already waiting when the page opens included).
    ref().listen(noteDetailRequestedSummaryActionProvider,
                 [this](const std::optional<NoteDetailSummaryAction>*, const std::optional<NoteDetailSummaryAction>& next) {
                   if (next && mounted()) afterFrame([this, alive = alive_] {
                       if (*alive && mounted()) handleRequestedSummaryAction();
                     });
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
                                         Expanded(NoteLoadingView(in.live ? *in.live : *in.passed, false,
                                                                  in.live ? &progressValue_ : nullptr))}}));
      case NoteDetailFace::note:
        break;
    }
    const Note& note = *in.live;
    // A request already waiting when the page opened is carried out once the note is shown.
    if (!summaryRequestChecked_) {
      summaryRequestChecked_ = true;
      if (ref().read(noteDetailRequestedSummaryActionProvider)) afterFrame([this, alive = alive_] {
          if (*alive && mounted()) handleRequestedSummaryAction();
        });
    }
    // A user's first own note, failed through no fault of theirs, has a face of its own.
    if (showsFirstNoteErrorView(note)) {
      return page(Column({.children = {topBar([this] { back(); }, ""),
                                       Expanded(FirstNoteErrorView({.note = std::make_shared<const Note>(note)}))}}));
    }
    if (!transcriptChosen_) {
      transcriptChosen_ = true;
      if (shouldAutoSwitchToTranscript(note)) afterFrame([this] {
          if (mounted()) switchTab(1);
        });
    }
    // The app bar shares the output of the tab on screen.
    const NoteOutputType shown = tab_ == 0 ? NoteOutputType::summary : NoteOutputType::transcript;
    WidgetPtr actions = Row({.mainAxisSize = MainAxisSize::min,
                             .children = {NoteTranslateButton(std::make_shared<const Note>(note), tab_),
                                          isReadOnlyFor(note, viewerId(context)) ? SizedBox({.width = 0, .height = 0})
                                                                                 : NoteEditButton(note, shown),
                                          NoteShareButton(note, shown),
                                          NoteOptionsMenu(std::make_shared<const Note>(note), NoteOptionsMenuSource::noteDetails,
                                                          shown, optionsHooks())}});
    return page(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                        .children = {topBar([this] { back(); }, titleOf(note, context), actions),
                                     Expanded(noteView(note))}}));
  }

 private:
  // The page follows the app's brightness: its ground and its fixed colours read as the theme's.
  // The page ends above the keyboard, as the phone's screen does while it is up: a list then
  // places a search match or the playing line in the part of it that can be seen.
  static WidgetPtr page(WidgetPtr body) {
    return AppThemeScope(Builder([body](BuildContext& context) -> WidgetPtr {
      const MediaQueryData* mq = MediaQuery::maybeOf(context);
      const double keyboard = mq ? std::max(0.0, mq->viewInsets.bottom - mq->padding.bottom) : 0.0;
      return Container({.key = ValueKey("note_detail_page"),
                        .color = page_palette::page,
                        .child = SafeArea({.child = Padding(EdgeInsets::fromLTRB(0, 0, 0, keyboard), body)})});
    }));
  }

  std::string titleOf(const Note& note, BuildContext& context) const {
    if (isNoteError(note) || showsErrorState(note)) return NoteErrorTexts::getErrorPageTitle(note, detailText(context));
    return "";  // the header under the bar carries the title
  }

  WidgetPtr noteView(const Note& note) {
    return Builder([this, note](BuildContext& context) -> WidgetPtr {
      const auto& l = detailText(context);
      auto tabStyle = [this](int index) {
        return TextStyle{.fontSize = 15, .fontWeight = tab_ == index ? FontWeight::w600 : FontWeight::w400,
                         .color = tab_ == index ? ink : muted};
      };
      WidgetList tabs{Text(l.summary(), {.key = ValueKey("note_tab_summary"), .style = tabStyle(0)}),
                      Text(l.transcript(), {.key = ValueKey("note_tab_transcript"), .style = tabStyle(1)})};
      auto shared = std::make_shared<const Note>(note);
      WidgetList column;
      if (!showsErrorState(note)) column.push_back(header(shared, context));
      column.push_back(TabBar({.controller = tabs_.get(),
                               .tabs = tabs,
                               .onTap = [this](int i) { switchTab(i); },
                               .indicatorColor = accent}));
      // A tab once shown stays built while the other is on screen: a switch then only hides one
      // and shows the other, with their scroll positions and players as they were.
      // A rebuild for a tab switch alone hands the tabs back as they were made, so that only what
      // hides one and shows the other changes.
      if (tab_ == 1) transcriptBuilt_ = true;
      TabInputs inputs{contentGeneration_, &l, page_palette::isDark(), viewerId(context),
                       ref().watch(noteDetailRequestedTranscriptTimeSecProvider)};
      if (inputs != tabInputs_) {
        tabViews_ = {};
        tabInputs_ = std::move(inputs);
      }
      if (!tabViews_.summary) tabViews_.summary = summaryTab(note);
      column.push_back(Expanded(Offstage(tabViews_.summary, tab_ != 0, ValueKey("note_tab_page_summary"))));
      if (transcriptBuilt_) {
        if (!tabViews_.transcript) tabViews_.transcript = transcriptTab(note);
        column.push_back(Expanded(Offstage(tabViews_.transcript, tab_ != 1, ValueKey("note_tab_page_transcript"))));
      }
      // The actions bar stands under the summary tab of a sound note its owner reads.
      if (!showsErrorState(note) && !isReadOnlyFor(note, tabInputs_.viewer)) {
        if (!tabViews_.actions) tabViews_.actions = NoteActionsBar({.note = shared, .hooks = hooks()});
        column.push_back(Offstage(tabViews_.actions, tab_ != 0, ValueKey("note_actions_bar_slot")));
      }
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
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
        WidgetList parts{LayoutListener(
            [this](Size size) {
              summaryHeight_ = size.height;
              checkSummaryRead();
            },
            SummaryOutputView(note, *data, ValueKey("summary_end_anchor")), ValueKey("summary_block"))};
        // A recording whose summary came out very short gets the recording tips.
        const bool recording = note.input.type() == "audio_recording" || note.input.type() == "meeting_recording";
        if (!note.isSampleNote && recording && SummaryTipsSection::shouldShow(data->summary) &&
            readFlag(ProviderScope::containerOf(context()), AppFlags::summaryBestPracticesEnabled))
          parts.push_back(SummaryTipsSection());
        const AuthUser& user = ref().read(authNotifierProvider);
        parts.push_back(ReadAloudCard(note, user && user->uid != note.userId));
        part = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = parts});
        break;
      }
    }
    SummaryActionsArgs actions;
    actions.note = std::make_shared<const Note>(note);
    actions.hooks = hooks();
    actions.onReadFullText = [this] {
      if (mounted()) switchTab(1);
    };
    actions.afterThumbsUp = [this, alive = alive_] {
      if (!*alive || !mounted()) return;
      ref().read(noteDetailEventSinkProvider)(AppRatingEvents::thumbsUpTriggered("thumbs_up_summary"));
      ref().read(simpleAppRatingControllerProvider.notifier()).requestRatingAfterThumbsUpIfEligible("thumbs_up_summary").ignore();
    };
    actions.mounted = [alive = alive_] { return *alive; };
    // What stands above the summary, measured for the summary read check.
    WidgetPtr above = LayoutListener(
        [this](Size size) {
          aboveSummaryHeight_ = size.height;
          checkSummaryRead();
        },
        Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                .children = {NoteMediaCard(note), noteRecordingPlayer(note, false, 0),
                             MeetingAttendeesPreview({.note = actions.note, .hooks = actions.hooks})}}),
        ValueKey("summary_above"));
    return LayoutListener(
        [this](Size size) {
          summaryViewport_ = size.height;
          checkSummaryRead();
        },
        SingleChildScrollView(ScrollViewArgs{.key = ValueKey("summary_scroll"),
                                             .padding = EdgeInsets::all(kSummaryPadding),
                                             .onScroll =
                                                 [this](const ScrollPosition& p) {
                                                   summaryOffset_ = p.pixels;
                                                   checkSummaryRead();
                                                 }},
                              Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                      .children = {above, part, SizedBox({.height = 16}), SummaryActionsSection(std::move(actions)),
                                                   nextNoteKindCard(note), SizedBox({.height = 48})}})),
        ValueKey("summary_viewport"));
  }

  // The summary counts as read once its end has been on screen: right away for a summary that
  // fits, else when the user scrolls to its end. Logged once a page; it counts the next-note
  // card's impression.
  void checkSummaryRead() {
    if (summaryReadLogged_ || tab_ != 0 || summaryHeight_ <= 0 || summaryViewport_ <= 0 || !mounted()) return;
    const double endTop = kSummaryPadding + aboveSummaryHeight_ + summaryHeight_ - summaryOffset_;
    if (endTop > summaryViewport_) return;
    const auto& live = note_->state().note;
    const Note* note = live ? &*live : widget().args.note.get();
    if (!note) return;
    const BaseOutputData* out = note->outputFor(NoteOutputType::summary);
    if (!out || !summaryData(*out)) return;
    summaryReadLogged_ = true;
    auto& container = ProviderScope::containerOf(context());
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - viewStart_);
    container.read(noteDetailEventSinkProvider)(
        NoteDetailEvents::summaryReadComplete(note->id, std::string(note->input.type()), elapsed.count()));
    if (auto next = container.read(nextNoteKindControllerProvider); next && container.read(sharedPrefsServiceProvider))
      next->onSummaryRead(*note).ignore();
  }

  WidgetPtr nextNoteKindCard(const Note& note) {
    NextNoteKindCardArgs card;
    card.note = std::make_shared<const Note>(note);
    card.memo = nextNoteKindMemo_;
    const auto& hooks = widget().args.navigation.hooks;
    card.loadedInputTypes = [list = hooks.notesList]() {
      std::set<std::string> types;
      if (auto notes = list ? list() : std::nullopt)
        for (const Note& n : *notes) types.insert(std::string(n.input.type()));
      return types;
    };
    card.start = [startNote = hooks.startNote](TeachableNoteKind kind) {
      if (startNote) startNote(std::string(memberName(kind)), "next_note_kind_card");
    };
    card.mounted = [alive = alive_] { return *alive; };
    return NextNoteKindCard(std::move(card));
  }

  // The finished transcript in its own tab; the stored view while it is made or missing.
  WidgetPtr transcriptTab(const Note& note) {
    const BaseOutputData* out = note.outputFor(NoteOutputType::transcript);
    if (!note_->state().note || !out || out->state != NoteOutputState::completed || !transcriptionData(*out))
      return StoredTranscriptView(note);
    const AuthUser& user = ref().read(authNotifierProvider);
    const bool readOnly = isReadOnlyFor(note, user ? std::optional<std::string>(user->uid) : std::nullopt);
    const auto input = noteRecordingInput(note);
    TranscriptTab::Args tab = transcriptTabArgs(note, readOnly);
    if (!input) return TranscriptTab(std::move(tab));
    // The note's audio under the transcript; the transcript follows it and seeks it.
    if (!playbackPort_ || playbackInput_ != *input) {
      playbackInput_ = *input;
      playbackPort_ = transcriptPlaybackPort(ProviderScope::containerOf(context()), *input);
    }
    tab.playback = playbackPort_;
    tab.downloadAudio = noteAudioDownload(*input, note.title.value_or(""));
    TranscriptAudioPlayerBar player({.key = ValueKey("transcript_audio_player"),
                                     .input = *input,
                                     .noteId = note.id,
                                     .title = note.title.value_or(""),
                                     .timestampsSetting = true,
                                     .surface = "transcript",
                                     .download = noteAudioDownload(*input, note.title.value_or("")),
                                     .suppressAutoFollow = [] { transcriptAutoFollowPause().suppress(); }});
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {Expanded(TranscriptPlayerTapOutside(note.id, "transcript", TranscriptTab(std::move(tab)))),
                                WidgetPtr(player)}});
  }

  // What the transcript tab takes from the page: its share sheet, its feedback flow and the time
  // another screen asked the page to show.
  TranscriptTab::Args transcriptTabArgs(const Note& note, bool readOnly) {
    TranscriptTab::Args tab{.key = ValueKey("transcript_tab_" + note.id), .note = note_, .readOnly = readOnly};
    const NoteDetailHooks h = hooks();
    BuildContext* page = &context();
    auto alive = alive_;
    tab.openShareSheet = [page, alive](const Note& shown, NoteOutputType kind) {
      if (*alive) openNoteShareSheet(*page, shown, kind).ignore();
    };
    ProviderContainer* container = &ProviderScope::containerOf(context());
    tab.feedbackRow = [h, container, prompt = detailText(context()).noteDetail_everythingGood()](
                          const Note& n, bool translated, const std::optional<std::string>& language) -> WidgetPtr {
      ContentFeedbackArgs f;
      f.key = ValueKey("transcript_feedback");
      f.note = std::make_shared<const Note>(n);
      f.outputType = NoteOutputType::transcript;
      f.prompt = prompt;
      f.translated = translated;
      f.translatedLanguage = language;
      f.afterThumbsUp = [container, translated, language] {
        container->read(noteDetailEventSinkProvider)(
            AppRatingEvents::thumbsUpTriggered("thumbs_up_transcript", translated, language));
        container->read(simpleAppRatingControllerProvider.notifier())
            .requestRatingAfterThumbsUpIfEligible("thumbs_up_transcript")
            .ignore();
      };
      f.thumbsDown = [h]() -> Future<std::optional<FeedbackResult>> {
        if (!h.showSheet) return Future<std::optional<FeedbackResult>>::value(std::nullopt);
        return h
            .showSheet([](BuildContext& sheetContext) -> WidgetPtr {
              BuildContext* sheet = &sheetContext;
              return FeedbackBottomSheet(
                  false, false,
                  [sheet](std::optional<FeedbackResult> result) {
                    Navigator::pop(*sheet, result ? std::any(*result) : std::any());
                  },
                  true);
            })
            .then([](const std::any& value) -> std::optional<FeedbackResult> {
              if (const auto* r = std::any_cast<FeedbackResult>(&value)) return *r;
              return std::nullopt;
            });
      };
      return ContentFeedbackSection(std::move(f));
    };
    tab.requestedTimeSec = tabInputs_.requestedTimeSec;
    tab.clearRequestedTime = [container] {
      container->read(noteDetailRequestedTranscriptTimeSecProvider.notifier()).setState(std::nullopt);
    };
    return tab;
  }

  // The page's hooks, with the translation of the note's language bound here.
  NoteDetailHooks hooks() {
    NoteDetailHooks h = widget().args.navigation.hooks;
    h.translateSummary = [this](const Note& note) {
      if (mounted()) onTranslateNotePressed(context(), note).ignore();
    };
    return h;
  }

  // The first-note state of the note (storing its id the first time it is recognised) and its
  // friendly error.
  bool showsFirstNoteErrorView(const Note& note) {
    if (!hasFirstNoteFriendlyError(note)) return false;
    auto& container = ProviderScope::containerOf(context());
    auto prefs = container.read(sharedPrefsServiceProvider);
    FirstNoteStateInputs in;
    in.flagOn = readFlag(container, AppFlags::firstNoteErrorStateStore);
    if (prefs) in.storedFirstNoteId = prefs->getFirstNoteId();
    std::optional<std::vector<Note>> list;
    if (widget().args.navigation.hooks.notesList) list = widget().args.navigation.hooks.notesList();
    if (list) in.notes = &*list;
    const FirstNoteState state = isFirstNoteErrorState(note.id, in);
    if (state.storeId && prefs) {
      afterFrame([prefs, id = note.id] { prefs->setFirstNoteId(id).ignore(); });
    }
    return state.isFirstNote;
  }

  std::optional<std::string> viewerId(BuildContext& context) const {
    const AuthUser& user = ProviderScope::containerOf(context).read(authNotifierProvider);
    return user ? std::optional<std::string>(user->uid) : std::nullopt;
  }

  WidgetPtr header(std::shared_ptr<const Note> note, BuildContext& context) const {
    NoteTypeInfoArgs h;
    const auto& hooks = widget().args.navigation.hooks;
    h.inputs.userId = viewerId(context);
    if (note->folderId && hooks.folder) {
      if (auto folder = hooks.folder(*note->folderId)) {
        h.inputs.folderName = folder->name;
        h.inputs.folderColor = folder->color;
      }
    }
    if (note->folderId && h.inputs.folderName) {
      h.onFolderTap = [open = hooks.openFolder, folderId = *note->folderId] {
        if (open) open(folderId);
      };
    } else {
      h.onFolderTap = [move = hooks.moveToFolder, id = note->id] {
        if (move) move(id, "note_detail_pill");
      };
    }
    h.note = std::move(note);
    return NoteTypeInfo(std::move(h));
  }

  void switchTab(int tab) {
    if (tab < 0 || tab > 1 || tab == tab_) return;
    ConsumerState<NoteDetailPage>::setState([&] { tab_ = tab; });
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
        .then([this, alive, note](const std::optional<bool>& answer) {
          if (!*alive || !mounted()) return;
          if (!answer.value_or(false)) {
            deleteInFlight_ = false;
            return;
          }
          selfArchiving_ = true;
          const NoteDetailNavigation nav = widget().args.navigation;
          const std::string failed = detailText(context()).recentlyDeleted_deleteError();
          auto controller = ref().read(notesControllerProvider);
          auto banners = ref().read(globalNotificationManagerProvider);
          if (nav.goHome) nav.goHome();
          // Uploads cancelled first, the list reloaded, the recently-deleted feedback shown.
          controller->archiveNote(note, {.invalidatePaginatedNotes = true, .showRecentlyDeletedFeedback = true})
              .then([banners, failed](const RepositoryResponse& response) {
                if (!response.success) banners->showError(failed);
              })
              .catchError([banners, failed](std::exception_ptr) { banners->showError(failed); })
              .ignore();
        })
        .ignore();
  }

  // Taken once: dropped when the live note has not loaded yet.
  void handleRequestedSummaryAction() {
    const std::optional<NoteDetailSummaryAction> action = ref().read(noteDetailRequestedSummaryActionProvider);
    if (!action) return;
    ref().read(noteDetailRequestedSummaryActionProvider.notifier()).setState(std::nullopt);
    if (!note_->state().note) return;
    auto note = std::make_shared<const Note>(*note_->state().note);
    const NoteDetailHooks hooks = widget().args.navigation.hooks;
    if (*action == NoteDetailSummaryAction::changeLength) {
      openCustomizeSummary(context(), hooks, note, [alive = alive_] { return *alive; });
    } else if (hooks.showSheet) {
      hooks.showSheet([id = note->id, hooks](BuildContext&) { return NoteToolsSheet(id, hooks); }).ignore();
    }
  }

  void onScreenshot() {
    if (Route* route = ModalRoute::of(context()); route && !route->isCurrent()) return;
    const auto now = std::chrono::steady_clock::now();
    if (lastScreenshot_ && now - *lastScreenshot_ < std::chrono::seconds(2)) return;
    lastScreenshot_ = now;
    const Note* note = note_->state().note ? &*note_->state().note : widget().args.note.get();
    if (!note) return;
    auto& container = ProviderScope::containerOf(context());
    auto sink = container.read(noteDetailEventSinkProvider);
    const std::string type(note->input.type());
    const std::string tab = tab_ == 0 ? "summary" : "transcript";
    sink(NoteDetailEvents::screenshotDetected(note->id, type, tab));
    ScreenshotPromptInputs in;
    in.flagOn = readFlag(container, AppFlags::isScreenshotShareEnabled);
    in.userId = viewerId(context());
    in.transcriptShown = tab_ != 0;
    auto prefs = container.read(sharedPrefsServiceProvider);
    in.dismissCount = prefs ? prefs->getScreenshotSharePromptDismissCount() : 0;
    in.alreadyShown = screenshotPromptShown_;
    const auto& hooks = widget().args.navigation.hooks;
    if (!screenshotPromptDue(*note, in) || !hooks.showSheet) return;
    screenshotPromptShown_ = true;
    sink(NoteDetailEvents::screenshotSharePromptShownEvent(note->id, type, tab));
    const auto& l = detailText(context());
    std::string title = note->title.value_or("");
    if (title.empty()) title = l.note_untitledNote();
    auto shared = std::make_shared<const Note>(*note);
    auto alive = alive_;
    hooks
        .showSheet([title, label = l.summary(), icon = std::string(NoteUtils::iconForNoteType(type))](BuildContext& sheet) {
          BuildContext* at = &sheet;
          return ScreenshotShareSheet(title, label, icon, [at](bool share) { Navigator::pop(*at, share ? std::any(true) : std::any()); });
        })
        .then([this, alive, sink, prefs, shared, type, tab, hooks](const std::any& answer) {
          const bool share = answer.has_value() && std::any_cast<bool>(&answer) && std::any_cast<bool>(answer);
          if (!share) {
            sink(NoteDetailEvents::screenshotSharePromptDismissedEvent(shared->id, type, tab));
            if (prefs) prefs->incrementScreenshotSharePromptDismissCount().ignore();
            return;
          }
          sink(NoteDetailEvents::screenshotSharePrompt(shared->id, type, tab));
          if (prefs) prefs->resetScreenshotSharePromptDismissCount().ignore();
          if (!*alive || !mounted()) return;
          if (hooks.openShareSheet) {
            hooks.openShareSheet(*shared);
          } else {
            openNoteShareSheet(context(), *shared, NoteOutputType::summary).ignore();
          }
        })
        .ignore();
  }

  // Once a page, when the note is ready: a note that failed soon after it was made pauses the
  // rating prompt; a finished summary may ask for it at a milestone of finished notes.
  void checkRating(const Note& note) {
    if (!ratingCheckPending_) return;
    auto& container = ProviderScope::containerOf(context());
    const RatingCheckStep step = ratingCheckStep(note, readFlag(container, AppFlags::appRatingDialogOnNoteDetailEnabled),
                                                 DateTime::now().microsecondsSinceEpoch);
    if (step == RatingCheckStep::wait) return;
    ratingCheckPending_ = false;
    if (step == RatingCheckStep::recordNegativeSignal) {
      container.read(simpleAppRatingControllerProvider.notifier()).recordNegativeSignal().ignore();
    } else if (step == RatingCheckStep::requestAtMilestone) {
      afterFrame([this, alive = alive_, c = &container] {
        if (*alive && mounted()) c->read(simpleAppRatingControllerProvider.notifier()).requestRatingAtMilestoneIfEligible().ignore();
      });
    }
  }

  // After the rating check: the widget tutorial prompt and the note tools introduction.
  void readyPrompts(const Note& note) {
    const ReadyPromptSteps steps = takeReadyPrompts(note, !ratingCheckPending_, readyPrompts_);
    if (!steps.widgetTutorial && !steps.noteToolsIntro) return;
    const NoteDetailHooks hooks = widget().args.navigation.hooks;
    startReadyPrompts(ProviderScope::containerOf(context()), note, steps, [this, alive = alive_] { return *alive && mounted(); },
                      [hooks](const std::string& id) {
                        if (!hooks.showSheet) return Future<void>::value();
                        return hooks.showSheet([id, hooks](BuildContext&) { return NoteToolsSheet(id, hooks); })
                            .then([](const std::any&) {});
                      });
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

  // What the options menu of the app bar reaches through the page.
  NoteOptionsHooks optionsHooks() {
    NoteOptionsHooks o;
    const NoteDetailHooks h = widget().args.navigation.hooks;
    o.moveToFolder = [move = h.moveToFolder](const std::string& id, std::optional<std::string>) {
      if (move) move(id, "options_menu");
    };
    o.openFolder = h.openFolder;
    o.folderName = [folder = h.folder](const std::string& id) -> std::optional<std::string> {
      if (!folder) return std::nullopt;
      auto f = folder(id);
      return f ? std::optional<std::string>(f->name) : std::nullopt;
    };
    o.closePage = [this, alive = alive_] {
      if (*alive && mounted()) back();
    };
    return o;
  }

  void leave() {
    if (leaving_) return;
    leaving_ = true;
    afterFrame([nav = widget().args.navigation] { popOrGoHome(nav); });
  }

  std::optional<StreamSubscription<bool>> screenshots_;
  std::optional<std::chrono::steady_clock::time_point> lastScreenshot_;
  bool screenshotPromptShown_ = false;
  bool ratingCheckPending_ = true;
  ReadyPromptsPending readyPrompts_;
  bool summaryRequestChecked_ = false;
  static constexpr double kSummaryPadding = 16;
  double aboveSummaryHeight_ = 0;
  double summaryHeight_ = 0;
  double summaryViewport_ = 0;
  double summaryOffset_ = 0;
  bool summaryReadLogged_ = false;
  std::shared_ptr<NextNoteKindCardMemo> nextNoteKindMemo_ = std::make_shared<NextNoteKindCardMemo>();
  std::chrono::steady_clock::time_point viewStart_ = std::chrono::steady_clock::now();
  std::shared_ptr<SingleNote> note_;
  std::optional<recording::AudioRecordingInput> playbackInput_;
  std::shared_ptr<const TranscriptPlaybackPort> playbackPort_;
  std::unique_ptr<TabController> tabs_;
  int tab_ = 0;
  bool transcriptBuilt_ = false;
  // What the tabs were made from; any rebuild the page asks for but a tab switch counts up the
  // generation.
  struct TabInputs {
    std::uint64_t generation = 0;
    const void* texts = nullptr;
    bool dark = false;
    std::optional<std::string> viewer;
    std::optional<double> requestedTimeSec;
    bool operator==(const TabInputs&) const = default;
  };
  struct TabViews {
    WidgetPtr summary, transcript, actions;
  };
  std::uint64_t contentGeneration_ = 1;
  TabInputs tabInputs_;
  TabViews tabViews_;
  bool transcriptChosen_ = false;
  bool interstitialEnabled_ = true;
  bool selfArchiving_ = false;
  bool leaving_ = false;
  bool deleteInFlight_ = false;
  bool sharedHandle_ = false;
  bool initialised_ = false;
  std::unique_ptr<ProcessingProgressNotifier> progress_;
  ProcessingProgress progressValue_ = ProcessingProgress::loading();
  bool sharePanelOpened_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  NoteActivityHooks activity_;
};

}  // namespace

std::unique_ptr<StateBase> NoteDetailPage::createState() const { return std::make_unique<NoteDetailPageState>(); }

const Provider<NoteActivityHooks> noteActivityHooksProvider([](Ref&) { return NoteActivityHooks{}; },
                                                            {.name = "noteActivityHooksProvider"});

}  // namespace tess::app
