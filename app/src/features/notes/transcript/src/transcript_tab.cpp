#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/notes/transcript/note_search_bar.hpp"

#include <chrono>
#include <map>
#include <set>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/logging/events/diarization_events.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/transcript_playback_events.hpp"
#include "tess/app/core/logging/events/transcript_search_events.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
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
#include "tess/toolkit/directionality.hpp"
#include "tess/toolkit/foundation.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/selection.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"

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

TextStyle kBody(Color color = ink) { return TextStyle{.fontSize = 16, .color = color, .height = 1.45}; }

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The text of a segment with its search matches marked; without matches, trimmed at both ends.
WidgetPtr highlightedText(const std::string& text, const std::vector<MatchPosition>& matches,
                          const std::optional<MatchPosition>& current, Color color) {
  if (matches.empty()) return Text(trimmed(text), {.style = kBody(color)});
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
  return Text::rich(std::move(root), {.style = kBody(color)});
}

using RowInputs = TranscriptRowInputs;

constexpr double kRowBottomInset = 6;  // the row box's own padding under its text

// A time label: the whole padded area takes the tap that plays from there.
WidgetPtr timeLabel(const std::string& label, const std::string& key, bool active, std::function<void()> onTap,
                    EdgeInsets padding) {
  WidgetPtr text = Padding(padding, Text(label, {.key = ValueKey(key),
                                                 .style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600,
                                                                    .color = active ? accent : muted}}));
  if (!onTap) return text;
  return GestureDetector({.onTap = std::move(onTap), .child = text});
}

WidgetPtr segmentRow(RowInputs in) {
  const ShownSegment& s = *in.segment;
  const std::string key = "transcript_segment_" + std::to_string(in.index);
  const std::string timeKey = "segment_time_" + std::to_string(in.index);
  WidgetList children;
  if (in.speakerView && in.hideSpeaker) {
    if (in.showTime)
      children.push_back(timeLabel(formatSpeakerTime(s.start), timeKey, in.active, in.onTimeTap, EdgeInsets::all(0)));
  } else if (in.speakerView) {
    const Color color(SpeakerColors::getColor(s.speakerId.value_or("")));
    const bool editable = static_cast<bool>(in.onSpeakerTap);
    WidgetList chip{Container({.decoration = BoxDecoration{.color = color, .shape = BoxShape::circle}, .width = 8, .height = 8}),
                    Text(in.speakerLabel, {.key = ValueKey("segment_speaker_" + std::to_string(in.index)),
                                           .style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = color}})};
    if (editable) chip.push_back(transcriptIcon("pencil-simple", 12, color));
    WidgetList line;
    if (in.showTime) line.push_back(timeLabel(formatSpeakerTime(s.start), timeKey, in.active, in.onTimeTap, EdgeInsets::all(0)));
    line.push_back(GestureDetector({.onTap = in.onSpeakerTap,
                                    .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 6, .children = std::move(chip)})}));
    children.push_back(Row({.spacing = 8, .children = std::move(line)}));
    if (in.hint) children.push_back(Align(Alignment::centerLeft(), in.hint));
  } else if (in.timeLabel) {
    children.push_back(Align(Alignment::centerLeft(),
                             timeLabel(*in.timeLabel, timeKey, in.active, in.onTimeTap, EdgeInsets::fromLTRB(0, 12, 0, 8))));
  }
  // The plain view draws the played line in the accent colour; the speaker view only tints its row.
  const Color textColor = in.active && !in.speakerView ? accent : ink;
  WidgetPtr text = GestureDetector({.onTap = in.onTap, .child = highlightedText(s.text, in.matches, in.current, textColor)});
  if (in.onTextHeight) text = LayoutListener([report = in.onTextHeight](Size size) { report(size.height); }, text);
  children.push_back(std::move(text));
  // The space under the row is padding, not margin: the page's measure of a row takes it in.
  return Padding(EdgeInsets::fromLTRB(0, 0, 0, in.speakerView ? 10 : 4),
                 Container({.key = ValueKey(key),
                            .padding = EdgeInsets::symmetric(8, kRowBottomInset),
                            .decoration = BoxDecoration{.color = in.active ? accent.withOpacity(in.speakerView ? 0.08 : 0.10)
                                                                           : Colors::transparent,
                                                        .borderRadius = BorderRadius::circular(in.speakerView ? 8 : 4)},
                            .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 4,
                                             .children = std::move(children)})}));
}

// The highlight of the played row, kept out of the tab: a playback tick that moves it rebuilds the
// row that gains it and the row that loses it, nothing else.
class TranscriptActiveRow : public StatefulWidget {
 public:
  TranscriptActiveRow(ValueNotifier<int>* active, int index, bool enabled, std::function<WidgetPtr(bool)> build)
      : active(active), index(index), enabled(enabled), build(std::move(build)) {}
  std::unique_ptr<StateBase> createState() const override;
  ValueNotifier<int>* active;
  int index;
  bool enabled;
  std::function<WidgetPtr(bool)> build;
};

class TranscriptActiveRowState : public State<TranscriptActiveRow> {
 public:
  void initState() override { listen(); }
  void didUpdate(const TranscriptActiveRow& old) override {
    if (old.active != widget().active) listen();
  }
  void dispose() override { handle_.remove(); }
  WidgetPtr build(BuildContext&) override {
    shown_ = isActive();
    return widget().build(shown_);
  }

