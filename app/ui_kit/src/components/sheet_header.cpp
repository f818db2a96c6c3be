/*
 * Builds the top part of a sheet in two layouts: one that stacks an optional drag handle, a title
 * row and an optional subtitle, and a single-row one with a centred title. Both take colours and
 * text styles from the build context, so they follow the active theme. Optional pieces are left
 * out of the child list or, where the layout depends on their width, replaced by an empty box.
 */
#include <tess/app/ui_kit/components/sheet_header.hpp>

#include <tess/app/ui_kit/buttons/icon_button_container.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>

namespace tess::app {

ui::WidgetPtr SheetHeader::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  const LumetTextStyles& t = textStyle(context);

  ui::WidgetList column;
  column.push_back(ui::SizedBox({.height = du::r(8)}));
  if (args.showDragHandle) column.push_back(DragHandle());
  column.push_back(ui::SizedBox({.height = du::r(8)}));

  ui::WidgetList row;
  if (args.onBack) {
    // The gap is added together with the button, so without a back callback the title starts right
    // at the row's padding.
    row.push_back(ReusableBackButton(args.onBack));
    row.push_back(ui::SizedBox({.width = du::r(8)}));
  }
  // Expanded limits the title to the width the buttons leave over; without it a long title would
  // push the close button out of the row.
  row.push_back(ui::Expanded(ui::Text(args.title, {.style = withColor(t.heading24, c.textPrimary),
                                                   .maxLines = 2,
                                                   .overflow = ui::TextOverflow::ellipsis})));
  row.push_back(ui::SizedBox({.width = du::r(12)}));
  row.push_back(ReusableCloseButton(args.onClose));
  column.push_back(ui::Padding(ui::EdgeInsets::horizontal(du::r(20)), ui::Row({.children = std::move(row)})));

  if (args.subtitle) {
    column.push_back(ui::SizedBox({.height = du::r(8)}));
    column.push_back(ui::Padding(ui::EdgeInsets::horizontal(du::r(20)),
                                 ui::Text(*args.subtitle, {.style = withColor(t.body16, c.textSecondary),
                                                           .textAlign = ui::TextAlign::left})));
  }
  column.push_back(ui::SizedBox({.height = du::r(16)}));
  // The minimum size keeps the header only as tall as its children instead of filling the sheet.
  return ui::Column({.mainAxisSize = ui::MainAxisSize::min,
                     .crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                     .children = std::move(column)});
}

ui::WidgetPtr DragHandle::build(ui::BuildContext& context) const {
  return ui::Center(ui::Container({.decoration = ui::BoxDecoration{.color = color(context).borderDefault,
                                                                   .borderRadius = ui::BorderRadius::circular(du::r(16))},
                                   .width = du::w(36),
                                   .height = du::h(5)}));
}

ui::WidgetPtr CenteredSheetHeader::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  ui::WidgetPtr back;
  if (onBack) {
    back = ui::GestureDetector(
        {.onTap = onBack,
         .child = ui::Container({.alignment = ui::Alignment::center(),
                                 .decoration = ui::BoxDecoration{.shape = ui::BoxShape::circle},
                                 .clip = true,
                                 .child = PhosphorIcon(AppIconPaths::caretLeft, {.size = du::sp(20), .color = c.textPrimary})})});
  }
  // The title is centred only because boxes of equal width stand on both sides of it. The left box
  // keeps its 32 units even when there is no back button, and the right one is a pure
  // counterweight. Widening one side alone by 8 would shift the title by 4.
  return ui::Row({.children = {
                      ui::SizedBox({.width = 32, .height = 32, .child = back}),
                      ui::Expanded(ui::Text(title, {.style = withColor(textStyle(context).heading16, c.textPrimary),
                                                    .textAlign = ui::TextAlign::center})),
                      ui::SizedBox({.width = 32, .height = 32}),
                  }});
}

}  // namespace tess::app
