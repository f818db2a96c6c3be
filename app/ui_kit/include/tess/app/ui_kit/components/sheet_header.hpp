#pragma once
// Bottom-sheet heads.
//   SheetHeader: optional drag handle, an optional back button, the title (heading24, two lines at
//     most) and a close button, then an optional subtitle (body16 in textSecondary).
//   DragHandle: a 36 w x 5 h bar in borderDefault, centred.
//   CenteredSheetHeader: a centred heading16 title between two 32 x 32 boxes; the left one holds a
//     back arrow when `onBack` is given.

#include <functional>
#include <optional>
#include <string>

#include <tess/toolkit/widget.hpp>

namespace tess::app {

class SheetHeader : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string title;
    std::optional<std::string> subtitle;
    std::function<void()> onBack;   // given: a back button precedes the title
    std::function<void()> onClose;
    bool showDragHandle = false;
  };
  explicit SheetHeader(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

class DragHandle : public ui::StatelessWidget {
 public:
  explicit DragHandle(ui::Key key = {}) : StatelessWidget(std::move(key)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
};

class CenteredSheetHeader : public ui::StatelessWidget {
 public:
  explicit CenteredSheetHeader(std::string title, std::function<void()> onBack = {}, ui::Key key = {})
      : StatelessWidget(std::move(key)), title(std::move(title)), onBack(std::move(onBack)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::string title;
  std::function<void()> onBack;
};

}  // namespace tess::app
