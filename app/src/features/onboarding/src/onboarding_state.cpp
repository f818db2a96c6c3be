/*
 * Chooses the onboarding page from flag payloads, tracks whether the onboarding is done, prepares
 * and shows it, times its pages and reports users who meet it again. The chosen config feeds the
 * notifier's preparation, which showOnboarding() runs on demand before it presents anything.
 * Completion lives under one preference key, shared by the status manager's store, the status
 * notifier and the rerun diagnostic. Asynchronous work holds weak pointers or a shared flag, so
 * results that arrive after disposal are dropped. Failures while choosing a page end in a
 * substitute config, whereas a failed preparation is recorded and rethrown to the caller.
 */
#include "tess/app/features/onboarding/onboarding.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/onboarding_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace ob = tess::onboarding;
using OJson = nlohmann::ordered_json;

namespace {

void stateLog(const std::string& line) { devLog(line, "Onboarding"); }

// Neither a throwing provider read nor a failed send reaches the caller, so it can be used inside
// callbacks and error paths.
void logStateEvent(Ref& ref, const LoggingEvent& event) {
  try {
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (...) {
  }
}

// Language "pt" with country "BR" gives "pt_BR", and an empty country gives just "pt". If the
// locale cannot be read the result is "en".
std::string localeText(Ref& ref) {
  try {
    const auto& tag = ref.read(localeNotifierProvider).appLocale;
    return tag.countryCode().empty() ? tag.languageCode() : tag.languageCode() + "_" + tag.countryCode();
  } catch (...) {
    return "en";
  }
}

}  // namespace

// ---- the choice of page -------------------------------------------------------------------------

std::string OnboardingConfig::toString() const {
  std::string list = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) list += (i ? ", " : "") + urls[i];
  return "OnboardingConfig(urls: " + list + "], onboardingId: " + onboardingId +
         ", attPageIndex: " + (attPageIndex ? std::to_string(*attPageIndex) : "null") + ")";
}

// Bad input has two outcomes. A payload that is no object, or has no filled "pages" array, gives
// nullopt, meaning there is no config; a value of the wrong type inside it throws.
// chooseOnboardingConfig() relies on the difference when it picks a substitute.
std::optional<OnboardingConfig> parseOnboardingConfig(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto pages = payload.find("pages");
  if (pages == payload.end() || !pages->is_array() || pages->empty()) return std::nullopt;
  OnboardingConfig config;
  for (const auto& page : *pages) {
    if (!page.is_string()) throw std::invalid_argument("onboarding config: a page is not text");
    config.urls.push_back(page.get<std::string>());
  }
  // A list of several pages is taken as it is: only one page can be shown, and the preparation is
  // what refuses the list (the onboarding is then skipped).
  auto id = payload.find("onboarding_id");
  // A missing id and an explicit null are treated alike; another non-text value is an error.
  if (id == payload.end() || id->is_null()) {
    config.onboardingId = "fallback";
  } else if (id->is_string()) {
    config.onboardingId = id->get<std::string>();
  } else {
    throw std::invalid_argument("onboarding config: onboarding_id is not text");
  }
  auto att = payload.find("att_page_index");
  if (att != payload.end() && !att->is_null()) {
    // A float such as 2.0 is refused too, since it is not stored as an integer in the JSON value.
    if (!att->is_number_integer() && !att->is_number_unsigned())
      throw std::invalid_argument("onboarding config: att_page_index is not an integer");
    config.attPageIndex = att->get<int>();
  }
  // A temporary config carries just the urls into the log line, so its id prints empty and its
  // index as null.
  stateLog("[Onboarding] urls: " + OnboardingConfig{config.urls, "", std::nullopt}.toString());
  return config;
}

