#pragma once
// The gateway to product analytics: sets the client up, keeps its identity in step with the
// signed-in user, sends events and person properties (only values that changed), reads flags
// for the flag cache and sends their exposure events. Also the two country sources.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class ProductAnalytics;
}

namespace tess::app {

class LoggingEvent;
class SharedPrefsService;
class ProductAnalyticsPort;

// The device region and the store country.
class CountryService {
 public:
  // One read of the store country: the host's answer on "com.velmoro/storefront".
  using StorefrontReader = std::function<Future<nlohmann::json>()>;
  static constexpr Duration storefrontRetryDelay = std::chrono::seconds(2);

  // `localeName` gives the device locale ("en_US", "en-US"); `storefront` defaults to the channel.
  explicit CountryService(std::function<std::string()> localeName = {}, StorefrontReader storefront = {});

  // The locale's country, upper-case, withdrawn codes mapped (BU→MM, DD→DE, FX→FR, TP→TL, YD→YE,
  // ZR→CD); none without a country.
  std::optional<std::string> getDeviceRegion() const;
  // The store country, upper-case; an empty or failed first read is retried once after 2 s.
  Future<std::optional<std::string>> getStorefrontCountryCode();

 private:
  Future<std::optional<std::string>> readStorefrontCountry();
  std::function<std::string()> localeName_;
  StorefrontReader storefront_;
};

// The memoised IP-based country code. Process-wide; reading the memo never starts a lookup.
class IpBasedCountryCode {
 public:
  using Lookup = std::function<Future<std::string>()>;
  static IpBasedCountryCode& instance();

  // The memo, or one lookup whose answer is kept; on failure the memo (none) and a later call
  // tries again.
  Future<std::optional<std::string>> getIpBasedCountryCode();
  const std::optional<std::string>& cachedCountryCode() const { return cached_; }

  // The IP-to-country facility (none installed: every lookup fails).
  void setLookup(Lookup lookup) { lookup_ = std::move(lookup); }
  void resetForTest() { cached_.reset(); lookup_ = {}; }

 private:
  std::optional<std::string> cached_;
  Lookup lookup_;
};

// True when the device still carries another user's identity: the current id is not empty,
// differs from the user id and is not an anonymous UUID (any letter case).
bool shouldResetBeforeIdentify(const std::string& currentDistinctId, const std::string& userId);

class PostHogService final : public FlagAnalyticsService, public std::enable_shared_from_this<PostHogService> {
 public:
  static constexpr Duration flagsWaitTimeout = std::chrono::seconds(5);
  static constexpr Duration flagRefreshDelay = std::chrono::milliseconds(500);

  struct Dependencies {
    std::shared_ptr<cloud::ProductAnalytics> client;
    std::shared_ptr<SharedPrefsService> prefs;
    std::shared_ptr<CountryService> countryService;
    // The analytics pipeline, for the service's own events (not awaited).
    std::function<void(const LoggingEvent&)> logEvent;
    // The flag cache.
    std::function<void()> clearExposureCache;
    std::function<Future<void>()> refreshFromLoadedFlags;
    std::function<Future<void>()> flushAndRefresh;
  };

  static std::shared_ptr<PostHogService> create(Dependencies dependencies);
  ~PostHogService() override;

  // Sets the client up, sends the launch person properties, identifies the given user, waits
  // at most 5 s for the flags and starts following the signed-in user (once per service).
  Future<void> initialize(std::optional<std::string> userId);

  Future<void> identify(const std::string& userId, nlohmann::ordered_json userProperties = nullptr);
  Future<void> reset();
  // Through the before-send hooks ("$screen" dropped, "$exception" filtered and given the
  // breadcrumbs). Does not check initialisation.
  Future<void> capture(const std::string& event, nlohmann::ordered_json properties);
  Future<void> setUserProperties(const nlohmann::ordered_json& properties);
  Future<void> setUserPropertiesOnce(const nlohmann::ordered_json& properties);
  std::string getDistinctId() const;
  const std::optional<std::string>& distinctId() const { return distinctId_; }

  // FlagAnalyticsService
  bool isInitialized() const override { return initialized_; }
  Future<nlohmann::json> getFeatureFlag(const std::string& key) override;
  Future<nlohmann::json> getFeatureFlagPayload(const std::string& key) override;
  Future<void> flush() override;
  Future<void> reloadFeatureFlags() override;
  Future<void> captureFeatureFlagCalled(const std::string& key, nlohmann::json value) override;

  // Cancels a pending flag refresh and stops following the user (the container is torn down).
  void dispose();

  // Re-sends the start-up's display person properties after a change of user.
  void setOnIdentityChanged(std::function<Future<void>()> callback) { onIdentityChanged_ = std::move(callback); }

  // A change of the signed-in user; ignored until initialize has started following the user.
  void handleUserChange(const std::optional<AnalyticsUser>& previous, const std::optional<AnalyticsUser>& next);
  // Completes when every identity-change settlement started so far has finished.
  Future<void> identityChangesSettled() const { return identityChangeChain_; }

  // The error reporter's view of this service: exceptions get the breadcrumbs.
  std::shared_ptr<ProductAnalyticsPort> errorReportingPort();

  // Whether the client was set up once in this process (survives an in-app restart).
  static bool clientSetUpInProcess();
  static void resetProcessStateForTest();

 private:
  explicit PostHogService(Dependencies dependencies);
  void ensureInitialized() const;
  Future<void> setLaunchPersonProperties();
  Future<void> maybeSetCountryProperty(std::string name, std::string initialName, std::string code);
  Future<void> setStorefrontCountryProperty();
  Future<void> clearPersonPropertyCaches();
  Future<std::vector<std::string>> captureChangedProperties(const nlohmann::ordered_json& properties,
                                                            const std::string& cachePrefix, const std::string& setKey);
  Future<void> repairAfterIdentityReset(std::string previousDistinctId);
  Future<void> settleIdentityChange(Future<void> clearing, std::optional<Future<void>> pendingIdentify);
  void scheduleFlagRefresh();
  void onFlagsLoaded();
  // The before-send hooks: none when the event is dropped.
  std::optional<nlohmann::ordered_json> beforeSend(const std::string& event, nlohmann::ordered_json properties);

  Dependencies deps_;
  ProductAnalyticsFlagService flags_;
  bool initialized_ = false;
  bool followingUser_ = false;
  std::optional<std::string> distinctId_;
  Timer flagRefreshTimer_;
  std::function<Future<void>()> onIdentityChanged_;
  Future<void> identityChangeChain_ = Future<void>::value();
  // Per initialize run.
  struct FlagsRun;
  std::shared_ptr<FlagsRun> flagsRun_;
  std::shared_ptr<void> flagsSubscription_;
};

extern const Provider<std::shared_ptr<CountryService>> countryServiceProvider;
// One per container; it follows analyticsUserProvider once initialised.
extern const Provider<std::shared_ptr<PostHogService>> postHogServiceProvider;

}  // namespace tess::app
