#include "tess/app/features/notes/transcript/transcript_tab.hpp"

#include <chrono>
#include <map>
#include <set>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/logging/events/diarization_events.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/transcript_playback_events.hpp"
#include "tess/app/core/logging/events/transcript_search_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/models/note.hpp"
#include "tess/app/features/notes/models/note_output.hpp"
#include "tess/app/features/notes/models/transcription_data.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_editor.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

const AppLocalizations& transcriptText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

WidgetPtr transcriptChip(const std::string& key, const std::string& label, std::function<void()> onTap, bool selected) {
  const bool enabled = static_cast<bool>(onTap);
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Opacity(enabled ? 1.0 : 0.4,
                        Container({.key = ValueKey(key),
                                   .padding = EdgeInsets::symmetric(12, 7),
                                   .decoration = BoxDecoration{.color = selected ? accent : surface,
                                                               .borderRadius = BorderRadius::circular(16)},
                                   .child = Text(label, {.style = TextStyle{.fontSize = 13,
                                                                            .fontWeight = FontWeight::w600,
                                                                            .color = selected ? Colors::white : ink},
                                                         .maxLines = 1})}))});
}

Future<bool> askTranscriptQuestion(BuildContext& context, std::string title, std::string content, std::string answer,
                                   bool destructive) {
  const auto& l = transcriptText(context);
  BuildContext* ctx = &context;
  return AdaptiveDialog::show<bool>(context, std::move(title),
                                    {AdaptiveDialogAction{.label = l.noteOptions_cancel(),
                                                          .onPressed = [ctx] { Navigator::of(*ctx).pop(false); }},
                                     AdaptiveDialogAction{.label = std::move(answer),
                                                          .onPressed = [ctx] { Navigator::of(*ctx).pop(true); },
                                                          .isDestructive = destructive,
                                                          .isDefault = !destructive}},
                                    std::move(content))
      .then([](const std::optional<bool>& yes) { return yes.value_or(false); });
}

namespace {

const TextStyle kBody{.fontSize = 16, .color = ink, .height = 1.45};

// The text of a segment with its search matches marked.
WidgetPtr highlightedText(const std::string& text, const std::vector<MatchPosition>& matches,
                          const std::optional<MatchPosition>& current) {
  if (matches.empty()) return Text(text, {.style = kBody});
  const auto units = static_cast<std::int64_t>(toUtf16(text).size());
  TextSpan root;
  for (const HighlightRun& run : buildSearchHighlightRuns(units, matches, current)) {
    const std::size_t from = utf8OffsetOfUtf16(text, run.start);
    const std::size_t to = utf8OffsetOfUtf16(text, run.end);
    TextSpan span{.text = text.substr(from, to - from)};
    if (run.kind != HighlightRun::Kind::plain)
      span.style = TextStyle{.backgroundColor = run.kind == HighlightRun::Kind::current ? currentFill : matchFill};
    root.children.push_back(std::move(span));
  }
  return Text::rich(std::move(root), {.style = kBody});
}

using RowInputs = TranscriptRowInputs;

WidgetPtr segmentRow(RowInputs in) {
  const ShownSegment& s = *in.segment;
  const std::string key = "transcript_segment_" + std::to_string(in.index);
  WidgetList children;
  if (in.speakerView && in.hideSpeaker) {
    children.push_back(Text(formatSpeakerTime(s.start), {.style = TextStyle{.fontSize = 12, .color = muted}}));
  } else if (in.speakerView) {
    const Color color(SpeakerColors::getColor(s.speakerId.value_or("")));
    children.push_back(Row(
        {.spacing = 8,
         .children = {Container({.decoration = BoxDecoration{.color = color, .shape = BoxShape::circle}, .width = 10, .height = 10}),
                      GestureDetector({.onTap = in.onSpeakerTap,
                                       .child = Text(in.speakerLabel,
                                                     {.key = ValueKey("segment_speaker_" + std::to_string(in.index)),
                                                      .style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600,
                                                                         .color = color}})}),
                      Text(formatSpeakerTime(s.start), {.style = TextStyle{.fontSize = 12, .color = muted}})}}));
    if (in.hint) children.push_back(Align(Alignment::centerLeft(), in.hint));
  } else if (in.timeLabel) {
    children.push_back(Padding(EdgeInsets::fromLTRB(0, 12, 0, 8),
                               Text(*in.timeLabel, {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600,
                                                                       .color = in.active ? accent : muted}})));
  }
  children.push_back(GestureDetector({.onTap = in.onTap, .child = highlightedText(s.text, in.matches, in.current)}));
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::symmetric(8, 6),
                    .decoration = BoxDecoration{.color = in.active ? accent.withOpacity(in.speakerView ? 0.08 : 0.10)
                                                                   : Colors::transparent,
                                                .borderRadius = BorderRadius::circular(in.speakerView ? 8 : 4)},
                    .margin = EdgeInsets::fromLTRB(0, 0, 0, in.speakerView ? 10 : 4),
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 4,
                                     .children = std::move(children)})});
}