// Tries the landing page's own entry first, then the default payload, then the built-in fallback.
// A landing name of "spring" looks up the key "ios_spring" in cppPayload. Nothing is thrown to the
// caller: an exception on the way ends in OnboardingConfig::error().
OnboardingConfig chooseOnboardingConfig(const std::string& landingName, const std::optional<nlohmann::json>& defaultPayload,
                                        const std::optional<nlohmann::json>& cppPayload) {
  try {
    if (landingName != "default" && cppPayload && cppPayload->is_object()) {
      const std::string key = "ios_" + landingName;
      auto it = cppPayload->find(key);
      if (it != cppPayload->end()) {
        std::optional<OnboardingConfig> config;
        // This inner try keeps a malformed landing entry from reaching the outer handler, so the
        // default payload still gets its turn.
        try {
          config = parseOnboardingConfig(*it);
        } catch (...) {
        }
        if (config) {
          stateLog("[Onboarding] Using cpp config for key: " + key);
          return *config;
        }
      }
    }
    // An absent or empty default payload leads to fallback(), while a malformed one throws and
    // leads to error().
    auto config = defaultPayload ? parseOnboardingConfig(*defaultPayload) : std::nullopt;
    if (!config) {
      stateLog("[Onboarding] No config from PostHog, returning fallback");
      return OnboardingConfig::fallback();
    }
    stateLog("[Onboarding] Using platform default config");
    return *config;
  } catch (...) {
    stateLog("Error loading onboarding config: " + errorText(std::current_exception()));
    return OnboardingConfig::error();
  }
}

// With this name chooseOnboardingConfig() skips the per-landing lookup and goes straight to the
// default payload.
const Provider<std::string> onboardingLandingNameProvider([](Ref&) { return std::string("default"); },
                                                          {.name = "onboardingLandingNameProvider"});

const Provider<OnboardingConfig> remoteOnboardingConfigProvider(
    [](Ref& ref) {
      std::string landing = "default";
      std::optional<nlohmann::json> defaults, cpp;
      // Covers the provider and flag reads, which happen before chooseOnboardingConfig() and so
      // outside its own handler.
      try {
        landing = ref.read(onboardingLandingNameProvider);
        defaults = readFlag(ref, AppFlags::defaultOnboardingConfig);
        cpp = readFlag(ref, AppFlags::cppOnboardingConfigs);
      } catch (...) {
        stateLog("Error loading onboarding config: " + errorText(std::current_exception()));
        return OnboardingConfig::error();
      }
      return chooseOnboardingConfig(landing, defaults, cpp);
    },
    {.name = "remoteOnboardingConfigProvider"});

const Provider<OnboardingEnvironment> onboardingEnvironmentProvider([](Ref&) { return OnboardingEnvironment{}; },
                                                                    {.name = "onboardingEnvironmentProvider"});

// ---- completion status --------------------------------------------------------------------------

const Provider<std::shared_ptr<ob::OnboardingStatusManager>> onboardingStatusManagerProvider(
    [](Ref& ref) {
      // Both closures hold the preferences weakly, so the status manager does not keep the service
      // alive; once it is gone they return a failed future.
      std::weak_ptr<SharedPrefsService> prefs = ref.read(sharedPrefsServiceProvider);
      ob::OnboardingStatusStore store;
      store.load = [prefs]() -> Future<std::optional<bool>> {
        auto p = prefs.lock();
        // An error rather than an empty value, so that unreachable preferences are not mistaken
        // for a key that was never stored.
        if (!p) return Future<std::optional<bool>>::error(std::make_exception_ptr(StateError("No preferences")));
        return Future<std::optional<bool>>::value(p->getBool(ob::OnboardingStatusManager::key));
      };
      store.save = [prefs](bool value) -> Future<void> {
        auto p = prefs.lock();
        if (!p) return Future<void>::error(std::make_exception_ptr(StateError("No preferences")));
        // setBool() reports a refused write through its result. Throwing here turns that false
        // into a failed future, so the manager does not take the value as saved.
        return p->setBool(ob::OnboardingStatusManager::key, value).then([](bool stored) {
          if (!stored) throw StateError("The preference was not stored");
        });
      };
      return ob::OnboardingStatusManager::create(std::move(store), [](const std::string& context, std::exception_ptr error) {
        recordError(error, StackTrace::current(), "OnboardingStatusManager: " + context);
      });
    },
    {.name = "onboardingStatusManagerProvider"});

