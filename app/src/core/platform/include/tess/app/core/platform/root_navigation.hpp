#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

// An iOS-style alert: the title, the content when given, then the secondary action (closes with
// false) and the main action (closes with true). Dismissed without a choice: nothing.
struct GenericDialogRequest {
  std::string actionText;
  std::string title;
  std::optional<std::string> content;
  bool isDestructive = true;
  bool isSecondaryActionDestructive = false;
  std::optional<std::string> secondaryActionText;
};

// The app's root navigator as the core services reach it: the router's navigator key and the
// navigation service's operations on it. The app shell provides the real one; by default there
// is no navigator, so everything that needs one answers no.
class RootNavigation {
 public:
  virtual ~RootNavigation() = default;
  // The root navigator's current context, or null before it is mounted.
  virtual ui::BuildContext* rootContext() = 0;
  // The path of the router's current location; nothing while its match list is empty.
  virtual std::optional<std::string> currentPath() = 0;
  virtual Future<std::optional<bool>> showGenericDialog(GenericDialogRequest request) = 0;
  // Pushes the route registered under `routeName` with both maps unchanged.
  virtual void pushNamed(const std::string& routeName, std::map<std::string, std::string> pathParameters,
                         std::map<std::string, std::string> queryParameters) = 0;
  virtual void popToRoot() = 0;
  // Replaces the stack with the home route.
  virtual void goHome() = 0;
  // Waits for the end of the current frame.
  virtual Future<void> endOfFrame() = 0;
};

extern const Provider<std::shared_ptr<RootNavigation>> rootNavigationProvider;

// Looks every `poll` whether the root navigator has a context, up to `limit`; answers whether
// one exists in the end.
Future<bool> waitForRootContext(std::shared_ptr<RootNavigation> navigation, Duration limit = std::chrono::seconds(5),
                                Duration poll = std::chrono::milliseconds(100));

}  // namespace tess::app
