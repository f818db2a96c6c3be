// The settings sheet, its "General", "Your Content" and "Summary Preferences" sub-sheets, the
// language pickers, the theme mode and the default summary length.
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/stats/usage_stats.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "settings_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/logging/events/output_language_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/detail/customize_summary_sheet.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/settings/community.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/features/notifications/notification_permission_notifier.hpp"
#include "tess/app/features/settings/notification_settings_tile.hpp"
#include "tess/app/features/settings/default_summary_length.hpp"
#include "tess/app/features/settings/title_format.hpp"
#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_text_field.hpp"
#include "tess/app/shared/widgets/web_view_bottom_sheet.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/settings/haptics_controller.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tess::app {

using namespace tess::ui;
namespace su = settings_ui;

// ---------------------------------------------------------------------------------------------
// Theme mode

std::string themeModeName(ThemeMode mode) {
  // The names "light", "dark" and "system" are what gets stored and what themeModeFromName reads
  // back, so a name changed here has to change there too, or a stored choice falls back to system.
  // The system case leaves the switch and shares the final return, which also answers for a value
  // outside the enumerators.
  switch (mode) {
    case ThemeMode::light: return "light";
    case ThemeMode::dark: return "dark";
    case ThemeMode::system: break;
  }
  return "system";
}

// An empty optional compares unequal to each literal, so a preference that was never stored ends
// at system without a test of its own. The match is exact: "dark" gives dark, while "Dark" or an
// unknown name gives system.
ThemeMode themeModeFromName(const std::optional<std::string>& name) {
  if (name == "light") return ThemeMode::light;
  if (name == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

// The starting mode comes straight from the stored preference. A std::exception from the provider
// or from the read itself counts as "nothing stored", so a store that cannot be read gives the
// system theme instead of an error in this notifier.
ThemeMode ThemeModeController::build() {
  try {
    return themeModeFromName(ref().read(sharedPrefsServiceProvider)->getString(preferenceKey));
  } catch (const std::exception&) {
    return ThemeMode::system;
  }
}

// The state changes first, so the new theme does not wait for the disk. A failed write is reported
// but does not take the state back: the choice then holds while this state lives, and the next
// build() reads whatever was stored before.
void ThemeModeController::setThemeMode(ThemeMode mode) {
  setState(mode);
  const std::string name = themeModeName(mode);
  try {
    ref().read(sharedPrefsServiceProvider)
        ->setString(preferenceKey, name)
        .then([](bool kept) {
          // The store can answer false without throwing, and catchError does not see that case. An
          // exception is made up for it here so that it reaches the same report as a real error.
          if (!kept)
            recordError(std::make_exception_ptr(std::runtime_error("preference not stored")), StackTrace{}, "Failed to persist theme mode");
        })
        .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "Failed to persist theme mode"); })
        .ignore();
  } catch (const std::exception&) {
    // Reached when the provider or the call throws before there is a future whose error could be
    // caught. Together with the false answer and the failed future, this covers the three ways the
    // write can go wrong, all under one message.
    recordError(std::current_exception(), StackTrace{}, "Failed to persist theme mode");
  }
  try {
    // The analytics property is best effort: a null service is skipped, and both a thrown
    // std::exception and a failed future are dropped without a report. It has its own try block
    // after the write, so that trouble in analytics cannot keep the preference from being stored.
    // For dark the property sent is app_theme_mode with the value "dark".
    if (auto logging = ref().read(loggingServiceProvider))
      logging->setUserProperties(nlohmann::ordered_json{{"app_theme_mode", name}}).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

const NotifierProvider<ThemeModeController> themeModeControllerProvider({.name = "themeModeControllerProvider"});

namespace {
// Holds the one replaceable opener in a function-local static, which is built on first use, so
// setting it does not depend on the order in which static objects of different sources are
// initialized. It starts as an empty std::function, which openSettingsRoute tests as false.
std::function<Future<std::any>(const std::string&)>& routeOpener() {
  static std::function<Future<std::any>(const std::string&)> open;
  return open;
}
}  // namespace

// Replaces the opener set before; there is one at a time for the whole process. Passing an empty
// function brings back the router of the context.
void setSettingsRouteOpener(std::function<Future<std::any>(const std::string& location)> open) { routeOpener() = std::move(open); }

// An opener that has been set takes every location and the context is then not used at all.
// Without one the location is pushed on the context's own router. Either way the caller gets the
// future of the opened route and decides whether to wait for it.
Future<std::any> openSettingsRoute(BuildContext& context, const std::string& location) {
  if (routeOpener()) return routeOpener()(location);
  return Router::of(context).push(location);
}

namespace {
// Lower case for any script (Greek, Cyrillic, ...), not only for ASCII letters.
std::string unicodeLower(const std::string& text) {
  // The root locale keeps the result independent of the device language. Under Turkish rules a
  // capital "I" would become a dotless "ı", and typing "ITALIAN" would no longer find "Italian".
  // toUTF8String appends to the string, so it has to start empty.
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}
}  // namespace

// A row matches when the search text occurs anywhere in its label or its code, ignoring case: "FR"
// becomes "fr" and finds "Français" by both. Nothing else is normalized: "francais" does not find
// "Français", because "ç" stays a different letter, and spaces in the search text count. An empty
// search keeps every row.
bool languagePickerMatches(const std::string& search, const std::string& label, const std::string& code) {
  if (search.empty()) return true;
  const std::string q = unicodeLower(search);
  return unicodeLower(label).find(q) != std::string::npos || unicodeLower(code).find(q) != std::string::npos;
}

// Decides which row carries the check mark, so that one language does not show two. A row with a
// country needs the same country. A row without one stands in for the whole language, unless a
// more exact row exists: with pt_BR current, the row pt is marked if the supported list has no
// pt_BR, and left unmarked if it has.
bool isCurrentInterfaceLocale(const LocaleTag& row, const LocaleTag& current) {
  if (row.languageCode() != current.languageCode()) return false;
  if (!row.countryCode().empty()) return row.countryCode() == current.countryCode();
  // Both sides lack a country here and the languages are already equal, so this is an exact match
  // and the list need not be searched.
  if (current.countryCode().empty()) return true;
  // Looks for a supported locale with exactly the current language and country. If there is one,
  // that row takes the mark and the general row gives way.
  for (const LocaleTag& l : supportedAppLocales())
    if (l.languageCode() == current.languageCode() && l.countryCode() == current.countryCode()) return false;
  return true;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Pickers

// A draggable list sheet with a title, an optional note, a search field and the rows.
constexpr double kPickerMaxSize = 0.9;
// One line of a picker. The label is shown and searched, while the code is what the pick callback
// uses to find its choice again. The selected flag gives the row its check mark and background,
// and both callbacks in this source treat a tap on such a row as no change.
struct PickerRow {
  std::string label;
  std::string code;
  bool selected = false;
};

// The sheet knows nothing about languages: the caller supplies the rows for a search text and the
// action for a picked one. Interface and output language share it that way, and filtering, order
// and selection stay with the caller.
class PickerSheet : public StatefulWidget {
 public:
  PickerSheet(std::string title, std::optional<std::string> note, std::function<std::vector<PickerRow>(const std::string&)> rows,
              std::function<void(const PickerRow&)> onPick)
      : StatefulWidget(Key{}), title(std::move(title)), note(std::move(note)), rows(std::move(rows)), onPick(std::move(onPick)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string title;
  std::optional<std::string> note;
  // Called again in every build with the current search text, so it runs for each change of the
  // search field and should give its rows without side effects. The rows appear in the order
  // returned.
  std::function<std::vector<PickerRow>(const std::string&)> rows;
  // Runs after the sheet has been popped, so it should work with objects that do not belong to the
  // sheet, such as the provider container.
  std::function<void(const PickerRow&)> onPick;
};

class PickerSheetState : public State<PickerSheet> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = su::text(context);
    const auto& p = su::palette(context);
    const bool dark = p.isDark();
    WidgetList list;
    // The vector returned here lives only as long as the loop, while the tap handlers run much
    // later. That is why each handler captures its row by value and not by reference.
    for (const PickerRow& row : widget().rows(search_)) {
      WidgetList cells{su::icon("translate", 20, dark ? p.textTertiary : su::muted),
                       Expanded(Text(row.label, {.style = TextStyle{.fontSize = 16, .color = dark ? p.textPrimary : su::ink}}))};
      if (row.selected) cells.push_back(su::icon("check", 18, dark ? p.accentText : su::accent, PhosphorWeight::bold));
      list.push_back(su::tappable(
          [this, row, &context] {
            // The callback is copied out of the widget before the pop, so that the call below does
            // not have to go through the widget of a sheet that is closing. Picking comes last:
            // the focus is dropped and the sheet is told to close before the choice changes any
            // state.
            auto pick = widget().onPick;
            su::clearFocus();
            Navigator::pop(context);
            pick(row);
          },
          Container({.padding = EdgeInsets::symmetric(20, 12),
                     .color = row.selected ? (dark ? p.accentBackground : Color(0xFFF1EDFF)) : Colors::transparent,
                     .child = Row({.spacing = 12, .children = cells})}),
          row.label));
    }
    WidgetList header{Text(widget().title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                               .color = dark ? p.textPrimary : su::ink},
                                            .textAlign = TextAlign::center})};
    if (widget().note)
      header.push_back(Text(*widget().note, {.style = TextStyle{.fontSize = 13, .color = dark ? p.textTertiary : su::muted},
                                             .textAlign = TextAlign::center}));
    // A sheet as wide as the screen that its title drags between 0.4 and 0.9 of the screen's
    // height, opening at 0.6; under the title the search field and the divider stay, and the rows
    // below them drag the sheet before they scroll. (The field is not part of the dragged header: a press that drags there
    // would give it the focus.) While the keyboard is up the sheet stands on it, and its sizes
    // shrink so that the largest stays below the status bar.
    const MediaQueryData& media = MediaQuery::of(context);
    // The height the keyboard covers, zero while it is down. It is used twice: as the bottom
    // padding that lifts the sheet and as a loss of height in the size computed below. Both have
    // to use the same value, or the sheet's top edge no longer fits under the status bar.
    const double keyboard = media.viewInsets.bottom;
    MediaQueryData room = media;
    // Dividing by the largest share makes that share fill exactly the free room. With a height of
    // 800, a top inset of 50 and a keyboard of 300, the height becomes 450 / 0.9 = 500, and the
    // largest sheet is 0.9 of it, 450. With the keyboard down, 750 / 0.9 is about 833, so the
    // minimum keeps the real 800. The inner maximum stops a negative height when the insets exceed
    // the screen.
    room.size.height =
        std::min(media.size.height, std::max(0.0, media.size.height - media.viewPadding.top - keyboard) / kPickerMaxSize);
    return Padding(EdgeInsets::fromLTRB(0, 0, 0, keyboard),
                   MediaQuery(room, DraggableScrollableSheet(
                                        {.key = ValueKey("picker-draggable-sheet"),
                                         .initialChildSize = 0.6,
                                         .minChildSize = 0.4,
                                         .maxChildSize = kPickerMaxSize,
                                         .decoration = BoxDecoration{.color = dark ? p.backgroundElevated : Colors::white,
                                                                     .borderRadius = BorderRadius::vertical(24, 0)},
                                         .header = Padding(EdgeInsets::fromLTRB(16, 16, 16, 8),
                                                           Column({.mainAxisSize = MainAxisSize::min,
                                                                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                   .spacing = 8,
                                                                   .children = header})),
                                         .pinned = Column(
                                             {.mainAxisSize = MainAxisSize::min,
                                              .crossAxisAlignment = CrossAxisAlignment::stretch,
                                              .children = {Padding(EdgeInsets::fromLTRB(16, 0, 16, 8),
                                                                   AdaptiveSearchBar({.placeholder = l.languagePicker_search(),
                                                                                      .onChanged = [this](const std::string& s) {
                                                                                        // Storing the text inside setState causes a new
                                                                                        // build, which asks the caller for its rows again;
                                                                                        // there is no separate filtered list to keep in
                                                                                        // step.
                                                                                        setState([&] { search_ = s; });
                                                                                      }})),
                                                           Container({.color = dark ? p.borderSubtle : su::line, .height = 1})}}),
                                         // The rows scroll with the sheet: a drag on them moves the
                                         // sheet up to its largest size before they scroll.
                                         .bodyBuilder = [rows = WidgetPtr(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                  .children = list}))](ScrollController& controller) -> WidgetPtr {
                                           // The scroll view has to use the controller handed in
                                           // by the sheet. With one of its own, a drag on the rows
                                           // would scroll them and not move the sheet. The rows
                                           // were built before and are only captured, so the
                                           // builder can run again without making them anew.
                                           return SingleChildScrollView({.key = ValueKey("picker-list"), .controller = &controller}, rows);
                                         }})));
  }

 private:
  // Starts empty, so the first build shows every row the caller offers. It belongs to the state of
  // one open sheet, so a sheet opened later starts with an empty search.
  std::string search_;
};

