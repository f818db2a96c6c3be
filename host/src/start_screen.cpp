/*
 * Chooses the first screen at build time: the gallery app if TESS_HOST_HAS_GALLERY is set,
 * otherwise one centred text.
 */
#include "tess/host/start_screen.hpp"

#if TESS_HOST_HAS_GALLERY
#include "gallery.hpp"
#else
#include <tess/toolkit/basic.hpp>
#endif

namespace tess::host {

ui::WidgetPtr startScreen() {
#if TESS_HOST_HAS_GALLERY
    return ui::examples::galleryApp();
#else
    return ui::Center(ui::Text("Tessivane"));
#endif
}

} // namespace tess::host
