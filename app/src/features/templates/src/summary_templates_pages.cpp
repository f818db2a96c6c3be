/*
 * Builds the summary template screens: a searchable list, a preview, an editor and a settings
 * tile, plus the coroutine that applies a template to a note. The screens share one
 * SummaryTemplatesStore, which supplies the catalog and the default id and redraws them when it
 * changes. Control normally runs from the list to a preview, then to applying, editing, deleting
 * or making the template the default. Moving between screens, sheets and dialogs goes through
 * hooks in one process-wide navigator, and each hook is checked for being empty before it is
 * called. Work that finishes later tests a shared alive flag before it touches a page again.
 */
#include "tess/app/features/templates/summary_templates_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "template_widgets.hpp"
#include "tess/app/core/logging/events/template_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace templates_style;

std::string_view sourceText(SummaryTemplatesEntry entry) {
  switch (entry) {
    case SummaryTemplatesEntry::summaryTab: return "summary_tab";
    case SummaryTemplatesEntry::noteTools: return "note_tools";
    case SummaryTemplatesEntry::settings: return "settings";
  }
  // Reached only when the value matches no named enumerator, for instance after a cast; such an
  // entry is reported as settings.
  return "settings";
}

namespace {
// Holds the one navigator for the whole process. A function-local static is built on first use, so
// setting hooks from other static initialisers doesn't depend on initialisation order. Setting
// assigns into the same object, so references handed out earlier stay valid and see the new hooks.
SummaryTemplatesNavigator& navigatorSlot() {
  static SummaryTemplatesNavigator navigator;
  return navigator;
}

// Gives null instead of throwing when the provider can't be read, so a missing banner manager
// never stops the action itself. Callers must test the pointer before they show anything.
std::shared_ptr<GlobalNotificationManager> banners(BuildContext& context) {
  try {
    return ProviderScope::containerOf(context).read(globalNotificationManagerProvider);
  } catch (const std::exception&) {
    return nullptr;
  }
}


// Listens to the store while the page is open and redraws on each change.
template <class W>
class StoreState : public State<W> {
 public:
  // Derived states that override this must call it first, since it fills store_, which their build
  // and event logging use without a check. The store is started before the listener is added, and
  // the token is kept because it is the only handle for removing that listener.
  void initState() override {
    store_ = ProviderScope::containerOf(this->context()).read(summaryTemplatesStoreProvider);
    store_->ensureStarted();
    // The lambda holds a bare this pointer, which is sound only because dispose() removes the
    // listener before the state goes away.
    token_ = store_->addListener([this] {
      if (this->mounted()) this->setState();
    });
  }
  // Clears the flag that pending callbacks hold a copy of, then stops store notifications. A
  // derived state that overrides dispose() has to call this one, or late callbacks would take the
  // page as still open and the listener would keep pointing at it.
  void dispose() override {
    *alive_ = false;
    if (store_) store_->removeListener(token_);
  }

 protected:
  std::shared_ptr<SummaryTemplatesStore> store_;
  // Callbacks of asynchronous work copy this pointer, so the flag outlives the state. They must
  // test *alive before mounted(), because mounted() reads the state object itself, which may be
  // gone by then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int token_ = 0;
};

// With no default stored, the automatic format counts as the default; otherwise the ids must
// match. With defaultId "a", template "a" is the default and the automatic one is not, unless its
// own id is "a".
bool isDefault(const SummaryTemplate& t, const std::optional<std::string>& defaultId) {
  return (t.isAutoFormat() && !defaultId) || (defaultId && *defaultId == t.id);
}

// A missing side button is replaced by an empty box 40 wide, so the centre keeps its place instead
// of sliding to that side. The search bar passes no leading button and the editor no trailing one.
WidgetPtr topBar(WidgetPtr leading, WidgetPtr centre, WidgetPtr trailing) {
  return Container({.padding = EdgeInsets::symmetric(16, 8),
                    .child = Row({.spacing = 12,
                                  .children = {leading ? leading : WidgetPtr(SizedBox({.width = 40})), Expanded(centre),
                                               trailing ? trailing : WidgetPtr(SizedBox({.width = 40}))}})});
}

WidgetPtr titleText(const std::string& text) {
  return Text(text, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = ink},
                     .textAlign = TextAlign::center,
                     .maxLines = 1,
                     .overflow = TextOverflow::ellipsis});
}

WidgetPtr boxText(const std::string& text, double size, Color color) {
  return Container({.padding = EdgeInsets::all(12),
                    .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(12)},
                    .child = Text(text, {.style = TextStyle{.fontSize = size, .color = color}})});
}

// A top bar, a body that takes the rest, and a bottom bar of stacked controls.
WidgetPtr pageWithBottomBar(WidgetPtr bar, WidgetPtr body, WidgetList bottom) {
  return templatesPage(Column(
      {.crossAxisAlignment = CrossAxisAlignment::stretch,
       .children = {bar, Expanded(body),
                    Container({.padding = EdgeInsets::fromLTRB(16, 8, 16, 16),
                               .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = bottom})})}}));
}

}  // namespace

// Replaces all hooks at once. Code that reads the navigator at the moment of a tap sees the new
// hooks, while back buttons keep the copy they captured when their page was last built.
void setSummaryTemplatesNavigator(SummaryTemplatesNavigator navigator) { navigatorSlot() = std::move(navigator); }
const SummaryTemplatesNavigator& summaryTemplatesNavigator() { return navigatorSlot(); }

// ---- applying ----

TemplateApplyRequest templateApplyRequest(const SummaryTemplate& t, const Note& note) {
  TemplateApplyRequest r;
  // The template's own length wins, then the length stored on the note if it parses. If neither
  // gives a value, r.length keeps what TemplateApplyRequest starts with. A note without a length
  // passes a null JSON value to the parser.
  if (t.defaultLength) {
    r.length = *t.defaultLength;
  } else if (auto stored = SummaryTemplate::parseSummaryLength(note.summaryLength ? nlohmann::json(*note.summaryLength)
                                                                                   : nlohmann::json())) {
    r.length = *stored;
  }
  if (!t.isAutoFormat()) r.templateId = t.id;
  if (!t.sections.empty()) {
    std::vector<std::string> keys;
    for (const auto& s : t.sections) keys.push_back(s.key);
    r.enabledSectionKeys = std::move(keys);
  }
  return r;
}