// Defined down here because it creates a PickerSheetState, which is declared after PickerSheet and
// needs that class complete.
std::unique_ptr<StateBase> PickerSheet::createState() const { return std::make_unique<PickerSheetState>(); }

bool matches(const std::string& search, const std::string& label, const std::string& code) {
  return languagePickerMatches(search, label, code);
}

// Watching the locale rebuilds the tile after a change, so its trailing value follows the choice.
// The locale captured for the tap is the one of that build, and a sheet keeps it as its current
// row for as long as it is open.
WidgetPtr languagePicker(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const LocaleTag current = ref.watch(localeNotifierProvider).appLocale;
  return SettingsTile({.title = l.language(),
                       .onTap =
                           [&context, current] {
                             // The container is looked up at the tap and passed on as a pointer,
                             // because the pick callback runs after the sheet is popped and could
                             // not rely on the sheet's context to find it.
                             auto& container = ProviderScope::containerOf(context);
                             auto* c = &container;
                             showModalBottomSheet<std::any>(
                                 context,
                                 [c, current](BuildContext& sheet) -> WidgetPtr {
                                   const auto& l = su::text(sheet);
                                   return PickerSheet(
                                       l.selectLanguage(), std::nullopt,
                                       [current](const std::string& search) {
                                         // Sorting works on a copy, so the shared list of
                                         // supported locales keeps its order. The names are
                                         // compared with a plain less-than, not with the collation
                                         // rules of a language, and the stable sort leaves equal
                                         // names in the order of the list.
                                         std::vector<LocaleTag> locales(supportedAppLocales().begin(), supportedAppLocales().end());
                                         std::stable_sort(locales.begin(), locales.end(), [](const LocaleTag& a, const LocaleTag& b) {
                                           return getLocaleDisplayName(a) < getLocaleDisplayName(b);
                                         });
                                         std::vector<PickerRow> rows;
                                         for (const LocaleTag& t : locales) {
                                           const std::string name = getLocaleDisplayName(t);
                                           // The display name and the bare language code are
                                           // searched, not the country code. Typing "pt" therefore
                                           // finds both pt and pt_BR by their code.
                                           if (!matches(search, name, t.languageCode())) continue;
                                           // The row keeps the whole tag as its code, country
                                           // included. The pick callback turns that text back into
                                           // a locale with localeFromString, so both conversions
                                           // have to use the same form.
                                           rows.push_back({name, t.toString(), isCurrentInterfaceLocale(t, current)});
                                         }
                                         return rows;
                                       },
                                       [c](const PickerRow& row) {
                                         // The sheet has already closed by now, so a tap on the
                                         // current language does nothing more than dismiss it.
                                         if (row.selected) return;
                                         c->read(localeNotifierProvider.notifier())
                                             .changeAppLocale(LocaleNotifier::localeFromString(row.code))
                                             .ignore();
                                       });
                                 },
                                 {.isScrollControlled = true, .backgroundColor = Colors::transparent})
                                 .ignore();
                           },
                       .trailing = SettingsValueTrailing(getLocaleDisplayName(current)),
                       .leadingIcon = "globe"});
}