// Returns the stored value at once and then follows the manager's stream. Because it watches its
// providers it can run again, so the earlier subscription is cancelled before a new one is made;
// otherwise two listeners would set the state.
bool OnboardingStatus::build() {
  auto prefs = ref().watch(sharedPrefsServiceProvider);
  auto manager = ref().watch(onboardingStatusManagerProvider);
  // No preferences and no stored value both count as not completed.
  const bool stored = prefs && prefs->getBool(ob::OnboardingStatusManager::key).value_or(false);
  if (subscription_) subscription_->cancel().ignore();
  subscription_.reset();
  if (manager) {
    // The listener holds the notifier weakly, since the notifier owns the subscription and a
    // strong pointer would form a cycle.
    std::weak_ptr<OnboardingStatus> weak = std::static_pointer_cast<OnboardingStatus>(shared_from_this());
    subscription_ = manager->onboardingStatusStream().listen([weak](bool value) {
      auto self = weak.lock();
      if (!self) return;
      // If the current state cannot be read, the incoming value is dropped.
      bool current = false;
      try {
        current = self->state();
      } catch (...) {
        return;
      }
      // Within this listener completion moves one way: after true, a false from the stream is
      // reported and ignored, so a finished user is not sent back to the onboarding.
      if (current && !value) {
        recordError(std::make_exception_ptr(StateError("Onboarding status stream tried to downgrade true\u2192false")),
                    StackTrace::current(), "OnboardingStatus.stream_downgrade_blocked");
        return;
      }
      self->setState(value);
    });
  }
  ref().onDispose([weak = std::weak_ptr<OnboardingStatus>(std::static_pointer_cast<OnboardingStatus>(shared_from_this()))] {
    if (auto self = weak.lock()) {
      if (self->subscription_) self->subscription_->cancel().ignore();
      self->subscription_.reset();
    }
  });
  return stored;
}

const NotifierProvider<OnboardingStatus> onboardingStatusNotifierProvider({.name = "onboardingStatusNotifierProvider"});

// ---- preparation ----------------------------------------------------------------------------------

RemoteOnboardingNotifier::~RemoteOnboardingNotifier() = default;

// The returned 0 is a constant; the real state sits in the members. What matters here is the
// wiring: sign-in changes are passed on to the active host, and disposal ends pending work.
int RemoteOnboardingNotifier::build() {
  std::weak_ptr<RemoteOnboardingNotifier> weak = std::static_pointer_cast<RemoteOnboardingNotifier>(shared_from_this());
  ref().listen(authNotifierProvider, [weak](const AuthUser*, const AuthUser& next) {
    if (auto self = weak.lock()) self->pushUserSeeds(next);
  });
  // The flag is cleared first, so a run() or showOnboarding() that resumes later stops at its next
  // check. The facade is disposed even if the notifier itself is already gone.
  ref().onDispose([weak] {
    stateLog("RemoteOnboardingNotifier disposed");
    if (auto self = weak.lock()) {
      *self->alive_ = false;
      self->lifecycle_.reset();
    }
    ob::RemoteOnboarding::dispose();
  });
  return 0;
}

void RemoteOnboardingNotifier::resetProtocolRunState() {
  protocolRunActive_ = false;
  resetFlowPageTracking();
}

// Does nothing while no host is active. For a signed-out user it writes nulls instead of skipping
// the keys, so the previous user's details do not stay on the page.
void RemoteOnboardingNotifier::pushUserSeeds(const std::optional<cloud::User>& user) {
  auto host = ob::RemoteOnboarding::activeHost();
  if (!host) return;
  auto text = [](const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); };
  host->setData("is_signed_in", user.has_value());
  host->setData("uid", user ? OJson(user->uid) : OJson(nullptr));
  host->setData("user_email", user ? text(user->email) : OJson(nullptr));
  host->setData("user_display_name", user ? text(user->displayName) : OJson(nullptr));
}

// The old observer is dropped before the new one is attached, so repeated calls leave one
// observer. The callback looks the host up on each resume and therefore holds no pointer to one
// that may have been replaced.
void RemoteOnboardingNotifier::watchForegroundReturns() {
  lifecycle_.reset();
  AppLifecycleObserver::Callbacks callbacks;
  callbacks.onResumed = [] {
    if (auto host = ob::RemoteOnboarding::activeHost()) host->resume();
  };
  lifecycle_ = std::make_unique<AppLifecycleObserver>(std::move(callbacks));
  lifecycle_->attach();
}

// A finished preparation returns at once and a running one is shared, so concurrent callers do not
// start a second run. After a failed run initialized_ is still false and the next call tries
// again.
Future<void> RemoteOnboardingNotifier::initialize(bool useLocale) {
  if (initialized_) {
    stateLog("RemoteOnboarding already initialized");
    return Future<void>::value();
  }
  if (inFlight_) {
    stateLog("RemoteOnboarding initialization already in flight");
    return *inFlight_;
  }
  // Numbers the runs so that the cleanup below can tell its own run from a later one.
  const int token = ++inFlightToken_;
  std::weak_ptr<RemoteOnboardingNotifier> weak = std::static_pointer_cast<RemoteOnboardingNotifier>(shared_from_this());
  Future<void> running = run(useLocale);
  // A run that is already complete is not stored, because inFlight_ is meant only for runs others
  // can still join.
  if (running.isCompleted()) return running;
  inFlight_ = running;
  // Clears inFlight_ only if no newer run has taken its place; without the token test a late
  // cleanup could discard the newer run's future.
  return running.whenComplete([weak, token] {
    if (auto self = weak.lock())
      if (self->inFlightToken_ == token) self->inFlight_.reset();
  });
}

