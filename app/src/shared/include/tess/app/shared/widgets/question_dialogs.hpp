#pragma once
// The shared question dialogs. Each is a modal dialog on the root navigator and answers its caller
// with a flag: true on confirm, false on cancel, none when the barrier closed it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::app {

// A two-button question; the confirm label is in the error colour when destructive.
class ConfirmationDialog : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string title;
    std::string message;
    std::string confirmText;
    std::string cancelText;
    bool isDestructive = false;
  };
  explicit ConfirmationDialog(Args a) : ui::StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  // Shows it on the root navigator on its own card (page background, corner radius 12) with a
  // barrier that a tap dismisses.
  static Future<std::optional<bool>> show(ui::BuildContext& context, Args args);
  Args args;
};

// Asks the user to type a word before an irreversible step; can run that step while it stays open.
class DestructiveConfirmationDialog : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    std::string title;
    std::string message;
    std::string confirmationWord;  // compared exactly: case, spaces and all
    std::string hintText;
    std::string confirmText;
    std::string cancelText;
    // Run before the dialog closes with true. A failure leaves the dialog open and usable and goes
    // on to the zone's error handler.
    std::function<Future<void>()> onConfirm;
  };
  explicit DestructiveConfirmationDialog(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  static Future<std::optional<bool>> show(ui::BuildContext& context, Args args);
  Args args;
};

// Tells which local data a sign-out deletes and runs the sign-out while it stays open; it cannot
// be dismissed while that runs.
class SignOutDialog : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    std::string title;
    std::string subtitle;
    std::vector<std::string> items;
    std::string reassurance;
    std::string confirmText;
    std::string cancelText;
    std::function<Future<void>()> onConfirm;
  };
  explicit SignOutDialog(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  static Future<std::optional<bool>> show(ui::BuildContext& context, Args args);
  Args args;
};

}  // namespace tess::app
