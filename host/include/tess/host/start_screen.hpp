#pragma once

#include <tess/toolkit/widget.hpp>

namespace tess::host {

// What `tessivane` shows until App's shell is linked in: the toolkit's gallery.
ui::WidgetPtr startScreen();

} // namespace tess::host
