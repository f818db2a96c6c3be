#pragma once
// What the note page's views share: the texts, the colours and a few small pieces.
#include <string>

#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;

const AppLocalizations& detailText(ui::BuildContext& context);

namespace detail_style {
inline const ui::Color ink = ui::Color(0xFF1C1B1F);
inline const ui::Color muted = ui::Color(0xFF6B6B76);
inline const ui::Color accent = ui::Color(0xFF4B3FD8);
inline const ui::Color danger = ui::Color(0xFFB3261E);
inline const ui::Color warningBg = ui::Color(0xFFFFF4E5);
inline const ui::Color surface = ui::Color(0xFFF4F3F8);
}  // namespace detail_style

ui::WidgetPtr detailIcon(const std::string& asset, double size, ui::Color color);

}  // namespace tess::app
