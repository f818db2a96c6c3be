// A failed note's ways forward: try again, the example note, the recording tips, and the call to
// make a first note under the example note.
#include "tess/app/features/notes/detail/note_error_actions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "detail_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/sample_note_cta_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// Only audio that is marked as recorded counts; an audio input with the flag false or unset does
// not.
bool isRecordingInput(const Note& note) {
  const auto* audio = std::get_if<NoteInput::AudioRecording>(&note.input.value());
  return audio && audio->isRecording.value_or(false);
}

// Chooses by the type held in the input variant, at compile time for each alternative. An input
// type not named here lands in the last branch and has no follow-up.
RetryFollowUp retryFollowUpFor(const Note& note) {
  return std::visit(
      [](const auto& input) -> RetryFollowUp {
        using T = std::decay_t<decltype(input)>;
        if constexpr (std::is_same_v<T, NoteInput::AudioRecording>) {
          // The same test as isRecordingInput, so the recording follow-up goes only to notes for
          // which handleRetryForNote has started a new recording.
          return input.isRecording.value_or(false) ? RetryFollowUp::recording : RetryFollowUp::none;
        } else if constexpr (std::is_same_v<T, NoteInput::YoutubeVideoLink> || std::is_same_v<T, NoteInput::VideoLink>) {
          return RetryFollowUp::videoLink;
        } else if constexpr (std::is_same_v<T, NoteInput::PodcastEpisode>) {
          return RetryFollowUp::podcastSearch;
        } else if constexpr (std::is_same_v<T, NoteInput::Text>) {
          return RetryFollowUp::textNote;
        } else {
          return RetryFollowUp::none;
        }
      },
      note.input.value());
}

// The views point at string literals and stay valid for the whole run. An empty name stands for no
// follow-up.
std::string_view retryFollowUpName(RetryFollowUp followUp) {
  switch (followUp) {
    case RetryFollowUp::none: return "";
    case RetryFollowUp::recording: return "recording";
    case RetryFollowUp::videoLink: return "video_link";
    case RetryFollowUp::podcastSearch: return "podcast_search";
    case RetryFollowUp::textNote: return "text_note";
  }
  return "";
}

// Builds the map of output states that goes into the deletion event. ordered_json keeps the keys
// in the order the outputs are visited, and starting from object() makes a note without outputs
// give {} rather than null.
nlohmann::ordered_json noteOutputStates(const Note& note) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [kind, output] : note.outputs) {
    const std::string name(memberName(kind));
    // A kind without a member name is left out, since several of them would otherwise overwrite
    // one another under an empty key.
    if (!name.empty()) out[name] = std::string(wireString(output.state));
  }
  return out;
}

// Tries three ways in order: upload the local file again, reset the note for reprocessing, or
// start over. The first two return right after starting their work. A way whose callback is not
// set is passed over, so a reprocess request without resetNoteToUploading ends up starting over.
// The note and deps are taken by value because they are used after suspensions.
Future<void> handleRetryForNote(Note note, bool reprocess, NoteRetryDeps deps, const AppLocalizations& l10n) {
  const std::string type(note.input.type());
  // The file is still on this device: send it again.
  if (canRetryUploadFromLocalFile(note) && deps.retryUploadFromLocalFile) {
    if (deps.showSuccess) deps.showSuccess(l10n.noteUpload_retryingUpload());
    // Not awaited: the retry runs on its own while this function returns. The empty handler
    // swallows a failure so that it doesn't surface as an unhandled error.
    deps.retryUploadFromLocalFile(note).catchError([](std::exception_ptr) {}).ignore();
    co_return;
  }
  if (reprocess && deps.resetNoteToUploading) {
    if (deps.showSuccess) deps.showSuccess(l10n.noteError_reprocessingNote());
    // Also left to run on its own. The handler returns false because the future carries a bool,
    // and that value is then ignored.
    deps.resetNoteToUploading(note.id).catchError([](std::exception_ptr) { return false; }).ignore();
    co_return;
  }
  // Start over.
  const std::string micRequired = l10n.record_button_microphone_required();
  // Captures by reference, which works across suspensions because deps lives in the coroutine
  // frame and the lambda is used only within this function.
  auto selfArchiving = [&](bool on) {
    if (deps.setSelfArchiving) deps.setSelfArchiving(on);
  };
  // Switched on before any waiting, and so before the archive call below. The exits inside the
  // recording branch switch it off again, because the note isn't archived on those paths.
  selfArchiving(true);
  // The new recording is secured before the old note is touched. If access is denied or the
  // recording doesn't start, the function returns here and the failed note stays where it is.
  if (isRecordingInput(note)) {
    bool granted = false;
    try {
      // A missing callback counts as a refusal, and so does an exception, so all three cases end
      // in the same microphone message.
      granted = deps.requestMicrophoneAccess ? co_await deps.requestMicrophoneAccess() : false;
    } catch (...) {
      granted = false;
    }
    if (!granted) {
      selfArchiving(false);
      if (deps.showError) deps.showError(micRequired);
      co_return;
    }
    // Keeps an exception apart from a plain false. An exception gets a message through
    // recordingStartError, if both callbacks are set; false ends the retry without one.
    std::exception_ptr failure;
    bool started = false;
    try {
      started = deps.startRecording ? co_await deps.startRecording("note_detail") : false;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      selfArchiving(false);
      if (deps.showError && deps.recordingStartError) deps.showError(deps.recordingStartError(failure));
      co_return;
    }
    if (!started) {
      selfArchiving(false);
      co_return;
    }
  }
  // Archiving happens only if retryMayArchiveNote allows it for this note; otherwise the flow goes
  // straight on to the home page.
  if (retryMayArchiveNote(note) && deps.archive) {
    // Read once so that the initiated and the completed event report the same state.
    const std::string state(wireString(note.state));
    if (deps.log) deps.log(NoteEvents::noteDeleteInitiated(note.id, type, state, "error_retry", false));
    bool archived = false;
    try {
      // A failed archive isn't fatal. It only leaves out the deletion event, and the user is still
      // taken home and offered the follow-up.
      archived = co_await deps.archive(note);
    } catch (...) {
      archived = false;
    }
    if (archived && deps.log)
      deps.log(NoteEvents::noteDelete(note.id, type, "note_detail", state, noteOutputStates(note), "error_retry",
                                      viewErrorType(note)));
  }
  // If the page has gone during one of the waits, nothing more is navigated. The archive and its
  // events come before this check, so they are not lost.
  if (deps.mounted && !deps.mounted()) co_return;
  if (deps.goHome) deps.goHome();
  const RetryFollowUp next = retryFollowUpFor(note);
  if (next != RetryFollowUp::none && deps.followUp) {
    // Runs after the frame, so the move home is requested first and the follow-up acts on what
    // comes after it. The lambda takes copies because the coroutine and its deps may be gone by
    // then.
    afterFrame([follow = deps.followUp, next] { follow(next); });
  }
}

