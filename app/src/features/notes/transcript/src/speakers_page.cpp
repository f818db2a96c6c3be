// The speakers page: the state of a note's speaker separation (running, failed with a retry, not
// asked for, empty) or its transcript by speaker with the speaker management.
#include "tess/app/features/notes/transcript/speakers_page.hpp"

#include <algorithm>
#include <cctype>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/app_rating_events.hpp"
#include "tess/app/core/logging/events/diarization_events.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/logging/events/transcript_playback_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_playback.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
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

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for UTF-8 bytes.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only the text is lowered, not the phrases, so every phrase passed in must already be lower case.
// "File Too Large" matches "too large", but a phrase written "Too large" could never match.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  const std::string lower = lowered(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace

// The order of the checks decides the page. State is looked at before data, so a separation that
// runs again shows as processing even if the output still holds older segments. The results error,
// emptySegments and speakers imply that the output exists, which loadedBody and speakerView rely
// on when they dereference it.
DiarizationPageBody diarizationPageBody(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::diarization);
  if (out && (out->state == NoteOutputState::processing || out->state == NoteOutputState::initial))
    return DiarizationPageBody::processing;
  if (out && out->state == NoteOutputState::error) return DiarizationPageBody::error;
  std::optional<DiarizationData> data = out ? diarizationData(*out) : std::nullopt;
  // Reached both for a note with no diarization output and for one whose output yields no data.
  if (!data) return DiarizationPageBody::noData;
  return data->segments.empty() ? DiarizationPageBody::emptySegments : DiarizationPageBody::speakers;
}

// Decides whether the page shows the error's own text or the generic message. An error that says
// "re-uploading" is shown word for word, while one that says "timeout" is replaced.
bool isUserFriendlyDiarizationError(std::string_view error) {
  return containsAny(error, {"audio file", "re-uploading", "too large", "too long", "exceeds the maximum", "only works with audio"});
}

// Decides whether the retry button is left out. Each phrase here also stands in
// isUserFriendlyDiarizationError, so an error without a retry always explains itself in its own
// words. Keep the two lists in step: a phrase added only here would give the generic message and
// no way to retry.
bool isNonRetryableDiarizationError(std::string_view error) {
  return containsAny(error, {"only works with audio", "too large", "too long", "exceeds the maximum"});
}

// One boolean per note id, first filled from the stored preference. setDiarizationHideSpeakers
// changes it afterwards, and speakerView watches it.
const ProviderFamily<StateProvider<bool>, std::string> diarizationHideSpeakersProvider =
    StateProvider<bool>::family<std::string>(
        [](Ref& ref, const std::string& noteId) {
          try {
            if (auto prefs = ref.read(sharedPrefsServiceProvider)) return prefs->getDiarizationHideSpeakers(noteId);
          } catch (...) {
          }
          // Speakers are shown by default when the preferences service is null or reading it
          // throws, so a storage problem can't break the page.
          return false;
        },
        {.name = "diarizationHideSpeakersProvider"});

// Stores the setting, then changes the provider's state. The write is asynchronous, so the change
// is wrapped in show(), which runs on success, on failure, or at once when there is nowhere to
// store it.
void setDiarizationHideSpeakers(ProviderContainer& container, const std::string& noteId, bool hide) {
  auto& setting = container.read(diarizationHideSpeakersProvider(noteId).notifier());
  // The shared pointer keeps the controller object in existence until the write ends. The
  // mounted() check in show() then covers a provider that was disposed in the meantime.
  auto self = std::static_pointer_cast<StateController<bool>>(setting.shared_from_this());
  auto show = [self, hide] {
    if (self->mounted()) self->setState(hide);
  };
  std::shared_ptr<SharedPrefsService> prefs;
  try {
    prefs = container.read(sharedPrefsServiceProvider);
  } catch (...) {
  }
  // Without a preferences service the toggle still works, but only in the provider's state. A
  // failed write ends the same way, because catchError also calls show().
  if (!prefs) {
    show();
  } else {
    // Stored first, shown once stored: a rebuild in between still shows the setting as it was.
    prefs->setDiarizationHideSpeakers(noteId, hide)
        .then([show](bool) { show(); })
        .catchError([show](std::exception_ptr) { show(); })
        .ignore();
  }
  // Logged straight away, without waiting for the write or depending on its result.
  logTranscriptEvent(container, DiarizationEvents::logHideSpeakersToggled(noteId, hide));
}

