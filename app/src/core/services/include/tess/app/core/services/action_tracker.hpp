#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class PreferencesStore;

// An action the app performs only a limited number of times.
class ActionTrackerKey {
 public:
  struct LimitedTimes {
    std::string identifier;
    std::int64_t maxCount = 0;
    bool operator==(const LimitedTimes&) const = default;
  };

  static ActionTrackerKey limitedTimes(std::string identifier, std::int64_t maxCount);
  static ActionTrackerKey meetingPrepTips();  // "meeting_prep_tips", 3 times

  // One handler per variant.
  template <class R>
  R map(const std::function<R(const LimitedTimes&)>& limitedTimes) const {
    return limitedTimes(std::get<LimitedTimes>(value_));
  }

  const std::string& identifier() const { return std::get<LimitedTimes>(value_).identifier; }
  std::int64_t maxCount() const { return std::get<LimitedTimes>(value_).maxCount; }
  // "action_count_" + identifier.
  std::string storageKey() const;

  // "ActionTrackerKey.limitedTimes(identifier: …, maxCount: …)".
  std::string toString() const;
  // {"identifier", "max_count", "runtimeType": "limitedTimes"}.
  nlohmann::json toJson() const;
  static ActionTrackerKey fromJson(const nlohmann::json& json);
  std::size_t hash() const;

  bool operator==(const ActionTrackerKey&) const = default;

 private:
  explicit ActionTrackerKey(LimitedTimes v) : value_(std::move(v)) {}
  std::variant<LimitedTimes> value_;
};

// Counts, across launches, how often an action was performed (the caller compares with the limit).
class ActionTrackerService {
 public:
  explicit ActionTrackerService(std::shared_ptr<PreferencesStore> store);
  Future<void> markActionPerformed(const ActionTrackerKey& key);
  Future<std::int64_t> getActionCount(const ActionTrackerKey& key) const;

 private:
  std::shared_ptr<PreferencesStore> store_;
};

// The service over the app's preferences store.
extern const Provider<std::shared_ptr<ActionTrackerService>> actionTrackerServiceProvider;

// Forwards to the service; its state carries no value.
class ActionTrackerController : public AsyncNotifier<std::monostate> {
 public:
  Future<std::monostate> build() override;
  Future<void> markActionPerformed(const ActionTrackerKey& key);
  Future<std::int64_t> getActionCount(const ActionTrackerKey& key);
};
extern const AsyncNotifierProvider<ActionTrackerController> actionTrackerControllerProvider;

}  // namespace tess::app

template <>
struct std::hash<tess::app::ActionTrackerKey> {
  std::size_t operator()(const tess::app::ActionTrackerKey& k) const { return k.hash(); }
};
