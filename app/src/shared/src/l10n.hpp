#pragma once

namespace tess::ui {
class BuildContext;
}

namespace tess::app {
class AppLocalizations;
}

namespace tess::app::shared_detail {

// The message catalogue of the localisation scope above `context`, else the English one.
const AppLocalizations& l10nOf(ui::BuildContext& context);

}  // namespace tess::app::shared_detail
