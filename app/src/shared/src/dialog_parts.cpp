/*
 * Supplies the building blocks of the dialogs: a text button, the card that lays out title,
 * content and actions, the background colour, and two ways to close a dialog on the root
 * navigator.
 */
#include "dialog_parts.hpp"

#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>

#include "design.hpp"

namespace tess::app::shared_detail {

using namespace tess::ui;

WidgetPtr DialogButton::build(BuildContext&) const {
  auto onPressed = args.onPressed;
  // A button without a handler counts as disabled, so the tap closure does not call an empty
  // function.
  const bool enabled = args.enabled && static_cast<bool>(onPressed);
  return GestureDetector({.onTap =
                              [enabled, onPressed] {
                                if (enabled) onPressed();
                              },
                          .child = Container({.padding = EdgeInsets::symmetric(12, 8),
                                              .child = Text(args.label, {.style = args.style})})});
}

WidgetPtr alertCard(AlertCardArgs a) {
  WidgetList column{a.title};
  if (a.content) {
    column.push_back(SizedBox({.height = 16}));
    column.push_back(a.content);
  }
  column.push_back(SizedBox({.height = 24}));
  column.push_back(Row({.mainAxisAlignment = MainAxisAlignment::end, .spacing = 8, .children = std::move(a.actions)}));
  return Container({.padding = EdgeInsets::all(24),
                    .decoration = BoxDecoration{.color = a.background, .borderRadius = BorderRadius::circular(a.radius)},
                    .maxWidth = 560,
                    .margin = EdgeInsets::symmetric(40, 24),
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .children = std::move(column)})});
}

void popRoot(BuildContext& context, std::any result) {
  // Does nothing without a root navigator or when nothing can be popped.
  auto* nav = Navigator::maybeOf(context, true);
  if (nav && nav->canPop()) nav->pop(std::move(result));
}

void closeOwnRoute(BuildContext& context, std::any result) {
  Route* route = ModalRoute::of(context);
  // Popping takes the top route, so it is right only while the dialog is on top or has no modal
  // route.
  if (!route || route->isCurrent()) {
    popRoot(context, std::move(result));
    return;
  }
  // Covered by another route, the dialog is taken out from beneath it and the result is dropped.
  // One that is no longer active is left alone.
  if (!route->isActive()) return;
  if (auto* nav = Navigator::maybeOf(context, true)) nav->removeRoute(*route);
}

Color dialogBackground(BuildContext& context) {
  // The app theme's dialog settings win; the elevated background is the fallback.
  if (const auto* settings = AppTheme::settingsOf(Theme::of(context))) return settings->dialog.backgroundColor;
  return designOf(context).c.backgroundElevated;
}

}  // namespace tess::app::shared_detail
