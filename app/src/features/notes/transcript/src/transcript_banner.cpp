// The transcript page's action row, and the banner that offers to separate a note's transcript by
// speaker: a tap starts the separation and, once the note shows the job, opens the speakers page.
#include <set>
#include <stdexcept>

#include "speakers_support.hpp"
#include "tess/app/features/notes/transcript/note_search_bar.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/transcript_search_events.hpp"
#include "tess/app/core/logging/events/validation_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/router.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {
const auto& kBorder = line;
const Color kTertiary = Color(0xFF9A9AA5);
}  // namespace

// The name is the bare file stem in the regular icon folder: "caret-right" loads
// assets/icons/phosphor/regular/caret-right.svg. Bold icons lie in another folder and can't be had
// from here, which is why the search bar's close button builds its icon itself.
WidgetPtr transcriptIcon(const std::string& name, double size, Color color) {
  return Icon(IconData{"assets/icons/phosphor/regular/" + name + ".svg"}, {.size = size, .color = color});
}

// Runs the step once the current frame is done, for work that must not happen during a build, such
// as pushing a route. With no widgets binding there is no frame to wait for, so the step runs at
// once, before this call returns.
void afterTranscriptFrame(std::function<void()> step) {
  if (auto* binding = WidgetsBinding::maybeInstance()) {
    binding->addPostFrameCallback([step = std::move(step)](Duration) { step(); });
  } else {
    step();
  }
}

// Event logging goes through a provider, so a container can put another sink in its place. The
// logging service is looked up on each event rather than held; with no service the event is
// dropped, and the outcome of the logging is ignored so that it can't disturb the screen.
const Provider<std::function<void(const LoggingEvent&)>> transcriptEventSinkProvider(
    [](Ref& ref) -> std::function<void(const LoggingEvent&)> {
      // The lambda is mutable because it reads through its own copy of ref, which would otherwise
      // be const inside it.
      return [ref](const LoggingEvent& event) mutable {
        if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).ignore();
      };
    },
    {.name = "transcriptEventSinkProvider"});

// This one has no default: reading it throws std::logic_error unless the container overrides it,
// so the override must be in place before any code asks for the callback.
const Provider<std::function<void(std::string source)>> transcriptThumbsUpRatingProvider(
    [](Ref&) -> std::function<void(std::string)> {
      throw std::logic_error("transcriptThumbsUpRatingProvider has no binding in this container");
    },
    {.name = "transcriptThumbsUpRatingProvider"});

void logTranscriptEvent(ProviderContainer& container, const LoggingEvent& event) {
  container.read(transcriptEventSinkProvider)(event);
}

// The default navigation pushes a named route with the note's id as its "id" path parameter: the
// route "diarization" for note "n1" gets {"id": "n1"}. Being a provider, it can be replaced where
// there is no router above the context.
const Provider<TranscriptNavigation> transcriptNavigationProvider(
    [](Ref&) {
      TranscriptNavigation n;
      n.pushNoteRoute = [](BuildContext& context, const std::string& routeName, const std::string& noteId, std::any extra) {
        return Router::of(context).pushNamed(routeName, {{"id", noteId}}, {}, std::move(extra));
      };
      return n;
    },
    {.name = "transcriptNavigationProvider"});

