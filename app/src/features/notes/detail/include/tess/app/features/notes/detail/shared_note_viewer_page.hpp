#pragma once
// The page a shared-note link opens: a read-only preview of someone else's note with a request
// for access, or the note's own page when the user already has access.
#include <functional>
#include <optional>
#include <string>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

// Where the viewer goes; bound by the router.
struct SharedNoteViewerNavigation {
  std::function<bool()> canPop;
  std::function<void()> pop;
  std::function<void()> goHome;
  std::function<void(const std::string& noteId)> openNote;  // replaces the viewer by the note page
};

class SharedNoteViewerPage : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    std::string noteId;
    std::optional<std::string> src;
    SharedNoteViewerNavigation navigation;
  };
  explicit SharedNoteViewerPage(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

}  // namespace tess::app