// Splits at the first underscore: "pt_BR" gives the language "pt" and the country "BR". A code
// without one, such as "auto", becomes a language alone. Only the first underscore counts, so a
// code of three parts would carry the last two together as its country.
LocaleTag localeFromOutputCode(const std::string& code) {
  const auto sep = code.find('_');
  if (sep == std::string::npos) return LocaleTag(code);
  return LocaleTag(code.substr(0, sep), code.substr(sep + 1));
}

WidgetPtr outputLanguagePicker(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const std::string code = outputLocaleCode(ref.watch(localeNotifierProvider).outputLocale);
  // The lookup gives null for a code without a known name, and the tile then shows "Unknown". The
  // tap keeps the code of this build for its event, while the sheet reads the current code again
  // when it opens.
  const auto* name = outputLanguageName(code);
  return SettingsTile(
      {.title = l.output_language_title(),
       .onTap =
           [&context, code] {
             auto* c = &ProviderScope::containerOf(context);
             su::logEvent(*c, OutputLanguageEvents::outputLanguagePickerOpenedFromSettings(code));
             showOutputLanguagePickerSheet(context, *c, "settings").ignore();
           },
       .trailing = SettingsValueTrailing(name ? std::string(*name) : "Unknown"),
       .leadingIcon = "globe"});
}

}  // namespace