// Draws the bar purely from its arguments and keeps nothing between builds: the query, the matches
// and the text controller belong to the caller, which must keep the controller alive as long as
// the field. The key prefix sets apart the parts of two bars, as in "transcript_search_next" and
// "summary_search_next".
WidgetPtr NoteSearchBar(NoteSearchBarArgs a) {
  const std::string prefix = a.keyPrefix;
  // A navigation button first puts the keyboard away, then moves.
  auto navigation = [&prefix](const std::string& name, const std::string& icon, const std::string& tooltip,
                              std::function<void()> action) -> WidgetPtr {
    return GestureDetector({.onTap =
                                [action = std::move(action)] {
                                  if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
                                  if (action) action();
                                },
                            .child = Container({.key = ValueKey(prefix + "_" + name),
                                                .alignment = Alignment::center(),
                                                .width = 36,
                                                .height = 36,
                                                .child = Icon(IconData{"assets/icons/phosphor/regular/" + icon + ".svg"},
                                                              {.size = 20, .color = ink, .semanticLabel = tooltip})})});
  };
  // These parts are always there, with the field taking the width left over. The counter and the
  // arrows are appended after it, so they come and go at the far end without moving the close
  // button.
  WidgetList children{
      GestureDetector({.onTap = a.onClose,
                       .child = Container({.key = ValueKey(prefix + "_close"),
                                           .alignment = Alignment::center(),
                                           .width = 36,
                                           .height = 36,
                                           .child = Icon(IconData{"assets/icons/phosphor/bold/x.svg"}, {.size = 20, .color = ink})})}),
      transcriptIcon("magnifying-glass", 18, muted),
      Expanded(TextField({.key = ValueKey(prefix + "_field"),
                          .controller = a.controller,
                          .decoration = {.hintText = a.placeholder},
                          .autofocus = true,
                          .textInputAction = TextInputAction::search,
                          .onChanged = a.onQuery,
                          // The query is searched while it is typed: the search key only ends the editing.
                          .onSubmitted = [](const std::string&) {
                            if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
                          }}))};
  // An empty query shows no counter at all, so a freshly opened bar doesn't claim that nothing was
  // found. Once something is typed, the same slot holds either the match count or the no-results
  // text.
  if (!a.state.query.empty())
    children.push_back(Text(a.state.hasMatches() ? a.state.matchCountDisplay() : a.noResults,
                            {.key = ValueKey(prefix + "_counter"), .style = TextStyle{.fontSize = 13, .color = muted}, .maxLines = 1}));
  // The arrows are there only while there is a match to step to, so the step handlers needn't be
  // called with an empty result.
  if (a.state.hasMatches()) {
    children.push_back(navigation("previous", "caret-up", a.previousTooltip, a.onPrevious));
    children.push_back(navigation("next", "caret-down", a.nextTooltip, a.onNext));
  }
  return Container({.key = ValueKey(prefix + "_bar"),
                    .padding = EdgeInsets::symmetric(8, 4),
                    .child = Row({.spacing = 4, .children = std::move(children)})});
}

// One counter for the whole process, made on first use. Its value means nothing in itself;
// listeners care only that it changed, and each step raises it by one.
ValueNotifier<int>& transcriptSearchSteps() {
  static ValueNotifier<int> steps{0};
  return steps;
}

namespace {

// One widget serves both the transcript search and the summary search, with the flag choosing the
// controller, keys and placeholder. The two have different widget keys, so a state made for one
// isn't taken over by the other when they swap places.
class FindInNoteBar : public StatefulWidget {
 public:
  FindInNoteBar(bool summary, std::string noteId, SearchBarLog log)
      : StatefulWidget(ValueKey(summary ? "summary_search_app_bar" : "transcript_search_app_bar")),
        summary(summary),
        noteId(std::move(noteId)),
        log(std::move(log)) {}
  std::unique_ptr<StateBase> createState() const override;
  bool summary;
  std::string noteId;
  SearchBarLog log;
};

// Joins the shared search controller to the bar: typing goes to the controller, whose changes
// rebuild this state, and the build reads the query and matches back from it. The state itself
// owns only the text field's controller.
class FindInNoteBarState : public State<FindInNoteBar> {
 public:
  void initState() override {
    container_ = &ProviderScope::containerOf(context());
    // The controller is chosen once, when the state is made, and the shared pointer keeps it until
    // the state is gone. A later change of the flag would not be followed here; the differing
    // widget keys make sure a new state is created instead.
    search_ = container_->read(widget().summary ? summarySearchControllerProvider : transcriptSearchControllerProvider);
    // A bar made anew for a search still on shows the query it holds.
    field_.setText(search_->state().query);
    // The flag is captured by value and tested first: if a notification still arrives after
    // disposal, the lambda returns before it touches this.
    listener_ = search_->addListener([this, alive = alive_](const TranscriptSearchState&) {
      if (*alive && mounted()) setState();
    });
  }
  void dispose() override {
    *alive_ = false;
    search_->removeListener(listener_);
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const TranscriptSearchState state = search_->state();
    // A search that ended elsewhere starts from an empty field.
    if (!state.isSearchMode && !field_.text().empty()) field_.clear();
    auto step = [this](bool next) {
      // A copy taken before the move, since the event reports the match that was left, not the one
      // reached. Pressing next at index 2 of 5 matches logs index 2 and count 5.
      const TranscriptSearchState before = search_->state();
      if (next) search_->nextMatch();
      else search_->previousMatch();
      emit(TranscriptSearchEvents::searchNavigated(widget().noteId, next ? "next" : "previous", before.currentMatchIndex,
                                                   static_cast<std::int64_t>(before.matches.size())));
      // Counted after the controller has moved, so a listener that reacts at once finds the new
      // current match. Steps in the summary are left out, as this counter serves the transcript
      // alone.
      if (!widget().summary) transcriptSearchSteps().setValue(transcriptSearchSteps().value() + 1);
    };
    return NoteSearchBar({.keyPrefix = widget().summary ? "summary_search" : "transcript_search",
                          .state = state,
                          .controller = &field_,
                          .placeholder = widget().summary ? l.summarySearch_placeholder() : l.transcriptSearch_placeholder(),
                          .noResults = l.transcriptSearch_noResults(),
                          .previousTooltip = l.transcriptSearch_previousMatch(),
                          .nextTooltip = l.transcriptSearch_nextMatch(),
                          .onQuery = [this](const std::string& q) { search_->updateQuery(q); },
                          .onClose =
                              [this] {
                                // Logged before the search is ended, so that the event reads
                                // whether there were matches from the state the user is leaving.
                                emit(TranscriptSearchEvents::searchClosed(widget().noteId, search_->state().hasMatches()));
                                field_.clear();
                                search_->exitSearchMode();
                              },
                          .onPrevious = [step] { step(false); },
                          .onNext = [step] { step(true); }});
  }