// Looks for an example note in the loaded list first and fetches one only if there is none. The
// outcome is logged either way: a missing example ends in an error message, a found one is opened.
Future<void> navigateToSampleNote(Note note, std::string errorType, SampleNoteDeps deps, const AppLocalizations& l10n) {
  const std::string type(note.input.type());
  if (deps.log) deps.log(NoteDetailEvents::shortContentViewExampleClick(note.id, type, errorType));
  std::optional<Note> sample;
  if (deps.notesList) {
    if (auto list = deps.notesList()) {
      auto it = std::find_if(list->begin(), list->end(), [](const Note& n) { return n.isSampleNote; });
      // Takes a copy, because the list is local to this block and the note is needed after it,
      // beyond a possible wait.
      if (it != list->end()) sample = *it;
    }
  }
  // The user id comes from the failed note, not from a session. The fetch is the only wait in this
  // function, hence the mounted check right after it.
  if (!sample && deps.fetchSampleNote) sample = co_await deps.fetchSampleNote(note.userId);
  if (deps.mounted && !deps.mounted()) co_return;
  if (!sample) {
    if (deps.log) deps.log(NoteDetailEvents::shortContentViewExampleMissing(note.id, type));
    if (deps.showError) deps.showError(l10n.shortContent_sampleNoteNotAvailable());
    co_return;
  }
  if (deps.log) {
    // The first event ties the failed note to the example; the second records the arrival at the
    // example itself, with this button as its source. Both are sent before the page opens.
    deps.log(NoteDetailEvents::shortContentViewExampleFound(note.id, type, sample->id));
    deps.log(NoteEvents::noteDetailArrived(sample->id, NoteDetailArrivalSource::shortContentExample));
  }
  if (deps.open) deps.open(*sample);
}

// ---- the recording tips sheet ----