 private:
  bool isActive() const { return widget().enabled && widget().active->value() == widget().index; }
  void listen() {
    handle_.remove();
    handle_ = ListenerHandle(*widget().active, [this] {
      if (isActive() != shown_) setState();
    });
  }
  ListenerHandle handle_;
  bool shown_ = false;
};
std::unique_ptr<StateBase> TranscriptActiveRow::createState() const { return std::make_unique<TranscriptActiveRowState>(); }

// The segment list's padding along its length (the measured rows' offsets count from it).
constexpr double kTranscriptListTop = 4;
constexpr double kTranscriptListBottom = 48;

class TranscriptTabState : public ConsumerState<TranscriptTab> {
 public:
  void initState() override {
    ConsumerState::initState();
    // The app-wide holder of the transcript's search: the page reads it too (a tab change or a
    // back gesture ends it). A new tab starts unsearched.
    search_ = ProviderScope::containerOf(context()).read(transcriptSearchControllerProvider);
    search_->exitSearchMode();
    searchListener_ = search_->addListener([this](const TranscriptSearchState&) { searchChanged(); });
    // A step with only one match leaves it current: it is brought back into view if the user
    // scrolled away.
    searchSteps_ = ListenerHandle(transcriptSearchSteps(), [this] {
      const TranscriptSearchState& st = search_->state();
      if (const auto current = st.currentMatch(); *alive_ && mounted() && current && st.matches.size() == 1) {
        setState();  // a frame for the scroll to follow
        scrollToMatch(*current, false);
      }
    });
    listenToPlayback();
  }

  void didUpdate(const TranscriptTab& old) override {
    ConsumerState::didUpdate(old);
    if (old.args.playback != widget().args.playback) listenToPlayback();
  }

