#pragma once
// The speakers page of a note (its speaker separation: running, failed, empty or the transcript
// by speaker), what it decides from the note and the error texts, and the way the transcript
// screens open the note's pages.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/app/features/notes/transcript/player_download.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app::recording {
struct AudioRecordingInput;
}

namespace tess::app {

class AppLocalizations;
class LoggingEvent;
struct Note;

// What the speakers page plays: an audio recording's own paths, a meeting recording's audio
// address; none for other notes.
std::optional<recording::AudioRecordingInput> diarizationPlaybackSource(const Note& note);

// What the body of the speakers page shows for a loaded note, first match wins.
enum class DiarizationPageBody { processing, error, noData, emptySegments, speakers };
DiarizationPageBody diarizationPageBody(const Note& note);

// Error texts of the speaker separation, matched in any case.
bool isUserFriendlyDiarizationError(std::string_view error);  // shown as it is
bool isNonRetryableDiarizationError(std::string_view error);  // no retry offered

// The warning after a refused start: the banner knows two, the page's retry three.
enum class DiarizationStartWarning { audioUnavailable, noSpeech, notEnoughSpeech };
DiarizationStartWarning bannerStartWarning(std::string_view error);
DiarizationStartWarning retryStartWarning(std::string_view error);
// Starts a speaker separation: none when the back end accepted, else its error text
// ("validation_failure" for a refusal without one).
Future<std::optional<std::string>> startDiarizationGeneration(ProviderContainer& container, const std::string& noteId);
// Follows a speaker separation started from a screen: once the back end takes it, the tool is
// marked as asked for; a refusal calls `settle` and shows its warning, a failure the generic error.
void followDiarizationStart(Future<std::optional<std::string>> started, ProviderContainer& container, std::string noteId,
                            const AppLocalizations& texts, std::function<void()> settle);

// How the transcript screens open a page of a note ("diarization", "transcript-editor") by its
// route name; tests replace it.
struct TranscriptNavigation {
  std::function<Future<std::any>(ui::BuildContext& context, const std::string& routeName, const std::string& noteId,
                                 std::any extra)>
      pushNoteRoute;
};
extern const Provider<TranscriptNavigation> transcriptNavigationProvider;

// Where the transcript screens' analytics events go (the app's logging service).
extern const Provider<std::function<void(const LoggingEvent&)>> transcriptEventSinkProvider;

// Asks for the store's rating prompt after a thumbs-up, given its source ("thumbs_up_diarization");
// the app binds it to its rating controller, which decides whether the prompt shows.
extern const Provider<std::function<void(std::string source)>> transcriptThumbsUpRatingProvider;

// Whether a note's speaker labels are hidden in its speaker views (stored per note).
extern const ProviderFamily<StateProvider<bool>, std::string> diarizationHideSpeakersProvider;
// Stores the choice (without waiting) and logs it.
void setDiarizationHideSpeakers(ProviderContainer& container, const std::string& noteId, bool hide);

class NoteDiarizationPage : public ui::StatefulWidget {
 public:
  // The download button of the note's recording (the player bar's download row).
  using Download = std::function<PlayerDownloadButton(const recording::AudioRecordingInput& input, const std::string& title)>;
  // The feedback row under the speakers; `afterThumbsUp` runs after a thumbs-up.
  using Footer =
      std::function<ui::WidgetPtr(ui::BuildContext& context, const Note& note, std::function<void()> afterThumbsUp)>;
  // The share menu of the speaker view: the app bar's share button and the top action's sheet.
  struct Sharing {
    std::function<ui::WidgetPtr(const Note& note)> button;
    std::function<void(ui::BuildContext& context, const Note& note)> open;
  };
  explicit NoteDiarizationPage(std::string id, Download download = {}, Footer footer = {}, ui::Key key = {},
                               Sharing sharing = {})
      : StatefulWidget(std::move(key)),
        id(std::move(id)),
        download(std::move(download)),
        footer(std::move(footer)),
        sharing(std::move(sharing)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
  Download download;
  Footer footer;
  Sharing sharing;
};

}  // namespace tess::app
