/*
 * Builds the rows, cards, switches, bottom sheets and page frame of the settings screens, with
 * small helpers for colours, texts, focus and analytics. A section wraps its column of rows in a
 * marker widget; a tile looks for that marker while it builds and draws its own card only when
 * there is none. Before placing its trailing control, a tile estimates text widths from letter
 * counts and moves the control to a second line when a word of the title may not fit. The palette
 * and text helpers fall back to the light theme and to English, so their callers need no check of
 * their own. The footer keeps state: it starts a device lookup when it mounts and shows dots until
 * the answer arrives.
 */
#include "tess/app/features/settings/settings_widgets.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "settings_support.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/screen_view_events.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_icons.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/theme/design_units.hpp"
#include "tess/app/ui_kit/theme/lumet_text_styles.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The marker a section puts around its rows; it never asks its dependants to rebuild.
class GroupScopeMarker : public InheritedWidget {
 public:
  explicit GroupScopeMarker(WidgetPtr child) : InheritedWidget(std::move(child)) {}
  // Being present is the marker's whole message. It holds no value that could change, so a row
  // that found it once has nothing more to hear from it.
  bool updateShouldNotify(const InheritedWidget&) const override { return false; }
};

// Colours of a tile's leading circle: the foreground tints a named icon, the other two paint the
// ring and the fill. The tables below fill it by position, so the field order must stay as it is.
struct VariantColors {
  Color foreground, border, background;
};

// Neutral leaves either switch by its break and takes the return that follows, which also serves a
// value that matches no case.
VariantColors colorsOf(SettingsTileIconVariant v, const AppThemeColorScheme& p) {
  // The dark theme takes its palette's tints; the light one keeps the tiles' own.
  if (p.isDark()) {
    switch (v) {
      case SettingsTileIconVariant::accent: return {p.accentText, p.accentBorder, p.accentBackground};
      case SettingsTileIconVariant::warning:
      case SettingsTileIconVariant::gold: return {p.warningText, p.warningBorder, p.warningBackground};
      case SettingsTileIconVariant::destructive: return {p.errorText, p.errorBorder, p.errorBackground};
      case SettingsTileIconVariant::neutral: break;
    }
    return {p.textPrimary, p.borderSubtle, p.backgroundSecondary};
  }
  switch (v) {
    case SettingsTileIconVariant::accent: return {Color(0xFF6D4AFF), Color(0xFFD9CFFF), Color(0xFFF1EDFF)};
    case SettingsTileIconVariant::warning:
    case SettingsTileIconVariant::gold: return {Color(0xFF8A5A00), Color(0xFFE8C35A), Color(0xFFFFF7D6)};
    case SettingsTileIconVariant::destructive: return {Color(0xFFD32F2F), Color(0xFFF2B8B5), Color(0xFFFDECEC)};
    case SettingsTileIconVariant::neutral: break;
  }
  return {settings_ui::ink, settings_ui::line, Color(0xFFF6F5F8)};
}

// The widest word of `text` at `fontSize` points, estimated from its letters (about 0.62 em a
// letter of the app's font at medium weight, capitals 0.72): the page lays the text out, the
// row only needs to know whether a word may not fit beside its trailing control.
double widestWordEstimate(const std::string& text, double fontSize) {
  // `word` is the width since the last possible break and `widest` the largest seen so far; empty
  // text gives 0. "Wi-Fi" at 16 points: W 11.52, i 9.92 and the hyphen 9.92 make 31.36, then "Fi"
  // starts again and reaches 21.44, so the result is 31.36.
  double widest = 0, word = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The cast matters: a plain char may be negative for bytes from 0x80 up, which would spoil the
    // comparisons below and is not a valid argument for isupper.
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte of a UTF-8 sequence tells its length, so a letter of several bytes is counted
    // once. For "é" (0xC3 0xA9), 0xC3 >> 5 is 6, hence 2 bytes.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    if (c == ' ' || c == '\n' || c == '\t') {
      word = 0;
    } else {
      // Only ASCII capitals get the wider figure; an accented capital counts as 0.62. The maximum
      // is updated after each letter, so the last word needs no extra step after the loop.
      word += (c < 0x80 && std::isupper(c) ? 0.72 : 0.62) * fontSize;
      widest = std::max(widest, word);
      // The mark's own width is added before the reset, since it stays on the line with the word
      // in front of it.
      if (c == '-' || c == '/') word = 0;  // a line may break after these
    }
    // A sequence cut short at the end of the text may carry `i` past the size; the loop condition
    // then ends it without reading further.
    i += length;
  }
  return widest;
}

