#pragma once
// A gallery screen that uses every primitive of the toolkit; the host can show it in the page.

#include <tess/toolkit/widget.hpp>

namespace tess::ui::examples {

// The whole gallery app (navigator, banners and the gallery page).
WidgetPtr galleryApp();

}  // namespace tess::ui::examples
