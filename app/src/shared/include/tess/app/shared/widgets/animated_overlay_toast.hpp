#pragma once
// A tappable notice that slides down from the top edge over every route, stays four seconds and
// slides back up. At most one exists at a time: a new one replaces the old at once.

#include <chrono>
#include <functional>
#include <string>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::app {

class AnimatedOverlayToast : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    ui::WidgetPtr leading;
    std::string title;
    std::string message;
    ui::TextDirection titleDirection = ui::TextDirection::ltr;
    Duration duration = Duration(std::chrono::seconds(4));
    std::function<void()> onTap;
    std::function<void()> onDismissed;
  };
  explicit AnimatedOverlayToast(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;

  // Replaces any current toast with a new one in `overlay`; a tap removes it, then runs onTap.
  // `about` names what the toast announces (say, one note being ready), for dismissAbout.
  static void show(ui::WidgetPtr leading, std::function<void()> onTap, ui::OverlayState& overlay,
                   std::string message, std::string title, ui::TextDirection titleDirection, std::string about = {});
  // Removes the current toast at once, without animation.
  static void dismiss();
  // Removes the current toast at once when it announces `about` (the user reached it otherwise).
  static void dismissAbout(const std::string& about);

  static constexpr auto slideDuration = std::chrono::milliseconds(150);
};

// What the notes list's toast that one note is ready announces.
inline std::string noteReadyToastAbout(const std::string& noteId) { return "note_ready:" + noteId; }

}  // namespace tess::app
