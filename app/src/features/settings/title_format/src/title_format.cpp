/*
 * Stores the user's default title format and draws the sheet that changes it. The notifier reads
 * the format from the user's document through titleFormatFromWire() and writes it back through
 * storedText(), so the two must stay each other's inverse. The sheet watches the notifier, and a
 * tap on another format runs setDefault() through the provider container, because the sheet closes
 * without waiting for the write. A failed write returns the state to the earlier format and
 * reaches the user as a banner.
 */
#include "tess/app/features/settings/title_format.hpp"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "user_setting_field.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// Gives the order of the rows in the sheet and the formats that titleFormatFromWire() tries. A
// format left out here could be neither picked nor read back.
constexpr std::array<TitleFormat, 3> kFormats{TitleFormat::smart, TitleFormat::dateFirst, TitleFormat::calendarName};
constexpr const char* kField = "default_title_format";

// The picker is drawn on the page palette, light or dark as the page it opens over.
const page_palette::ThemedColor kSheetInk{Color(0xFF14121A), page_palette::ink.dark};
const page_palette::ThemedColor kSheetMuted{Color(0xFF6E6A78), page_palette::muted.dark};
const page_palette::ThemedColor kSheetLine{Color(0xFFE6E3EC), page_palette::line.dark};
const page_palette::ThemedColor kSheetAccent{Color(0xFF6D4AFF), page_palette::accent.dark};
// The chosen row's background has both of its colours fixed here, while the other sheet colours
// take their dark half from the page palette.
const page_palette::ThemedColor kSheetChosen{Color(0xFFF3F0FF), Color(0xFF2D2A4A)};

// Returns the texts of the context's language, or the English ones when the context has none, so
// the result can be used without a null check. Either way the caller shares ownership of the
// object, which does not depend on the context afterwards.
std::shared_ptr<const AppLocalizations> sheetText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return std::make_shared<const AppLocalizations>(*l);
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")).release());
}

// Smart leaves the switch for the last return, so a value outside the enumerators also gets a
// text. With no default label, compilers can warn when a new format is not handled.
std::string descriptionOf(const AppLocalizations& l, TitleFormat format) {
  switch (format) {
    case TitleFormat::dateFirst: return l.titleFormat_dateFirst_description();
    case TitleFormat::calendarName: return l.titleFormat_calendarName_description();
    case TitleFormat::smart: break;
  }
  return l.titleFormat_smart_description();
}

}  // namespace

// These texts are saved data. If one were changed, documents that hold the old text would be read
// as smart.
std::string_view storedText(TitleFormat format) {
  switch (format) {
    case TitleFormat::dateFirst: return "date_first";
    case TitleFormat::calendarName: return "calendar_name";
    case TitleFormat::smart: break;
  }
  return "smart";
}

// The comparison is exact: "date_first" gives dateFirst, while "Date_First" matches nothing and
// gives smart.
TitleFormat titleFormatFromWire(const std::optional<std::string>& text) {
  if (text)
    for (TitleFormat format : kFormats)
      if (storedText(format) == *text) return format;
  return TitleFormat::smart;
}

std::string titleFormatLabel(const AppLocalizations& l, TitleFormat format) {
  switch (format) {
    case TitleFormat::dateFirst: return l.titleFormat_dateFirst();
    case TitleFormat::calendarName: return l.titleFormat_calendarName();
    case TitleFormat::smart: break;
  }
  return l.titleFormat_smart();
}

// ---- the setting ----

DefaultTitleFormatNotifier::~DefaultTitleFormatNotifier() { *disposed_ = true; }

Future<TitleFormat> DefaultTitleFormatNotifier::build() {
  // Selecting the uid keeps other changes of the user from starting another read. A sign-out gives
  // no uid, and the build then ends with smart without touching the store.
  const std::optional<std::string> uid =
      ref().watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
  if (!uid) co_return TitleFormat::smart;
  const std::optional<std::string> stored = co_await readUserSettingText(ref().read(notesDocumentStoreProvider), *uid, kField);
  co_return titleFormatFromWire(stored);
}

Future<void> DefaultTitleFormatNotifier::setDefault(TitleFormat format, std::string source) {
  Ref r = ref();
  const AuthUser user = r.read(authNotifierProvider);
  if (!user) co_return;
  // Taken before the new format is shown, since afterwards the state no longer tells what to go
  // back to.
  const TitleFormat previous = state().hasValue() ? state().value() : TitleFormat::smart;
  // The coroutine can still be waiting for the write when the notifier is destroyed. Its own share
  // of the flag stays readable, and the destructor sets it to true.
  auto disposed = disposed_;
  setState(AsyncValue<TitleFormat>::data(format));
  // Store and logging are fetched before the wait, so nothing after it has to go through the
  // notifier's ref.
  const auto [store, logging] = userSettingWriters(r);
  const std::string text(storedText(format));
  try {
    co_await writeUserSettingText(store, user->uid, kField, text);
  } catch (...) {
    // Going back is skipped once the notifier is gone, as setState() would then act on a destroyed
    // object. The error is passed on in both cases, and chooseFormat() relies on that for its
    // banner.
    if (!*disposed) setState(AsyncValue<TitleFormat>::data(previous));
    throw;
  }
  // Logged only once the document has been updated. An error from logging is swallowed, so the
  // change still counts as done.
  if (logging) logging->logEvent(SettingsEvents::titleFormatChanged(text, source)).catchError([](std::exception_ptr) {}).ignore();
}

