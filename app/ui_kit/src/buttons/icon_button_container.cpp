/*
 * Builds the round icon buttons and the back and close variants on top of them.
 * IconButtonContainer draws the bordered circle, and the two plain variants only choose an icon
 * and a semantic label for it. AppBarBackButton adds a default action that pops the navigator.
 * Taps go through `tappable`, so the press behaviour is that of Pressable.
 */
#include <tess/app/ui_kit/buttons/icon_button_container.hpp>

#include <tess/app/ui_kit/buttons/pressable.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::app {

namespace {
// Icon buttons take the tap without a haptic or a press scale; without a callback they are inert.
ui::WidgetPtr tappable(std::function<void()> onTap, ui::WidgetPtr child) {
  // Pressable adds no gesture detector when both callbacks are empty, which is what makes a button
  // without a callback inert.
  return Pressable({.child = std::move(child), .onTap = std::move(onTap)});
}
}  // namespace

ui::WidgetPtr IconButtonContainer::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  ui::WidgetPtr icon = PhosphorIcon(args.icon, {.size = du::sp(18), .color = args.iconColor.value_or(c.textPrimary),
                                                .semanticLabel = args.semanticLabel});
  ui::WidgetPtr circle = ui::Container({.alignment = ui::Alignment::center(),
                                        .decoration = ui::BoxDecoration{.color = c.backgroundElevated,
                                                                        .border = ui::Border::all(1, c.borderDefault),
                                                                        .shape = ui::BoxShape::circle},
                                        .width = du::r(36),
                                        .height = du::r(36),
                                        .clip = true,
                                        .child = icon});
  // The gesture wraps this larger box, not the circle: 40 against 36 leaves a margin of (40 - 36)
  // / 2 = 2 units on each side, before scaling.
  ui::WidgetPtr target = ui::Container({.alignment = ui::Alignment::center(), .width = du::r(40), .height = du::r(40),
                                        .child = circle});
  return tappable(args.onTap, target);
}

ui::WidgetPtr ReusableBackButton::build(ui::BuildContext&) const {
  // An empty `onPressed` is passed on as it is and leaves the button inert; AppBarBackButton falls
  // back to popping instead.
  return IconButtonContainer({.icon = AppIconPaths::caretLeft, .onTap = onPressed, .semanticLabel = "Back"});
}

ui::WidgetPtr ReusableCloseButton::build(ui::BuildContext&) const {
  return IconButtonContainer({.icon = AppIconPaths::closeX, .onTap = onPressed, .semanticLabel = "Close"});
}

ui::WidgetPtr AppBarBackButton::build(ui::BuildContext& context) const {
  std::function<void()> action = onPressed;
  if (!action) {
    ui::BuildContext* ctx = &context;
    action = [ctx] {
      // The closure runs at a later tap, after this build has returned, so it asks `mounted()`
      // before it looks up the navigator.
      if (!ctx->mounted()) return;
      ui::NavigatorState& navigator = ui::Navigator::of(*ctx);
      // On a route with nothing below it the tap does nothing.
      if (navigator.canPop()) navigator.maybePop();
    };
  }
  return IconButtonContainer({.icon = AppIconPaths::caretLeft, .onTap = std::move(action), .semanticLabel = "Back"});
}

// Here the circle itself is 40 wide and takes the tap, with no outer box around it.
ui::WidgetPtr IconHolderButton::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  ui::WidgetPtr circle = ui::Container(
      {.alignment = ui::Alignment::center(),
       .decoration = ui::BoxDecoration{.color = c.backgroundSecondary,
                                       .border = ui::Border::all(1, c.borderDefault),
                                       .shape = ui::BoxShape::circle},
       .width = du::r(40),
       .height = du::r(40),
       .clip = true,
       .child = PhosphorIcon(icon, {.size = du::sp(20), .color = c.textPrimary})});
  return tappable(onTap, circle);
}

}  // namespace tess::app
