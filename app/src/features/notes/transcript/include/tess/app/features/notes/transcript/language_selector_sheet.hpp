#pragma once
// The sheet that asks which language a recording, an imported file, a video link or a note's
// audio is in: a search, the current language on top, the likely languages, then all the others
// by name. It hands the choice to its opener, which closes it.
#include <functional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class LocaleTag;

enum class LanguagePickerContext { recording, audioRecording, youtube, import };

// "Auto" is offered for imports, and for recordings while automatic detection is on.
bool languagePickerShowsAuto(LanguagePickerContext context, bool autoDetectFlag);
// The likely languages: "auto" first when offered (and not current); for imports the recent note
// languages alone; otherwise the interface, output and region languages, then the recent ones.
std::vector<std::string> languageSelectorLikelyCodes(const std::string& current, LanguagePickerContext context,
                                                     bool showAuto, const LocaleTag& appLocale,
                                                     const LocaleTag& outputLocale, const std::vector<std::string>& recent);

struct LanguageSelectorRows {
  std::string current;              // shown first and checked
  std::vector<std::string> likely;  // then these, then a divider
  std::vector<std::string> others;  // "auto" first, the rest by name
  std::vector<std::string> found;   // while searching: only these, in table order
};
// The current code is `currentLanguage` when offered, else "en". The query is used as typed.
LanguageSelectorRows languageSelectorRows(const std::string& currentLanguage, bool showAuto,
                                          const std::vector<std::string>& likely, const std::string& query);

struct LanguageSelectorSheetArgs {
  std::string currentLanguage;
  LanguagePickerContext pickerContext = LanguagePickerContext::recording;
  // The chosen code, its name and an empty text; the opener closes the sheet.
  std::function<Future<void>(const std::string& code, const std::string& name, const std::string& extra)>
      onLanguageSelected;
};
ui::WidgetPtr LanguageSelectorSheet(LanguageSelectorSheetArgs args);
// Opens it over the page (root navigator); completes once it has closed.
Future<void> showLanguageSelectorSheet(ui::BuildContext& context, LanguageSelectorSheetArgs args);
// The recording screen's picker: a choice goes to `chosen`, then the sheet closes.
void pickRecordingLanguage(ui::BuildContext& context, const std::string& current,
                           std::function<void(const std::string&)> chosen);

}  // namespace tess::app
