#pragma once
// Colours and icons the recording screens share.

#include <string>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/style.hpp>

namespace tess::app::recording::style {

inline const ui::Color kBrand(0xFF4B3FD8);
inline const ui::Color kError(0xFFD93B3B);
inline const ui::Color kLightError(0xFFFDECEC);
inline const ui::Color kWarning(0xFFE8A317);
inline const ui::Color kText(0xFF1C1C28);
inline const ui::Color kMuted(0xFF8A8A99);
inline const ui::Color kSecondaryText(0xFF5C5C6B);
inline const ui::Color kSurface(0xFFFFFFFF);
inline const ui::Color kBorder(0xFFE2E2EA);
inline const ui::Color kNeutralGrey(0xFFD5D5DD);

// A Phosphor icon by name, regular or filled.
inline ui::IconData icon(const std::string& name, bool fill = false) {
  return ui::IconData{std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + (fill ? "-fill" : "") + ".svg"};
}

}  // namespace tess::app::recording::style
