#include "tess/app/core/services/action_tracker.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"

namespace tess::app {

ActionTrackerKey ActionTrackerKey::limitedTimes(std::string identifier, std::int64_t maxCount) {
  return ActionTrackerKey(LimitedTimes{std::move(identifier), maxCount});
}

ActionTrackerKey ActionTrackerKey::meetingPrepTips() { return limitedTimes("meeting_prep_tips", 3); }

std::string ActionTrackerKey::storageKey() const {
  return map<std::string>([](const LimitedTimes& k) { return "action_count_" + k.identifier; });
}

std::string ActionTrackerKey::toString() const {
  return map<std::string>([](const LimitedTimes& k) {
    return "ActionTrackerKey.limitedTimes(identifier: " + k.identifier + ", maxCount: " + std::to_string(k.maxCount) +
           ")";
  });
}

nlohmann::json ActionTrackerKey::toJson() const {
  return map<nlohmann::json>([](const LimitedTimes& k) {
    return nlohmann::json{{"identifier", k.identifier}, {"max_count", k.maxCount}, {"runtimeType", "limitedTimes"}};
  });
}

ActionTrackerKey ActionTrackerKey::fromJson(const nlohmann::json& json) {
  const std::string type = json.value("runtimeType", std::string("limitedTimes"));
  if (type != "limitedTimes") throw std::invalid_argument("Unknown ActionTrackerKey variant: " + type);
  return limitedTimes(json.at("identifier").get<std::string>(), json.at("max_count").get<std::int64_t>());
}

std::size_t ActionTrackerKey::hash() const {
  const std::size_t variant = value_.index();
  std::size_t h = std::hash<std::string>()(identifier());
  h ^= std::hash<std::int64_t>()(maxCount()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= variant + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

ActionTrackerService::ActionTrackerService(std::shared_ptr<PreferencesStore> store) : store_(std::move(store)) {}

Future<void> ActionTrackerService::markActionPerformed(const ActionTrackerKey& key) {
  auto store = store_;
  const std::string storageKey = key.storageKey();
  co_await store->setInt(storageKey, store->getInt(storageKey).value_or(0) + 1);
}

Future<std::int64_t> ActionTrackerService::getActionCount(const ActionTrackerKey& key) const {
  return Future<std::int64_t>::value(store_->getInt(key.storageKey()).value_or(0));
}

const Provider<std::shared_ptr<ActionTrackerService>> actionTrackerServiceProvider =
    Provider<std::shared_ptr<ActionTrackerService>>::autoDispose(
        [](Ref& ref) {
          return std::make_shared<ActionTrackerService>(ref.watch(sharedPrefsServiceProvider)->storePtr());
        },
        {.name = "actionTrackerServiceProvider"});

Future<std::monostate> ActionTrackerController::build() { return Future<std::monostate>::value(std::monostate{}); }

Future<void> ActionTrackerController::markActionPerformed(const ActionTrackerKey& key) {
  return ref().read(actionTrackerServiceProvider)->markActionPerformed(key);
}

Future<std::int64_t> ActionTrackerController::getActionCount(const ActionTrackerKey& key) {
  return ref().read(actionTrackerServiceProvider)->getActionCount(key);
}

const AsyncNotifierProvider<ActionTrackerController> actionTrackerControllerProvider =
    AsyncNotifierProvider<ActionTrackerController>::autoDispose({.name = "actionTrackerControllerProvider"});

}  // namespace tess::app