Future<void> RemoteOnboardingNotifier::run(bool useLocale) {
  resetProtocolRunState();
  const auto started = std::chrono::steady_clock::now();
  // The local share of the flag stays readable after the notifier is destroyed. Each wait in this
  // coroutine must be followed by a test of it before a member is touched.
  std::shared_ptr<bool> alive = alive_;
  std::weak_ptr<RemoteOnboardingNotifier> weak = std::static_pointer_cast<RemoteOnboardingNotifier>(shared_from_this());
  Ref ref = this->ref();
  std::exception_ptr failure;
  try {
    auto manager = ref.read(onboardingStatusManagerProvider);
    auto asking = manager->hasCompletedOnboarding();
    const bool done = co_await asking;
    if (!*alive) co_return;
    // Counts as initialized although the facade was never set up, because a finished user needs no
    // preparation.
    if (done) {
      stateLog("Onboarding already completed");
      initialized_ = true;
      co_return;
    }
    const OnboardingConfig config = ref.read(remoteOnboardingConfigProvider);
    ob::ContentSource source = ob::ContentSource::fallback();
    if (!config.urls.empty()) {
      // The throw lands in this function's own handler, which records it and passes it on to
      // whoever awaits the preparation.
      if (config.urls.size() > 1) throw std::invalid_argument("Only one onboarding page can be shown");
      source = config.urls.front() == kOnboardingFallbackPage ? ob::ContentSource::fallback()
                                                               : ob::ContentSource::remote(config.urls.front());
    }
    const bool useNative = readFlag(ref, AppFlags::enableNativeWebViewForOnboarding);
    const std::string language = useLocale ? localeText(ref) : std::string("en");
    const bool protocol = readFlag(ref, AppFlags::onboardingProtocolV1Enabled);
    ob::RemoteOnboardingConfig facade;
    facade.contentSource = source;
    facade.fallbackSource = ob::ContentSource::fallback();
    facade.statusManager = manager;
    facade.language = language;
    facade.useNativeWebView = useNative;
    facade.contentClient = ref.read(onboardingEnvironmentProvider).contentClient;
    // The delegate and context are built only when the protocol flag is on. Building the context
    // is another wait, hence the second test of the flag.
    if (protocol) {
      facade.hostDelegate = buildOnboardingHostDelegate(ref);
      auto building = buildOnboardingHostContext(ref);
      facade.hostContext = co_await building;
      if (!*alive) co_return;
    }
    // The protocol flag alone does not make a run a protocol run; that is settled when the flow
    // announces itself. The onboarding page reads the result to decide whether it must make the
    // tracking request itself.
    facade.onProtocolFlow = [weak](const std::string& flowId) {
      stateLog("OB3 flow \"" + flowId + "\" speaks protocol v1");
      if (auto self = weak.lock()) self->protocolRunActive_ = true;
    };
    // The callbacks outlive this function, so they own copies of the config and ref and reach the
    // notifier only through a weak pointer. They are mutable because logStateEvent() needs a
    // non-const Ref.
    facade.onLifecycleEvent = [weak, ref, config, useNative](const ob::OnboardingLifecycleEvent& event) mutable {
      auto self = weak.lock();
      if (!self) return;
      // A switch to the fallback ends the protocol run. The reset comes before the mounted test,
      // so it happens even when the event can no longer be logged.
      if (event.type == ob::OnboardingLifecycleType::fallbackTriggered) self->resetProtocolRunState();
      if (!ref.mounted()) return;
      logStateEvent(ref, OnboardingEvents::onboardingLifecycle(ob::name(event.type), config.onboardingId, useNative,
                                                           config.firstUrl(), event.metadata));
    };
    facade.onError = [ref, config, useNative](const ob::OnboardingErrorEvent& event) mutable {
      // JavaScript errors are left out of the event log, as is everything that arrives after the
      // ref is unmounted.
      if (event.category() == ob::OnboardingErrorCategory::javascript || !ref.mounted()) return;
      logStateEvent(ref, OnboardingEvents::onboardingError(event.eventName(), event.message, event.originalError.value_or(""),
                                                      event.stackTrace.value_or(""), useNative, config.onboardingId,
                                                      config.firstUrl()));
    };
    auto preparing = ob::RemoteOnboarding::initialize(facade);
    co_await preparing;
    if (!*alive) co_return;
    // Set only once the facade is ready, so an exception before this point leaves room for another
    // attempt.
    initialized_ = true;
    if (protocol) {
      watchForegroundReturns();
      // Gives the host the user known at this moment; later changes arrive through the listener
      // registered in build().
      pushUserSeeds(ref.read(authNotifierProvider));
    }
    // The preload is not awaited and its failure is ignored, so it cannot fail a preparation that
    // has already succeeded.
    ob::RemoteOnboarding::ensureWebViewPreload().ignore();
    stateLog("Orvi Onboarding initialized in " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()) +
        "ms");
  } catch (...) {
    failure = std::current_exception();
  }
  // Recorded here and then rethrown, so callers of initialize() and showOnboarding() still see the
  // failure and can let the user past.
  if (failure) {
    stateLog("Error during onboarding initialization: " + errorText(failure));
    recordError(failure, StackTrace::current(), "Onboarding initialization failed");
    std::rethrow_exception(failure);
  }
}

