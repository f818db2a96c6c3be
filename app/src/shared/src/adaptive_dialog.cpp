/*
 * Builds a platform-style alert card from a title, an optional body and a list of actions, and
 * offers a ready-made yes/no question on top of it. The card comes from a builder closure that
 * owns its inputs, so it does not depend on the caller's variables when a route runs it later. A
 * tap on a button only runs that action's callback; closing the dialog is left to the callback.
 * The question supplies callbacks that pop its own route with a bool, and that bool reaches the
 * caller through the future of the root navigator's push.
 */
#include "tess/app/shared/widgets/adaptive_dialog.hpp"

#include <memory>

#include <tess/toolkit/media_query.hpp>

#include "design.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

Color AdaptiveDialog::systemRed(Brightness b) { return b == Brightness::dark ? Color(0xFFFF453A) : Color(0xFFFF3B30); }
Color AdaptiveDialog::systemBlue(Brightness b) { return b == Brightness::dark ? Color(0xFF0A84FF) : Color(0xFF007AFF); }

// With the barrier not dismissible, a tap beside the card does not answer the question; an action
// has to.
DialogArgs AdaptiveDialog::dialogArgs() { return DialogArgs{.barrierDismissible = false}; }

std::function<WidgetPtr(BuildContext&)> AdaptiveDialog::alertBuilder(std::string title,
                                                                      std::vector<AdaptiveDialogAction> actions,
                                                                      std::optional<std::string> content,
                                                                      WidgetPtr contentWidget) {
  // The closure is not mutable, so its captures stay const and each run starts from the same
  // title, actions and body. The lists moved into widgets further down are locals, built afresh on
  // each run.
  return [title = std::move(title), actions = std::move(actions), content = std::move(content),
          contentWidget = std::move(contentWidget)](BuildContext& context) -> WidgetPtr {
    const auto design = sd::designOf(context);
    const bool dark = design.brightness == Brightness::dark;
    const Color separator = dark ? Color(0x5C545458) : Color(0x4A3C3C43);

    WidgetList header{Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                      .color = design.c.textPrimary},
                                   .textAlign = TextAlign::center})};
    // A given contentWidget wins and the content string is then ignored. An engaged but empty
    // string still adds a text and the 4 gap; the title stands alone only when both are missing.
    WidgetPtr body = contentWidget;
    if (!body && content)
      body = Text(*content, {.style = TextStyle{.fontSize = 13, .color = design.c.textSecondary},
                             .textAlign = TextAlign::center});
    if (body) {
      header.push_back(SizedBox({.height = 4}));
      header.push_back(body);
    }

    // Two actions side by side, more stacked, as the platform's alert lays them out.
    const bool sideBySide = actions.size() == 2;
    WidgetList buttons;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const auto& a = actions[i];
      // The tap closure takes its own copy of the handler, so it needs no reference into the
      // action list. An action without a handler is drawn like the others but does nothing when
      // tapped.
      auto pressed = a.onPressed;
      WidgetPtr button = GestureDetector(
          {.onTap =
               [pressed] {
                 if (pressed) pressed();
               },
           .child = Container({.alignment = Alignment::center(),
                               .padding = EdgeInsets::symmetric(8, 11),
                               .minHeight = 44,
                               .child = Text(a.label, {.style = TextStyle{.fontSize = 17,
                                                                          .fontWeight = a.isDefault ? FontWeight::w600
                                                                                                    : FontWeight::w400,
                                                                          .color = a.isDestructive
                                                                                       ? systemRed(design.brightness)
                                                                                       : systemBlue(design.brightness)},
                                                       .textAlign = TextAlign::center})})});
      // Separators go between buttons, not before the first: three actions give five stacked
      // children. Two actions give a row of three, where the Expanded buttons share the 270 width
      // less the 0.5 line, 134.75 each.
      if (i > 0)
        buttons.push_back(sideBySide ? WidgetPtr(Container({.color = separator, .width = 0.5}))
                                     : WidgetPtr(Container({.color = separator, .height = 0.5})));
      buttons.push_back(sideBySide ? WidgetPtr(Expanded(button)) : button);
    }
    WidgetPtr actionArea = sideBySide ? WidgetPtr(Row({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                       .children = std::move(buttons)}))
                                      : WidgetPtr(Column({.mainAxisSize = MainAxisSize::min,
                                                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = std::move(buttons)}));
    WidgetList column{Padding(EdgeInsets::fromLTRB(16, 20, 16, 20),
                              Column({.mainAxisSize = MainAxisSize::min, .children = std::move(header)}))};
    // Without actions the rule and the button area are both left out, and the card ends at the
    // header's bottom padding.
    if (!actions.empty()) {
      column.push_back(Container({.color = separator, .height = 0.5}));
      column.push_back(actionArea);
    }
    return Container({.decoration = BoxDecoration{.color = dark ? Color(0xE61E1E1E) : Color(0xEBF2F2F2),
                                                  .borderRadius = BorderRadius::circular(14)},
                      .width = 270,
                      .clip = true,
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = std::move(column)})});
  };
}

Future<bool> AdaptiveDialog::showConfirmation(std::string cancelLabel, std::string confirmLabel, std::string message,
                                              BuildContext& context, std::string title) {
  // The actions close this dialog's own route, whatever lies above the caller.
  auto route = std::make_shared<std::weak_ptr<Route>>();
  // The actions are built before the route exists, so they share a holder that is filled once the
  // route is made. The holder is weak because the route owns the builder, which owns the actions;
  // a strong pointer would close a cycle. A tap that arrives when the route is gone, or is not the
  // current one, does nothing.
  auto close = [route](bool value) {
    if (auto r = route->lock(); r && r->isCurrent()) r->navigator()->pop(value);
  };
  // Cancel is the default, which the builder shows as w600 in blue; confirm is w400 in red.
  std::vector<AdaptiveDialogAction> actions{
      AdaptiveDialogAction{.label = std::move(cancelLabel), .onPressed = [close] { close(false); }, .isDefault = true},
      AdaptiveDialogAction{.label = std::move(confirmLabel), .onPressed = [close] { close(true); }, .isDestructive = true},
  };
  auto dialog = std::make_shared<DialogRoute>(alertBuilder(std::move(title), std::move(actions), std::move(message), {}),
                                              dialogArgs());
  *route = dialog;
  // The value popped by the actions must be a bool to match pushTyped<bool>. A route that ends
  // without a value yields false, so the caller cannot tell that from a cancel.
  return Navigator::of(context, true).pushTyped<bool>(dialog).then([](const std::optional<bool>& v) {
    return v.value_or(false);
  });
}

}  // namespace tess::app
