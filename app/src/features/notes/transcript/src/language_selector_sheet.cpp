/*
 * Lets the user pick a note's language in a bottom sheet and hands the choice to the opener's
 * callback. The list is worked out by plain functions without widgets: they gather likely codes,
 * then split the language table into rows, or filter it when a search is typed. The sheet's state
 * calls them on each build and draws the result. In the recording context a tap only marks a row
 * and the footer button confirms it; in the other contexts the tap itself confirms. Both ways end
 * in one delivery step, which shows a busy view until the callback's future completes.
 */
#include "tess/app/features/notes/transcript/language_selector_sheet.hpp"

#include <algorithm>
#include <optional>

#include "transcript_support.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/logging/events/output_language_events.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {

// Gate for the list and the current language: the code must be in the output language table, and
// "auto" must also be allowed by the context. A code the table lacks yields a null name and is
// refused, so a stale stored code never becomes a row.
bool offered(std::string_view code, bool showAuto) {
  return (code != "auto" || showAuto) && outputLanguageName(code) != nullptr;
}

// Works byte by byte, for matching in the search only. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which the bytes of UTF-8 letters outside ASCII
// have where char is signed.
std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Import offers automatic detection whatever the flag says, recording only with the flag on. For
// the other two contexts the result is false even with the flag on.
bool languagePickerShowsAuto(LanguagePickerContext context, bool autoDetectFlag) {
  return context == LanguagePickerContext::import || (autoDetectFlag && context == LanguagePickerContext::recording);
}

// Builds the short list shown under the current language, without repeats. For an import with
// current "en", showAuto true and recent {"auto", "de", "de", "en"} the result is {"auto", "de"}:
// "auto" comes from the first step, the second "de" is a repeat and "en" is the current language.
std::vector<std::string> languageSelectorLikelyCodes(const std::string& current, LanguagePickerContext context,
                                                     bool showAuto, const LocaleTag& appLocale,
                                                     const LocaleTag& outputLocale, const std::vector<std::string>& recent) {
  std::vector<std::string> out;
  // Put in before anything else so that it leads the list. When "auto" is the current language it
  // already has the top row and is not added again.
  if (showAuto && current != "auto") out.emplace_back("auto");
  if (context == LanguagePickerContext::import) {
    // An import goes by the languages of recent notes alone; the app's and the output locale have
    // no say here. With no recent notes the list is just "auto", or empty when that is current.
    for (const auto& code : recent)
      if (code != current && code != "auto" && outputLanguageName(code) &&
          std::find(out.begin(), out.end(), code) == out.end())
        out.push_back(code);
    return out;
  }
  // The check against what is already in the list matters for "auto", which may have been added
  // above. Codes are not checked against the language table here; languageSelectorRows does that.
  for (auto& code : likelyLanguageCodes(current, appLocale, outputLocale, recent))
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  return out;
}

// Has two results that exclude each other: with a query only the current code and the matches are
// filled, without one only the current code, the likely ones and the others. The likely codes are
// expected without repeats, since they are copied as they come and each becomes a tile keyed by
// its code.
LanguageSelectorRows languageSelectorRows(const std::string& currentLanguage, bool showAuto,
                                          const std::vector<std::string>& likely, const std::string& query) {
  LanguageSelectorRows rows;
  // Falls back to English when the note's code is unknown, or is "auto" where that is not offered,
  // so that there is a language to put in the top row.
  rows.current = offered(currentLanguage, showAuto) ? currentLanguage : "en";
  if (!query.empty()) {
    const std::string q = lowerCase(query);
    for (const OutputLanguage& lang : outputLanguageNames()) {
      if (!offered(lang.code, showAuto)) continue;
      // A part of the name or of the code is enough, in either letter case: "GER" finds a language
      // named "German", and "pt_" finds the code "pt_BR". Matches keep the table's order, and the
      // current language is among them if it matches.
      if (lowerCase(lang.name).find(q) != std::string::npos || lowerCase(lang.code).find(q) != std::string::npos)
        rows.found.emplace_back(lang.code);
    }
    return rows;
  }
  // Drops the codes that cannot be offered and the current one. The others are then filled with
  // what is neither current nor in this filtered list, so no language gets two rows.
  for (const auto& code : likely)
    if (offered(code, showAuto) && code != rows.current) rows.likely.push_back(code);
  std::vector<OutputLanguage> others;
  for (const OutputLanguage& lang : outputLanguageNames()) {
    if (!offered(lang.code, showAuto) || lang.code == rows.current ||
        std::find(rows.likely.begin(), rows.likely.end(), lang.code) != rows.likely.end())
      continue;
    others.push_back(lang);
  }
  // Puts "auto" ahead of every named language, then orders by name. The first test decides only
  // when exactly one side is "auto", which keeps the ordering strict as the sort requires.
  std::stable_sort(others.begin(), others.end(), [](const OutputLanguage& a, const OutputLanguage& b) {
    if ((a.code == "auto") != (b.code == "auto")) return a.code == "auto";
    return a.name < b.name;
  });
  for (const auto& lang : others) rows.others.emplace_back(lang.code);
  return rows;
}

