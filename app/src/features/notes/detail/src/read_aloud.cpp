/*
 * Offers, requests and shows spoken audio for a note's summary, including the choice of voice and
 * an estimate of the waiting time. The card state picks one of four views from the note's data and
 * the controller's in-flight set. A tap goes to the controller, which resolves the voice, sends
 * the request and then watches the note until its output completes or fails. Listeners make the
 * cards rebuild when a request starts or ends. The finished audio reaches the card through an
 * updated note, not through the controller. The provider hands the controller its outside calls as
 * functions, so the controller itself knows no services.
 */
#include "tess/app/features/notes/detail/read_aloud.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "detail_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/tts_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;
using nlohmann::json;

namespace {

// Text of nothing but blanks has to leave early, since there is no first character to cut from.
// Otherwise " en\n" gives first position 1 and last position 2, so two characters are kept.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---- voices ----

std::string readAloudVoiceName(const ReadAloudVoice& voice) {
  // A name that is missing or only blanks falls back to the id, so a voice can be labelled as long
  // as it has an id.
  const std::string name = voice.name ? trimmed(*voice.name) : std::string();
  return name.empty() ? voice.id : name;
}

std::string readAloudVoiceInitial(const ReadAloudVoice& voice) {
  const std::string name = readAloudVoiceName(voice);
  // Both the name and the id can be empty, and name[0] below would then give no letter to show.
  if (name.empty()) return "";
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
}

// Only the exact text "female" counts. A missing gender gives false.
bool readAloudVoiceIsFemale(const ReadAloudVoice& voice) { return voice.gender.value_or("") == "female"; }

// Keeps the samples that have a language code and an https address, then looks for the wanted
// language, then for "en", and finally takes the first one kept. It returns nothing only when no
// sample passes the first check.
std::optional<std::string> readAloudSampleUrl(const ReadAloudVoice& voice, const std::string& languageCode) {
  std::vector<std::pair<std::string, std::string>> samples;
  for (const auto& [lang, url] : voice.languages) {
    const std::string code = trimmed(lang);
    if (code.empty() || lowered(url).rfind("https://", 0) != 0) continue;
    samples.emplace_back(code, url);
  }
  if (samples.empty()) return std::nullopt;
  std::string code = lowered(trimmed(languageCode));
  // Cuts a region off the code, so "pt-BR" is looked up as "pt".
  if (code.size() > 2) code = code.substr(0, 2);
  for (const auto& want : {code, std::string("en")})
    for (const auto& [lang, url] : samples)
      if (lang == want) return url;
  return samples.front().second;
}

std::optional<ReadAloudVoice> resolveReadAloudVoice(const std::optional<std::string>& id,
                                                    const std::vector<ReadAloudVoice>& voices) {
  // After this check a voice is sure to come back: the one asked for, else "ava", else the first
  // in the list. An id that is no longer offered therefore ends in a usable voice and not in an
  // error.
  if (voices.empty()) return std::nullopt;
  if (id)
    for (const auto& v : voices)
      if (v.id == *id) return v;
  for (const auto& v : voices)
    if (v.id == "ava") return v;
  return voices.front();
}

// ---- estimates ----

int ReadAloudTimeEstimator::estimateGenerationSeconds(long long length) {
  // Pairs of text length and seconds, in rising order of length, joined by straight lines. A
  // length of 2000 lies halfway between 1000 and 3000, so it gives 25 + 0.5 * 15 = 32.5, rounded
  // to 33. The loops and slopes below rely on there being four pairs in this order.
  static constexpr double anchors[][2] = {{0, 15}, {1000, 25}, {3000, 40}, {8000, 75}};
  const double x = static_cast<double>(std::max(0LL, length));
  double y = anchors[0][1];
  if (x > anchors[3][0]) {
    // Past the last pair the line goes on with the slope of the last stretch, 35 / 5000 = 0.007
    // seconds per unit. A length of 10000 gives 75 + 14 = 89.
    const double slope = (anchors[3][1] - anchors[2][1]) / (anchors[3][0] - anchors[2][0]);
    y = anchors[3][1] + (x - anchors[3][0]) * slope;
  } else {
    for (int i = 1; i < 4; ++i) {
      if (x <= anchors[i][0]) {
        const double t = (x - anchors[i - 1][0]) / (anchors[i][0] - anchors[i - 1][0]);
        y = anchors[i - 1][1] + t * (anchors[i][1] - anchors[i - 1][1]);
        break;
      }
    }
  }
  // The cap is reached at a length of 23000, where 75 + 15000 * 0.007 is 180.
  return std::min(180, static_cast<int>(std::round(y)));
}

int ReadAloudTimeEstimator::remainingSecondsForDisplay(std::chrono::milliseconds elapsed, int estimatedSeconds) {
  // Elapsed time is cut to whole seconds, so 12.9 seconds count as 12.
  const long long r = estimatedSeconds - std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // The display never goes below five, also when making the audio takes longer than estimated.
  if (r <= 5) return 5;
  // Rounds up to the next multiple of five: 28 seconds left give (28 + 4) / 5 * 5 = 30, and 30
  // stays 30.
  return static_cast<int>((r + 4) / 5 * 5);
}

// ---- the card's choice ----

ReadAloudCardKind chooseReadAloudCard(const Note& note, bool requestInFlight, bool generating, bool readOnlyWithoutEditRights) {
  const auto url = readAloudAudioUrl(note);
  const bool hasAudio = url && !url->empty();
  // Comes before the checks for running work, so a sample note without audio shows no card even
  // then.
  if (note.isSampleNote && !hasAudio) return ReadAloudCardKind::nothing;
  // Running work wins over existing audio: while a new version is being made, the old one is not
  // offered for playing. Missing edit rights only take away the offer, so such a reader still gets
  // the player when there is audio.
  if (!requestInFlight && !generating) {
    if (hasAudio) return ReadAloudCardKind::player;
    if (readOnlyWithoutEditRights) return ReadAloudCardKind::nothing;
    return ReadAloudCardKind::offer;
  }
  return ReadAloudCardKind::generating;
}

// ---- controller ----

bool ReadAloudController::isGenerating(const std::string& noteId) const { return inFlight_.contains(keyOf(noteId)); }

// A request's start time is kept after the request returns, since the note can go on generating
// after that. The next request for the note overwrites it.
std::optional<std::chrono::system_clock::time_point> ReadAloudController::generationStartedAt(const std::string& noteId) const {
  auto it = startedAt_.find(keyOf(noteId));
  if (it == startedAt_.end()) return std::nullopt;
  return it->second;
}

// The returned token is what the caller needs later to remove the listener.
int ReadAloudController::addListener(std::function<void()> listener) {
  listeners_[++nextToken_] = std::move(listener);
  return nextToken_;
}

// Goes through a copy, so listeners may add or remove others during the round. The lookup in the
// live map skips those removed meanwhile, and those added have to wait for the next round.
void ReadAloudController::changed() {
  auto copy = listeners_;
  for (auto& [token, listener] : copy)
    if (listeners_.contains(token)) listener();
}

// Answers true once per request, because asking also removes the mark.
bool ReadAloudController::consumeAutoPlay(const std::string& noteId) { return autoPlay_.erase(keyOf(noteId)) > 0; }

// Takes back the autoplay mark first, so that audio arriving later does not start by itself after
// a failure was reported.
void ReadAloudController::failed(const std::string& noteId, std::optional<std::string> error, const std::string& message) {
  autoPlay_.erase(keyOf(noteId));
  if (deps_.logEvent) deps_.logEvent(TtsEvents::ttsGenerationFailed(noteId, std::move(error)));
  if (deps_.showError) deps_.showError(message);
}

ReadAloudController::~ReadAloudController() {
  *alive_ = false;
  // The stop functions may be empty, since a watch can be set up with no live note behind it.
  for (auto& [key, stop] : watches_)
    if (stop) stop();
}

// Keeps one watch per note: an earlier one is stopped before a new one starts, so one completion
// is not logged by two watches.
void ReadAloudController::watchForCompletion(const std::string& noteId) {
  const std::string key = keyOf(noteId);
  if (auto it = watches_.find(key); it != watches_.end()) {
    if (it->second) it->second();
    watches_.erase(it);
  }
  if (!deps_.watchReadAloudState) return;
  // Unset until the first state arrives; that one only sets where the watch starts from.
  auto previous = std::make_shared<std::optional<std::optional<NoteOutputState>>>();
  // The callback can already run inside this call, before the stop function is stored below. That
  // first state only fills previous, so nothing in this run needs the entry in watches_ yet.
  auto stop = deps_.watchReadAloudState(noteId, [this, alive = alive_, key, noteId, previous](std::optional<NoteOutputState> next) {
    if (!*alive) return;
    if (!previous->has_value()) {
      *previous = next;
      return;
    }
    // Copied before previous is overwritten, because the check below needs the state that came
    // before.
    const std::optional<NoteOutputState> before = **previous;
    if (before == next) return;
    *previous = next;
    // No output, initial and processing all count as work under way. Success is logged only for a
    // step from one of these to completed, not for a note that was already complete when the watch
    // began.
    const bool wasMaking = !before || *before == NoteOutputState::initial || *before == NoteOutputState::processing;
    if (next == NoteOutputState::completed && wasMaking && deps_.logEvent) deps_.logEvent(TtsEvents::ttsGenerationSucceeded(noteId));
    if (next == NoteOutputState::completed || next == NoteOutputState::error) {
      // Ended on the next turn: the watch is still running its own listener here.
      Timer::run(std::chrono::milliseconds(0), [this, alive, key] {
        if (!*alive) return;
        if (auto it = watches_.find(key); it != watches_.end()) {
          // The entry is moved out and erased before the stop function runs, so the map no longer
          // refers to the watch while it is being taken down.
          auto end = std::move(it->second);
          watches_.erase(it);
          if (end) end();
        }
      });
    }
  });
  watches_[key] = std::move(stop);
}

// Settles the voice before the request goes out. A voice named by the caller is used as given, and
// without a functions service the call ends at once with no effect.
Future<void> ReadAloudController::requestGeneration(const std::string& noteId, const std::string& failureMessage,
                                                    ReadAloudTrigger trigger, std::optional<std::string> voiceId) {
  if (!deps_.functions) return Future<void>::value();
  if (voiceId || !deps_.selectedVoice) return requestReadAloud(noteId, failureMessage, trigger, std::move(voiceId));
  // Without a voice named, the user's chosen one once it is known; without one, none is sent.
  auto alive = alive_;
  auto ask = [this, alive, noteId, failureMessage, trigger](std::optional<std::string> chosen) {
    // The chosen voice may take a while to load, and the controller can be gone by then.
    if (!*alive) return Future<void>::value();
    return requestReadAloud(noteId, failureMessage, trigger, std::move(chosen));
  };
  Future<std::optional<std::string>> chosen = Future<std::optional<std::string>>::value(std::nullopt);
  // The lookup can fail in two ways, by throwing right here or through its future. Both end in no
  // voice, so the audio is still requested.
  try {
    chosen = deps_.selectedVoice();
  } catch (const std::exception&) {
  }
  return chosen.catchError([](std::exception_ptr) { return std::optional<std::string>(); }).then(ask);
}

// Marks the note as in flight, notes the start time and tells the listeners before the call goes
// out, so the card changes to its waiting view without delay. A second request for the same note
// returns at once while the first is running.
Future<void> ReadAloudController::requestReadAloud(const std::string& noteId, const std::string& failureMessage,
                                                   ReadAloudTrigger trigger, std::optional<std::string> voiceId) {
  const std::string key = keyOf(noteId);
  if (inFlight_.contains(key)) return Future<void>::value();
  inFlight_.insert(key);
  startedAt_[key] = std::chrono::system_clock::now();
  autoPlay_.insert(key);
  changed();
  if (deps_.logEvent)
    deps_.logEvent(TtsEvents::ttsGenerationStarted(noteId, trigger == ReadAloudTrigger::initial ? "initial" : "voiceChange", voiceId));
  // Runs after the failure or the watch has been dealt with, so listeners rebuild when the other
  // state is already up to date. It ends only the request; the audio itself may still be in the
  // making.
  auto done = [this, key] {
    inFlight_.erase(key);
    changed();
  };
  return deps_.functions->requestReadAloud(noteId, voiceId)
      .then([this, noteId, failureMessage, done](const NoteOperationResponse& r) {
        if (!r.success) failed(noteId, r.error, failureMessage);
        else watchForCompletion(noteId);
        done();
      })
      .catchError([this, noteId, failureMessage, done](std::exception_ptr e) {
        std::optional<std::string> what;
        try {
          // Rethrowing is the way to read the text out of an exception_ptr. For something not
          // derived from std::exception the text stays empty and the failure is still reported.
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          what = ex.what();
        } catch (...) {
        }
        recordError(e, {}, "Read Aloud generation failed",
                    nlohmann::ordered_json{{"noteId", noteId}, {"operation", "requestReadAloud"}});
        failed(noteId, what, failureMessage);
        done();
      });
}

// Turns the app's services into the functions that the controller calls. A service that cannot be
// read leaves the matching action without effect, so the controller can be created without them.
const Provider<std::shared_ptr<ReadAloudController>> readAloudControllerProvider(
    [](Ref& ref) -> std::shared_ptr<ReadAloudController> {
      ReadAloudController::Dependencies deps;
      try {
        deps.functions = ref.read(firebaseFunctionsProvider);
      } catch (const std::exception&) {
      }
      deps.logEvent = [ref](const LoggingEvent& event) mutable {
        try {
          if (auto logging = ref.read(loggingServiceProvider))
            logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
        } catch (const std::exception&) {
        }
      };
      deps.showError = [ref](const std::string& message) mutable {
        try {
          if (auto banners = ref.read(globalNotificationManagerProvider)) banners->showError(message);
        } catch (const std::exception&) {
        }
      };
      deps.watchReadAloudState = [ref](const std::string& noteId,
                                       std::function<void(std::optional<NoteOutputState>)> onState) mutable -> std::function<void()> {
        std::shared_ptr<SingleNote> live;
        try {
          live = ref.read(singleNoteFamilyProvider)->watch(noteId);
        } catch (const std::exception&) {
        }
        // An empty stop function means that nothing is being watched; the controller tests for it
        // before calling.
        if (!live) return {};
        auto stateOf = [](const SingleNote::State& s) -> std::optional<NoteOutputState> {
          const BaseOutputData* out = s.note ? s.note->outputFor(NoteOutputType::readAloud) : nullptr;
          return out ? std::optional<NoteOutputState>(out->state) : std::nullopt;
        };
        auto unsubscribe = live->addListener([onState, stateOf](const SingleNote::State& s) { onState(stateOf(s)); });
        // Passes on the present state by hand right after subscribing, which gives the watch its
        // starting point without waiting for a change.
        onState(stateOf(live->state()));
        // The handle stays alive as long as the watch.
        return [live, unsubscribe] { unsubscribe(); };
      };
      deps.selectedVoice = [ref]() mutable -> Future<std::optional<std::string>> {
        // The voice list is read before the stored choice is loaded and kept by value for the
        // later step. The stored id is checked against it, so a voice no longer in the list is
        // replaced, and an empty list sends none.
        const auto voices = readFlag(ref, AppFlags::readAloudVoices);
        return ref.read(selectedReadAloudVoiceProvider.notifier()).chosen().then([voices](const std::optional<std::string>& id) {
          const auto voice = resolveReadAloudVoice(id, voices);
          return voice ? std::optional<std::string>(voice->id) : std::nullopt;
        });
      };
      return std::make_shared<ReadAloudController>(std::move(deps));
    },
    {.name = "readAloudControllerProvider"});

// ---- the card ----

namespace {

WidgetPtr frame(WidgetPtr child, Key key) {
  return Container({.key = std::move(key),
                    .padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = surface, .border = Border::all(1, line),
                                                .borderRadius = BorderRadius::circular(16)},
                    .child = std::move(child)});
}

WidgetPtr iconSquare(WidgetPtr child) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.border = Border::all(1, line), .borderRadius = BorderRadius::circular(12)},
                    .width = 40,
                    .height = 40,
                    .child = std::move(child)});
}

