/*
 * Builds the outlined button with an optional leading icon and a destructive look. Colours are
 * chosen first, then the content, either a spinner or a row, is placed in an animated box, and
 * Pressable adds the tap, scale and haptic around it.
 */
#include <tess/app/ui_kit/buttons/reusable_secondary_button.hpp>

#include <tess/app/ui_kit/buttons/pressable.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/input.hpp>

namespace tess::app {

ui::WidgetPtr ReusableSecondaryButton::build(ui::BuildContext& context) const {
  const auto& a = args;
  const AppThemeColorScheme& c = color(context);
  // Destructive changes the content and border colours only; the background is the same either
  // way.
  const ui::Color content = a.isDestructive ? c.errorText : c.textPrimary;
  const ui::Color border = a.isDestructive ? c.errorBorder : c.borderDefault;

  ui::WidgetPtr inner;
  if (a.isLoading) {
    inner = buttonSpinner(content);
  } else {
    // `icon` takes precedence over `leading` and is tinted with the content colour, while a
    // `leading` widget is used as given. With neither, the row holds just the label.
    ui::WidgetPtr leading = a.icon ? PhosphorIcon(*a.icon, {.size = du::sp(18), .color = content}) : a.leading;
    // Flexible bounds the label to the width left beside the leading widget, so a long one ends in
    // an ellipsis on its single line.
    inner = buttonRow(std::move(leading),
                      ui::Flexible(ui::Text(a.label, {.style = withColor(textStyle(context).label16, content),
                                                      .maxLines = 1,
                                                      .overflow = ui::TextOverflow::ellipsis})),
                      a.isExpanded);
  }

  ui::WidgetPtr box = ui::AnimatedContainer(
      {.padding = ui::EdgeInsets::symmetric(du::r(20), du::r(16)),
       .decoration = ui::BoxDecoration{.color = c.backgroundPrimary,
                                       .border = ui::Border::all(1, border),
                                       .borderRadius = ui::BorderRadius::circular(du::r(1000)),
                                       .boxShadow = a.boxShadow},
       .child = inner},
      {.duration = std::chrono::milliseconds(150)});
  // No disabled state: every tap runs, also while loading.
  auto onPressed = a.onPressed;
  // The callback is wrapped so that an empty one is skipped when called, while the press animation
  // and haptic still run.
  return ui::Semantics(a.label, Pressable({.child = box,
                                           .onTap = [onPressed] {
                                             if (onPressed) onPressed();
                                           },
                                           .pressedScale = Pressable::buttonPressedScale,
                                           .haptic = PressHaptic::tap}));
}

}  // namespace tess::app
