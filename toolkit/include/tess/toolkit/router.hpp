#pragma once
// The URL router: nested path patterns with ":name" parameters, query parameters and an extra
// value, named routes, a global redirect re-run when a listenable changes, per-route redirects, a
// redirect limit, an error page, and go / push / pushReplacement / pop over a navigator.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>
#include <tess/toolkit/foundation.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::ui {

struct RouterState {
  std::string uri;              // the location as asked for: path, query and fragment
  std::string path;             // the path part of uri
  std::string matchedLocation;  // the part of the path the route matched ("/home/note/42")
  std::string fullPath;         // the pattern of the route ("/home/note/:id")
  std::string name;             // the route's name
  std::map<std::string, std::string> pathParameters;
  std::map<std::string, std::string> queryParameters;
  std::any extra;
  std::optional<std::string> error;  // set on the error page

  // The extra when it has type T.
  template <class T>
  const T* extraAs() const {
    return std::any_cast<T>(&extra);
  }
  // The state of the page a context belongs to.
  static const RouterState* of(BuildContext& context);
};

using RedirectFn = std::function<std::optional<std::string>(const RouterState&)>;

struct RouteDef {
  std::string path;
  std::string name;
  std::function<WidgetPtr(BuildContext&, const RouterState&)> builder;
  // A route with its own transition (built instead of the default page route).
  std::function<std::shared_ptr<Route>(const RouterState&, std::function<WidgetPtr(BuildContext&)> page)> pageBuilder;
  RedirectFn redirect;
  std::vector<RouteDef> routes;
};

struct RouterConfig {
  std::vector<RouteDef> routes;
  std::string initialLocation = "/";
  RedirectFn redirect;
  Listenable* refreshListenable = nullptr;
  int redirectLimit = 5;
  std::function<WidgetPtr(BuildContext&, const RouterState&)> errorBuilder;
  std::vector<NavigatorObserver*> observers;
  GlobalKey<NavigatorState>* navigatorKey = nullptr;
};

class Router : public ChangeNotifier {
 public:
  explicit Router(RouterConfig config);
  ~Router() override;

  void go(const std::string& location, std::any extra = {});
  void goNamed(const std::string& name, const std::map<std::string, std::string>& pathParameters = {},
               const std::map<std::string, std::string>& queryParameters = {}, std::any extra = {});
  // Puts the location's page on top of the current ones; completes with the value it is popped with.
  Future<std::any> push(const std::string& location, std::any extra = {});
  template <class T>
  Future<std::optional<T>> pushTyped(const std::string& location, std::any extra = {}) {
    return push(location, std::move(extra)).then([](const std::any& v) -> std::optional<T> {
      if (auto* p = std::any_cast<T>(&v)) return *p;
      return std::nullopt;
    });
  }
  Future<std::any> pushNamed(const std::string& name, const std::map<std::string, std::string>& pathParameters = {},
                             const std::map<std::string, std::string>& queryParameters = {}, std::any extra = {});
  void pushReplacement(const std::string& location, std::any extra = {});
  // Pops the top route (a dialog or sheet first, as the navigator has them).
  void pop(std::any result = {});
  bool canPop() const;
  // Runs the redirects again on the current location.
  void refresh();

  std::string location() const;
  const RouterState& state() const;
  // The pages' states, bottom first.
  std::vector<RouterState> matches() const;
  std::string namedLocation(const std::string& name, const std::map<std::string, std::string>& pathParameters = {},
                            const std::map<std::string, std::string>& queryParameters = {}) const;
  GlobalKey<NavigatorState>& navigatorKey();
  std::vector<NavigatorObserver*> observers() const;

  // The widget that shows the router's pages.
  WidgetPtr widget();

  // Nearest router above a context.
  static Router& of(BuildContext& context);

  // Internal: the navigator popped a page.
  bool onPagePopped(Route& route, const std::any& result);
  std::vector<Page> pages();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::ui
