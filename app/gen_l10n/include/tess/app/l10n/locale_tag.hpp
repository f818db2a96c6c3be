#pragma once

#include <stdexcept>
#include <string>

namespace tess::app {

// A locale as the catalogue reads it: language, optional script and country.
// Deprecated codes are replaced on construction ("in" reads as "id", "iw" as "he",
// "mo" as "ro"; the region "DD" as "DE", "ZR" as "CD" and so on).
class LocaleTag {
 public:
  explicit LocaleTag(std::string languageCode, std::string countryCode = {},
                     std::string scriptCode = {});

  const std::string& languageCode() const { return languageCode_; }
  const std::string& countryCode() const { return countryCode_; }
  const std::string& scriptCode() const { return scriptCode_; }

  // Language, script and country joined by "_", empty parts left out ("he_IL").
  std::string toString() const;

  bool operator==(const LocaleTag&) const = default;

 private:
  std::string languageCode_;
  std::string countryCode_;
  std::string scriptCode_;
};

// Raised by lookupAppLocalizations for a language the catalogue does not have.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  explicit UnsupportedLocaleError(const LocaleTag& locale);
};

}  // namespace tess::app
