#pragma once
// The recording's download button as a transcript's player bar shows it at the end of its
// "Download Recording" row: the screen that places the bar makes the button (with the key the bar
// keeps for it, so that its progress and its "Retry" survive the bar's rebuilds) and starts it
// through that key when the row is tapped.
#include <functional>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct PlayerDownloadButton {
  std::function<ui::WidgetPtr(const ui::GlobalKeyBase& key)> button;
  std::function<void(const ui::GlobalKeyBase& key)> start;
  explicit operator bool() const { return button && start; }
};

}  // namespace tess::app