// A row's value with its chevron; the row reads its text to judge the room its title has.
class SettingsValueWidget : public StatelessWidget {
 public:
  explicit SettingsValueWidget(std::string value) : StatelessWidget(Key{}), value(std::move(value)) {}
  WidgetPtr build(BuildContext&) const override {
    // The text box stops at 160 points and shortens a longer value with an ellipsis. The gap of 4,
    // the icon size of 16 and the 14-point text are repeated as numbers in trailingWidthEstimate,
    // so a change here has to be made there too.
    return Row({.mainAxisSize = MainAxisSize::min,
                .spacing = 4,
                .children = {Container({.maxWidth = 160,
                                        .child = Text(value, {.style = TextStyle{.fontSize = 14, .color = settings_ui::muted},
                                                              .maxLines = 1,
                                                              .overflow = TextOverflow::ellipsis})}),
                             settings_ui::icon("caret-right", 16, settings_ui::muted)}});
  }
  // Public so that trailingWidthEstimate can read the text back from the finished widget.
  std::string value;
};

// The width a trailing control takes beside a title: a value as its text estimates it (at most
// its 160-point box) with the chevron, anything else a switch's width and a little.
double trailingWidthEstimate(const WidgetPtr& trailing, double scale) {
  // The cast recognises a value made by SettingsValueTrailing. It gives null for any other widget,
  // which then takes the fixed width below.
  if (const auto* v = dynamic_cast<const SettingsValueWidget*>(trailing.get())) {
    double letters = 0;
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so this counts code points, not
    // bytes.
    for (unsigned char c : v->value) letters += (c & 0xC0) != 0x80 ? 1 : 0;
    // "English" at scale 1 gives 7 * 0.58 * 14 = 56.84, plus the gap and the chevron 76.84. From
    // 20 letters on, the cap of 160 applies and the result is 180. The text scale affects the
    // letters only, not the gap or the icon.
    return std::min(160.0, letters * 0.58 * 14 * scale) + 4 + 16;
  }
  // The switch is 48 wide, which leaves 8 to spare; a lone chevron is given the same room.
  return 56;
}

}  // namespace

