#pragma once

#include <memory>

#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

// The base of screen states that may float one overlay entry above their screen: the entry goes
// with the screen. A subclass that overrides `dispose` does its own clean-up first and then calls
// this one.
template <class W>
class BaseConsumerState : public ui::ConsumerState<W> {
 public:
  void dispose() override {
    if (overlayEntry) {
      overlayEntry->remove();
      overlayEntry.reset();
    }
    ui::ConsumerState<W>::dispose();
  }

 protected:
  // The screen's floating entry, once inserted into an overlay.
  std::shared_ptr<ui::OverlayEntry> overlayEntry;
};

}  // namespace tess::app
