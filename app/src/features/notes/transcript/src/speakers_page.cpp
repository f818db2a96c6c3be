// The speakers page: the state of a note's speaker separation (running, failed with a retry, not
// asked for, empty) or its transcript by speaker with the speaker management.
#include "tess/app/features/notes/transcript/speakers_page.hpp"

#include <algorithm>
#include <cctype>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/logging/events/app_rating_events.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/models/note.hpp"
#include "tess/app/features/notes/models/note_output.hpp"
#include "tess/app/features/notes/models/note_predicates.hpp"
#include "tess/app/features/notes/models/transcription_data.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_playback.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  const std::string lower = lowered(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace

DiarizationPageBody diarizationPageBody(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::diarization);
  if (out && (out->state == NoteOutputState::processing || out->state == NoteOutputState::initial))
    return DiarizationPageBody::processing;
  if (out && out->state == NoteOutputState::error) return DiarizationPageBody::error;
  std::optional<DiarizationData> data = out ? diarizationData(*out) : std::nullopt;
  if (!data) return DiarizationPageBody::noData;
  return data->segments.empty() ? DiarizationPageBody::emptySegments : DiarizationPageBody::speakers;
}

bool isUserFriendlyDiarizationError(std::string_view error) {
  return containsAny(error, {"audio file", "re-uploading", "too large", "too long", "exceeds the maximum", "only works with audio"});
}

bool isNonRetryableDiarizationError(std::string_view error) {
  return containsAny(error, {"only works with audio", "too large", "too long", "exceeds the maximum"});
}

DiarizationStartWarning bannerStartWarning(std::string_view error) {
  return containsAny(error, {"no speech detected"}) ? DiarizationStartWarning::noSpeech
                                                    : DiarizationStartWarning::notEnoughSpeech;
}

DiarizationStartWarning retryStartWarning(std::string_view error) {
  if (containsAny(error, {"audio_file_unavailable"})) return DiarizationStartWarning::audioUnavailable;
  return bannerStartWarning(error);
}

namespace {

const Color kError = Color(0xFFD93B3B);

WidgetPtr stateMessage(const std::string& key, WidgetPtr icon, const std::string& title, const std::string& message,
                       WidgetList buttons = {}) {
  WidgetList children{icon,
                      Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink},
                                   .textAlign = TextAlign::center}),
                      Text(message, {.style = TextStyle{.fontSize = 14, .color = muted, .height = 1.4},
                                     .textAlign = TextAlign::center})};
  for (auto& b : buttons) children.push_back(std::move(b));
  return Center(Padding(EdgeInsets::all(24), Column({.mainAxisSize = MainAxisSize::min,
                                                     .crossAxisAlignment = CrossAxisAlignment::center,
                                                     .spacing = 12,
                                                     .children = std::move(children)})),
                ValueKey(key));
}

WidgetPtr pageButton(const std::string& key, const std::string& label, std::function<void()> onTap, bool primary,
                     bool loading = false) {
  WidgetPtr content = loading ? WidgetPtr(SizedBox({.width = 18, .height = 18,
                                                    .child = CircularProgressIndicator({.color = Colors::white, .strokeWidth = 2})}))
                              : WidgetPtr(Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                          .color = primary ? Colors::white : ink}}));
  return GestureDetector({.onTap = loading ? std::function<void()>() : std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .padding = EdgeInsets::symmetric(24, 14),
                                              .decoration = BoxDecoration{.color = primary ? accent : surface,
                                                                          .borderRadius = BorderRadius::circular(24)},
                                              .minWidth = 200,
                                              .child = content})});
}

// ---- the error state, with its retry ----

class DiarizationErrorState : public StatefulWidget {
 public:
  DiarizationErrorState(std::string error, std::string noteId)
      : StatefulWidget(ValueKey("diarization_error_state")), error(std::move(error)), noteId(std::move(noteId)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string error;
  std::string noteId;
};

class DiarizationErrorStateState : public State<DiarizationErrorState> {
 public:
  void dispose() override {
    *alive_ = false;
    State::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const std::string& error = widget().error;
    const std::string message = isUserFriendlyDiarizationError(error) ? error : l.diarization_errorGeneric();
    WidgetList buttons;
    if (!isNonRetryableDiarizationError(error))
      buttons.push_back(pageButton("diarization_try_again", l.diarization_tryAgain(), [this] { retry(); }, true, retrying_));
    BuildContext* ctx = &context;
    buttons.push_back(pageButton("diarization_go_back", l.diarization_goBack(), [ctx] { Navigator::of(*ctx).pop(); }, false));
    return stateMessage("diarization_error", transcriptIcon("warning-circle", 64, kError), l.diarization_failedToIdentify(),
                        message, std::move(buttons));
  }

