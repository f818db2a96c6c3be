/*
 * Turns text with **marked** stretches into a rich paragraph. The parser cuts the string into
 * plain and highlighted parts in reading order, and the widget gives each part one of two styles.
 */
#include <tess/app/ui_kit/components/spannable.hpp>

#include "tess/runtime/regex.hpp"

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::app {

// For example, "a **b** c" gives "a " plain, "b" highlighted and " c" plain. A marker without a
// partner stays in the plain text. The result is never empty: an empty string yields one empty
// highlighted part.
std::vector<SpannablePart> parseSpannable(const std::string& text) {
  // "." stops at line breaks, so a pair of markers never spans two lines.
  static const std::regex marker(R"(\*\*(.*?)\*\*)");
  std::vector<SpannablePart> parts;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const auto start = std::size_t(m.position(0));
    if (start > last) parts.push_back({text.substr(last, start - last), false});
    parts.push_back({m[1].str(), true});
    last = start + std::size_t(m.length(0));
  }
  if (last < text.size()) parts.push_back({text.substr(last), false});
  if (parts.empty()) parts.push_back({text, true});
  return parts;
}

ui::WidgetPtr Spannable::build(ui::BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  const ui::TextStyle& body18 = textStyle(context).body18;
  // A style passed by the caller replaces the default entirely; the two are not merged.
  const ui::TextStyle plain = args.style.value_or(withColor(body18, c.textPrimary.withOpacity(0.6)));
  const ui::TextStyle highlight = args.highlightStyle.value_or(withColor(body18, c.textPrimary));

  ui::TextSpan root;
  std::string visible;
  for (SpannablePart& part : parseSpannable(args.text)) {
    // Has to come before the next statement, which moves the string out of the part.
    visible += part.text;
    root.children.push_back(ui::TextSpan{.text = std::move(part.text), .style = part.highlighted ? highlight : plain});
  }
  ui::Text paragraph = ui::Text::rich(std::move(root), {.textAlign = args.textAlign, .overflow = ui::TextOverflow::clip});
  paragraph.data = std::move(visible);
  return paragraph;
}

}  // namespace tess::app
