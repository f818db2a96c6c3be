#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"

#include <algorithm>
#include <stdexcept>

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
#include "tess/app/features/notes/detail/note_error_actions.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/sample_note_cta_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/core/note_models/folder.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/shared/widgets/animated_overlay_toast.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/outputs/processing_progress.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/detail/next_note_kind.hpp"
#include "tess/app/features/notes/detail/protips.hpp"
#include "tess/app/features/notes/detail/read_aloud.hpp"
#include "tess/app/features/notes/detail/ready_prompts.hpp"
#include "tess/app/features/notes/transcript/note_search_bar.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_playback.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/app/core/logging/events/transcript_search_events.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include <map>
#include "tess/app/ui_kit/utils/app_haptics.hpp"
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
const StateProvider<std::optional<std::string>> noteDetailRequestedSharePanelProvider(
    [](Ref&) { return std::optional<std::string>(); }, {.name = "noteDetailRequestedSharePanelProvider"});

void afterFrame(std::function<void()> step) {
  if (auto* binding = WidgetsBinding::maybeInstance()) {
    binding->addPostFrameCallback([step = std::move(step)](Duration) { step(); });
  } else {
    step();
  }
}

namespace {

// The title fades in and out (the note page shows it once its header has scrolled away).
WidgetPtr topBar(std::function<void()> onBack, std::string title, WidgetPtr trailing = nullptr, bool titleShown = true) {
  return Container(
      {.padding = EdgeInsets::symmetric(8, 6),
       .child = Row({.spacing = 4,
                     .children = {GestureDetector({.onTap = std::move(onBack),
                                                   .child = Container({.key = ValueKey("note_detail_back"),
                                                                       .padding = EdgeInsets::all(10),
                                                                       .child = detailIcon("assets/icons/phosphor/regular/caret-left.svg",
                                                                                           22, ink)})}),
                                  Expanded(AnimatedOpacity(titleShown ? 1.0 : 0.0, {.duration = Duration(std::chrono::milliseconds(200))},
                                                           Text(std::move(title), {.key = ValueKey("note_detail_bar_title"),
                                                                                   .style = TextStyle{.fontSize = 17,
                                                                                                      .fontWeight = FontWeight::w600,
                                                                                                      .color = ink},
                                                                                   .maxLines = 1,
                                                                                   .overflow = TextOverflow::ellipsis}))),
                                  trailing ? trailing : SizedBox({.width = 0})}})});
}

class NoteDetailPageState : public ConsumerState<NoteDetailPage> {
 public:
  void initState() override {
    ConsumerState::initState();
    const auto& a = widget().args;
    // The list's toast that this note is ready has been answered: it would only hide the page's bar.
    AnimatedOverlayToast::dismissAbout(noteReadyToastAbout(a.id));
    auto& container = ProviderScope::containerOf(context());
    requestedTime_ = container.read(noteDetailRequestedTranscriptTimeSecProvider.notifier()).weak_from_this();
    // First tab: a deep target, then what the passed note asks for, then a pending request.
    InitialTabInputs in;
    in.passedNote = a.note.get();
    in.chunkId = a.chunkId;
    in.requestedTimeSec = container.read(noteDetailRequestedTranscriptTimeSecProvider);
    in.requestedTab = container.read(noteDetailRequestedTabProvider);
    in.variant = readFlag(container, AppFlags::defaultNoteTabVariant) == DefaultNoteTabVariant::transcript
                     ? NoteDetailTabVariant::transcript
                     : NoteDetailTabVariant::control;
    tabVariant_ = in.variant == NoteDetailTabVariant::transcript ? "transcript" : "control";
    viewStartMs_ = DateTime::now().microsecondsSinceEpoch / 1000;
    tabSwitchMs_ = viewStartMs_;
    interstitialEnabled_ =
        readFlag(container, AppFlags::noteLoadingInterstitial) != NoteLoadingInterstitialVariant::control;
    const InitialTab first = chooseInitialTab(in);
    tab_ = first.tab;
    effectiveTab_ = tab_;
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
        followActivity(*s.note);
        if (summarySearch_ && summarySearch_->state().isSearchMode) syncSummaryBlocks(*s.note);
        if (viewLogPending_) {
          viewLogPending_ = false;
          afterFrame([this, alive = alive_, note = *s.note] {
            if (*alive && mounted()) logView(note);
          });
        }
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
    // The handle is shared with every other screen of the note, also another page of it (a push
    // that opens the note opened here builds a new page before the old one goes): this page
    // removes only its own listener.
    unlistenNote_ = note_->addListener([this, alive = alive_, onSnapshot](const SingleNote::State& s) {
      if (!*alive) return;
      onSnapshot(s);
      if (mounted()) setState();
    });
    initialised_ = true;
    activity_ = container.read(noteActivityHooksProvider);
    // Handoff follows the note, but never the example note.
    activityOn_ = !(a.note && a.note->isSampleNote);
    if (activityOn_ && activity_.start) activity_.start(a.id, a.note ? a.note->title : std::nullopt);
    if (activityOn_ && note_->state().note) followActivity(*note_->state().note);
    // The view is logged once, after the first frame: for the passed note, else for the first
    // snapshot of the live one.
    if (a.note) {
      afterFrame([this, alive = alive_, note = *a.note] {
        if (*alive && mounted()) logView(note);
      });
    } else if (note_->state().note && !note_->state().error) {
      afterFrame([this, alive = alive_, note = *note_->state().note] {
        if (*alive && mounted()) logView(note);
      });
    } else {
      viewLogPending_ = true;
    }

    // The two searches of the page: a change redraws it, and a new current match of the summary
    // is brought into view.
    summarySearch_ = container.read(summarySearchControllerProvider);
    transcriptSearch_ = container.read(transcriptSearchControllerProvider);
    summarySearch_->exitSearchMode();
    summarySearchListener_ = summarySearch_->addListener([this, alive = alive_](const TranscriptSearchState& st) {
      if (!*alive || !mounted()) return;
      setState();
      const auto current = st.currentMatch();
      if (!st.isSearchMode || !current) {
        lastSummaryMatch_.reset();
        return;
      }
      const std::pair<std::int64_t, std::int64_t> at{st.currentMatchIndex, current->segmentIndex};
      if (lastSummaryMatch_ == at) return;
      lastSummaryMatch_ = at;
      afterFrame([this, alive, block = static_cast<int>(current->segmentIndex)] {
        if (*alive && mounted()) scrollSummaryToBlock(block);
      });
    });
    transcriptSearchListener_ = transcriptSearch_->addListener([this, alive = alive_](const TranscriptSearchState&) {
      if (*alive && mounted()) ConsumerState<NoteDetailPage>::setState();
    });

    // Each screenshot taken while the page is open may offer to share the note instead.
    auto alive = alive_;
    screenshots_.emplace(container.read(screenshotSignalsProvider)->screenshots().listen([this, alive](bool) {
      if (*alive && mounted()) onScreenshot();
    }));
  }