 private:
  void retry() {
    if (retrying_) return;
    setState([&] { retrying_ = true; });
    auto& container = ProviderScope::containerOf(context());
    const auto& l = transcriptText(context());
    const std::string id = widget().noteId;
    logTranscriptEvent(container, NoteDetailEvents::diarizationGenerationStarted(id, "diarization_error_retry"));
    struct Texts {
      std::string unavailable, noSpeech, notEnough, generic;
    } texts{l.diarization_audioUnavailable(), l.diarization_noSpeech(), l.diarization_notEnoughSpeech(),
            l.diarization_errorGeneric()};
    auto banners = container.read(globalNotificationManagerProvider);
    auto tools = container.read(noteToolReadyControllerProvider);
    auto alive = alive_;
    auto settle = [this, alive] {
      if (*alive && mounted()) setState([&] { retrying_ = false; });
    };
    startDiarizationGeneration(container, id)
        .then([banners, tools, id, texts, settle](const std::optional<std::string>& error) {
          // Accepted: the note turns to processing and the page with it.
          if (!error) {
            tools->markInitiated(id, NoteToolKind::diarization);
            return;
          }
          settle();
          switch (retryStartWarning(*error)) {
            case DiarizationStartWarning::audioUnavailable: banners->showWarning(texts.unavailable); break;
            case DiarizationStartWarning::noSpeech: banners->showWarning(texts.noSpeech); break;
            case DiarizationStartWarning::notEnoughSpeech: banners->showWarning(texts.notEnough); break;
          }
        })
        .catchError([banners, texts, settle](std::exception_ptr) {
          settle();
          banners->showError(texts.generic);
        })
        .ignore();
  }

  bool retrying_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> DiarizationErrorState::createState() const { return std::make_unique<DiarizationErrorStateState>(); }

WidgetPtr processingState(const AppLocalizations& l) {
  return Column({.key = ValueKey("diarization_processing"),
                 .crossAxisAlignment = CrossAxisAlignment::center,
                 .children = {Spacer(),
                              SizedBox({.width = 172, .height = 172, .child = LottieAnimation("assets/lottie/vaweform.json")}),
                              Text(l.diarization_identifyingSpeakers(),
                                   {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink},
                                    .textAlign = TextAlign::center}),
                              Padding(EdgeInsets::symmetric(32, 8),
                                      Text(l.diarization_analyzingVoicePatterns(),
                                           {.style = TextStyle{.fontSize = 14, .color = muted, .height = 1.4},
                                            .textAlign = TextAlign::center})),
                              Spacer(),
                              Container({.padding = EdgeInsets::all(16),
                                         .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(16)},
                                         .margin = EdgeInsets::fromLTRB(16, 0, 16, 24),
                                         .child = Row({.spacing = 12,
                                                       .children = {transcriptIcon("info", 20, accent),
                                                                    Expanded(Text(l.diarization_canLeaveHint(),
                                                                                  {.style = TextStyle{.fontSize = 13,
                                                                                                      .color = ink}}))}})})}});
}

// ---- the page ----

