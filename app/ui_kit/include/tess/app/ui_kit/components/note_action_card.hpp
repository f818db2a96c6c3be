#pragma once
// The tappable action card of the note page: a leading circle on brandBackground, a title
// (label16, two lines) with an optional subtitle (body14 in textTertiary, two lines) and a caret.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/widget.hpp>

namespace tess::app {

class NoteActionCard : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    ui::WidgetPtr leading;
    std::string title;
    std::optional<std::string> subtitle;
    std::function<void()> onTap;
  };
  explicit NoteActionCard(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app