  // Asked to open with its share panel (a link about an access request, say): once the note is
  // there and not deleted, the share-with-others sheet opens after the first frame.
  void maybeOpenSharePanel(const Note& note) {
    if ((!widget().args.openSharePanel && !sharePanelRequested_) || sharePanelOpened_ || note.state == NoteState::archived)
      return;
    sharePanelOpened_ = true;
    afterFrame([this, alive = alive_, note] {
      if (*alive && mounted()) showShareWithOthersBottomSheet(context(), note, NoteOutputType::summary).ignore();
    });
  }

  // The live note's title for Handoff; the activity ends when the note turns out to be the
  // example note.
  void followActivity(const Note& note) {
    if (!activityOn_) return;
    if (note.isSampleNote) {
      activityOn_ = false;
      if (activity_.stop) activity_.stop();
      return;
    }
    if (note.title && !note.title->empty() && activity_.updateTitle && activityTitle_ != *note.title) {
      activityTitle_ = *note.title;
      activity_.updateTitle(*note.title);
    }
  }

  void logView(const Note& note) {
    if (viewLogged_) return;
    viewLogged_ = true;
    viewInputType_ = std::string(note.input.type());
    auto sink = ref().read(noteDetailEventSinkProvider);
    const std::optional<std::string> errorType = viewErrorType(note);
    sink(NoteDetailEvents::viewed(note.id, viewInputType_, note.isSampleNote, tabVariant_, tab_ != 0 ? "transcript" : "summary",
                                  errorType));
    if (!errorType) return;
    sink(NoteDetailEvents::errorViewed(note.id, *errorType, viewInputType_));
    if (hasFirstNoteFriendlyError(note) && showsFirstNoteErrorView(note))
      sink(NoteDetailEvents::firstNoteErrorViewedEvent(note.id, *errorType, viewInputType_));
  }

  // Sent by the top bar's back button and a refused system back; only for a page opened with its
  // note whose view was logged.
  void logClose() {
    const auto& passed = widget().args.note;
    if (!passed || !viewLogged_) return;
    ref().read(noteDetailEventSinkProvider)(NoteDetailEvents::closed(passed->id, viewInputType_, viewStartMs_));
  }