namespace settings_ui {

WidgetPtr icon(const std::string& name, double size, std::optional<Color> color, PhosphorWeight weight) {
  return PhosphorIcon(phosphorAsset(weight, name), {.size = size, .color = color});
}

std::string trimmed(const std::string& text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  // Text made up only of blanks, or empty text, stops here. Without this test `b` would be npos
  // and substr would throw.
  if (b == std::string::npos) return "";
  // The last kept position exists because `b` was found. In "  ab " the first is 2 and the last 3,
  // so the length is 3 - 2 + 1 = 2.
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

WidgetPtr tappable(std::function<void()> onTap, WidgetPtr child, std::optional<std::string> label) {
  WidgetPtr body = GestureDetector({.onTap = std::move(onTap), .child = std::move(child)});
  // Without a label the gesture detector is returned bare and adds no description for
  // accessibility.
  return label ? WidgetPtr(Semantics(*label, body)) : body;
}

void logEvent(Ref& ref, const LoggingEvent& event) {
  // There are two ways to fail and each is caught in its own place: reading the provider may throw
  // at once, while the returned future may fail later, when this try block is long gone. A null
  // service means the event is dropped.
  try {
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

void logEvent(ProviderContainer& container, const LoggingEvent& event) {
  try {
    if (auto logging = container.read(loggingServiceProvider))
      logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

const AppThemeColorScheme& palette(BuildContext& context) {
  try {
    // The lookup may throw, for example with no theme above the context; the catch turns that into
    // the light palette.
    return color(context);
  } catch (const std::exception&) {
    return AppThemeColorScheme::light();
  }
}

UserDocumentAccess userDocumentAccess(ProviderContainer& container) {
  UserDocumentAccess access;
  const AuthUser& user = container.read(authNotifierProvider);
  // With nobody signed in the store is not read at all, so both fields stay empty.
  if (!user) return access;
  // Set before the store is read, so a failure there still gives the caller the id, with a null
  // store. Callers have to test the two separately.
  access.uid = user->uid;
  try {
    access.store = container.read(notesDocumentStoreProvider);
  } catch (const std::exception&) {
  }
  return access;
}

void clearFocus() {
  // There may be no focused node, in which case nothing happens.
  if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
}

const AppLocalizations& text(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Built on the first call that finds no localisation and kept until the program ends, so the
  // returned reference stays valid.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

}  // namespace settings_ui

bool SettingsGroupScope::isGrouped(BuildContext& context) {
  // Finds a marker at any height above the context, so a tile wrapped in other widgets inside a
  // section still counts as grouped.
  return context.dependOnInheritedWidgetOfExactType<GroupScopeMarker>() != nullptr;
}

WidgetPtr SettingsTile::build(BuildContext& context) const {
  const auto& p = settings_ui::palette(context);
  VariantColors c = colorsOf(args.iconVariant, p);
  // A neutral tile follows the theme's palette in the light theme as well, in place of the fixed
  // neutral colours that colorsOf gives there.
  if (args.iconVariant == SettingsTileIconVariant::neutral) c = {p.textPrimary, p.borderSubtle, p.backgroundSecondary};
  WidgetList row;
  // A `leading` widget wins over `leadingIcon` when both are set. It is placed in the same
  // 36-point circle but is not tinted with the foreground colour.
  if (!args.leadingIcon.empty() || args.leading) {
    row.push_back(Container({.alignment = Alignment::center(),
                             .decoration = BoxDecoration{.color = c.background,
                                                         .border = Border::all(1, c.border),
                                                         .shape = BoxShape::circle},
                             .width = 36,
                             .height = 36,
                             .child = args.leading ? args.leading : settings_ui::icon(args.leadingIcon, 18, c.foreground)}));
  }
  // The ellipsis goes with a line limit; with no limit set, the title may wrap over as many lines
  // as it needs.
  WidgetList texts{Text(args.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w500, .color = p.textPrimary},
                                     .maxLines = args.titleMaxLines,
                                     .overflow = args.titleMaxLines ? std::optional(TextOverflow::ellipsis) : std::nullopt})};
  if (args.subtitle) {
    texts.push_back(Text(*args.subtitle, {.style = TextStyle{.fontSize = 13, .color = p.textTertiary},
                                          .maxLines = args.subtitleMaxLines,
                                          .overflow = args.subtitleMaxLines ? std::optional(TextOverflow::ellipsis) : std::nullopt}));
  }
  // The texts take the width the other children leave, which pushes a trailing control to the
  // row's end.
  row.push_back(Expanded(Column({.mainAxisSize = MainAxisSize::min, .crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2, .children = texts})));
  // A title with a word wider than the row leaves it beside the trailing control (long compounds
  // at a large text size) keeps its words whole: the control goes under it, at the row's end.
  const MediaQueryData* media = MediaQuery::maybeOf(context);
  // Without media data the estimate assumes normal text size and a screen 390 wide; a reported
  // width of 0 is replaced in the same way.
  const double scale = media ? media->textScaleFactor : 1.0;
  const double width = media && media->size.width > 0 ? media->size.width : 390;
  // Subtracted are the section's side insets, the tile's padding, the icon with its gap, the gap
  // before the control and the control. With an icon and a switch on a 390 screen that is 390 - 32
  // - 28 - 48 - 12 - 56 = 214. At 9.92 a small letter, a word of 22 letters stacks and one of 21
  // does not. This must run before the control joins the row, because a size above 1 is what
  // reveals the leading icon.
  const bool stacked =
      args.trailing && widestWordEstimate(args.title, 16) * scale >
                           width - 2 * 16 - 2 * 14 - (row.size() > 1 ? 36 + 12 : 0) - 12 - trailingWidthEstimate(args.trailing, scale);
  if (args.trailing && !stacked) row.push_back(args.trailing);
  WidgetPtr line = Row({.spacing = 12, .children = row});
  if (stacked) {
    line = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 8,
                   .children = {line, Align(Alignment::centerRight(), args.trailing)}});
  }
  WidgetPtr content = Container({.padding = EdgeInsets::symmetric(14, 12),
                                 .color = Colors::transparent,
                                 .child = line});
  // Inside a section the card is drawn once around the whole group, so a grouped tile adds no
  // border or corners.
  if (!SettingsGroupScope::isGrouped(context)) {
    content = Container({.decoration = BoxDecoration{.color = p.backgroundElevated,
                                                     .border = Border::all(1, p.borderSubtle),
                                                     .borderRadius = BorderRadius::circular(16)},
                         .clip = true,
                         .child = content});
  }
  // A tile without a handler gets neither the gesture detector nor the title as its accessibility
  // label.
  if (!args.onTap) return content;
  return Semantics(args.title, GestureDetector({.onTap = args.onTap, .child = content}));
}

WidgetPtr SettingsSection::build(BuildContext& context) const {
  // Nothing is drawn for a section without rows, so no empty bordered card appears.
  if (rows.empty()) return SizedBox::shrink();
  const auto& p = settings_ui::palette(context);
  WidgetList column;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Dividers go between rows only: three rows give five children, with no line at the top or
    // bottom edge of the card.
    if (i > 0) column.push_back(Container({.color = p.borderSubtle, .height = 1, .margin = EdgeInsets::symmetric(14, 0)}));
    column.push_back(rows[i]);
  }
  // Inset from the sides of the screen.
  return Padding(EdgeInsets::symmetric(16, 0),
                 Container({.decoration = BoxDecoration{.color = p.backgroundElevated,
                                                        .border = Border::all(1, p.borderSubtle),
                                                        .borderRadius = BorderRadius::circular(16)},
                            .clip = true,
                            .child = GroupScopeMarker(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column}))}));
}

