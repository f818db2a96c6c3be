/*
 * Decides whether to ask the user to update, in two stages. ForceUpdateNotifier compares the app
 * version with a hard and a soft minimum taken from a feature flag. RecommendedUpdateNotifier
 * watches that result and asks the store for its latest version only when neither prompt applies.
 * The hard decision is made once and kept; the soft one is worked out again at a resume until its
 * prompt has been handled. Version, store opener and HTTP call come from providers, and a failed
 * store lookup counts as no update.
 */
#include "tess/app/application/update_prompts.hpp"
#include "tess/runtime/zone.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/min_app_version.hpp"
#include "tess/app/core/logging/events/force_update_events.hpp"
#include "tess/app/core/logging/events/recommended_update_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/platform_utils.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/render_view.hpp"

#ifndef TESS_APP_VERSION
// Used when the build defines no version. "0.0.0" is not empty, so the checks below still run and
// compare with it.
#define TESS_APP_VERSION "0.0.0"
#endif

namespace tess::app {

namespace {


void log(const std::string& message) { devLog(message, "UpdatePrompts"); }

void logEvent(Ref& ref, const LoggingEvent& event) {
  ref.read(neighbours::neighbourServicesProvider)->logging->logEvent(event);
}

}  // namespace

const Provider<StoreConfig> storeConfigProvider([](Ref&) { return StoreConfig{}; }, {.name = "storeConfigProvider"});

// Holds a function, not the version itself, so each check reads the version afresh and can handle
// a failed read.
const Provider<std::function<Future<std::string>()>> appVersionReaderProvider(
    [](Ref&) -> std::function<Future<std::string>()> {
      return [] { return Future<std::string>::value(std::string(TESS_APP_VERSION)); };
    },
    {.name = "appVersionReaderProvider"});

const Provider<HttpGet> httpGetProvider([](Ref&) -> HttpGet { return loopbackHttpGet; }, {.name = "httpGetProvider"});

// Gives true only when the platform side answers with the boolean true. Any other type of answer,
// or an exception from the call, gives false, so callers need not tell the failures apart.
Future<bool> openAppStore(const std::string& storePageUrl) {
  nlohmann::json args = nlohmann::json::object();
  args["url"] = storePageUrl;
  args["mode"] = std::string("external");
  try {
    auto awaited26 = ui::MethodChannel("tessivane/url").invokeMethod("open", args);
    auto result = co_await awaited26;
    co_return result.is_boolean() && result.get<bool>();
  } catch (...) {
    co_return false;
  }
}

const Provider<StoreOpener> storeOpenerProvider(
    [](Ref& ref) -> StoreOpener {
      std::string url = ref.watch(storeConfigProvider).storePageUrl;
      return [url] { return openAppStore(url); };
    },
    {.name = "storeOpenerProvider"});

// For {"results":[{"version":"2.4.0"}]} the result is "2.4.0". A status other than 200, an empty
// list or a missing version gives nullopt, while a body that isn't JSON, or isn't an object,
// throws. check() turns both into "no update" but logs only the exception.
Future<std::optional<std::string>> StoreVersionService::fetchIosLatestVersion() {
  std::string url = config_.lookupBaseUrl + "/lookup?bundleId=" + percentEncode(config_.bundleId);
  auto awaited27 = get_(url, lookupTimeout);
  HttpGetResult response = co_await awaited27;
  if (response.status != 200) co_return std::nullopt;
  auto body = nlohmann::json::parse(response.body);
  if (!body.is_object()) throw std::runtime_error("store lookup: the answer is not an object");
  auto it = body.find("results");
  if (it == body.end() || !it->is_array() || it->empty()) co_return std::nullopt;
  const auto& first = (*it)[0];
  if (!first.is_object()) co_return std::nullopt;
  auto version = first.find("version");
  // The type is tested first because get() would throw on a number or null and turn a missing
  // version into a logged failure.
  if (version == first.end() || !version->is_string()) co_return std::nullopt;
  co_return version->get<std::string>();
}

// With current 1.2.0 and latest 1.3.0 the check reports an update and carries "1.3.0" along.
// currentVersion is a reference that is read after the lookup, so the caller's string must live
// until the future completes.
Future<StoreUpdateCheck> StoreVersionService::check(const std::string& currentVersion) {
  try {
    auto latest = co_await fetchIosLatestVersion();
    if (!latest || latest->empty()) co_return StoreUpdateCheck{};
    co_return StoreUpdateCheck{isVersionLower(currentVersion, *latest), latest};
  } catch (...) {
    log("Store version check failed: " + exceptionMessage(std::current_exception()) + "\n" + StackTrace::current().toString());
    co_return StoreUpdateCheck{};
  }
}

const Provider<std::shared_ptr<StoreVersionService>> storeVersionServiceProvider(
    [](Ref& ref) { return std::make_shared<StoreVersionService>(ref.watch(httpGetProvider), ref.watch(storeConfigProvider)); },
    {.name = "storeVersionServiceProvider"});

// ---- force update ----

namespace {
// Passes on the resumed state alone; other lifecycle changes are ignored.
class ResumeObserver final : public ui::WidgetsBindingObserver {
 public:
  explicit ResumeObserver(std::function<void()> onResumed) : onResumed_(std::move(onResumed)) {}
  void didChangeAppLifecycleState(ui::AppLifecycleState state) override {
    if (state == ui::AppLifecycleState::resumed) onResumed_();
  }

