#pragma once
// Small building blocks of the shell's own screens (error pages, placeholders, start-up screens).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tess/toolkit/basic.hpp"

namespace tess::app {

namespace shell_icons {
ui::IconData warningCircle();
ui::IconData house();
ui::IconData clockwiseArrow();
ui::IconData counterClockwiseArrow();
ui::IconData upArrow();
ui::IconData leftCaret();
}  // namespace shell_icons

// A filled button with an optional leading icon.
ui::WidgetPtr ShellFilledButton(std::string label, std::function<void()> onPressed,
                                std::optional<ui::IconData> icon = std::nullopt, bool enabled = true);
// A page with a top bar holding the title, and a body.
ui::WidgetPtr ShellPage(std::string title, ui::WidgetPtr body);

}  // namespace tess::app
