#pragma once
// The prompt that sends the user to the store when the installed version is too old. Hard form
// (no onLater): no way around it. Soft form: a "Not now" button, and the back gesture counts as
// "Not now". It never closes itself: the update gate lays it over the app and takes it away.

#include <functional>
#include <optional>
#include <string>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::app {

class ForceUpdateDialog : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    // Opens the store page; answers true when the store opened.
    std::function<Future<bool>()> onUpdate;
    // The store address, shown and copied when the store cannot be opened.
    std::string storeUrl;
    // Given: the soft form.
    std::function<void()> onLater;
    std::optional<std::string> title;    // default: the catalogue's force_update_title
    std::optional<std::string> message;  // default: the catalogue's force_update_message
  };
  explicit ForceUpdateDialog(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

}  // namespace tess::app
