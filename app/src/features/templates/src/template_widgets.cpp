/*
 * Builds the shared pieces of the template screens and the two-field text sheet used by their
 * editor. The lookups and small builders are plain functions that keep no widget state. The sheet
 * does keep state: TemplateFieldsSheet wraps a spec in a stateful widget whose state owns two text
 * controllers, and every edit rebuilds it so that the submit button and the values it will send
 * follow the text. The sheet hands its answer back by popping the templates navigator, with a
 * TemplateSheetResult on submit or an empty std::any on close, so it has to be shown through that
 * navigator.
 */
#include "template_widgets.hpp"

#include <any>

#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace templates_style;

const AppLocalizations& templatesText(BuildContext& context) {
  // A context without AppLocalizations above it, such as a widget pumped alone in a test, gets
  // English texts instead of a null dereference.
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Built on the first fallback and kept until the program ends, so the returned reference stays
  // valid for callers that hold on to it.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

SummaryTemplatesStore& templatesStore(BuildContext& context) {
  // Uses read and not a watch, so the calling widget is not rebuilt when the store changes; a
  // caller that shows store data has to listen for itself. The reference shares no ownership of
  // the store.
  return *ProviderScope::containerOf(context).read(summaryTemplatesStoreProvider);
}

WidgetPtr templatesIcon(const std::string& file, double size, Color color) {
  // The file name needs its extension: "stethoscope.svg" becomes
  // "assets/icons/phosphor/regular/stethoscope.svg".
  return Icon(IconData{"assets/icons/phosphor/regular/" + file}, {.size = size, .color = color});
}

WidgetPtr TemplateAppBarButton(const std::string& iconFile, std::function<void()> onTap, std::string label) {
  return Semantics(std::move(label),
                   GestureDetector({.onTap = std::move(onTap),
                                    .child = Container({.alignment = Alignment::center(),
                                                        .decoration = BoxDecoration{.border = Border::all(1, line),
                                                                                    .shape = BoxShape::circle},
                                                        .width = 40,
                                                        .height = 40,
                                                        .child = templatesIcon(iconFile, 20, ink)})}));
}

// Shows the value it is given and keeps none of its own, so the switch moves when the caller
// rebuilds with the new value.
WidgetPtr SetDefaultToggle(BuildContext& context, bool value, std::function<void(bool)> onChanged, bool enabled) {
  const auto& l = templatesText(context);
  WidgetPtr row = Row(
      {.spacing = 12,
       .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                     .spacing = 2,
                                     .children = {Text(l.summaryTemplates_setAsDefaultTemplate(),
                                                       {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink}}),
                                                  Text(l.summaryTemplates_setAsDefaultSubtitle(),
                                                       {.style = TextStyle{.fontSize = 13, .color = muted}})}})),
                    Container({.key = ValueKey("template_default_switch"),
                               .child = ReusableSwitch({.value = value,
                                                        .onChanged = enabled ? std::move(onChanged) : std::function<void(bool)>()})})}});
  WidgetPtr padded = Container({.padding = EdgeInsets::symmetric(0, 8), .child = row});
  // Disabling works twice over: the switch has already received an empty callback, and here the
  // whole row ignores pointers and is drawn at half opacity.
  return enabled ? padded : WidgetPtr(Opacity(0.5, IgnorePointer(padded)));
}

WidgetPtr templatesPage(WidgetPtr body) {
  // The colour sits outside the SafeArea, so the ground also fills the strips behind the system
  // bars while the body stays clear of them.
  return Container({.color = ground, .child = SafeArea({.child = std::move(body)})});
}

namespace {

WidgetPtr sheetLabel(const std::string& text) {
  return Text(text, {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = ink}});
}