 private:
  // A log function given by the owner of the bar takes the event instead of the shared sink, so
  // each event is sent to one of the two and not to both.
  void emit(const LoggingEvent& event) {
    if (widget().log) widget().log(event);
    else logTranscriptEvent(*container_, event);
  }
  ProviderContainer* container_ = nullptr;
  std::shared_ptr<FindInNoteController> search_;
  int listener_ = 0;
  TextEditingController field_;
  // Outlives the state through the copies held by callbacks, so they can ask whether the state
  // still exists without reading the state itself.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> FindInNoteBar::createState() const { return std::make_unique<FindInNoteBarState>(); }

}  // namespace

WidgetPtr TranscriptSearchBar(std::string noteId, SearchBarLog log) {
  return FindInNoteBar(false, std::move(noteId), std::move(log));
}
WidgetPtr SummarySearchBar(std::string noteId, SearchBarLog log) {
  return FindInNoteBar(true, std::move(noteId), std::move(log));
}

// Both texts are cut to one line with an ellipsis, and the texts take the remaining width, so a
// long title can't push the trailing part out of the card.
WidgetPtr TranscriptActionRow(TranscriptActionRowArgs a) {
  WidgetList texts{Text(a.title, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink.withOpacity(0.8)},
                                  .maxLines = 1,
                                  .overflow = TextOverflow::ellipsis})};
  if (a.subtitle)
    texts.push_back(Text(*a.subtitle, {.style = TextStyle{.fontSize = 12, .color = muted},
                                       .maxLines = 1,
                                       .overflow = TextOverflow::ellipsis}));
  WidgetPtr circle = Container({.alignment = Alignment::center(),
                                .decoration = BoxDecoration{.color = surface, .border = Border::all(1, kBorder),
                                                            .shape = BoxShape::circle},
                                .width = 36,
                                .height = 36,
                                .child = transcriptIcon(a.icon, 16, accent)});
  // A trailing widget takes the chevron's place. The speakers banner uses this to show its
  // progress ring without changing the rest of the row.
  WidgetPtr trailing = a.trailing ? a.trailing : transcriptIcon("caret-right", 16, kTertiary);
  WidgetPtr card = Container(
      {.key = a.key,
       .padding = EdgeInsets::symmetric(20, 16),
       .decoration = BoxDecoration{.color = page_palette::card, .border = Border::all(1, kBorder),
                                   .borderRadius = BorderRadius::circular(16)},
       .clip = true,
       .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                     .children = {circle, SizedBox({.width = 12}),
                                  Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                   .spacing = 6,
                                                   .children = std::move(texts)})),
                                  SizedBox({.width = 16}), trailing}})});
  // Without a handler the bare card is returned with no gesture detector around it, so a tap does
  // nothing here. The key sits on the card itself, so it is found in the same way in both cases.
  if (!a.onTap) return card;
  return GestureDetector({.onTap = std::move(a.onTap), .child = card});
}

