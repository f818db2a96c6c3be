#pragma once
// Circular icon buttons. None of them fires a haptic.
//   IconButtonContainer: a 40 r tap target holding a 36 r circle on `backgroundElevated` with a
//     1 px `borderDefault` outline and the icon at 18 sp (default colour `textPrimary`).
//   ReusableBackButton / ReusableCloseButton / AppBarBackButton: its fixed forms.
//   IconHolderButton: the filled 40 r back button at the head of full-screen pages.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

class IconButtonContainer : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string icon;  // icon asset path
    std::function<void()> onTap;
    std::optional<ui::Color> iconColor;
    std::optional<std::string> semanticLabel;
  };
  explicit IconButtonContainer(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

// "assets/icons/phosphor/regular/caret-left.svg".
class ReusableBackButton : public ui::StatelessWidget {
 public:
  explicit ReusableBackButton(std::function<void()> onPressed, ui::Key key = {})
      : StatelessWidget(std::move(key)), onPressed(std::move(onPressed)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::function<void()> onPressed;
};

// "assets/icons/phosphor/bold/x.svg".
class ReusableCloseButton : public ui::StatelessWidget {
 public:
  explicit ReusableCloseButton(std::function<void()> onPressed, ui::Key key = {})
      : StatelessWidget(std::move(key)), onPressed(std::move(onPressed)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::function<void()> onPressed;
};

// The back arrow of app bars: `onPressed`, or without one, pops the current route when the
// navigator can pop (a pop the route refuses is ignored).
class AppBarBackButton : public ui::StatelessWidget {
 public:
  explicit AppBarBackButton(std::function<void()> onPressed = {}, ui::Key key = {})
      : StatelessWidget(std::move(key)), onPressed(std::move(onPressed)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::function<void()> onPressed;
};

// A 40 r circle on `backgroundSecondary` with a 1 px `borderDefault` border and the icon at 20 sp
// in `textPrimary`; pages pass "assets/icons/phosphor/regular/caret-left.svg".
class IconHolderButton : public ui::StatelessWidget {
 public:
  IconHolderButton(std::string icon, std::function<void()> onTap, ui::Key key = {})
      : StatelessWidget(std::move(key)), icon(std::move(icon)), onTap(std::move(onTap)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::string icon;
  std::function<void()> onTap;
};

}  // namespace tess::app