 private:
  std::function<void()> onResumed_;
};
}  // namespace

ForceUpdateNotifier::~ForceUpdateNotifier() { unregister(); }

// May be called repeatedly, as both disposal and the destructor do; the second call finds
// observer_ empty. The view was given a raw pointer, so it must be removed before reset() can free
// the observer.
void ForceUpdateNotifier::unregister() {
  if (!observer_) return;
  if (auto* view = ui::RenderView::maybeInstance()) view->removeObserver(static_cast<ResumeObserver*>(observer_.get()));
  observer_.reset();
}

void ForceUpdateNotifier::readThresholds() {
  nlohmann::json payload = readFlag(ref(), AppFlags::minAppVersionStore);
  MinAppVersionThresholds t = minAppVersionThresholds(payload);
  hardMinimum_ = t.minVersion;
  softMinimum_ = t.minVersionSoft;
}

// The hard prompt wins over the soft one, and a handled soft prompt doesn't come back. An empty
// version or minimum means no prompt. With current 2.1.0, hard minimum 2.0.0 and soft minimum
// 2.3.0, hard_ is false and this returns true.
bool ForceUpdateNotifier::evaluateSoft() const {
  if (softHandled_ || hard_) return false;
  return !currentVersion_.empty() && !softMinimum_.empty() && isVersionLower(currentVersion_, softMinimum_);
}

Future<ForceUpdateState> ForceUpdateNotifier::build() {
  // Held by the coroutine so that the notifier outlives the await below, even if its provider lets
  // go of it.
  auto self = std::static_pointer_cast<ForceUpdateNotifier>(shared_from_this());
  // build() can run more than once; the test keeps a second run from registering another observer.
  if (!observer_) {
    // The notifier owns the observer, so a strong pointer in the callback would form a cycle and
    // neither would be freed.
    std::weak_ptr<ForceUpdateNotifier> weak = self;
    auto observer = std::make_shared<ResumeObserver>([weak] {
      if (auto me = weak.lock(); me && me->mounted()) me->refreshSoft();
    });
    if (auto* view = ui::RenderView::maybeInstance()) view->addObserver(observer.get());
    observer_ = observer;
    ref().onDispose([weak] {
      if (auto me = weak.lock()) me->unregister();
    });
  }
  try {
    auto awaited28 = self->ref().read(appVersionReaderProvider)();
    self->currentVersion_ = co_await awaited28;
  } catch (...) {
    log("Error reading app version: " + exceptionMessage(std::current_exception()) + "\n" + StackTrace::current().toString());
    // An empty version makes both comparisons false, so a failed read shows no prompt.
    self->currentVersion_.clear();
  }
  self->readThresholds();
  // Later builds keep the first answer even if the flag has changed, so the hard prompt neither
  // appears nor vanishes midway. A first run without a version or minimum settles on false.
  if (!self->hardDecided_) {
    self->hard_ = !self->currentVersion_.empty() && !self->hardMinimum_.empty() &&
                  isVersionLower(self->currentVersion_, self->hardMinimum_);
    self->hardDecided_ = true;
  }
  bool soft = self->evaluateSoft();
  log("Force update: current=" + self->currentVersion_ + ", minHard=" + self->hardMinimum_ +
      ", minSoft=" + self->softMinimum_ + " \u2192 hard=" + (self->hard_ ? "true" : "false") +
      ", soft=" + (soft ? "true" : "false"));
  co_return ForceUpdateState{self->hard_, soft};
}

void ForceUpdateNotifier::refreshSoft() {
  // Until build() has delivered a value there is nothing to refresh, and build() reads the
  // thresholds itself.
  if (!state().hasValue()) return;
  readThresholds();
  setState(AsyncValue<ForceUpdateState>::data(ForceUpdateState{hard_, evaluateSoft()}));
}

void ForceUpdateNotifier::logHardShown() {
  if (hardLogged_) return;
  hardLogged_ = true;
  if (!currentVersion_.empty() && !hardMinimum_.empty())
    logEvent(ref(), ForceUpdateEvents::shown(currentVersion_, hardMinimum_, "hard"));
}

// Leaves the state alone, so the prompt on screen stays. The next refreshSoft() finds softHandled_
// set and publishes soft as false.
void ForceUpdateNotifier::markSoftShown() {
  if (softHandled_) return;
  softHandled_ = true;
  if (!currentVersion_.empty() && !softMinimum_.empty())
    logEvent(ref(), ForceUpdateEvents::shown(currentVersion_, softMinimum_, "soft"));
}

void ForceUpdateNotifier::dismissSoft() {
  softHandled_ = true;
  // Replacing the value at once also makes the recommended check, which watches it, run again.
  setState(AsyncValue<ForceUpdateState>::data(ForceUpdateState{hard_, false}));
  if (!currentVersion_.empty() && !softMinimum_.empty())
    logEvent(ref(), ForceUpdateEvents::softDismissed(currentVersion_, softMinimum_));
}

Future<bool> ForceUpdateNotifier::openStore() {
  auto self = std::static_pointer_cast<ForceUpdateNotifier>(shared_from_this());
  // Copied before the await, because a resume while the store opens can read new minimums; the
  // later events must name the same target as the first ones.
  const std::string target = hard_ ? hardMinimum_ : softMinimum_;
  const bool send = !currentVersion_.empty() && !target.empty();
  if (send) {
    logEvent(ref(), ForceUpdateEvents::tapped(currentVersion_, target));
    // Sent before the attempt, so a storeFailed event after it means the store did not open.
    logEvent(ref(), ForceUpdateEvents::storeOpened(currentVersion_, target));
  }
  try {
    auto awaited29 = self->ref().read(storeOpenerProvider)();
    bool opened = co_await awaited29;
    if (!opened && send) logEvent(self->ref(), ForceUpdateEvents::storeFailed(self->currentVersion_, target, "launchUrl returned false"));
    co_return opened;
  } catch (...) {
    std::string text = exceptionMessage(std::current_exception());
    log("Error opening store: " + text);
    // The notifier may have been disposed during the await, so mounted() is tested before ref() is
    // used.
    if (send && self->mounted()) logEvent(self->ref(), ForceUpdateEvents::storeFailed(self->currentVersion_, target, text));
    co_return false;
  }
}

const AsyncNotifierProvider<ForceUpdateNotifier> forceUpdateNotifierProvider({.name = "forceUpdateNotifierProvider"});

// ---- recommended update ----

Future<bool> RecommendedUpdateNotifier::build() {
  auto self = std::static_pointer_cast<RecommendedUpdateNotifier>(shared_from_this());
  // Numbers the runs so that an outdated one can stop. If run 1 is waiting when the value arrives
  // and starts run 2, run 1 finds 1 != 2 and ends without a second store lookup.
  const std::uint64_t run = ++checks_;
  // Subscribed to the value itself, not only to its loads: a replaced value (the soft prompt put
  // off, or withdrawn at a resume) runs the check again.
  const AsyncValue<ForceUpdateState> watched = ref().watch(forceUpdateNotifierProvider);
  ForceUpdateState force;
  // A value that is being reloaded may be out of date, so that case waits for the future as well.
  if (watched.hasValue() && !watched.isLoading()) {
    force = watched.value();
  } else {
    auto awaited30 = ref().watch(forceUpdateNotifierProvider.future());
    force = co_await awaited30;
    // The value's arrival started a newer check in the meantime.
    if (run != self->checks_) co_return false;
  }
  if (force.hard || force.soft) co_return false;
  auto awaited31 = self->ref().read(appVersionReaderProvider)();
  self->currentVersion_ = co_await awaited31;
  if (self->currentVersion_.empty()) co_return false;
  auto awaited32 = self->ref().read(storeVersionServiceProvider)->check(self->currentVersion_);
  StoreUpdateCheck check = co_await awaited32;
  // Kept for the shown, tapped and storeFailed events; it may be empty when the lookup found
  // nothing.
  self->latestVersion_ = check.latestVersion;
  log("Recommended update check: current=" + self->currentVersion_ + ", latest=" + check.latestVersion.value_or("null") +
      ", available=" + (check.updateAvailable ? "true" : "false"));
  co_return check.updateAvailable;
}

void RecommendedUpdateNotifier::logShown() {
  // An empty version returns before the flag is set, so a later call, once the version is known,
  // can still log.
  if (shownLogged_ || currentVersion_.empty()) return;
  shownLogged_ = true;
  logEvent(ref(), RecommendedUpdateEvents::shown(currentVersion_, latestVersion_));
}

Future<bool> RecommendedUpdateNotifier::openStore() {
  auto self = std::static_pointer_cast<RecommendedUpdateNotifier>(shared_from_this());
  try {
    if (!currentVersion_.empty()) logEvent(ref(), RecommendedUpdateEvents::tapped(currentVersion_, latestVersion_));
    auto awaited33 = self->ref().read(storeOpenerProvider)();
    bool opened = co_await awaited33;
    if (!opened) logEvent(self->ref(), RecommendedUpdateEvents::storeFailed(self->currentVersion_, self->latestVersion_));
    co_return opened;
  } catch (...) {
    log("Error opening store from recommended-update banner: " + exceptionMessage(std::current_exception()));
    if (self->mounted())
      logEvent(self->ref(), RecommendedUpdateEvents::storeFailed(self->currentVersion_, self->latestVersion_));
    co_return false;
  }
}

const AsyncNotifierProvider<RecommendedUpdateNotifier> recommendedUpdateNotifierProvider(
    {.name = "recommendedUpdateNotifierProvider"});

}  // namespace tess::app
