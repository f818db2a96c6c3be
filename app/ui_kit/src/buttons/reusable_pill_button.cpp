/*
 * Builds a small filled pill whose label gives way to a spinner while loading. Pressable takes the
 * tap with a haptic and no press scale, and the semantic label stays the same in both states.
 */
#include <tess/app/ui_kit/buttons/reusable_pill_button.hpp>

#include <tess/app/ui_kit/buttons/pressable.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/input.hpp>

namespace tess::app {

ui::WidgetPtr ReusablePillButton::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  ui::WidgetPtr content;
  if (args.isLoading) {
    // The size is passed as a plain 15, while the pill's padding and radius go through `du::r`.
    content = buttonSpinner(c.onBrandSolid, 15);
  } else {
    // Overrides the weight of `label14` on a copy, so the shared theme style stays unchanged.
    content = ui::Text(args.label, {.style = withWeight(withColor(textStyle(context).label14, c.onBrandSolid),
                                                        ui::FontWeight::w400)});
  }
  ui::WidgetPtr box = ui::Container({.padding = ui::EdgeInsets::symmetric(du::r(12), du::r(4)),
                                     .decoration = ui::BoxDecoration{.color = c.brandSolid,
                                                                     .borderRadius = ui::BorderRadius::circular(du::r(20))},
                                     .clip = true,
                                     .child = content});
  auto onPressed = args.onPressed;
  // While loading, `enabled` is false and Pressable returns before both haptic and callback, so a
  // repeated tap cannot start the action again.
  return ui::Semantics(args.label, Pressable({.child = box,
                                              .onTap = [onPressed] {
                                                if (onPressed) onPressed();
                                              },
                                              .enabled = !args.isLoading,
                                              .haptic = PressHaptic::tap,
                                              .hapticFirst = true}));
}

}  // namespace tess::app
