#pragma once
// Small layout widgets: a numeric badge, a hairline divider and the bottom safe-area spacer.

#include <optional>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

// The decimal count in label12, centred in a pill at least 16 sp wide (one digit shows as a
// circle, longer counts stretch).
class CountBadge : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    long long count = 0;
    ui::Color backgroundColor;
    ui::Color textColor;
  };
  explicit CountBadge(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

// A full-width line of `thickness` in `color` (default textPrimary at 10 %).
class ReusableDivider : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    double thickness = 1;
    std::optional<ui::Color> color;
  };
  explicit ReusableDivider(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ReusableDivider() : ReusableDivider(Args{}) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

// An empty box as high as the screen's bottom safe-area inset plus `extraHeight`.
class BottomInsetSpacer : public ui::StatelessWidget {
 public:
  explicit BottomInsetSpacer(double extraHeight = 0, ui::Key key = {})
      : StatelessWidget(std::move(key)), extraHeight(extraHeight) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  double extraHeight;
};

}  // namespace tess::app
