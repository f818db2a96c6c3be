// The read-aloud player card, its voice pill and the voice picker sheet.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "detail_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/tts_events.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/detail/read_aloud.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/views/playback_controls.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;
using ReadAloudInput = recording::AudioRecordingInput;
using recording::PlaybackState;
using recording::PlaybackStatus;
using recording::playbackControllerProvider;

// Holds the ids of the notes whose card is folded. An id that is absent means expanded, so cards
// start out expanded, and the fold outlives a single card because it isn't kept in the card's
// state.
const StateProvider<std::set<std::string>> readAloudPlayerCollapseProvider(
    [](Ref&) { return std::set<std::string>(); }, {.name = "readAloudPlayerCollapseProvider"});

// ---- the chosen voice ----

std::optional<std::string> SelectedReadAloudVoice::build() {
  // Each build reads the choice anew; what waits for it waits for this read.
  loaded_ = Completer<void>();
  // Watching the user makes this notifier build again on sign-in, sign-out or a change of account,
  // so one user's choice is not carried over to the next.
  const AuthUser& user = ref().watch(authNotifierProvider);
  std::shared_ptr<cloud::DocumentStore> documents;
  if (user) {
    try {
      // A store that can't be provided throws here. That is treated like being signed out: there
      // is no stored choice, and the app goes on without one.
      documents = ref().read(notesDocumentStoreProvider);
    } catch (const std::exception&) {
    }
  }
  if (!documents) {
    // Nothing will be read on this path, so the completer has to be finished here. Otherwise a
    // caller waiting on chosen() would wait forever.
    loaded_.complete();
    return std::nullopt;
  }
  // The callbacks hold only a weak pointer, so a slow read neither keeps the notifier alive nor
  // touches it after it is gone.
  std::weak_ptr<SelectedReadAloudVoice> self = std::static_pointer_cast<SelectedReadAloudVoice>(shared_from_this());
  // The callbacks finish the completer that belongs to this build. If a later build has replaced
  // loaded_ by then, an old read can't complete the newer one early.
  Completer<void> loaded = loaded_;
  documents->get("users/" + user->uid)
      .then([self](const cloud::DocumentSnapshot& doc) {
        // A missing document becomes a null JSON value, which the is_string() test below rejects
        // together with a missing or wrongly typed field. In those cases the state stays as it is.
        const nlohmann::json& stored = doc.exists ? doc.get("read_aloud_voice") : nlohmann::json();
        if (auto s = self.lock(); s && stored.is_string()) s->setState(stored.get<std::string>());
      })
      .catchError([](std::exception_ptr) {})
      .then([loaded]() mutable {
        // This step follows the error handler, so it runs after a failed read as well as a good
        // one. Waiters are released either way and then see whatever state there is.
        if (!loaded.isCompleted()) loaded.complete();
      })
      .ignore();
  // The state is empty until the read lands and setState() fills it in. Code that must tell "not
  // read yet" from "nothing chosen" has to wait on chosen() instead of looking at the state.
  return std::nullopt;
}

// Waits for the stored choice to be read and then returns the state as it is at that moment, not
// as it was at the call. The strong pointer keeps the notifier alive until the answer is given.
Future<std::optional<std::string>> SelectedReadAloudVoice::chosen() {
  auto self = std::static_pointer_cast<SelectedReadAloudVoice>(shared_from_this());
  return loaded_.future().then([self] { return self->state(); });
}

// Shows the new voice at once and writes it to the user's document afterwards. If the write fails,
// an earlier choice is put back and the error is passed on, so the caller has to handle it.
Future<void> SelectedReadAloudVoice::setVoice(const ReadAloudVoice& voice) {
  const AuthUser& user = ref().read(authNotifierProvider);
  // Signed out, there is no document to write to. The call succeeds without changing the state.
  if (!user) return Future<void>::value();
  auto documents = ref().read(notesDocumentStoreProvider);
  // The old choice must be taken before setState() overwrites it, because the error handler needs
  // it to roll back.
  const std::optional<std::string> previous = state();
  setState(voice.id);
  std::weak_ptr<SelectedReadAloudVoice> self = std::static_pointer_cast<SelectedReadAloudVoice>(shared_from_this());
  return documents->update("users/" + user->uid, nlohmann::json{{"read_aloud_voice", voice.id}})
      .catchError([self, previous](std::exception_ptr e) {
        if (auto s = self.lock(); s && previous) s->setState(previous);
        // Rethrowing keeps the returned future failed. Without it the rollback would look like a
        // successful save to the caller.
        std::rethrow_exception(e);
      });
}