// Tells what audio can be played for the note. A meeting recording has only a URL, so its local
// path is left empty. For other kinds of input the result is nullopt, and the page then has no
// player bar and opens no playback port.
std::optional<recording::AudioRecordingInput> diarizationPlaybackSource(const Note& note) {
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>())
    return recording::AudioRecordingInput{audio->localPath, audio->externalPath};
  if (const auto* meeting = note.input.as<NoteInput::MeetingRecording>())
    return recording::AudioRecordingInput{"", meeting->audioUrl};
  return std::nullopt;
}

// Everything that is not "no speech detected", an empty error included, counts as not enough
// speech.
DiarizationStartWarning bannerStartWarning(std::string_view error) {
  return containsAny(error, {"no speech detected"}) ? DiarizationStartWarning::noSpeech
                                                    : DiarizationStartWarning::notEnoughSpeech;
}

// Looks for the unavailable-audio code first, because bannerStartWarning has no case for it and
// would report "audio_file_unavailable" as not enough speech.
DiarizationStartWarning retryStartWarning(std::string_view error) {
  if (containsAny(error, {"audio_file_unavailable"})) return DiarizationStartWarning::audioUnavailable;
  return bannerStartWarning(error);
}

namespace {

const Color kError = Color(0xFFD93B3B);

// Shared layout for the failed, empty and missing states. The key goes on the outer Center, and
// the buttons follow the message in the order given.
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

// While loading, the label gives way to a spinner and the tap handler to an empty function, so a
// tap can't start the action twice. The spinner is always white, which suits the accent fill of a
// primary button.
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

// Shows the error and runs the retry. Its only own state is whether a retry is under way. A new
// separation state arrives through the page, which then builds another body in place of this one.
class DiarizationErrorStateState : public State<DiarizationErrorState> {
 public:
  // The flag is cleared first, so that callbacks still waiting see that the state is gone before
  // they touch it.
  void dispose() override {
    *alive_ = false;
    State::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const std::string& error = widget().error;
    const std::string message = isUserFriendlyDiarizationError(error) ? error : l.diarization_errorGeneric();
    WidgetList buttons;
    // retrying_ is passed as the loading flag, so the same button turns into the spinner during a
    // retry.
    if (!isNonRetryableDiarizationError(error))
      buttons.push_back(pageButton("diarization_try_again", l.diarization_tryAgain(), [this] { retry(); }, true, retrying_));
    BuildContext* ctx = &context;
    buttons.push_back(pageButton("diarization_go_back", l.diarization_goBack(), [ctx] { Navigator::of(*ctx).pop(); }, false));
    return stateMessage("diarization_error", transcriptIcon("warning-circle", 64, kError), l.diarization_failedToIdentify(),
                        message, std::move(buttons));
  }

 private:
  // Starts the separation again and hands the pending start to followDiarizationStart together
  // with a callback that clears retrying_. That callback is what brings the button back, so it has
  // to run whatever the outcome.
  void retry() {
    // Covers a second tap that arrives before the rebuild has removed the button's handler.
    if (retrying_) return;
    setState([&] { retrying_ = true; });
    auto& container = ProviderScope::containerOf(context());
    const auto& l = transcriptText(context());
    const std::string id = widget().noteId;
    // Logged before the start is requested, so attempts that fail to start are counted too.
    logTranscriptEvent(container, NoteDetailEvents::diarizationGenerationStarted(id, "diarization_error_retry"));
    auto alive = alive_;
    followDiarizationStart(startDiarizationGeneration(container, id), container, id, l, [this, alive] {
      // The order of the test matters: mounted() reads this object, which may already be
      // destroyed, whereas *alive reads the flag that the lambda shares and keeps in existence.
      if (*alive && mounted()) setState([&] { retrying_ = false; });
    });
  }

