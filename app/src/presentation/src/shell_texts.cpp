/*
 * Looks up the interface texts for a widget: the catalogue its context provides, or else an
 * English one that is built on first need and kept for the program's life.
 */
#include "tess/app/presentation/shell_texts.hpp"

#include <memory>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

const AppLocalizations& shellText(ui::BuildContext& context) {
  if (const auto* l = ui::Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

}  // namespace tess::app
