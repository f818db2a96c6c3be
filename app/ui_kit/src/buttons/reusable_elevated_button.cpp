/*
 * Builds the gradient call-to-action button in its primary and secondary variants. The variant
 * picks the gradient and the default content colour, the loading flag swaps the label row for a
 * spinner, and Pressable handles the tap, the scale and the haptic.
 */
#include <tess/app/ui_kit/buttons/reusable_elevated_button.hpp>

#include <tess/app/ui_kit/buttons/pressable.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/input.hpp>

namespace tess::app {

std::string toString(CtaButtonVariant variant) {
  return variant == CtaButtonVariant::primary ? "CtaButtonVariant.primary" : "CtaButtonVariant.secondary";
}

ui::WidgetPtr ReusableElevatedButton::build(ui::BuildContext& context) const {
  const auto& a = args;
  const AppThemeColorScheme& c = color(context);
  const bool primary = a.variant == CtaButtonVariant::primary;
  // An explicit `textColor` wins over the variant's colour, and it tints the spinner as well as
  // the label.
  const ui::Color content = a.textColor.value_or(primary ? c.onBrandSolid : c.textPrimary);

  ui::WidgetPtr inner =
      a.isLoading ? buttonSpinner(content)
                  : buttonRow(a.icon, ui::Text(a.label, {.style = withColor(textStyle(context).label16, content)}),
                              a.isExpanded);

  ui::WidgetPtr box = ui::AnimatedContainer(
      {.padding = ui::EdgeInsets::symmetric(du::r(20), du::r(16)),
       .decoration = ui::BoxDecoration{.borderRadius = ui::BorderRadius::circular(du::r(1000)),
                                       .gradient = primary ? c.gradientFillPrimary() : c.gradientFillSecondary()},
       .child = inner},
      {.duration = std::chrono::milliseconds(150)});

  // The wrapper makes `onTap` non-empty even without a callback, so Pressable keeps its detector,
  // and a tappable button still animates and plays its haptic.
  auto onPressed = a.onPressed;
  ui::WidgetPtr button = Pressable({.child = box,
                                    .onTap = [onPressed] {
                                      if (onPressed) onPressed();
                                    },
                                    .enabled = isTappable(),
                                    .pressedScale = Pressable::buttonPressedScale,
                                    .haptic = PressHaptic::action});
  // Only `isEnabled` dims the button, so loading alone leaves it at full opacity. The semantic
  // label remains while the spinner hides the text.
  return ui::Opacity(a.isEnabled ? 1.0 : 0.5, ui::Semantics(a.label, button));
}

}  // namespace tess::app
