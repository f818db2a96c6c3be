/*
 * Supplies the shell's icons, a filled pill button and a full-screen page layout as plain
 * functions that return widget trees and hold no state of their own. The button uses fixed
 * colours, while the page takes its colours from the theme found where it is mounted.
 */
#include "tess/app/presentation/shell_widgets.hpp"

#include <limits>

#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

using namespace tess::ui;

namespace shell_icons {
IconData warningCircle() { return IconData{"assets/icons/phosphor/regular/warning-circle.svg"}; }
IconData house() { return IconData{"assets/icons/phosphor/regular/house.svg"}; }
IconData clockwiseArrow() { return IconData{"assets/icons/phosphor/regular/arrow-clockwise.svg"}; }
IconData counterClockwiseArrow() { return IconData{"assets/icons/phosphor/regular/arrow-counter-clockwise.svg"}; }
IconData upArrow() { return IconData{"assets/icons/phosphor/regular/arrow-up.svg"}; }
IconData leftCaret() { return IconData{"assets/icons/phosphor/regular/caret-left.svg"}; }
}  // namespace shell_icons

// The enabled flag decides both the look and the behaviour: a disabled button is grey and its
// onPressed is dropped, so the caller need not guard the callback itself.
WidgetPtr ShellFilledButton(std::string label, std::function<void()> onPressed, std::optional<IconData> icon,
                            bool enabled) {
  WidgetList row;
  // Without an icon the row holds just the label, so no gap is left in front of it; the spacing of
  // 8 applies between children.
  if (icon) row.push_back(Icon(*icon, {.size = 18, .color = Colors::white}));
  row.push_back(Text(std::move(label), {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = Colors::white}}));
  WidgetPtr box = Container({.padding = EdgeInsets::symmetric(20, 12),
                             .decoration = BoxDecoration{.color = enabled ? Color(0xFF4B3FD8) : Color(0xFF9E9E9E),
                                                         .borderRadius = BorderRadius::circular(24)},
                             .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = row})});
  // When disabled, the detector gets an empty std::function instead of the caller's callback, so a
  // tap runs no code of the caller's.
  return GestureDetector({.onTap = enabled ? std::move(onPressed) : std::function<void()>(), .child = box});
}

WidgetPtr ShellPage(std::string title, WidgetPtr body) {
  // The Builder puts off the theme lookup until the page has a context inside the tree, so the
  // colours are those of the enclosing theme. The captured title and body are const in this lambda
  // and are copied into the widgets, not moved, so a later build still finds them.
  return Builder([title = std::move(title), body = std::move(body)](BuildContext& context) -> WidgetPtr {
    const ThemeData& theme = Theme::of(context);
    // The page takes the whole screen in the theme's colours, whatever its content's width.
    return Container(
        {.color = theme.scaffoldBackgroundColor,
         .width = std::numeric_limits<double>::infinity(),
         .height = std::numeric_limits<double>::infinity(),
         .child = SafeArea({.child = Column({.children = {
                                Container({.padding = EdgeInsets::symmetric(16, 14),
                                           .child = Text(title, {.style = TextStyle{.fontSize = 20,
                                                                                    .fontWeight = FontWeight::w600,
                                                                                    .color = theme.textColor}})}),
                                Expanded(body),
                            }})})});
  });
}

}  // namespace tess::app
