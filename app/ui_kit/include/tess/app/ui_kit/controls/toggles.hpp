#pragma once
// Shared controls. They hold no state: the screen passes the value and receives the requested
// change, and the control redraws when the screen passes the new value.
//   ReusableSwitch: 44 x 24; `onChanged(!value)` on a tap; half opacity and inert without
//     `onChanged`; the gradient layer and the thumb animate over 180 ms. No haptic.
//   ReusableCheckbox: 24 r square; `onChanged(!value)` on a tap. No haptic.
//   RadioDot: a 20 w ring in brandText with a 10 w centre when selected (the row takes the tap).
//   ReusableSelectablePill: `selection` haptic, then `onTap`; inert without `onTap`.
//   LoadingIndicator: the toolkit's circular spinner.

#include <functional>
#include <string>

#include <tess/toolkit/widget.hpp>

namespace tess::app {

class ReusableSwitch : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    bool value = false;
    std::function<void(bool)> onChanged;  // absent: disabled
  };
  explicit ReusableSwitch(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  // The thumb's fixed colour (the value of onBrandSolid) in both themes.
  static constexpr std::uint32_t thumbColor = 0xFFFDFDFF;
  Args args;
};

class ReusableCheckbox : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    bool value = false;
    std::function<void(bool)> onChanged;
  };
  explicit ReusableCheckbox(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

class RadioDot : public ui::StatelessWidget {
 public:
  explicit RadioDot(bool isSelected, ui::Key key = {}) : StatelessWidget(std::move(key)), isSelected(isSelected) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  bool isSelected;
};

class ReusableSelectablePill : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    bool isSelected = false;
    std::string selectedLabel;
    std::string label;
    std::function<void()> onTap;
  };
  explicit ReusableSelectablePill(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

class LoadingIndicator : public ui::StatelessWidget {
 public:
  explicit LoadingIndicator(double strokeWidth = 2, ui::Key key = {})
      : StatelessWidget(std::move(key)), strokeWidth(strokeWidth) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  double strokeWidth;
};

}  // namespace tess::app
