/*
 * Turns navigator callbacks into screen-view and time-on-screen events. Push, pop and replace each
 * work out which route is now in view, ignore changes made by popups, and hand that route to one
 * handler. The handler logs the new view and then the time spent on the screen before it, so a
 * screen's duration is known only when the next change arrives. The current name and start time
 * carry over between calls.
 */
#include "tess/app/core/analytics/analytics_route_observer.hpp"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <typeinfo>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/page_test_service.hpp"
#include "tess/app/core/logging/events/screen_view_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app {

namespace {

std::string typeNameOf(const ui::Route& route) {
  const char* mangled = typeid(route).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // The demangler allocates its result with malloc, so it is freed here after the copy into name;
  // after a failure the pointer is null, which free accepts.
  std::free(demangled);
  // Drop template arguments and the namespaces: "tess::ui::PageRoute<int>" -> "PageRoute".
  if (auto angle = name.find('<'); angle != std::string::npos) name.resize(angle);
  // Template arguments must already be gone: in "ui::PageRoute<app::Note>" the last "::" lies
  // inside the brackets, and cutting there would leave "Note>".
  if (auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

}  // namespace

AnalyticsRouteObserver::AnalyticsRouteObserver(std::shared_ptr<LoggingService> loggingService, EnabledTests enabledTests)
    : loggingService_(std::move(loggingService)), enabledTests_(std::move(enabledTests)) {}

std::string AnalyticsRouteObserver::screenNameOf(const ui::Route& route) {
  if (!route.settings.name.empty()) return route.settings.name;
  std::string name = typeNameOf(route);
  // The match is case-sensitive, so it has to run before lower-casing: "NoteDetailRoute" becomes
  // "notedetail". A type called just "Route" ends up empty, and handleRouteChange skips it.
  for (auto pos = name.find("Route"); pos != std::string::npos; pos = name.find("Route")) name.erase(pos, 5);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void AnalyticsRouteObserver::didPush(ui::Route& route, ui::Route* /*previousRoute*/) {
  if (!route.isPopup()) handleRouteChange(route);
}

void AnalyticsRouteObserver::didPop(ui::Route& route, ui::Route* previousRoute) {
  // Closing a popup leaves the same screen in view, so its timing runs on.
  if (!route.isPopup() && previousRoute) handleRouteChange(*previousRoute);
}

void AnalyticsRouteObserver::didReplace(ui::Route* newRoute, ui::Route* /*oldRoute*/) {
  if (newRoute && !newRoute->isPopup()) handleRouteChange(*newRoute);
}

void AnalyticsRouteObserver::handleRouteChange(const ui::Route& route) {
  const std::string screenName = screenNameOf(route);
  if (screenName.empty()) return;

  const std::vector<std::string> tests = enabledTests_ ? enabledTests_(screenName) : std::vector<std::string>{};
  const LoggingEvent view = ScreenViewEvents::screenView(screenName);
  nlohmann::ordered_json parameters = view.parametersOrEmpty();
  for (const auto& test : tests) parameters[test] = "true";
  if (loggingService_) loggingService_->logEvent(view.copyWithParameters(std::move(parameters))).ignore();

  const auto now = eventClockNow();
  if (currentScreenName_ && screenStartTime_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *screenStartTime_).count();
    const double seconds = static_cast<double>(ms) / 1000.0;
    // Time is cut to whole milliseconds, so 2350 ms is logged as 2.35. Zero, or a negative span
    // after the clock was set back, is not logged.
    if (seconds > 0 && loggingService_) {
      loggingService_->logEvent(ScreenViewEvents::screenTimeSpent(*currentScreenName_, seconds)).ignore();
    }
  }
  currentScreenName_ = screenName;
  screenStartTime_ = now;
}

const Provider<std::shared_ptr<ui::NavigatorObserver>> analyticsRouteObserverProvider(
    [](Ref& ref) -> std::shared_ptr<ui::NavigatorObserver> {
      auto logging = ref.read(loggingServiceProvider);
      auto pageTests = ref.watch(pageTestServiceProvider);  // keeps the lookup alive with the observer
      return std::make_shared<AnalyticsRouteObserver>(
          logging, [pageTests](const std::string& screen) { return pageTests->getEnabledTestsForRoute(screen); });
    },
    {.name = "analyticsRouteObserverProvider"});

}  // namespace tess::app
