#pragma once
// The app's alert dialog: always the iOS-style alert, actions in the order given.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::app {

// One action of an AdaptiveDialog. Its callback closes the dialog itself (usually with a result).
struct AdaptiveDialogAction {
  std::string label;
  std::function<void()> onPressed;
  bool isDestructive = false;
  bool isDefault = false;
  // Set by every construction; the dialog does not read it.
  bool isEnabled = true;
};

class AdaptiveDialog {
 public:
  // A modal alert; a tap outside does not close it. Completes with the value an action closed it
  // with, or none when closed without one (or with a value of another type).
  template <class T>
  static Future<std::optional<T>> show(ui::BuildContext& context, std::string title,
                                       std::vector<AdaptiveDialogAction> actions,
                                       std::optional<std::string> content = std::nullopt,
                                       ui::WidgetPtr contentWidget = {}) {
    return ui::showDialog<T>(context, alertBuilder(std::move(title), std::move(actions), std::move(content),
                                                   std::move(contentWidget)),
                             dialogArgs());
  }

  // Cancel first (the default action, closes with false), confirm second (destructive, closes
  // with true); always completes with true or false.
  static Future<bool> showConfirmation(std::string cancelLabel, std::string confirmLabel, std::string message,
                                       ui::BuildContext& context, std::string title);

  // The alert's content, as show() lays it out.
  static std::function<ui::WidgetPtr(ui::BuildContext&)> alertBuilder(std::string title,
                                                                      std::vector<AdaptiveDialogAction> actions,
                                                                      std::optional<std::string> content,
                                                                      ui::WidgetPtr contentWidget);
  static ui::DialogArgs dialogArgs();

  // The platform's system colours of the alert actions (light, dark).
  static ui::Color systemRed(ui::Brightness brightness);
  static ui::Color systemBlue(ui::Brightness brightness);
};

}  // namespace tess::app
