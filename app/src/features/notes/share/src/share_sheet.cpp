/*
 * Draws the share sheet from a ready list of items, settings and callbacks. It keeps no state: a
 * tap on the switcher or the timestamps row only reports the wish, and the change shows once the
 * owner rebuilds the sheet with new arguments. The item marked primary comes first as a gradient
 * tile, followed by the other items with dividers between them; the optional controls stand above
 * this list. Tile and button taps all pass through tapAction, which decides whether the sheet
 * closes before the action runs.
 */
#include "tess/app/features/notes/share/share_sheet.hpp"

#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/components/layout_widgets.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The sheet is drawn on the page palette, light or dark as the page under it.
const page_palette::ThemedColor& kShareInk = page_palette::ink;
// These names are references to the palette's own objects, not copies, so no colour is fixed at
// program start and the initialisation order between source files does not matter.
const page_palette::ThemedColor& kShareMuted = page_palette::muted;
const page_palette::ThemedColor& kShareBorder = page_palette::line;
const page_palette::ThemedColor& kShareAccent = page_palette::accent;
const page_palette::ThemedColor& kShareSurface = page_palette::surface;
const page_palette::ThemedColor& kShareCard = page_palette::card;

// Prefers the catalogue installed in the widget tree. The English fallback is created on first
// need and kept for the life of the program, so the returned reference stays valid in both cases
// as long as the tree holds its catalogue.
const AppLocalizations& shareSheetText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// The name is the bare file name: "users" becomes assets/icons/phosphor/regular/users.svg.
WidgetPtr shareIcon(const std::string& name, double size, Color color) {
  return Icon(IconData{"assets/icons/phosphor/regular/" + name + ".svg"}, {.size = size, .color = color});
}

WidgetPtr shareDivider() {
  return Padding(EdgeInsets::symmetric(0, 12), Container({.color = kShareBorder, .height = 1}));
}

// Has the same 20 by 20 size as the caret it replaces, so a tile's layout does not jump when
// loading starts or ends.
WidgetPtr spinner(Color color) {
  return SizedBox({.width = 20, .height = 20, .child = CircularProgressIndicator({.color = color, .strokeWidth = 2})});
}

// Runs a tile's action: at once when it keeps the sheet open, else after closing the sheet.
std::function<void()> tapAction(const NoteShareItem& item, const std::function<void()>& close, bool honourLoading) {
  // A loading item gets a handler that does nothing, which blocks a second tap while its action is
  // running. Compact buttons pass false because they draw no spinner that would explain a dead
  // button.
  if (honourLoading && item.isLoading) return [] {};
  // The needed members are copied, so the handler does not depend on the item reference once the
  // build is over.
  return [onTap = item.onTap, keep = item.keepSheetOpen, close] {
    // Closing comes before the action, so anything the action opens is not removed by that close.
    // An item with keepSheetOpen has to close the sheet itself if it wants it gone. Both callbacks
    // may be empty.
    if (!keep && close) close();
    if (onTap) onTap();
  };
}

// The full-width form for items that have no partner. The text column takes the space left between
// the icon and the trailing mark, and the subtitle line exists only if the item has one.
WidgetPtr shareTile(const NoteShareItem& item, const std::function<void()>& close) {
  WidgetList texts{Text(item.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kShareInk}})};
  if (item.subtitle) texts.push_back(Text(*item.subtitle, {.style = TextStyle{.fontSize = 13, .color = kShareMuted}}));
  return GestureDetector(
      {.onTap = tapAction(item, close, true),
       .child = Container(
           {.key = item.key,
            .padding = EdgeInsets::all(14),
            .decoration = BoxDecoration{.color = kShareCard, .border = Border::all(1, kShareBorder),
                                        .borderRadius = BorderRadius::circular(16)},
            .child = Row({.spacing = 12,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.color = kShareSurface, .shape = BoxShape::circle},
                                                  .width = 44,
                                                  .height = 44,
                                                  .child = shareIcon(item.icon, 24, kShareAccent)}),
                                       Expanded(Column({.mainAxisAlignment = MainAxisAlignment::center,
                                                        .crossAxisAlignment = CrossAxisAlignment::start,
                                                        .spacing = 2,
                                                        .children = texts})),
                                       item.isLoading ? spinner(kShareAccent) : shareIcon("caret-right", 20, kShareMuted)}})})});
}