namespace {

const BaseOutputData* diarizationOutput(const Note& note) { return note.outputFor(NoteOutputType::diarization); }

// The notes whose banner started a separation that the note does not show yet.
std::set<std::string>& startingBanners() {
  // Lives as long as the process and is shared by every banner, which lets a rebuilt banner know
  // of a start its predecessor made. A tap adds the note's id; it is taken out when the start
  // fails or when a banner sees the job on the note.
  static std::set<std::string> ids;
  return ids;
}

}  // namespace

// The three checks don't overlap: a missing output counts as needing a start, never as generating
// or ready. An output in a state that none of them names makes all three false.
bool isGeneratingDiarization(const Note& note) {
  const BaseOutputData* out = diarizationOutput(note);
  return out && (out->state == NoteOutputState::processing || out->state == NoteOutputState::initial);
}
bool needsDiarizationGeneration(const Note& note) {
  const BaseOutputData* out = diarizationOutput(note);
  return !out || out->state == NoteOutputState::error;
}
bool isDiarizationReady(const Note& note) {
  const BaseOutputData* out = diarizationOutput(note);
  return out && out->state == NoteOutputState::completed;
}

namespace {

// The live note's first settled value: none when it failed, cannot be watched, or has not
// answered within `patience` (with the back end out of reach its watch only reconnects).
Future<std::optional<Note>> firstLiveNote(ProviderContainer& container, const std::string& noteId, Duration patience) {
  std::shared_ptr<SingleNote> live;
  try {
    live = container.read(singleNoteFamilyProvider)->watch(noteId);
  } catch (const std::exception&) {
  }
  // Two layers of optional tell two things apart. An empty outer value means still loading, so
  // keep waiting; a filled outer value with an empty inner one means settled without a note. An
  // error settles the matter even while loading is still set.
  auto settled = [](const SingleNote::State& s) -> std::optional<std::optional<Note>> {
    if (s.isLoading && !s.error) return std::nullopt;
    return s.error ? std::nullopt : s.note;
  };
  if (!live) return Future<std::optional<Note>>::value(std::nullopt);
  // A note that is already loaded is answered at once, with no listener and no timer.
  if (auto now = settled(live->state())) return Future<std::optional<Note>>::value(std::move(*now));
  auto done = std::make_shared<Completer<std::optional<Note>>>();
  auto stop = std::make_shared<std::function<void()>>();
  // The listener holds the handle until the note has answered.
  *stop = live->addListener([done, stop, live, settled](const SingleNote::State& s) {
    auto value = settled(s);
    if (!value || done->isCompleted()) return;
    done->complete(std::move(*value));
    // Taken out of the shared slot before it is called, because unlistening may destroy this very
    // listener and its captures; the local keeps the running function alive. The test covers a
    // listener that is called before addListener has returned and filled the slot.
    auto unlisten = std::move(*stop);
    if (unlisten) unlisten();
  });
  // The handle is held here too: dropping the listener drops the listener's hold on it.
  return done->future().timeout(patience, [stop, live]() {
    auto unlisten = std::move(*stop);
    if (unlisten) unlisten();
    return Future<std::optional<Note>>::value(std::nullopt);
  });
}

}  // namespace

