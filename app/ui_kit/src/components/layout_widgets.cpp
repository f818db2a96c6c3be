/*
 * Three small layout pieces: a count in a rounded badge, a full-width rule and a spacer that keeps
 * content above the bottom system area.
 */
#include <tess/app/ui_kit/components/layout_widgets.hpp>

#include <algorithm>
#include <limits>
#include <string>

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/media_query.hpp>

namespace tess::app {

// The minimum width keeps a one-digit count from shrinking to a sliver; longer counts widen the
// badge. The count is printed in full, with no upper cap.
ui::WidgetPtr CountBadge::build(ui::BuildContext& context) const {
  return ui::Container({.alignment = ui::Alignment::center(),
                        .padding = ui::EdgeInsets::fromLTRB(du::r(4), 1, du::r(4), 1),
                        .decoration = ui::BoxDecoration{.color = args.backgroundColor,
                                                        .borderRadius = ui::BorderRadius::circular(du::r(1000))},
                        .minWidth = du::sp(16),
                        .child = ui::Text(std::to_string(args.count),
                                          {.style = withColor(textStyle(context).label12, args.textColor),
                                           .textAlign = ui::TextAlign::center})});
}

ui::WidgetPtr ReusableDivider::build(ui::BuildContext& context) const {
  const ui::Color line = args.color.value_or(color(context).textPrimary.withOpacity(0.1));
  // Infinite width asks for all the width the parent allows, so the parent must bound it.
  return ui::Container({.color = line, .width = std::numeric_limits<double>::infinity(), .height = args.thickness});
}

ui::WidgetPtr BottomInsetSpacer::build(ui::BuildContext& context) const {
  // The device's own inset (the home-indicator area), not reduced by the keyboard.
  const ui::MediaQueryData& mq = ui::MediaQuery::of(context);
  // For example, with `viewPadding.bottom` 34 and `padding.bottom` 0 while the keyboard is up, the
  // inset stays 34; an `extraHeight` of 8 makes the spacer 42 high.
  const double inset = std::max(mq.viewPadding.bottom, mq.padding.bottom);
  return ui::SizedBox({.height = inset + extraHeight});
}

}  // namespace tess::app
