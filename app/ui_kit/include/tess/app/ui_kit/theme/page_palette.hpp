#pragma once
// The colours of the pages drawn with fixed roles (the note page, its transcript and sheets): each
// role has a light and a dark value and reads as the one of the brightness the app is drawn in.
// A page calls `followPageBrightness(context)` at the top of its build: that reads the theme (so
// the page rebuilds when it changes) and sets the brightness its children's colours read.
#include "tess/toolkit/style.hpp"

namespace tess::ui {
class BuildContext;
}

namespace tess::app::page_palette {

// Whether the pages are drawn dark (the last brightness a page followed; light at start).
bool isDark();
void setDark(bool dark);
void followPageBrightness(ui::BuildContext& context);

struct ThemedColor {
  ui::Color light;
  ui::Color dark;
  ui::Color value() const { return isDark() ? dark : light; }
  operator ui::Color() const { return value(); }  // NOLINT: reads as a colour wherever one is expected
  ui::Color withOpacity(double opacity) const { return value().withOpacity(opacity); }
  ui::Color withAlpha(int a) const { return value().withAlpha(a); }
};

inline const ThemedColor page{ui::Color(0xFFFFFFFF), ui::Color(0xFF121116)};     // a page's ground
inline const ThemedColor card{ui::Color(0xFFFFFFFF), ui::Color(0xFF1E1D24)};     // cards and sheets on it
inline const ThemedColor surface{ui::Color(0xFFF4F3F8), ui::Color(0xFF26252D)};  // quiet fills
inline const ThemedColor ink{ui::Color(0xFF1C1B1F), ui::Color(0xFFF2F1F6)};
inline const ThemedColor muted{ui::Color(0xFF6B6B76), ui::Color(0xFFA9A8B4)};
inline const ThemedColor accent{ui::Color(0xFF4B3FD8), ui::Color(0xFF8F86FF)};
inline const ThemedColor danger{ui::Color(0xFFB3261E), ui::Color(0xFFF2B8B5)};
inline const ThemedColor warningBg{ui::Color(0xFFFFF4E5), ui::Color(0xFF3A2E17)};
inline const ThemedColor line{ui::Color(0xFFE4E2EC), ui::Color(0xFF34333C)};  // borders and rules
inline const ThemedColor handle{ui::Color(0xFFD9D8E0), ui::Color(0xFF4A4953)};  // a sheet's grip
// A text field's typed text and hint, or a text, where it sets no colour of its own: when light,
// the ink and hint grey the device draws them in; when dark, the palette's ink and muted.
inline const ThemedColor fieldInk{ui::Color(0xFF000000), ink.dark};
inline const ThemedColor fieldHint{ui::Color(0x4D3C3C43), muted.dark};

}  // namespace tess::app::page_palette