  void dispose() override {
    *alive_ = false;
    if (unlisten_) unlisten_();
    search_->removeListener(searchListener_);
    searchSteps_.remove();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    ref().listen(transcriptShowOriginalRequestProvider,
                 [this](const TranscriptShowOriginalRequests*, const TranscriptShowOriginalRequests& next) {
                   showOriginalRequested(next);
                 });
    const auto& l = transcriptText(context);
    const SingleNote::State& s = widget().args.note->state();
    if (!s.note) return SizedBox();
    const Note& note = *s.note;
    if (note.id != noteId_) {
      // Another note: its reading starts now, and what it holds of translations is its own.
      hadPlainTranslation_.reset();
      hadSpeakerTranslation_.reset();
      readLogged_ = false;
      readStart_ = std::chrono::steady_clock::now();
    }
    noteId_ = note.id;
    noteType_ = std::string(note.input.type());
    settings_ = playbackSettings(context);
    collect(note);
    // A meeting's speakers play from the meeting's address, so not once that address is gone.
    const bool audioGone = speakerView_ && note.input.as<NoteInput::MeetingRecording>() && !audioReachable(note);
    if (audioGone != speakerAudioGone_) {
      speakerAudioGone_ = audioGone;
      listenToPlayback();
    }

    // A PDF or image with no text extracted fills the tab on its own.
    if (WidgetPtr original = fullOriginalPreview(note)) return original;
    WidgetList column;
    if (!speakerView_) {
      const double height = MediaQuery::maybeOf(context) ? MediaQuery::of(context).size.height : 800.0;
      if (WidgetPtr header = originalPreviewHeader(note, height)) column.push_back(header);
    }
    if (shown_.empty()) {
      column.push_back(Padding(EdgeInsets::all(16), Text(l.note_noTranscriptionData(), {.style = kBody()})));
    } else {
      column.push_back(Expanded(segmentList(context, note)));
    }
    takeRequestedTime();
    return Column({.key = ValueKey("transcript_tab"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = std::move(column)});
  }

 private:
  // With the playback toggles switched off by flag, the played row is neither highlighted nor
  // followed and the time labels always show, whatever the player's settings hold.
  TranscriptPlaybackSettings playbackSettings(BuildContext& context) {
    if (!readFlag(ProviderScope::containerOf(context), AppFlags::isTranscriptPlaybackTogglesEnabled))
      return TranscriptPlaybackSettings{.autoScrollEnabled = false, .highlightEnabled = false, .showTimestamps = true};
    return ref().watch(transcriptPlaybackSettingsProvider);
  }

  // ---- what is shown ----

  // The payloads are read again only when the note brings a new stored payload: a playback tick
  // or a search step rebuilds from what was read before.
  void refreshPayloads(const Note& note) {
    const BaseOutputData* t = note.outputFor(NoteOutputType::transcript);
    const nlohmann::ordered_json* tKey = t && t->data ? &t->data->get() : nullptr;
    if (!tKey) {
      transcript_.reset();
      transcriptKey_ = nullptr;
    } else if (tKey != transcriptKey_ || transcriptHeld_.expired()) {
      transcript_ = transcriptionData(*t);
      transcriptKey_ = tKey;
      transcriptHeld_ = t->data->identity();
    }
    const BaseOutputData* d = note.outputFor(NoteOutputType::diarization);
    const nlohmann::ordered_json* dKey =
        d && d->state == NoteOutputState::completed && d->data ? &d->data->get() : nullptr;
    if (!dKey) {
      diarization_.reset();
      diarizationKey_ = nullptr;
    } else if (dKey != diarizationKey_ || diarizationHeld_.expired()) {
      diarization_ = diarizationData(*d);
      diarizationKey_ = dKey;
      diarizationHeld_ = d->data->identity();
    }
  }

  void collect(const Note& note) {
    refreshPayloads(note);
    // Speakers show only while speaker separation is switched on and the note's input allows it.
    hasSpeakers_ = diarization_ && !diarization_->segments.empty() &&
                   readFlag(ProviderScope::containerOf(context()), AppFlags::speakerDiarizationEnabled) &&
                   isDiarizationEnabledForInput(note);
    speakerView_ = hasSpeakers_;
    const auto& memory = ref().watch(transcriptTranslationStateProvider);
    setSpeakerViewShowing(note.id, speakerView_);
    followArrivingTranslation(memory, note.id, false,
                              transcript_ && transcript_->translatedSegments && !transcript_->translatedSegments->empty(),
                              hadPlainTranslation_);
    followArrivingTranslation(memory, note.id, true, diarization_ && diarization_->hasTranslation(), hadSpeakerTranslation_);
    // A translation whose slices are still coming: what has come shows, and a sign for the rest.
    const std::optional<TranslationProgress>* progress =
        speakerView_ ? &diarization_->translationProgress : transcript_ ? &transcript_->translationProgress : nullptr;
    translationArriving_ = progress && *progress && (*progress)->arriving();
    if (speakerView_) {
      hasTranslation_ = diarization_->hasTranslation();
      translatedLanguage_ = diarization_->translatedLanguage;
      sourceLanguage_ = diarization_->language;
      showsTranslation_ = hasTranslation_ && prefersTranslation(memory, note.id, true);
    } else if (transcript_) {
      hasTranslation_ = transcript_->translatedSegments && !transcript_->translatedSegments->empty();
      translatedLanguage_ = transcript_->translatedLanguage;
      sourceLanguage_ = transcript_->language;
      showsTranslation_ = hasTranslation_ && prefersTranslation(memory, note.id, false);
    } else {
      hasTranslation_ = showsTranslation_ = false;
      translatedLanguage_.reset();
      sourceLanguage_.reset();
    }
    const ShownKey key{transcript_ ? transcriptKey_ : nullptr, diarization_ ? diarizationKey_ : nullptr, speakerView_,
                       showsTranslation_};
    if (shownValid_ && key == shownKey_) return;
    shownValid_ = true;
    shownKey_ = key;
    shown_.clear();
    if (speakerView_) {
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
      const auto& segs = showsTranslation_ ? *transcript_->translatedSegments : transcript_->segments;
      for (const auto& t : segs) shown_.push_back(ShownSegment{t.start.toDouble(), t.end.toDouble(), t.text, {}, {}});
    }
    // Another list. A row the page keeps (the same place in the list) reports its height only when
    // that changes: its measure stays, so that a match or the played line can still be placed
    // after a rename or an edit redrew the list. Rows past the new list's end are gone.
    const int items = static_cast<int>(shown_.size()) + 2;
    std::erase_if(rowHeights_, [items](const auto& h) { return h.first >= items; });
    std::erase_if(textHeights_, [items](const auto& h) { return h.first >= items; });
    builtFirst_ = builtLast_ = 0;
    if (active_.value() >= static_cast<int>(shown_.size())) active_.setValue(-1);
    building_ = true;
    std::vector<std::string> texts;
    texts.reserve(shown_.size());
    for (const auto& seg : shown_) texts.push_back(seg.text);
    search_->setTexts(texts);
    building_ = false;
  }

  // A translation that reaches the note from elsewhere (another device, the summary's sheet) is
  // shown, even after the user chose the original; one this tab asked for follows its own flow.
  void followArrivingTranslation(const TranscriptTranslationState& memory, const std::string& noteId, bool speakers,
                                 bool has, std::optional<bool>& had) {
    const bool arrived = had && !*had && has;
    had = has;
    if (!arrived || memory.running(noteId, speakers)) return;
    // Never a write while the tab builds: the choice is stored as a new event.
    EventLoop::current().post([this, alive = alive_, noteId, speakers] {
      if (*alive && mounted()) setShowsTranslation(ProviderScope::containerOf(context()), noteId, speakers, true);
    });
  }

  // The user's choice between original and translation; until they make one, a translation on
  // record is shown.
  static bool prefersTranslation(const TranscriptTranslationState& memory, const std::string& noteId, bool speakers) {
    const auto& chosen = speakers ? memory.speakersShowTranslation : memory.plainShowsTranslation;
    const auto it = chosen.find(noteId);
    return it == chosen.end() || it->second;
  }

  // The language of the text on screen.
  std::optional<std::string> shownLanguage() const {
    if (showsTranslation_ && translatedLanguage_) return translatedLanguage_;
    return sourceLanguage_;
  }

  // Whether the note's audio can still be fetched; it counts as there while the check runs and
  // when the note has no audio address.
  bool audioReachable(const Note& note) {
    const auto url = audioSourceUrl(note);
    if (!url) return true;
    const auto reach = ref().watch(noteOriginalReachableProvider(*url));
    const bool* value = reach.valueOrNull();
    return !value || *value;
  }

  // ---- sharing and feedback ----

  // The speaker view always offers sharing; the plain view once it has text worth sharing.
  bool sharable(const Note& note) const {
    return speakerView_ || (hasExtractedText(note) && !hasProcessingError(note) && !isTranscriptTooShort(note));
  }

  void share(const std::string& source) {
    if (!*alive_ || !mounted()) return;
    const SingleNote::State& s = widget().args.note->state();
    if (!s.note) return;
    logTranscriptEvent(ProviderScope::containerOf(context()),
                       NoteDetailEvents::shareButtonPressed(noteId_, noteType_, source, std::string("transcript")));
    // The transcript's sheet, in the plain view and the speaker view alike.
    if (widget().args.openShareSheet) widget().args.openShareSheet(*s.note, NoteOutputType::transcript, source);
  }

  // The block of actions above the text: share, translate (until a translation exists), manage
  // speakers (speaker view), and the switch between original and translation once there is one;
  // closed by a line.
  WidgetPtr topActions(BuildContext& context, const Note& note) {
    const auto& l = transcriptText(context);
    const bool readOnly = widget().args.readOnly;
    WidgetList rows;
    if (sharable(note))
      rows.push_back(TranscriptActionRow({.key = ValueKey("transcript_share_row"),
                                          .icon = "share-network",
                                          .title = l.transcript_shareExport(),
                                          .onTap = [this] { share("transcript_tab"); }}));
    const bool translatable = readFlag(ProviderScope::containerOf(context), AppFlags::transcriptTranslationStore) &&
                              (speakerView_ || NoteUtils::hasTranslatableTranscript(note));
    if (!hasTranslation_ && !readOnly && translatable) {
      if (isTranslating() || translationArriving_) {
        rows.push_back(TranscriptActionRow(
            {.key = ValueKey("transcript_translate_row"),
             .icon = "globe",
             .title = l.transcript_translating(),
             .trailing = SizedBox({.width = 16, .height = 16,
                                   .child = CircularProgressIndicator({.color = ink.withOpacity(0.8), .strokeWidth = 2})})}));
      } else {
        rows.push_back(TranscriptActionRow({.key = ValueKey("transcript_translate_row"),
                                            .icon = "globe",
                                            .title = l.transcript_translate_tooltip(),
                                            .onTap = [this] { pickTranslation(); }}));
      }
    }
    // The offer to separate the speakers while the note's audio is there to do it (a note whose
    // speakers are known has none, but the banner that started them stays until it opens them).
    if (audioReachable(note) && showsIdentifySpeakersBanner(ProviderScope::containerOf(context), note))
      rows.push_back(IdentifySpeakersBanner(widget().args.note));
    if (speakerView_ && !readOnly)
      rows.push_back(TranscriptActionRow({.key = ValueKey("manage_speakers_button"),
                                          .icon = "microphone-stage",
                                          .title = l.diarization_manageSpeakers(),
                                          .subtitle = l.diarization_manageSubtitle(),
                                          .onTap = [this] { showManageSpeakersSheet(this->context(), sheetContext()); }}));
    if (hasTranslation_) rows.push_back(translationBanner(context));
    // A translation whose slices are still coming says so above the text too.
    if (hasTranslation_ && translationArriving_)
      rows.push_back(TranscriptActionRow(
          {.key = ValueKey("transcript_translation_arriving"),
           .icon = "globe",
           .title = l.transcript_translating(),
           .trailing = SizedBox({.width = 16, .height = 16,
                                 .child = CircularProgressIndicator({.color = ink.withOpacity(0.8), .strokeWidth = 2})})}));
    // Never empty: every row of the list reports its height, the ones without content too.
    if (rows.empty()) return SizedBox({.height = 8});
    return Column({.key = ValueKey("transcript_top_actions"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {Padding(EdgeInsets::fromLTRB(4, 12, 4, 12),
                                        Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12,
                                                .children = std::move(rows)})),
                                Container({.color = line, .height = 1}), SizedBox({.height = 8})}});
  }

