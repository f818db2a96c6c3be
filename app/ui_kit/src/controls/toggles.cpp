/*
 * Draws selection controls (a sliding switch, a checkbox, a radio dot and a pill) and a loading
 * spinner. The selection controls keep no state of their own: each is drawn from its arguments. A
 * tap only calls the caller's callback, so the picture changes once the caller rebuilds the
 * control with a new value. Where no callback is given, no gesture detector is added and the
 * control ignores taps.
 */
#include <tess/app/ui_kit/controls/toggles.hpp>

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/input.hpp>

namespace tess::app {

namespace {
constexpr auto kSwitchDuration = std::chrono::milliseconds(180);
constexpr auto kPillDuration = std::chrono::milliseconds(150);
}  // namespace

// Stacks three layers of equal size: a plain track, a gradient track that fades in, and the thumb.
// Since the plain track stays underneath, switching on only has to animate the opacity of one
// layer instead of blending a flat colour into a gradient.
ui::WidgetPtr ReusableSwitch::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  const ui::BorderRadius radius = ui::BorderRadius::circular(du::r(24));
  const bool on = args.value;

  // The sizes in this method are unscaled and belong together: track width 44, thumb 20 and
  // padding 2 determine the thumb's travel of 20. Changing or scaling one of them means working
  // out the travel again, or the thumb stops short of the end or runs past it.
  ui::WidgetPtr track = ui::Container({.decoration = ui::BoxDecoration{.color = c.borderDefault, .borderRadius = radius},
                                       .width = 44,
                                       .height = 24});
  ui::WidgetPtr onLayer = ui::AnimatedOpacity(
      on ? 1.0 : 0.0, {.duration = kSwitchDuration, .curve = ui::Curves::easeOut},
      ui::Container({.decoration = ui::BoxDecoration{.borderRadius = radius, .gradient = c.gradientFillPrimary()},
                     .width = 44,
                     .height = 24}));
  ui::WidgetPtr thumb = ui::Container(
      {.decoration = ui::BoxDecoration{.color = ui::Color(thumbColor),
                                       .boxShadow = {ui::BoxShadow{.color = c.shadowSubtle, .blur = 2}},
                                       .shape = ui::BoxShape::circle},
       .width = 20,
       .height = 20});
  // The thumb sits at the left end and slides to the right end (44 - 2 * 2 - 20 = 20) when on; the
  // page animates the move.
  ui::WidgetPtr slidingThumb = ui::TransitionDecorator(kSwitchDuration, ui::Curves::easeOut, {"transform"},
                                                       ui::Transform::translate({on ? 20.0 : 0.0, 0}, thumb));
  ui::WidgetPtr thumbLayer = ui::Container({.alignment = ui::Alignment::centerLeft(),
                                            .padding = ui::EdgeInsets::all(2),
                                            .width = 44,
                                            .height = 24,
                                            .child = slidingThumb});

  ui::WidgetPtr box = ui::Stack({.children = {track, onLayer, thumbLayer}});
  ui::WidgetPtr sized = ui::Container({.width = 44, .height = 24, .child = box});
  // The label carries both the value and the availability, for example "switch on, disabled".
  const std::string state = std::string("switch ") + (on ? "on" : "off") + (args.onChanged ? "" : ", disabled");
  ui::WidgetPtr control = ui::Semantics(state, sized);
  if (args.onChanged) {
    // A local copy lets the lambda own the callback without capturing this, so a tap does not
    // depend on this widget object still being alive. The captured value is the one that was
    // drawn, so two taps before a rebuild both ask for the same new value.
    auto onChanged = args.onChanged;
    control = ui::GestureDetector({.onTap = [onChanged, on] { onChanged(!on); }, .child = control});
  }
  return ui::Opacity(args.onChanged ? 1.0 : 0.5, control);
}

ui::WidgetPtr ReusableCheckbox::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  const bool ticked = args.value;
  // The border stays 1.5 wide in both states and only changes colour, so ticking the box does not
  // shift its content.
  ui::WidgetPtr box = ui::Container(
      {.alignment = ui::Alignment::center(),
       .decoration = ui::BoxDecoration{.color = ticked ? c.brandSolid : c.backgroundElevated,
                                       .border = ui::Border::all(1.5, ticked ? c.brandSolid : c.borderDefault),
                                       .borderRadius = ui::BorderRadius::circular(du::r(8))},
       .width = du::r(24),
       .height = du::r(24),
       .child = ticked ? ui::WidgetPtr(PhosphorIcon(AppIconPaths::check, {.size = du::sp(16), .color = c.onBrandSolid}))
                       : ui::WidgetPtr()});
  ui::WidgetPtr control = ui::Semantics(std::string("checkbox ") + (ticked ? "checked" : "unchecked"), box);
  // Without a callback the box is returned at full opacity, unlike the switch, which is dimmed to
  // half.
  if (!args.onChanged) return control;
  auto onChanged = args.onChanged;
  return ui::GestureDetector({.onTap = [onChanged, ticked] { onChanged(!ticked); }, .child = control});
}

ui::WidgetPtr RadioDot::build(ui::BuildContext& context) const {
  const ui::Color ring = color(context).brandText;
  ui::WidgetPtr centre;
  if (isSelected) {
    // Height uses the width scale as well. With separate scales for the two axes, the dot and its
    // ring would stop being square on screens whose proportions differ from the design.
    centre = ui::Container({.decoration = ui::BoxDecoration{.color = ring, .shape = ui::BoxShape::circle},
                            .width = du::w(10),
                            .height = du::w(10)});
  }
  // The ring is drawn in both states; when not selected its child is null and the middle stays
  // empty.
  return ui::Container({.alignment = ui::Alignment::center(),
                        .decoration = ui::BoxDecoration{.border = ui::Border::all(1.5, ring), .shape = ui::BoxShape::circle},
                        .width = du::w(20),
                        .height = du::w(20),
                        .child = centre});
}

ui::WidgetPtr ReusableSelectablePill::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  const bool selected = args.isSelected;
  // Selection changes weight and colour here and may also change the label further down, so the
  // pill's width can differ between its two states.
  const ui::TextStyle style = selected ? withWeight(withColor(textStyle(context).label14, c.onBrandSolid), ui::FontWeight::w600)
                                       : withWeight(withColor(textStyle(context).label14, c.textSecondary), ui::FontWeight::w400);
  ui::WidgetPtr pill = ui::AnimatedContainer(
      {.padding = ui::EdgeInsets::all(du::r(12)),
       .decoration = ui::BoxDecoration{.color = selected ? c.brandSolid : c.backgroundSecondary,
                                       .border = ui::Border::all(1, selected ? c.brandSolid : c.borderDefault),
                                       .borderRadius = ui::BorderRadius::circular(du::r(20))},
       .clip = true,
       .child = ui::Row({.mainAxisSize = ui::MainAxisSize::min,
                         .children = {ui::Text(selected ? args.selectedLabel : args.label, {.style = style})}})},
      {.duration = kPillDuration, .curve = ui::Curves::easeInOut});
  if (!args.onTap) return pill;
  auto onTap = args.onTap;
  return ui::GestureDetector({.onTap = [onTap] {
                                // The haptic feedback is triggered before the callback, so slow
                                // work in the callback does not delay it.
                                AppHaptics::selection();
                                onTap();
                              },
                              .child = pill});
}

ui::WidgetPtr LoadingIndicator::build(ui::BuildContext&) const {
  return ui::CircularProgressIndicator({.strokeWidth = strokeWidth});
}

}  // namespace tess::app
