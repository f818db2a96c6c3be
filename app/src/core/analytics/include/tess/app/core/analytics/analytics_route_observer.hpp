#pragma once
// Reports which screen is at the front of the root navigator: "screen_view" (with the page
// tests enabled on it) when a full screen comes to the front, then "screen_time_spent" for the
// screen that was left. Pop-up routes are not screens.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/state/provider.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

class LoggingService;

class AnalyticsRouteObserver final : public ui::NavigatorObserver {
 public:
  // The names of the page tests enabled on a screen, in order.
  using EnabledTests = std::function<std::vector<std::string>(const std::string& screenName)>;

  AnalyticsRouteObserver(std::shared_ptr<LoggingService> loggingService, EnabledTests enabledTests);

  void didPush(ui::Route& route, ui::Route* previousRoute) override;
  void didPop(ui::Route& route, ui::Route* previousRoute) override;
  void didReplace(ui::Route* newRoute, ui::Route* oldRoute) override;

  // The route's settings name, or its type name without "Route", in lower case.
  static std::string screenNameOf(const ui::Route& route);

  const std::optional<std::string>& currentScreenName() const { return currentScreenName_; }

 private:
  void handleRouteChange(const ui::Route& route);

  std::shared_ptr<LoggingService> loggingService_;
  EnabledTests enabledTests_;
  std::optional<std::string> currentScreenName_;
  std::optional<std::chrono::system_clock::time_point> screenStartTime_;
};

// Kept for the app's life; the router adds it to its observers.
extern const Provider<std::shared_ptr<ui::NavigatorObserver>> analyticsRouteObserverProvider;

}  // namespace tess::app
