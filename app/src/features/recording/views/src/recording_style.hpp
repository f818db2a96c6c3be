#pragma once
// Colours and icons the recording screens share.

#include <functional>
#include <memory>
#include <string>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/style.hpp>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"

namespace tess::app::recording::style {

// Each role has a light and a dark value and reads as the one of the brightness the app is drawn
// in (the screens follow the theme at the top of their builds).
using page_palette::ThemedColor;
inline const ThemedColor kBrand{ui::Color(0xFF4B3FD8), ui::Color(0xFF8F86FF)};
inline const ThemedColor kError{ui::Color(0xFFD93B3B), ui::Color(0xFFF26B6B)};
inline const ThemedColor kLightError{ui::Color(0xFFFDECEC), ui::Color(0xFF4A1F22)};
inline const ThemedColor kWarning{ui::Color(0xFFE8A317), ui::Color(0xFFE1AB11)};
inline const ThemedColor kText{ui::Color(0xFF1C1C28), ui::Color(0xFFF2F1F6)};
inline const ThemedColor kMuted{ui::Color(0xFF8A8A99), ui::Color(0xFF8E8D99)};
inline const ThemedColor kSecondaryText{ui::Color(0xFF5C5C6B), ui::Color(0xFFA9A8B4)};
inline const ThemedColor kSurface{ui::Color(0xFFFFFFFF), ui::Color(0xFF1E1D24)};
inline const ThemedColor kBorder{ui::Color(0xFFE2E2EA), ui::Color(0xFF34333C)};
inline const ThemedColor kNeutralGrey{ui::Color(0xFFD5D5DD), ui::Color(0xFF4A4953)};
inline const ThemedColor kBrandTint{ui::Color(0xFFF1F0FF), ui::Color(0xFF2A2550)};  // the option rows' icon circles

// A Phosphor icon by name, regular or filled (the asset folders add the "-fill" of the files).
inline ui::IconData icon(const std::string& name, bool fill = false) {
  return ui::IconData{std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + ".svg"};
}

// The screen's message catalogue (English when none is installed above it).
struct Texts {
  const AppLocalizations* l = nullptr;
  std::unique_ptr<AppLocalizations> own;
  const AppLocalizations* operator->() const { return l; }
};
inline Texts textsOf(ui::BuildContext& context) {
  Texts t;
  t.l = ui::Localizations::of<AppLocalizations>(context);
  if (!t.l) {
    t.own = lookupAppLocalizations(LocaleTag("en"));
    t.l = t.own.get();
  }
  return t;
}

inline void afterFrame(std::function<void()> fn) {
  if (auto* view = ui::RenderView::maybeInstance()) {
    view->addPostFrameCallback([fn = std::move(fn)](Duration) { fn(); });
    view->scheduleFrame();
  } else {
    fn();
  }
}

}  // namespace tess::app::recording::style