// Use this rather than a plain Text for a value: the tile can estimate the width of this widget
// only, and treats others as 56 wide.
WidgetPtr SettingsValueTrailing(const std::string& value) { return SettingsValueWidget(value); }

WidgetPtr SettingsChevronTrailing() { return settings_ui::icon("caret-right", 16, settings_ui::muted); }
WidgetPtr SettingsExternalLinkTrailing() { return settings_ui::icon("arrow-square-out", 16, settings_ui::muted); }

// The switch keeps no state. A tap reports the opposite of the `value` it was built with, and the
// knob moves only when the owner rebuilds it with the new value. Until then a second tap reports
// the same result again.
WidgetPtr SettingsToggle(bool value, std::function<void(bool)> onChanged, Key key) {
  return Semantics(value ? "On" : "Off",
                   GestureDetector({.key = std::move(key),
                                    .onTap = [value, onChanged] {
                                      // A null callback is allowed; the switch then shows its
                                      // value and ignores taps.
                                      if (onChanged) onChanged(!value);
                                    },
                                    // The knob is placed by the track's padding, so that it slides (with
                                    // the track's colour) over 200 ms when the value changes.
                                    .child = AnimatedContainer(
                                        {.alignment = Alignment::centerLeft(),
                                         .padding = value ? EdgeInsets::fromLTRB(22, 2, 2, 2) : EdgeInsets::fromLTRB(2, 2, 22, 2),
                                         .decoration = BoxDecoration{.color = value ? Color(0xFF34C759) : Color(0xFFE3E1E8),
                                                                     .borderRadius = BorderRadius::circular(14)},
                                         .width = 48,
                                         .height = 28,
                                         .child = Container({.decoration = BoxDecoration{.color = Colors::white, .shape = BoxShape::circle},
                                                             .width = 24,
                                                             .height = 24})},
                                        {.duration = Duration(std::chrono::milliseconds(200)), .curve = Curves::easeInOut})}));
}