  bool retrying_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> DiarizationErrorState::createState() const { return std::make_unique<DiarizationErrorStateState>(); }

// The two spacers centre the animation and its texts in the free height and push the hint box to
// the bottom edge.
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
  // Picks one of two sources for the note: the live handle if there is one, otherwise a
  // subscription to the repository. Both end in delivered(), so rebuilding and completion logging
  // are the same for either.
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    const std::string id = widget().id;
    try {
      note_ = container.read(singleNoteFamilyProvider)->watch(id);
    } catch (...) {
      // The exception is kept, not rethrown. note_ stays null, so the repository subscription
      // below is tried next, and its first note clears the error again.
      loadError_ = std::current_exception();
    }
    auto alive = alive_;
    if (note_) {
      // The note's one live handle, shared with the note page: a speaker edit made here or there,
      // its revert and every snapshot show on both at once.
      if (note_->state().note) lastOutput_ = diarizationState(note_->state().note);
      unlistenNote_ = note_->addListener([this, alive](const SingleNote::State& state) {
        if (*alive && mounted()) delivered(state.note);
      });
    } else {
      // The sample note has no live handle: its document as the repository delivers it.
      subscription_ = container.read(notesRepositoryProvider)
                          ->watchNote(id)
                          .listen([this, alive](Note next) {
                            if (!*alive || !mounted()) return;
                            last_ = next;
                            loadError_ = nullptr;
                            delivered(std::move(next));
                          },
                                  [this, alive](std::exception_ptr e) {
                                    if (!*alive || !mounted()) return;
                                    setState([&] { loadError_ = e; });
                                  });
    }
    // The page view is logged once per opened page, after a frame, and not at all if the page is
    // closed before that.
    afterTranscriptFrame([this, alive, id] {
      if (*alive && mounted()) logTranscriptEvent(ProviderScope::containerOf(context()), NoteDetailEvents::diarizationPageViewed(id));
    });
  }

  // Clears the flag first, then detaches from the note, the stream and the playback port. Each of
  // these may be unset, depending on the source chosen in initState and on whether the note has
  // audio.
  void dispose() override {
    *alive_ = false;
    if (subscription_) subscription_->cancel().ignore();
    if (unlistenNote_) unlistenNote_();
    if (unlisten_) unlisten_();
    ConsumerState::dispose();
  }

