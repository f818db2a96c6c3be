#include "tess/app/presentation/shell_texts.hpp"

#include <memory>

#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {
std::unique_ptr<AppLocalizations>& current() {
  static std::unique_ptr<AppLocalizations> catalogue = lookupAppLocalizations(LocaleTag("en"));
  return catalogue;
}
}  // namespace

const AppLocalizations& shellText() { return *current(); }

void setShellLocale(const std::string& localeName) {
  if (localeName == current()->localeName()) return;
  auto sep = localeName.find_first_of("_-");
  LocaleTag tag = sep == std::string::npos ? LocaleTag(localeName) : LocaleTag(localeName.substr(0, sep), localeName.substr(sep + 1));
  try {
    current() = lookupAppLocalizations(tag);
  } catch (...) {
    current() = lookupAppLocalizations(LocaleTag("en"));
  }
}

}  // namespace tess::app
