#pragma once
// A small brand-filled pill: `tap` haptic, then `onPressed`; nothing while loading.

#include <functional>
#include <string>

#include <tess/toolkit/widget.hpp>

namespace tess::app {

class ReusablePillButton : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string label;
    std::function<void()> onPressed;
    bool isLoading = false;
  };
  explicit ReusablePillButton(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app
