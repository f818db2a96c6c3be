#include "tess/app/core/analytics/appsflyer_service.hpp"

#include <stdexcept>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

AppsflyerService::AppsflyerService(std::shared_ptr<cloud::Attribution> client) : client_(std::move(client)) {}

Future<void> AppsflyerService::initialize(const std::string& devKey, const std::optional<AnalyticsUser>& user) {
  if (initialized_) co_return;
  if (devKey.empty()) throw std::invalid_argument("AppsFlyer dev key is empty");
  const std::optional<std::string> customerUserId = user ? std::optional(user->uid) : std::nullopt;
  auto client = client_;
  co_await client->start();
  if (customerUserId) client->setCustomerUserId(*customerUserId);
  std::string uid = co_await client->getUid();
  if (!uid.empty()) appsflyerId_ = uid;
  initialized_ = true;
}

Future<std::optional<std::string>> AppsflyerService::getAppsFlyerUID() {
  return Future<std::optional<std::string>>::value(initialized_ ? appsflyerId_ : std::nullopt);
}

Future<void> AppsflyerService::logEvent(const std::string& name, const nlohmann::ordered_json& values) {
  if (!initialized_) co_return;
  const std::string eventName = name;
  const nlohmann::ordered_json params = values;
  auto client = client_;
  try {
    co_await client->logEvent(eventName, params);
  } catch (...) {
    auto error = std::current_exception();
    devLog("Error logging AppsFlyer event: " + errorText(error));
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["eventName"] = eventName;
    data["params"] = params;
    recordError(error, StackTrace{}, "Error logging AppsFlyer event", data);
  }
}

const Provider<std::shared_ptr<AppsflyerService>> appsflyerServiceProvider(
    [](Ref& ref) { return std::make_shared<AppsflyerService>(ref.read(attributionClientProvider)); },
    {.name = "appsflyerServiceProvider"});

}  // namespace tess::app
