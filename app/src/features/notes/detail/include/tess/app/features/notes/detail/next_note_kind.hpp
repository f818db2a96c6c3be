#pragma once
// The suggestion, under a note's summary, of a kind of note the user has not made yet: which kind
// to suggest, impressions counted once per note when the summary under it was read, and the
// suggestion retired for good once followed.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class PreferencesStore;
class LoggingEvent;
struct Note;

enum class TeachableNoteKind { record, document, meetingBot, text, video, podcast };
std::string_view memberName(TeachableNoteKind kind);
std::string toString(TeachableNoteKind kind);  // "TeachableNoteKind.record"
// The home's import flow that makes a note of the kind named `kindName` (its member name):
// "meeting_bot" for the meeting link, the same name for the other imports, and none for `record`,
// which starts a recording through the recording gate. An unknown name is passed on as it is.
std::optional<std::string> importFlowOf(std::string_view kindName);
// The note input types a kind stands for.
const std::set<std::string>& inputTypesOf(TeachableNoteKind kind);

// The first kind, in order, not yet suggested, not excluded, and of whose input types the user
// has made none.
std::optional<TeachableNoteKind> pickKind(const std::set<std::string>& madeInputTypes,
                                          const std::set<TeachableNoteKind>& excluded,
                                          const std::set<std::string>& suggestedNames);

class NextNoteKindController {
 public:
  struct Inputs {
    bool enabled = false;                 // "is_next_note_kind_card_enabled"
    bool interruptionShown = false;       // another interruption was shown this run
    bool podcastsEnabled = true;          // "podcasts_enabled"
    bool meetingBotEnabled = true;        // "adhoc_meeting_bot_store"
    std::set<std::string> loadedInputTypes;  // the input types of the notes in the home list
  };
  NextNoteKindController(std::shared_ptr<PreferencesStore> prefs, std::function<void(const LoggingEvent&)> log)
      : prefs_(std::move(prefs)), log_(std::move(log)) {}

  static constexpr int maxImpressions = 3;

  std::optional<TeachableNoteKind> computeEligibleKind(const Note& note, const Inputs& in) const;
  void rememberDisplayedKind(const std::string& noteId, TeachableNoteKind kind) { shown_[noteId] = kind; }
  void clearDisplayedKind(const std::string& noteId) { shown_.erase(noteId); }
  Future<void> onSummaryRead(const Note& note);
  Future<void> markCtaTapped(TeachableNoteKind kind, const std::string& sourceNoteType);
  void markDismissed(TeachableNoteKind kind, const std::string& sourceNoteType);

 private:
  std::shared_ptr<PreferencesStore> prefs_;
  std::function<void(const LoggingEvent&)> log_;
  std::map<std::string, TeachableNoteKind> shown_;
};

// The app's controller, on the device's preferences (alive while the app runs).
extern const Provider<std::shared_ptr<NextNoteKindController>> nextNoteKindControllerProvider;

// What a card has decided for its page (kept by the page, so a rebuilt card keeps its kind and
// its dismissal).
struct NextNoteKindCardMemo {
  bool asked = false;
  std::optional<TeachableNoteKind> kind;
  bool dismissed = false;
};

struct NextNoteKindCardArgs {
  std::shared_ptr<const Note> note;
  std::shared_ptr<NextNoteKindCardMemo> memo;
  // The input types of the user's notes as the home list holds them.
  std::function<std::set<std::string>()> loadedInputTypes;
  // Starts making a note of the kind (recording, import sheets), once the suggestion is retired.
  std::function<void(TeachableNoteKind)> start;
  std::function<bool()> mounted;  // the page is still shown
};
// The card under the summary that suggests a kind of note the user has not made yet.
ui::WidgetPtr NextNoteKindCard(NextNoteKindCardArgs args);

}  // namespace tess::app
