#pragma once
// What the shared components read of the design system: the palette and text styles of the
// current brightness, scaled sizes and icons.

#include <string>

#include <tess/app/ui_kit/theme/lumet_colors.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/style.hpp>

namespace tess::app::shared_detail {

struct Design {
  ui::Brightness brightness;
  const LumetColors& c;
  const LumetTextStyles& t;
};

// The variant of one brightness.
Design designFor(ui::Brightness brightness);
// The design theme at `context`: its ThemeProvider's, else the variant of the toolkit theme's
// brightness.
Design designOf(ui::BuildContext& context);

// Sizes on the design canvas, scaled to the screen.
double h(double v);
double r(double v);
double sp(double v);

// A Phosphor icon by name ("caret-right") in the regular or the bold weight.
ui::IconData icon(const std::string& name);
ui::IconData boldIcon(const std::string& name);

// `style` in `color`.
ui::TextStyle in(const ui::TextStyle& style, ui::Color color);

}  // namespace tess::app::shared_detail