class TranscriptTabState : public ConsumerState<TranscriptTab> {
 public:
  void initState() override {
    ConsumerState::initState();
    search_.onChange([this](const TranscriptSearchState&) { searchChanged(); });
    listenToPlayback();
  }

  void didUpdate(const TranscriptTab& old) override {
    ConsumerState::didUpdate(old);
    if (old.args.playback != widget().args.playback) listenToPlayback();
  }

  void dispose() override {
    *alive_ = false;
    if (unlisten_) unlisten_();
    search_.onChange(nullptr);
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const SingleNote::State& s = widget().args.note->state();
    if (!s.note) return SizedBox();
    const Note& note = *s.note;
    if (note.id != noteId_) {
      // Another note: its reading starts now.
      readLogged_ = false;
      readStart_ = std::chrono::steady_clock::now();
    }
    noteId_ = note.id;
    noteType_ = std::string(note.input.type());
    settings_ = ref().watch(transcriptPlaybackSettingsProvider);
    collect(note);
    building_ = true;
    std::vector<std::string> texts;
    texts.reserve(shown_.size());
    for (const auto& seg : shown_) texts.push_back(seg.text);
    search_.setTexts(texts);
    building_ = false;

    // A PDF or image with no text extracted fills the tab on its own.
    if (WidgetPtr original = fullOriginalPreview(note)) return original;
    WidgetList column;
    if (!speakerView_) {
      const double height = MediaQuery::maybeOf(context) ? MediaQuery::of(context).size.height : 800.0;
      if (WidgetPtr header = originalPreviewHeader(note, height)) column.push_back(header);
    }
    column.push_back(actionRow(context));
    if (!widget().args.readOnly && showsIdentifySpeakersBanner(ProviderScope::containerOf(context), note))
      column.push_back(IdentifySpeakersBanner(widget().args.note));
    if (search_.state().isSearchMode) column.push_back(searchBar(context));
    if (hasTranslation_) column.push_back(translationBanner(context));
    if (shown_.empty()) {
      column.push_back(Padding(EdgeInsets::all(16), Text(l.note_noTranscriptionData(), {.style = kBody})));
    } else {
      column.push_back(Expanded(segmentList(context)));
    }
    return Column({.key = ValueKey("transcript_tab"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = std::move(column)});
  }

 private:
  // ---- what is shown ----

  void collect(const Note& note) {
    shown_.clear();
    transcript_.reset();
    diarization_.reset();
    if (const BaseOutputData* out = note.outputFor(NoteOutputType::transcript)) transcript_ = transcriptionData(*out);
    if (const BaseOutputData* out = note.outputFor(NoteOutputType::diarization)) {
      if (out->state == NoteOutputState::completed) diarization_ = diarizationData(*out);
    }
    hasSpeakers_ = diarization_ && !diarization_->segments.empty();
    speakerView_ = hasSpeakers_ && wantsSpeakers_;
    const auto& memory = ref().watch(transcriptTranslationStateProvider);
    setSpeakerViewShowing(note.id, speakerView_);
    if (speakerView_) {
      hasTranslation_ = diarization_->hasTranslation();
      translatedLanguage_ = diarization_->translatedLanguage;
      sourceLanguage_ = diarization_->language;
      showsTranslation_ = hasTranslation_ && memory.showsTranslation(note.id, true);
      for (const auto& d : diarization_->displaySegments(showsTranslation_))
        shown_.push_back(ShownSegment{d.start, d.end, d.text, d.speaker, d.speakerName});
      // The names live in the original segments; a translation keeps their order.
      if (showsTranslation_) {
        for (std::size_t i = 0; i < shown_.size() && i < diarization_->segments.size(); ++i) {
          shown_[i].speakerId = diarization_->segments[i].speaker;
          shown_[i].speakerName = diarization_->segments[i].speakerName;
        }
      }
    } else if (transcript_) {
      hasTranslation_ = transcript_->translatedSegments && !transcript_->translatedSegments->empty();
      translatedLanguage_ = transcript_->translatedLanguage;
      sourceLanguage_ = transcript_->language;
      showsTranslation_ = hasTranslation_ && memory.showsTranslation(note.id, false);
      const auto& segs = showsTranslation_ ? *transcript_->translatedSegments : transcript_->segments;
      for (const auto& t : segs) shown_.push_back(ShownSegment{t.start.toDouble(), t.end.toDouble(), t.text, {}, {}});
    }
    if (activeIndex_ >= static_cast<int>(shown_.size())) activeIndex_ = -1;
  }

  // ---- the action row ----

  WidgetPtr actionRow(BuildContext& context) {
    const auto& l = transcriptText(context);
    const bool readOnly = widget().args.readOnly;
    WidgetList chips;
    if (hasSpeakers_) {
      chips.push_back(transcriptChip("transcript_view_plain", l.transcript(), [this] { chooseSpeakers(false); },
                                     !speakerView_));
      chips.push_back(transcriptChip("transcript_view_speakers", l.diarization_speakers(), [this] { chooseSpeakers(true); },
                                     speakerView_));
    }
    chips.push_back(transcriptChip("transcript_search_button", l.languagePicker_search(), [this] { openSearch(); }));
    if (speakerView_ && !readOnly)
      chips.push_back(transcriptChip("manage_speakers_button", l.diarization_manageSpeakers(),
                                     [this] { showManageSpeakersSheet(this->context(), sheetContext()); }));
    if (!readOnly) {
      chips.push_back(transcriptChip("transcript_edit_button", l.transcript_edit(), [this] { openEditor(); }));
      const bool running = isTranslating();
      chips.push_back(transcriptChip("transcript_translate_button",
                                     running ? l.transcript_translating() : l.noteOptions_translate(),
                                     running ? std::function<void()>() : [this] { pickTranslation(); }));
    }
    return SingleChildScrollView(
        ScrollViewArgs{.key = ValueKey("transcript_actions"), .scrollDirection = Axis::horizontal,
                       .padding = EdgeInsets::symmetric(12, 8)},
        Row({.spacing = 8, .children = std::move(chips)}));
  }

  void chooseSpeakers(bool speakers) {
    if (wantsSpeakers_ == speakers) return;
    setState([&] {
      wantsSpeakers_ = speakers;
      activeIndex_ = -1;
      lastFollowed_ = -1;
    });
  }

  // ---- search ----

  void openSearch() {
    if (search_.state().isSearchMode) return;
    search_.enterSearchMode(noteId_);
    logTranscriptEvent(ProviderScope::containerOf(context()), TranscriptSearchEvents::searchOpened(noteId_));
    setState();
  }

  // Steps to the next or previous match, logged with the index it leaves.
  void stepSearch(bool next) {
    const TranscriptSearchState st = search_.state();
    if (next) search_.nextMatch();
    else search_.previousMatch();
    logTranscriptEvent(ProviderScope::containerOf(context()),
                       TranscriptSearchEvents::searchNavigated(noteId_, next ? "next" : "previous", st.currentMatchIndex,
                                                               static_cast<std::int64_t>(st.matches.size())));
  }

  void searchChanged() {
    if (building_ || !*alive_ || !mounted()) return;
    setState();
    const auto current = search_.state().currentMatch();
    if (!current) return;
    const bool moved = !lastSearchIndex_ || std::abs(*lastSearchIndex_ - current->segmentIndex) >= 2;
    lastSearchIndex_ = current->segmentIndex;
    scrollToSegment(static_cast<int>(current->segmentIndex), moved && speakerView_);
  }

  WidgetPtr searchBar(BuildContext& context) {
    const auto& l = transcriptText(context);
    const TranscriptSearchState& st = search_.state();
    std::string counter = st.matchCountDisplay();
    if (counter.empty() && !st.query.empty()) counter = l.transcriptSearch_noResults();
    return Container(
        {.padding = EdgeInsets::symmetric(12, 4),
         .child = Row({.spacing = 8,
                       .children = {Expanded(TextField({.key = ValueKey("transcript_search_field"),
                                                        .controller = &searchField_,
                                                        .decoration = {.hintText = l.transcriptSearch_placeholder()},
                                                        .autofocus = true,
                                                        .textInputAction = TextInputAction::search,
                                                        .onChanged = [this](const std::string& q) { search_.updateQuery(q); },
                                                        .onSubmitted = [this](const std::string&) { search_.nextMatch(); }})),
                                    Text(counter, {.key = ValueKey("transcript_search_counter"),
                                                   .style = TextStyle{.fontSize = 13, .color = muted}}),
                                    transcriptChip("transcript_search_previous", l.common_prev(),
                                                   st.hasMatches() ? [this] { stepSearch(false); } : std::function<void()>()),
                                    transcriptChip("transcript_search_next", l.common_next(),
                                                   st.hasMatches() ? [this] { stepSearch(true); } : std::function<void()>()),
                                    transcriptChip("transcript_search_close", "\u2715", [this] {
                                      logTranscriptEvent(ProviderScope::containerOf(this->context()),
                                                         TranscriptSearchEvents::searchClosed(noteId_, search_.state().hasMatches()));
                                      searchField_.clear();
                                      lastSearchIndex_.reset();
                                      search_.exitSearchMode();
                                    })}})});
  }

  // ---- the segments ----

  WidgetPtr segmentList(BuildContext& context) {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    auto matches = std::make_shared<std::map<std::int64_t, std::vector<MatchPosition>>>();
    const TranscriptSearchState& st = search_.state();
    if (st.isSearchMode)
      for (const auto& m : st.matches) (*matches)[m.segmentIndex].push_back(m);
    const std::optional<MatchPosition> current = st.isSearchMode ? st.currentMatch() : std::nullopt;
    auto shown = std::make_shared<const std::vector<ShownSegment>>(shown_);
    const bool speakers = speakerView_;
    const int active = settings_.highlightEnabled ? activeIndex_ : -1;
    const bool timestamps = settings_.showTimestamps;
    const bool hidden = speakers && ref().watch(diarizationHideSpeakersProvider(noteId_));
    const bool hint = speakers && showsSpeakerRenameHint(ref(), !widget().args.readOnly && !hidden, shown_);
    if (hint) hintShown();
    const std::string hintText = transcriptText(context).diarization_renameHint_chip();
    ScrollViewArgs list{.key = ValueKey(speakers ? "transcript_speaker_list" : "transcript_list"),
                        .controller = &scroll_,
                        .padding = EdgeInsets::fromLTRB(12, 4, 12, 48)};
    listenForAutoFollowPause(list);
    if (!speakers && !readLogged_) {
      // Read to the end (within 100 px), or short enough to need no scrolling.
      list.onScroll = [this](const ScrollPosition& p) {
        if (p.maxScrollExtent > 0 && p.pixels >= p.maxScrollExtent - 100) readCompleted();
      };
      afterTranscriptFrame([this, alive = alive_] {
        if (*alive && mounted() && scroll_.hasClients() && scroll_.position().maxScrollExtent <= 0) readCompleted();
      });
    }
    return ListView::builder(
        std::move(list),
        ListBuilderArgs{
            .itemCount = static_cast<int>(shown->size()),
            .itemBuilder = [this, shown, matches, current, speakers, active, timestamps, prefix, hidden, hint,
                            hintText](BuildContext&, int i) -> WidgetPtr {
              const ShownSegment& seg = (*shown)[i];
              RowInputs in;
              in.index = i;
              in.segment = &seg;
              in.active = i == active;
              in.speakerView = speakers;
              if (speakers) {
                in.speakerLabel = SpeakerColors::displayName(seg.speakerId.value_or(""), seg.speakerName, prefix);
                in.hideSpeaker = hidden;
                if (hint && i == 0)
                  in.hint = speakerRenameHintChip(hintText, [this] { openSpeakerRenameHint(this->context(), sheetContext()); });
                if (!widget().args.readOnly && !hidden)
                  in.onSpeakerTap = [this, i] { showSegmentSpeakerSheet(this->context(), sheetContext(), i); };
              } else if (timestamps && shown->size() >= 2 &&
                         (i == 0 || timeLabelBucket(seg.start) != timeLabelBucket((*shown)[i - 1].start))) {
                in.timeLabel = formatTranscriptTimestamp(seg.start);
              }
              if (auto it = matches->find(i); it != matches->end()) in.matches = it->second;
              in.current = current;
              if (widget().args.playback) in.onTap = [this, start = seg.start] { seekTo(start); };
              return segmentRow(std::move(in));
            }});
  }

  void scrollToSegment(int index, bool force) {
    const ScrollPosition& p = scroll_.position();
    auto target = estimatedScrollTarget(index, static_cast<int>(shown_.size()), p.pixels, p.maxScrollExtent,
                                        p.viewportDimension, force);
    if (!target) return;
    scroll_.animateTo(*target, 300);
  }

  // ---- playback ----

  void listenToPlayback() {
    if (unlisten_) unlisten_();
    unlisten_ = listenToPlaybackPort(
        widget().args.playback, [this, alive = alive_] { return *alive && mounted(); }, [this] { playbackMoved(); });
  }

  void playbackMoved() {
    const auto& port = widget().args.playback;
    if (!port || !port->positionSeconds || shown_.empty()) return;
    const int next = activeSegmentIndex(shown_, port->positionSeconds(), activeIndex_,
                                        [](const ShownSegment& s) { return s.start; });
    if (next != activeIndex_) setState([&] { activeIndex_ = next; });
    if (next >= 0 && next != lastFollowed_ && settings_.autoScrollEnabled && !transcriptAutoFollowPause().isSuppressed()) {
      lastFollowed_ = next;
      scrollToSegment(next, false);
    }
  }

  void seekTo(double start) {
    const auto& port = widget().args.playback;
    if (!port || !port->seekAndPlay) return;
    transcriptAutoFollowPause().suppress();
    logTranscriptEvent(ProviderScope::containerOf(context()),
                       TranscriptPlaybackEvents::seekFromTap(noteId_, start, speakerView_ ? "diarization" : "transcript", "text"));
    port->seekAndPlay(start);
  }

  void readCompleted() {
    if (readLogged_ || shown_.empty()) return;
    readLogged_ = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - readStart_);
    logTranscriptEvent(ProviderScope::containerOf(context()),
                       NoteDetailEvents::transcriptReadComplete(noteId_, noteType_, ms.count()));
  }