// With autoDispose the notifier may go away once the closed sheet no longer watches it, even while
// a write is running. The disposed_ flag covers that case.
const AsyncNotifierProvider<DefaultTitleFormatNotifier> defaultTitleFormatNotifierProvider =
    AsyncNotifierProvider<DefaultTitleFormatNotifier>::autoDispose({.name = "defaultTitleFormatNotifierProvider"});

// ---- the sheet ----

namespace {

// Starts the change without waiting for it; a failure is said with a banner, whatever is shown then.
void chooseFormat(ProviderContainer& container, TitleFormat format, const std::string& source, std::string failureText) {
  // The banner manager is fetched now and held by the error handler, which may run long after the
  // sheet has closed. If it cannot be read the pointer stays null, and the format is still
  // changed, only without a banner on failure.
  std::shared_ptr<GlobalNotificationManager> banners;
  try {
    banners = container.read(globalNotificationManagerProvider);
  } catch (const std::exception&) {
  }
  container.read(defaultTitleFormatNotifierProvider.notifier())
      .setDefault(format, source)
      .catchError([banners, failureText](std::exception_ptr) {
        if (banners) banners->showError(failureText);
      })
      .ignore();
}

WidgetPtr formatRow(const AppLocalizations& l, TitleFormat format, bool selected, std::function<void()> onTap) {
  WidgetList row{Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                  .spacing = 2,
                                  .children = {Text(titleFormatLabel(l, format),
                                                    {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kSheetInk}}),
                                               Text(descriptionOf(l, format), {.style = TextStyle{.fontSize = 13, .color = kSheetMuted}})}}))};
  if (selected)
    row.push_back(Icon(IconData{"assets/icons/phosphor/bold/check.svg"},
                       {.size = 20, .color = kSheetAccent, .semanticLabel = std::string("selected")}));
  // The key is built from the stored text, for example title_format_option_date_first, so it does
  // not change with the language of the labels.
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey("title_format_option_" + std::string(storedText(format))),
                           .padding = EdgeInsets::symmetric(20, 14),
                           .decoration = BoxDecoration{.color = selected ? kSheetChosen.value() : page_palette::card.value(),
                                                       .borderRadius = BorderRadius::circular(12)},
                           .child = Row({.spacing = 12, .children = row})})});
}

}  // namespace

WidgetPtr TitleFormatBottomSheet(std::string source) {
  return Consumer([source](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    // Comes before the rows are built, because formatRow() takes its background colour with
    // value() at that moment.
    page_palette::followPageBrightness(context);
    const auto l = sheetText(context);
    const AsyncValue<TitleFormat>& value = ref.watch(defaultTitleFormatNotifierProvider);
    // Until a format has been read, or when reading failed without an earlier value, smart is the
    // row shown as checked.
    const TitleFormat current = value.hasValue() ? value.value() : TitleFormat::smart;
    // The tap handlers run after this builder has returned, so they hold plain pointers. Both the
    // sheet's context and the container must still exist when a row is tapped.
    BuildContext* sheet = &context;
    ProviderContainer* container = &ProviderScope::containerOf(context);
    WidgetList column{
        SizedBox({.height = 20}),
        Padding(EdgeInsets::symmetric(24, 0), Text(l->settings_titleFormat(), {.style = TextStyle{.fontSize = 20,
                                                                                                  .fontWeight = FontWeight::w700,
                                                                                                  .color = kSheetInk},
                                                                               .textAlign = TextAlign::center})),
        Padding(EdgeInsets::fromLTRB(24, 6, 24, 16),
                Text(l->settings_titleFormat_subtitle(), {.style = TextStyle{.fontSize = 14, .color = kSheetMuted},
                                                          .textAlign = TextAlign::center})),
        Container({.color = kSheetLine, .height = 1}),
        SizedBox({.height = 8})};
    for (TitleFormat format : kFormats) {
      column.push_back(Padding(
          EdgeInsets::symmetric(12, 2),
          formatRow(*l, format, format == current, [sheet, container, format, current, source, failure = l->note_somethingWentWrong()] {
            // `current` is the format this build was drawn with, so a tap on the checked row
            // writes and logs nothing. The change is started before the sheet is popped, and the
            // failure text was copied into the handler because the banner may be needed when the
            // sheet is gone.
            if (format != current) chooseFormat(*container, format, source, failure);
            Navigator::pop(*sheet);
          })));
    }
    column.push_back(Padding(EdgeInsets::fromLTRB(24, 12, 24, 8),
                             Text(l->titleFormat_appliesNote(), {.style = TextStyle{.fontSize = 13, .color = kSheetMuted},
                                                                 .textAlign = TextAlign::center})));
    // The system's inset at the bottom is added to the fixed space: with an inset of 34 the gap is
    // 50, and without one it is 16.
    column.push_back(SizedBox({.height = 16 + MediaQuery::of(context).padding.bottom}));
    const auto* mq = MediaQuery::maybeOf(context);
    return Container({.key = ValueKey("title_format_sheet"),
                      .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = mq ? std::optional<double>(mq->size.width) : std::nullopt,
                      .child = Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = column})});
  });
}

void showTitleFormatSheet(BuildContext& context, std::string source) {
  // Nothing may have the focus, and then there is nothing to take away.
  if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
  SheetArgs args;
  args.isScrollControlled = true;
  // Fully transparent, so that the sheet's own container, with its rounded top corners, is the
  // only background seen.
  args.backgroundColor = Color(0x00000000);
  args.useRootNavigator = true;
  showModalBottomSheet<bool>(
      context, [source](BuildContext&) -> WidgetPtr { return TitleFormatBottomSheet(source); }, args)
      .ignore();
}

}  // namespace tess::app