  // Under the part of a translation that has come: the rest is on its way.
  WidgetPtr translationPendingRow(BuildContext& context) {
    const auto& l = transcriptText(context);
    return Padding(EdgeInsets::fromLTRB(4, 16, 4, 0),
                   Row({.key = ValueKey("transcript_translation_pending"),
                        .spacing = 8,
                        .children = {SizedBox({.width = 16, .height = 16,
                                               .child = CircularProgressIndicator({.color = ink.withOpacity(0.8), .strokeWidth = 2})}),
                                     Text(l.transcript_translating(), {.style = TextStyle{.color = ink.withOpacity(0.8)}})}}));
  }

  // "Does everything look good?" under a plain transcript worth judging.
  WidgetPtr feedbackRow(const Note& note) {
    const auto& build = widget().args.feedbackRow;
    if (speakerView_ || !build || isTranscriptTooShort(note) || note.isSampleNote ||
        isSampleNoteId(note.id) || hasProcessingError(note))
      return SizedBox({.height = 24});
    return Padding(EdgeInsets::fromLTRB(4, 16, 4, 24), build(note, showsTranslation_, translatedLanguage_));
  }

  // ---- search ----

  // Brings the current match into view. The plain view moves only a match outside the middle of
  // the list; the speaker view also places the first match, and one two or more matches away
  // (a wrap from the last to the first among them).
  void searchChanged() {
    if (building_ || !*alive_ || !mounted()) return;
    setState();
    const TranscriptSearchState& st = search_->state();
    const auto current = st.currentMatch();
    if (!st.hasMatches() || !current) {
      lastSearch_.reset();
      return;
    }
    const std::pair<std::int64_t, std::int64_t> at{st.currentMatchIndex, current->segmentIndex};
    if (lastSearch_ == at) return;
    const bool force = speakerView_ && (!lastSearch_ || std::abs(lastSearch_->first - at.first) >= 2);
    lastSearch_ = at;
    scrollToMatch(*current, force);
  }

