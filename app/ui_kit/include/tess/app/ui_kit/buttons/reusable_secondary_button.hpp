#pragma once
// The outlined call-to-action button: a full pill on `backgroundPrimary` with a 1 px border, the
// same press scale as the elevated button, and the `tap` haptic after `onPressed`. It has no
// disabled state: every tap runs, also while loading.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

class ReusableSecondaryButton : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::function<void()> onPressed;
    std::string label;                       // one line, cut with an ellipsis
    std::optional<std::string> icon;         // icon asset path, drawn at 18 sp in the content colour
    ui::WidgetPtr leading;                   // shown when no icon is given
    std::vector<ui::BoxShadow> boxShadow;
    bool isLoading = false;
    bool isExpanded = false;
    bool isDestructive = false;              // red content and border
  };
  explicit ReusableSecondaryButton(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app