  // ---- speakers and editing ----

  // Logged the first time this view offers the rename hint.
  void hintShown() {
    if (hintLogged_) return;
    hintLogged_ = true;
    afterTranscriptFrame([this, alive = alive_, id = noteId_] {
      if (*alive && mounted()) logTranscriptEvent(ProviderScope::containerOf(context()), DiarizationEvents::logRenameHintShown(id));
    });
  }

  SpeakerSheetContext sheetContext() {
    auto functions = ref().read(firebaseFunctionsProvider);
    auto alive = alive_;
    return SpeakerSheetContext{widget().args.note, std::make_shared<SpeakerEdits>(widget().args.note, functions),
                               ref().read(globalNotificationManagerProvider), [this, alive] {
                                 if (*alive && mounted()) setState();
                               }};
  }

  void openEditor() {
    const auto& l = transcriptText(context());
    const std::string prefix = l.diarization_speakerPrefix();
    const bool speakers = speakerView_;
    TranscriptEditorArgs args;
    if (speakers) {
      for (const auto& d : diarization_->segments)
        args.segments.push_back(TranscriptEditorBlock{
            d.start, d.end, d.text, EditorBlockSpeaker{d.speaker, d.speakerName, SpeakerColors::displayName(d.speaker, d.speakerName, prefix)}});
    } else if (transcript_) {
      for (const auto& t : transcript_->segments)
        args.segments.push_back(TranscriptEditorBlock{t.start.toDouble(), t.end.toDouble(), t.text, std::nullopt});
    } else {
      return;
    }
    auto note = widget().args.note;
    auto repository = ref().read(notesRepositoryProvider);
    args.onSave = [note, repository, speakers](std::vector<TranscriptEditorBlock> edited) -> Future<void> {
      Future<RepositoryResponse> call;
      if (speakers) {
        std::vector<DiarizationSegment> out;
        for (auto& e : edited)
          out.push_back(DiarizationSegment{e.speaker ? e.speaker->id : "", e.speaker ? e.speaker->name : std::nullopt, e.text,
                                           e.start, e.end});
        note->updateDiarizationOptimistically(out);
        call = repository->updateNoteDiarization(note->id(), out);
      } else {
        std::vector<TranscriptionSegment> out;
        for (auto& e : edited) out.push_back(TranscriptionSegment{JsonNumber(e.start), JsonNumber(e.end), e.text});
        note->updateTranscriptOptimistically(out);
        call = repository->updateNoteTranscript(note->id(), out);
      }
      return call.then([note](const RepositoryResponse& r) {
        // The store's version either way: the saved text, or the text as it was.
        note->invalidateSelf();
        if (!r.success) throw std::runtime_error(r.error.value_or("The transcript was not saved"));
      });
    };
    args.title = l.transcript() + " \u2022 " + l.general_editing();
    args.playback = widget().args.playback;
    if (args.playback)
      if (const SingleNote::State& st = widget().args.note->state(); st.note)
        if (auto source = diarizationPlaybackSource(*st.note)) {
          args.audio = std::make_shared<const recording::AudioRecordingInput>(*source);
          args.downloadAudio = widget().args.downloadAudio;
        }
    args.noteId = noteId_;
    args.surface = speakers ? "diarization" : "transcript";
    openTranscriptEditor(context(), std::move(args));
  }

