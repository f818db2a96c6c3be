#pragma once
// The two ways screens read the design theme: `color(context)` gives the palette,
// `textStyle(context)` the text styles, both from the nearest ThemeProvider (which must exist).

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

struct AppThemeColorScheme;
struct LumetTextStyles;

const AppThemeColorScheme& color(ui::BuildContext& context);
const LumetTextStyles& textStyle(ui::BuildContext& context);

}  // namespace tess::app