// The container comes in as an argument because the pick callback uses it after the sheet has
// closed, so it has to outlive the sheet. The source text is passed on to the change event to tell
// where the picker was opened. The future completes when the sheet closes, and its result is
// thrown away: a choice takes effect through the locale notifier, not through the return value.
Future<void> showOutputLanguagePickerSheet(BuildContext& context, ProviderContainer& container, std::string source) {
  auto* c = &container;
  // The current choice and whether "Auto" is offered are read once, when the sheet opens.
  const std::string code = outputLocaleCode(c->read(localeNotifierProvider).outputLocale);
  const bool offerAuto = readFlag(*c, AppFlags::wizperAutoDetect);
  return showModalBottomSheet<std::any>(
             context,
             [c, code, offerAuto, source](BuildContext& sheet) -> WidgetPtr {
               const auto& l = su::text(sheet);
               return PickerSheet(
                   l.selectOutputLanguage(), l.output_language_note(),
                   [code, offerAuto](const std::string& search) {
                     std::vector<PickerRow> rows;
                     for (const OutputLanguage& o : outputLanguageNames()) {
                       // Without the flag "Auto" is left out even when it is the current choice.
                       // No row then carries the check mark until the user picks a language.
                       if (o.code == "auto" && !offerAuto) continue;
                       if (!matches(search, std::string(o.name), std::string(o.code))) continue;
                       // Rows keep the order of outputLanguageNames(), unlike those of the
                       // interface language, which are sorted by name.
                       rows.push_back({std::string(o.name), std::string(o.code), o.code == code});
                     }
                     return rows;
                   },
                   [c, source](const PickerRow& row) {
                     if (row.selected) return;
                     // The event comes after the test for the selected row, so a tap on the
                     // current language is not logged as a change. It is sent before the change
                     // itself and does not wait for its outcome.
                     su::logEvent(*c, OutputLanguageEvents::outputLanguageChanged(row.code, source));
                     c->read(localeNotifierProvider.notifier()).changeOutputLocale(localeFromOutputCode(row.code)).ignore();
                   });
             },
             {.isScrollControlled = true, .backgroundColor = Colors::transparent})
      .then([](const std::optional<std::any>&) {});
}

namespace {

// The translated counterpart of themeModeName. This text is for display and changes with the
// language, so it must not be used as the stored value.
std::string themeLabel(const AppLocalizations& l, ThemeMode m) {
  switch (m) {
    case ThemeMode::light: return l.settings_themeModeLight();
    case ThemeMode::dark: return l.settings_themeModeDark();
    case ThemeMode::system: break;
  }
  return l.settings_themeModeSystem();
}

WidgetPtr themeModeTile(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const ThemeMode mode = ref.watch(themeModeControllerProvider);
  return SettingsTile(
      {.title = l.settings_themeModeTitle(),
       .onTap =
           [&context] {
             showModalBottomSheet<std::any>(
                 context,
                 [](BuildContext& sheet) -> WidgetPtr {
                   // The consumer inside the sheet watches the theme for itself, so the check mark
                   // and the colours follow a change while the sheet is open. Texts and colours
                   // come from the inner context, while the outer sheet context is kept for
                   // closing.
                   return Consumer([&sheet](BuildContext& inner, WidgetRef& r, const WidgetPtr&) -> WidgetPtr {
                     const auto& l = su::text(inner);
                     const ThemeMode current = r.watch(themeModeControllerProvider);
                     const auto& p = su::palette(inner);
                     const bool dark = p.isDark();
                     WidgetList rows{DragHandle(ValueKey("theme-picker-handle")),
                                     Padding(EdgeInsets::all(8), Text(l.settings_themeModeTitle(),
                                                                      {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                                                          .color = dark ? p.textPrimary : su::ink},
                                                                       .textAlign = TextAlign::center}))};
                     for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
                       WidgetList cells{Expanded(Text(themeLabel(l, m),
                                                      {.style = TextStyle{.fontSize = 16, .color = dark ? p.textPrimary : su::ink}}))};
                       if (m == current) cells.push_back(su::icon("check", 18, dark ? p.accentText : su::accent, PhosphorWeight::bold));
                       auto* c = &ProviderScope::containerOf(inner);
                       rows.push_back(su::tappable(
                           [c, m, &sheet] {
                             // The mode is set before the pop. There is no test for the current
                             // mode here, so tapping the checked row stores it once more and then
                             // closes the sheet.
                             c->read(themeModeControllerProvider.notifier()).setThemeMode(m);
                             Navigator::pop(sheet);
                           },
                           Container({.padding = EdgeInsets::symmetric(20, 14), .child = Row({.children = cells})}), themeLabel(l, m)));
                     }
                     return Container({.padding = EdgeInsets::fromLTRB(0, 12, 0, 24),
                                       .decoration = BoxDecoration{.color = dark ? p.backgroundElevated : Colors::white,
                                                                   .borderRadius = BorderRadius::vertical(24, 0)},
                                       .child = Column({.mainAxisSize = MainAxisSize::min,
                                                        .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                        .children = rows})});
                   });
                 },
                 {.backgroundColor = Colors::transparent})
                 .ignore();
           },
       .trailing = SettingsValueTrailing(themeLabel(l, mode)),
       .leadingIcon = "sun"});
}