class NoteDiarizationPageState : public ConsumerState<NoteDiarizationPage> {
 public:
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    const std::string id = widget().id;
    try {
      note_ = container.read(singleNoteFamilyProvider)->watch(id);
    } catch (...) {
      loadError_ = std::current_exception();
    }
    auto alive = alive_;
    subscription_ = container.read(notesRepositoryProvider)
                        ->watchNote(id)
                        .listen([this, alive](Note next) {
                          if (*alive && mounted()) delivered(std::move(next));
                        },
                                [this, alive](std::exception_ptr e) {
                                  if (!*alive || !mounted()) return;
                                  setState([&] { loadError_ = e; });
                                });
    afterTranscriptFrame([this, alive, id] {
      if (*alive && mounted()) logTranscriptEvent(ProviderScope::containerOf(context()), NoteDetailEvents::diarizationPageViewed(id));
    });
  }

  void dispose() override {
    *alive_ = false;
    if (subscription_) subscription_->cancel().ignore();
    if (unlisten_) unlisten_();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = transcriptText(context);
    std::optional<Note> note = current();
    WidgetPtr body;
    if (!note && loadError_) {
      body = stateMessage("diarization_load_failed", transcriptIcon("warning-circle", 64, kError), l.diarization_errorLoadingNote(),
                          errorText(loadError_));
    } else if (!note) {
      body = Center(CircularProgressIndicator(), ValueKey("diarization_loading"));
    } else {
      body = loadedBody(context, *note);
    }
    WidgetList column{appBar(context), Expanded(body)};
    // The audio plays below the speakers once the separation is no longer running.
    if (note && widget().playerBar && diarizationPageBody(*note) != DiarizationPageBody::processing)
      if (WidgetPtr bar = widget().playerBar(*note)) column.push_back(bar);
    return Container({.key = ValueKey("diarization_page"),
                      .color = Colors::white,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = std::move(column)})})});
  }

 private:
  // The live note with the speaker edits made on this device, else the last delivered one.
  std::optional<Note> current() const {
    if (note_ && note_->state().note) return note_->state().note;
    return last_;
  }

  static std::string errorText(std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    } catch (...) {
    }
    return "";
  }

  static std::optional<NoteOutputState> diarizationState(const std::optional<Note>& note) {
    if (!note) return std::nullopt;
    const BaseOutputData* out = note->outputFor(NoteOutputType::diarization);
    return out ? std::optional(out->state) : std::nullopt;
  }

  void delivered(Note next) {
    const auto before = diarizationState(last_);
    const auto after = diarizationState(next);
    // A separation that finishes while the page is open; the first delivery never counts.
    if (last_ && after == NoteOutputState::completed &&
        (before == NoteOutputState::processing || before == NoteOutputState::initial))
      logTranscriptEvent(ProviderScope::containerOf(context()), NoteDetailEvents::diarizationGenerationCompleted(next.id));
    setState([&] {
      last_ = std::move(next);
      loadError_ = nullptr;
    });
    // The live handle may take the same snapshot a moment later.
    auto alive = alive_;
    afterTranscriptFrame([this, alive] {
      if (*alive && mounted()) setState();
    });
  }

  WidgetPtr appBar(BuildContext& context) {
    const auto& l = transcriptText(context);
    BuildContext* ctx = &context;
    return Container(
        {.padding = EdgeInsets::symmetric(8, 8),
         .child = Row({.spacing = 8,
                       .children = {GestureDetector({.onTap = [ctx] { Navigator::of(*ctx).pop(); },
                                                     .child = Container({.key = ValueKey("diarization_back"),
                                                                         .padding = EdgeInsets::all(8),
                                                                         .child = transcriptIcon("caret-left", 24, ink)})}),
                                    Expanded(Text(l.diarization(), {.style = TextStyle{.fontSize = 17,
                                                                                       .fontWeight = FontWeight::w600,
                                                                                       .color = ink},
                                                                    .textAlign = TextAlign::center,
                                                                    .maxLines = 1,
                                                                    .overflow = TextOverflow::ellipsis})),
                                    SizedBox({.width = 40})}})});
  }

  WidgetPtr loadedBody(BuildContext& context, const Note& note) {
    const auto& l = transcriptText(context);
    switch (diarizationPageBody(note)) {
      case DiarizationPageBody::processing:
        return processingState(l);
      case DiarizationPageBody::error: {
        const BaseOutputData* out = note.outputFor(NoteOutputType::diarization);
        const std::string error = out->error && !out->error->empty() ? *out->error : l.diarization_unknownError();
        return DiarizationErrorState(error, note.id);
      }
      case DiarizationPageBody::noData:
        return stateMessage("diarization_no_data", transcriptIcon("info", 64, muted), l.diarization_noData(),
                            l.diarization_generateFirst());
      case DiarizationPageBody::emptySegments:
        return stateMessage("diarization_empty", transcriptIcon("chat-slash", 64, muted), l.diarization_noSpeakersDetected(),
                            l.diarization_noSpeech());
      case DiarizationPageBody::speakers:
        break;
    }
    return speakerView(context, note);
  }

  WidgetPtr speakerView(BuildContext& context, const Note& note) {
    const auto& l = transcriptText(context);
    const AuthUser& user = ref().read(authNotifierProvider);
    const bool readOnly = isReadOnlyFor(note, user ? std::optional<std::string>(user->uid) : std::nullopt);
    auto data = std::make_shared<const DiarizationData>(*diarizationData(*note.outputFor(NoteOutputType::diarization)));
    const std::string prefix = l.diarization_speakerPrefix();
    WidgetPtr actions;
    if (!readOnly)
      actions = TranscriptActionRow({.key = ValueKey("diarization_manage_speakers"),
                                     .icon = "users",
                                     .title = l.diarization_manageSpeakers(),
                                     .onTap = [this] {
                                       if (note_) showManageSpeakersSheet(this->context(), sheetContext());
                                     }});
    const int head = actions ? 1 : 0;
    WidgetPtr footer;
    if (widget().footer) {
      auto alive = alive_;
      footer = widget().footer(context, note, [this, alive] {
        if (*alive && mounted())
          logTranscriptEvent(ProviderScope::containerOf(this->context()), AppRatingEvents::thumbsUpTriggered("thumbs_up_diarization"));
      });
    }
    const int count = static_cast<int>(data->segments.size());
    followPlayback(note, data);
    const int active = activeIndex_;
    const bool playable = port_ != nullptr;
    return ListView::builder(
        ScrollViewArgs{.key = ValueKey("diarization_speaker_list"), .controller = &scroll_,
                       .padding = EdgeInsets::fromLTRB(16, 8, 16, 48)},
        ListBuilderArgs{
            .itemCount = count + head + (footer ? 1 : 0),
            .itemBuilder = [this, data, actions, footer, head, count, prefix, readOnly, active, playable](BuildContext&,
                                                                                                          int i) -> WidgetPtr {
              if (i < head) return Padding(EdgeInsets::fromLTRB(0, 0, 0, 12), actions);
              if (i >= head + count) return Padding(EdgeInsets::fromLTRB(0, 16, 0, 0), footer);
              const int index = i - head;
              const DiarizationSegment& s = data->segments[index];
              const Color color(SpeakerColors::getColor(s.speaker));
              std::function<void()> onSpeaker;
              if (!readOnly)
                onSpeaker = [this, index] {
                  if (note_) showSegmentSpeakerSheet(this->context(), sheetContext(), index);
                };
              std::function<void()> onText;
              if (playable)
                onText = [this, start = s.start] {
                  transcriptAutoFollowPause().suppress();
                  if (port_ && port_->seekAndPlay) port_->seekAndPlay(start);
                };
              return Container(
                  {.key = ValueKey("diarization_segment_" + std::to_string(index)),
                   .padding = EdgeInsets::symmetric(8, 8),
                   .decoration = BoxDecoration{.color = index == active ? accent.withOpacity(0.08) : Colors::transparent,
                                               .borderRadius = BorderRadius::circular(8)},
                   .margin = EdgeInsets::fromLTRB(0, 0, 0, 4),
                   .child = Column(
                       {.crossAxisAlignment = CrossAxisAlignment::stretch,
                        .spacing = 4,
                        .children = {Row({.spacing = 8,
                                          .children = {Container({.decoration = BoxDecoration{.color = color,
                                                                                              .shape = BoxShape::circle},
                                                                  .width = 10,
                                                                  .height = 10}),
                                                       GestureDetector(
                                                           {.onTap = onSpeaker,
                                                            .child = Text(SpeakerColors::displayName(s.speaker, s.speakerName, prefix),
                                                                          {.style = TextStyle{.fontSize = 14,
                                                                                              .fontWeight = FontWeight::w600,
                                                                                              .color = color}})}),
                                                       Text(formatSpeakerTime(s.start),
                                                            {.style = TextStyle{.fontSize = 12, .color = muted}})}}),
                                     GestureDetector({.onTap = onText,
                                                      .child = Text(s.text, {.style = TextStyle{.fontSize = 16, .color = ink,
                                                                                                .height = 1.45}})})}})});
            }});
  }

  // The note's own recording plays under the speakers: the segment played is highlighted and a
  // tap on a segment plays from its start.
  void followPlayback(const Note& note, std::shared_ptr<const DiarizationData> data) {
    segments_ = std::move(data);
    const auto* audio = note.input.as<NoteInput::AudioRecording>();
    if (!audio) return;
    recording::AudioRecordingInput input{audio->localPath, audio->externalPath};
    if (port_ && input_ == input) return;
    if (unlisten_) unlisten_();
    input_ = input;
    port_ = transcriptPlaybackPort(ProviderScope::containerOf(context()), input);
    auto alive = alive_;
    unlisten_ = port_->listen([this, alive] {
      if (!*alive || !mounted() || !segments_ || !port_->positionSeconds) return;
      const int next = activeSegmentIndex(segments_->segments, port_->positionSeconds(), activeIndex_,
                                          [](const DiarizationSegment& s) { return s.start; });
      if (next != activeIndex_) setState([&] { activeIndex_ = next; });
    });
  }

  SpeakerSheetContext sheetContext() {
    auto alive = alive_;
    return SpeakerSheetContext{note_, std::make_shared<SpeakerEdits>(note_, ref().read(firebaseFunctionsProvider)),
                               ref().read(globalNotificationManagerProvider), [this, alive] {
                                 if (*alive && mounted()) setState();
                               }};
  }

  std::shared_ptr<SingleNote> note_;
  std::optional<Note> last_;
  std::exception_ptr loadError_;
  std::optional<StreamSubscription<Note>> subscription_;
  ScrollController scroll_;
  std::shared_ptr<const DiarizationData> segments_;
  std::optional<recording::AudioRecordingInput> input_;
  std::shared_ptr<const TranscriptPlaybackPort> port_;
  std::function<void()> unlisten_;
  int activeIndex_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> NoteDiarizationPage::createState() const { return std::make_unique<NoteDiarizationPageState>(); }

}  // namespace tess::app