// Both texts are held to one line and cut with an ellipsis, so long translations do not make the
// card taller.
WidgetPtr twoLines(const std::string& title, const std::string& subtitle, Color subtitleColor = muted) {
  return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                 .spacing = 2,
                 .children = {Text(title, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink},
                                           .maxLines = 1, .overflow = TextOverflow::ellipsis}),
                              Text(subtitle, {.style = TextStyle{.fontSize = 13, .color = subtitleColor}, .maxLines = 1,
                                              .overflow = TextOverflow::ellipsis})}});
}

class ReadAloudCardState : public ConsumerState<ReadAloudCard> {
 public:
  // The controller is required, so its read is outside the try block. Banners and logging may stay
  // null and are tested before use.
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    controller_ = container.read(readAloudControllerProvider);
    try {
      banners_ = container.read(globalNotificationManagerProvider);
      logging_ = container.read(loggingServiceProvider);
    } catch (const std::exception&) {
    }
    auto alive = alive_;
    listener_ = controller_->addListener([this, alive] {
      if (*alive && mounted()) setState();
    });
    // Remembering the state at the start means that a note opened with an old error shows no
    // banner: didUpdate reacts only to a change.
    lastState_ = outputState(*widget().note);
    lastUrl_ = readAloudAudioUrl(*widget().note);
  }

  void dispose() override {
    *alive_ = false;
    timer_.cancel();
    if (controller_) controller_->removeListener(listener_);
    ConsumerState::dispose();
  }

  void didUpdate(const ReadAloudCard&) override {
    const Note& note = *widget().note;
    // A change into ERROR is said once; late audio then does not start by itself.
    const auto state = outputState(note);
    // The previous state has to differ, otherwise each later update of a failed note would show
    // the banner again.
    if (state == NoteOutputState::error && lastState_ != NoteOutputState::error) {
      controller_->consumeAutoPlay(note.id);
      if (banners_) banners_->showError(detailText(context()).tts_generation_failed());
    }
    lastState_ = state;
    // A new address replaces the old track: the old one stops.
    const auto url = readAloudAudioUrl(note);
    // Applies also when the address disappears, not only when another one takes its place.
    if (lastUrl_ && !lastUrl_->empty() && url != lastUrl_) {
      auto& container = ProviderScope::containerOf(context());
      const auto old = recording::playbackControllerProvider(recording::AudioRecordingInput{"", *lastUrl_});
      // The exists check avoids creating a playback controller for the old track just to pause it.
      if (container.exists(old)) container.read(old.notifier()).pauseIfPlaying().catchError([](std::exception_ptr) {}).ignore();
    }
    lastUrl_ = url;
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = detailText(context);
    const Note& note = *widget().note;
    const bool inFlight = controller_->isGenerating(note.id);
    const bool generating = isReadAloudDocGenerating(note);
    switch (chooseReadAloudCard(note, inFlight, generating, widget().readOnlyWithoutEditRights)) {
      case ReadAloudCardKind::nothing:
        // The countdown belongs to the generating view only, so the other three views stop its
        // timer.
        timer_.cancel();
        return SizedBox::shrink();
      case ReadAloudCardKind::offer:
        timer_.cancel();
        return GestureDetector(
            {.onTap =
                 [this] {
                   const Note& n = *widget().note;
                   controller_->requestGeneration(n.id, detailText(this->context()).tts_generation_failed()).ignore();
                 },
             .child = frame(Row({.spacing = 12,
                                 .children = {iconSquare(detailIcon("assets/icons/phosphor/regular/speaker-high.svg", 20, accent)),
                                              Expanded(twoLines(l.readAloud_listenToSummary(), l.readAloud_generateAudio())),
                                              detailIcon("assets/icons/phosphor/regular/caret-right.svg", 16, muted)}}),
                            ValueKey("read_aloud_offer"))});
      case ReadAloudCardKind::generating:
        return generatingCard(note, l);
      case ReadAloudCardKind::player:
        timer_.cancel();
        // The address can be dereferenced here, because the player is chosen only when there is
        // one and it is not empty.
        return playerCard(note, *readAloudAudioUrl(note), l);
    }
    return SizedBox::shrink();
  }

 private:
  static std::optional<NoteOutputState> outputState(const Note& note) {
    const BaseOutputData* out = note.outputFor(NoteOutputType::readAloud);
    return out ? std::optional<NoteOutputState>(out->state) : std::nullopt;
  }

  WidgetPtr generatingCard(const Note& note, const AppLocalizations& l) {
    long long length = 0;
    // Without summary data the length stays 0, which gives the shortest estimate, 15 seconds.
    // Length is counted in UTF-16 units and not in bytes, so an accented letter such as "é" counts
    // once and not twice.
    if (const BaseOutputData* s = note.outputFor(NoteOutputType::summary))
      if (auto data = summaryData(*s)) length = static_cast<long long>(toUtf16(data->summary).size());
    const int estimate = ReadAloudTimeEstimator::estimateGenerationSeconds(length);
    // Set once and then kept, so that rebuilds do not start the countdown over.
    if (!startedAt_) {
      // This run's request, else the output's last update (after a restart), else now.
      startedAt_ = controller_->generationStartedAt(note.id);
      if (!startedAt_)
        if (const BaseOutputData* out = note.outputFor(NoteOutputType::readAloud); out && out->updatedAt.microsecondsSinceEpoch > 0)
          startedAt_ = std::chrono::system_clock::time_point(std::chrono::microseconds(out->updatedAt.microsecondsSinceEpoch));
      if (!startedAt_) startedAt_ = std::chrono::system_clock::now();
    }
    auto remaining = [this, estimate] {
      return ReadAloudTimeEstimator::remainingSecondsForDisplay(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - *startedAt_), estimate);
    };
    shownSeconds_ = remaining();
    // Rebuilds come through here again and again, so a timer that is running is left alone. At
    // five seconds none is needed, as the number no longer changes.
    if (shownSeconds_ > 5 && !timer_.isActive()) {
      auto alive = alive_;
      timer_ = Timer::periodic(std::chrono::seconds(1), [this, alive, remaining](Timer& t) {
        if (!*alive || !mounted()) return t.cancel();
        const int next = remaining();
        // The timer ticks each second, but the shown number moves in steps of five, so most ticks
        // cause no rebuild.
        if (next != shownSeconds_) setState([&] { shownSeconds_ = next; });
        if (next <= 5) t.cancel();
      });
    }
    return frame(Row({.spacing = 12,
                      .children = {SizedBox({.width = 40,
                                             .height = 40,
                                             .child = Center(SizedBox({.width = 34,
                                                                       .height = 34,
                                                                       .child = CircularProgressIndicator({.color = accent,
                                                                                                           .strokeWidth = 4})}))}),
                                   Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                    .spacing = 4,
                                                    .children = {twoLines(l.readAloud_generatingAudio(),
                                                                          l.readAloud_secondsRemaining(shownSeconds_)),
                                                                 notifyLine(note, l)}})),
                                   detailIcon("assets/icons/phosphor/regular/caret-right.svg", 16, muted)}}),
                 ValueKey("read_aloud_generating"));
  }

  // Told when the audio is ready: said so once notifications are allowed, else offered.
  WidgetPtr notifyLine(const Note& note, const AppLocalizations& l) {
    bool granted = false;
    try {
      // Watching, and not just reading, makes the card rebuild when the permission changes. While
      // the status is unknown or cannot be read, the line stays an offer.
      const auto& permission = ref().watch(notificationPermissionHandlerProvider);
      granted = permission.hasValue() && permission.value() == PermissionStatus::granted;
    } catch (const std::exception&) {
    }
    if (granted)
      return Text(l.readAloud_notifyWhenReady(), {.key = ValueKey("read_aloud_notified"), .style = TextStyle{.fontSize = 13, .color = muted}});
    // The note id and the message are captured by value, since the tap comes after this build is
    // over.
    return GestureDetector(
        {.onTap =
             [this, alive = alive_, id = note.id, message = l.readAloud_notifyWhenReady()] {
               if (!*alive || !mounted()) return;
               if (logging_) logging_->logEvent(TtsEvents::ttsNotifyMeTapped(id)).catchError([](std::exception_ptr) {}).ignore();
               // The status is read again once the request ends, so that a grant turns the offer
               // into "You'll be notified when ready".
               try {
                 ProviderContainer* container = &ProviderScope::containerOf(context());
                 ref()
                     .read(notificationPermissionHandlerProvider.notifier())
                     .requestNotificationAccess(message)
                     .then([container, alive](bool) {
                       // The container is taken at the tap, because the widget's context may no
                       // longer be usable when the answer arrives. The flag is tested before the
                       // container is touched.
                       if (*alive) container->invalidate(notificationPermissionHandlerProvider);
                     })
                     .ignore();
               } catch (const std::exception&) {
               }
             },
         .child = Text(l.readAloud_notifyMe(), {.key = ValueKey("read_aloud_notify_me"),
                                                .style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = accent}})});
  }

  WidgetPtr playerCard(const Note&, const std::string& url, const AppLocalizations&) {
    return ReadAloudPlayerCard(widget().note, url);
  }

  std::shared_ptr<ReadAloudController> controller_;
  int listener_ = 0;
  std::shared_ptr<GlobalNotificationManager> banners_;
  std::shared_ptr<LoggingService> logging_;
  std::optional<NoteOutputState> lastState_;
  std::optional<std::string> lastUrl_;
  std::optional<std::chrono::system_clock::time_point> startedAt_;
  int shownSeconds_ = 5;
  Timer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// The key carries the note id, so cards for different notes are told apart. The note is copied,
// which leaves the card independent of the caller's object.
ReadAloudCard::ReadAloudCard(const Note& n, bool readOnly)
    : StatefulWidget(ValueKey("read_aloud_card_" + n.id)), note(std::make_shared<const Note>(n)), readOnlyWithoutEditRights(readOnly) {}
std::unique_ptr<StateBase> ReadAloudCard::createState() const { return std::make_unique<ReadAloudCardState>(); }

}  // namespace tess::app