// Asks for confirmation, sends the request and reports whether it succeeded. It returns false for
// a refusal, a closed page or a failure alike, so callers can't tell them apart; only failures
// show a banner. The note and the template are taken by value so that the coroutine owns them
// across its suspensions.
Future<bool> confirmAndApplySummaryTemplate(BuildContext& context, std::shared_ptr<const Note> note, SummaryTemplate t,
                                            std::function<bool()> mounted) {
  const auto& nav = summaryTemplatesNavigator();
  const auto& l = templatesText(context);
  // Everything that needs the context is fetched before the first co_await. The page may close
  // while the dialog or the request is pending, and the context reference must not be used after
  // that.
  auto& container = ProviderScope::containerOf(context);
  auto functions = container.read(firebaseFunctionsProvider);
  auto store = container.read(summaryTemplatesStoreProvider);
  auto bannerManager = banners(context);
  const std::string failed = l.summaryTemplates_applyError();
  if (!nav.confirm || !note) co_return false;
  // The answer is optional: a dialog closed without a choice gives no value and counts as a
  // refusal.
  std::optional<bool> answer = co_await nav.confirm(l.summaryTemplates_applyConfirmTitle(), l.summaryTemplates_applyConfirmBody(),
                                                    l.summaryTemplates_applyConfirmCta(), l.general_cancel(), false);
  if (!answer.value_or(false)) co_return false;
  // Checked after the dialog and before the overlay, so a page closed in the meantime starts
  // neither a request nor an overlay. An empty mounted function means there is no page to check.
  if (mounted && !mounted()) co_return false;
  if (nav.showProgressOverlay) nav.showProgressOverlay();
  std::exception_ptr failure;
  try {
    const TemplateApplyRequest r = templateApplyRequest(t, *note);
    Json m = Json::object();
    m["noteId"] = note->id;
    // The automatic format still sends this field, with an empty Json value, whereas
    // enabled_section_keys is left out altogether when the template has no sections.
    m["applied_template_id"] = r.templateId ? Json(*r.templateId) : Json();
    m["length"] = std::string(wireString(r.length));
    if (r.enabledSectionKeys) m["enabled_section_keys"] = *r.enabledSectionKeys;
    NoteOperationResponse response = co_await functions->callFunction<NoteOperationResponse>("requestTemplateSummaryV2", m);
    // A reply that arrives but reports failure is turned into an exception, so it takes the same
    // path as a failed call: overlay closed, error recorded, banner shown.
    if (!response.success) throw std::runtime_error(response.error.value_or("apply failed"));
    // The event carries the template's own id even for the automatic format, for which the request
    // sent none.
    store->log(TemplateEvents::applied(note->id, t.id, t.isCustom, std::int64_t(t.sections.size()),
                                       std::string(wireString(r.length))));
    // Going back to the note page also takes the progress overlay and the template pages above it
    // off the stack, so the success path needs no separate pop.
    if (nav.popUntil) nav.popUntil("note-detail");
    co_return true;
  } catch (...) {
    // Keeping the exception as a pointer preserves whatever type was thrown, so the cleanup can
    // run outside the handler and still report the original error.
    failure = std::current_exception();
  }
  // Closes the progress overlay first, so the error banner isn't shown beneath it and the preview
  // can be used again.
  if (nav.pop) nav.pop(std::any());
  recordError(failure, {}, "confirmAndApplySummaryTemplate",
              nlohmann::ordered_json{{"Template ID", t.id}, {"Note ID", note->id}});
  if (bannerManager) bannerManager->showError(failed);
  co_return false;
}

// ---- templates page ----