Future<std::optional<std::string>> startDiarizationGeneration(ProviderContainer& container, const std::string& noteId) {
  // The example note has its speakers already; nothing is asked of the back end.
  if (noteId.starts_with("sample_note_id") || noteId.starts_with("sampleNoteId")) co_return std::nullopt;
  ProviderContainer* c = &container;
  // The id is copied because the coroutine suspends below, and the caller's string may be gone
  // when it resumes. The container is only pointed to, so it must outlive the whole start,
  // including the callbacks.
  const std::string id = noteId;
  // Speakers are told apart from the original audio: a file the storage says is gone stops the
  // start here. Whatever goes wrong while checking lets the start go on.
  try {
    // Five seconds is the most this step may hold up the start. When they run out the note is
    // empty, the audio check is skipped and the back end is asked anyway.
    auto reading = firstLiveNote(*c, id, std::chrono::seconds(5));
    const std::optional<Note> note = co_await reading;
    // A note that could not be read and a note without an audio source are treated alike: there is
    // no address to check, so the start goes on.
    if (const auto url = note ? audioSourceUrl(*note) : std::nullopt) {
      auto checking = originalAudioReachable(*url, c->read(noteOriginalHeadRequestProvider),
                                             c->read(noteOriginalStorageOriginProvider));
      const bool reachable = co_await checking;
      if (!reachable) {
        logTranscriptEvent(*c, ValidationEvents::diarizationFailed(id, "audio_file_unavailable"));
        // Returned as error text like a refusal by the back end, so callers handle both in one
        // place and the back end is not asked at all.
        co_return std::string("audio_file_unavailable");
      }
    }
  } catch (...) {
  }
  auto functions = c->read(firebaseFunctionsProvider);
  // Three outcomes leave this chain: acceptance gives an empty optional, a refusal gives its text,
  // and an exception is recorded and thrown on. The callbacks hold copies of the id and the
  // container's address.
  auto starting = functions->startDiarizationGeneration(id)
                      .then([c, id](const NoteOperationResponse& r) -> std::optional<std::string> {
                        if (r.success) {
                          // The live note is read again: its speakers are being made.
                          try {
                            // The separation has been accepted by now, so an exception from this
                            // refresh is swallowed; letting it out would report a running job as
                            // failed.
                            if (auto live = c->read(singleNoteFamilyProvider)->find(id)) live->invalidateSelf();
                          } catch (const std::exception&) {
                          }
                          return std::nullopt;
                        }
                        // A refusal without a reason is still a refusal.
                        const std::string error = r.error && !r.error->empty() ? *r.error : std::string("validation_failure");
                        logTranscriptEvent(*c, ValidationEvents::diarizationFailed(id, error));
                        return error;
                      })
                      .catchError([c, id](std::exception_ptr e) -> std::optional<std::string> {
                        // Stays "unknown" when what was thrown isn't a std::exception and so
                        // carries no text.
                        std::string what = "unknown";
                        try {
                          std::rethrow_exception(e);
                        } catch (const std::exception& ex) {
                          what = ex.what();
                        } catch (...) {
                        }
                        recordError(e, StackTrace{}, "Diarization generation failed",
                                    nlohmann::ordered_json{{"noteId", id}, {"operation", "startDiarizationGeneration"}});
                        logTranscriptEvent(*c, ValidationEvents::diarizationFailed(id, what));
                        // Thrown on after logging so that the caller's own error handler runs.
                        // Turning it into a text here would make callers show a warning for a
                        // refusal instead of the general error.
                        std::rethrow_exception(e);
                      });
  co_return co_await starting;
}

