#pragma once
// The message catalogue of the app frame's locale, for the shell's own screens.

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

class AppLocalizations;

// The catalogue of the frame above `context` (English outside a frame); the screen rebuilds when
// the frame's locale changes.
const AppLocalizations& shellText(ui::BuildContext& context);

}  // namespace tess::app