  void scrollToMatch(const MatchPosition& match, bool force) {
    const auto index = static_cast<std::size_t>(match.segmentIndex);
    if (index >= shown_.size()) return;
    matchStartByte_ = utf8OffsetOfUtf16(shown_[index].text, match.startOffset);
    afterTranscriptFrame([this, alive = alive_, index = static_cast<int>(index), force] {
      if (*alive && mounted()) scrollToSegment(index, force, kScrollRetries, /*forMatch=*/true);
    });
  }

  // ---- the segments ----

  // Item 0 of the list is the block of actions above the text, items 1 to n the segments, the last
  // item what stands below them.
  WidgetPtr segmentList(BuildContext& context, const Note& note) {
    const auto& l = transcriptText(context);
    const std::string prefix = l.diarization_speakerPrefix();
    auto matches = std::make_shared<std::map<std::int64_t, std::vector<MatchPosition>>>();
    const TranscriptSearchState& st = search_->state();
    if (st.isSearchMode)
      for (const auto& m : st.matches) (*matches)[m.segmentIndex].push_back(m);
    const std::optional<MatchPosition> current = st.isSearchMode ? st.currentMatch() : std::nullopt;
    auto shown = std::make_shared<const std::vector<ShownSegment>>(shown_);
    const bool speakers = speakerView_;
    const bool highlight = settings_.highlightEnabled;
    const bool timestamps = settings_.showTimestamps;
    const bool hidden = speakers && ref().watch(diarizationHideSpeakersProvider(noteId_));
    const bool hint = speakers && showsSpeakerRenameHint(ref(), !widget().args.readOnly && !hidden, shown_);
    if (hint) hintShown();
    const std::string hintText = l.diarization_renameHint_chip();
    const int count = static_cast<int>(shown->size());
    itemCount_ = count + 2;
    WidgetPtr top = topActions(context, note);
    WidgetPtr bottom = feedbackRow(note);
    if (showsTranslation_ && translationArriving_)
      bottom = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = {translationPendingRow(context), bottom}});
    // What the page puts under the transcript (the example note's call to make a first note).
    if (const WidgetPtr& footer = widget().args.footer)
      bottom = speakers ? WidgetPtr(Padding(EdgeInsets::fromLTRB(0, 16, 0, 24), footer))
                        : WidgetPtr(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = {bottom, footer}}));
    ScrollViewArgs list{.key = ValueKey(speakers ? "transcript_speaker_list" : "transcript_list"),
                        .controller = &scroll_,
                        .padding = EdgeInsets::fromLTRB(12, kTranscriptListTop, 12, kTranscriptListBottom)};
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
    WidgetPtr view = ListView::builder(
        std::move(list),
        ListBuilderArgs{
            .itemCount = itemCount_,
            .itemBuilder = [this, shown, matches, current, speakers, highlight, timestamps, prefix, hidden, hint, hintText,
                            top, bottom, count](BuildContext&, int item) -> WidgetPtr {
              itemBuilt(item);
              WidgetPtr w;
              if (item == 0) {
                w = top;
              } else if (item > count) {
                w = bottom;
              } else {
                const int i = item - 1;
                const ShownSegment& seg = (*shown)[i];
                RowInputs in;
                in.index = i;
                in.segment = &seg;
                in.speakerView = speakers;
                in.showTime = timestamps;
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
                in.onTextHeight = [this, alive = alive_, item](double h) {
                  if (*alive) textHeights_[item] = h;
                };
                if (auto it = matches->find(i); it != matches->end()) in.matches = it->second;
                in.current = current;
                if (playback()) {
                  in.onTap = [this, start = seg.start] { seekTo(start, "text"); };
                  in.onTimeTap = [this, start = seg.start] { seekTo(start, "timestamp"); };
                }
                w = TranscriptActiveRow(&active_, i, highlight, [in = std::move(in), shown](bool active) {
                  RowInputs row = in;
                  row.active = active;
                  return segmentRow(std::move(row));
                });
              }
              return LayoutListener(
                  [this, alive = alive_, item](Size size) {
                    if (*alive) rowHeights_[item] = size.height;
                  },
                  w, ValueKey("transcript_item_" + std::to_string(item)));
            }});
    BuildContext* ctx = &context;
    const bool canShare = sharable(note);
    const std::string shareLabel = l.transcript_shareExport();
    view = SelectionArea({.key = ValueKey("transcript_selection"),
                          .contextMenuBuilder = [this, ctx, canShare, shareLabel](BuildContext& c,
                                                                                   SelectableRegionState& selection) {
                            (void)ctx;
                            std::function<void()> onShare;
                            if (canShare) onShare = [this] { share("transcript_selection_menu"); };
                            return buildSelectionContextMenu(c, selection, [this] { copied(); }, onShare, shareLabel);
                          },
                          .child = view});
    // A transcript in a right-to-left language reads from the right.
    if (RtlUtils::isRtlLanguage(shownLanguage())) view = Directionality(ui::TextDirection::rtl, view);
    return view;
  }

  void copied() {
    if (!*alive_ || !mounted()) return;
    logTranscriptEvent(ProviderScope::containerOf(context()), NoteDetailEvents::copy(noteId_, noteType_, "transcript"));
  }

  // The rows the list builds in one frame are the ones it shows (and stands spacers in for the
  // others).
  void itemBuilt(int item) {
    if (!passOpen_ || item < builtFirst_) {
      if (!passOpen_) {
        passOpen_ = true;
        builtFirst_ = item;
        builtLast_ = item + 1;
        afterTranscriptFrame([this, alive = alive_] {
          if (*alive) passOpen_ = false;
        });
        return;
      }
      builtFirst_ = item;
    }
    builtLast_ = std::max(builtLast_, item + 1);
  }

  // ---- scrolling ----

  static constexpr int kScrollRetries = 4;

  // Places a built and measured row: its top 30 % down the list, unless (without force) it
  // already sits between 20 % and 80 %. False when the row cannot be measured yet.
  // A search match in a row taller than most of the list is placed by its own line.
  bool placeRow(int item, bool force, bool forMatch = false) {
    if (!scroll_.hasClients()) return false;
    const ScrollPosition& p = scroll_.position();
    if (p.viewportDimension <= 0) return false;
    const auto top = lazyRowTop(item, builtFirst_, builtLast_, itemCount_, rowHeights_,
                                p.maxScrollExtent + p.viewportDimension, kTranscriptListTop, kTranscriptListBottom);
    if (!top) return false;
    RowSpan span{*top, rowHeights_[item]};
    // In a paragraph taller than most of the list, the match's own line is what must be seen.
    if (forMatch && item >= 1 && item <= static_cast<int>(shown_.size())) {
      // The text sits under the row's header (speaker, time, hint), above its insets.
      const auto text = textHeights_.find(item);
      const double textHeight = text != textHeights_.end() ? text->second : 0;
      const double textTop = textHeight > 0 ? span.height - textHeight - kRowBottomInset - (speakerView_ ? 10 : 4) : 0;
      span = searchMatchSpan(span.top, span.height, {.top = textTop, .height = textHeight}, matchStartByte_,
                             shown_[item - 1].text.size(), p.viewportDimension);
    }
    if (auto target = preciseScrollTarget(span.top, span.height, p.pixels, p.maxScrollExtent, p.viewportDimension, force))
      scroll_.animateTo(*target, 300);
    return true;
  }

  bool rowBuilt(int item) const { return item >= builtFirst_ && item < builtLast_; }

  // A row not built yet cannot be measured: the list first jumps to where the row should be by
  // its share of the list, then measures once the row is there (at most `retriesLeft` times).
  void scrollToSegment(int index, bool force, int retriesLeft, bool forMatch = false) {
    if (index < 0 || index >= static_cast<int>(shown_.size())) return;
    const int item = index + 1;
    if (placeRow(item, force, forMatch) || retriesLeft <= 0 || !scroll_.hasClients()) return;
    const ScrollPosition& p = scroll_.position();
    if (p.maxScrollExtent <= 0 && rowBuilt(item)) return;  // fits on screen: nothing to scroll
    int wait = 0;
    if (!rowBuilt(item))
      if (auto estimate = proportionalScrollEstimate(item, itemCount_, p.pixels, p.maxScrollExtent)) {
        scroll_.animateTo(*estimate, 250);
        wait = 250;
      }
    Timer::run(std::chrono::milliseconds(wait), [this, alive = alive_, index, force, retriesLeft, forMatch] {
      afterTranscriptFrame([this, alive, index, force, retriesLeft, forMatch] {
        if (*alive && mounted()) scrollToSegment(index, force, retriesLeft - 1, forMatch);
      });
    });
  }

  // A time another screen asked for: the segment playing at that time is placed 30 % down the
  // list. The plain view waits 0.6 s and then checks every 0.1 s, 51 times at most, that the row
  // can be measured, and drops the request when it has scrolled or given up; the speaker view
  // drops the request at once and scrolls 0.6 s later.
  void takeRequestedTime() {
    std::optional<std::pair<double, std::size_t>> key;
    if (widget().args.requestedTimeSec && !shown_.empty()) key.emplace(*widget().args.requestedTimeSec, shown_.size());
    if (key == requestKey_) return;
    const bool newTime = key && (!requestKey_ || requestKey_->first != key->first);
    requestKey_ = key;
    const int generation = ++requestGeneration_;  // a new request (or none) ends the running one
    if (!key) return;
    const int target = segmentIndexForTime(shown_, key->first, [](const ShownSegment& s) { return s.start; },
                                           [](const ShownSegment& s) { return s.end; });
    // The player waits at the requested moment, so that play starts where the user was sent.
    if (const auto port = playback(); newTime && port && port->seek) port->seek(key->first);
    auto alive = alive_;
    if (speakerView_) {
      afterTranscriptFrame([this, alive, target] {
        if (!*alive || !mounted()) return;
        clearRequestedTime();
        Timer::run(std::chrono::milliseconds(600), [this, alive, target] {
          if (*alive && mounted()) scrollToSegment(target, true, kScrollRetries);
        });
      });
      return;
    }
    afterTranscriptFrame([this, alive, generation, target] {
      Timer::run(std::chrono::milliseconds(600), [this, alive, generation, target] {
        if (*alive) requestedTimeAttempt(generation, target, 0);
      });
    });
  }

  void requestedTimeAttempt(int generation, int index, int attempt) {
    if (generation != requestGeneration_ || !mounted()) return;
    if (index < static_cast<int>(shown_.size()) && placeRow(index + 1, true)) {
      clearRequestedTime();
      return;
    }
    if (attempt >= 50) {
      clearRequestedTime();
      return;
    }
    // Not built yet: move towards it so that the list builds it.
    if (scroll_.hasClients() && !rowBuilt(index + 1))
      if (auto estimate = proportionalScrollEstimate(index + 1, itemCount_, scroll_.position().pixels,
                                                     scroll_.position().maxScrollExtent))
        scroll_.animateTo(*estimate, 250);
    Timer::run(std::chrono::milliseconds(100), [this, alive = alive_, generation, index, attempt] {
      if (*alive) requestedTimeAttempt(generation, index, attempt + 1);
    });
  }

  void clearRequestedTime() {
    if (widget().args.clearRequestedTime) widget().args.clearRequestedTime();
  }

  // ---- playback ----

  // The note's player as this view may use it: none for a speaker view whose audio is gone.
  std::shared_ptr<const TranscriptPlaybackPort> playback() const {
    return speakerAudioGone_ ? nullptr : widget().args.playback;
  }

  void listenToPlayback() {
    if (unlisten_) unlisten_();
    unlisten_ = listenToPlaybackPort(
        playback(), [this, alive = alive_] { return *alive && mounted(); }, [this] { playbackMoved(); });
  }

  void playbackMoved() {
    const auto port = playback();
    if (!port || !port->positionSeconds || shown_.empty()) return;
    const int next = activeSegmentIndex(shown_, port->positionSeconds(), active_.value(),
                                        [](const ShownSegment& s) { return s.start; });
    active_.setValue(next);
    if (next >= 0 && next != lastFollowed_ && settings_.autoScrollEnabled && !transcriptAutoFollowPause().isSuppressed()) {
      lastFollowed_ = next;
      // The plain view keeps the played row 30 % down; the speaker view moves it only out of the
      // middle of the list.
      afterTranscriptFrame([this, alive = alive_, next, force = !speakerView_] {
        if (*alive && mounted()) scrollToSegment(next, force, kScrollRetries);
      });
    }
  }

  void seekTo(double start, const std::string& trigger) {
    const auto port = playback();
    if (!port || !port->seekAndPlay) return;
    transcriptAutoFollowPause().suppress();
    auto& container = ProviderScope::containerOf(context());
    // A tap above the note page's player bar: an expanded bar collapses as it plays from there.
    collapseTranscriptPlayerOnTap(container, noteId_, "transcript");
    logTranscriptEvent(container,
                       TranscriptPlaybackEvents::seekFromTap(noteId_, start, speakerView_ ? "diarization" : "transcript", trigger));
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
                               }, !speakerAudioGone_};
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

  // The translate flow asked for this note's transcript in its original language: show the
  // original, and when a translation is on record ask the back end for the transcript in the
  // language asked for (the view stays on the original when it arrives).
  void showOriginalRequested(const TranscriptShowOriginalRequests& requests) {
    if (noteId_.empty()) return;
    for (const bool speakers : {false, true}) {
      const auto& map = speakers ? requests.speakers : requests.plain;
      const auto it = map.find(noteId_);
      if (it == map.end()) continue;
      const std::string language = it->second;
      // Never a write while the providers notify: the request is answered as a new event.
      EventLoop::current().post([this, alive = alive_, speakers, language] {
        if (!*alive || !mounted()) return;
        auto& container = ProviderScope::containerOf(context());
        auto next = container.read(transcriptShowOriginalRequestProvider);
        auto& pending = speakers ? next.speakers : next.plain;
        if (pending.erase(noteId_) == 0) return;  // taken already
        container.read(transcriptShowOriginalRequestProvider.notifier()).setState(next);
        setShowsTranslation(container, noteId_, speakers, false);
        const bool translated = speakers ? diarization_ && diarization_->hasTranslation()
                                         : transcript_ && transcript_->translatedSegments &&
                                               !transcript_->translatedSegments->empty();
        if (!translated) return;
        const auto& l = transcriptText(context());
        TranslationRequest r;
        r.noteId = noteId_;
        r.language = language;
        r.speakers = speakers;
        r.markViewTranslatedOnSuccess = false;
        r.error = l.transcript_translation_error();
        r.inProgress = l.translation_already_in_progress();
        if (speakers) {
          r.fallback = l.diarization_translation_fallback();
          r.tooLong = l.diarization_translation_too_long();
        }
        startTranslation(container, std::move(r));
      });
    }
  }

  struct ShownKey {
    const nlohmann::ordered_json* transcript = nullptr;
    const nlohmann::ordered_json* diarization = nullptr;
    bool speakers = false;
    bool translated = false;
    bool operator==(const ShownKey&) const = default;
  };

  std::shared_ptr<FindInNoteController> search_;
  int searchListener_ = 0;
  ListenerHandle searchSteps_;
  ScrollController scroll_;
  std::vector<ShownSegment> shown_;
  bool shownValid_ = false;
  ShownKey shownKey_;
  std::optional<TranscriptionData> transcript_;
  std::optional<DiarizationData> diarization_;
  const nlohmann::ordered_json* transcriptKey_ = nullptr;
  const nlohmann::ordered_json* diarizationKey_ = nullptr;
  std::weak_ptr<const nlohmann::ordered_json> transcriptHeld_;
  std::weak_ptr<const nlohmann::ordered_json> diarizationHeld_;
  std::string noteId_;
  bool hasSpeakers_ = false;
  bool speakerView_ = false;
  bool speakerAudioGone_ = false;  // a meeting's speaker view whose audio is known unreachable
  bool hasTranslation_ = false;
  bool showsTranslation_ = false;
  bool translationArriving_ = false;
  std::optional<bool> hadPlainTranslation_;  // whether the note held a translation at the last build
  std::optional<bool> hadSpeakerTranslation_;
  std::optional<std::string> translatedLanguage_;
  std::optional<std::string> sourceLanguage_;
  bool building_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> lastSearch_;
  std::size_t matchStartByte_ = 0;  // where the current match starts in its segment's text
  ValueNotifier<int> active_{-1};
  int lastFollowed_ = -1;
  int itemCount_ = 0;
  std::map<int, double> rowHeights_;
  std::map<int, double> textHeights_;  // the text of each segment row, without its header
  int builtFirst_ = 0;
  int builtLast_ = 0;
  bool passOpen_ = false;
  std::optional<std::pair<double, std::size_t>> requestKey_;
  int requestGeneration_ = 0;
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