// The half-width form used for pairs. It has room for an icon and one line of title, which is cut
// with an ellipsis; a subtitle, badge or loading state set on such an item is not shown.
WidgetPtr compactButton(const NoteShareItem& item, const std::function<void()>& close) {
  return GestureDetector(
      {.onTap = tapAction(item, close, false),
       .child = Container({.key = item.key,
                           .padding = EdgeInsets::symmetric(12, 16),
                           .decoration = BoxDecoration{.color = kShareCard, .border = Border::all(1, kShareBorder),
                                                       .borderRadius = BorderRadius::circular(16)},
                           .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                         .spacing = 8,
                                         .children = {shareIcon(item.icon, 24, kShareAccent),
                                                      Flexible(Text(item.title, {.style = TextStyle{.fontSize = 16,
                                                                                                    .fontWeight = FontWeight::w600,
                                                                                                    .color = kShareInk},
                                                                                 .maxLines = 1,
                                                                                 .overflow = TextOverflow::ellipsis}))}})})});
}

// The highlighted form of a tile, white on the brand gradient, and the only one that draws
// badgeCount. A subtitle is the same white at 0.7 opacity instead of the muted palette colour.
WidgetPtr primaryTile(BuildContext& context, const NoteShareItem& item, const std::function<void()>& close) {
  WidgetList texts{Text(item.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = Colors::white}})};
  if (item.subtitle)
    texts.push_back(Opacity(0.7, Text(*item.subtitle, {.style = TextStyle{.fontSize = 13, .color = Colors::white}})));
  WidgetList trailing;
  // While loading, the spinner takes the place of both the badge and the caret.
  if (item.isLoading) {
    trailing.push_back(spinner(Colors::white));
  } else {
    // A count of zero leaves only the caret, so callers can pass their count without checking it
    // first.
    if (item.badgeCount > 0)
      trailing.push_back(CountBadge({.key = ValueKey("share_primary_badge"),
                                     .count = item.badgeCount,
                                     .backgroundColor = Colors::white,
                                     .textColor = color(context).brandSolid}));
    trailing.push_back(shareIcon("caret-right", 20, Colors::white));
  }
  return GestureDetector(
      {.onTap = tapAction(item, close, true),
       .child = Container({.key = item.key,
                           .padding = EdgeInsets::all(16),
                           .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(16),
                                                       .gradient = color(context).gradientFillPrimary()},
                           .child = Row({.spacing = 12,
                                         .children = {shareIcon(item.icon, 24, Colors::white),
                                                      Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                       .spacing = 2,
                                                                       .children = texts})),
                                                      Row({.mainAxisSize = MainAxisSize::min, .spacing = 4, .children = trailing})}})})});
}

// An item with a partner, such as PDF with DOCX, becomes two equally wide buttons in one row. Only
// one level is followed: a partner set on the partner itself is not drawn.
WidgetPtr shareRow(const NoteShareItem& item, const std::function<void()>& close) {
  if (!item.pairedItem) return shareTile(item, close);
  return Row({.spacing = 12,
              .children = {Expanded(compactButton(item, close)), Expanded(compactButton(*item.pairedItem, close))}});
}

// Draws two segments, or three with speakers, each in an Expanded so that they share the width
// equally. If selected is none of the segments shown, no segment is raised.
WidgetPtr kindSwitcher(BuildContext& context, NoteOutputType selected, bool showSpeakers,
                       const std::function<void(NoteOutputType)>& onChanged) {
  const auto& l = shareSheetText(context);
  std::vector<std::pair<NoteOutputType, std::string>> segments{{NoteOutputType::summary, l.summary()},
                                                               {NoteOutputType::transcript, l.transcript()}};
  if (showSpeakers) segments.emplace_back(NoteOutputType::diarization, l.diarization_speakers());
  const std::vector<BoxShadow> raised = color(context).containerBoxShadow();
  WidgetList children;
  for (const auto& [kind, label] : segments) {
    // The highlight comes from the selected argument alone, so it moves only when the owner
    // rebuilds with the new kind. A tap on the segment already chosen is reported as well.
    const bool on = kind == selected;
    // The chosen segment is raised and filled; a change of choice glides over 150 ms.
    children.push_back(Expanded(GestureDetector(
        {.onTap = [onChanged, kind = kind] {
           if (onChanged) onChanged(kind);
         },
         .child = AnimatedContainer({.key = ValueKey("share_kind_" + std::string(memberName(kind))),
                                     .alignment = Alignment::center(),
                                     .decoration = BoxDecoration{.color = on ? kShareCard.value() : Color(0x00000000),
                                                                 .borderRadius = BorderRadius::circular(20),
                                                                 .boxShadow = on ? raised : std::vector<BoxShadow>{}},
                                     .height = 32,
                                     .child = Text(label, {.style = TextStyle{.fontSize = 14,
                                                                              .fontWeight = on ? FontWeight::w600 : FontWeight::w400,
                                                                              .color = kShareInk}})},
                                    ImplicitArgs{.duration = Duration(std::chrono::milliseconds(150))})})));
  }
  // The heights fit together: a padding of 2 above and below a 32 high segment makes 36.
  return Container({.key = ValueKey("share_kind_switcher"),
                    .padding = EdgeInsets::all(2),
                    .decoration = BoxDecoration{.color = kShareSurface, .borderRadius = BorderRadius::circular(24)},
                    .height = 36,
                    .child = Row({.children = children})});
}

