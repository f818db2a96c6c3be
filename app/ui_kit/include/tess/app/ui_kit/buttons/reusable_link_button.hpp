#pragma once
// An underlined text link: `selection` haptic, then `onPressed`. Without `onPressed` it is inert.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

class ReusableLinkButton : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string label;
    std::function<void()> onPressed;
    std::optional<ui::Color> color;  // default `brandText`
  };
  explicit ReusableLinkButton(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app