WidgetPtr hapticsTile(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const bool on = ref.watch(hapticsControllerProvider);
  auto* c = &ProviderScope::containerOf(context);
  // The row and its switch share this one action. The value the switch reports is ignored and the
  // controller flips its own state, so the two ways of tapping cannot disagree. The switch shows
  // the new position once the watched state changes.
  auto toggle = [c] { c->read(hapticsControllerProvider.notifier()).toggle().ignore(); };
  return SettingsTile({.title = l.settings_haptics_title(),
                       .onTap = toggle,
                       .trailing = SettingsToggle(on, [toggle](bool) { toggle(); }),
                       .leadingIcon = "device-mobile-speaker"});
}

// ---------------------------------------------------------------------------------------------
// Default summary length (users/{uid}.default_summary_length)

std::string lengthLabel(const AppLocalizations& l, SummaryLength s) {
  // Medium has no case of its own: it comes from the return at the end, as does any other length
  // without a label here.
  switch (s) {
    case SummaryLength::short_: return l.noteDetail_summaryLengthShort();
    case SummaryLength::long_: return l.noteDetail_summaryLengthLong();
    default: break;
  }
  return l.noteDetail_summaryLengthMedium();
}

// Tells the length setting and the title format sheet that the change came from the settings. The
// output language tile passes the same text as its own literal, so a new value has to be set there
// as well.
constexpr const char* kSettingsSource = "settings";

// The default summary length: a ring while it is read, Medium in the warning style (and no tap)
// when it cannot be read, else the current length, whose tap opens the length sheet.
WidgetPtr defaultSummaryLengthTile(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const AsyncValue<SummaryLength>& length = ref.watch(defaultSummaryLengthNotifierProvider);
  SettingsTile::Args a{.key = ValueKey("default-summary-length"), .title = l.settings_defaultSummaryLength(), .leadingIcon = "sparkle"};
  // The error is tested before the value, so a state that has both still shows Medium in the
  // warning style. No tap is set in this branch or in the loading one, which keeps the length
  // sheet from opening with a length that is not known.
  if (length.hasError()) {
    a.trailing = SettingsValueTrailing(lengthLabel(l, SummaryLength::medium));
    a.iconVariant = SettingsTileIconVariant::warning;
  } else if (length.hasValue()) {
    // Copied because length is a reference to the watched state, while the tap handler runs after
    // this build has returned.
    const SummaryLength current = length.value();
    a.trailing = SettingsValueTrailing(lengthLabel(l, current));
    a.iconVariant = SettingsTileIconVariant::accent;
    BuildContext* at = &context;
    auto* c = &ProviderScope::containerOf(context);
    // The options are put together at the tap, so their texts are in the language in use then. The
    // length is the one of the latest build, which the watch above renews after each change.
    a.onTap = [at, c, current] {
      const auto& l = su::text(*at);
      CustomizeSummaryOptions o;
      o.currentLength = current;
      o.description = l.settings_defaultSummaryLength_subtitle();
      // Saved through the setting, which shows the new length at once and puts the old one back
      // when the write fails (the sheet then says so).
      o.apply = [c](SummaryLength chosen) -> Future<std::optional<bool>> {
        // A finished write is turned into true for the sheet. When the write fails, this step is
        // skipped and the error itself travels on in the returned future, which is how the sheet
        // learns of it.
        return c->read(defaultSummaryLengthNotifierProvider.notifier()).setDefault(chosen, kSettingsSource).then([] {
          return std::optional<bool>(true);
        });
      };
      showModalBottomSheet<std::any>(
          *at,
          [o](BuildContext& sheet) mutable -> WidgetPtr {
            // The close action needs the sheet's own context, which exists only once the builder
            // runs. That is why the options are captured by value in a mutable lambda and
            // completed here; a second run of the builder simply sets the action again.
            o.close = [&sheet] { Navigator::pop(sheet); };
            return Container({.width = MediaQuery::of(sheet).size.width, .child = CustomizeSummaryBottomSheet(o)});
          },
          {.isScrollControlled = true})
          .ignore();
    };
  } else {
    a.trailing = SizedBox({.width = 18, .height = 18, .child = CircularProgressIndicator()});
  }
  return SettingsTile(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Sub-sheets

void push(BuildContext& context, const std::string& location) { openSettingsRoute(context, location).ignore(); }

// The rows are built in a consumer inside the sub-sheet, so they keep following the locale, the
// theme and the flags while it is open. The title is passed as a function of the localizations and
// not as finished text, which matters here because the language itself is changed from this sheet.
void showGeneral(BuildContext& context) {
  SettingsSubSheet::show(
      context,
      [](BuildContext&) -> WidgetPtr {
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
          WidgetList rows{languagePicker(c, ref)};
          if (watchFlag(ref, AppFlags::darkModeStore)) rows.push_back(themeModeTile(c, ref));
          rows.push_back(hapticsTile(c, ref));
          return SettingsSection(rows);
        });
      },
      "settings_general", [](const AppLocalizations& l) { return l.settings_general_tile(); })
      .ignore();
}