namespace {

// The weight is both a folder and the style of the icon: "check" with "bold" gives
// assets/icons/phosphor/bold/check.svg. A new name or weight needs a matching asset.
WidgetPtr phosphor(const std::string& name, double size, Color color, const char* weight = "regular") {
  return Icon(IconData{std::string("assets/icons/phosphor/") + weight + "/" + name + ".svg"}, {.size = size, .color = color});
}

// A locale from a table code: "pt_BR" is Portuguese of Brazil; "yue" a language alone.
LocaleTag localeOfCode(const std::string& code) {
  const auto cut = code.find('_');
  if (cut == std::string::npos) return LocaleTag(code);
  // Takes the part between the first and the second underscore and drops the rest: "zh_Hant_TW"
  // gives "zh" and "Hant". With no second underscore the length comes out huge and substr cuts it
  // to the end, so "pt_BR" gives "BR".
  return LocaleTag(code.substr(0, cut), code.substr(cut + 1, code.find('_', cut + 1) - cut - 1));
}

class LanguageSelectorWidget : public StatefulWidget {
 public:
  explicit LanguageSelectorWidget(LanguageSelectorSheetArgs a) : args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  LanguageSelectorSheetArgs args;
};

// Holds what the user has done in the sheet so far: the search text, the marked language, the
// default tick and whether a delivery is running. The rows themselves are not stored but derived
// anew on each build, so they follow the flag, the locales and the recent languages.
class LanguageSelectorState : public ConsumerState<LanguageSelectorWidget> {
 public:
  // The flag is cleared first, since a delivery may complete after the sheet has closed. Its
  // callbacks hold their own share of the flag and can test it once this object is gone.
  void dispose() override {
    *alive_ = false;
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& a = widget().args;
    const auto& l = transcriptText(context);
    const bool showAuto = languagePickerShowsAuto(a.pickerContext, watchFlag(ref(), AppFlags::wizperAutoDetect));
    const LocaleNotifierState& locale = ref().watch(localeNotifierProvider);
    // Normalized before the likely codes are computed, so that they leave out the same language
    // that takes the top row. A stored "auto" in a context without detection becomes "en" here.
    const std::string current = offered(a.currentLanguage, showAuto) ? a.currentLanguage : "en";
    const auto rows = languageSelectorRows(
        current, showAuto,
        languageSelectorLikelyCodes(current, a.pickerContext, showAuto, locale.appLocale, locale.outputLocale,
                                    watchRecentNoteLanguages(ref())),
        search_.text());
    const bool recording = a.pickerContext == LanguagePickerContext::recording;
    // The marked language moves the check mark and the footer's label, while the rows are still
    // laid out around the note's language. A tap therefore does not reshuffle the list under the
    // finger.
    const std::string selected = recording && pendingLanguage_ ? *pendingLanguage_ : current;
    // Opens at 60 % of the screen; its header drags it between 40 % and 90 %.
    auto sheet = [&context](WidgetPtr header, WidgetPtr body) -> WidgetPtr {
      return Semantics(transcriptText(context).note_language(),
                       DraggableScrollableSheet({.initialChildSize = 0.6,
                                                 .minChildSize = 0.4,
                                                 .maxChildSize = 0.9,
                                                 .decoration = BoxDecoration{.color = page_palette::card,
                                                                             .borderRadius = BorderRadius::vertical(24, 0)},
                                                 .header = std::move(header),
                                                 .body = std::move(body)}));
    };
    // Replaces the list, the close button and the footer, so nothing is left to tap while the
    // callback runs.
    if (saving_) {
      const std::string name = outputLanguageName(savingLanguage_.value_or(current))
                                   ? languageDisplayName(savingLanguage_.value_or(current))
                                   : std::string("English");
      std::string text = l.noteOptions_translatingInto(name);
      // Strips three-dot groups from the text, since the spinner already shows that work is going
      // on. The search starts over after each removal, so six dots in a row vanish and four leave
      // one.
      for (auto at = text.find("..."); at != std::string::npos; at = text.find("...")) text.erase(at, 3);
      return sheet(SizedBox({.height = 0}),
                   Center(Column({.mainAxisSize = MainAxisSize::min,
                                                .spacing = 16,
                                                .children = {SizedBox({.width = 100, .height = 100,
                                                                       .child = Center(phosphor("translate", 64, accent))}),
                                                             SizedBox({.width = 40, .height = 40,
                                                                       .child = CircularProgressIndicator({.color = accent, .strokeWidth = 2})}),
                                                             Text(text, {.style = TextStyle{.fontSize = 16, .color = ink},
                                                                         .textAlign = TextAlign::center})}})));
    }
    WidgetList list;
    auto tile = [&](const std::string& code) { list.push_back(languageTile(context, code, code == selected)); };
    // The search text is tested as well as the matches, so that a search which finds nothing shows
    // an empty list and not the usual groups.
    if (!rows.found.empty() || !search_.text().empty()) {
      for (const auto& code : rows.found) tile(code);
    } else {
      tile(rows.current);
      for (const auto& code : rows.likely) tile(code);
      list.push_back(Container({.color = line, .height = 1, .margin = EdgeInsets::symmetric(16, 4)}));
      for (const auto& code : rows.others) tile(code);
    }
    WidgetList head{
        Center(Container({.decoration = BoxDecoration{.color = Color(0xFFD0CFD8), .borderRadius = BorderRadius::circular(3)},
                          .width = 36,
                          .height = 5,
                          .margin = EdgeInsets::fromLTRB(0, 8, 0, 4)})),
        Row({.crossAxisAlignment = CrossAxisAlignment::center,
             .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                           .spacing = 2,
                                           .children = {Text(l.note_language(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}),
                                                        Text(subtitle(l), {.style = TextStyle{.fontSize = 13, .color = muted}})}})),
                          GestureDetector({.onTap = [this] { Navigator::of(this->context()).pop(); },
                                           .child = SizedBox({.width = 40, .height = 40, .child = Center(phosphor("x", 18, ink))})})}}),
        TextField({.controller = &search_,
                   .decoration = {.hintText = l.languagePicker_search()},
                   .textInputAction = TextInputAction::search,
                   .onChanged = [this](const std::string&) { setState(); }}),
        Container({.color = line, .height = 1})};
    WidgetList body{Expanded(ListView(std::move(list)))};
    // Only recording has a button to confirm with; without it a marked language would never be
    // delivered.
    if (recording) body.push_back(footer(context, selected));
    // The bottom padding is the system's inset, which keeps the last row or the footer clear of
    // the screen's lower edge.
    return sheet(Padding(EdgeInsets::fromLTRB(16, 0, 16, 8),
                         Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = std::move(head)})),
                 Padding(EdgeInsets::fromLTRB(16, 0, 16, MediaQuery::of(context).padding.bottom),
                         Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(body)})));
  }

 private:
  std::string subtitle(const AppLocalizations& l) const {
    switch (widget().args.pickerContext) {
      case LanguagePickerContext::recording: return l.note_language_subtitle_recording();
      case LanguagePickerContext::audioRecording: return l.note_language_subtitle_audio();
      case LanguagePickerContext::youtube: return l.note_language_subtitle_youtube();
      case LanguagePickerContext::import: return l.note_language_subtitle_import();
    }
    // Reached only for a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a context is added without a subtitle.
    return l.note_language_subtitle_recording();
  }

  WidgetPtr languageTile(BuildContext& context, const std::string& code, bool selected) {
    const auto& l = transcriptText(context);
    WidgetList text{Text(languageDisplayName(code), {.style = TextStyle{.fontSize = 16, .color = ink}})};
    if (code == "auto")
      text.push_back(Text(l.languagePicker_autoSubtitle(), {.style = TextStyle{.fontSize = 12, .color = muted}}));
    WidgetList row{phosphor(code == "auto" ? "sparkle" : "translate", 24, ink),
                   Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2, .children = text}))};
    if (selected) row.push_back(phosphor("check", 20, accent, "bold"));
    // The handler keeps its own copy of the code, because the reference passed in points into the
    // rows of one build and is gone by the time of the tap.
    return GestureDetector(
        {.onTap = [this, code] { tapped(code); },
         .child = Container({.key = ValueKey("language_tile_" + code),
                             .padding = EdgeInsets::symmetric(12, 12),
                             .decoration = BoxDecoration{.color = selected ? surface : page_palette::card,
                                                         .borderRadius = BorderRadius::circular(10)},
                             .child = Row({.crossAxisAlignment = CrossAxisAlignment::center, .spacing = 12, .children = row})})});
  }

  // The button delivers the language its label names: both come from the same argument, and
  // marking another row rebuilds the footer with the new one.
  WidgetPtr footer(BuildContext& context, const std::string& selected) {
    const auto& l = transcriptText(context);
    return Container(
        {.padding = EdgeInsets::fromLTRB(0, 8, 0, 8),
         .decoration = BoxDecoration{.border = Border{.top = BorderSide{1, line}}},
         .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 8,
                          .children = {GestureDetector({.onTap =
                                                            [this] {
                                                              AppHaptics::selection();
                                                              // Only remembers the tick. The default language
                                                              // changes when the choice is delivered, so closing
                                                              // the sheet leaves it as it was.
                                                              setState([&] { setAsDefault_ = !setAsDefault_; });
                                                            },
                                                        .child = Row({.crossAxisAlignment = CrossAxisAlignment::center,
                                                                      .spacing = 8,
                                                                      .children = {Checkbox({.value = setAsDefault_, .activeColor = accent}),
                                                                                   Expanded(Text(l.set_as_default_output_language(),
                                                                                                 {.style = TextStyle{.fontSize = 14, .color = ink}}))}})}),
                                       GestureDetector({.onTap = [this, selected] { deliver(selected); },
                                                        .child = Container({.padding = EdgeInsets::symmetric(16, 14),
                                                                            .decoration = BoxDecoration{.color = accent, .borderRadius = BorderRadius::circular(14)},
                                                                            .child = Center(Text(l.languagePicker_useLanguage(languageDisplayName(selected)),
                                                                                                 {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = Colors::white}}))})})}})});
  }

  // In recording a tap can be changed until the footer confirms it, which also leaves time to tick
  // the default box. Elsewhere there is nothing more to ask and the language is delivered at once.
  void tapped(const std::string& code) {
    if (widget().args.pickerContext == LanguagePickerContext::recording) {
      AppHaptics::selection();
      setState([&] { pendingLanguage_ = code; });
      return;
    }
    deliver(code);
  }

  // Shows the saving view until the opener's callback completes; a failing callback (or a failing
  // change of the default language) also ends it, so the sheet never stays busy.
  void deliver(const std::string& code) {
    // A second tap that arrives before the busy view is drawn would otherwise run the opener's
    // callback twice.
    if (saving_) return;
    setState([&] {
      saving_ = true;
      savingLanguage_ = code;
    });
    auto alive = alive_;
    auto& container = ProviderScope::containerOf(context());
    // Copied, like the flag and the name, because the steps below may run after the sheet and its
    // widget are gone.
    const auto args = widget().args;
    const std::string name = languageDisplayName(code);
    Future<void> before = Future<void>::value();
    if (args.pickerContext == LanguagePickerContext::recording && setAsDefault_) {
      ProviderContainer* c = &container;
      // The default language is changed before the opener's callback runs, and the event is sent
      // only once that change has succeeded. If it fails, the callback is skipped and the error
      // goes to the handler at the end of the chain.
      before = container.read(localeNotifierProvider.notifier()).changeOutputLocale(localeOfCode(code)).then([c, code] {
        c->read(transcriptEventSinkProvider)(OutputLanguageEvents::outputLanguageDefaultSetFromRecording(code));
      });
    }
    auto done = [this, alive] {
      // The shared flag must be tested first: mounted() and setState belong to this object, which
      // may no longer exist.
      if (*alive && mounted()) setState([&] { saving_ = false; });
    };
    // An opener without a callback counts as finished at once, so the busy view ends by the same
    // path.
    before.then([args, code, name] { return args.onLanguageSelected ? args.onLanguageSelected(code, name, "") : Future<void>::value(); })
        .then([done] { done(); })
        .catchError([done](std::exception_ptr error) {
          done();
          std::rethrow_exception(error);
        })
        .ignore();
  }

  TextEditingController search_;
  // Set only in the recording context, by a tap on a row; empty means that the note's own language
  // is still the choice.
  std::optional<std::string> pendingLanguage_;
  // Named by the busy view. It is set together with saving_ and is not cleared afterwards, since
  // it is read only while saving_ is true.
  std::optional<std::string> savingLanguage_;
  bool saving_ = false;
  bool setAsDefault_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> LanguageSelectorWidget::createState() const { return std::make_unique<LanguageSelectorState>(); }

}  // namespace