namespace {

// The drag handle, then the back button that closes the sheet and the title centred between it and
// a space as wide as the button.
WidgetPtr subSheetHeader(BuildContext& sheet, const std::string& title) {
  const AppThemeColorScheme& c = color(sheet);
  // The back button's callback copies this pointer, so the header's context has to be alive when
  // the button is tapped. Using it makes the pop start from inside the sheet.
  BuildContext* ctx = &sheet;
  return Column({.mainAxisSize = MainAxisSize::min,
                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                 .children = {SizedBox({.height = du::r(8)}), DragHandle(), SizedBox({.height = du::r(8)}),
                              Padding(EdgeInsets::horizontal(du::r(12)),
                                      Row({.children = {ReusableBackButton([ctx] { Navigator::pop(*ctx); }),
                                                        Expanded(Text(title, {.style = withColor(textStyle(sheet).heading16, c.textPrimary),
                                                                              .textAlign = TextAlign::center,
                                                                              .maxLines = 1,
                                                                              .overflow = TextOverflow::ellipsis})),
                                                        SizedBox({.width = du::r(40)})}})),
                              SizedBox({.height = du::r(8)})}});
}

}  // namespace

// A coroutine whose future completes after the sheet has closed and the focus is cleared.
// `content`, `screenName` and `title` are taken by value because the sheet goes on using its
// builders while this function is suspended. `context` is only a reference and is used before the
// wait, not after it.
Future<void> SettingsSubSheet::show(BuildContext& context, std::function<WidgetPtr(BuildContext&)> content,
                                    std::string screenName, SettingsTitle title) {
  auto& container = ProviderScope::containerOf(context);
  // The view is logged before the sheet opens; a failing log does not stop it from opening.
  settings_ui::logEvent(container, ScreenViewEvents::screenView(screenName));
  Future<std::optional<std::any>> closed = showModalBottomSheet<std::any>(
      context,
      [content, title](BuildContext& sheet) -> WidgetPtr {
        // The sheet draws its own rounded background: the route's stays clear behind the corners.
        return Container({.decoration = BoxDecoration{.color = settings_ui::palette(sheet).backgroundPrimary,
                                                      .borderRadius = BorderRadius::vertical(24, 0)},
                          .width = MediaQuery::of(sheet).size.width,
                          .child = SingleChildScrollView(Padding(
                              EdgeInsets::fromLTRB(0, 8, 0, 32),
                              Column({.mainAxisSize = MainAxisSize::min,
                                      .crossAxisAlignment = CrossAxisAlignment::stretch,
                                      .spacing = 12,
                                      .children = {Builder([title](BuildContext& c) { return subSheetHeader(c, title(settings_ui::text(c))); }),
                                                   Builder(content)}})))});
      },
      {.isScrollControlled = true, .backgroundColor = Colors::transparent});
  // The sheet's result is dropped, as only the moment of closing matters. The focus is cleared
  // after it because a field in the sheet may hold the focus until then.
  co_await closed;
  settings_ui::clearFocus();
}

std::string settingsVersionLine(const std::string& label, const std::optional<std::string>& version,
                                const std::optional<std::string>& build) {
  // With the label "Version", version 1.4.0 and build 27 this reads "Version 1.4.0 (27)"; before
  // the values are known it reads "Version ... (...)".
  return label + " " + version.value_or("...") + " (" + build.value_or("...") + ")";
}