// Follows a start already under way to its end and tells the user of a failure. The settle
// callback runs on a refusal or an error, before the message is shown, but not on acceptance: the
// caller's waiting state then has to end when the note itself changes.
void followDiarizationStart(Future<std::optional<std::string>> started, ProviderContainer& container, std::string noteId,
                            const AppLocalizations& l, std::function<void()> settle) {
  // The texts, and the two services below, are fetched now and captured by value, so the callbacks
  // need neither the localizations nor the container once this function has returned.
  struct Texts {
    std::string unavailable, noSpeech, notEnough, generic;
  } texts{l.diarization_audioUnavailable(), l.diarization_noSpeech(), l.diarization_notEnoughSpeech(),
          l.diarization_errorGeneric()};
  auto banners = container.read(globalNotificationManagerProvider);
  auto tools = container.read(noteToolReadyControllerProvider);
  std::move(started)
      .then([banners, tools, id = std::move(noteId), texts, settle](const std::optional<std::string>& error) {
        // Accepted: the note turns to processing and the screens with it.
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

// The checks on the note come first, and the flags are read only for a note that could show the
// banner. A finished separation normally hides it, but while the note's id is among the starting
// ones it stays, so that the banner gets one more build in which to open the speakers page.
bool showsIdentifySpeakersBanner(ProviderContainer& container, const Note& note) {
  if (!isDiarizationEnabledForInput(note) || hasProcessingError(note) || isShortAudio(note)) return false;
  if (!needsDiarizationGeneration(note) && !isGeneratingDiarization(note) && startingBanners().count(note.id) == 0)
    return false;
  return readFlag(container, AppFlags::speakerDiarizationEnabled) && readFlag(container, AppFlags::isDiarizationBannerEnabled);
}

namespace {

class IdentifySpeakersBannerWidget : public StatefulWidget {
 public:
  explicit IdentifySpeakersBannerWidget(std::shared_ptr<SingleNote> note) : note(std::move(note)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<SingleNote> note;
};

// A tap marks the start both here and in the shared set, and the banner then waits for the note to
// show the job. The build that first sees it clears both marks and opens the speakers page.
class IdentifySpeakersBannerState : public ConsumerState<IdentifySpeakersBannerWidget> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& state = widget().note->state();
    if (!state.note) return SizedBox::shrink();
    const Note& note = *state.note;
    noteId_ = note.id;
    // A start asked for by this note's banner, also when the banner was built anew since (the
    // tab switched to the speaker view as the job came back done).
    if (startingBanners().count(noteId_) != 0) starting_ = true;
    // The job this banner started shows up: the speakers page follows it from here.
    if (starting_ && (isGeneratingDiarization(note) || isDiarizationReady(note))) {
      starting_ = false;
      startingBanners().erase(noteId_);
      auto alive = alive_;
      afterTranscriptFrame([this, alive] {
        if (*alive && mounted()) openSpeakersPage();
      });
    }
    // Worked out after the mark was cleared above. A job seen as processing keeps the ring
    // turning, while one that is already completed gives a tappable row again.
    const bool busy = isGeneratingDiarization(note) || starting_;
    const auto& l = transcriptText(context);
    TranscriptActionRowArgs row{.key = ValueKey("identify_speakers_banner"),
                                .icon = "microphone-stage",
                                .title = l.identify_speakers()};
    if (busy) {
      row.trailing = SizedBox({.width = 16, .height = 16,
                               .child = CircularProgressIndicator({.color = ink.withOpacity(0.8), .strokeWidth = 2})});
    } else {
      // Set only when idle, so a second tap during a start or a running job can't ask for another
      // one.
      row.onTap = [this] { tap(); };
    }
    return TranscriptActionRow(std::move(row));
  }

 private:
  void tap() {
    // The note is read afresh at the tap, since it may have changed since the row was built. If a
    // job is running by now, neither branch below applies and the tap does nothing.
    const auto& s = widget().note->state();
    if (!s.note) return;
    const Note& note = *s.note;
    auto& container = ProviderScope::containerOf(context());
    if (needsDiarizationGeneration(note)) {
      const auto& l = transcriptText(context());
      // Copied before the request goes out: by the time an answer comes the banner, and its
      // context, may be gone.
      const std::string noSpeech = l.diarization_noSpeech(), notEnough = l.diarization_notEnoughSpeech(),
                        generic = l.diarization_errorGeneric();
      setState([&] { starting_ = true; });
      startingBanners().insert(noteId_);
      logTranscriptEvent(container, NoteDetailEvents::diarizationGenerationStarted(noteId_, "identify_speakers_banner"));
      auto banners = container.read(globalNotificationManagerProvider);
      auto tools = container.read(noteToolReadyControllerProvider);
      auto alive = alive_;
      const std::string id = noteId_;
      // The shared mark is removed even when this banner no longer exists; left in place, it would
      // make the next banner for the note show progress with no job behind it. That is why the id
      // is a captured copy, and only the local flag waits for the alive check.
      auto failed = [this, alive, id] {
        startingBanners().erase(id);
        if (*alive && mounted()) setState([&] { starting_ = false; });
      };
      startDiarizationGeneration(container, id)
          .then([banners, tools, id, failed, noSpeech, notEnough](const std::optional<std::string>& error) {
            if (!error) {
              // Acceptance leaves both marks standing, so the ring goes on turning through the gap
              // between the answer and the moment the note shows the job.
              tools->markInitiated(id, NoteToolKind::diarization);
              return;
            }
            failed();
            banners->showWarning(bannerStartWarning(*error) == DiarizationStartWarning::noSpeech ? noSpeech : notEnough);
          })
          .catchError([banners, failed, generic](std::exception_ptr) {
            failed();
            banners->showError(generic);
          })
          .ignore();
    } else if (isDiarizationReady(note)) {
      openSpeakersPage();
    }
  }

  void openSpeakersPage() {
    auto nav = ProviderScope::containerOf(context()).read(transcriptNavigationProvider);
    if (nav.pushNoteRoute) nav.pushNoteRoute(context(), "diarization", noteId_, {}).ignore();
  }

  // Refreshed by each build that has a note, and used by the tap and by the page opening. Both can
  // happen only after such a build, so neither meets it empty for want of one.
  std::string noteId_;
  bool starting_ = false;
  // Shared with the deferred page opening and the failure handler, which may run after disposal.
  // They test it before they call mounted, which would already read the state.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> IdentifySpeakersBannerWidget::createState() const {
  return std::make_unique<IdentifySpeakersBannerState>();
}

}  // namespace

WidgetPtr IdentifySpeakersBanner(std::shared_ptr<SingleNote> note) {
  return IdentifySpeakersBannerWidget(std::move(note));
}

}  // namespace tess::app