void openNoteTranscriptEditor(BuildContext& context, const std::shared_ptr<SingleNote>& note, bool speakers,
                              const std::shared_ptr<const TranscriptPlaybackPort>& playback, const PlayerDownloadButton& downloadAudio) {
  if (!note) return;
  const SingleNote::State& state = note->state();
  if (!state.note) return;
  const auto& l = transcriptText(context);
  const std::string prefix = l.diarization_speakerPrefix();
  ProviderContainer* container = &ProviderScope::containerOf(context);
  logTranscriptEvent(*container, NoteEvents::editNoteTranscriptPressed(state.note->id));
  TranscriptEditorArgs args;
  if (speakers) {
    const BaseOutputData* d = state.note->outputFor(NoteOutputType::diarization);
    const auto data = d ? diarizationData(*d) : std::nullopt;
    if (data)
      for (const auto& seg : data->segments)
        args.segments.push_back(TranscriptEditorBlock{
            seg.start, seg.end, seg.text, EditorBlockSpeaker{seg.speaker, seg.speakerName, SpeakerColors::displayName(seg.speaker, seg.speakerName, prefix)}});
  } else {
    const BaseOutputData* t = state.note->outputFor(NoteOutputType::transcript);
    const auto data = t ? transcriptionData(*t) : std::nullopt;
    if (data)
      for (const auto& seg : data->segments)
        args.segments.push_back(TranscriptEditorBlock{seg.start.toDouble(), seg.end.toDouble(), seg.text, std::nullopt});
  }
  // Nothing to edit: the press is logged and no editor opens.
  if (args.segments.empty()) return;
  auto repository = container->read(notesRepositoryProvider);
  args.onSave = [note, repository, speakers, container](std::vector<TranscriptEditorBlock> edited) -> Future<void> {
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
    return call.then([note, container](const RepositoryResponse& r) {
      // The store's version either way: the saved text, or the text as it was.
      note->invalidateSelf();
      if (r.success) return;
      // The editor stays open and shows the back end's reason.
      const std::string error = r.error.value_or("Unknown error");
      logTranscriptEvent(*container, NoteEvents::noteTranscriptEditFailed(note->id(), error));
      throw std::runtime_error(error);
    });
  };
  args.title = l.transcript() + " \u2022 " + l.general_editing();
  args.playback = playback;
  if (args.playback)
    if (auto source = diarizationPlaybackSource(*state.note)) {
      args.audio = std::make_shared<const recording::AudioRecordingInput>(*source);
      args.downloadAudio = downloadAudio;
    }
  args.noteId = state.note->id;
  args.surface = speakers ? "diarization" : "transcript";
  openTranscriptEditor(context, std::move(args));
}

WidgetPtr transcriptSegmentRow(TranscriptRowInputs in) { return segmentRow(std::move(in)); }

const StateProvider<TranscriptShowOriginalRequests> transcriptShowOriginalRequestProvider(
    [](Ref&) { return TranscriptShowOriginalRequests{}; }, {.name = "transcriptShowOriginalRequestProvider"});

void requestTranscriptOriginal(ProviderContainer& container, const std::string& noteId, bool speakers,
                               const std::string& language) {
  auto next = container.read(transcriptShowOriginalRequestProvider);
  (speakers ? next.speakers : next.plain)[noteId] = language;
  container.read(transcriptShowOriginalRequestProvider.notifier()).setState(std::move(next));
}

std::function<void()> listenToPlaybackPort(const std::shared_ptr<const TranscriptPlaybackPort>& port,
                                           std::function<bool()> mounted, std::function<void()> moved) {
  if (!port || !port->listen) return nullptr;
  return port->listen([mounted = std::move(mounted), moved = std::move(moved)] {
    if (mounted()) moved();
  });
}

}  // namespace tess::app
