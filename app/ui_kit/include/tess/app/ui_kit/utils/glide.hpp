#pragma once
// A row that moved in a reordered list glides from where it stood to its new place: it is drawn
// `fromOffset` points off (up or down) and eases to 0 over 320 ms (ease-out cubic). `key` names
// one glide, so a later move of the same row starts a new one.

#include <tess/toolkit/widget.hpp>

namespace tess::app {

ui::WidgetPtr glideIntoPlace(ui::Key key, double fromOffset, ui::WidgetPtr child);

}  // namespace tess::app