  // Builds in a fixed order: settings, note, body, then player bar. settings_ has to be set before
  // loadedBody runs, because speakerView reads it for highlighting and timestamps.
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = transcriptText(context);
    // With the playback toggles switched off the speakers are neither highlighted nor followed,
    // whatever the player bar's panel holds.
    settings_ = ref().watch(transcriptPlaybackSettingsProvider);
    // The override is written to the member, not to a local, because playbackMoved reads settings_
    // between builds. That is how switching the flag off also stops the automatic scrolling.
    if (!readFlag(ProviderScope::containerOf(context), AppFlags::isTranscriptPlaybackTogglesEnabled))
      settings_ = TranscriptPlaybackSettings{.autoScrollEnabled = false, .highlightEnabled = false, .showTimestamps = true};
    std::optional<Note> note = current();
    WidgetPtr body;
    // A failure is shown only while there is no note. Once a note is there, a later error doesn't
    // replace it.
    if (!note && failure()) {
      body = stateMessage("diarization_load_failed", transcriptIcon("warning-circle", 64, kError), l.diarization_errorLoadingNote(),
                          errorText(failure()));
    } else if (!note) {
      body = Center(CircularProgressIndicator(), ValueKey("diarization_loading"));
    } else {
      body = loadedBody(context, *note);
    }
    // The note's audio plays below the speakers once the separation is no longer running.
    WidgetPtr bar;
    std::optional<recording::AudioRecordingInput> source = note ? diarizationPlaybackSource(*note) : std::nullopt;
    // The bar depends on the audio and on the separation not running, not on speakers being there.
    // A note whose separation failed can therefore still be played.
    if (source && diarizationPageBody(*note) != DiarizationPageBody::processing) {
      const std::string title = note->title.value_or("");
      bar = TranscriptAudioPlayerBar({.key = ValueKey("diarization_audio_player"),
                                      .input = *source,
                                      .noteId = note->id,
                                      .title = title,
                                      .bottomSafeArea = true,
                                      .timestampsSetting = false,
                                      .surface = "diarization",
                                      .download = widget().download ? widget().download(*source, title) : PlayerDownloadButton{},
                                      .suppressAutoFollow = [] { transcriptAutoFollowPause().suppress(); }});
      body = TranscriptPlayerTapOutside(note->id, "diarization", body);
    }
    // The app bar is there in every state, loading and load failure included, so the user can
    // always go back.
    WidgetList column{appBar(context, note), Expanded(body)};
    if (bar) column.push_back(bar);
    // With a player bar, SafeArea leaves the bottom inset to the bar, which is built with
    // bottomSafeArea set. Otherwise the inset would be applied twice.
    return Container({.key = ValueKey("diarization_page"),
                      .color = page_palette::page,
                      .child = SafeArea({.bottom = !bar,
                                         .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = std::move(column)})})});
  }

 private:
  // The live note with the speaker edits made on this device, else the last delivered one.
  std::optional<Note> current() const {
    // If there is a handle its answer is final, even when it holds no note yet. last_ is filled
    // only by the repository subscription.
    if (note_) return note_->state().note;
    return last_;
  }

  std::exception_ptr failure() const {
    if (loadError_) return loadError_;
    return note_ ? note_->state().error : nullptr;
  }

  // An exception_ptr can only be read by rethrowing it. A null pointer, or something thrown that
  // is not a std::exception, gives an empty text.
  static std::string errorText(std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    } catch (...) {
    }
    return "";
  }

  // nullopt stands for both no note and a note without a diarization output.
  static std::optional<NoteOutputState> diarizationState(const std::optional<Note>& note) {
    if (!note) return std::nullopt;
    const BaseOutputData* out = note->outputFor(NoteOutputType::diarization);
    return out ? std::optional(out->state) : std::nullopt;
  }

  // Takes in each update from either source. For example, processing followed by completed logs
  // one completion, and a further completed logs nothing, because lastOutput_ is completed by
  // then. An update without a note leaves lastOutput_ as it was.
  void delivered(const std::optional<Note>& next) {
    if (next) {
      const auto after = diarizationState(next);
      // A separation that finishes while the page is open; the first value never counts.
      if (seen_ && after == NoteOutputState::completed &&
          (lastOutput_ == NoteOutputState::processing || lastOutput_ == NoteOutputState::initial))
        logTranscriptEvent(ProviderScope::containerOf(context()), NoteDetailEvents::diarizationGenerationCompleted(next->id));
      lastOutput_ = after;
    }
    // Set only after the check above, which is why the first update can't log a completion even if
    // initState has already filled lastOutput_.
    seen_ = seen_ || next.has_value() || lastOutput_.has_value();
    // Rebuilds even when no note came, since the handle's state may now carry an error for
    // failure() to show.
    setState();
  }

  WidgetPtr appBar(BuildContext& context, const std::optional<Note>& note) {
    const auto& l = transcriptText(context);
    // A loaded note offers its share button in the trailing place.
    WidgetPtr trailing = note && widget().sharing.button ? widget().sharing.button(*note) : nullptr;
    BuildContext* ctx = &context;
    // The placeholder of 40 matches the back button's width, an icon of 24 plus padding of 8 on
    // each side, so the title stays centred when there is no share button.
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
                                    trailing ? trailing : SizedBox({.width = 40})}})});
  }

  // Maps each result of diarizationPageBody to its widget. The speakers case leaves the switch and
  // goes on to speakerView, the only one that needs the segments.
  WidgetPtr loadedBody(BuildContext& context, const Note& note) {
    const auto& l = transcriptText(context);
    switch (diarizationPageBody(note)) {
      case DiarizationPageBody::processing:
        return processingState(l);
      case DiarizationPageBody::error: {
        const BaseOutputData* out = note.outputFor(NoteOutputType::diarization);
        // A missing or empty error text is replaced here, so DiarizationErrorState always gets a
        // text to test against its phrases.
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

  // The transcript by speaker, in the same rows as the note page's speaker view (always the
  // untranslated segments here).
  WidgetPtr speakerView(BuildContext& context, const Note& note) {
    const auto& l = transcriptText(context);
    // Speakers are managed by the note's owner only: never on a note shared with the user, and
    // not while no user is known (the back end would refuse every edit anyway).
    const AuthUser& user = ref().watch(authNotifierProvider);
    const std::optional<std::string> uid = user && !user->uid.empty() ? std::optional<std::string>(user->uid) : std::nullopt;
    // Read-only removes the manage row, the taps on speaker names and the rename hint. Sharing and
    // playback are not affected.
    const bool readOnly = !uid || isReadOnlyFor(note, uid);
    // Both dereferences hold only because the speakers result guarantees an output with data in
    // it.
    const DiarizationData data = *diarizationData(*note.outputFor(NoteOutputType::diarization));
    // Shared ownership, because the list builder and segments_ use the rows after this method has
    // returned, and each built row is given a pointer into the vector.
    auto shown = std::make_shared<std::vector<ShownSegment>>();
    shown->reserve(data.segments.size());
    for (const auto& d : data.segments) shown->push_back(ShownSegment{d.start, d.end, d.text, d.speaker, d.speakerName});
    const std::string prefix = l.diarization_speakerPrefix();
    WidgetList topActions;
    if (widget().sharing.open)
      topActions.push_back(TranscriptActionRow({.key = ValueKey("diarization_share"),
                                                .icon = "share-network",
                                                .title = l.transcript_shareExport(),
                                                .onTap = [this, note] { widget().sharing.open(this->context(), note); }}));
    if (!readOnly)
      topActions.push_back(TranscriptActionRow({.key = ValueKey("diarization_manage_speakers"),
                                                .icon = "microphone-stage",
                                                .title = l.diarization_manageSpeakers(),
                                                .subtitle = l.diarization_manageSubtitle(),
                                                .onTap = [this] {
                                                  // note_ is null for a note that comes from the
                                                  // repository subscription, and a tap then does
                                                  // nothing.
                                                  if (note_) showManageSpeakersSheet(this->context(), sheetContext());
                                                }}));
    WidgetPtr actions;
    if (topActions.size() == 1) {
      actions = topActions.front();
    } else if (!topActions.empty()) {
      actions = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = topActions});
    }
    // The number of list items in front of the first segment. Every conversion between list
    // position and segment index has to take it into account, here as well as in playbackMoved.
    const int head = actions ? 1 : 0;
    WidgetPtr footer;
    if (widget().footer) {
      auto alive = alive_;
      // The footer gets a callback that logs the thumbs-up and then asks for the rating a frame
      // later. The page is checked again inside the second step, since it may close between the
      // two.
      footer = widget().footer(context, note, [this, alive] {
        if (!*alive || !mounted()) return;
        logTranscriptEvent(ProviderScope::containerOf(this->context()), AppRatingEvents::thumbsUpTriggered("thumbs_up_diarization"));
        // The store's rating prompt may follow, once the thank-you has been drawn.
        afterTranscriptFrame([this, alive] {
          if (*alive && mounted())
            ProviderScope::containerOf(this->context()).read(transcriptThumbsUpRatingProvider)("thumbs_up_diarization");
        });
      });
    }
    const bool hidden = ref().watch(diarizationHideSpeakersProvider(note.id));
    const bool hint = showsSpeakerRenameHint(ref(), !readOnly && !hidden, *shown);
    // This method runs on every rebuild, so the flag keeps the event to once per opened page.
    if (hint && !hintLogged_) {
      hintLogged_ = true;
      afterTranscriptFrame([this, alive = alive_, id = note.id] {
        if (*alive && mounted()) logTranscriptEvent(ProviderScope::containerOf(this->context()), DiarizationEvents::logRenameHintShown(id));
      });
    }
    const std::string hintText = l.diarization_renameHint_chip();
    const int count = static_cast<int>(shown->size());
    // Must come before port_ and activeIndex_ are read below: on the first build this call opens
    // the port, and without it the rows would get no tap handlers.
    followPlayback(note, shown, head);
    // -1 equals no row index, so no row is highlighted. activeIndex_ itself goes on being tracked,
    // as automatic scrolling needs it even with highlighting off.
    const int active = settings_.highlightEnabled ? activeIndex_ : -1;
    const bool playable = port_ != nullptr;
    const bool timestamps = settings_.showTimestamps;
    ScrollViewArgs list{.key = ValueKey("diarization_speaker_list"), .controller = &scroll_,
                        .padding = EdgeInsets::fromLTRB(16, 8, 16, 48)};
    // Has to run while list is still intact, as it is moved into the builder below.
    listenForAutoFollowPause(list);
    // The speakers read in the direction of the transcript's language.
    const ui::TextDirection direction = RtlUtils::isRtlLanguage(data.language) ? ui::TextDirection::rtl : ui::TextDirection::ltr;
    // With an actions row, 3 segments and a footer there are 5 items: item 0 is the actions, items
    // 1 to 3 are segments 0 to 2, and item 4 is the footer because 4 >= 1 + 3.
    return Directionality(direction, ListView::builder(
        std::move(list),
        ListBuilderArgs{
            .itemCount = count + head + (footer ? 1 : 0),
            .itemBuilder = [this, shown, actions, footer, head, count, prefix, readOnly, active, playable, timestamps,
                            hidden, hint, hintText](BuildContext&, int i) -> WidgetPtr {
              if (i < head) return Padding(EdgeInsets::fromLTRB(0, 0, 0, 12), actions);
              if (i >= head + count) return Padding(EdgeInsets::fromLTRB(0, 16, 0, 0), footer);
              const int index = i - head;
              const ShownSegment& seg = (*shown)[index];
              TranscriptRowInputs in;
              in.index = index;
              in.segment = &seg;
              in.active = index == active;
              in.speakerView = true;
              in.hideSpeaker = hidden;
              in.showTime = timestamps;
              if (hint && index == 0)
                in.hint = speakerRenameHintChip(hintText, [this] {
                  if (note_) openSpeakerRenameHint(this->context(), sheetContext());
                });
              in.speakerLabel = SpeakerColors::displayName(seg.speakerId.value_or(""), seg.speakerName, prefix);
              // No tap handler while names are hidden, as there is no name to tap. The index
              // passed to the sheet is the position in data.segments, since the rows were copied
              // one for one.
              if (!readOnly && !hidden)
                in.onSpeakerTap = [this, index] {
                  if (note_) showSegmentSpeakerSheet(this->context(), sheetContext(), index);
                };
              if (playable) {
                // Shared by taps on the text and on the time, which differ only in the trigger
                // that is logged. Following is suppressed before the seek, so the jump in position
                // doesn't scroll the list away from the row just tapped. The port and its function
                // are checked at the moment of the tap.
                auto seek = [this, start = seg.start](const char* trigger) {
                  transcriptAutoFollowPause().suppress();
                  auto& container = ProviderScope::containerOf(this->context());
                  collapseTranscriptPlayerOnTap(container, widget().id, "diarization");
                  logTranscriptEvent(container, TranscriptPlaybackEvents::seekFromTap(widget().id, start, "diarization", trigger));
                  if (port_ && port_->seekAndPlay) port_->seekAndPlay(start);
                };
                in.onTap = [seek] { seek("text"); };
                in.onTimeTap = [seek] { seek("timestamp"); };
              }
              // The key uses the segment index and not the list position, so a row keeps its key
              // when the actions row appears or disappears.
              return KeyedSubtree(transcriptSegmentRow(std::move(in)), ValueKey("diarization_segment_" + std::to_string(index)));
            }}));
  }

  // The note's recording plays under the speakers: the segment played is highlighted and
  // followed, and a tap on a segment plays from its start.
  void followPlayback(const Note& note, std::shared_ptr<const std::vector<ShownSegment>> segments, int head) {
    segments_ = std::move(segments);
    head_ = head;
    const auto input = diarizationPlaybackSource(note);
    if (!input) return;
    if (port_ && input_ == *input) return;
    // Detaches from the previous port before input_ and port_ are replaced, so only one port at a
    // time drives the highlight.
    if (unlisten_) unlisten_();
    input_ = *input;
    port_ = transcriptPlaybackPort(ProviderScope::containerOf(context()), *input);
    auto alive = alive_;
    unlisten_ = port_->listen([this, alive] {
      if (*alive && mounted()) playbackMoved();
    });
  }

  // Runs on every notification from the port. It finds the segment at the current position,
  // starting from the last active one, and then highlights and follows it as two separate steps.
  void playbackMoved() {
    if (!segments_ || segments_->empty() || !port_->positionSeconds) return;
    const int next = activeSegmentIndex(*segments_, port_->positionSeconds(), activeIndex_,
                                        [](const ShownSegment& s) { return s.start; });
    // Rebuilds only when the segment changes, not at every move of the position.
    if (next != activeIndex_) setState([&] { activeIndex_ = next; });
    // lastFollowed_ is kept apart from activeIndex_ so that following can catch up. If segment 4
    // becomes active while following is suppressed, lastFollowed_ stays at 3, and the first
    // notification after the pause scrolls to 4 although the active segment no longer changes.
    if (next >= 0 && next != lastFollowed_ && settings_.autoScrollEnabled && !transcriptAutoFollowPause().isSuppressed()) {
      lastFollowed_ = next;
      // The scroll position can be read only while the list is attached to the controller.
      if (!scroll_.hasClients()) return;
      const ScrollPosition& p = scroll_.position();
      // Positions count the actions row: with head_ at 1, segment 4 of 10 is item 5 of 11. The
      // footer is not counted. The result is an estimate from the scroll extents, and without one
      // the list stays where it is.
      if (auto target = estimatedScrollTarget(next + head_, static_cast<int>(segments_->size()) + head_, p.pixels,
                                              p.maxScrollExtent, p.viewportDimension))
        scroll_.animateTo(*target, 300);
    }
  }

  // Built afresh each time a sheet opens, with its own SpeakerEdits. Callers check note_ first,
  // since the edits work on that handle. The last argument lets the sheet rebuild the page, if it
  // is still open.
  SpeakerSheetContext sheetContext() {
    auto alive = alive_;
    return SpeakerSheetContext{note_, std::make_shared<SpeakerEdits>(note_, ref().read(firebaseFunctionsProvider)),
                               ref().read(globalNotificationManagerProvider), [this, alive] {
                                 if (*alive && mounted()) setState();
                               }};
  }

  // Null when the page runs on the repository subscription. Exactly one of note_ and subscription_
  // is in use.
  std::shared_ptr<SingleNote> note_;
  std::function<void()> unlistenNote_;
  std::optional<Note> last_;
  // The output state last seen, against which delivered() recognises a separation that has just
  // finished.
  std::optional<NoteOutputState> lastOutput_;
  bool seen_ = false;
  std::exception_ptr loadError_;
  std::optional<StreamSubscription<Note>> subscription_;
  ScrollController scroll_;
  // Refreshed on every build and read by playbackMoved between builds.
  TranscriptPlaybackSettings settings_;
  std::shared_ptr<const std::vector<ShownSegment>> segments_;
  int head_ = 0;
  std::optional<recording::AudioRecordingInput> input_;
  std::shared_ptr<const TranscriptPlaybackPort> port_;
  std::function<void()> unlisten_;
  int activeIndex_ = -1;
  // The segment last scrolled to, -1 before the first.
  int lastFollowed_ = -1;
  bool hintLogged_ = false;
  // Copied into every delayed callback, so it outlives the state and can tell the callback that
  // the state is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> NoteDiarizationPage::createState() const { return std::make_unique<NoteDiarizationPageState>(); }

}  // namespace tess::app