const NotifierProvider<SelectedReadAloudVoice> selectedReadAloudVoiceProvider({.name = "selectedReadAloudVoiceProvider"});

// Picks the voice to show for a piece of audio. The voice the audio was made with wins over the
// user's choice: with voices a and b, audio in b and a selected, the result is b.
std::optional<ReadAloudVoice> shownReadAloudVoice(const std::optional<std::string>& audioVoice,
                                                  const std::optional<std::string>& selectedId,
                                                  const std::vector<ReadAloudVoice>& voices) {
  if (audioVoice)
    for (const auto& v : voices)
      if (v.id == *audioVoice) return v;
  // Reached when the audio names no voice, or names one that is no longer in the list. The user's
  // choice then decides, and the result may be empty.
  return resolveReadAloudVoice(selectedId, voices);
}

// Cleans the title and the label separately and joins them with an underscore. If cleaning leaves
// them unchanged, "Standup" and "Audio" give "Standup_Audio.mp3".
std::string readAloudShareFileName(const std::optional<std::string>& title, const std::string& readAloudLabel) {
  return FileNameUtils::sanitizeFileName(title, "note") + "_" + FileNameUtils::sanitizeFileName(readAloudLabel, "Read_Aloud") +
         ".mp3";
}

namespace {

// Builds an asset path from an icon's name. "pause" with fill gives
// "assets/icons/phosphor/fill/pause.svg", and without it the path goes through "regular/".
std::string phosphorIcon(const std::string& name, bool fill = false) {
  return std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + ".svg";
}

// Here box is the side of the round area that takes the tap and size is that of the icon inside
// it, so a small icon can still have a large target. Both are in layout units.
WidgetPtr roundButton(Key key, const std::string& asset, double box, double size, std::function<void()> onTap,
                      std::optional<std::string> label = std::nullopt) {
  WidgetPtr button = GestureDetector({.key = std::move(key),
                                      .onTap = std::move(onTap),
                                      .child = Container({.alignment = Alignment::center(),
                                                          .decoration = BoxDecoration{.shape = BoxShape::circle},
                                                          .width = box,
                                                          .height = box,
                                                          .child = detailIcon(asset, size, ink)})});
  // Without a label the button is returned bare. With one it is wrapped, so that assistive
  // technology can announce an icon that has no text of its own.
  return label ? Semantics(*label, button) : button;
}

// Draws the action a tap will take, not the present state: while audio plays it shows the pause
// icon and is labelled "Pause". The folded and expanded bodies both use it with the same key,
// which works because only one of them is built at a time.
WidgetPtr playPause(bool playing, double size, std::function<void()> onTap) {
  return Semantics(playing ? "Pause" : "Play",
                   GestureDetector({.key = ValueKey("read_aloud_play"),
                                    .onTap = std::move(onTap),
                                    .child = Container({.alignment = Alignment::center(),
                                                        .decoration = BoxDecoration{.gradient = Gradient::linear({Color(0xFF6A5CF5), accent}),
                                                                                    .shape = BoxShape::circle},
                                                        .width = size,
                                                        .height = size,
                                                        .child = detailIcon(phosphorIcon(playing ? "pause" : "play", true), 18,
                                                                            Colors::white)})}));
}

// Builds the key under which a playback controller is looked up. The card and the picker both go
// through here, so the same address leads both to the same controller; an input built differently
// in one place could miss it.
ReadAloudInput remoteInput(const std::string& url) { return ReadAloudInput{"", url}; }

// Returns the sink as a value, so asynchronous callbacks can keep it and still log after the
// widget that started them has gone.
std::function<void(const LoggingEvent&)> eventSink(ProviderContainer& container) {
  return container.read(noteDetailEventSinkProvider);
}

// ---------------------------------------------------------------- voice picker

class VoicePickerState : public ConsumerState<ReadAloudVoicePickerSheet> {
 public:
  void initState() override {
    ConsumerState::initState();
    // The sheet opens with the current voice marked. From here on selected_ is a local draft, and
    // nothing is stored until confirm() runs.
    selected_ = widget().currentVoiceId;
  }

