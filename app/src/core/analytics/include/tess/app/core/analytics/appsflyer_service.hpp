#pragma once
// The install-attribution client as the app uses it: set up once with the developer key, the
// attribution id, and events by name.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Attribution;
}

namespace tess::app {

class AppsflyerService {
 public:
  explicit AppsflyerService(std::shared_ptr<cloud::Attribution> client);

  // Starts the client and reads its id; sets the customer user id of the given user. Does
  // nothing when already initialised; fails with "AppsFlyer dev key is empty" for an empty key.
  Future<void> initialize(const std::string& devKey, const std::optional<AnalyticsUser>& user);
  // The attribution id once initialised and known, else none.
  Future<std::optional<std::string>> getAppsFlyerUID();
  // Before initialisation nothing; a failure is logged and reported, never passed on.
  Future<void> logEvent(const std::string& name, const nlohmann::ordered_json& values);

  bool isInitialized() const { return initialized_; }
  const std::optional<std::string>& appsflyerId() const { return appsflyerId_; }

 private:
  std::shared_ptr<cloud::Attribution> client_;
  bool initialized_ = false;
  std::optional<std::string> appsflyerId_;
};

extern const Provider<std::shared_ptr<AppsflyerService>> appsflyerServiceProvider;

}  // namespace tess::app