// How new notes are named: a ring while the setting is read, Smart Title (and no tap) when it
// cannot be read, else the current format, and a tap opens its picker.
WidgetPtr titleFormatTile(BuildContext& context, WidgetRef& ref) {
  const auto& l = su::text(context);
  const AsyncValue<TitleFormat>& format = ref.watch(defaultTitleFormatNotifierProvider);
  SettingsTile::Args a{.key = ValueKey("title-format-tile"), .title = l.settings_titleFormat(), .leadingIcon = "text-aa"};
  // As with the summary length, an error wins over a value that is still there. Here the icon
  // keeps its usual style, and the missing tap is the only other difference from a format that
  // could be read.
  if (format.hasError()) {
    a.trailing = SettingsValueTrailing(titleFormatLabel(l, TitleFormat::smart));
  } else if (format.hasValue()) {
    a.trailing = SettingsValueTrailing(titleFormatLabel(l, format.value()));
    BuildContext* at = &context;
    // The picker gets the context by address, and the current format is not passed along, so the
    // sheet has to find it for itself.
    a.onTap = [at] { showTitleFormatSheet(*at, kSettingsSource); };
  } else {
    a.trailing = SizedBox({.width = 18, .height = 18, .child = CircularProgressIndicator()});
  }
  return SettingsTile(std::move(a));
}

// The length row is always there, while the output language, the template and the title format
// each depend on a flag of their own. The flags are watched, so a row can come or go while the
// sheet is open. Custom vocabulary stands below the section as a tile of its own and depends on no
// flag.
void showSummaryPreferences(BuildContext& context) {
  SettingsSubSheet::show(
      context,
      [](BuildContext&) -> WidgetPtr {
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
          const auto& l = su::text(c);
          WidgetList rows{defaultSummaryLengthTile(c, ref)};
          if (watchFlag(ref, AppFlags::isOutputLanguageEnabled)) rows.push_back(outputLanguagePicker(c, ref));
          if (watchFlag(ref, AppFlags::isSummaryTemplatesV2Enabled)) {
            // The tile takes a function that draws its row. It supplies the title, the value and
            // the tap, and this function only gives them the look of a settings tile, so the
            // template feature needs no knowledge of the settings widgets.
            rows.push_back(DefaultSummaryTemplateTile([](const DefaultSummaryTemplateRow& row) -> WidgetPtr {
              return SettingsTile({.key = ValueKey("default-template-tile"),
                                   .title = row.title,
                                   .onTap = row.onTap,
                                   .trailing = SettingsValueTrailing(row.value),
                                   .leadingIcon = "users",
                                   .iconVariant = SettingsTileIconVariant::accent});
            }));
          }
          if (watchFlag(ref, AppFlags::isTitleFormatEnabled)) rows.push_back(titleFormatTile(c, ref));
          return Column({.mainAxisSize = MainAxisSize::min,
                         .crossAxisAlignment = CrossAxisAlignment::stretch,
                         .spacing = 16,
                         .children = {SettingsSection(rows),
                                      Padding(EdgeInsets::symmetric(16, 0),
                                              SettingsTile({.title = l.customVocabulary_title(),
                                                            .subtitle = l.customVocabulary_subtitle(),
                                                            .onTap =
                                                                [&c] {
                                                                  // The event is logged before the push, so it does
                                                                  // not depend on how the navigation ends.
                                                                  su::logEvent(ProviderScope::containerOf(c),
                                                                               SettingsEvents::customVocabularyClicked());
                                                                  push(c, "/custom-vocabulary");
                                                                },
                                                            .trailing = SettingsChevronTrailing(),
                                                            .leadingIcon = "bookmark-simple"}))}});
        });
      },
      "settings_summary_preferences", [](const AppLocalizations& l) { return l.settings_summaryPreferences_tile(); })
      .ignore();
}

