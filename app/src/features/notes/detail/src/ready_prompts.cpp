/*
 * Decides which one-time prompts a ready note should trigger and starts them without letting a
 * failure reach the caller. takeReadyPrompts turns pending flags into steps and clears the ones it
 * hands out; startReadyPrompts then runs those steps after the frame. The two offer functions skip
 * that stage and ask the intro controller directly. Each prompt's future ends in a handler that
 * logs the error through report, and its result is ignored.
 */
#include "tess/app/features/notes/detail/ready_prompts.hpp"

#include "detail_support.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/feature_intro/widget_tutorial_prompt_controller.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {

namespace {
// A recording made with the app's own recorder.
bool isInAppRecording(const Note& note) {
  // A note with another kind of input gives null here, and an unset isRecording counts as false,
  // so audio without the flag is not treated as recorded in the app.
  const auto* audio = note.input.as<NoteInput::AudioRecording>();
  return audio && audio->isRecording.value_or(false);
}

void report(const char* what, std::exception_ptr e) {
  try {
    // Rethrowing is how the message is reached, since an exception_ptr cannot be inspected
    // directly; anything not derived from std::exception is logged without details.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    devLog(std::string(what) + " failed: " + x.what(), "NoteDetailPage");
  } catch (...) {
    devLog(std::string(what) + " failed", "NoteDetailPage");
  }
}
}  // namespace

ReadyPromptSteps takeReadyPrompts(const Note& note, bool ratingCheckEnded, ReadyPromptsPending& pending) {
  ReadyPromptSteps steps;
  // The flag is cleared only when the step is granted. With ratingCheckEnded false the tutorial
  // stays pending, and a later call with true can still take it, once.
  if (pending.widgetTutorial && ratingCheckEnded && isInAppRecording(note)) {
    pending.widgetTutorial = false;
    steps.widgetTutorial = true;
  }
  if (pending.noteToolsIntro && !note.isSampleNote) {
    pending.noteToolsIntro = false;
    steps.noteToolsIntro = true;
  }
  return steps;
}

void startReadyPrompts(ProviderContainer& container, const Note& note, ReadyPromptSteps steps,
                       std::function<bool()> mounted, std::function<Future<void>(const std::string&)> openNoteTools) {
  ProviderContainer* c = &container;
  if (steps.widgetTutorial) {
    afterFrame([c, mounted] {
      // The page may have gone away between scheduling and this callback, so mounted is asked
      // before the container is touched.
      if (!mounted()) return;
      c->read(widgetTutorialPromptControllerProvider.notifier())
          .showPromptIfEligible(mounted)
          .catchError([](std::exception_ptr e) { report("Widget tutorial prompt", e); })
          .ignore();
    });
  }
  if (steps.noteToolsIntro) {
    // The id and sample flag are copied because the note reference may no longer be valid when the
    // callback runs.
    afterFrame([c, mounted, sample = note.isSampleNote, id = note.id, openNoteTools] {
      if (!mounted()) return;
      c->read(featureIntroControllerProvider.notifier())
          .maybeShowNoteToolsIntro(sample, id, openNoteTools)
          .catchError([](std::exception_ptr e) { report("Note tools intro", e); })
          .ignore();
    });
  }
}

void offerCustomVocabularyIntro(ProviderContainer& container, std::function<void()> closeSheet) {
  ProviderContainer* c = &container;
  container.read(featureIntroControllerProvider.notifier())
      .maybeShowCustomVocabularyIntro([c, closeSheet] {
        // The sheet is closed before the route is pushed, so the close cannot act on the new page.
        // An empty closeSheet is skipped.
        if (closeSheet) closeSheet();
        c->read(rootNavigationProvider)->pushNamed("custom-vocabulary", {}, {});
        return Future<void>::value();
      })
      .catchError([](std::exception_ptr e) { report("Custom vocabulary intro", e); })
      .ignore();
}

void offerWebAccessIntro(ProviderContainer& container, bool isSampleNote, std::string source) {
  container.read(featureIntroControllerProvider.notifier())
      .maybeShowWebAccessIntro(isSampleNote, std::move(source))
      .catchError([](std::exception_ptr e) { report("Web access intro", e); })
      .ignore();
}

}  // namespace tess::app
