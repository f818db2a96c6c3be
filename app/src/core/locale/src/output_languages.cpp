#include "tess/app/core/locale/output_languages.hpp"

#include <array>

#include "tess/app/l10n/locale_tag.hpp"

namespace tess::app {
namespace {

constexpr std::array<OutputLanguage, 84> kOutputLanguages = {{
    {"auto", "Auto"},
    {"af", "Afrikaans"},
    {"am", "አማርኛ (Amharic)"},
    {"ar", "العربية (Arabic)"},
    {"as", "অসমীয়া (Assamese)"},
    {"az", "Azərbaycan (Azerbaijani)"},
    {"be", "Беларуская (Belarusian)"},
    {"bg", "Български (Bulgarian)"},
    {"bn", "বাংলা (Bengali)"},
    {"bs", "Bosanski (Bosnian)"},
    {"ca", "Català (Catalan)"},
    {"cs", "Čeština (Czech)"},
    {"cy", "Cymraeg (Welsh)"},
    {"da", "Dansk (Danish)"},
    {"de", "Deutsch (German)"},
    {"el", "Ελληνικά (Greek)"},
    {"en", "English"},
    {"es", "Español (Spanish)"},
    {"et", "Eesti (Estonian)"},
    {"fa", "فارسی (Persian)"},
    {"fi", "Suomi (Finnish)"},
    {"fr", "Français (French)"},
    {"gl", "Galego (Galician)"},
    {"gu", "ગુજરાતી (Gujarati)"},
    {"ha", "Hausa"},
    {"he", "עברית (Hebrew)"},
    {"hi", "हिन्दी (Hindi)"},
    {"hr", "Hrvatski (Croatian)"},
    {"hu", "Magyar (Hungarian)"},
    {"hy", "Հայերեն (Armenian)"},
    {"id", "Bahasa Indonesia (Indonesian)"},
    {"is", "Íslenska (Icelandic)"},
    {"it", "Italiano (Italian)"},
    {"ja", "日本語 (Japanese)"},
    {"jw", "Basa Jawa (Javanese)"},
    {"ka", "ქართული (Georgian)"},
    {"kk", "Қазақша (Kazakh)"},
    {"kn", "ಕನ್ನಡ (Kannada)"},
    {"ko", "한국어 (Korean)"},
    {"lb", "Lëtzebuergesch (Luxembourgish)"},
    {"ln", "Lingála (Lingala)"},
    {"lt", "Lietuvių (Lithuanian)"},
    {"lv", "Latviešu (Latvian)"},
    {"mi", "Te Reo Māori (Māori)"},
    {"mk", "Македонски (Macedonian)"},
    {"ml", "മലയാളം (Malayalam)"},
    {"mn", "Монгол (Mongolian)"},
    {"mr", "मराठी (Marathi)"},
    {"ms", "Bahasa Melayu (Malay)"},
    {"mt", "Malti (Maltese)"},
    {"my", "မြန်မာ (Burmese)"},
    {"ne", "नेपाली (Nepali)"},
    {"nl", "Nederlands (Dutch)"},
    {"no", "Norsk (Norwegian)"},
    {"oc", "Occitan"},
    {"pa", "ਪੰਜਾਬੀ (Punjabi)"},
    {"pl", "Polski (Polish)"},
    {"ps", "پښتو (Pashto)"},
    {"pt", "Português (Portuguese)"},
    {"pt_BR", "Português Brasil (Brazilian Portuguese)"},
    {"ro", "Română (Romanian)"},
    {"ru", "Русский (Russian)"},
    {"sd", "سنڌي (Sindhi)"},
    {"si", "සිංහල (Sinhala)"},
    {"sk", "Slovenčina (Slovak)"},
    {"sl", "Slovenščina (Slovenian)"},
    {"sq", "Shqip (Albanian)"},
    {"sr", "Српски (Serbian)"},
    {"sv", "Svenska (Swedish)"},
    {"sw", "Kiswahili (Swahili)"},
    {"ta", "தமிழ் (Tamil)"},
    {"te", "తెలుగు (Telugu)"},
    {"tg", "Тоҷикӣ (Tajik)"},
    {"th", "ไทย (Thai)"},
    {"tl", "Tagalog"},
    {"tr", "Türkçe (Turkish)"},
    {"uk", "Українська (Ukrainian)"},
    {"ur", "اردو (Urdu)"},
    {"uz", "Oʻzbek (Uzbek)"},
    {"vi", "Tiếng Việt (Vietnamese)"},
    {"yo", "Yorùbá"},
    {"yue", "粵語 (Cantonese)"},
    {"zh", "中文 (Chinese)"},
    {"zh_TW", "繁體中文 (Traditional Chinese)"},
}};

// The table code whose current form is `language` ("jv" -> "jw"), when the table keeps a
// deprecated code for it.
const OutputLanguage* entryForCanonicalLanguage(const std::string& language) {
  for (const OutputLanguage& entry : kOutputLanguages) {
    if (entry.code.find('_') != std::string_view::npos) continue;
    if (LocaleTag(std::string(entry.code)).languageCode() == language) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const OutputLanguage> outputLanguageNames() { return kOutputLanguages; }

const std::string_view* outputLanguageName(std::string_view code) {
  for (const OutputLanguage& entry : kOutputLanguages) {
    if (entry.code == code) return &entry.name;
  }
  return nullptr;
}

std::string outputLocaleCode(const LocaleTag& locale) {
  if (!locale.countryCode().empty()) {
    std::string key = locale.languageCode() + "_" + locale.countryCode();
    if (outputLanguageName(key)) return key;
  }
  if (outputLanguageName(locale.languageCode())) return locale.languageCode();
  // A deprecated table code ("jw") reads in its current form once it is a locale; send the
  // code the table (and the back end) knows.
  if (const OutputLanguage* entry = entryForCanonicalLanguage(locale.languageCode())) {
    return std::string(entry->code);
  }
  return locale.languageCode();
}

std::string getLocaleDisplayName(const LocaleTag& locale) {
  if (locale.languageCode() == "pt") {
    return locale.countryCode() == "BR" ? "Português (Brasil)" : "Português (Portugal)";
  }
  if (const std::string_view* name = outputLanguageName(locale.languageCode())) return std::string(*name);
  return locale.languageCode();
}

std::string extractNativeName(std::string_view code) {
  const std::string_view* found = outputLanguageName(code);
  const std::string_view name = found ? *found : code;
  const std::size_t cut = name.find(" (");
  if (cut != std::string_view::npos && cut > 0) return std::string(name.substr(0, cut));
  return std::string(name);
}

}  // namespace tess::app
