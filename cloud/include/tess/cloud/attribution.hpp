#pragma once
// Install attribution: the attribution id, the customer user id, events and deep-link callbacks.
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tess::cloud {

class Attribution {
 public:
  virtual ~Attribution() = default;
  virtual Future<void> start() = 0;
  virtual void setCustomerUserId(const std::string& id) = 0;
  virtual void setUserEmails(const std::vector<std::string>& emails) { (void)emails; }
  virtual Future<bool> logEvent(const std::string& name, const nlohmann::ordered_json& values) = 0;
  virtual Future<std::string> getUid() = 0;
  virtual Stream<nlohmann::json> onDeepLink() = 0;
  virtual Stream<nlohmann::json> onInstallConversionData() = 0;
  // Where links come in (the host hands them over); those before the start are held for it.
  virtual void deliverDeepLink(const nlohmann::json& link) = 0;
};

// The attribution id is kept in the data folder; calls go to "attribution.jsonl".
std::shared_ptr<Attribution> makeLocalAttribution(const std::filesystem::path& dataDir);
std::shared_ptr<Attribution> makeFakeAttribution(std::string uid = "fake-attribution-id");

}  // namespace tess::cloud
