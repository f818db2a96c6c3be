/*
 * Looks the catalogue up anew on each call; the fallback is built once, on first need, and kept
 * until the program ends.
 */
#include "l10n.hpp"

#include <memory>

#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/media_query.hpp>

namespace tess::app::shared_detail {

const AppLocalizations& l10nOf(ui::BuildContext& context) {
  if (const auto* l = ui::Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

}  // namespace tess::app::shared_detail