// The controller is borrowed and has to outlive the field. maxLines picks the behaviour of the
// enter key: with 1 it moves on to the next field, with more it inserts a line break.
WidgetPtr sheetField(TextEditingController* controller, const std::string& hint, int minLines, int maxLines, bool focus,
                     TextCapitalization caps, std::function<void(const std::string&)> onChanged, Key key) {
  return Container({.padding = EdgeInsets::symmetric(12, 10),
                    .decoration = BoxDecoration{.border = Border::all(1, line), .borderRadius = BorderRadius::circular(12)},
                    .child = TextField({.key = std::move(key),
                                        .controller = controller,
                                        .decoration = InputDecoration{.hintText = hint},
                                        .maxLines = maxLines,
                                        .minLines = minLines,
                                        .autofocus = focus,
                                        .keyboardType = maxLines > 1 ? TextInputType::multiline : TextInputType::text,
                                        .textInputAction = maxLines > 1 ? TextInputAction::newline : TextInputAction::next,
                                        .textCapitalization = caps,
                                        .onChanged = std::move(onChanged)})});
}

class FieldsSheet : public StatefulWidget {
 public:
  explicit FieldsSheet(TemplateSheetSpec s) : StatefulWidget(Key{}), spec(std::move(s)) {}
  std::unique_ptr<StateBase> createState() const override;
  TemplateSheetSpec spec;
};

// Owns the typed text through its controllers, which survive rebuilds; nothing typed is copied
// into other members.
class FieldsSheetState : public State<FieldsSheet> {
 public:
  void initState() override {
    // Seeding happens once, before the first build. Doing it in build would overwrite the user's
    // typing on each rebuild.
    first_.setText(widget().spec.firstInitial);
    second_.setText(widget().spec.secondInitial);
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& s = widget().spec;
    const std::string a = trimText(first_.text());
    const std::string b = trimText(second_.text());
    // Tests the trimmed texts, so a first field of "   " leaves the button disabled. With
    // secondRequired false, "Plan" and a blank second field are enough.
    const bool ready = !a.empty() && (!s.secondRequired || !b.empty());
    // The new text is already in the controller, so setState has nothing to assign; it forces the
    // rebuild that recomputes the trimmed texts and the button's state.
    auto changed = [this](const std::string&) { setState(); };
    // The sheet rises with the keyboard: its fields and its button stay above it.
    const MediaQueryData* media = MediaQuery::maybeOf(context);
    // Without a MediaQuery above, the keyboard counts as 0 high and the bottom padding is the
    // plain 24.
    const double keyboard = media ? media->viewInsets.bottom : 0.0;
    return Container(
        {.key = ValueKey("template_sheet"),
         .padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + keyboard),
         .child = Column({.mainAxisSize = MainAxisSize::min,
                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 10,
                          .children = {SheetHeader({.title = s.title,
                                                    .onClose = [] { summaryTemplatesNavigator().pop(std::any()); }}),
                                       sheetLabel(s.firstLabel),
                                       sheetField(&first_, s.firstHint, 1, 1, s.focusFirst, TextCapitalization::words, changed,
                                                  ValueKey("template_sheet_first")),
                                       sheetLabel(s.secondLabel),
                                       sheetField(&second_, s.secondHint, s.secondMinLines, s.secondMaxLines, false,
                                                  TextCapitalization::sentences, changed, ValueKey("template_sheet_second")),
                                       SizedBox({.height = 8}),
                                       ReusableElevatedButton({.key = ValueKey("template_sheet_submit"),
                                                               .onPressed =
                                                                   [a, b] {
                                                                     // Sends the copies captured by the last build. They
                                                                     // are current because both fields rebuild the sheet
                                                                     // on each change.
                                                                     summaryTemplatesNavigator().pop(
                                                                         std::any(TemplateSheetResult{a, b}));
                                                                   },
                                                               .label = s.buttonLabel,
                                                               .isEnabled = ready,
                                                               .isExpanded = true})}})});
  }

 private:
  TextEditingController first_, second_;
};

std::unique_ptr<StateBase> FieldsSheet::createState() const { return std::make_unique<FieldsSheetState>(); }

}  // namespace

WidgetPtr TemplateFieldsSheet(TemplateSheetSpec spec) { return FieldsSheet(std::move(spec)); }

}  // namespace tess::app