void showYourContent(BuildContext& context) {
  SettingsSubSheet::show(
      context,
      [](BuildContext&) -> WidgetPtr {
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
          const auto& l = su::text(c);
          // The taps below use this pointer, which is looked up once per build. The statistics are
          // opened with the container alone; the other rows also need the context for their push.
          auto* container = &ProviderScope::containerOf(c);
          WidgetList rows{SettingsTile({.title = l.settings_myStatsAndPrivileges(),
                                        .onTap = [container] { showStatsFromSettings(*container).ignore(); },
                                        .trailing = SettingsChevronTrailing(),
                                        .leadingIcon = "chart-bar",
                                        .iconVariant = SettingsTileIconVariant::accent}),
                          SettingsTile({.title = l.savedRecordings_titleUnified(),
                                        .onTap =
                                            [&c, container] {
                                              su::logEvent(*container, SettingsEvents::savedRecordingsClicked());
                                              push(c, "/saved-recordings");
                                            },
                                        .trailing = SettingsChevronTrailing(),
                                        .leadingIcon = "waveform"})};
          // Only this row depends on a flag; the statistics and the saved recordings are shown in
          // every case.
          if (watchFlag(ref, AppFlags::isRecentlyDeletedEnabled)) {
            rows.push_back(SettingsTile({.title = l.recentlyDeleted_title(),
                                         .onTap =
                                             [&c, container] {
                                               su::logEvent(*container, SettingsEvents::recentlyDeletedTileClicked());
                                               push(c, "/recently-deleted");
                                             },
                                         .trailing = SettingsChevronTrailing(),
                                         .leadingIcon = "trash"}));
          }
          return SettingsSection(rows);
        });
      },
      "settings_your_content", [](const AppLocalizations& l) { return l.settings_yourContent_tile(); })
      .ignore();
}

void showTutorials(BuildContext& context) {
  SettingsSubSheet::show(
      context,
      [](BuildContext&) -> WidgetPtr {
        // The section builds itself with the consumer's context and ref, so whatever it watches
        // rebuilds the content of this sub-sheet and not the settings sheet below it.
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) { return FeatureTutorialsSection::build(c, ref); });
      },
      "settings_tutorials", [](const AppLocalizations& l) { return l.settings_tutorials_tile(); })
      .ignore();
}

void showFollowUs(BuildContext& context) {
  SettingsSubSheet::show(
      context,
      [](BuildContext&) -> WidgetPtr {
        // This sheet does not check whether there are links to show. The settings sheet does that
        // before it offers the row that leads here.
        return Consumer([](BuildContext& c, WidgetRef& ref, const WidgetPtr&) { return FollowUsSection::build(c, ref); });
      },
      "settings_follow_us", [](const AppLocalizations& l) { return l.settings_followUs_tile(); })
      .ignore();
}

// The product's web pages shown from the sheet.
constexpr const char* kWebSite = "https://tessivane.app";

// The body of the main settings sheet. Each build puts together four groups of rows from the
// watched flags and the permission, and a row either pushes a route, opens a sub-sheet on top of
// this one, or shows a web page. The constant key lets the toolkit recognize the same sheet across
// rebuilds.
class SettingsSheetBody : public ConsumerWidget {
 public:
  SettingsSheetBody() : ConsumerWidget(ValueKey("settings-sheet")) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const auto& l = su::text(context);
    auto* c = &ProviderScope::containerOf(context);
    // Gives the plain rows one common form. A null trailing widget means the chevron, so only rows
    // that lead elsewhere, such as the terms, have to name their own.
    auto row = [](std::string title, std::string icon, std::function<void()> tap, WidgetPtr trailing = nullptr) {
      return SettingsTile({.title = std::move(title),
                           .onTap = std::move(tap),
                           .trailing = trailing ? trailing : SettingsChevronTrailing(),
                           .leadingIcon = std::move(icon)});
    };
    // Returns the tap action instead of running it. The action outlives this call, so the event
    // and the location are moved into it, while the container and the context are shared. The
    // event is logged first and the route opened after it.
    auto logThenPush = [c, &context](LoggingEvent e, std::string location) {
      return [c, &context, e = std::move(e), location = std::move(location)] {
        su::logEvent(*c, e);
        push(context, location);
      };
    };
    // Works like the helper above, but ends in a web view. The address is put together by plain
    // joining: for "/terms" it is the site followed by "/terms?embed=1". A path therefore has to
    // begin with a slash and must not bring a query of its own.
    auto web = [c, &context](LoggingEvent e, std::string title, std::string path) {
      return [c, &context, e = std::move(e), title = std::move(title), path = std::move(path)] {
        su::logEvent(*c, e);
        WebViewBottomSheet::show(context, title, std::string(kWebSite) + path + "?embed=1").ignore();
      };
    };

    WidgetList account{row(l.settings_account_tile(), "lock-key", [&context] { push(context, "/account"); })};
    if (watchFlag(ref, AppFlags::isProfileScreenEnabled))
      account.push_back(row(l.settings_profile_tile(), "user", [&context] { push(context, "/profile"); }));
    WidgetList general{
        row(l.settings_general_tile(), "sliders-horizontal", [&context] { showGeneral(context); }),
        row(l.settings_summaryPreferences_tile(), "note", [&context] { showSummaryPreferences(context); }),
        row(l.settings_yourContent_tile(), "waveform", [&context] { showYourContent(context); }),
        row(l.settings_tutorials_tile(), "robot", [&context] { showTutorials(context); })};
    // Section 3: the notification row while notifications are not allowed (also while the
    // permission is loading or failed), the offers, the community and the follow-us links.
    WidgetList community;
    const auto permission = ref.watch(notificationPermissionNotifierProvider);
    const bool* allowed = permission.valueOrNull();
    // The same test as in NotificationSettingsTile::build, and the two have to stay equal. The
    // tile shrinks to nothing by itself, but it would still be a child of the section; testing
    // here keeps it out of the list. A granted permission that is being read again also counts as
    // not yet settled, so the row is there during that time.
    if (!(allowed && *allowed && !permission.isLoading())) community.push_back(NotificationSettingsTile());
    community.push_back(PromoPushSettingsTile());
    community.push_back(row(l.settings_joinCommunity_tile(), "gift", [&context] { CommunitySheet::show(context).ignore(); }));
    // The row is left out when there is nothing to follow, so it cannot open an empty sub-sheet.
    if (FollowUsSection::hasLinks(ref))
      community.push_back(row(l.settings_followUs_tile(), "heart", [&context] { showFollowUs(context); }));
    WidgetList help{row(l.settings_request_feature(), "lightbulb", logThenPush(SettingsEvents::requestFeatureClicked(), "/request-feature")),
                    row(l.settings_support(), "question", logThenPush(SettingsEvents::supportClicked(), "/support-triage")),
                    row(l.settings_terms(), "scroll", web(SettingsEvents::termsClicked(), l.settings_terms(), "/terms"), SettingsExternalLinkTrailing()),
                    row(l.settings_privacy(), "shield", web(SettingsEvents::privacyClicked(), l.settings_privacy(), "/privacy"), SettingsExternalLinkTrailing())};