  void dispose() override {
    // A sample must not play on after the sheet closes, whichever way it was closed. This comes
    // before the base class's dispose() because it still needs the context to find the container.
    pauseLastSample();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = detailText(context);
    const auto voices = readFlag(ProviderScope::containerOf(context), AppFlags::readAloudVoices);
    // The language decides which recording of a voice is offered as its sample.
    const std::string language = Localizations::localeOf(context).languageCode;
    WidgetList column{
        Center(Container({.decoration = BoxDecoration{.color = page_palette::handle, .borderRadius = BorderRadius::circular(3)},
                          .width = 40,
                          .height = 5})),
        Row({.crossAxisAlignment = CrossAxisAlignment::start,
             .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                           .spacing = 4,
                                           .children = {Text(l.readAloud_chooseVoice(),
                                                             {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}),
                                                        Text(l.readAloud_chooseVoiceSubtitle(),
                                                             {.style = TextStyle{.fontSize = 14, .color = muted}})}})),
                          roundButton(ValueKey("voice_picker_close"), phosphorIcon("x"), 32, 20,
                                      [this] { Navigator::pop(this->context()); })}})};
    for (const ReadAloudVoice& voice : voices) column.push_back(voiceCard(voice, language, l));
    // Confirming makes sense only for a different voice. Opened with voice a, the button is off;
    // tapping b turns it on and tapping a again turns it off. It also stays off while a
    // confirmation is running.
    const bool enabled = selected_ != widget().currentVoiceId && !busy_;
    column.push_back(GestureDetector(
        {.onTap = enabled ? std::function<void()>([this] { confirm(); }) : std::function<void()>(),
         .child = Container({.key = ValueKey("voice_picker_confirm"),
                             .padding = EdgeInsets::symmetric(16, 14),
                             .decoration = BoxDecoration{.color = enabled ? accent : Color(0xFFB9B5D9),
                                                         .borderRadius = BorderRadius::circular(12)},
                             .child = busy_ ? WidgetPtr(Center(SizedBox({.width = 18, .height = 18,
                                                               .child = CircularProgressIndicator({.color = Colors::white,
                                                                                                   .strokeWidth = 2})})))
                                            : WidgetPtr(Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                   .spacing = 8,
                                                   .children = {detailIcon(phosphorIcon("waveform"), 18, Colors::white),
                                                                Text(l.readAloud_generateAudio(),
                                                                     {.style = TextStyle{.fontSize = 15,
                                                                                         .fontWeight = FontWeight::w600,
                                                                                         .color = Colors::white}})}}))})}));
    // Without media data around it the sheet gets no fixed width and is sized by its parent's
    // constraints.
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    return Container({.key = ValueKey("voice_picker_sheet"),
                      .padding = EdgeInsets::fromLTRB(20, 10, 20, 24),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(24, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .child = SafeArea({.top = false,
                                         .child = SingleChildScrollView(Column({.mainAxisSize = MainAxisSize::min,
                                                                                .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                .spacing = 12,
                                                                                .children = column}))})});
  }

 private:
  // Builds one row: a sample button if there is a sample, the name and gender, and a selection
  // dot. Tapping the card only moves the draft selection, while the sample button has its own
  // handler.
  WidgetPtr voiceCard(const ReadAloudVoice& voice, const std::string& language, const AppLocalizations& l) {
    const bool selected = voice.id == selected_;
    const auto sample = readAloudSampleUrl(voice, language);
    bool playing = false;
    if (sample) {
      // Watching the sample's controller rebuilds the sheet when playback starts or stops, which
      // keeps the icon in step. This is done only for voices that have a sample, since the address
      // is the key.
      const auto& state = ref().watch(playbackControllerProvider(remoteInput(*sample)));
      const auto* value = state.valueOrNull();
      // There are two levels to check: the asynchronous value may not be there yet, and the
      // playback state inside it may be empty. Both cases count as not playing.
      playing = value && *value && (*value)->isPlaying();
    }
    WidgetList row;
    if (sample) {
      row.push_back(Semantics(playing ? "Pause sample" : "Play sample",
                              GestureDetector({.key = ValueKey("voice_sample_" + voice.id),
                                               .onTap = [this, voice, url = *sample, playing] { toggleSample(voice, url, playing); },
                                               .child = Container({.alignment = Alignment::center(),
                                                                   .decoration = BoxDecoration{.color = selected ? accent : surface,
                                                                                               .shape = BoxShape::circle},
                                                                   .width = 36,
                                                                   .height = 36,
                                                                   .child = detailIcon(phosphorIcon(playing ? "pause" : "play", true), 16,
                                                                                       selected ? Colors::white : accent)})})));
    }
    row.push_back(Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                   .spacing = 2,
                                   .children = {Text(readAloudVoiceName(voice), {.style = TextStyle{.fontSize = 15,
                                                                                                    .fontWeight = FontWeight::w600,
                                                                                                    .color = ink},
                                                                                 .maxLines = 1,
                                                                                 .overflow = TextOverflow::ellipsis}),
                                                Text(readAloudVoiceIsFemale(voice) ? l.readAloud_voiceGenderFemale()
                                                                                   : l.readAloud_voiceGenderMale(),
                                                     {.style = TextStyle{.fontSize = 13, .color = muted}})}})));
    row.push_back(Container({.decoration = BoxDecoration{.color = selected ? accent : page_palette::card,
                                                         .border = Border::all(2, selected ? accent : Color(0xFFC9C7D4)),
                                                         .shape = BoxShape::circle},
                             .width = 20,
                             .height = 20}));
    // The id is captured by value, as the voice it comes from belongs to a list that lives only
    // during the build.
    return GestureDetector({.onTap = [this, id = voice.id] { setState([&] { selected_ = id; }); },
                            .child = Container({.key = ValueKey("voice_card_" + voice.id),
                                                .padding = EdgeInsets::all(12),
                                                .decoration = BoxDecoration{.color = selected ? Color(0xFFF0EEFF) : page_palette::card,
                                                                            .border = Border::all(1, selected ? accent : line),
                                                                            .borderRadius = BorderRadius::circular(14)},
                                                .child = Row({.spacing = 12, .children = row})})});
  }

  // Starts or pauses a voice's sample. The playing argument is what the last build showed; it
  // decides only whether to log and remember the sample, while the controller does the actual
  // toggling.
  void toggleSample(const ReadAloudVoice& voice, const std::string& url, bool playing) {
    const ReadAloudInput input = remoteInput(url);
    auto& container = ProviderScope::containerOf(context());
    if (!playing) {
      eventSink(container)(TtsEvents::ttsVoiceSamplePlayed(voice.id));
      // Remembered on start only, so that pauseLastSample() knows which controller to reach when
      // the sheet closes or the choice is confirmed.
      lastSample_ = input;
    }
    container.read(playbackControllerProvider(input).notifier()).togglePlayback().ignore();
  }

  // Pauses the sample that was started last, if there was one. It can run twice, from confirm()
  // and again from dispose(), since lastSample_ is not cleared.
  void pauseLastSample() {
    if (!lastSample_) return;
    auto& container = ProviderScope::containerOf(context());
    const auto provider = playbackControllerProvider(*lastSample_);
    // The exists() test avoids creating a controller just to pause it. Errors are dropped, because
    // failing to pause must not stop the sheet from closing.
    if (container.exists(provider)) container.read(provider.notifier()).pauseIfPlaying().catchError([](std::exception_ptr) {}).ignore();
  }

  // Pauses what plays, stores the voice and, while the sheet is still shown, closes it and asks
  // for the audio in that voice.
  void confirm() {
    // Guards against a second tap that arrives before the rebuild has disabled the button. It
    // would otherwise request the audio twice.
    if (busy_) return;
    auto& container = ProviderScope::containerOf(context());
    const auto voices = readFlag(container, AppFlags::readAloudVoices);
    const auto voice = resolveReadAloudVoice(selected_, voices);
    // Returns before busy_ is set, so if no voice can be resolved the button does not get stuck on
    // its spinner.
    if (!voice) return;
    setState([&] { busy_ = true; });
    const auto& w = widget();
    // Logs the old voice next to the new one, so it has to use the widget's currentVoiceId and not
    // selected_.
    eventSink(container)(TtsEvents::ttsVoiceSelected(w.note->id, voice->id, w.currentVoiceId));
    pauseLastSample();
    // This is the note's own audio, not a sample. It is paused too, because audio in another voice
    // is about to be requested for the same note. The card plays the same address, so the key
    // finds its controller.
    const auto track = playbackControllerProvider(remoteInput(w.url));
    Future<void> paused = container.exists(track) ? container.read(track.notifier()).pauseIfPlaying().catchError([](std::exception_ptr) {})
                                                  : Future<void>::value();
    // What the later steps need is collected now, while the widget and its context are still
    // valid. By the time they run, the user may have closed the sheet.
    auto alive = alive_;
    auto* c = &container;
    const std::string noteId = w.note->id;
    const std::string failed = detailText(context()).tts_generation_failed();
    paused
        .then([c, voice] {
          // An error while saving is swallowed on purpose at this point: the chain goes on, and
          // the audio is still requested in the picked voice.
          return c->read(selectedReadAloudVoiceProvider.notifier()).setVoice(*voice).catchError([](std::exception_ptr) {});
        })
        .then([this, alive, c, voice, noteId, failed] {
          // The flag must be tested first. If the state has been destroyed, mounted() would be
          // called on a dead object, and the short-circuit prevents that. A sheet closed early
          // ends here: the voice has been sent for saving, but no audio is requested.
          if (!*alive || !mounted()) return;
          Navigator::pop(context());
          // Uses only captured values, since the sheet has just been popped. The voice id is
          // passed explicitly, so the request doesn't depend on whether saving the choice worked.
          c->read(readAloudControllerProvider)->requestGeneration(noteId, failed, ReadAloudTrigger::voiceChange, voice->id).ignore();
        })
        .ignore();
  }

  std::string selected_;
  // Set once by confirm() and not reset, because the sheet is closed at the end of that chain.
  bool busy_ = false;
  std::optional<ReadAloudInput> lastSample_;
  // Shared with the callbacks, which hold their own copy of the pointer and can therefore read the
  // flag even after this object is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  // The flag falls on destruction here, not on dispose(). In the time between the two, mounted()
  // is what stops a late callback.
  ~VoicePickerState() override { *alive_ = false; }
};

