#pragma once
// Pieces the shared dialogs have in common: a text button, the alert-style card and closing the
// top route of the root navigator with a result.

#include <any>
#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/basic.hpp>

namespace tess::app::shared_detail {

// A text button. Disabled, it still takes taps (so they do not reach what lies below) and does
// nothing with them.
class DialogButton : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string label;
    ui::TextStyle style;
    std::function<void()> onPressed;
    bool enabled = true;
  };
  explicit DialogButton(Args a) : ui::StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

// The alert-style card of the question dialogs: title, body, then the actions at the end.
struct AlertCardArgs {
  ui::WidgetPtr title;
  ui::WidgetPtr content;
  ui::WidgetList actions;
  ui::Color background;
  double radius = 28;
};
ui::WidgetPtr alertCard(AlertCardArgs args);

// Pops the root navigator's top route with `result` when it has one to pop.
void popRoot(ui::BuildContext& context, std::any result = {});

// Closes the dialog the context is in: a pop while it is on top, else it is taken out from under
// whatever came over it (a page pushed while it was busy), so that it does not stay behind.
void closeOwnRoute(ui::BuildContext& context, std::any result);

// The toolkit theme's dialog background, else the palette's elevated background.
ui::Color dialogBackground(ui::BuildContext& context);

}  // namespace tess::app::shared_detail
