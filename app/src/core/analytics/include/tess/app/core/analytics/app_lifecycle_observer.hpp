#pragma once
// A lifecycle observer made of callbacks. Its owner registers it with the toolkit's binding
// (attach) and removes it (detach); the destructor detaches.

#include <functional>

#include "tess/toolkit/render_view.hpp"

namespace tess::app {

class AppLifecycleObserver final : public ui::WidgetsBindingObserver {
 public:
  struct Callbacks {
    std::function<void()> onResumed;
    std::function<void()> onPaused;
    std::function<void()> onDetached;
    std::function<void()> onMemoryPressure;
  };

  explicit AppLifecycleObserver(Callbacks callbacks);
  ~AppLifecycleObserver() override;
  AppLifecycleObserver(const AppLifecycleObserver&) = delete;
  AppLifecycleObserver& operator=(const AppLifecycleObserver&) = delete;

  // Registers with `binding`, or with the thread's current view when null. Returns false when
  // there is no view to register with.
  bool attach(ui::RenderView* binding = nullptr);
  void detach();
  bool isAttached() const { return binding_ != nullptr; }

  // Resumed, paused and detached call their callbacks; inactive and hidden call nothing.
  void didChangeAppLifecycleState(ui::AppLifecycleState state) override;
  void didHaveMemoryPressure() override;

 private:
  Callbacks callbacks_;
  ui::RenderView* binding_ = nullptr;
};

}  // namespace tess::app
