#pragma once
// Offers, once per installation, the tutorial on recording from the home-screen widget: from the
// third in-app recording that became a note, unless the tutorial was completed or a widget is
// already installed. Its state: the prompt was shown in this run.

#include <functional>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

class WidgetTutorialPromptController : public Notifier<bool> {
 public:
  bool build() override { return false; }

  // After the back end made a note of a recording taken in the app: counts it, up to 3.
  Future<void> recordSuccessfulRecording();
  // From the page of a finished in-app recording: shows the prompt when due; `mounted` says
  // whether the calling page is still there.
  Future<void> showPromptIfEligible(std::function<bool()> mounted);
  // When the widget tutorial's last step was finished: the prompt never comes again.
  Future<void> markTutorialCompleted();
};
extern const NotifierProvider<WidgetTutorialPromptController> widgetTutorialPromptControllerProvider;

}  // namespace tess::app