// Prepares on demand, joining a preparation that is already running. A failure in it passes to the
// caller before anything is presented.
Future<void> RemoteOnboardingNotifier::showOnboarding(ob::ShowCallbacks callbacks) {
  std::shared_ptr<bool> alive = alive_;
  if (!initialized_) {
    bool useLocale = false;
    try {
      // If the flag cannot be read, useLocale stays false and the onboarding is prepared in "en".
      useLocale = readFlag(ref(), AppFlags::onboardingLocaleEnabled);
    } catch (...) {
    }
    auto preparing = initialize(useLocale);
    co_await preparing;
  }
  // The page or the notifier may have gone away during the preparation; in that case the call ends
  // quietly without presenting.
  if (!*alive || (callbacks.contextMounted && !callbacks.contextMounted())) co_return;
  auto showing = ob::RemoteOnboarding::showOnboarding(std::move(callbacks));
  co_await showing;
}

const NotifierProvider<RemoteOnboardingNotifier> remoteOnboardingNotifierProvider({.name = "remoteOnboardingNotifierProvider"});

// ---- page timing ----------------------------------------------------------------------------------

namespace {

// Gives local time without a zone offset, with the microseconds always six digits wide: 123
// microseconds past the second ends in ".000123".
std::string isoLocal(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  // For times before the epoch the remainder is negative, so one second is added: -250000 becomes
  // 750000.
  return fmt::format("{}.{:06d}", buf, micros < 0 ? micros + 1000000 : micros);
}

std::int64_t msBetween(WallTime a, WallTime b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

OJson PageTiming::toJson() const {
  OJson j = OJson::object();
  j["pageIndex"] = pageIndex;
  j["durationMs"] = durationMs;
  j["startTime"] = isoLocal(startTime);
  j["endTime"] = isoLocal(endTime);
  return j;
}

OJson OnboardingChoices::toJson() const {
  OJson j = OJson::object();
  j["userType"] = userType ? OJson(*userType) : OJson(nullptr);
  j["occupation"] = occupation ? OJson(*occupation) : OJson(nullptr);
  j["rawUserData"] = rawUserData;
  return j;
}

// Zero before the start. Until endTime is set the total keeps growing with now; afterwards it is
// fixed.
std::int64_t OnboardingData::totalTimeMs(WallTime now) const {
  if (!startTime) return 0;
  return msBetween(*startTime, endTime.value_or(now));
}

std::int64_t OnboardingData::totalTimeSeconds(WallTime now) const {
  // Rounds to the nearest second instead of cutting off: 1499 ms gives 1 and 1500 ms gives 2.
  return static_cast<std::int64_t>(std::round(static_cast<double>(totalTimeMs(now)) / 1000.0));
}

// The early return avoids dividing by zero. Timings of 2000 and 3000 ms average 2500.
double OnboardingData::averagePageTimeMs() const {
  if (pageTimings.empty()) return 0;
  double sum = 0;
  for (const auto& t : pageTimings) sum += static_cast<double>(t.durationMs);
  return sum / static_cast<double>(pageTimings.size());
}

std::int64_t OnboardingData::timeOnFirstPageMs() const { return pageTimings.empty() ? 0 : pageTimings.front().durationMs; }

OJson OnboardingData::toJson() const {
  OJson j = OJson::object();
  // Absent values are written as null rather than left out, so the keys are the same for every
  // record.
  j["onboardingId"] = onboardingId ? OJson(*onboardingId) : OJson(nullptr);
  j["startTime"] = startTime ? OJson(isoLocal(*startTime)) : OJson(nullptr);
  j["endTime"] = endTime ? OJson(isoLocal(*endTime)) : OJson(nullptr);
  j["totalTimeMs"] = totalTimeMs();
  j["totalTimeSeconds"] = totalTimeSeconds();
  j["averagePageTimeMs"] = averagePageTimeMs();
  j["averagePageTimeSeconds"] = averagePageTimeMs() / 1000.0;
  j["timeOnFirstPageMs"] = timeOnFirstPageMs();
  j["pagesViewed"] = pagesViewed();
  j["isCompleted"] = isCompleted;
  j["choices"] = choices.toJson();
  OJson timings = OJson::array();
  for (const auto& t : pageTimings) timings.push_back(t.toJson());
  j["pageTimings"] = std::move(timings);
  return j;
}

std::string OnboardingData::toString() const {
  return fmt::format("OnboardingData(totalTime: {}s, avgPerPage: {:.1f}s, pages: {}, userType: {}, completed: {})",
                     totalTimeSeconds(), averagePageTimeMs() / 1000.0, pagesViewed(), choices.userType.value_or("null"),
                     isCompleted ? "true" : "false");
}

// Replaces the whole state, so timings and choices of an earlier run are dropped. It also sets
// lastTransition_, without which recordPageTransition() ignores its calls.
void OnboardingTimingTracker::startOnboarding(const std::string& onboardingId) {
  const WallTime now = std::chrono::system_clock::now();
  lastTransition_ = now;
  OnboardingData data;
  data.onboardingId = onboardingId;
  data.startTime = now;
  setState(std::move(data));
}

// The index is that of the page being left. Its time runs from the previous transition, or from
// the start for the first one: a start at 0 ms and calls at 2000 and 5000 ms give durations of
// 2000 and 3000.
void OnboardingTimingTracker::recordPageTransition(int pageIndex) {
  if (!lastTransition_) return;
  const WallTime now = std::chrono::system_clock::now();
  OnboardingData data = state();
  data.pageTimings.push_back(PageTiming{pageIndex, msBetween(*lastTransition_, now), *lastTransition_, now});
  setState(std::move(data));
  // Uses the same instant as the entry's end, so consecutive entries meet without gap or overlap.
  lastTransition_ = now;
}

void OnboardingTimingTracker::saveChoices(std::optional<std::string> occupation, OJson rawUserData,
                                          std::optional<std::string> userType) {
  OnboardingData data = state();
  // The struct takes the user type first, whereas this method takes it last; both texts have the
  // same type, so the compiler would not notice a swap. Earlier choices are replaced as a whole.
  data.choices = OnboardingChoices{std::move(userType), std::move(occupation), std::move(rawUserData)};
  setState(std::move(data));
}

// Fixes the total time by setting endTime. It adds no page timing, so the last page has an entry
// only if recordPageTransition() was called for it.
void OnboardingTimingTracker::completeOnboarding() {
  OnboardingData data = state();
  data.endTime = std::chrono::system_clock::now();
  data.isCompleted = true;
  setState(std::move(data));
}

const NotifierProvider<OnboardingTimingTracker> onboardingTimingTrackerProvider({.name = "onboardingTimingTrackerProvider"});

// ---- rerun diagnostic -----------------------------------------------------------------------------

AccountTimes accountTimesFromUserDoc(const nlohmann::json& data) {
  AccountTimes times;
  if (!data.is_object()) return times;
  auto read = [&data](const char* key) -> std::optional<WallTime> {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    auto stamp = cloud::Timestamp::fromValue(*it);
    if (!stamp) return std::nullopt;
    return stamp->toTimePoint();
  };
  times.created = read("created_at");
  times.lastSignIn = read("last_sign_in_at");
  return times;
}

// Unknown is -1, which keeps it apart from 0 for today. Only whole days count, so 47 hours give 1,
// and a time in the future gives 0.
std::int64_t daysSince(std::optional<WallTime> then, WallTime now) {
  if (!then) return -1;
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::hours>(now - *then).count() / 24);
}

std::int64_t minutesSince(std::optional<WallTime> then, WallTime now) {
  if (!then) return -1;
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::minutes>(now - *then).count());
}

