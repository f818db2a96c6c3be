/*
 * Connects the app to the product-analytics client: identity, person properties, feature flags and
 * the filtering of exception events. initialize subscribes to flag arrivals, starts a load, sends
 * the launch properties, marks the service ready and then waits a limited time for the flags.
 * Property methods compare values with a cache in shared preferences and send just the changes; a
 * changed country property also schedules a delayed flag refresh. handleUserChange identifies or
 * resets the person, clears those caches and chains the follow-up work so that identity changes
 * settle in order.
 */
#include "tess/app/core/analytics/posthog_service.hpp"

#include <algorithm>
#include <cctype>
#include "tess/runtime/regex.hpp"
#include <stdexcept>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/app_init_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/exception_event_filter.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Three separate groups of cache keys in shared preferences. clearPersonPropertyCaches finds the
// entries by these beginnings, so a further prefix has to be added there too, or its values would
// survive a change of user.
constexpr const char* kSetPrefix = "posthog_user_prop_set_";
constexpr const char* kSetOncePrefix = "posthog_user_prop_setonce_";
constexpr const char* kPersonPropertyPrefix = "posthog_person_property_";

// Changes to these two properties lead to a flag refresh. setUserProperties therefore sends them
// through setPersonProperties instead of a "$set" event.
bool isFlagTargeting(const std::string& name) { return name == "storefront_country" || name == "device_region"; }

std::string upper(std::string text) {
  // std::toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Belongs to the process and outlives any one service, so a service created after an in-app
// restart finds it true. initialize uses it to word its failure message.
bool clientSetUpOnce = false;

std::string maskedEmail(const std::string& email) {
  // Everything before the last at-sign becomes three stars; text without an at-sign is replaced
  // completely.
  const auto at = email.rfind('@');
  return at == std::string::npos ? std::string("***") : "***" + email.substr(at);
}

}  // namespace

// ---- CountryService ----

CountryService::CountryService(std::function<std::string()> localeName, StorefrontReader storefront)
    : localeName_(std::move(localeName)), storefront_(std::move(storefront)) {
  // Fills in the reader when the caller gave none, since calling an empty std::function throws.
  if (!localeName_) {
    localeName_ = [] {
      if (auto* view = ui::RenderView::maybeInstance()) return view->deviceMetrics().locale;
      const char* lang = std::getenv("LANG");
      return std::string(lang ? lang : "");
    };
  }
  if (!storefront_) {
    storefront_ = [] { return ui::MethodChannel("com.velmoro/storefront").invokeMethod("getStorefrontCountryCode"); };
  }
}

