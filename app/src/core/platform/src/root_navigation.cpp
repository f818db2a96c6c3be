/*
 * Provides a default root navigation that does nothing, and a polling wait for a context to
 * appear. Callers get false from the wait when time runs out, not an exception.
 */
#include "tess/app/core/platform/root_navigation.hpp"

#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

// Before the shell installs its navigator: no context, nothing to navigate.
class NoRootNavigation : public RootNavigation {
 public:
  ui::BuildContext* rootContext() override { return nullptr; }
  std::optional<std::string> currentPath() override { return std::nullopt; }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest) override {
    return Future<std::optional<bool>>::value(std::nullopt);
  }
  void pushNamed(const std::string&, std::map<std::string, std::string>, std::map<std::string, std::string>) override {}
  void popToRoot() override {}
  void goHome() override {}
  Future<void> endOfFrame() override { return Future<void>::value(); }
};

}  // namespace

const Provider<std::shared_ptr<RootNavigation>> rootNavigationProvider(
    [](Ref&) -> std::shared_ptr<RootNavigation> { return std::make_shared<NoRootNavigation>(); },
    {.name = "rootNavigationProvider"});

// Holds the navigation by shared_ptr across suspensions. With a limit of 1000 ms and a poll of 300
// ms it looks at 0, 300, 600 and 900 ms, then once more at about 1200 ms.
Future<bool> waitForRootContext(std::shared_ptr<RootNavigation> navigation, Duration limit, Duration poll) {
  const auto deadline = EventLoop::current().now() + limit;
  while (EventLoop::current().now() < deadline) {
    if (navigation->rootContext()) co_return true;
    co_await Future<void>::delayed(poll);
  }
  // Catches a context that appeared during the last delay, and is the sole look when the limit is
  // zero.
  co_return navigation->rootContext() != nullptr;
}

}  // namespace tess::app
