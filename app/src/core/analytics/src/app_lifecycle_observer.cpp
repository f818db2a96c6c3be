/*
 * Forwards the render view's lifecycle and memory-pressure signals to callbacks, any of which may
 * be unset. The observer is registered with at most one view at a time, and the destructor
 * detaches it so that a living view keeps no pointer to a dead observer.
 */
#include "tess/app/core/analytics/app_lifecycle_observer.hpp"

#include <utility>

namespace tess::app {

AppLifecycleObserver::AppLifecycleObserver(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

AppLifecycleObserver::~AppLifecycleObserver() { detach(); }

bool AppLifecycleObserver::attach(ui::RenderView* binding) {
  // Leaving the old view first prevents a double registration; it also means that a failed attach
  // leaves the observer attached to nothing.
  detach();
  ui::RenderView* view = binding ? binding : ui::RenderView::maybeInstance();
  if (!view) return false;
  view->addObserver(this);
  binding_ = view;
  return true;
}

void AppLifecycleObserver::detach() {
  if (!binding_) return;
  // The view may have gone first (services outliving the app at shut-down): only a living view
  // is told.
  if (ui::RenderView::maybeInstance() == binding_) binding_->removeObserver(this);
  binding_ = nullptr;
}

void AppLifecycleObserver::didChangeAppLifecycleState(ui::AppLifecycleState state) {
  switch (state) {
    case ui::AppLifecycleState::resumed:
      if (callbacks_.onResumed) callbacks_.onResumed();
      break;
    case ui::AppLifecycleState::paused:
      if (callbacks_.onPaused) callbacks_.onPaused();
      break;
    case ui::AppLifecycleState::detached:
      if (callbacks_.onDetached) callbacks_.onDetached();
      break;
    // Passing states: losing focus for a moment does not count as a pause.
    case ui::AppLifecycleState::inactive:
    case ui::AppLifecycleState::hidden:
      break;
  }
}

void AppLifecycleObserver::didHaveMemoryPressure() {
  if (callbacks_.onMemoryPressure) callbacks_.onMemoryPressure();
}

}  // namespace tess::app
