#pragma once
// The gradient call-to-action button: a full pill filled with `fillPrimary` (primary) or
// `fillSecondary` (secondary), a press scale of 0.95 and the `action` haptic after `onPressed`.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/widget.hpp>
#include <tess/toolkit/style.hpp>

namespace tess::app {

enum class CtaButtonVariant { primary, secondary };
// "CtaButtonVariant.primary" / "CtaButtonVariant.secondary".
std::string toString(CtaButtonVariant variant);

class ReusableElevatedButton : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::function<void()> onPressed;
    std::string label;
    ui::WidgetPtr icon;               // shown before the label
    bool isEnabled = true;            // false: dimmed to 0.5 and ignores taps
    bool isLoading = false;           // true: a spinner replaces icon and label; taps ignored
    bool isExpanded = false;          // true: the content row takes the full width
    std::optional<ui::Color> textColor;
    CtaButtonVariant variant = CtaButtonVariant::primary;
  };
  explicit ReusableElevatedButton(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  bool isTappable() const { return args.isEnabled && !args.isLoading; }
  Args args;
};

}  // namespace tess::app
