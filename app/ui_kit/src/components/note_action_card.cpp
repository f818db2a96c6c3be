/*
 * Draws a card with a round leading slot, a title with an optional subtitle, and a trailing caret.
 * The texts are collected first, set into a row, and the row is framed by the rounded card, which
 * gets a gesture detector only when there is a callback.
 */
#include <tess/app/ui_kit/components/note_action_card.hpp>

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>

namespace tess::app {

ui::WidgetPtr NoteActionCard::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  const LumetTextStyles& t = textStyle(context);

  ui::WidgetList texts;
  texts.push_back(ui::Text(args.title, {.style = withColor(t.label16, c.textPrimary),
                                        .maxLines = 2,
                                        .overflow = ui::TextOverflow::ellipsis}));
  // The gap belongs to the subtitle, so a card without one has no stray space below its title. The
  // test is for presence: a subtitle that is present but empty still adds the gap and a text.
  if (args.subtitle) {
    texts.push_back(ui::SizedBox({.height = du::h(2)}));
    texts.push_back(ui::Text(*args.subtitle, {.style = withColor(t.body14, c.textTertiary),
                                              .maxLines = 2,
                                              .overflow = ui::TextOverflow::ellipsis}));
  }

  // Expanded gives the text column the width left by the circle, the gap and the caret. That
  // pushes the caret to the far edge and sets the limit at which title and subtitle wrap and,
  // after two lines, end in an ellipsis.
  ui::WidgetPtr row = ui::Row({.children = {
      ui::Container({.alignment = ui::Alignment::center(),
                     .decoration = ui::BoxDecoration{.color = c.brandBackground, .shape = ui::BoxShape::circle},
                     .width = du::r(40),
                     .height = du::r(40),
                     .child = args.leading}),
      ui::SizedBox({.width = du::r(12)}),
      ui::Expanded(ui::Column({.mainAxisSize = ui::MainAxisSize::min,
                               .crossAxisAlignment = ui::CrossAxisAlignment::start,
                               .children = std::move(texts)})),
      PhosphorIcon(AppIconPaths::caretRight, {.size = du::sp(18), .color = c.textTertiary}),
  }});

  ui::WidgetPtr card = ui::Container({.padding = ui::EdgeInsets::all(du::r(16)),
                                      .decoration = ui::BoxDecoration{.color = c.backgroundElevated,
                                                                      .border = ui::Border::all(1, c.borderDefault),
                                                                      .borderRadius = ui::BorderRadius::circular(du::r(32))},
                                      .clip = true,
                                      .child = row});
  // Without a callback the card is returned bare, though the caret is still drawn. The detector is
  // used directly instead of Pressable, so a tap brings no haptic or press scale.
  if (!args.onTap) return card;
  return ui::GestureDetector({.onTap = args.onTap, .child = card});
}

}  // namespace tess::app
