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
