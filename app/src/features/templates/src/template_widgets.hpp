#pragma once
// What the template screens share: texts, colours, the circular top-bar button, the set-as-default
// toggle and the text sheets of the editor.
#include <functional>
#include <optional>
#include <string>

#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
class SummaryTemplatesStore;

const AppLocalizations& templatesText(ui::BuildContext& context);
SummaryTemplatesStore& templatesStore(ui::BuildContext& context);

// The template screens are drawn on the page palette, light or dark as the app; each page's build
// follows the theme's brightness first.
namespace templates_style {
inline const page_palette::ThemedColor& ink = page_palette::ink;
inline const page_palette::ThemedColor& muted = page_palette::muted;
inline const page_palette::ThemedColor& accent = page_palette::accent;
// The applied template's card: a tint of the accent when light, a quiet fill when dark.
inline const page_palette::ThemedColor accentSoft{ui::Color(0xFFE9E6FB), page_palette::surface.dark};
inline const page_palette::ThemedColor& line = page_palette::line;
inline const page_palette::ThemedColor& surface = page_palette::surface;
inline const page_palette::ThemedColor& ground = page_palette::page;
inline const page_palette::ThemedColor& card = page_palette::card;
}  // namespace templates_style

ui::WidgetPtr templatesIcon(const std::string& file, double size, ui::Color color);
// A 40-point circle with a one-point outline holding an icon; the whole circle is the target.
ui::WidgetPtr TemplateAppBarButton(const std::string& iconFile, std::function<void()> onTap, std::string label);
// "Set as Default Template" with its subtitle and a switch; dimmed and inert when not enabled.
ui::WidgetPtr SetDefaultToggle(ui::BuildContext& context, bool value, std::function<void(bool)> onChanged, bool enabled);
ui::WidgetPtr templatesPage(ui::WidgetPtr body);

// The result of a two-field sheet: the first field trimmed, and the second trimmed (empty when
// left blank).
struct TemplateSheetResult {
  std::string first;
  std::string second;
};

struct TemplateSheetSpec {
  std::string title;
  std::string firstLabel, firstHint;
  std::string secondLabel, secondHint;
  std::string buttonLabel;
  std::string firstInitial, secondInitial;
  bool secondRequired = false;
  int secondMinLines = 3, secondMaxLines = 5;
  bool focusFirst = true;
};
// A sheet of two fields; closes with a TemplateSheetResult, or nothing from its close control.
ui::WidgetPtr TemplateFieldsSheet(TemplateSheetSpec spec);

}  // namespace tess::app
