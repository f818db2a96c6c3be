#pragma once
// One web page (a legal page) in a tall sheet with a title and a close button. A progress
// indicator lies over the page until it has first finished loading.

#include <string>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::app {

class WebViewBottomSheet : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    std::string url;
    std::string title;
  };
  explicit WebViewBottomSheet(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  // Opens it as a modal bottom sheet; completes when it closes.
  static Future<void> show(ui::BuildContext& context, std::string title, std::string url);
  Args args;
};

}  // namespace tess::app
