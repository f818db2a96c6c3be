/*
 * Fetches every flag, publishes the results as one immutable map, and answers reads from it. build
 * and refresh both go through fetchAll, which runs fetchOne per flag; a failing flag is reported
 * and falls back to its default, so it does not spoil the others. Reads use lookup and then
 * noteExposure, which shares the set of sent keys with refresh. Without an initialised service
 * nothing is fetched.
 */
#include "tess/app/core/flags/feature_flag_cache.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"

namespace tess::app {

namespace {

using nlohmann::json;

constexpr const char* kLibrary = "feature_flag_cache_provider";
constexpr int kMaxAttempts = 4;

FlagErrorReporter& reporterSlot() {
  // A function-local static is constructed on first use, so a reporter can be set even during
  // static initialisation.
  static FlagErrorReporter reporter;
  return reporter;
}

void report(std::exception_ptr error, const std::string& context) {
  if (auto& reporter = reporterSlot()) {
    reporter(error, kLibrary, context);
    return;
  }
  recordError(error, StackTrace{}, context, {{"library", kLibrary}});
}

// One flag's (parsed value or default); never fails.
Future<std::any> fetchOne(std::shared_ptr<FlagAnalyticsService> service, const FeatureFlagBase* flag) {
  try {
    // One co_await per statement: awaiting inside a conditional expression miscompiles on g++ 12.
    Future<json> request =
        flag->isPayload() ? service->getFeatureFlagPayload(flag->key()) : service->getFeatureFlag(flag->key());
    json remote = co_await request;
    // No remote value means the default. If that default is an empty std::any, holdsValue and
    // lookup treat the flag as having no value.
    if (remote.is_null()) co_return flag->defaultAny();
    co_return flag->parseAny(remote);
  } catch (...) {
    report(std::current_exception(), "resolving flag " + flag->key());
  }
  co_return flag->defaultAny();
}

bool holdsValue(const FlagValues& values, const std::string& cacheKey) {
  if (!values) return false;
  auto it = values->find(cacheKey);
  return it != values->end() && it->second.has_value();
}

}  // namespace

void setFlagErrorReporter(FlagErrorReporter reporter) { reporterSlot() = std::move(reporter); }

const Provider<std::shared_ptr<FlagAnalyticsService>> flagAnalyticsServiceProvider(
    [](Ref&) { return std::shared_ptr<FlagAnalyticsService>(); }, {.name = "flagAnalyticsServiceProvider"});

const AsyncNotifierProvider<FeatureFlagCache> featureFlagCacheProvider({.name = "featureFlagCacheProvider"});

const FeatureFlagBase& FeatureFlagCache::canary() { return AppFlags::defaultOnboardingConfig; }

std::shared_ptr<FlagAnalyticsService> FeatureFlagCache::service() { return ref().read(flagAnalyticsServiceProvider); }

Future<FlagValues> FeatureFlagCache::fetchAll(std::shared_ptr<FlagAnalyticsService> service) {
  std::vector<Future<std::any>> pending;
  pending.reserve(AppFlags::all.size());
  for (const FeatureFlagBase* flag : AppFlags::all) pending.push_back(fetchOne(service, flag));
  std::vector<std::any> values = co_await wait(std::move(pending));
  auto map = std::make_shared<FlagValueMap>();
  map->reserve(values.size());
  // Results are matched to flags by position, so values must keep the order of AppFlags::all. If
  // two flags had the same cache key, emplace would keep the first.
  for (std::size_t i = 0; i < values.size(); ++i) map->emplace(AppFlags::all[i]->cacheKey(), std::move(values[i]));
  co_return FlagValues(std::move(map));
}

Future<FlagValues> FeatureFlagCache::build() {
  auto svc = service();
  FlagValues result = std::make_shared<const FlagValueMap>();
  if (!svc || !svc->isInitialized()) co_return result;
  const std::string& canaryKey = canary().cacheKey();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // The shift doubles the wait: 500 ms before the second attempt, then 1000 and 2000, so at most
    // 3.5 s of waiting in all.
    if (attempt > 0) co_await Future<void>::delayed(std::chrono::milliseconds(500 << (attempt - 1)));
    bool fetched = false;
    try {
      result = co_await fetchAll(svc);
      fetched = true;
    } catch (...) {
      // Keep the previous attempt's map and try again.
    }
    // Without a canary value the loop goes on, and the next successful fetch replaces this map.
    // After the last attempt the latest map is returned even if the canary is still missing.
    if (fetched && holdsValue(result, canaryKey)) break;
  }
  co_return result;
}

Future<void> FeatureFlagCache::flushAndRefresh() { return refresh(true, "refreshing flags"); }

Future<void> FeatureFlagCache::refreshFromLoadedFlags() { return refresh(false, "refreshing flags from loaded set"); }

// The context is taken by value because the coroutine outlives the temporary string its callers
// pass.
Future<void> FeatureFlagCache::refresh(bool reload, std::string context) {
  auto svc = service();
  if (!svc || !svc->isInitialized()) co_return;
  try {
    if (reload) {
      // Both steps are awaited before fetching, so the fetch sees the reloaded flags.
      co_await svc->flush();
      co_await svc->reloadFeatureFlags();
    }
    FlagValues next = co_await fetchAll(svc);
    // The notifier may have been disposed during the awaits; the new map is then dropped. The
    // exposure set is cleared before publishing, so that reads triggered by the new state are
    // recorded afresh and not wiped afterwards.
    if (mounted()) {
      exposedKeys_.clear();
      setState(AsyncValue<FlagValues>::data(std::move(next)));
    }
  } catch (...) {
    report(std::current_exception(), context);
  }
}

// Answers null whenever the caller should use the default. The pointer leads into the current map,
// so it must be used before that map can be replaced.
const std::any* FeatureFlagCache::lookup(const std::string& cacheKey) const {
  if (!mounted()) return nullptr;
  const AsyncValue<FlagValues>* current = nullptr;
  try {
    current = &state();
  } catch (...) {
    return nullptr;  // not built yet
  }
  // A loading state counts as having no value, even if it still carries an earlier one.
  if (current->isLoading() || !current->hasValue()) return nullptr;
  const FlagValues& values = *current->valueOrNull();
  if (!values) return nullptr;
  auto it = values->find(cacheKey);
  if (it == values->end() || !it->second.has_value()) return nullptr;
  return &it->second;
}

void FeatureFlagCache::noteExposure(const FeatureFlagBase& flag, const std::any& value) {
  // Exposure is tracked by the plain key, not the cache key, so a value flag and a payload flag
  // with the same key share one event.
  if (exposedKeys_.contains(flag.key())) return;
  auto svc = mounted() ? service() : nullptr;
  // Returning before the key is recorded lets a later read send the event once a service exists.
  if (!svc) return;
  // Recorded before sending, so a repeated read sends nothing more. A failed send is not retried
  // until the set is cleared.
  exposedKeys_.insert(flag.key());
  const std::string context = "sending exposure of flag " + flag.key();
  // A throw from the call itself lands in the catch below, while a failure of the returned future
  // goes to catchError. That handler holds its own copy of the context because it may run after
  // this method has returned.
  try {
    svc->captureFeatureFlagCalled(flag.key(), flag.responseJson(value))
        .catchError([context](std::exception_ptr e) { report(e, context); })
        .ignore();
  } catch (...) {
    report(std::current_exception(), context);
  }
}

}  // namespace tess::app