// Called whenever the condition is seen, but fired_ limits it to one report and asking_ to one
// account read at a time. The account times are only extra detail: an error or a five-second
// timeout gives empty times and the report goes on.
void OnboardingRerunDiagnostic::onRerunCondition(bool onboardingBeforeAuth, const std::string& location, const cloud::User& user) {
  if (fired_ || asking_) return;
  asking_ = true;
  std::shared_ptr<bool> alive = alive_;
  // Holds a ready, empty answer, so the chain below still runs if starting the read throws.
  Future<AccountTimes> reading = Future<AccountTimes>::value(AccountTimes{});
  try {
    reading = ref_.read(notesDocumentStoreProvider)
                  ->get("users/" + user.uid)
                  .then([](const cloud::DocumentSnapshot& doc) {
                    return doc.exists ? accountTimesFromUserDoc(doc.data()) : AccountTimes{};
                  })
                  .timeout(std::chrono::seconds(5), [] { return Future<AccountTimes>::value(AccountTimes{}); })
                  .catchError([](std::exception_ptr) { return AccountTimes{}; });
  } catch (...) {
  }
  const bool anonymous = user.isAnonymous;
  // The flag is tested before this is used, because the answer may come after the diagnostic is
  // destroyed. The other values are captured as copies for the same reason.
  reading
      .then([this, alive, onboardingBeforeAuth, location, anonymous](const AccountTimes& times) {
        if (!*alive) return;
        asking_ = false;
        report(onboardingBeforeAuth, location, anonymous, times);
      })
      .ignore();
}