std::optional<std::string> CountryService::getDeviceRegion() const {
  std::string locale = localeName_();
  if (auto cut = locale.find_first_of(".@"); cut != std::string::npos) locale.resize(cut);
  // The country is the last part of two or three letters (or three digits) after the language.
  std::vector<std::string> parts;
  std::string part;
  for (char c : locale) {
    if (c == '_' || c == '-') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  // A locale of a single part, such as "en", has a language but no country.
  if (parts.size() < 2) return std::nullopt;
  std::string country;
  // Walks from the last part down to index 1, so the language at index 0 is never taken for a
  // country. "zh_Hant_TW" gives "TW", "es-419" gives "419", and in "sl_SI_nedis" the variant is
  // skipped and "SI" is found.
  for (std::size_t i = parts.size(); i-- > 1;) {
    const auto& p = parts[i];
    const bool letters = p.size() == 2 && std::all_of(p.begin(), p.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    const bool digits = p.size() == 3 && std::all_of(p.begin(), p.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (letters || digits) {
      country = upper(p);
      break;
    }
  }
  if (country.empty()) return std::nullopt;
  // Withdrawn country codes and their successors. The code is already in upper case here, so "zr"
  // also becomes "CD".
  static const std::pair<const char*, const char*> kWithdrawn[] = {
      {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  for (const auto& [from, to] : kWithdrawn) {
    if (country == from) return std::string(to);
  }
  return country;
}

Future<std::optional<std::string>> CountryService::readStorefrontCountry() {
  // The local copy keeps the callable alive across the await, independent of the service.
  auto reader = storefront_;
  try {
    json answer = co_await reader();
    // An empty string or an answer of another type means that no country is known and is not
    // reported. An exception is recorded below and gives the same empty result, so callers need no
    // handler for a failed read.
    if (answer.is_string()) {
      std::string code = answer.get<std::string>();
      if (!code.empty()) co_return upper(code);
    }
    co_return std::nullopt;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "CountryService._readStorefrontCountry");
    co_return std::nullopt;
  }
}

Future<std::optional<std::string>> CountryService::getStorefrontCountryCode() {
  // At most two reads: an empty first result is followed by one more after the delay, and that
  // second result is returned whatever it is.
  auto first = co_await readStorefrontCountry();
  if (first) co_return first;
  co_await Future<void>::delayed(storefrontRetryDelay);
  co_return co_await readStorefrontCountry();
}

// ---- IpBasedCountryCode ----

IpBasedCountryCode& IpBasedCountryCode::instance() {
  static IpBasedCountryCode memo;
  return memo;
}

Future<std::optional<std::string>> IpBasedCountryCode::getIpBasedCountryCode() {
  // A successful lookup is kept for the rest of the process. A failure leaves cached_ unset, so
  // the next call tries again. LoggingService reads the cached value and does not start a lookup
  // itself.
  if (cached_) co_return cached_;
  auto lookup = lookup_;
  try {
    if (!lookup) throw std::runtime_error("No IP-to-country lookup is installed");
    std::string code = co_await lookup();
    cached_ = code;
  } catch (...) {
    devLog("IP-based country lookup failed: " + errorText(std::current_exception()));
  }
  co_return cached_;
}

// ---- identity rule ----

bool shouldResetBeforeIdentify(const std::string& currentDistinctId, const std::string& userId) {
  // An id shaped like a UUID, in either letter case, counts as anonymous and needs no reset. The
  // static regex is built once.
  static const std::regex anonymous("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                                    std::regex::ECMAScript | std::regex::icase);
  // With current id "user-7", identifying "user-9" needs a reset; identifying "user-7" again, or
  // having no current id, does not.
  if (currentDistinctId.empty() || currentDistinctId == userId) return false;
  return !std::regex_match(currentDistinctId, anonymous);
}

// ---- PostHogService ----

struct PostHogService::FlagsRun {
  // Completed by the first flags callback of the run; initialize waits on it with a time limit.
  Completer<void> loaded;
  Stopwatch stopwatch;
  // Limits the loaded event to one per run, however often flags arrive.
  bool loadedEventSent = false;
  // Set by initialize when it goes on without flags; onFlagsLoaded then knows that a late arrival
  // needs a refresh.
  bool waitTimedOut = false;
  bool lateRefreshDone = false;
};

namespace {

// Exceptions from the error reporter have already passed the exception filter; they get the
// breadcrumbs, like every exception event of the client.
class PostHogErrorReportingPort final : public ProductAnalyticsPort {
 public:
  explicit PostHogErrorReportingPort(std::weak_ptr<PostHogService> service,
                                     std::shared_ptr<cloud::ProductAnalytics> client)
      : service_(std::move(service)), client_(std::move(client)) {}

  Future<void> capture(const std::string& event, ordered_json properties) override {
    // Goes through the service so that beforeSend applies. Once the service is gone the event is
    // dropped and the future still succeeds.
    if (auto s = service_.lock()) return s->capture(event, std::move(properties));
    return Future<void>::value();
  }

  Future<void> captureException(const ReportedError& error, ordered_json properties, const StackTrace& stack) override {
    if (!properties.is_object()) properties = ordered_json::object();
    if (!stack.empty()) properties["stack_trace"] = stack.toString();
    ordered_json breadcrumbs = BreadcrumbBuffer::instance().snapshot();
    if (!breadcrumbs.empty()) properties["breadcrumbs"] = std::move(breadcrumbs);
    // Uses the port's own client reference, so exceptions can be reported even after the service
    // has been destroyed.
    return client_->captureException(error.type, error.message, properties);
  }

 private:
  std::weak_ptr<PostHogService> service_;
  std::shared_ptr<cloud::ProductAnalytics> client_;
};

}  // namespace

std::shared_ptr<PostHogService> PostHogService::create(Dependencies dependencies) {
  return std::shared_ptr<PostHogService>(new PostHogService(std::move(dependencies)));
}

PostHogService::PostHogService(Dependencies dependencies)
    : deps_(std::move(dependencies)), flags_(deps_.client) {}

PostHogService::~PostHogService() { flagRefreshTimer_.cancel(); }

bool PostHogService::clientSetUpInProcess() { return clientSetUpOnce; }
void PostHogService::resetProcessStateForTest() { clientSetUpOnce = false; }

void PostHogService::ensureInitialized() const {
  if (!initialized_) throw StateError(kNotInitializedMessage);
}

std::shared_ptr<ProductAnalyticsPort> PostHogService::errorReportingPort() {
  return std::make_shared<PostHogErrorReportingPort>(weak_from_this(), deps_.client);
}

Future<void> PostHogService::initialize(std::optional<std::string> userId) {
  auto self = shared_from_this();
  auto run = std::make_shared<FlagsRun>();
  self->flagsRun_ = run;

  // The flags-loaded callback of this run.
  std::weak_ptr<PostHogService> weak = self;
  // Subscribes before the load is started below, so flags that arrive quickly are not missed.
  auto subscription = std::make_shared<StreamSubscription<json>>(self->deps_.client->onFeatureFlags().listen(
      [weak](const json&) {
        if (auto s = weak.lock()) s->onFlagsLoaded();
      }));
  // The deleter cancels the subscription, so replacing or destroying this pointer ends the
  // listening. A second initialize thereby drops the callback of the first.
  self->flagsSubscription_ = std::shared_ptr<void>(subscription.get(), [subscription](void*) {
    subscription->cancel().ignore();
  });

  // Read before the flag is set below; otherwise a failed first load would be reported as a failed
  // reload.
  const bool wasSetUp = clientSetUpOnce;
  run->stopwatch.start();
  // Setting the client up loads the flags (after an in-app restart: loads them again); the
  // load is not awaited, its arrival is what step 8 waits for.
  self->deps_.client->reloadFeatureFlags()
      .catchError([wasSetUp](std::exception_ptr e) {
        devLog(std::string(wasSetUp ? "[PostHog] Reloading feature flags failed: " : "[PostHog] Loading feature flags failed: ") +
               errorText(e));
      })
      .ignore();
  clientSetUpOnce = true;

  co_await self->setLaunchPersonProperties();

  // Must come before identify, which throws as long as the service is not initialised. If the
  // launch properties fail, this line is not reached and the service stays uninitialised.
  self->initialized_ = true;
  self->flags_.markInitialized();

  if (userId) {
    // Not awaited; a failure reaches the zone's handler.
    self->identify(*userId);
  }

  // identify is not awaited above, so this may still be the earlier id; identify stores the id
  // again when it finishes.
  self->distinctId_ = self->deps_.client->distinctId();

  Stopwatch wait;
  wait.start();
  // The timeout ends the waiting, not the loading. With waitTimedOut set, flags that arrive later
  // trigger one refresh in onFlagsLoaded. Exceptions other than the timeout leave initialize.
  try {
    co_await run->loaded.future().timeout(flagsWaitTimeout);
    devLog("[PostHog] Feature flags loaded during initialization");
  } catch (const TimeoutException&) {
    run->waitTimedOut = true;
    devLog("[PostHog] Feature flags not loaded within 5000ms, proceeding anyway");
    if (self->deps_.logEvent) {
      self->deps_.logEvent(AppInitEvents::posthogFeatureFlagsTimeout(wait.elapsedMilliseconds(), "TimeoutException"));
    }
  }

  // Following the signed-in user starts once per service, however often start-up runs.
  self->followingUser_ = true;
}

void PostHogService::onFlagsLoaded() {
  auto run = flagsRun_;
  if (!run) return;
  if (!run->loadedEventSent) {
    run->loadedEventSent = true;
    const auto elapsed = run->stopwatch.elapsedMilliseconds();
    if (deps_.logEvent) deps_.logEvent(AppInitEvents::posthogFeatureFlagsLoaded(elapsed, elapsed < 5000));
  }
  // Flags can arrive more than once per run, but the completer may be completed just once.
  if (!run->loaded.isCompleted()) run->loaded.complete();
  // Needed only when start-up went on without flags; lateRefreshDone keeps it to the first late
  // arrival of the run.
  if (run->waitTimedOut && !run->lateRefreshDone) {
    run->lateRefreshDone = true;
    if (deps_.refreshFromLoadedFlags) deps_.refreshFromLoadedFlags().ignore();
  }
}

// An empty result means that the event must not be sent. Screen events are dropped, events other
// than exceptions pass unchanged, and exceptions must pass the filter before they get the
// breadcrumbs.
std::optional<ordered_json> PostHogService::beforeSend(const std::string& event, ordered_json properties) {
  if (event == "$screen") return std::nullopt;
  if (event != "$exception") return properties;
  if (ExceptionEventFilter::instance().evaluate(properties) == ExceptionEventDecision::drop) return std::nullopt;
  ordered_json breadcrumbs = BreadcrumbBuffer::instance().snapshot();
  if (breadcrumbs.empty()) return properties;
  ordered_json copy = properties.is_object() ? properties : ordered_json::object();
  copy["breadcrumbs"] = std::move(breadcrumbs);
  return copy;
}

Future<void> PostHogService::capture(const std::string& event, ordered_json properties) {
  try {
    auto kept = beforeSend(event, std::move(properties));
    if (!kept) return Future<void>::value();
    return deps_.client->capture(event, *kept);
  } catch (...) {
    return Future<void>::error(std::current_exception());
  }
}

Future<void> PostHogService::identify(const std::string& userId, ordered_json userProperties) {
  ensureInitialized();
  auto self = shared_from_this();
  // Copied before the first await, because the caller's string behind the reference may be gone
  // when the coroutine resumes.
  const std::string id = userId;
  // Read before the reset, which changes the client's id; the repair step reports this previous
  // value.
  const std::string current = self->deps_.client->distinctId();
  const bool reset = shouldResetBeforeIdentify(current, id);
  if (reset) co_await self->deps_.client->reset();

  ordered_json properties = userProperties.is_object() ? userProperties : ordered_json::object();
  properties["customer_user_id"] = id;
  co_await self->deps_.client->identify(id, properties, ordered_json::object());
  self->distinctId_ = self->deps_.client->distinctId();

  // After a reset the caches still describe the previous person, so unchanged values would be held
  // back from the new one until the repair has cleared them.
  if (reset) co_await self->repairAfterIdentityReset(current);
}

Future<void> PostHogService::repairAfterIdentityReset(std::string previousDistinctId) {
  auto self = shared_from_this();
  try {
    if (self->deps_.logEvent) self->deps_.logEvent(AppInitEvents::posthogIdentityReset(previousDistinctId));
    // Clearing comes first: with the old country still cached, maybeSetCountryProperty would find
    // no change and send nothing for the new person. A failure in these steps is recorded and does
    // not make identify fail.
    co_await self->clearPersonPropertyCaches();
    co_await self->setLaunchPersonProperties();
    self->scheduleFlagRefresh();
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Post-reset PostHog identity repair failed");
  }
}

Future<void> PostHogService::reset() {
  // The remembered distinct id is read again by the next identify (or initialisation).
  return deps_.client->reset();
}

void PostHogService::dispose() {
  // Stops a pending flag refresh; with followingUser_ false, later user changes are ignored too.
  flagRefreshTimer_.cancel();
  followingUser_ = false;
}

Future<void> PostHogService::setUserProperties(const ordered_json& properties) {
  ensureInitialized();
  auto self = shared_from_this();
  // A copy, because the loops resume after awaits, when the caller's object may no longer exist.
  const ordered_json input = properties;
  ordered_json changed = ordered_json::object();
  for (auto it = input.begin(); it != input.end(); ++it) {
    // Values are compared in text form, the same form that is written to the cache below.
    if (self->deps_.prefs->getString(kSetPrefix + it.key()) != eventValueText(it.value())) changed[it.key()] = it.value();
  }
  if (changed.empty()) co_return;

  ordered_json targeting = ordered_json::object();
  ordered_json rest = ordered_json::object();
  for (auto it = changed.begin(); it != changed.end(); ++it) {
    (isFlagTargeting(it.key()) ? targeting : rest)[it.key()] = it.value();
  }
  // For example, a changed "plan" goes out in a "$set" event while a changed "device_region" goes
  // through setPersonProperties; either group may be empty and is then not sent.
  if (!rest.empty()) {
    ordered_json event = ordered_json::object();
    event["$set"] = rest;
    co_await self->deps_.client->capture("$set", event);
  }
  if (!targeting.empty()) co_await self->deps_.client->setPersonProperties(targeting, ordered_json::object());

  // The cache is written after the sends. If a send throws, the values stay uncached and the next
  // call tries them again.
  for (auto it = changed.begin(); it != changed.end(); ++it) {
    co_await self->deps_.prefs->setString(kSetPrefix + it.key(), eventValueText(it.value()));
  }
  if (!targeting.empty()) self->scheduleFlagRefresh();
}

Future<void> PostHogService::setUserPropertiesOnce(const ordered_json& properties) {
  ensureInitialized();
  co_await captureChangedProperties(properties, kSetOncePrefix, "$set_once");
}

Future<std::vector<std::string>> PostHogService::captureChangedProperties(const ordered_json& properties,
                                                                          const std::string& cachePrefix,
                                                                          const std::string& setKey) {
  auto self = shared_from_this();
  const ordered_json input = properties;
  const std::string prefix = cachePrefix;
  const std::string key = setKey;
  // Collects changed values together with their names, in input order. The returned list is empty
  // when nothing had to be sent.
  ordered_json changed = ordered_json::object();
  std::vector<std::string> names;
  for (auto it = input.begin(); it != input.end(); ++it) {
    if (self->deps_.prefs->getString(prefix + it.key()) != eventValueText(it.value())) {
      changed[it.key()] = it.value();
      names.push_back(it.key());
    }
  }
  if (changed.empty()) co_return names;
  ordered_json event = ordered_json::object();
  event[key] = changed;
  // The event is named "$set" whichever key it carries; the key inside, such as "$set_once", tells
  // how the values apply. As in setUserProperties, caching waits until the send has succeeded.
  co_await self->deps_.client->capture("$set", event);
  for (auto it = changed.begin(); it != changed.end(); ++it) {
    co_await self->deps_.prefs->setString(prefix + it.key(), eventValueText(it.value()));
  }
  co_return names;
}

Future<void> PostHogService::setLaunchPersonProperties() {
  auto self = shared_from_this();
  ordered_json platform = ordered_json::object();
  platform["$platform"] = "iOS";
  ordered_json initialPlatform = ordered_json::object();
  initialPlatform["$initial_platform"] = "iOS";
  // The first object holds values to set, the second the values to set once, so the initial
  // platform is not overwritten on later launches.
  co_await self->deps_.client->setPersonProperties(platform, initialPlatform);
  if (self->deps_.countryService) {
    if (auto region = self->deps_.countryService->getDeviceRegion()) {
      co_await self->maybeSetCountryProperty(std::string("device_region"), std::string("initial_device_region"), *region);
    }
  }
  // May take as long as two storefront reads and the delay between them, and initialize waits for
  // it. Its failures are recorded inside, so they do not stop start-up.
  co_await self->setStorefrontCountryProperty();
}

Future<void> PostHogService::setStorefrontCountryProperty() {
  auto self = shared_from_this();
  try {
    if (!self->deps_.countryService) co_return;
    auto code = co_await self->deps_.countryService->getStorefrontCountryCode();
    if (code) co_await self->maybeSetCountryProperty(std::string("storefront_country"), std::string("initial_storefront_country"),
                                                     *code);
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "PostHogService._setStorefrontCountryProperty");
  }
}

Future<void> PostHogService::maybeSetCountryProperty(std::string name, std::string initialName, std::string code) {
  auto self = shared_from_this();
  const std::string key = kPersonPropertyPrefix + name;
  // An unchanged country causes neither a send nor a refresh. With "FR" cached, "FR" returns here,
  // while "DE" is sent as the current and the initial value, then cached, then followed by a
  // scheduled refresh.
  if (self->deps_.prefs->getString(key) == code) co_return;
  ordered_json set = ordered_json::object();
  set[name] = code;
  ordered_json setOnce = ordered_json::object();
  setOnce[initialName] = code;
  co_await self->deps_.client->setPersonProperties(set, setOnce);
  co_await self->deps_.prefs->setString(key, code);
  self->scheduleFlagRefresh();
}

Future<void> PostHogService::clearPersonPropertyCaches() {
  auto prefs = deps_.prefs;
  std::vector<Future<void>> removals;
  for (const auto& key : prefs->getKeys()) {
    // rfind with position 0 matches only at the start of the key, so a key that merely contains a
    // prefix is kept.
    if (key.rfind(kSetPrefix, 0) == 0 || key.rfind(kSetOncePrefix, 0) == 0 || key.rfind(kPersonPropertyPrefix, 0) == 0) {
      // Drops the bool result so that all the removals fit one list for waitAll.
      removals.push_back(prefs->remove(key).then([](bool) {}));
    }
  }
  return waitAll(std::move(removals));
}

void PostHogService::scheduleFlagRefresh() {
  // Each call restarts the delay, so a device region and a storefront country that change shortly
  // after each other cause one refresh, counted from the last change.
  flagRefreshTimer_.cancel();
  std::weak_ptr<PostHogService> weak = weak_from_this();
  flagRefreshTimer_ = Timer::run(flagRefreshDelay, [weak] {
    auto s = weak.lock();
    if (!s || !s->deps_.flushAndRefresh) return;
    s->deps_.flushAndRefresh()
        .catchError([](std::exception_ptr e, const StackTrace& stack) {
          ordered_json data = ordered_json::object();
          data["library"] = "post_hog_service";
          recordError(e, stack, "refreshing flag cache after flag-targeting property change", data);
        })
        .ignore();
  });
}

namespace {

Future<void> chainSettlement(Future<void> previous, std::shared_ptr<PostHogService> service,
                             Future<void> clearing, std::optional<Future<std::exception_ptr>> identifyOutcome,
                             std::function<Future<void>()> onIdentityChanged) {
  try {
    // Waits for the earlier identity change first, which keeps the changes in order. Its failure
    // is swallowed so that one broken link does not block the later ones.
    co_await previous;
  } catch (...) {
  }
  try {
    co_await clearing;
  } catch (...) {
  }
  // There is no outcome after a sign-out, so onIdentityChanged runs just for a user who was
  // identified.
  if (!identifyOutcome) co_return;
  // The future carries the failure as a value: a null pointer means that identify succeeded.
  std::exception_ptr failure = co_await *identifyOutcome;
  if (failure) {
    recordError(failure, StackTrace{}, "PostHog identify during identity change failed");
    co_return;
  }
  if (!onIdentityChanged) co_return;
  try {
    co_await onIdentityChanged();
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Re-emitting person properties after identity change failed");
  }
  (void)service;
}

}  // namespace

void PostHogService::handleUserChange(const std::optional<AnalyticsUser>& previous,
                                      const std::optional<AnalyticsUser>& next) {
  // Changes are ignored until initialize has finished, and again after dispose.
  if (!followingUser_) return;
  const std::optional<std::string> previousId = previous ? std::optional(previous->uid) : std::nullopt;
  const std::optional<std::string> nextId = next ? std::optional(next->uid) : std::nullopt;
  // Compares ids alone. A new name or e-mail for the same user still leads to identify below, but
  // leaves the caches and the chain untouched.
  const bool changed = previousId != nextId;

  std::optional<Future<std::exception_ptr>> identifyOutcome;
  if (next) {
    ordered_json properties = ordered_json::object();
    if (next->displayName) properties["name"] = *next->displayName;
    // Like every e-mail address that reaches analytics, only its domain is sent.
    if (next->email) properties["email"] = maskedEmail(*next->email);
    // Turns an exception thrown directly by identify into a failed future, so both kinds of
    // failure take the same path.
    Future<void> identifying = [&]() -> Future<void> {
      try {
        return identify(next->uid, properties);
      } catch (...) {
        return Future<void>::error(std::current_exception());
      }
    }();
    // Converts success into a null pointer and failure into the exception itself, so
    // chainSettlement can examine the outcome later without a throw.
    identifyOutcome = identifying.then([] { return std::exception_ptr(); }).catchError([](std::exception_ptr e) {
      return e;
    });
  } else if (previous) {
    // Runs when a known user signs out; a change from no user to no user does nothing.
    reset().catchError([](std::exception_ptr e) {
      recordError(e, StackTrace{}, "PostHog reset on sign-out failed");
    }).ignore();
  }

  if (!changed) return;

  if (deps_.clearExposureCache) deps_.clearExposureCache();
  Future<void> clearing = clearPersonPropertyCaches().catchError([](std::exception_ptr e, const StackTrace& stack) {
    recordError(e, stack, "Clearing person-property caches on identity change failed");
  });
  // The new link awaits the old chain, so after two quick changes the follow-up of the second
  // starts when the first has settled. The service is passed in as a shared pointer to stay alive
  // until then.
  identityChangeChain_ = chainSettlement(identityChangeChain_, shared_from_this(), clearing, identifyOutcome,
                                         onIdentityChanged_);
}

// ---- FlagAnalyticsService ----

Future<json> PostHogService::getFeatureFlag(const std::string& key) {
  // Reports an uninitialised service through the future, unlike ensureInitialized, which throws
  // StateError.
  if (!initialized_) return Future<json>::error(std::make_exception_ptr(StateError(kNotInitializedMessage)));
  return flags_.getFeatureFlag(key);
}

Future<json> PostHogService::getFeatureFlagPayload(const std::string& key) {
  if (!initialized_) return Future<json>::error(std::make_exception_ptr(StateError(kNotInitializedMessage)));
  return flags_.getFeatureFlagPayload(key);
}

Future<void> PostHogService::flush() { return deps_.client->flush(); }

Future<void> PostHogService::reloadFeatureFlags() { return flags_.reloadFeatureFlags(); }

Future<void> PostHogService::captureFeatureFlagCalled(const std::string& key, json value) {
  // Before initialisation the exposure is held and sent once the service is initialised.
  return flags_.captureFeatureFlagCalled(key, std::move(value));
}

// Asks the client directly, because distinctId_ is refreshed just by initialize and identify and
// can be older.
std::string PostHogService::getDistinctId() const { return deps_.client->distinctId(); }

// ---- providers ----

const Provider<std::shared_ptr<CountryService>> countryServiceProvider(
    [](Ref&) { return std::make_shared<CountryService>(); }, {.name = "countryServiceProvider"});

const Provider<std::shared_ptr<PostHogService>> postHogServiceProvider(
    [](Ref& ref) {
      PostHogService::Dependencies deps;
      deps.client = ref.read(productAnalyticsClientProvider);
      deps.prefs = ref.read(sharedPrefsServiceProvider);
      deps.countryService = ref.read(countryServiceProvider);
      // The logging service is looked up when an event is logged, not while this provider is
      // built. loggingServiceProvider itself reads this provider, so an early read would make the
      // two depend on each other in a circle.
      deps.logEvent = [ref](const LoggingEvent& event) { ref.read(loggingServiceProvider)->logEvent(event).ignore(); };
      deps.clearExposureCache = [ref] { ref.read(featureFlagCacheProvider.notifier()).clearExposureCache(); };
      deps.refreshFromLoadedFlags = [ref] { return ref.read(featureFlagCacheProvider.notifier()).refreshFromLoadedFlags(); };
      deps.flushAndRefresh = [ref] { return ref.read(featureFlagCacheProvider.notifier()).flushAndRefresh(); };
      auto service = PostHogService::create(std::move(deps));
      std::weak_ptr<PostHogService> weak = service;
      ref.listen(analyticsUserProvider,
                 [weak](const std::optional<AnalyticsUser>* previous, const std::optional<AnalyticsUser>& next) {
                   // A null pointer means that there was no earlier value; it is treated like
                   // having had no user.
                   if (auto s = weak.lock()) s->handleUserChange(previous ? *previous : std::nullopt, next);
                 });
      ref.onDispose([weak] {
        if (auto s = weak.lock()) s->dispose();
      });
      return service;
    },
    {.name = "postHogServiceProvider"});

}  // namespace tess::app
