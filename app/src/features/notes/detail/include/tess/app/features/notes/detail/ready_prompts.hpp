#pragma once
// The prompts a note page gives other features once its note is there: after the rating check,
// the widget tutorial prompt for a finished in-app recording, then the note tools introduction.
// Each is tried at most once per page; the features decide whether they are still due.
#include <functional>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

struct Note;

struct ReadyPromptsPending {
  bool widgetTutorial = true;
  bool noteToolsIntro = true;
};
struct ReadyPromptSteps {
  bool widgetTutorial = false;
  bool noteToolsIntro = false;
};

// What to start for this snapshot of the note; the started ones are no longer pending.
ReadyPromptSteps takeReadyPrompts(const Note& note, bool ratingCheckEnded, ReadyPromptsPending& pending);

// Starts them after the frame, while `mounted` holds. `openNoteTools` opens the page's tools sheet.
void startReadyPrompts(ProviderContainer& container, const Note& note, ReadyPromptSteps steps,
                       std::function<bool()> mounted, std::function<Future<void>(const std::string&)> openNoteTools);

// The feedback sheet's choice of "incorrect spelling": the custom vocabulary introduction, whose
// button closes the sheet (`closeSheet`) and opens the custom vocabulary page.
void offerCustomVocabularyIntro(ProviderContainer& container, std::function<void()> closeSheet);

// After a share of the note: the web access introduction (`source` names the share action).
void offerWebAccessIntro(ProviderContainer& container, bool isSampleNote, std::string source);

}  // namespace tess::app
