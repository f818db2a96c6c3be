/*
 * Declares a concrete class for each supported language, so that a catalogue can be built and
 * recognised by type. The classes hold no texts: each passes a locale name and a catalogue name to
 * the AppLocalizations constructor, which picks the table to read. The two Portuguese classes are
 * written out because one derives from the other and must name a different catalogue.
 */
#pragma once

// The catalogue of each supported language. Each class is constructed with its
// locale name (default: its language code); the Brazilian one derives from the
// European Portuguese one and falls back to it for the texts it does not change.

#include <string>
#include <string_view>
#include <utility>

#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

// The two names are independent: AppLocalizationsEn("en_GB") reports "en_GB" and uses it for the
// plural rules, but still reads the "en" table.
#define TESS_L10N_LANGUAGE(Class, code)                                  \
  class Class : public AppLocalizations {                               \
   public:                                                               \
    explicit Class(std::string localeName = code)                        \
        : AppLocalizations(std::move(localeName), code) {}               \
  };

// A class is reachable by locale only through its entry in the lookup's language list, so a new
// language needs both.
TESS_L10N_LANGUAGE(AppLocalizationsAf, "af")
TESS_L10N_LANGUAGE(AppLocalizationsAr, "ar")
TESS_L10N_LANGUAGE(AppLocalizationsCs, "cs")
TESS_L10N_LANGUAGE(AppLocalizationsDe, "de")
TESS_L10N_LANGUAGE(AppLocalizationsEl, "el")
TESS_L10N_LANGUAGE(AppLocalizationsEn, "en")
TESS_L10N_LANGUAGE(AppLocalizationsEs, "es")
TESS_L10N_LANGUAGE(AppLocalizationsFr, "fr")
TESS_L10N_LANGUAGE(AppLocalizationsHi, "hi")
TESS_L10N_LANGUAGE(AppLocalizationsHu, "hu")
TESS_L10N_LANGUAGE(AppLocalizationsId, "id")
TESS_L10N_LANGUAGE(AppLocalizationsIs, "is")
TESS_L10N_LANGUAGE(AppLocalizationsIt, "it")
TESS_L10N_LANGUAGE(AppLocalizationsJa, "ja")
TESS_L10N_LANGUAGE(AppLocalizationsKo, "ko")
TESS_L10N_LANGUAGE(AppLocalizationsMs, "ms")
TESS_L10N_LANGUAGE(AppLocalizationsNl, "nl")
TESS_L10N_LANGUAGE(AppLocalizationsPl, "pl")
TESS_L10N_LANGUAGE(AppLocalizationsRo, "ro")
TESS_L10N_LANGUAGE(AppLocalizationsRu, "ru")
TESS_L10N_LANGUAGE(AppLocalizationsSr, "sr")
TESS_L10N_LANGUAGE(AppLocalizationsSv, "sv")
TESS_L10N_LANGUAGE(AppLocalizationsTe, "te")
TESS_L10N_LANGUAGE(AppLocalizationsTl, "tl")
TESS_L10N_LANGUAGE(AppLocalizationsTr, "tr")
TESS_L10N_LANGUAGE(AppLocalizationsUk, "uk")
TESS_L10N_LANGUAGE(AppLocalizationsVi, "vi")
TESS_L10N_LANGUAGE(AppLocalizationsZh, "zh")

#undef TESS_L10N_LANGUAGE

class AppLocalizationsPt : public AppLocalizations {
 public:
  explicit AppLocalizationsPt(std::string localeName = "pt")
      : AppLocalizations(std::move(localeName), "pt") {}

 protected:
  // Lets a regional subclass name its own catalogue while staying a Portuguese type.
  AppLocalizationsPt(std::string localeName, std::string_view catalogue)
      : AppLocalizations(std::move(localeName), catalogue) {}
};

class AppLocalizationsPtBr : public AppLocalizationsPt {
 public:
  explicit AppLocalizationsPtBr(std::string localeName = "pt_BR")
      : AppLocalizationsPt(std::move(localeName), "pt_BR") {}
};

}  // namespace tess::app