  // ---- translation ----

  bool isTranslating() {
    return ref().read(transcriptTranslationStateProvider).running(noteId_, speakerView_);
  }

  WidgetPtr translationBanner(BuildContext&) {
    const auto original = speakerView_ ? diarization_->language : transcript_->language.value_or("en");
    const auto translated = translatedLanguage_.value_or("");
    const bool speakers = speakerView_;
    return TranslationSwitchBanner(showsTranslation_, original, translated, [this, speakers, original, translated](bool value) {
      auto& container = ProviderScope::containerOf(context());
      if (!speakers && value != showsTranslation_)
        logTranscriptEvent(container, NoteDetailEvents::transcriptViewToggled(noteId_, value, translated, original));
      setShowsTranslation(container, noteId_, speakers, value);
    });
  }

  void pickTranslation() {
    const SingleNote::State& s = widget().args.note->state();
    if (s.note) translateFromTranscriptTab(context(), *s.note, speakerView_).ignore();
  }

  FindInNoteController search_;
  TextEditingController searchField_;
  ScrollController scroll_;
  std::vector<ShownSegment> shown_;
  std::optional<TranscriptionData> transcript_;
  std::optional<DiarizationData> diarization_;
  std::string noteId_;
  bool hasSpeakers_ = false;
  bool wantsSpeakers_ = true;
  bool speakerView_ = false;
  bool hasTranslation_ = false;
  bool showsTranslation_ = false;
  std::optional<std::string> translatedLanguage_;
  std::optional<std::string> sourceLanguage_;
  bool building_ = false;
  std::optional<std::int64_t> lastSearchIndex_;
  int activeIndex_ = -1;
  int lastFollowed_ = -1;
  bool hintLogged_ = false;
  bool readLogged_ = false;
  std::chrono::steady_clock::time_point readStart_ = std::chrono::steady_clock::now();
  std::string noteType_;
  TranscriptPlaybackSettings settings_;
  std::function<void()> unlisten_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> TranscriptTab::createState() const { return std::make_unique<TranscriptTabState>(); }

WidgetPtr transcriptSegmentRow(TranscriptRowInputs in) { return segmentRow(std::move(in)); }

std::function<void()> listenToPlaybackPort(const std::shared_ptr<const TranscriptPlaybackPort>& port,
                                           std::function<bool()> mounted, std::function<void()> moved) {
  if (!port || !port->listen) return nullptr;
  return port->listen([mounted = std::move(mounted), moved = std::move(moved)] {
    if (mounted()) moved();
  });
}

}  // namespace tess::app