namespace {

// The list page. Search text and the chosen segment live here as plain state, and the visible rows
// are worked out afresh from the store's catalog on each build, so there is no filtered copy to
// keep in step.
class SummaryTemplatesPageState : public StoreState<SummaryTemplatesPage> {
 public:
  void initState() override {
    StoreState::initState();
    store_->log(TemplateEvents::pickerOpened(std::string(sourceText(widget().args.entry))));
  }

  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = templatesText(context);
    const auto& nav = summaryTemplatesNavigator();
    WidgetPtr bar;
    if (searching_) {
      bar = topBar(nullptr,
                   Container({.padding = EdgeInsets::symmetric(12, 8),
                              .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(20)},
                              .child = TextField({.key = ValueKey("templates_search_field"),
                                                  .controller = &search_,
                                                  .decoration = InputDecoration{.hintText = l.summaryTemplates_searchPlaceholder()},
                                                  .autofocus = true,
                                                  .textInputAction = TextInputAction::search,
                                                  .onChanged = [this](const std::string& q) { setState([&] { query_ = q; }); }})}),
                   TemplateAppBarButton("x.svg", [this] {
                     // The text field's controller and query_ are separate, so both have to be
                     // cleared. Clearing only the controller could leave the list filtered by text
                     // that is no longer visible.
                     setState([&] {
                       searching_ = false;
                       query_.clear();
                       search_.clear();
                     });
                   }, l.general_cancel()));
    } else {
      // The lambda copies the navigator instead of holding a reference to it, so this button uses
      // the hooks that were set at build time.
      bar = topBar(TemplateAppBarButton("caret-left.svg", [nav] { if (nav.pop) nav.pop(std::any()); }, "Back"),
                   titleText(l.summaryTemplates_title()),
                   TemplateAppBarButton("magnifying-glass.svg", [this] { setState([&] { searching_ = true; }); },
                                        l.summaryTemplates_searchPlaceholder()));
    }
    WidgetPtr body;
    auto catalog = store_->catalog();
    // The failed phase is tested before the catalog, so a failure shows the error and the retry
    // button even if a catalog is at hand. A missing catalog in any other phase is shown as
    // loading. Retrying needs no setState, since the store's listener redraws the page.
    if (store_->phase() == SummaryTemplatesStore::Phase::failed) {
      body = Center(Container({.key = ValueKey("templates_error_body"), .padding = EdgeInsets::all(24), .child = Column({.mainAxisSize = MainAxisSize::min,
                            .spacing = 16,
                            .children = {Text(l.summaryTemplates_loadError(),
                                              {.style = TextStyle{.fontSize = 15, .color = muted}, .textAlign = TextAlign::center}),
                                         ReusableElevatedButton({.onPressed = [this] { store_->retry(); },
                                                                 .label = l.action_retry(),
                                                                 .variant = CtaButtonVariant::secondary})}})}));
    } else if (!catalog) {
      body = Center(SizedBox({.width = 36, .height = 36, .child = CircularProgressIndicator()}));
    } else {
      body = SingleChildScrollView(ScrollViewArgs{.key = ValueKey("templates_list"), .padding = EdgeInsets::all(16)},
                                   list(context, *catalog));
    }
    return templatesPage(Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                 .children = {bar, Expanded(body)}}));
  }

 private:
  // Looks for the trimmed, lower-cased query anywhere in the displayed name. A query of " SO "
  // becomes "so" and matches "Soap note"; a blank query matches every template. The name is the
  // localised one, so the search follows what the user sees.
  bool matches(const SummaryTemplate& t, const AppLocalizations& l) const {
    std::string q = trimText(query_);
    // The unsigned char parameter matters: std::tolower has undefined behaviour for negative
    // values, which bytes of UTF-8 text can give where char is signed.
    std::transform(q.begin(), q.end(), q.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (q.empty()) return true;
    std::string name = displayName(t, l);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.find(q) != std::string::npos;
  }

  // Moves the default row to the front and keeps the order of the others. With rows A, B, C, D and
  // C as default, the rotation covers only A to C and gives C, A, B, D. Nothing moves if the
  // default is absent or already first.
  static void defaultFirst(std::vector<SummaryTemplate>& rows, const std::optional<std::string>& defaultId) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& t) { return isDefault(t, defaultId); });
    if (it != rows.end() && it != rows.begin()) std::rotate(rows.begin(), it, it + 1);
  }

  WidgetPtr chip(const std::string& label, bool selected, std::function<void()> onTap) {
    return GestureDetector({.onTap = std::move(onTap),
                            .child = Container({.padding = EdgeInsets::symmetric(14, 8),
                                                .decoration = BoxDecoration{.color = selected ? accent : surface,
                                                                            .borderRadius = BorderRadius::circular(18)},
                                                .child = Text(label, {.style = TextStyle{.fontSize = 14,
                                                                                         .fontWeight = FontWeight::w500,
                                                                                         .color = selected ? Colors::white : ink}})})});
  }

  WidgetPtr header(const std::string& text) {
    // 20 from the screen's sides (the list is inset by 16), 12 above and below.
    return Container({.key = ValueKey("templates_section_header"),
                      .padding = EdgeInsets::fromLTRB(4, 12, 4, 12),
                      .child = Text(text, {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = muted}})});
  }

  // Builds one row. The position goes only into the tap event and counts rows across both groups,
  // so it must be the place at which the row is really shown.
  WidgetPtr row(BuildContext& context, const SummaryTemplate& t, int position) {
    const auto& l = templatesText(context);
    const bool isDef = isDefault(t, store_->defaultId());
    const auto& note = widget().args.note;
    std::optional<std::string> applied = note ? appliedSummaryTemplateId(*note) : std::nullopt;
    // Applied and default are separate marks: the first depends on the note, the second on the
    // store. A note with no applied id marks the automatic format. Without a note, as when coming
    // from settings, no row is marked as applied.
    const bool isApplied = note && ((t.isAutoFormat() && !applied) || (applied && *applied == t.id));
    const auto subtitle = displaySubtitle(t, l);
    WidgetList texts{Text(displayName(t, l), {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink}})};
    if (subtitle && !subtitle->empty())
      texts.push_back(Text(*subtitle, {.style = TextStyle{.fontSize = 13, .color = muted}, .maxLines = 1,
                                       .overflow = TextOverflow::ellipsis}));
    WidgetList cells{Container({.alignment = Alignment::center(),
                                .decoration = BoxDecoration{.color = isApplied ? accent : surface, .shape = BoxShape::circle},
                                .width = 36,
                                .height = 36,
                                .child = templatesIcon(resolveSummaryTemplateIcon(t.iconKey), 18, isApplied ? Colors::white : ink)}),
                     Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2, .children = texts}))};
    if (isDef)
      cells.push_back(Text(l.summaryTemplates_defaultBadge(),
                           {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = accent}}));
    cells.push_back(templatesIcon("caret-right.svg", 16, muted));
    // The arguments and the template are copied into the tap handler, because the references here
    // point into data that a later rebuild may replace.
    auto args = widget().args;
    return GestureDetector(
        {.onTap =
             [this, t, position, args] {
               // The tap is logged before the hook is looked up, so it is recorded even when no
               // preview hook is set.
               store_->log(TemplateEvents::rowTapped(t.id, t.isCustom, std::string(memberName(t.segment)), position));
               if (const auto& open = summaryTemplatesNavigator().openPreview) open({t, args.entry, args.note});
             },
         .child = Container({.key = ValueKey("template_row_" + t.id),
                             .padding = EdgeInsets::all(12),
                             .decoration = BoxDecoration{.color = isApplied ? accentSoft.value() : card.value(),
                                                         .border = Border::all(1, isApplied ? accent : line),
                                                         .borderRadius = BorderRadius::circular(14)},
                             .margin = EdgeInsets::fromLTRB(0, 0, 0, 8),
                             .child = Row({.spacing = 12, .children = cells})})});
  }

  WidgetPtr footerRow(const std::string& icon, const std::string& title, std::optional<std::string> action,
                      std::function<void()> onTap) {
    WidgetList cells{Container({.key = ValueKey("template_footer_icon_circle"),
                                .alignment = Alignment::center(),
                                .decoration = BoxDecoration{.color = surface, .border = Border::all(1, line), .shape = BoxShape::circle},
                                .width = 36,
                                .height = 36,
                                .child = templatesIcon(icon, 16, ink.withOpacity(0.8))}),
                     Expanded(Text(title, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink}}))};
    if (action) cells.push_back(Text(*action, {.style = TextStyle{.fontSize = 14, .fontWeight = FontWeight::w600, .color = accent}}));
    cells.push_back(templatesIcon("caret-right.svg", 16, muted));
    return GestureDetector({.onTap = std::move(onTap),
                            .child = Container({.padding = EdgeInsets::symmetric(4, 10), .child = Row({.spacing = 12, .children = cells})})});
  }

  // Opens the user's mail program with a prepared request. No launch hook, a launch that reports
  // false and a launch that throws all end in the same banner. The banner manager and the text are
  // fetched up front, so the callbacks need neither the context nor the page.
  void requestByMail(BuildContext& context) {
    const auto& l = templatesText(context);
    const auto& nav = summaryTemplatesNavigator();
    auto manager = banners(context);
    const std::string failed = l.summaryTemplates_requestTemplateMailError();
    if (!nav.launchUrl) {
      if (manager) manager->showError(failed);
      return;
    }
    EmailUtils::launchEmailClient("", l.summaryTemplates_requestTemplatePrefill(), l.summaryTemplates_requestTemplateSubject(),
                                  nav.supportEmail, nav.launchUrl)
        .then([manager, failed](bool opened) {
          if (!opened && manager) manager->showError(failed);
        })
        .catchError([manager, failed](std::exception_ptr) {
          if (manager) manager->showError(failed);
        })
        .ignore();
  }

  // Builds the scrolling content in a fixed order: intro, segment chips, the user's templates, the
  // ready ones, then the footer. The footer is added even when nothing matches, so a template can
  // still be created or requested from an empty search.
  WidgetPtr list(BuildContext& context, const SummaryTemplateCatalog& catalog) {
    const auto& l = templatesText(context);
    WidgetList out;
    out.push_back(Text(l.summaryTemplates_intro(), {.style = TextStyle{.fontSize = 14, .color = muted}}));
    out.push_back(SizedBox({.height = 12}));
    WidgetList chips{chip(l.summaryTemplates_chipAll(), !segment_, [this] {
      setState([&] { segment_.reset(); });
    })};
    // Makes a tap handler for one segment. The segment is captured by value because the handler
    // runs long after this function has returned. Choosing All goes through its own handler and
    // logs nothing.
    auto select = [this](SummaryTemplateSegment s) {
      return [this, s] {
        store_->log(TemplateEvents::segmentViewed(std::string(memberName(s))));
        setState([&] { segment_ = s; });
      };
    };
    if (catalog.hasCustom())
      chips.push_back(chip(l.summaryTemplateSegment_yours(), segment_ == SummaryTemplateSegment::yours,
                           select(SummaryTemplateSegment::yours)));
    for (auto s : catalog.seededSegments()) {
      // A caption from the catalog takes precedence over the built-in label. The catalog must hold
      // an entry for each seeded segment, since at() expects the key to exist; the entry itself
      // may have no caption.
      auto caption = catalog.segmentLabels().at(s);
      chips.push_back(chip(caption ? *caption : segmentLabel(s, l), segment_ == s, select(s)));
    }
    out.push_back(SingleChildScrollView(ScrollViewArgs{.scrollDirection = Axis::horizontal},
                                        Row({.spacing = 8, .children = chips})));

    std::vector<SummaryTemplate> custom;
    for (const auto& t : catalog.custom())
      if (matches(t, l)) custom.push_back(t);
    // Custom templates are filtered by the search only; this flag then decides whether the group
    // appears, which is under All and under the user's own segment.
    const bool showCustom = !custom.empty() && (!segment_ || segment_ == SummaryTemplateSegment::yours);
    std::vector<SummaryTemplate> ready;
    // The user's own segment skips ready templates altogether. Under a seeded segment only
    // templates of that segment pass, and the automatic format is left out there, so it is listed
    // only under All.
    if (segment_ != SummaryTemplateSegment::yours)
      for (const auto& t : catalog.seeded())
        if (matches(t, l) && (!segment_ || (!t.isAutoFormat() && t.segment == *segment_))) ready.push_back(t);
    // Each group is sorted on its own, so the default comes first within its group but never moves
    // from one group to the other.
    defaultFirst(custom, store_->defaultId());
    defaultFirst(ready, store_->defaultId());
    // Counts the custom rows placed so far, so that ready rows carry on the numbering. With two
    // custom rows shown, the first ready row gets position 2; with that group hidden it gets 0.
    int shown = 0;
    if (showCustom) {
      out.push_back(header(l.summaryTemplates_yourTemplatesHeader()));
      for (const auto& t : custom) out.push_back(row(context, t, shown++));
      out.push_back(SizedBox({.height = 8}));
    }
    if (!ready.empty()) {
      out.push_back(header(l.summaryTemplates_readyTemplatesHeader()));
      int i = 0;
      for (const auto& t : ready) out.push_back(row(context, t, shown + i++));
    }
    if (custom.empty() && ready.empty())
      out.push_back(Container({.padding = EdgeInsets::all(24),
                               .child = Text(l.summaryTemplates_emptySearch(),
                                             {.style = TextStyle{.fontSize = 15, .color = muted}, .textAlign = TextAlign::center})}));
    out.push_back(Container({.color = line, .height = 1, .margin = EdgeInsets::symmetric(0, 12)}));
    out.push_back(footerRow("plus-circle.svg", l.summaryTemplates_createRowTitle(), l.summaryTemplates_createRowAction(), [] {
      // No template as the argument tells the editor to start a new one.
      if (const auto& open = summaryTemplatesNavigator().openEditor) open(std::nullopt);
    }));
    out.push_back(footerRow("lightbulb.svg", l.summaryTemplates_requestTemplate(), std::nullopt,
                            [this] { requestByMail(this->context()); }));
    out.push_back(SizedBox({.height = 32}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = out});
  }

  bool searching_ = false;
  std::string query_;
  TextEditingController search_;
  // Empty means that All is selected.
  std::optional<SummaryTemplateSegment> segment_;
};

}  // namespace