namespace {

class SettingsFooterState : public State<SettingsFooter> {
 public:
  void initState() override {
    // The callback keeps its own share of the flag, because the lookup may finish after this state
    // object has been destroyed.
    auto alive = alive_;
    try {
      auto info = ProviderScope::containerOf(context()).read(deviceInfoServiceProvider);
      // With no service the two values stay unset and the line keeps its dots; so does a lookup
      // that fails.
      if (!info) return;
      info->initialize()
          .then([this, alive, info] {
            // This test has to come before anything that uses `this`, which may already be gone.
            if (!*alive) return;
            const auto p = info->standardParameters();
            auto take = [&p](const char* k) -> std::optional<std::string> {
              // Indexing a const JSON object with a key it lacks is undefined, hence the test
              // first. A missing key leaves the dots in place.
              if (!p.contains(k)) return std::nullopt;
              // A string is taken as it is, since dump would add quotation marks; a number such as
              // 27 is turned into "27".
              return p[k].is_string() ? p[k].get<std::string>() : p[k].dump();
            };
            setState([&] {
              version_ = take("app_version");
              build_ = take("app_build_number");
            });
          })
          .catchError([](std::exception_ptr) {})
          .ignore();
    } catch (const std::exception&) {
    }
  }
  // Tells a lookup still under way that it must not touch this object any more.
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = settings_ui::text(context);
    const TextStyle style{.fontSize = 12, .color = settings_ui::muted};
    return Padding(EdgeInsets::symmetric(16, 16),
                   Column({.mainAxisSize = MainAxisSize::min,
                           .spacing = 4,
                           .children = {Text(settingsVersionLine(l.settings_version_label(), version_, build_),
                                             {.style = style, .textAlign = TextAlign::center}),
                                        Text(l.settings_footer(), {.style = style, .textAlign = TextAlign::center})}}));
  }

 private:
  // Held through a shared pointer so that the flag outlives the state for as long as a pending
  // callback needs it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::string> version_, build_;
};

}  // namespace

std::unique_ptr<StateBase> SettingsFooter::createState() const { return std::make_unique<SettingsFooterState>(); }

// `bottom` and `trailing` may be null. `body` gets the height left between the header and the
// bottom control, so the page itself needs a bounded height.
WidgetPtr SettingsPageScaffold(BuildContext& context, const std::string& title, WidgetPtr body, WidgetPtr bottom,
                               WidgetPtr trailing) {
  const auto& p = settings_ui::palette(context);
  const MediaQueryData& mq = MediaQuery::of(context);
  // Without a trailing widget, a space of 38 stands opposite the back button, whose icon of 22 and
  // padding of 8 on both sides also make 38. This keeps the title centred; a trailing widget of
  // another width shifts it.
  WidgetList column{
      // Below the status bar: the page fills the screen.
      Container({.padding = EdgeInsets::fromLTRB(8, 8 + mq.padding.top, 8, 8),
                 .child = Row({.children = {settings_ui::tappable([&context] { Navigator::pop(context); },
                                                                  Container({.padding = EdgeInsets::all(8),
                                                                             .child = settings_ui::icon("caret-left", 22, p.textPrimary)}),
                                                                  "Back"),
                                            Expanded(Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                                                     .color = p.textPrimary},
                                                                  .textAlign = TextAlign::center})),
                                            trailing ? trailing : SizedBox({.width = 38})}})}),
      Expanded(body)};
  // The page's last control stays above the home indicator's strip (and the keyboard).
  if (bottom) column.push_back(Padding(EdgeInsets::fromLTRB(16, 8, 16, 24 + mq.padding.bottom), bottom));
  // The bottom padding equals the height the keyboard covers, so the whole column shrinks and the
  // body gives up the room.
  return Container({.padding = EdgeInsets{.bottom = mq.viewInsets.bottom},
                    .color = p.backgroundPrimary,
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})});
}

}  // namespace tess::app