WidgetPtr LanguageSelectorSheet(LanguageSelectorSheetArgs args) { return LanguageSelectorWidget(std::move(args)); }

// The future completes when the sheet closes, however that happens, and carries no result: the
// choice travels through the callback in the arguments.
Future<void> showLanguageSelectorSheet(BuildContext& context, LanguageSelectorSheetArgs args) {
  // Decides the sheet's look for an existing recording: its height is not scroll controlled and it
  // gets its own background, where the other contexts leave the background unset.
  const bool fixLanguage = args.pickerContext == LanguagePickerContext::audioRecording;
  return showModalBottomSheet<std::any>(
             context, [args](BuildContext&) { return LanguageSelectorSheet(args); },
             SheetArgs{.isScrollControlled = !fixLanguage,
                       .backgroundColor = fixLanguage ? std::optional<Color>(surface) : std::nullopt,
                       .borderRadius = BorderRadius::vertical(24, 0),
                       .useRootNavigator = true})
      .then([](const std::optional<std::any>&) {});
}

void pickRecordingLanguage(BuildContext& context, const std::string& current, std::function<void(const std::string&)> chosen) {
  // Taken now and kept in place of the caller's context, which may be gone when the user confirms.
  // The root navigator is also the one the sheet is shown on, so the pop below reaches the sheet.
  BuildContext* root = &Navigator::of(context, true).context();
  LanguageSelectorSheetArgs args;
  args.currentLanguage = current;
  args.pickerContext = LanguagePickerContext::recording;
  args.onLanguageSelected = [root, chosen](const std::string& code, const std::string&, const std::string&) {
    // Runs before the sheet closes. It must not open a route on the root navigator itself, because
    // the pop that follows takes away the topmost one.
    if (chosen) chosen(code);
    Navigator::of(*root, true).pop();
    return Future<void>::value();
  };
  showLanguageSelectorSheet(context, std::move(args)).ignore();
}

}  // namespace tess::app