std::unique_ptr<StateBase> SummaryTemplatesPage::createState() const { return std::make_unique<SummaryTemplatesPageState>(); }

// ---- preview page ----

namespace {

// The preview page. It shows the template it was opened with, taken from the widget's arguments,
// while the default mark comes from the store and can change while the page is open.
class SummaryTemplatePreviewPageState : public StoreState<SummaryTemplatePreviewPage> {
 public:
  // Logs a dismissal only if no apply is in progress or completed. The event must be logged before
  // the base dispose(), while the state is still fully set up; store_ is tested in case it was
  // never filled.
  void dispose() override {
    const auto& t = widget().args.summaryTemplate;
    if (!applyStarted_ && store_) store_->log(TemplateEvents::previewDismissed(t.id, t.isCustom));
    StoreState::dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = templatesText(context);
    const auto& args = widget().args;
    const auto& t = args.summaryTemplate;
    const auto& nav = summaryTemplatesNavigator();
    // Applying needs a note and an entry point other than settings. Without them the page offers
    // only a button that makes the template the default and then closes the page.
    const bool canApply = args.entry != SummaryTemplatesEntry::settings && args.note;
    const bool isDef = isDefault(t, store_->defaultId());

    WidgetPtr trailing;
    if (t.isCustom)
      trailing = Row({.mainAxisSize = MainAxisSize::min,
                      .spacing = 4,
                      .children = {TemplateAppBarButton("pencil-simple.svg", [this] { edit(); }, "Edit"),
                                   TemplateAppBarButton("trash.svg", [this] { remove(); }, l.general_delete())}});
    WidgetPtr bar = topBar(TemplateAppBarButton("caret-left.svg", [nav] { if (nav.pop) nav.pop(std::any()); }, "Back"),
                           titleText(displayName(t, l)), trailing);

    WidgetList cards;
    // A template without sections has nothing to list, so its subtitle fills the page instead, or
    // an empty text if it has none.
    if (t.sections.empty()) {
      cards.push_back(Container({.padding = EdgeInsets::all(24),
                                 .child = Text(displaySubtitle(t, l).value_or(""),
                                               {.style = TextStyle{.fontSize = 15, .color = muted}, .textAlign = TextAlign::center})}));
    } else {
      for (std::size_t i = 0; i < t.sections.size(); ++i) {
        const auto& s = t.sections[i];
        // Sections are numbered from 1 for the reader, while the loop counts from 0.
        WidgetList parts{Text(l.summaryTemplates_sectionNumber(std::int64_t(i + 1)),
                              {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = muted}}),
                         boxText(s.title, 15, ink)};
        if (s.instructions && !s.instructions->empty()) parts.push_back(boxText(*s.instructions, 13, muted));
        cards.push_back(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = parts}));
      }
    }
    WidgetPtr body = SingleChildScrollView(ScrollViewArgs{.padding = EdgeInsets::all(16)},
                                           Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 16, .children = cards}));
    WidgetList bottom{Container({.color = line, .height = 1})};
    if (canApply) {
      // The toggle leaves the page open, since the user may still want to apply the template. It
      // is drawn from the store's value, so it changes when the store reports the new default and
      // not at the tap itself.
      bottom.push_back(SetDefaultToggle(context, isDef, [this](bool v) { setDefault(v, false); }, true));
      bottom.push_back(ReusableElevatedButton({.key = ValueKey("template_apply"),
                                               .onPressed = [this] { apply(); },
                                               .label = l.summaryTemplates_applyTemplate(),
                                               .isEnabled = !applying_,
                                               .isExpanded = true}));
    } else {
      bottom.push_back(ReusableElevatedButton({.key = ValueKey("template_set_default"),
                                               .onPressed = [this] { setDefault(true, true); },
                                               .label = l.summaryTemplates_setAsDefault(),
                                               .isEnabled = !isDef,
                                               .isExpanded = true}));
    }
    return pageWithBottomBar(bar, body, bottom);
  }

 private:
  // Stores or clears the default. Turning it off and choosing the automatic format both come down
  // to an empty id. Turning on "abc" stores "abc"; turning it off stores nothing and logs the id
  // "auto" with isCustom false.
  void setDefault(bool on, bool closeAfter) {
    const auto& t = widget().args.summaryTemplate;
    std::optional<std::string> id = (on && !t.isAutoFormat()) ? std::optional<std::string>(t.id) : std::nullopt;
    const std::string failed = templatesText(context()).summaryTemplates_setDefaultError();
    auto manager = banners(context());
    auto alive = alive_;
    auto store = store_;
    const bool isCustom = id ? t.isCustom : false;
    store_->setDefault(id)
        .then([this, alive, store, id, isCustom, closeAfter] {
          // Uses the captured store, not store_, so the change is logged even if the page has
          // closed in the meantime. Only closing the page depends on it still being open.
          store->log(TemplateEvents::defaultChanged(isCustom, id ? *id : std::string("auto")));
          if (closeAfter && *alive && mounted()) {
            if (const auto& pop = summaryTemplatesNavigator().pop) pop(std::any());
          }
        })
        .catchError([this, alive, manager, failed](std::exception_ptr) {
          // Unlike a failed delete, a failed change of the default is reported only while the page
          // is still open.
          if (*alive && mounted() && manager) manager->showError(failed);
        })
        .ignore();
  }

  // Runs the shared apply coroutine once at a time; applying_ blocks a second tap as well as
  // disabling the button.
  void apply() {
    const auto& args = widget().args;
    if (!args.note || applying_) return;
    // Set before the call, because a successful apply may dispose of the page before the callback
    // runs, and dispose() must then not count it as a dismissal.
    applyStarted_ = true;
    applying_ = true;
    auto alive = alive_;
    confirmAndApplySummaryTemplate(context(), args.note, args.summaryTemplate, [this, alive] { return *alive && mounted(); })
        .then([this, alive](bool applied) {
          if (!*alive || !mounted()) return;
          // Both flags are reset only when nothing was applied, so the user can try again and a
          // later close counts as a dismissal once more. After success they stay set, as the pages
          // are being closed.
          if (!applied) setState([&] {
              applyStarted_ = false;
              applying_ = false;
            });
        })
        .ignore();
  }

  void edit() {
    const auto& nav = summaryTemplatesNavigator();
    // The template is copied before the pop, since popping may tear down this page and its widget.
    // The navigator reference stays valid because it points at the process-wide slot.
    SummaryTemplate t = widget().args.summaryTemplate;
    if (nav.pop) nav.pop(std::any());
    if (nav.openEditor) nav.openEditor(t);
  }

  // Deletes the template after a confirmation. It needs a signed-in user and a confirm hook, and
  // does nothing without them. The user id is read before the dialog opens, so the delete uses the
  // account that was current when the button was tapped.
  void remove() {
    const auto& nav = summaryTemplatesNavigator();
    if (!nav.confirm || !store_->userId()) return;
    const auto& l = templatesText(context());
    const SummaryTemplate t = widget().args.summaryTemplate;
    const std::string uid = *store_->userId();
    auto manager = banners(context());
    const std::string ok = l.summaryTemplates_deleteSuccess(), failed = l.summaryTemplates_deleteError();
    auto alive = alive_;
    auto store = store_;
    nav.confirm(l.summaryTemplates_deleteConfirmTitle(), l.summaryTemplates_deleteConfirmBody(), l.general_delete(),
                l.general_cancel(), true)
        .then([this, alive, store, t, uid, manager, ok, failed](const std::optional<bool>& answer) {
          // A dialog closed without an answer counts as a refusal, so only an explicit yes
          // deletes.
          if (!answer.value_or(false)) return;
          store->repository()
              .remove(uid, t.id)
              .then([this, alive, store, t, manager, ok] {
                // The event and the success banner don't depend on the page, since the delete has
                // happened whether or not the user has left. Only the pop does; without that check
                // it could close some other page.
                store->log(TemplateEvents::customDeleted(t.id, std::int64_t(t.sections.size())));
                if (manager) manager->showSuccess(ok);
                if (*alive && mounted())
                  if (const auto& pop = summaryTemplatesNavigator().pop) pop(std::any());
              })
              .catchError([t, manager, failed](std::exception_ptr e) {
                recordError(e, {}, "SummaryTemplatePreviewPage.delete", nlohmann::ordered_json{{"Template ID", t.id}});
                if (manager) manager->showError(failed);
              })
              .ignore();
        })
        .ignore();
  }

  // Tells dispose() whether leaving the page counts as a dismissal.
  bool applyStarted_ = false;
  bool applying_ = false;
};

}  // namespace