  void dispose() override {
    *alive_ = false;
    pagesSettle_.stop();
    if (summarySearch_) {
      summarySearch_->removeListener(summarySearchListener_);
      summarySearch_->exitSearchMode();
    }
    if (transcriptSearch_) transcriptSearch_->removeListener(transcriptSearchListener_);
    if (activityOn_ && activity_.stop) activity_.stop();
    // A requested time nobody took is dropped on the next turn, unless someone asked again.
    // Through the holder taken when the page opened: the scope above, and its container, may be
    // going away with the page.
    try {
      auto held = std::static_pointer_cast<StateController<std::optional<double>>>(requestedTime_.lock());
      if (const std::optional<double> value = held ? held->state() : std::nullopt) {
        std::weak_ptr<state_detail::NotifierBase> weak = requestedTime_;
        Timer::run(std::chrono::milliseconds(0), [weak, value] {
          auto held = std::static_pointer_cast<StateController<std::optional<double>>>(weak.lock());
          if (!held) return;
          try {
            if (held->state() == value) held->setState(std::nullopt);
          } catch (const std::exception&) {
          }
        });
      }
    } catch (const std::exception&) {
    }
    if (screenshots_) screenshots_->cancel().ignore();
    progress_.reset();
    if (note_) {
      if (unlistenNote_) std::exchange(unlistenNote_, nullptr)();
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
    // A new request for the share panel (a second link to the open page, or one for another note)
    // opens it again with the next snapshot of the note.
    if (widget().args.openSharePanel && (!old.args.openSharePanel || old.args.id != widget().args.id)) {
      sharePanelOpened_ = false;
      const auto& live = note_->state().note;
      if (live && live->id == widget().args.id) maybeOpenSharePanel(*live);
    }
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

    ref().listen(noteDetailRequestedSharePanelProvider,
                 [this](const std::optional<std::string>*, const std::optional<std::string>& next) {
                   if (!next || *next != widget().args.id || !mounted()) return;
                   ref().read(noteDetailRequestedSharePanelProvider.notifier()).setState(std::nullopt);
                   sharePanelRequested_ = true;
                   sharePanelOpened_ = false;
                   const auto& live = note_->state().note;
                   if (live && live->id == widget().args.id) maybeOpenSharePanel(*live);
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
        return page(Column({.children = {topBar([this] { closeByBackButton(); }, ""),
                                         Expanded(in.passed ? noteView(*in.passed)
                                                            : Center(SizedBox({.width = 40, .height = 40,
                                                                               .child = CircularProgressIndicator()})))}}));
      }
      case NoteDetailFace::interstitial:
        return page(Column({.children = {topBar([this] { closeByBackButton(); }, ""),
                                         Expanded(NoteLoadingView(in.live ? *in.live : *in.passed, false,
                                                                  in.live ? &progressValue_ : nullptr, uploadEntry()))}}));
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
    // The example note's call to make a first note was in front of the user (once a page).
    if (note.isSampleNote && !sampleCtaExposureLogged_ && ref().watch(sampleNoteCtaListStateProvider).value_or(false)) {
      sampleCtaExposureLogged_ = true;
      afterFrame([this, alive = alive_] {
        if (!*alive || !mounted()) return;
        const bool on = readFlag(ProviderScope::containerOf(this->context()), AppFlags::sampleNoteCreateFirstNoteCtaEnabled);
        ref().read(noteDetailEventSinkProvider)(SampleNoteCtaEvents::createFirstNoteExposedEvent(on ? "test" : "control"));
      });
    }
    // A user's first own note, failed through no fault of theirs, has a face of its own.
    if (showsFirstNoteErrorView(note)) {
      auto shared = std::make_shared<const Note>(note);
      FirstNoteErrorViewArgs view{.note = shared};
      auto alive = alive_;
      view.onRetry = [this, alive, note] {
        if (!*alive || !mounted()) return;
        ref().read(noteDetailEventSinkProvider)(NoteDetailEvents::errorRetryTapped(note.id, NoteErrorTexts::getErrorTypeString(note)));
        retryNote(note, false);
      };
      NoteTypeInfoArgs gestures;
      titleGestures(gestures, shared);
      view.onLongPress = gestures.onLongPress;
      view.onDoubleTap = gestures.onDoubleTap;
      view.onScroll = [this, alive](double offset) {
        if (*alive) headerCollapsed(offset);
      };
      // No transcript player bar stands on this page, so a recording brings its own player.
      view.media = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                           .children = {NoteMediaCard(note), noteRecordingPlayer(note, false)}});
      // The bar keeps the note's options within reach: the title of a failed note takes no
      // gestures.
      WidgetPtr options = NoteOptionsMenu(shared, NoteOptionsMenuSource::noteDetails, activeOutput(note), optionsHooks());
      return page(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                          .children = {topBar([this] { closeByBackButton(); }, detailText(context).firstNoteError_pageTitle(),
                                              options, titleShown(note)),
                                       Expanded(FirstNoteErrorView(std::move(view)))}}));
    }
    if (!transcriptChosen_) {
      transcriptChosen_ = true;
      if (shouldAutoSwitchToTranscript(note)) afterFrame([this] {
          if (mounted()) switchTab(1);
        });
    }
    // An image or a document whose original is gone and from which no text came has no second
    // tab; the page falls back to the summary.
    secondTabHidden_ = watchSecondTabHidden(note);
    effectiveTab_ = secondTabHidden_ ? 0 : tab_;
    if (secondTabHidden_ && tab_ != 0) afterFrame([this, alive = alive_] {
        if (*alive && mounted() && secondTabHidden_) switchTab(0);
      });
    // The app bar shares the output on screen.
    const NoteOutputType shown = activeOutput(note);
    // While the shown tab's search is on, its bar stands in place of the app bar (the page's
    // frame stays the same, so the tabs below keep their state).
    if (effectiveTab_ == 0 && summarySearch_->state().isSearchMode)
      return searchable(page(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .children = {SummarySearchBar(note.id, ref().read(noteDetailEventSinkProvider)),
                                                  Expanded(noteView(note))}}),
                             [this] { showHeader(300); }));
    if (effectiveTab_ == 1 && transcriptSearch_->state().isSearchMode)
      return searchable(page(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .children = {TranscriptSearchBar(note.id, ref().read(noteDetailEventSinkProvider)),
                                                  Expanded(noteView(note))}}),
                             [this] { showHeader(300); }));
    const BaseOutputData* summaryOut = note.outputFor(NoteOutputType::summary);
    const bool canSearch = effectiveTab_ == 0 ? summaryOut && summaryOut->state == NoteOutputState::completed
                                              : canSearchTranscript(note);
    WidgetPtr searchButton = canSearch
                                 ? WidgetPtr(GestureDetector(
                                       {.onTap = [this, id = note.id] { openSearch(id); },
                                        .child = Semantics(detailText(context).languagePicker_search(),
                                                           Container({.key = ValueKey("note_detail_search"),
                                                                      .padding = EdgeInsets::all(8),
                                                                      .child = detailIcon("assets/icons/phosphor/regular/magnifying-glass.svg",
                                                                                          22, ink)}))}))
                                 : WidgetPtr(SizedBox({.width = 0, .height = 0}));
    // A failed note (or one too short to summarise) has nothing to translate, edit or share, and
    // a note the user may only read nothing to translate or edit.
    const bool failed = showsErrorState(note);
    const bool changeable = !failed && !isReadOnlyFor(note, viewerId(context));
    const auto none = [] { return SizedBox({.width = 0, .height = 0}); };
    WidgetPtr actions = Row({.mainAxisSize = MainAxisSize::min,
                             .children = {searchButton,
                                          changeable ? NoteTranslateButton(std::make_shared<const Note>(note), tab_) : none(),
                                          changeable ? editButton(note, shown) : none(),
                                          failed ? none() : NoteShareButton(note, shown),
                                          NoteOptionsMenu(std::make_shared<const Note>(note), NoteOptionsMenuSource::noteDetails,
                                                          shown, optionsHooks())}});
    return searchable(page(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                   .children = {topBar([this] { closeByBackButton(); }, titleOf(note, context), actions,
                                                       titleShown(note)),
                                                Expanded(noteView(note))}}),
                           [this] { showHeader(300); }));
  }

  // Only a note that could lose its second tab asks whether its original is still there; until
  // the check answers, the tab stays.
  bool watchSecondTabHidden(const Note& note) {
    if (!hidesSecondTab(note, false)) return false;
    const auto reach = ref().watch(noteOriginalReachableProvider(*NoteUtils::getExternalPath(note)));
    const bool* value = reach.valueOrNull();
    return hidesSecondTab(note, value ? std::optional<bool>(*value) : std::nullopt);
  }

  std::optional<NoteUploadEntry> uploadEntry() {
    const auto& entry = ref().read(noteUploadEntryProvider);
    return entry ? entry(widget().args.id) : std::nullopt;
  }

  // ---- find in the note ----

  bool shownTabSearching() const {
    return tab_ == 0 ? summarySearch_->state().isSearchMode : transcriptSearch_->state().isSearchMode;
  }

  // The system back ends the shown tab's search instead of leaving the page.
  WidgetPtr searchable(WidgetPtr body) {
    return PopScope({.canPop = !shownTabSearching(),
                     .onPopInvoked =
                         [this, alive = alive_](bool didPop) {
                           if (didPop || !*alive || !mounted()) return;
                           if (tab_ == 0 && summarySearch_->state().isSearchMode) {
                             summarySearch_->exitSearchMode();
                           } else if (tab_ == 1 && transcriptSearch_->state().isSearchMode) {
                             transcriptSearch_->exitSearchMode();
                           }
                         },
                     .child = std::move(body)});
  }

  void exitSearches() {
    if (transcriptSearch_->state().isSearchMode) transcriptSearch_->exitSearchMode();
    if (summarySearch_->state().isSearchMode) summarySearch_->exitSearchMode();
  }

  // What the summary search looks in: the plain blocks of the live summary.
  void syncSummaryBlocks(const Note& note) {
    const BaseOutputData* out = note.outputFor(NoteOutputType::summary);
    auto data = out ? summaryData(*out) : std::nullopt;
    summarySearch_->setTexts(data ? markdownToSearchBlocks(data->summary) : std::vector<std::string>{});
  }

  // The transcript can be searched once it holds text worth reading: not for a failed note, a
  // transcript too short or a document's extracted text.
  static bool canSearchTranscript(const Note& note) {
    return !hasProcessingError(note) && !isTranscriptTooShort(note) && !NoteUtils::isTextExtractableDocument(note);
  }

  // The app bar's search: the shown tab's search begins.
  void openSearch(const std::string& noteId) {
    if (effectiveTab_ == 1) {
      if (transcriptSearch_->state().isSearchMode) return;
      transcriptSearch_->enterSearchMode(noteId);
    } else {
      if (summarySearch_->state().isSearchMode) return;
      summaryBlockHeights_.clear();
      if (const auto& live = note_->state().note) syncSummaryBlocks(*live);
      summarySearch_->enterSearchMode(noteId);
    }
    ref().read(noteDetailEventSinkProvider)(TranscriptSearchEvents::searchOpened(noteId));
  }

  // Where the summary's blocks stand in its scroll view: below the padding, what stands above the
  // summary and the read-aloud card.
  double summaryTop() const {
    return kSummaryPadding + aboveSummaryHeight_ + (readAloudHeight_ > 0 ? readAloudHeight_ + 16 : 0);
  }

  void scrollSummaryToBlock(int block) {
    if (tab_ != 0 || block < 0 || !summaryScroll_.hasClients()) return;
    auto height = summaryBlockHeights_.find(block);
    if (height == summaryBlockHeights_.end()) return;
    double top = summaryTop();
    for (int i = 0; i < block; ++i) {
      auto h = summaryBlockHeights_.find(i);
      if (h == summaryBlockHeights_.end()) return;  // not laid out yet
      top += h->second + kSummarySearchBlockGap;
    }
    scrollToSearchMatch(summaryScroll_, top, height->second);
  }

 private:
  // The page follows the app's brightness: its ground and its fixed colours read as the theme's.
  // The page ends above the keyboard, as the phone's screen does while it is up: a list then
  // places a search match or the playing line in the part of it that can be seen.
  // A tap on the strip over the top of the screen (the status bar and just below it) brings the
  // note's header back into view.
  static WidgetPtr page(WidgetPtr body, std::function<void()> onTopStrip = nullptr) {
    return AppThemeScope(Builder([body, onTopStrip](BuildContext& context) -> WidgetPtr {
      const MediaQueryData* mq = MediaQuery::maybeOf(context);
      const double keyboard = mq ? std::max(0.0, mq->viewInsets.bottom - mq->padding.bottom) : 0.0;
      WidgetPtr content = SafeArea({.child = Padding(EdgeInsets::fromLTRB(0, 0, 0, keyboard), body)});
      if (onTopStrip) {
        const double top = mq ? mq->padding.top : 0.0;
        content = Stack({.fit = StackFit::expand,
                         .children = {content, Positioned({.left = 0, .top = 0, .right = 0, .height = top + 10,
                                                           .child = GestureDetector({.onTap = onTopStrip,
                                                                                     .child = Container({.key = ValueKey("note_detail_top_strip")})})})}});
      }
      // A tap that no control takes puts the keyboard away, on every face of the page.
      return GestureDetector({.onTap =
                                  [] {
                                    if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
                                  },
                              .child = Container({.key = ValueKey("note_detail_page"), .color = page_palette::page, .child = content})});
    }));
  }

  // The bar's title shows once the header has scrolled more than 10 points away.
  static constexpr double kTitleShownPast = 10;

  bool titleShown(const Note&) const { return headerCollapse_ > kTitleShownPast; }

  void headerCollapsed(double offset) {
    const bool flips = (offset > kTitleShownPast) != (headerCollapse_ > kTitleShownPast);
    headerCollapse_ = offset;
    if (flips && mounted()) ConsumerState<NoteDetailPage>::setState([] {});
  }

  // Asks for the whole header back (at once, or eased out over `durationMs`) on the next build.
  void bringHeaderBack(int durationMs) {
    ++headerExpandSerial_;
    headerExpandMs_ = durationMs;
  }

  void showHeader(int durationMs) {
    if (mounted()) ConsumerState<NoteDetailPage>::setState([&] { bringHeaderBack(durationMs); });
  }

  std::string titleOf(const Note& note, BuildContext& context) const {
    if (isNoteError(note) || showsErrorState(note)) return NoteErrorTexts::getErrorPageTitle(note, detailText(context));
    return note.title.value_or("");
  }

  WidgetPtr noteView(const Note& note) {
    return Builder([this, note](BuildContext& context) -> WidgetPtr {
      const auto& l = detailText(context);
      const int tab = effectiveTab_;
      auto tabStyle = [tab](int index) {
        return TextStyle{.fontSize = 15, .fontWeight = tab == index ? FontWeight::w600 : FontWeight::w400,
                         .color = tab == index ? ink : muted};
      };
      WidgetList tabs{Text(l.noteDetail_tab_summary(), {.key = ValueKey("note_tab_summary"), .style = tabStyle(0)}),
                      Text(secondTabLabel(note, l), {.key = ValueKey("note_tab_transcript"), .style = tabStyle(1)})};
      auto shared = std::make_shared<const Note>(note);
      WidgetList column;
      // The header scrolls away with the tab below it, and the tab bar stays.
      column.push_back(CollapsingHeader({.key = ValueKey("note_detail_header"),
                                           .onCollapse = [this, alive = alive_](double offset) {
                                             if (*alive) headerCollapsed(offset);
                                           },
                                           .expandSerial = headerExpandSerial_,
                                           .expandDurationMs = headerExpandMs_,
                                           .child = header(shared, context)}));
      if (!secondTabHidden_)
        column.push_back(TabBar({.controller = tabs_.get(),
                                 .tabs = tabs,
                                 .onTap = [this](int i) { onTabChanged(i); },
                                 .indicatorColor = accent}));
      // A tab once shown stays built while the other is on screen: a switch then only hides one
      // and shows the other, with their scroll positions and players as they were.
      // A rebuild for a tab switch alone hands the tabs back as they were made, so that only what
      // hides one and shows the other changes.
      if (tab == 1) transcriptBuilt_ = true;
      TabInputs inputs{contentGeneration_, &l, page_palette::isDark(), viewerId(context),
                       ref().watch(noteDetailRequestedTranscriptTimeSecProvider)};
      if (inputs != tabInputs_) {
        tabViews_ = {};
        tabInputs_ = std::move(inputs);
      }
      if (!tabViews_.summary) tabViews_.summary = summaryTab(note);
      if (secondTabHidden_) {
        column.push_back(Expanded(Offstage(tabViews_.summary, false, ValueKey("note_tab_page_summary"))));
      } else {
        column.push_back(Expanded(tabPages(note, tab, MediaQuery::of(context).size.width)));
      }
      // The actions bar stands under both tabs (under the transcript's player bar on the second)
      // of a sound note its owner reads.
      if (!showsErrorState(note) && !isReadOnlyFor(note, tabInputs_.viewer)) {
        if (!tabViews_.actions) tabViews_.actions = NoteActionsBar({.note = shared, .hooks = hooks()});
        column.push_back(Container({.key = ValueKey("note_actions_bar_slot"), .child = tabViews_.actions}));
      }
      return Container({.clip = true, .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})});
    });
  }

  // The two tabs side by side, a page each, swiped between. At rest only the shown one is drawn;
  // while the pages move (a swipe, or a switch sliding to its page) both are.
  WidgetPtr tabPages(const Note& note, int tab, double screenWidth) {
    if (pagesMoving_) transcriptBuilt_ = true;
    if (transcriptBuilt_ && !tabViews_.transcript) tabViews_.transcript = transcriptTab(note);
    pageWidth_ = screenWidth;
    if (!pagesPlaced_) {
      pagesPlaced_ = true;
      if (tab != 0) jumpPages(pageWidth_ * tab);
    }
    auto pageOf = [&](const WidgetPtr& content, int index, const char* name) -> WidgetPtr {
      WidgetPtr shown = content ? content : SizedBox::shrink();
      return Container({.key = ValueKey(std::string("note_tab_pane_") + name),
                        .clip = true,
                        .child = Offstage(shown, !pagesMoving_ && tab != index, ValueKey(std::string("note_tab_page_") + name))});
    };
    ScrollViewArgs pages;
    pages.key = ValueKey("note_tab_pages");
    pages.scrollDirection = Axis::horizontal;
    pages.controller = &pages_;
    pages.pageSnapping = true;
    pages.onUserScrollStart = [this, alive = alive_] {
      if (!*alive || !mounted()) return;
      pagesSettle_.stop();
      pagesJumpedTo_.reset();
      pagesLeftRest_ = false;
      pagesSwiped_ = true;
      if (!pagesMoving_) ConsumerState<NoteDetailPage>::setState([this] { pagesMoving_ = true; });
    };
    pages.onScroll = [this, alive = alive_](const ScrollPosition& p) {
      if (*alive && mounted()) pagesScrolled(p);
    };
    return Scrollable(pages, {pageOf(tabViews_.summary, 0, "summary"), pageOf(tabViews_.transcript, 1, "transcript")});
  }

  // A swipe comes to rest on a page: that page's tab is the user's choice. The pages moved by
  // anything else (the browser bringing something into view) go back to the tab's. (Reports
  // during a slide to a tab are the slide's.)
  void pagesScrolled(const ScrollPosition& p) {
    const double width = p.viewportDimension > 0 ? p.viewportDimension : pageWidth_;
    if (width <= 0 || pagesSettle_.isActive()) return;
    if (pagesJumpedTo_) {
      // Until the view is where the page put it, its reports are of where it was.
      if (std::abs(p.pixels - *pagesJumpedTo_) > 1) return;
      pagesJumpedTo_.reset();
    }
    const int page = std::clamp(static_cast<int>(std::lround(p.pixels / width)), 0, 1);
    if (std::abs(p.pixels - page * width) > 1) {
      pagesLeftRest_ = true;
      if (!pagesMoving_) ConsumerState<NoteDetailPage>::setState([this] { pagesMoving_ = true; });
      return;
    }
    if (page == tab_ && (!pagesMoving_ || !pagesLeftRest_)) return;
    const bool swiped = pagesSwiped_;
    pagesMoving_ = false;
    pagesLeftRest_ = false;
    pagesSwiped_ = false;
    if (page != tab_ && swiped) {
      onTabChanged(page, false);
      return;
    }
    if (page != tab_) jumpPages(width * tab_);
    ConsumerState<NoteDetailPage>::setState();
  }

  // A thin line under the attendees of a meeting that lists them.
  static WidgetPtr meetingAttendeesLine(const Note& note) {
    const auto* meeting = note.input.as<NoteInput::MeetingRecording>();
    if (!meeting || !meeting->attendees || meeting->attendees->empty()) return SizedBox::shrink();
    return Container({.key = ValueKey("attendees_line"), .color = line, .height = 1, .margin = EdgeInsets::symmetric(0, 8)});
  }

  // "Image", "Document" or "Text" for what the note was made from, else "Transcript".
  static std::string secondTabLabel(const Note& note, const AppLocalizations& l) {
    if (NoteUtils::isImageNote(note)) return l.noteDetail_tab_image();
    if (NoteUtils::isTextExtractableDocument(note)) return l.noteDetail_tab_document();
    if (NoteUtils::isTextNote(note)) return l.noteDetail_tab_text();
    return l.noteDetail_tab_transcript();
  }

  WidgetPtr summaryTab(const Note& note) {
    if (showsErrorState(note)) {
      auto& container = ProviderScope::containerOf(context());
      const bool canReprocess = readFlag(container, AppFlags::retryNoteOnError) && canReprocessFromServerCopy(note);
      const std::string errorType = NoteErrorTexts::getErrorTypeString(note);
      auto sink = container.read(noteDetailEventSinkProvider);
      auto alive = alive_;
      NoteErrorActions actions;
      actions.openSampleNote = [this, alive, sink, note, errorType] {
        if (!*alive) return;
        sink(NoteDetailEvents::errorSampleNoteTapped(note.id, errorType));
        openSampleNote(note, errorType);
      };
      actions.openBestPractices = [this, alive, sink, note, errorType] {
        if (!*alive) return;
        sink(NoteDetailEvents::errorBestPracticesTapped(note.id, errorType));
        showBestPracticesBottomSheet(widget().args.navigation.hooks).ignore();
      };
      actions.retry = [this, alive, sink, note, errorType, canReprocess] {
        if (!*alive) return;
        sink(NoteDetailEvents::errorRetryTapped(note.id, errorType));
        retryNote(note, canReprocess);
      };
      actions.remove = [this, alive, sink, note, errorType] {
        if (!*alive) return;
        sink(NoteDetailEvents::errorDeleteTapped(note.id, errorType));
        deleteNote(note);
      };
      return SingleChildScrollView(
          Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                  .children = {NoteMediaCard(note), NoteErrorStateView(note, canReprocess, std::move(actions))}}));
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
        WidgetList parts;
        // The read-aloud card stands above the summary where the store offers read-aloud.
        readAloudHeight_ = 0;
        if (readFlag(ProviderScope::containerOf(context()), AppFlags::readAloudStore)) {
          const AuthUser& user = ref().read(authNotifierProvider);
          parts.push_back(LayoutListener(
              [this](Size size) {
                readAloudHeight_ = size.height;
                checkSummaryRead();
              },
              ReadAloudCard(note, user && user->uid != note.userId && !mayEditShared(context(), note.id))));
        }
        // Searched, the summary shows its plain blocks and tells the search what they are.
        SummarySearchView searchView;
        if (summarySearch_->state().isSearchMode) {
          searchView.state = std::make_shared<const TranscriptSearchState>(summarySearch_->state());
          searchView.onBlockLayout = [this](int block, double height) { summaryBlockHeights_[block] = height; };
        }
        parts.push_back(LayoutListener(
            [this](Size size) {
              summaryHeight_ = size.height;
              checkSummaryRead();
            },
            SummaryOutputView(note, *data, ValueKey("summary_end_anchor"), std::move(searchView)), ValueKey("summary_block")));
        // A recording whose summary came out very short gets the recording tips.
        const bool recording = note.input.type() == "audio_recording" || note.input.type() == "meeting_recording";
        if (!note.isSampleNote && recording && SummaryTipsSection::shouldShow(data->summary) &&
            readFlag(ProviderScope::containerOf(context()), AppFlags::summaryBestPracticesEnabled))
          parts.push_back(SummaryTipsSection());
        part = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = parts});
        break;
      }
    }
    SummaryActionsArgs actions;
    actions.note = std::make_shared<const Note>(note);
    actions.hooks = hooks();
    actions.onReadFullText = [this] {
      if (mounted()) onTabChanged(1);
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
                .children = {NoteMediaCard(note), MeetingAttendeesPreview({.note = actions.note, .hooks = actions.hooks}),
                             meetingAttendeesLine(note)}}),
        ValueKey("summary_above"));
    return LayoutListener(
        [this](Size size) {
          summaryViewport_ = size.height;
          checkSummaryRead();
        },
        SingleChildScrollView(ScrollViewArgs{.key = ValueKey("summary_scroll"),
                                             .controller = &summaryScroll_,
                                             .padding = EdgeInsets::all(kSummaryPadding),
                                             .onScroll =
                                                 [this](const ScrollPosition& p) {
                                                   summaryOffset_ = p.pixels;
                                                   checkSummaryRead();
                                                 }},
                              Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                      .children = {above, part, SizedBox({.height = 16}), SummaryActionsSection(std::move(actions)),
                                                   nextNoteKindCard(note),
                                                   note.isSampleNote ? SampleNoteCreateFirstNoteCta(widget().args.navigation.hooks)
                                                                     : SizedBox({.height = 0}),
                                                   SizedBox({.height = 48})}})),
        ValueKey("summary_viewport"));
  }

  // The summary counts as read once its end has been on screen: right away for a summary that
  // fits, else when the user scrolls to its end. Logged once a page; it counts the next-note
  // card's impression.
  void checkSummaryRead() {
    if (summaryReadLogged_ || tab_ != 0 || summaryHeight_ <= 0 || summaryViewport_ <= 0 || !mounted()) return;
    const double endTop = summaryTop() + summaryHeight_ - summaryOffset_;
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
    // A shared note the user was given the right to edit is edited like the user's own.
    const bool readOnly = isReadOnlyFor(note, user ? std::optional<std::string>(user->uid) : std::nullopt) &&
                          !mayEditShared(context(), note.id);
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
    // The example note invites the user to make a first note under its transcript too.
    if (note.isSampleNote) tab.footer = SampleNoteCreateFirstNoteCta(widget().args.navigation.hooks);
    const NoteDetailHooks h = hooks();
    BuildContext* page = &context();
    auto alive = alive_;
    ProviderContainer* container = &ProviderScope::containerOf(context());
    // The share row's sheet is followed, once closed, by the web access introduction when due.
    tab.openShareSheet = [page, alive, container](const Note& shown, NoteOutputType kind, const std::string& source) {
      if (!*alive) return;
      auto closed = openNoteShareSheet(*page, shown, kind);
      if (source != "transcript_tab") return closed.ignore();
      closed.then([container, sample = shown.isSampleNote] { offerWebAccessIntro(*container, sample, "transcript_tab"); }).ignore();
    };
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

  // Whether the viewer copy of a note another user shares gave the signed-in user the right to
  // edit it.
  static bool mayEditShared(BuildContext& context, const std::string& noteId) {
    auto rights = ProviderScope::containerOf(context).read(sharedNoteEditRightsProvider);
    return rights && rights->mayEdit(noteId);
  }

  std::optional<std::string> viewerId(BuildContext& context) const {
    const AuthUser& user = ProviderScope::containerOf(context).read(authNotifierProvider);
    return user ? std::optional<std::string>(user->uid) : std::nullopt;
  }

  WidgetPtr header(std::shared_ptr<const Note> note, BuildContext& context) const {
    NoteTypeInfoArgs h;
    const auto& hooks = widget().args.navigation.hooks;
    h.inputs.userId = viewerId(context);
    h.inputs.hasEditRights = mayEditShared(context, note->id);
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
    titleGestures(h, note);
    h.note = std::move(note);
    return NoteTypeInfo(std::move(h));
  }

  // The pencil of the output on screen: the speaker view, and the transcript of a note not made
  // from typed text, open the transcript editor with the note's audio; the others (a typed
  // note's text among them) go through the editors' own dispatch.
  WidgetPtr editButton(const Note& note, NoteOutputType shown) {
    const bool typedText = shown == NoteOutputType::transcript && note.input.as<NoteInput::Text>();
    if ((shown != NoteOutputType::transcript && shown != NoteOutputType::diarization) || typedText)
      return NoteEditButton(note, shown);
    const BaseOutputData* out = note.outputFor(shown);
    if (!out || out->state != NoteOutputState::completed) return SizedBox({.width = 0, .height = 0});
    BuildContext* at = &context();
    return NoteEditPencil([this, at, alive = alive_, speakers = shown == NoteOutputType::diarization](BuildContext&) {
      if (!*alive || !mounted()) return;
      PlayerDownloadButton download;
      if (const Note* live = note_->state().note ? &*note_->state().note : nullptr)
        if (const auto input = noteRecordingInput(*live)) download = noteAudioDownload(*input, live->title.value_or(""));
      openNoteTranscriptEditor(*at, note_, speakers, playbackPort_, download);
    });
  }

  // A long press on the title opens the note's options, a double tap its rename sheet.
  void titleGestures(NoteTypeInfoArgs& h, const std::shared_ptr<const Note>& note) const {
    auto* self = const_cast<NoteDetailPageState*>(this);
    h.onLongPress = [self, alive = alive_, note](const LongPressStartDetails& press) {
      if (!*alive || !self->mounted()) return;
      showNoteOptionsMenu(self->context(), note, NoteOptionsMenuSource::noteDetails, self->shownOutput(), self->optionsHooks(),
                          press.box);
    };
    h.onDoubleTap = [self, alive = alive_, note] {
      if (!*alive || !self->mounted()) return;
      showRenameNoteBottomSheet(self->context(), *note, "double_tap", self->optionsHooks()).ignore();
    };
  }

  // The output the page treats as shown: the summary, the transcript, or the finished speaker view
  // the transcript tab shows.
  NoteOutputType activeOutput(const Note& note) {
    const bool speakerFlag = readFlag(ProviderScope::containerOf(context()), AppFlags::speakerDiarizationEnabled);
    return activeOutputType(note, effectiveTab_, speakerFlag, speakerViewShowing(note.id));
  }

  NoteOutputType shownOutput() {
    const auto& live = note_->state().note;
    const Note* note = live ? &*live : widget().args.note.get();
    if (!note) return tab_ == 0 ? NoteOutputType::summary : NoteOutputType::transcript;
    return activeOutput(*note);
  }

  // A programmatic change (a request, the automatic switch to the transcript): no haptic, no
  // event, searches stay.
  // A switch brings the header back; each tab keeps its own scroll position.
  // The pages slide to the new tab over 300 ms (both drawn meanwhile), unless a swipe put them
  // there already.
  void switchTab(int tab, bool slidePages = true) {
    if (tab < 0 || tab > 1 || tab == tab_) return;
    tabSwitchMs_ = DateTime::now().microsecondsSinceEpoch / 1000;
    const bool slide = slidePages && pagesPlaced_ && !secondTabHidden_;
    ConsumerState<NoteDetailPage>::setState([&] {
      tab_ = tab;
      effectiveTab_ = secondTabHidden_ ? 0 : tab;
      if (headerCollapse_ > 0) bringHeaderBack(0);
      if (slide) pagesMoving_ = true;
    });
    tabs_->animateTo(tab);
    if (!pagesPlaced_) return;
    const double width = pages_.position().viewportDimension > 0 ? pages_.position().viewportDimension : pageWidth_;
    if (!slide) {
      if (std::abs(pages_.offset() - width * tab) > 1) jumpPages(width * tab);
      return;
    }
    pages_.animateTo(width * tab, kTabSlideMs);
    pagesSettle_.stop();
    pagesSettle_.start();
  }

  void jumpPages(double offset) {
    pagesJumpedTo_ = offset;
    pages_.jumpTo(offset);
  }

  // A slide to a tab has ended: only the shown page is drawn again.
  void slideTicked(Duration elapsed) {
    if (elapsed < std::chrono::milliseconds(kTabSlideMs + 50)) return;
    pagesSettle_.stop();
    if (!*alive_ || !mounted() || !pagesMoving_) return;
    ConsumerState<NoteDetailPage>::setState([this] {
      pagesMoving_ = false;
      pagesLeftRest_ = false;
    });
  }
  static constexpr int kTabSlideMs = 300;

  // The user's change: a selection haptic, the event, and both searches end. The pulse and the
  // event go out once the switched screen has, so that the frame does not wait for them.
  void onTabChanged(int tab, bool slidePages = true) {
    if (tab < 0 || tab > 1 || tab == tab_) return;
    const auto& live = note_->state().note;
    const std::string id = live ? live->id : widget().args.id;
    const std::int64_t now = DateTime::now().microsecondsSinceEpoch / 1000;
    auto tabName = [](int i) { return std::string(i == 0 ? "summary" : "transcript"); };
    WidgetsBinding::afterNextFrame([sink = ref().read(noteDetailEventSinkProvider),
                                    event = NoteDetailEvents::tabChanged(id, tabName(tab_), tabName(tab), now - tabSwitchMs_)] {
      AppHaptics::selection();
      sink(event);
    });
    exitSearches();
    switchTab(tab, slidePages);
  }

  void closeByBackButton() {
    logClose();
    if (mounted()) back();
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
    auto sink = ref().read(noteDetailEventSinkProvider);
    const std::string type(note.input.type());
    sink(NoteEvents::noteDeleteInitiated(note.id, type, std::string(wireString(note.state)), "error_state_delete", true));
    // What the deletion event tells of the note, taken before it goes.
    auto deleted = std::make_shared<LoggingEvent>(NoteEvents::noteDelete(note.id, type, "note_detail",
                                                                         std::string(wireString(note.state)),
                                                                         noteOutputStates(note), "error_state_delete",
                                                                         viewErrorType(note)));
    nav.confirm(l.noteOptions_delete(), l.noteOptions_deleteConfirmTitle(), l.noteOptions_deleteConfirmMessage(),
                l.noteOptions_cancel())
        .then([this, alive, sink, deleted, type, note](const std::optional<bool>& answer) {
          if (!answer.value_or(false) || !*alive || !mounted()) {
            sink(NoteEvents::noteDeleteCancelled(note.id, type, "error_state_delete"));
            if (*alive && mounted()) deleteInFlight_ = false;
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
              .then([banners, failed, sink, deleted](const RepositoryResponse& response) {
                if (response.success) sink(*deleted);
                if (!response.success) banners->showError(failed);
              })
              .catchError([banners, failed](std::exception_ptr) { banners->showError(failed); })
              .ignore();
        })
        .ignore();
  }

  std::shared_ptr<const AppLocalizations> pageTexts() {
    const Locale locale = Localizations::localeOf(context());
    return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag(locale.languageCode, locale.countryCode)));
  }

  // "Try Again": upload again, reprocess, or start over (see handleRetryForNote).
  void retryNote(const Note& note, bool reprocess) {
    auto& container = ProviderScope::containerOf(context());
    const NoteDetailHooks hooks = widget().args.navigation.hooks;
    auto alive = alive_;
    auto banners = container.read(globalNotificationManagerProvider);
    auto repository = container.read(notesRepositoryProvider);
    auto texts = pageTexts();
    NoteRetryDeps deps;
    deps.retryUploadFromLocalFile = hooks.retryUploadFromLocalFile;
    deps.resetNoteToUploading = [repository](const std::string& id) {
      return repository->updateNoteState(id, NoteState::uploading).then([](const RepositoryResponse& r) { return r.success; });
    };
    deps.requestMicrophoneAccess = hooks.requestMicrophoneAccess;
    deps.startRecording = hooks.startRecording;
    deps.recordingStartError = [texts](std::exception_ptr e) { return recording::recordingStartErrorMessage(*texts, e); };
    auto controller = container.read(notesControllerProvider);
    deps.archive = [controller](const Note& n) {
      return controller->archiveNote(n, {.invalidatePaginatedNotes = true}).then([](const RepositoryResponse& r) { return r.success; });
    };
    deps.log = container.read(noteDetailEventSinkProvider);
    deps.showSuccess = [banners](const std::string& text) { banners->showSuccess(text); };
    deps.showError = [banners](const std::string& text) { banners->showError(text); };
    deps.setSelfArchiving = [this, alive](bool on) {
      if (*alive) selfArchiving_ = on;
    };
    deps.mounted = [this, alive] { return *alive && mounted(); };
    deps.goHome = widget().args.navigation.goHome;
    deps.followUp = [open = hooks.openRetryFollowUp](RetryFollowUp next) {
      if (open) open(std::string(retryFollowUpName(next)));
    };
    handleRetryForNote(note, reprocess, std::move(deps), *texts)
        .then([texts] {})
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

  // "Check our Sample Note": one navigation at a time.
  void openSampleNote(const Note& note, const std::string& errorType) {
    if (sampleNavigationInFlight_) return;
    sampleNavigationInFlight_ = true;
    auto& container = ProviderScope::containerOf(context());
    const NoteDetailHooks hooks = widget().args.navigation.hooks;
    auto alive = alive_;
    auto banners = container.read(globalNotificationManagerProvider);
    auto repository = container.read(notesRepositoryProvider);
    auto texts = pageTexts();
    SampleNoteDeps deps;
    deps.notesList = hooks.notesList;
    deps.fetchSampleNote = [repository](const std::string& userId) { return repository->getSampleNote(userId); };
    deps.log = container.read(noteDetailEventSinkProvider);
    deps.showError = [banners](const std::string& text) { banners->showError(text); };
    deps.mounted = [this, alive] { return *alive && mounted(); };
    deps.open = [push = hooks.pushNoteRoute](const Note& sample) {
      if (push) push("note-detail", sample.id, &sample);
    };
    auto release = [this, alive] {
      if (*alive) sampleNavigationInFlight_ = false;
    };
    navigateToSampleNote(note, errorType, std::move(deps), *texts)
        .then([release, texts] { release(); })
        .catchError([release](std::exception_ptr) { release(); })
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
    const NoteOutputType active = activeOutput(*note);
    const std::string tab(activeOutputTabText(active));
    sink(NoteDetailEvents::screenshotDetected(note->id, type, tab));
    ScreenshotPromptInputs in;
    in.flagOn = readFlag(container, AppFlags::isScreenshotShareEnabled);
    in.userId = viewerId(context());
    in.activeOutput = active;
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
    const std::string label = active == NoteOutputType::diarization ? l.diarization() : l.summary();
    hooks
        .showSheet([title, label, icon = std::string(NoteUtils::iconForNoteType(type))](BuildContext& sheet) {
          BuildContext* at = &sheet;
          return ScreenshotShareSheet(title, label, icon, [at](bool share) { Navigator::pop(*at, share ? std::any(true) : std::any()); });
        })
        .then([this, alive, sink, prefs, shared, type, tab, hooks, active](const std::any& answer) {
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
            hooks.openShareSheet(*shared, active).ignore();
          } else {
            openNoteShareSheet(context(), *shared, active).ignore();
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
    const NoteDetailHooks h = widget().args.navigation.hooks;
    // The list's edits come from the home list; the rest belongs to this page.
    NoteOptionsHooks o = h.listOptionsHooks ? h.listOptionsHooks() : NoteOptionsHooks{};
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
    o.ownerName = sharedNoteOwnerLookup(ProviderScope::containerOf(context()));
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
  double readAloudHeight_ = 0;
  ScrollController summaryScroll_;
  std::shared_ptr<FindInNoteController> summarySearch_;
  std::shared_ptr<FindInNoteController> transcriptSearch_;
  int summarySearchListener_ = 0;
  int transcriptSearchListener_ = 0;
  std::map<int, double> summaryBlockHeights_;
  std::optional<std::pair<std::int64_t, std::int64_t>> lastSummaryMatch_;
  double summaryHeight_ = 0;
  double summaryViewport_ = 0;
  double summaryOffset_ = 0;
  bool summaryReadLogged_ = false;
  std::shared_ptr<NextNoteKindCardMemo> nextNoteKindMemo_ = std::make_shared<NextNoteKindCardMemo>();
  std::chrono::steady_clock::time_point viewStart_ = std::chrono::steady_clock::now();
  std::shared_ptr<SingleNote> note_;
  std::function<void()> unlistenNote_;  // removes this page's listener of the note
  std::optional<recording::AudioRecordingInput> playbackInput_;
  std::shared_ptr<const TranscriptPlaybackPort> playbackPort_;
  std::unique_ptr<TabController> tabs_;
  int tab_ = 0;
  // How far the header has scrolled away, as the page last said; each new serial brings it back.
  double headerCollapse_ = 0;
  int headerExpandSerial_ = 0;
  int headerExpandMs_ = 0;
  // The tab on screen: the summary while the second tab is hidden.
  int effectiveTab_ = 0;
  bool secondTabHidden_ = false;
  bool transcriptBuilt_ = false;
  // The tab pages: their scroll, the screen's width (a page's, until the view reports its own),
  // whether they were put on the first tab, whether they move (both pages drawn), whether a
  // swipe has left its page yet, and the end of a slide to a tab.
  ScrollController pages_;
  double pageWidth_ = 0;
  bool pagesPlaced_ = false;
  bool pagesMoving_ = false;
  bool pagesLeftRest_ = false;
  std::optional<double> pagesJumpedTo_;
  bool pagesSwiped_ = false;
  Ticker pagesSettle_{[this](Duration elapsed) { slideTicked(elapsed); }};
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
  bool sampleNavigationInFlight_ = false;
  bool sampleCtaExposureLogged_ = false;
  bool sharedHandle_ = false;
  bool initialised_ = false;
  std::unique_ptr<ProcessingProgressNotifier> progress_;
  ProcessingProgress progressValue_ = ProcessingProgress::loading();
  bool sharePanelOpened_ = false;
  bool sharePanelRequested_ = false;  // asked by a link while the page was already open
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  NoteActivityHooks activity_;
  std::weak_ptr<state_detail::NotifierBase> requestedTime_;
  bool activityOn_ = false;
  std::string activityTitle_;
  bool viewLogged_ = false;
  bool viewLogPending_ = false;
  std::string viewInputType_;
  std::string tabVariant_ = "control";
  std::int64_t viewStartMs_ = 0;
  std::int64_t tabSwitchMs_ = 0;
};

}  // namespace

std::unique_ptr<StateBase> NoteDetailPage::createState() const { return std::make_unique<NoteDetailPageState>(); }

// The app binds these hooks; a container without that binding fails here.
const Provider<NoteActivityHooks> noteActivityHooksProvider(
    [](Ref&) -> NoteActivityHooks { throw std::logic_error("noteActivityHooksProvider has no binding in this container"); }, {.name = "noteActivityHooksProvider"});

}  // namespace tess::app