// ---------------------------------------------------------------- player card

class PlayerCardState : public ConsumerState<ReadAloudPlayerCard> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  // Besides drawing the card, each build compares the playback state with what the previous build
  // saw. That is how autoplay and the completion event are triggered, without a separate listener
  // in this class.
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& w = widget();
    const ReadAloudInput input = remoteInput(w.url);
    const auto provider = playbackControllerProvider(input);
    recording::listenPlaybackEvents(ref(), input, "read_aloud", w.note->id);
    const auto& value = ref().watch(provider);
    // Null while the controller is loading, has failed or holds no state. The rest of the build
    // treats that as audio which is neither playing nor loaded.
    const PlaybackState* state = value.valueOrNull() && *value.valueOrNull() ? &**value.valueOrNull() : nullptr;
    const bool playing = state && state->isPlaying();
    // Loaded means a known duration above zero. A duration of zero is handled like an unknown one.
    const bool loaded = state && state->duration && state->duration->count() > 0;
    // Acts only when the value changes, so the many rebuilds during playback don't repeat the
    // check. The request for autoplay is consumed last in the condition below: asking earlier
    // could use it up before the audio is ready to play.
    if (loaded != loaded_) {
      loaded_ = loaded;
      // Audio asked for in this run starts by itself once it has loaded.
      if (loaded && !autoPlayDone_ && ref().read(readAloudControllerProvider)->consumeAutoPlay(w.note->id)) {
        autoPlayDone_ = true;
        // Starting playback changes a provider this build is watching, so it waits until the frame
        // is done. The card may be gone by then, hence the checks.
        afterFrame([this, alive = alive_] {
          if (*alive && mounted()) playOrPause(true);
        });
      }
    }
    const bool completed = state && state->status == PlaybackStatus::completed;
    // Completion is logged at most once per card state, and only if a start was logged from this
    // card. Playing the audio a second time to the end adds no further event.
    if (completed != completed_) {
      completed_ = completed;
      if (completed && startLogged_ && !completionLogged_) {
        completionLogged_ = true;
        // The duration is converted to microseconds for the event and sent as zero if it is
        // unknown.
        log(TtsEvents::ttsPlaybackCompleted(w.note->id, state->duration ? std::chrono::duration_cast<std::chrono::microseconds>(*state->duration)
                                                                        : std::chrono::microseconds(0)));
      }
    }
    const bool folded = ref().watch(readAloudPlayerCollapseProvider).contains(w.note->id);
    const auto& l = detailText(context);
    // Stands in for a missing state, so both bodies can draw themselves without handling null.
    const PlaybackState shown = state ? *state : PlaybackState::initialOf({});
    WidgetPtr body = folded ? foldedBody(shown, playing, l) : expandedBody(shown, playing, l);
    return Container({.key = ValueKey("read_aloud_player"),
                      .padding = EdgeInsets::all(16),
                      .decoration = BoxDecoration{.color = surface, .border = Border::all(1, line),
                                                  .borderRadius = BorderRadius::circular(16)},
                      .child = body});
  }

 private:
  // Looks the controller up anew on each call, using the widget's present address. It reads
  // instead of watching, because it is meant for handlers and not for the build.
  recording::PlaybackController& controller() { return ref().read(playbackControllerProvider(remoteInput(widget().url)).notifier()); }
  void log(const LoggingEvent& e) { eventSink(ProviderScope::containerOf(context()))(e); }

  // Handles both a tap and the automatic start; the flag only tells the event which of the two it
  // was. The state is read afresh, so the decision rests on the present moment and not on the last
  // build.
  void playOrPause(bool isAutoPlay = false) {
    const auto& value = ref().read(playbackControllerProvider(remoteInput(widget().url)));
    const auto* v = value.valueOrNull();
    const bool playing = v && *v && (*v)->isPlaying();
    // Only the first start is logged. Pausing and resuming pass through here as well, and
    // startLogged_ keeps them from counting as new starts. It is also the condition for logging
    // completion later.
    if (!playing && !startLogged_) {
      startLogged_ = true;
      log(TtsEvents::ttsPlaybackStarted(widget().note->id, isAutoPlay));
    }
    controller().togglePlayback().ignore();
  }

  // The argument is the state before the tap, not the one wanted: the folded body passes true, and
  // that is logged as expanding.
  void toggleFold(bool folded) {
    const std::string id = widget().note->id;
    log(folded ? TtsEvents::ttsPlayerExpanded(id) : TtsEvents::ttsPlayerCollapsed(id));
    auto& notifier = ref().read(readAloudPlayerCollapseProvider.notifier());
    // Works on a copy and hands the provider a new set, so watchers are told about the change.
    // Editing the held set in place would bypass setState().
    std::set<std::string> next = notifier.state();
    // erase() returns how many entries it removed, which makes this a toggle. With {a, b} and id a
    // the set becomes {b}; the next call finds nothing to erase and inserts a again.
    if (!next.erase(id)) next.insert(id);
    notifier.setState(std::move(next));
  }

  WidgetPtr title(const AppLocalizations& l) {
    return Text(l.readAloud_listenToSummary(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink},
                                                .maxLines = 1,
                                                .overflow = TextOverflow::ellipsis});
  }

  WidgetPtr foldedBody(const PlaybackState& s, bool playing, const AppLocalizations& l) {
    const double ms = s.duration ? std::chrono::duration<double, std::milli>(*s.duration).count() : 0;
    // At 30 s of 120 s this gives 0.25. Durations under one millisecond, including unknown ones,
    // give 0 and avoid dividing by zero. The clamp covers a position reported slightly past the
    // end.
    const double progress = ms < 1 ? 0 : std::clamp(std::chrono::duration<double, std::milli>(s.position).count() / ms, 0.0, 1.0);
    return Row({.spacing = 12,
                .children = {playPause(playing, 40, [this] { playOrPause(); }),
                             Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                              .spacing = 6,
                                              .children = {title(l), LinearProgressIndicator({.key = ValueKey("read_aloud_progress"),
                                                                                              .value = progress})}})),
                             roundButton(ValueKey("read_aloud_unfold"), phosphorIcon("caret-down"), 32, 18, [this] { toggleFold(true); },
                                         "Expand")}});
  }

  WidgetPtr expandedBody(const PlaybackState& s, bool playing, const AppLocalizations& l) {
    const auto& w = widget();
    const double ms = s.duration ? std::chrono::duration<double, std::milli>(*s.duration).count() : 0;
    // Falls back to 1 so that the slider's at / max is always defined: with no duration it is 0 /
    // 1. With 120000 ms and a position of 30000 ms it is 0.25.
    const double max = ms < 1 ? 1 : ms;
    const double at = ms < 1 ? 0 : std::clamp(std::chrono::duration<double, std::milli>(s.position).count(), 0.0, max);
    const auto times = recording::playbackProgress(s, false, 0);
    // The spinner sits in a box of the same 32 by 32 as the button it replaces, so the title row
    // doesn't shift while sharing.
    WidgetPtr share = sharing_ ? SizedBox({.width = 32, .height = 32,
                                           .child = Center(SizedBox({.width = 14, .height = 14,
                                                                     .child = CircularProgressIndicator({.strokeWidth = 2})}))})
                               : roundButton(ValueKey("read_aloud_share"), phosphorIcon("share-network"), 32, 18, [this] { shareAudio(); },
                                             "Share");
    // The label shows the current speed, while the tap sets the one after it, worked out during
    // this build.
    WidgetList controls{GestureDetector({.key = ValueKey("read_aloud_speed"),
                                         .onTap = [this, next = recording::nextPlaybackSpeed(s.speed)] { controller().setSpeed(next).ignore(); },
                                         .child = Container({.alignment = Alignment::center(),
                                                             .decoration = BoxDecoration{.border = Border::all(1, page_palette::handle),
                                                                                         .shape = BoxShape::circle},
                                                             .width = 40,
                                                             .height = 40,
                                                             .child = Text(recording::playbackSpeedLabel(s.speed),
                                                                           {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600,
                                                                                               .color = ink}})})}),
                        Spacer(),
                        roundButton(ValueKey("read_aloud_back"), phosphorIcon("arrow-counter-clockwise"), 36, 22,
                                    [this] { controller().backward().ignore(); }),
                        SizedBox({.width = 8}),
                        playPause(playing, 40, [this] { playOrPause(); }),
                        SizedBox({.width = 8}),
                        roundButton(ValueKey("read_aloud_forward"), phosphorIcon("arrow-clockwise"), 36, 22,
                                    [this] { controller().forward().ignore(); }),
                        Spacer()};
    // Sample notes offer no choice of voice. The empty box is as wide as the speed button on the
    // left, which keeps the play button centred between the two spacers.
    controls.push_back(w.note->isSampleNote ? SizedBox({.width = 40}) : voicePill());
    return Column(
        {.crossAxisAlignment = CrossAxisAlignment::stretch,
         .spacing = 8,
         .children = {Row({.spacing = 4,
                           .children = {Expanded(title(l)), share,
                                        roundButton(ValueKey("read_aloud_fold"), phosphorIcon("caret-up"), 32, 18, [this] { toggleFold(false); },
                                                    "Collapse")}}),
                      Row({.spacing = 8,
                           .children = {Text(times.elapsedText, {.style = TextStyle{.fontSize = 12, .color = muted}}),
                                        Expanded(Slider({.key = ValueKey("read_aloud_slider"),
                                                         .value = at / max,
                                                         .onChanged =
                                                             [this, max](double v) {
                                                               // The slider reports a fraction, which is scaled
                                                               // back with the same max: 0.5 of 120000 ms seeks to
                                                               // 60000 ms, with any part of a millisecond cut off.
                                                               controller()
                                                                   .seek(std::chrono::duration_cast<Duration>(
                                                                       std::chrono::milliseconds(static_cast<long long>(v * max))))
                                                                   .ignore();
                                                             },
                                                         .activeColor = accent,
                                                         .inactiveColor = accent.withOpacity(0.2)})),
                                        Text(times.totalText, {.style = TextStyle{.fontSize = 12, .color = muted}})}}),
                      Row({.crossAxisAlignment = CrossAxisAlignment::center, .children = controls})}});
  }

  // Shows the voice of the present audio and opens the picker. If there is no voice to show it
  // returns an empty box of the same width, for the sake of the row's balance.
  WidgetPtr voicePill() {
    const auto& w = widget();
    auto& container = ProviderScope::containerOf(context());
    const auto voices = readFlag(container, AppFlags::readAloudVoices);
    if (voices.empty()) return SizedBox({.width = 40});
    std::optional<std::string> audioVoice;
    // The voice the audio was made with is stored in the note's output. It stays empty if the note
    // has no such output or its data can't be read, and then the user's choice is shown.
    if (const BaseOutputData* out = w.note->outputFor(NoteOutputType::readAloud))
      if (auto data = readAloudData(*out)) audioVoice = data->voice;
    const auto voice = shownReadAloudVoice(audioVoice, ref().watch(selectedReadAloudVoiceProvider), voices);
    if (!voice) return SizedBox({.width = 40});
    // The id of the voice shown is what the picker takes as current, so its confirm button stays
    // off until the user picks something else.
    return Semantics("Voice " + readAloudVoiceName(*voice),
                     GestureDetector({.key = ValueKey("read_aloud_voice_pill"),
                                      .onTap = [this, id = voice->id] { openPicker(id); },
                                      .child = Container({.alignment = Alignment::center(),
                                                          .decoration = BoxDecoration{.gradient = Gradient::linear(
                                                                                          {Color(0xFFEDEBFF), Color(0xFFDCD7FF)}),
                                                                                      .shape = BoxShape::circle},
                                                          .width = 40,
                                                          .height = 40,
                                                          .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                                        .spacing = 1,
                                                                        .children = {detailIcon(phosphorIcon("waveform"), 12, accent),
                                                                                     Text(readAloudVoiceInitial(*voice),
                                                                                          {.style = TextStyle{.fontSize = 13,
                                                                                                              .fontWeight = FontWeight::w700,
                                                                                                              .color = accent}})}})})}));
  }

  void openPicker(const std::string& voiceId) {
    const auto& w = widget();
    log(TtsEvents::ttsVoicePickerOpened(w.note->id));
    SheetArgs args;
    args.isScrollControlled = true;
    // Fully transparent, because the sheet paints its own card with rounded upper corners. An
    // opaque background would show behind them.
    args.backgroundColor = Color(0x00000000);
    args.useRootNavigator = true;
    // The builder runs later and possibly more than once, so it owns copies of the note, the
    // address and the voice id and doesn't refer back to this card.
    showModalBottomSheet<bool>(
        context(), [note = w.note, url = w.url, voiceId](BuildContext&) -> WidgetPtr { return ReadAloudVoicePickerSheet(note, url, voiceId); },
        args)
        .ignore();
  }

  // Offers the audio file to the system share sheet (the sheet fetches it from its address).
  void shareAudio() {
    // One share at a time: a second tap before the spinner appears is ignored here.
    if (sharing_) return;
    const auto& w = widget();
    const std::string id = w.note->id;
    const std::string type(w.note->input.type());
    log(NoteDetailEvents::shareButtonPressed(id, type, "read_aloud", "summary"));
    log(NoteDetailEvents::shareClick(id, type, "summary", "read_aloud_audio"));
    setState([&] { sharing_ = true; });
    const auto& l = detailText(context());
    const std::string name = readAloudShareFileName(w.note->title, l.tts_read_aloud());
    // The localized texts are fetched before the call, since the context may no longer be usable
    // when the answer arrives.
    const std::string failed = l.download_shareError();
    // The notification manager and the event sink are taken out of the container now, so the
    // result can still be reported and logged if the card has been removed in the meantime.
    auto banners = ProviderScope::containerOf(context()).read(globalNotificationManagerProvider);
    auto sink = eventSink(ProviderScope::containerOf(context()));
    auto alive = alive_;
    MethodChannel("tessivane/share")
        .invokeMethod("share", nlohmann::json{{"files", nlohmann::json::array({{{"url", w.url}, {"name", name}}})},
                                              {"subject", l.tts_read_aloud()},
                                              {"mimeType", "audio/mpeg"}})
        .then([sink, id, type](const nlohmann::json& answer) {
          // The type is checked first because value() throws on JSON that isn't an object. An
          // answer of {"status": "success"} counts as shared; a null answer or another status is
          // logged as dismissed.
          const bool success = answer.is_object() && answer.value("status", "") == "success";
          sink(success ? NoteDetailEvents::shareSuccess(id, type, "summary", "read_aloud_audio")
                       : NoteDetailEvents::shareDismiss(id, type, "summary", "read_aloud_audio"));
        })
        .catchError([sink, banners, failed, id, type](std::exception_ptr e) {
          // Used when what was thrown is not a std::exception and so carries no message.
          // Rethrowing the pointer below is the way to get at its type.
          std::string what = "share failed";
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& ex) {
            what = ex.what();
          } catch (...) {
          }
          // The user sees the localized message, while the technical text goes only into the
          // event.
          banners->showError(failed);
          sink(NoteDetailEvents::shareFailed(id, type, "summary", what, "read_aloud_audio"));
        })
        .whenComplete([this, alive] {
          // Runs after success and failure alike, so the share button always comes back. Only this
          // step touches the card, which is why only this one checks that it still exists.
          if (*alive && mounted()) setState([&] { sharing_ = false; });
        })
        .ignore();
  }

  // The value from the previous build, kept so that the build can tell when loading has just
  // finished. completed_ does the same for reaching the end.
  bool loaded_ = false;
  bool completed_ = false;
  bool startLogged_ = false;
  bool completionLogged_ = false;
  // Lets a card start by itself at most once, even if its audio goes from unloaded to loaded
  // again.
  bool autoPlayDone_ = false;
  bool sharing_ = false;
  // Cleared in dispose(), and shared with callbacks that may run after this state has been
  // destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// The address is part of the key, so new audio for the same note gets a fresh state. The flags for
// logging and autoplay start over with it, instead of carrying over from the old audio.
ReadAloudPlayerCard::ReadAloudPlayerCard(std::shared_ptr<const Note> n, std::string u)
    : StatefulWidget(ValueKey("read_aloud_player_" + u)), note(std::move(n)), url(std::move(u)) {}
std::unique_ptr<StateBase> ReadAloudPlayerCard::createState() const { return std::make_unique<PlayerCardState>(); }

// The address is that of the note's present audio, which confirm() needs to pause it. The voice id
// is both the first selection and the value later selections are compared with.
ReadAloudVoicePickerSheet::ReadAloudVoicePickerSheet(std::shared_ptr<const Note> n, std::string u, std::string v)
    : StatefulWidget(Key{}), note(std::move(n)), url(std::move(u)), currentVoiceId(std::move(v)) {}
std::unique_ptr<StateBase> ReadAloudVoicePickerSheet::createState() const { return std::make_unique<VoicePickerState>(); }

}  // namespace tess::app