// Both the whole row and the switch inside it can be used. The row reports the opposite of the
// value it was built with, while the switch reports the value it is given; neither changes what is
// shown until the owner passes a new value.
WidgetPtr hideTimestampsRow(BuildContext& context, bool value, const std::function<void(bool)>& onChanged) {
  const auto& l = shareSheetText(context);
  return GestureDetector(
      {.onTap = [onChanged, value] {
         if (onChanged) onChanged(!value);
       },
       .child = Container(
           {.key = ValueKey("share_hide_timestamps_row"),
            .padding = EdgeInsets::all(14),
            .decoration = BoxDecoration{.color = kShareCard, .border = Border::all(1, kShareBorder),
                                        .borderRadius = BorderRadius::circular(16)},
            .child = Row({.spacing = 12,
                          .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                        .spacing = 2,
                                                        .children = {Text(l.share_hideTimestamps_title(),
                                                                          {.style = TextStyle{.fontSize = 16,
                                                                                              .fontWeight = FontWeight::w600,
                                                                                              .color = kShareInk}}),
                                                                     Text(l.share_hideTimestamps_subtitle(),
                                                                          {.style = TextStyle{.fontSize = 13, .color = kShareMuted}})}})),
                                       ReusableSwitch({.key = ValueKey("share_hide_timestamps_switch"),
                                                       .value = value,
                                                       .onChanged = onChanged ? std::function<void(bool)>(onChanged) : nullptr})}})})});
}

}  // namespace

// Joins the parts into one sheet. The same close callback serves the tiles, the header's close
// button and dismissal by dragging, so the owner has one place that ends the sheet.
WidgetPtr NoteShareBottomSheet::build(BuildContext& context) const {
  // Comes before any widget is made, because the colours used below are taken from the palette
  // that this call matches to the page.
  page_palette::followPageBrightness(context);
  const auto& l = shareSheetText(context);
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  // Without media data the inset counts as 0, so the list simply ends after its last tile.
  const double bottomInset = mq ? mq->padding.bottom : 0;
  const auto& a = args;

  WidgetList tiles;
  // Points into the argument list, which does not change during the build. The first primary item
  // wins; the loop below skips every item marked primary, so an owner should mark at most one.
  const NoteShareItem* primary = nullptr;
  for (const auto& item : a.items)
    if (item.isPrimary) {
      primary = &item;
      break;
    }
  // The primary tile is placed ahead of the rest wherever it stands in the list.
  if (primary) tiles.push_back(primaryTile(context, *primary, a.close));
  bool first = true;
  for (const auto& item : a.items) {
    if (item.isPrimary) continue;
    // A divider goes before each row except one that opens the list. Example: a primary tile and
    // two rows give two dividers, while two rows alone give one.
    if (primary || !first) tiles.push_back(shareDivider());
    tiles.push_back(shareRow(item, a.close));
    first = false;
  }
  // The inset is the last entry of the list rather than padding around it, so tiles can scroll
  // through that area and the last one can still be moved clear of it.
  tiles.push_back(SizedBox({.height = bottomInset}));

  WidgetList column;
  // Both conditions are needed: the selected type is optional, and without it there is no segment
  // to highlight.
  if (a.showContentTypeSwitcher && a.selectedType)
    column.push_back(kindSwitcher(context, *a.selectedType, a.showSpeakersOption, a.onContentTypeChanged));
  if (a.showHideTimestamps) {
    // The gap separates the row from the switcher, so it is left out when the row is the first
    // control.
    if (!column.empty()) column.push_back(SizedBox({.height = 20}));
    column.push_back(hideTimestampsRow(context, a.hideTimestamps, a.onHideTimestampsChanged));
  }
  column.push_back(SizedBox({.height = 20}));
  // Expanded gives the list the height left under the controls. Only the tiles scroll; the
  // switcher and the timestamps row stay in view.
  column.push_back(Expanded(ListView({.key = ValueKey("share_sheet_tiles")}, tiles)));

  // A tall sheet the user drags by its header between 0.85 and 0.95 of the screen; it opens at 0.9.
  return DraggableScrollableSheet(
      {.key = ValueKey("share_sheet"),
       .initialChildSize = 0.9,
       .minChildSize = 0.85,
       .maxChildSize = 0.95,
       .decoration = BoxDecoration{.color = kShareCard, .borderRadius = BorderRadius::vertical(16, 0)},
       .header = SheetHeader({.key = ValueKey("share_sheet_header"),
                              .title = l.note_actions_share(),
                              .onClose = a.close,
                              .showDragHandle = true}),
       .body = Padding(EdgeInsets::fromLTRB(20, 16, 20, 0),
                       Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})),
       .onDismiss = a.close});
}

}  // namespace tess::app
