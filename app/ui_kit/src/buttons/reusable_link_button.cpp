/*
 * Draws an underlined text link, in the brand text colour unless one is given, and hands its tap
 * to Pressable without a press scale.
 */
#include <tess/app/ui_kit/buttons/reusable_link_button.hpp>

#include <tess/app/ui_kit/buttons/pressable.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::app {

ui::WidgetPtr ReusableLinkButton::build(ui::BuildContext& context) const {
  const ui::Color linkColor = args.color.value_or(color(context).brandText);
  ui::TextStyle style = withColor(textStyle(context).body14, linkColor);
  style.decoration = ui::TextDecoration::underline;
  ui::WidgetPtr label = ui::Text(args.label, {.style = style});
  // The haptic plays before the callback; with an empty `onPressed` the link has no gesture at
  // all.
  return Pressable({.child = label, .onTap = args.onPressed, .haptic = PressHaptic::selection, .hapticFirst = true});
}

}  // namespace tess::app