WidgetPtr BestPracticesBottomSheet(std::function<void()> close) {
  // Building is deferred to a Builder so that texts and screen size come from the sheet's own
  // context. The close callback is copied into it and serves both the cross and the button at the
  // bottom.
  return Builder([close](BuildContext& context) -> WidgetPtr {
    const auto& l = detailText(context);
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    // The index goes only into the widget key, which keeps the four tips apart; they are numbered
    // from 1 like their texts.
    auto tip = [](std::string text, int index) {
      return Container({.key = ValueKey("best_practices_tip_" + std::to_string(index)),
                        .padding = EdgeInsets::all(14),
                        .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(12)},
                        .child = Row({.spacing = 12,
                                      .children = {detailIcon("assets/icons/phosphor/regular/check-circle.svg", 22, accent),
                                                   Expanded(Text(std::move(text), {.style = TextStyle{.fontSize = 15, .color = ink}}))}})});
    };
    WidgetPtr header = Column(
        {.crossAxisAlignment = CrossAxisAlignment::stretch,
         .spacing = 8,
         .children = {Center(Container({.decoration = BoxDecoration{.color = line, .borderRadius = BorderRadius::circular(2)},
                                        .width = 36,
                                        .height = 4})),
                      Row({.crossAxisAlignment = CrossAxisAlignment::start,
                           .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                         .spacing = 4,
                                                         .children = {Text(l.bestPractices_title(),
                                                                           {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700,
                                                                                               .color = ink}}),
                                                                      Text(l.bestPractices_subtitle(),
                                                                           {.style = TextStyle{.fontSize = 14, .color = muted}})}})),
                                        GestureDetector({.onTap = close,
                                                         .child = Container({.key = ValueKey("best_practices_close"),
                                                                             .padding = EdgeInsets::all(6),
                                                                             .child = detailIcon("assets/icons/phosphor/regular/x.svg", 20, ink)})})}})}});
    WidgetPtr gotIt = GestureDetector(
        {.onTap = close,
         .child = Container({.key = ValueKey("best_practices_got_it"),
                             .alignment = Alignment::center(),
                             .padding = EdgeInsets::symmetric(16, 14),
                             .decoration = BoxDecoration{.color = accent, .borderRadius = BorderRadius::circular(12)},
                             .child = Text(l.bestPractices_gotIt(), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                        .color = Colors::white}})})});
    // Without media query data the width stays unset and the parent's layout decides it. The top
    // of the safe area is left out because the sheet sits at the bottom of the screen.
    return Container({.key = ValueKey("best_practices_sheet"),
                      .padding = EdgeInsets::fromLTRB(20, 12, 20, 24),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .child = SafeArea({.top = false,
                                         .child = Column({.mainAxisSize = MainAxisSize::min,
                                                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .spacing = 12,
                                                          .children = {header, tip(l.bestPractices_tip1(), 1), tip(l.bestPractices_tip2(), 2),
                                                                       tip(l.bestPractices_tip3(), 3), tip(l.bestPractices_tip4(), 4),
                                                                       SizedBox({.height = 4}), gotIt}})})});
  });
}

Future<void> showBestPracticesBottomSheet(const NoteDetailHooks& hooks) {
  // Without a sheet hook the caller still gets a completed future, so awaiting it never hangs.
  if (!hooks.showSheet) return Future<void>::value();
  return hooks
      .showSheet([](BuildContext& sheet) -> WidgetPtr {
        // Closing goes through the sheet's own context, so Navigator::pop is called from inside
        // the sheet and not from the page beneath. The pointer holds only while that context
        // exists, so close must be called from the open sheet.
        BuildContext* at = &sheet;
        return BestPracticesBottomSheet([at] { Navigator::pop(*at); });
      })
      .then([](const std::any&) {});
}

// ---- the call to make a first note ----

namespace {

// Shows the button only while the example is the user's sole note and the flag is on. Otherwise it
// builds an empty box, so a parent can place it unconditionally.
class SampleNoteCtaWidget : public ConsumerWidget {
 public:
  explicit SampleNoteCtaWidget(NoteDetailHooks hooks) : hooks_(std::move(hooks)) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const std::optional<bool> onlySample = ref.watch(sampleNoteCtaListStateProvider);
    // An unknown list state counts as false, so the button doesn't flash up while the list is
    // loading. The flag is consulted only once the first condition holds.
    if (!onlySample.value_or(false) || !watchFlag(ref, AppFlags::sampleNoteCreateFirstNoteCtaEnabled))
      return SizedBox({.height = 0});
    const auto& l = detailText(context);
    // Read rather than watched: the sink is needed only on tap, and a change to it shouldn't
    // rebuild the button. The tap handler keeps copies because it runs after build has returned.
    auto sink = ref.read(noteDetailEventSinkProvider);
    auto open = hooks_.createFirstNote;
    return Padding(
        EdgeInsets::fromLTRB(0, 8, 0, 0),
        GestureDetector({.onTap =
                             [sink, open] {
                               sink(SampleNoteCtaEvents::createFirstNoteTappedEvent());
                               if (open) open();
                             },
                         .child = Container({.key = ValueKey("sample_note_create_first_note"),
                                             .alignment = Alignment::center(),
                                             .padding = EdgeInsets::symmetric(16, 14),
                                             .decoration = BoxDecoration{.color = accent, .borderRadius = BorderRadius::circular(12)},
                                             .child = Text(l.sampleNoteCreateFirstNoteCta_button(),
                                                           {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                               .color = Colors::white}})})}));
  }

 private:
  NoteDetailHooks hooks_;
};

}  // namespace

WidgetPtr SampleNoteCreateFirstNoteCta(NoteDetailHooks hooks) { return SampleNoteCtaWidget(std::move(hooks)); }

// By default it holds no value, which build treats as "don't show". The button appears only where
// something else supplies true for this provider.
const Provider<std::optional<bool>> sampleNoteCtaListStateProvider([](Ref&) { return std::optional<bool>(); },
                                                                    {.name = "sampleNoteCtaListStateProvider"});

}  // namespace tess::app
