#pragma once
// The settings sheet and its pages: the sheet with its sections, the "General", "Your Content"
// and "Summary Preferences" sub-sheets, the language pickers, the theme mode, the default summary
// length, the custom vocabulary, the account page and the account deletion.
#include <any>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/l10n/locale_tag.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}
namespace tess::cloud {
class DocumentStore;
struct User;
}

namespace tess::app {

class LoggingEvent;

// ---- Theme mode (kept on the device under "theme_mode").
enum class ThemeMode { system, light, dark };
std::string themeModeName(ThemeMode mode);
ThemeMode themeModeFromName(const std::optional<std::string>& name);  // system for anything unknown

class ThemeModeController : public Notifier<ThemeMode> {
 public:
  static constexpr const char* preferenceKey = "theme_mode";
  ThemeMode build() override;
  // Sets the state at once, stores the mode's name and reports the "app_theme_mode" property.
  void setThemeMode(ThemeMode mode);
};
extern const NotifierProvider<ThemeModeController> themeModeControllerProvider;

// How the settings screens open a page by its location ("/account"); the app binds it to its
// router. Unbound, the router above the tapped row is used.
void setSettingsRouteOpener(std::function<Future<std::any>(const std::string& location)> open);
Future<std::any> openSettingsRoute(ui::BuildContext& context, const std::string& location);

// Whether a row of the interface-language picker stands for the current locale: a plain row also
// stands for a current locale with a country that has no row of its own (en_DE marks "en").
bool isCurrentInterfaceLocale(const LocaleTag& row, const LocaleTag& current);

// The summary-language sheet: the output-language table ("Auto" first while the auto-detect flag
// is on), the current choice checked. A new choice is logged as "output_language_changed" with
// `source` ("settings", "translate_sheet") and stored through the locale notifier.
Future<void> showOutputLanguagePickerSheet(ui::BuildContext& context, ProviderContainer& container, std::string source);

// Whether a picker row stays for a search text: the lower-cased search (in any script) is part of
// the lower-cased label or code. An empty search keeps every row.
bool languagePickerMatches(const std::string& search, const std::string& label, const std::string& code);

// ---- The settings sheet.
struct SettingsPage {
  // Opens the sheet from a screen; completes when it has closed.
  static Future<void> show(ui::BuildContext& context);
  // The sheet's content, for whoever opens it as a modal sheet.
  static ui::WidgetPtr sheet(ui::BuildContext& context);
};

// ---- Custom vocabulary: the user's words, kept in "users/{uid}.customVocabulary" and in
// "users/{uid}/preferences/jargon.terms".
struct CustomVocabulary {
  static constexpr std::size_t maxTermLength = 50;
  static constexpr std::size_t maxTerms = 100;
  // Trimmed, non-empty, at most 50 UTF-16 units, unique without regard to case (first wins),
  // at most 100, in order of first appearance.
  static std::vector<std::string> normalize(const std::vector<std::string>& terms);
  // Each document's list after a change: the added terms first, then its stored terms that were
  // neither removed nor added again (compared in lower case); normalised.
  static std::vector<std::string> applyDelta(const std::vector<std::string>& stored, const std::vector<std::string>& previous,
                                             const std::vector<std::string>& next);
  // The list the user sees: the user document's list followed by the jargon document's.
  static Future<std::vector<std::string>> read(std::shared_ptr<cloud::DocumentStore> store, std::string uid);
  // The same, live: a new list whenever either document changes (once both were read); a copy
  // whose stream fails is reported and counts as empty.
  static Stream<std::vector<std::string>> watch(std::shared_ptr<cloud::DocumentStore> store, std::string uid);
  // Writes the change from `previous` to `next` into both documents in one batch; nothing when
  // no term was added or removed.
  static Future<void> save(std::shared_ptr<cloud::DocumentStore> store, std::string uid, std::vector<std::string> previous,
                           std::vector<std::string> next);
};

// The signed-in user's words with the editing rules; the page, the add sheet and other features
// (chat suggestions) change them through it.
class CustomVocabularyController : public AsyncNotifier<std::vector<std::string>> {
 public:
  Future<std::vector<std::string>> build() override;
  // Trimmed; false for an empty term, nobody signed in, a term over 50 characters, a duplicate
  // (without regard to case) or a full list, each but the first with its error banner. The list
  // changes at once and goes back (with a banner) when the save fails.
  Future<bool> addWord(std::string term);
  // Removes every entry equal to the term; a failed save puts the list back.
  Future<void> removeWord(std::string term);
  ~CustomVocabularyController() override;

 private:
  Future<bool> change(std::vector<std::string> old, std::vector<std::string> next);
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};
extern const AsyncNotifierProvider<CustomVocabularyController> customVocabularyControllerProvider;

// The sheet that adds one word; the transcript editor opens it with the word filled in.
struct CustomVocabularyAddSheet {
  static Future<void> show(ui::BuildContext& context, std::optional<std::string> initialTerm = std::nullopt);
};

// Group keys of the filled vocabulary page: "A".."Z" by first letter, "#" for the rest (last).
std::vector<std::pair<std::string, std::vector<std::string>>> groupVocabulary(std::vector<std::string> terms);

class CustomVocabularyPage : public ui::StatefulWidget {
 public:
  explicit CustomVocabularyPage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

// ---- Account.
std::string truncateUserId(const std::string& id);

class AccountPage : public ui::StatefulWidget {
 public:
  explicit AccountPage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

enum class DeleteAccountSurveyReason { tooExpensive, noValue, technicalIssues };
std::string storedValue(DeleteAccountSurveyReason reason);

struct DeleteAccountSurveyResult {
  std::optional<DeleteAccountSurveyReason> reason;
  std::optional<std::string> freeText;
};

class DeleteAccountSurveyPage : public ui::StatefulWidget {
 public:
  explicit DeleteAccountSurveyPage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

// The deletion flow of the account page's "Delete Account" row.
Future<void> handleDeleteAccountTap(ui::BuildContext& context);
// What a failed deletion logs: "delete_account_cancelled" for a cancelled re-authentication,
// else "delete_account_failed" with the failure's code and type name; both with the method the
// re-authentication of `user` used.
LoggingEvent deleteAccountFailureEvent(std::exception_ptr failure, const std::optional<cloud::User>& user);

}  // namespace tess::app
