#pragma once
// The message catalogue of the current interface locale, for the shell's screens.

#include <string>

namespace tess::app {

class AppLocalizations;

// The catalogue the app frame last chose (English until then).
const AppLocalizations& shellText();
void setShellLocale(const std::string& localeName);

}  // namespace tess::app