std::unique_ptr<StateBase> SummaryTemplatePreviewPage::createState() const {
  return std::make_unique<SummaryTemplatePreviewPageState>();
}

// ---- editor ----

namespace {

// The editor for new and existing templates. It works on its own copies of the name, context and
// sections, so nothing reaches the repository before save(). Sections are identified by key,
// except during a drag, which works with positions.
class CreateSummaryTemplatePageState : public StoreState<CreateSummaryTemplatePage> {
 public:
  void initState() override {
    StoreState::initState();
    const auto& editing = widget().editing;
    if (editing) {
      name_ = editing->name;
      context_ = editing->context;
      sections_ = editing->sections;
      // The default as known now; when it is not known yet the toggle follows it until touched.
      setAsDefault_ = store_->defaultId() == std::optional<std::string>(editing->id);
    }
    store_->log(TemplateEvents::customEditorOpened(editing.has_value()));
    // A template without a name can't be saved, so the name sheet opens by itself and can't be
    // dismissed.
    if (trimText(name_).empty()) {
      auto alive = alive_;
      auto open = [this, alive] {
        if (*alive && mounted()) editName(false);
      };
      // The page has not been laid out yet in initState(), so the sheet waits for the end of the
      // first frame. The alive test covers a page that closes before then. Without a widgets
      // binding there is no frame to wait for and the sheet opens at once.
      if (auto* binding = WidgetsBinding::maybeInstance()) {
        binding->addPostFrameCallback([open](Duration) { open(); });
      } else {
        open();
      }
    }
  }

  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = templatesText(context);
    const auto& nav = summaryTemplatesNavigator();
    const bool editing = widget().editing.has_value();
    // Until the user touches the toggle it follows the stored default, so a default that arrives
    // after the page opened is not cleared by a save.
    if (editing && !toggleTouched_) setAsDefault_ = store_->defaultId() == std::optional<std::string>(widget().editing->id);
    // A name of spaces alone counts as empty, here as well as in canSave and in save(), so the bar
    // shows the placeholder title instead of a blank.
    const std::string shownName = trimText(name_).empty() ? l.summaryTemplates_newTemplateTitle() : trimText(name_);
    WidgetPtr title = GestureDetector(
        {.onTap = [this] { editName(true); },
         .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                       .spacing = 6,
                       .children = {Flexible(titleText(shownName)), templatesIcon("pencil-simple.svg", 16, muted)}})});
    WidgetPtr bar = topBar(TemplateAppBarButton("caret-left.svg", [nav] { if (nav.pop) nav.pop(std::any()); }, "Back"),
                           title, nullptr);

    WidgetList content{Text(l.summaryTemplates_createEmptyHint(), {.style = TextStyle{.fontSize = 14, .color = muted}}),
                       GestureDetector({.onTap = [this] { addSection(); },
                                        .child = Container({.key = ValueKey("template_add_section"),
                                                            .padding = EdgeInsets::symmetric(0, 12),
                                                            .child = Row({.spacing = 10,
                                                                          .children = {templatesIcon("plus-circle.svg", 22, accent),
                                                                                       Text(l.summaryTemplates_addNewSection(),
                                                                                            {.style = TextStyle{.fontSize = 15,
                                                                                                                .fontWeight = FontWeight::w600,
                                                                                                                .color = accent}})}})})}),
                       Container({.color = line, .height = 1})};
    for (std::size_t i = 0; i < sections_.size(); ++i) content.push_back(placedSectionCard(context, i));
    WidgetPtr body = SingleChildScrollView(ScrollViewArgs{.padding = EdgeInsets::all(16)},
                                           Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 12, .children = content}));
    const bool hasSections = !sections_.empty();
    // The button needs a name, at least one section and no save under way. The contents of the
    // sections are checked only in save(), which explains a refusal in a banner.
    const bool canSave = !trimText(name_).empty() && hasSections && !saving_;
    WidgetList bottom{Container({.color = line, .height = 1}),
                      SetDefaultToggle(context, setAsDefault_, [this](bool v) {
                        setState([&] {
                          toggleTouched_ = true;
                          setAsDefault_ = v;
                        });
                      }, hasSections),
                      ReusableElevatedButton({.key = ValueKey("template_save"),
                                              .onPressed = [this] { save(); },
                                              .label = editing ? l.summaryTemplates_saveTemplate() : l.summaryTemplates_createTemplate(),
                                              .isEnabled = canSave,
                                              .isLoading = saving_,
                                              .isExpanded = true})};
    return pageWithBottomBar(bar, body, bottom);
  }

 private:
  // The handle lifts its card at once; a vertical drag moves it and the drop puts it there.
  WidgetPtr dragHandle(std::size_t i) {
    return GestureDetector(
        {.onVerticalDragStart = [this, i](const DragStartDetails&) { setState([&] { dragging_ = int(i); dy_ = 0; }); },
         .onVerticalDragUpdate =
             [this, i](const DragUpdateDetails& d) {
               if (dragging_ == int(i)) setState([&] { dy_ += d.primaryDelta; });
             },
         .onVerticalDragEnd =
             [this, i](const DragEndDetails&) {
               if (dragging_ == int(i)) dropDragged();
             },
         .child = Container({.key = ValueKey("template_section_grip_" + sections_[i].key),
                             .alignment = Alignment::center(),
                             .width = 28,
                             .height = 28,
                             .child = Semantics("Reorder", templatesIcon("dots-six-vertical.svg", 18, muted))})});
  }

  // Gives the vertical space of each card, including the gap below it, for working out where a
  // drop lands. A card measured at 100 counts as 112; one not laid out yet is taken as 140 and
  // counts as 152.
  std::vector<double> sectionHeights() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      auto it = heights_.find(i);
      // The cards sit 12 points apart.
      out.push_back((it == heights_.end() || it->second <= 0 ? 140.0 : it->second) + 12);
    }
    return out;
  }

  // Must be called only while a card is lifted, since dragging_ is turned into an unsigned index
  // here. The target is worked out before the state is reset, because it depends on dy_.
  void dropDragged() {
    const std::size_t from = std::size_t(dragging_);
    const std::size_t to = CustomTemplateRules::dropIndex(sectionHeights(), from, dy_);
    setState([&] {
      dragging_ = -1;
      dy_ = 0;
      CustomTemplateRules::moveSection(sections_, from, to);
    });
  }

  // The card, shifted while a drag is under way: the lifted one follows the pointer, the ones it
  // passes make room for it.
  WidgetPtr placedSectionCard(BuildContext& context, std::size_t i) {
    std::string transform = "translate(0px, 0px)";
    if (dragging_ >= 0) {
      const auto heights = sectionHeights();
      const std::size_t from = std::size_t(dragging_);
      const std::size_t target = CustomTemplateRules::dropIndex(heights, from, dy_);
      // Ninety-six bytes are ample: %g writes about 13 characters at most. With dy_ at 12.5 the
      // lifted card gets "translate(0px, 12.5px) scale(1.02)".
      char buf[96];
      if (i == from) {
        std::snprintf(buf, sizeof buf, "translate(0px, %gpx) scale(1.02)", dy_);
        // Cards between the old and the new place move by the lifted card's height, not their own.
        // Dragging card 0 to place 2 moves cards 1 and 2 up by heights[0]; dragging card 3 to
        // place 1 moves cards 1 and 2 down by heights[3]. The others stay put.
        transform = buf;
      } else if ((from < target && i > from && i <= target) || (from > target && i >= target && i < from)) {
        std::snprintf(buf, sizeof buf, "translate(0px, %gpx)", from < target ? -heights[from] : heights[from]);
        transform = buf;
      }
    }
    // Always inside a transform, so that lifting a card keeps its nodes (and the drag going).
    return KeyedSubtree(Transform(transform, LayoutListener([this, i](Size size) { heights_[i] = size.height; },
                                                            sectionCard(context, i))),
                        ValueKey("template_section_slot_" + sections_[i].key));
  }

  WidgetPtr sectionCard(BuildContext& context, std::size_t i) {
    const auto& l = templatesText(context);
    const auto& s = sections_[i];
    WidgetPtr head = Row({.spacing = 8,
                          .children = {dragHandle(i),
                                       Expanded(Text(l.summaryTemplates_sectionNumber(std::int64_t(i + 1)),
                                                     {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = muted}})),
                                       TemplateAppBarButton("trash.svg", [this, key = s.key] {
                                         setState([&] {
                                           // Removes by key and not by index. The handler owns a
                                           // copy of the key, because the reference to the section
                                           // doesn't outlive changes to sections_.
                                           sections_.erase(std::remove_if(sections_.begin(), sections_.end(),
                                                                          [&](const auto& x) { return x.key == key; }),
                                                           sections_.end());
                                         });
                                       }, l.general_delete())}});
    // The text boxes get a handler of their own so that a tap there opens the section sheet; the
    // card around them has no tap action and only answers the long press.
    WidgetPtr boxes = liftable(i, [this, key = s.key] { editSection(key); },
                               Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 8,
                                       .children = {boxText(s.title, 15, ink), boxText(s.instructions.value_or(""), 13, muted)}}));
    return liftable(i, nullptr,
                    Container({.key = ValueKey("template_section_" + s.key),
                               .padding = EdgeInsets::all(12),
                               .decoration = BoxDecoration{.border = Border::all(1, line), .borderRadius = BorderRadius::circular(14)},
                               .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = {head, boxes}})}));
  }

  // A long press anywhere on a card lifts it; the same finger then moves it (the drag is taken
  // only by the lifted card, so a drag elsewhere scrolls the page).
  WidgetPtr liftable(std::size_t i, std::function<void()> onTap, WidgetPtr child) {
    GestureDetector::Args a{.onTap = std::move(onTap),
                            .onLongPress = [this, i] { setState([&] { dragging_ = int(i); dy_ = 0; }); },
                            .child = std::move(child)};
    // The long press calls setState, so the card is rebuilt with the drag callbacks in place while
    // the finger is still down.
    if (dragging_ == int(i)) {
      a.onVerticalDragUpdate = [this, i](const DragUpdateDetails& d) {
        if (dragging_ == int(i)) setState([&] { dy_ += d.primaryDelta; });
      };
      a.onVerticalDragEnd = [this, i](const DragEndDetails&) {
        if (dragging_ == int(i)) dropDragged();
      };
    }
    return GestureDetector(std::move(a));
  }

  TemplateSheetSpec nameSheet() {
    const auto& l = templatesText(context());
    return TemplateSheetSpec{.title = l.summaryTemplates_createSheetTitle(),
                             .firstLabel = l.summaryTemplates_nameLabel(),
                             .firstHint = l.summaryTemplates_namePlaceholder(),
                             .secondLabel = l.summaryTemplates_contextLabel(),
                             .secondHint = l.summaryTemplates_contextPlaceholder(),
                             .buttonLabel = l.summaryTemplates_continue(),
                             .firstInitial = name_,
                             .secondInitial = context_.value_or("")};
  }

  // Serves both adding and editing. An empty title means a new section, so the first field gets
  // the focus; for an existing one it is not requested. Instructions are required here, unlike the
  // context field of the name sheet.
  TemplateSheetSpec sectionSheet(const std::string& title, const std::string& instructions) {
    const auto& l = templatesText(context());
    return TemplateSheetSpec{.title = l.summaryTemplates_createSheetTitle(),
                             .firstLabel = l.summaryTemplates_sectionNameLabel(),
                             .firstHint = l.summaryTemplates_sectionNamePlaceholder(),
                             .secondLabel = l.summaryTemplates_instructionsLabel(),
                             .secondHint = l.summaryTemplates_instructionsPlaceholder(),
                             .buttonLabel = l.summaryTemplates_addSection(),
                             .firstInitial = title,
                             .secondInitial = instructions,
                             .secondRequired = true,
                             .secondMaxLines = 6,
                             .focusFirst = title.empty()};
  }

  // Gives no value when the sheet is closed without a result and also when no sheet hook is set,
  // so callers handle both as a cancel.
  Future<std::optional<TemplateSheetResult>> openSheet(TemplateSheetSpec spec, bool dismissible) {
    const auto& nav = summaryTemplatesNavigator();
    if (!nav.showSheet) return Future<std::optional<TemplateSheetResult>>::value(std::nullopt);
    return nav.showSheet([spec](BuildContext&) { return TemplateFieldsSheet(spec); }, dismissible)
        .then([](const std::any& result) -> std::optional<TemplateSheetResult> {
          // The pointer form of any_cast gives null for an empty or differently typed result,
          // where the reference form would throw.
          if (const auto* r = std::any_cast<TemplateSheetResult>(&result)) return *r;
          return std::nullopt;
        });
  }

  // Shows the name sheet and takes over its fields if it was confirmed. An empty context is stored
  // as no value, which save() later reports as a template without context.
  void editName(bool dismissible) {
    auto alive = alive_;
    openSheet(nameSheet(), dismissible)
        .then([this, alive](const std::optional<TemplateSheetResult>& r) {
          if (!*alive || !mounted()) return;
          if (r) setState([&] {
              name_ = r->first;
              context_ = r->second.empty() ? std::nullopt : std::optional<std::string>(r->second);
            });
          // Runs after a cancel too. A page that still has no name closes, so leaving the first
          // sheet without a name also leaves the editor, while cancelling a later rename changes
          // nothing.
          if (trimText(name_).empty())
            if (const auto& pop = summaryTemplatesNavigator().pop) pop(std::any());
        })
        .ignore();
  }

  void addSection() {
    auto alive = alive_;
    openSheet(sectionSheet("", ""), true)
        .then([this, alive](const std::optional<TemplateSheetResult>& r) {
          if (!r || !*alive || !mounted()) return;
          // The keys in use are gathered when the sheet returns, not when it opens, so they match
          // the list that the new section joins. Keys must be unique because editing, deleting and
          // the widget keys all rely on them.
          std::set<std::string> taken;
          for (const auto& s : sections_) taken.insert(s.key);
          setState([&] { sections_.push_back(CustomTemplateRules::buildSection(taken, r->first, r->second)); });
        })
        .ignore();
  }

  // Only the key is carried over to the callback. The iterator found here could become invalid
  // while the sheet is open, so the section is looked up again, and nothing happens if it has
  // gone.
  void editSection(const std::string& key) {
    auto it = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.key == key; });
    if (it == sections_.end()) return;
    auto alive = alive_;
    openSheet(sectionSheet(it->title, it->instructions.value_or("")), true)
        .then([this, alive, key](const std::optional<TemplateSheetResult>& r) {
          if (!r || !*alive || !mounted()) return;
          for (auto& s : sections_)
            if (s.key == key) setState([&] {
                s.title = r->first;
                s.instructions = r->second;
              });
        })
        .ignore();
  }

  // Translates the codes from CustomTemplateRules::validate into messages. An unknown code gives
  // the general error, so a new rule still produces a message before it has a text of its own.
  static std::string errorText(const std::string& code, const AppLocalizations& l) {
    if (code == "empty_name") return l.summaryTemplates_errorEmptyName();
    if (code == "no_sections") return l.summaryTemplates_errorNoSections();
    if (code == "incomplete_section") return l.summaryTemplates_errorIncompleteSection();
    if (code == "duplicate_keys") return l.summaryTemplates_errorDuplicateKeys();
    return l.summaryTemplates_createError();
  }

  // Validates, stores the template, then adjusts the default, in that order, because a new
  // template has no id before it is stored. It does nothing during another save or without a
  // signed-in user.
  void save() {
    if (saving_ || !store_->userId()) return;
    const auto& l = templatesText(context());
    const auto& editing = widget().editing;
    SummaryTemplate t;
    // The id comes from the template being edited, or from an earlier save in this same page. For
    // a first attempt it stays empty, and create() supplies the id through its result.
    t.id = editing ? editing->id : (createdId_ ? *createdId_ : std::string());
    t.name = trimText(name_);
    t.segment = SummaryTemplateSegment::yours;
    t.context = context_;
    t.sections = sections_;
    t.sortOrder = editing ? editing->sortOrder : 0;
    t.isCustom = true;
    auto manager = banners(context());
    // Validation comes before saving_ is set, so a refusal leaves the button usable.
    if (auto code = CustomTemplateRules::validate(t)) {
      if (manager) manager->showError(errorText(*code, l));
      return;
    }
    // Decides between update and create, and so also counts a retry after a partly failed save.
    // The saved event uses editing.has_value() instead, so such a retry is still logged as a new
    // template.
    const bool isEdit = editing.has_value() || createdId_.has_value();
    // Read before anything is stored, so it describes the default as it was before this save. A
    // template not stored yet has no id and can't be the default.
    const bool wasDefault = isEdit && store_->defaultId() == std::optional<std::string>(t.id);
    const bool makeDefault = setAsDefault_;
    const std::string uid = *store_->userId();
    const std::string ok = editing ? l.summaryTemplates_saveSuccess() : l.summaryTemplates_createSuccess();
    const std::string failed = l.summaryTemplates_createError();
    setState([&] { saving_ = true; });
    auto alive = alive_;
    auto store = store_;
    // A template already stored by an earlier attempt (whose default step failed) is updated,
    // not stored a second time.
    Future<std::string> stored = isEdit ? store->repository().update(uid, t).then([id = t.id] { return id; })
                                        : store->repository().create(uid, t);
    stored
        .then([this, alive, store, makeDefault, wasDefault](const std::string& id) -> Future<std::string> {
          // Remembered before the default step, since that step may fail. A second tap on save
          // then finds the id and updates the stored template.
          if (*alive) createdId_ = id;
          // The default is touched only when the toggle and the stored state differ. Turning it on
          // stores this id and turning it off clears the default; if both agree, no call is made,
          // so another template's default isn't cleared. Each branch passes the id on for the
          // event.
          if (makeDefault && !wasDefault) return store->setDefault(id).then([id] { return id; });
          if (!makeDefault && wasDefault) return store->setDefault(std::nullopt).then([id] { return id; });
          return Future<std::string>::value(id);
        })
        .then([this, alive, store, t, isEdit = editing.has_value(), makeDefault, manager, ok](const std::string& id) {
          // Runs only after both the template and the default have been stored, so the event and
          // the success banner stand for the whole save.
          store->log(TemplateEvents::customSaved(id, isEdit, std::int64_t(t.sections.size()), t.context.has_value(), makeDefault));
          if (manager) manager->showSuccess(ok);
          if (*alive && mounted())
            if (const auto& pop = summaryTemplatesNavigator().pop) pop(std::any());
        })
        .catchError([this, alive, manager, failed](std::exception_ptr e) {
          recordError(e, {}, "CreateSummaryTemplatePage.submit");
          if (manager) manager->showError(failed);
          // Only a failure releases the button. After success the page closes, and saving_ stays
          // set so that a tap during the closing can't save again.
          if (*alive && mounted()) setState([&] { saving_ = false; });
        })
        .ignore();
  }

  std::string name_;
  std::optional<std::string> context_;
  std::vector<SummaryTemplateSection> sections_;
  bool setAsDefault_ = false;
  // Once set, store changes no longer alter the toggle. It matters only when editing, as a new
  // template has no stored default to follow.
  bool toggleTouched_ = false;
  bool saving_ = false;
  // Filled by a create or update that succeeded in this page, and empty for a new template until
  // then.
  std::optional<std::string> createdId_;
  // The section being dragged (-1: none), how far, and the cards' laid-out heights.
  int dragging_ = -1;
  double dy_ = 0;
  // Keyed by position in sections_, not by section key, and rewritten as the cards are laid out.
  std::map<std::size_t, double> heights_;
};

}  // namespace

std::unique_ptr<StateBase> CreateSummaryTemplatePage::createState() const {
  return std::make_unique<CreateSummaryTemplatePageState>();
}

// ---- entry points ----

namespace {
// The settings tile. The caller supplies the look through buildRow, while this state keeps the
// shown name in step with the store.
class DefaultSummaryTemplateTileState : public StoreState<DefaultSummaryTemplateTile> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = templatesText(context);
    auto t = store_->byId(store_->defaultId());
    DefaultSummaryTemplateRow row{
        .title = l.summaryTemplates_defaultTemplateTile(),
        .value = t ? displayName(*t, l) : l.summaryTemplates_autoName(),
        .onTap =
            [] {
              // Opened without a note and with the settings entry, so previews reached from here
              // can set the default but not apply a template.
              if (const auto& open = summaryTemplatesNavigator().openTemplates) open({SummaryTemplatesEntry::settings, nullptr});
            }};
    return widget().buildRow(row);
  }
};
}  // namespace

std::unique_ptr<StateBase> DefaultSummaryTemplateTile::createState() const {
  return std::make_unique<DefaultSummaryTemplateTileState>();
}

}  // namespace tess::app
