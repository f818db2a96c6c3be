#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

// A parsed link "scheme://host/path?query#fragment"; query values are percent-decoded.
struct AppLink {
  std::string text;
  std::string scheme;
  std::string host;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::string fragment;

  static std::optional<AppLink> parse(std::string_view text);
  std::vector<std::string> pathSegments() const;
};

// A link the app understood but cannot carry out.
class AppActionException : public std::runtime_error {
 public:
  explicit AppActionException(const std::string& message) : std::runtime_error(message) {}
};
// A link naming a verb, route, sheet or action the app does not know.
class UnknownAppActionException : public AppActionException {
 public:
  using AppActionException::AppActionException;
};

// The parameters of one link.
class ActionParams {
 public:
  explicit ActionParams(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}
  // Trimmed; nothing when absent or blank.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<std::string> take(const std::string& key);
  std::string requireString(const std::string& key) const;
  bool getBool(const std::string& key) const;
  std::map<std::string, std::string> remaining() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

enum class AppActionSource { handoff, pushNotification };
std::string_view toString(AppActionSource source);

// A route as links name it: its `Routes` value name, the router's name and declared path, and the
// path parameter's placeholder (":id") when it needs one.
struct AppRoute {
  std::string valueName;
  std::string name;
  std::string path;
  std::optional<std::string> placeholder;
};

// What the dispatcher opens outside the navigator: the app's routes, its sheets and the named
// actions' collaborators. The shell and the features fill it; a missing collaborator makes its
// link fail with "… is not available".
struct AppActionHost {
  std::vector<AppRoute> routes;
  std::function<void(const std::string& tab)> selectHomeTab;
  std::function<bool()> isAnonymousOrSignedOut;
  std::function<Future<void>(ui::BuildContext&)> openWebDialog;
  std::function<void(const std::string& link)> handleDeeplink;
  std::function<Future<std::optional<std::string>>(const std::string& path, const std::string& source)> openWebApp;
  std::function<Future<bool>()> openAppStore;
  std::function<Future<void>(const std::string& text)> showCopiedBanner;
  std::function<Future<void>()> contactSupport;
  std::map<std::string, std::function<Future<void>(ui::BuildContext&, ActionParams&)>> sheets;
};
extern const Provider<std::shared_ptr<AppActionHost>> appActionHostProvider;

// A bottom sheet links may open.
struct SheetDefinition {
  std::string name;
  std::function<Future<void>(Ref& ref, ui::BuildContext&, ActionParams&)> open;
};
struct SheetRegistry {
  static const std::vector<SheetDefinition>& all();
  static const SheetDefinition* byName(const std::string& name);
};

using AppActionHandler =
    std::function<Future<std::optional<std::string>>(Ref& ref, ui::BuildContext& context, ActionParams& params)>;
struct AppActionRegistry {
  static const std::map<std::string, AppActionHandler>& handlers();
};

class AppActionDispatcher {
 public:
  // Routes links may never open, by `Routes` value name with their declared paths.
  static const std::array<std::pair<std::string_view, std::string_view>, 13>& blockedRoutes();

  explicit AppActionDispatcher(Ref ref) : ref_(std::move(ref)) {}
  // Runs the link; every attempt ends in one succeeded, failed or unknown event. Never fails.
  Future<void> dispatch(std::string link, AppActionSource source);

 private:
  std::optional<std::string> navigate(const AppLink& link, ActionParams& params);
  Ref ref_;
};

extern const Provider<std::shared_ptr<AppActionDispatcher>> appActionDispatcherProvider;

// The blocked route whose declared path matches a location path (":" segments match anything).
std::optional<std::string> blockedRouteForPath(std::string_view path);
// The web app's origin without a trailing "/" ("TESS_WEB_APP_ORIGIN" may move it).
std::string webAppOrigin();
// Whether two meeting links name the same meeting (scheme, host and path; query ignored).
bool meetingUrlsMatch(const std::optional<std::string>& a, const std::optional<std::string>& b);

struct UriX {
  // A copy of `uri` whose query has key = value (replacing an existing value of that key).
  static std::string appendQueryParameter(const std::string& uri, const std::string& key, const std::string& value);
};

}  // namespace tess::app
