#pragma once
// The install-attribution client as the app uses it: started once with the developer key, its
// device id tied to the signed-in user on its side and in the back end, events passed on by name,
// and its deep-link callbacks registered before it starts.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Attribution;
}

namespace tess::app {

class AppsflyerService {
 public:
  using DeepLinkCallback = std::function<void(const nlohmann::json& result)>;
  // Sends the device id to the back end ("updateAppsflyerUID").
  using UidSync = std::function<Future<void>(const std::string& appsflyerUid)>;

  explicit AppsflyerService(std::shared_ptr<cloud::Attribution> client, UidSync syncUid = {});
  ~AppsflyerService();

  // Registers a deep-link callback for the start. After the start it is not registered (a
  // warning is logged).
  void onDeepLinking(DeepLinkCallback callback);
  // Registers the pending callbacks, ties the given user, starts the client, reads its id and
  // sends it to the back end. Does nothing when already initialised; fails with "AppsFlyer dev
  // key is empty" for an empty key. Failures are logged, reported and passed on.
  Future<void> initialize(const std::string& devKey, const std::optional<AnalyticsUser>& user);
  // The signed-in user changed: once initialised, a user (never none) is tied again and the id
  // sent to the back end.
  void onUserChanged(const std::optional<AnalyticsUser>& user);
  // The attribution id once initialised and known, else none.
  Future<std::optional<std::string>> getAppsFlyerUID();
  // Before initialisation nothing; a failure is logged and reported, never passed on.
  Future<void> logEvent(const std::string& name, const nlohmann::ordered_json& values);

  bool isInitialized() const { return initialized_; }
  const std::optional<std::string>& appsflyerId() const { return appsflyerId_; }

 private:
  void tieUser(const AnalyticsUser& user);
  Future<void> syncAppsFlyerUIDToBackend();

  std::shared_ptr<cloud::Attribution> client_;
  UidSync syncUid_;
  bool initialized_ = false;
  std::optional<std::string> appsflyerId_;
  std::vector<DeepLinkCallback> pendingCallbacks_;
  std::vector<StreamSubscription<nlohmann::json>> registered_;
};

extern const Provider<std::shared_ptr<AppsflyerService>> appsflyerServiceProvider;

}  // namespace tess::app