void OnboardingRerunDiagnostic::report(bool onboardingBeforeAuth, const std::string& location, bool isAnonymous,
                                       const AccountTimes& times) {
  if (fired_) return;
  try {
    // An unknown creation time gives -1, which passes the test for 0 and is reported. Only a known
    // age under one day returns early, with fired_ still false.
    const std::int64_t accountAgeDays = daysSince(times.created);
    const std::int64_t minutesSinceLastSignIn = minutesSince(times.lastSignIn);
    // Younger than a day: a new account, not a rerun; a later evaluation may still report.
    if (accountAgeDays == 0) return;
    // Set before the preferences are read, so a failure further down does not lead to another
    // attempt.
    fired_ = true;
    auto prefs = ref_.read(sharedPrefsServiceProvider);
    const auto stored = prefs->getBool(ob::OnboardingStatusManager::key);
    // Three outcomes, because a key that is missing says something different from one stored as
    // false.
    const std::string prefValue = !stored ? "missing" : (*stored ? "true" : "false");
    int preserved = 0;
    for (const char* key :
         {"theme_mode", "selected_locale", "selected_output_locale", "notes_sort_mode", "pending_onboarding_answers", "last_auth_provider"})
      if (prefs->containsKey(key)) ++preserved;
    // True when other settings are still there but the completion key is not. With "theme_mode"
    // and "notes_sort_mode" present and no stored status, preserved is 2 and the signature is
    // true; with a stored false it is not.
    const bool signature = preserved >= 1 && !stored;
    logStateEvent(ref_, OnboardingEvents::onboardingRerunDetected(
                       prefValue, static_cast<std::int64_t>(prefs->getKeys().size()), preserved, signature,
                       prefs->getAppLaunchCount(), accountAgeDays, minutesSinceLastSignIn, isAnonymous,
                       onboardingBeforeAuth ? "onboarding_first" : "auth_first", location));
  } catch (...) {
    // Also covers a throw before the assignment above, so a failing diagnostic is recorded once
    // and not on each evaluation.
    fired_ = true;
    recordError(std::current_exception(), StackTrace::current(), "OnboardingRerunDiagnostic.onRerunCondition");
  }
}

const Provider<std::shared_ptr<OnboardingRerunDiagnostic>> onboardingRerunDiagnosticProvider(
    [](Ref& ref) { return std::make_shared<OnboardingRerunDiagnostic>(ref); }, {.name = "onboardingRerunDiagnosticProvider"});

}  // namespace tess::app