    const auto& palette = su::palette(context);
    // Taken from the unchanged media data and used as a spacer after the footer, so that the last
    // rows can be scrolled clear of the inset at the bottom edge.
    const double bottomInset = MediaQuery::of(context).padding.bottom;
    // The handle and the title row drag the sheet: it opens at 0.9 of the screen and, let go,
    // rests at half the screen, 0.9 or the full height; dragged well below half it closes. The
    // heights are shares of the safe area the sheet is laid out in (between the status bar and
    // the home indicator), so that at its full height the sheet fills it.
    MediaQueryData safe = MediaQuery::of(context);
    // With a height of 800 and insets of 50 and 30 the sheet works with 720: it opens at 648, its
    // smallest resting height is 360, and the full size is 720 instead of running under the status
    // bar. The maximum keeps the height from going negative when the insets are larger than the
    // screen.
    safe.size.height = std::max(0.0, safe.size.height - safe.viewPadding.top - safe.viewPadding.bottom);
    // The status bar is already taken off the height above, so the widgets inside must not add
    // room for it a second time.
    safe.padding.top = 0;
    return MediaQuery(safe, DraggableScrollableSheet(
        {.key = ValueKey("settings-draggable-sheet"),
         .initialChildSize = 0.9,
         .minChildSize = 0.5,
         .maxChildSize = 1.0,
         .snap = true,
         .snapSizes = {0.9, 1.0},
         .decoration = BoxDecoration{.color = palette.backgroundPrimary, .borderRadius = BorderRadius::vertical(24, 0)},
         .header = Column(
             {.mainAxisSize = MainAxisSize::min,
              .crossAxisAlignment = CrossAxisAlignment::stretch,
              .children = {SizedBox({.height = 8}), DragHandle(ValueKey("settings-drag-handle")),
                           Padding(EdgeInsets::fromLTRB(20, 8, 12, 8),
                                   Row({.children = {Expanded(Text(l.settings_title(), {.style = TextStyle{.fontSize = 24,
                                                                                                            .fontWeight = FontWeight::w700,
                                                                                                            .color = palette.textPrimary}})),
                                                     su::tappable([&context] { Navigator::pop(context); },
                                                                  Container({.padding = EdgeInsets::all(8),
                                                                             .decoration = BoxDecoration{.color = palette.backgroundElevated,
                                                                                                         .shape = BoxShape::circle},
                                                                             .child = su::icon("x", 18, palette.textPrimary, PhosphorWeight::bold)}),
                                                                  "Close")}}))}}),
         // The list scrolls on the sheet's controller: dragging it moves the sheet up to its full
         // height before the rows scroll, and back down once they are at their top.
         .bodyBuilder = [rows = WidgetPtr(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                  .spacing = 16,
                                                  .children = {SettingsUpdateBanner(), SettingsSection(account), SettingsSection(general),
                                                               SettingsSection(community), SettingsSection(help), SettingsFooter(),
                                                               SizedBox({.height = bottomInset})}}))](ScrollController& controller) -> WidgetPtr {
           // Uses the controller of the draggable sheet, as the picker does; a separate one would
           // break the link between scrolling the list and moving the sheet.
           return SingleChildScrollView({.key = ValueKey("settings-list"), .controller = &controller}, rows);
         }}));
  }
};

}  // namespace

// Gives the content alone, without the modal route around it. The context is not needed, because
// the body reads everything from its own when it is built.
WidgetPtr SettingsPage::sheet(BuildContext&) { return SettingsSheetBody(); }

// The returned future completes after the sheet has closed and the focus is cleared, so a caller
// can wait for both. The context is used only to open the sheet, before the coroutine first waits,
// and is not touched afterwards.
Future<void> SettingsPage::show(BuildContext& context) {
  Future<std::optional<std::any>> closed =
      showModalBottomSheet<std::any>(context, [](BuildContext& c) { return SettingsPage::sheet(c); },
                                    {.isScrollControlled = true, .backgroundColor = Colors::transparent});
  // The sheet's result is not used; only the moment of closing counts. Clearing the focus has to
  // come after this wait, since done earlier it would run while the sheet is still open. If the
  // future fails, the error leaves from here and the focus stays as it is.
  co_await closed;
  su::clearFocus();
}

}  // namespace tess::app
