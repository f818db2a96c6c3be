#pragma once
// Text that highlights the parts of a message marked with double asterisks ("**word**"). Markers
// pair up left to right on one line (the shortest run between two pairs, no line breaks); the
// marked text loses its asterisks and takes `highlightStyle`, the rest takes `style`.

#include <optional>
#include <string>
#include <vector>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

struct SpannablePart {
  std::string text;
  bool highlighted = false;
  bool operator==(const SpannablePart&) const = default;
};

// The parts in order. Plain parts are never empty; a marked part may be ("****"). Text without
// any part (empty text) gives one highlighted part holding the whole text.
std::vector<SpannablePart> parseSpannable(const std::string& text);

class Spannable : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string text;
    std::optional<ui::TextStyle> style;           // default body18 in textPrimary at 60 %
    std::optional<ui::TextStyle> highlightStyle;  // default body18 in textPrimary
    ui::TextAlign textAlign = ui::TextAlign::start;
  };
  explicit Spannable(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app
