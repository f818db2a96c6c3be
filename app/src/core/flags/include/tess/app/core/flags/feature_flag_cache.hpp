#pragma once
// The in-memory cache of every parsed flag value, and the flag reads of state holders and
// screens. Nothing about flags is persisted: every run starts from the defaults.

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "tess/app/core/flags/feature_flag.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class FlagAnalyticsService;

// Cache key -> parsed value; an empty std::any is "no value".
using FlagValueMap = std::unordered_map<std::string, std::any>;
// Each load or refresh publishes a new map (a new pointer), so watchers see every refresh.
using FlagValues = std::shared_ptr<const FlagValueMap>;

// The product-analytics service the cache reads flags from; none (the default) counts as a
// service that is not initialised, so every flag reads its default.
extern const Provider<std::shared_ptr<FlagAnalyticsService>> flagAnalyticsServiceProvider;

// Where the cache reports a flag or refresh that failed (non-fatal): the library name
// ("feature_flag_cache_provider") and the context. By default it goes to recordError.
using FlagErrorReporter =
    std::function<void(std::exception_ptr, const std::string& library, const std::string& context)>;
void setFlagErrorReporter(FlagErrorReporter reporter);  // an empty one restores the default

class FeatureFlagCache : public AsyncNotifier<FlagValues> {
 public:
  // Resolves every flag of AppFlags::all: up to 4 attempts with waits of 0.5, 1 and 2 s,
  // stopping once the canary flag has a value. Never fails.
  Future<FlagValues> build() override;

  // The flag's value: the stored value when the cache is loaded and holds one, else the
  // default. The first read of an exposure-tracked flag since the last clear sends its
  // exposure event (not awaited).
  template <class T>
  T read(const FeatureFlag<T>& flag) {
    const std::any* stored = lookup(flag.cacheKey());
    T value = stored ? std::any_cast<const T&>(*stored) : flag.defaultValue();
    if (flag.trackExposure()) noteExposure(flag, stored ? *stored : flag.defaultAny());
    return value;
  }

  // When the service is initialised: flush, reload flags, fetch everything again, clear the
  // exposure set and publish the new map. Failures are reported; the previous state stays.
  Future<void> flushAndRefresh();
  // When the service is initialised: fetch again from the flags the client already holds.
  Future<void> refreshFromLoadedFlags();
  void clearExposureCache() { exposedKeys_.clear(); }

  const std::set<std::string>& exposedKeys() const { return exposedKeys_; }
  // "ios_default_onboarding_config": start-up waits for it to resolve.
  static const FeatureFlagBase& canary();

  // One fetch of every flag, in parallel (one request per flag).
  static Future<FlagValues> fetchAll(std::shared_ptr<FlagAnalyticsService> service);

 private:
  std::shared_ptr<FlagAnalyticsService> service();
  const std::any* lookup(const std::string& cacheKey) const;
  void noteExposure(const FeatureFlagBase& flag, const std::any& value);
  Future<void> refresh(bool reload, std::string context);

  std::set<std::string> exposedKeys_;
};

// Kept for the whole run; invalidating it discards the map and builds it again.
extern const AsyncNotifierProvider<FeatureFlagCache> featureFlagCacheProvider;

// A flag's value without subscribing (on a Ref, a WidgetRef or a ProviderContainer).
template <class R, class T>
T readFlag(R& ref, const FeatureFlag<T>& flag) {
  return ref.read(featureFlagCacheProvider.notifier()).read(flag);
}

// A flag's value, subscribing the caller to the cache: it is recomputed (a screen redrawn) on
// the cache's first load and on every refresh.
template <class R, class T>
T watchFlag(R& ref, const FeatureFlag<T>& flag) {
  ref.watch(featureFlagCacheProvider);
  return readFlag(ref, flag);
}

}  // namespace tess::app
