/*
 * Keeps the app's view of the device's notification permission and decides when to ask for it.
 * Reads go through a short-lived cached status; the notifier's own state is the bool that follows
 * from it, refreshed when the app resumes. Automatic requests pass a back-off based on stored
 * denials and then share one request path with user-started ones, which shows the sheet through a
 * provider. The flag for a running request is raised before the first suspension, so overlapping
 * calls cannot bring up two sheets. The settings toggle skips the sheet and talks to the
 * permission service directly.
 */
#include "tess/app/features/notifications/notification_permission_notifier.hpp"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/notification_events.hpp"
#include "tess/app/core/logging/events/permission_events.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

namespace {

constexpr const char* kToggleType = "notification";
constexpr const char* kToggleSource = "settings_toggle";

// Uses the wall clock because the value is stored in preferences and compared in later runs; the
// status cache is timed by the event loop's clock instead.
std::int64_t epochMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
}

}  // namespace

// The return to the foreground reads the device again: the user may have changed the setting.
class NotificationPermissionNotifier::ResumeObserver final : public ui::WidgetsBindingObserver {
 public:
  // Registration lasts exactly as long as this object, so the owner must destroy the observer
  // before it goes away itself.
  ResumeObserver(NotificationPermissionNotifier* owner, ui::RenderView* view) : owner_(owner), view_(view) {
    view_->addObserver(this);
  }
  ~ResumeObserver() override { view_->removeObserver(this); }
  void didChangeAppLifecycleState(ui::AppLifecycleState state) override {
    // updatePermissionStatus() drops the cache first, so a status read just before the user left
    // for the settings is not reused.
    if (state == ui::AppLifecycleState::resumed) owner_->updatePermissionStatus().ignore();
  }

 private:
  NotificationPermissionNotifier* owner_;
  ui::RenderView* view_;
};

NotificationPermissionNotifier::NotificationPermissionNotifier() = default;
NotificationPermissionNotifier::~NotificationPermissionNotifier() = default;

Future<bool> NotificationPermissionNotifier::build() {
  // The check keeps a repeated build from registering a second observer; without a view there is
  // nothing to observe and the status is still read.
  if (!observer_) {
    if (auto* view = ui::RenderView::maybeInstance()) observer_ = std::make_unique<ResumeObserver>(this, view);
  }
  // Resetting the pointer runs the observer's destructor, which unregisters it from the view, and
  // lets a later build create a new one.
  ref().onDispose([this] { observer_.reset(); });
  auto reading = checkDevicePermissionStatus();
  const PermissionStatus status = co_await reading;
  co_return status == PermissionStatus::granted;
}

// Answers from the cache while it is fresh, else asks the coordinator and reports the result as an
// analytics property. Calls that overlap before the first answer each ask the device, since the
// cache is filled after the wait.
Future<PermissionStatus> NotificationPermissionNotifier::checkDevicePermissionStatus() {
  const TimePoint now = EventLoop::current().now();
  // The comparison is strict: an answer exactly statusCacheTime old is read again.
  if (cached_ && cachedAt_ && now - *cachedAt_ < statusCacheTime) co_return *cached_;
  auto coordinator = ref().read(permissionCoordinatorProvider);
  auto analytics = ref().read(coreAnalyticsProvider);
  auto asking = coordinator->checkPermission();
  const PermissionStatus status = co_await asking;
  cached_ = status;
  // The time is taken again after the wait, so a slow device answer does not start its cached life
  // already aged.
  cachedAt_ = EventLoop::current().now();
  analytics->setUserProperties(nlohmann::ordered_json{{"notification_permission_status", std::string(toString(status))}})
      .ignore();
  co_return status;
}

// Needed before a read that follows a trip to the device settings or an answered prompt; otherwise
// the status from before would come back.
void NotificationPermissionNotifier::dropStatusCache() {
  cached_.reset();
  cachedAt_.reset();
}

void NotificationPermissionNotifier::setGranted(bool granted) { setState(AsyncValue<bool>::data(granted)); }

Future<void> NotificationPermissionNotifier::updatePermissionStatus() {
  dropStatusCache();
  auto reading = checkDevicePermissionStatus();
  const PermissionStatus status = co_await reading;
  setGranted(status == PermissionStatus::granted);
}

// Back-off for automatic requests, fed by recordNotificationDenial(). The const_cast is there
// because ref() is not const, while this method changes nothing.
bool NotificationPermissionNotifier::shouldRetryNotificationRequest() const {
  const PreferencesStore& store = const_cast<NotificationPermissionNotifier*>(this)->ref().read(sharedPrefsServiceProvider)->store();
  const std::int64_t count = store.getInt(retryCountKey).value_or(0);
  // A count equal to maxRetries still gets its turn. The early return also bounds the shift below,
  // which would be undefined for a large count.
  if (count > maxRetries) return false;
  const auto denied = store.getInt(deniedTimestampKey);
  if (!denied) return true;
  // The wait doubles with each denial: 7 * 2^count days. After the first denial count is 1, giving
  // 14 days or 1,209,600,000 ms; after the second it is 28 days, 2,419,200,000 ms, which no longer
  // fits a signed 32-bit integer, hence the 64-bit literals.
  const std::int64_t waitMs = 7LL * (1LL << count) * 24 * 3600 * 1000;
  return epochMsNow() > *denied + waitMs;
}

Future<void> NotificationPermissionNotifier::requestInitialNotificationPermission() {
  // One automatic request at a time: a second caller (the opening of the note just made) waits
  // for the first, and so for the sheet it shows to close, instead of going on beside it.
  if (initialRequest_.isValid() && !initialRequest_.isCompleted()) return initialRequest_;
  Future<void> asking = askInitially();
  // A request that finished without waiting is not kept, as there is nothing left for a second
  // caller to wait for.
  if (!asking.isCompleted()) initialRequest_ = asking;
  return asking;
}

// Goes on only for a plain denied status: granted needs no request, and a permanent denial is left
// to requests the user starts.
Future<void> NotificationPermissionNotifier::askInitially() {
  auto reading = checkDevicePermissionStatus();
  const PermissionStatus status = co_await reading;
  if (status != PermissionStatus::denied || !shouldRetryNotificationRequest()) co_return;
  // Tested after the status read, because another request may have started during that wait.
  if (inFlight_) {
    // Another request has the sheet up: this one is over when that sheet is.
    auto ended = whenRequestEnds();
    co_await ended;
    co_return;
  }
  auto asking = requestNotificationPermission();
  co_await asking;
}

Future<void> NotificationPermissionNotifier::whenRequestEnds() {
  if (!inFlight_) return Future<void>::value();
  // Each waiter gets its own entry; the guard in request() completes them all when the request is
  // over.
  requestEnded_.emplace_back();
  return requestEnded_.back().future();
}

Future<bool> NotificationPermissionNotifier::requestNotificationPermission() { return request(false); }

Future<bool> NotificationPermissionNotifier::requestNotificationPermissionFromUserAction() { return request(true); }

// Shared path of both public requests. A running request turns away either kind, while an earlier
// sheet turns away automatic requests only, so a user can bring the sheet up again.
Future<bool> NotificationPermissionNotifier::request(bool fromUserAction) {
  if (inFlight_ || (!fromUserAction && sheetShown_)) co_return false;
  inFlight_ = true;
  // Cleared on every way out, failures included; whoever waits for the request hears of its end.
  struct Clear {
    NotificationPermissionNotifier* self;
    ~Clear() {
      self->inFlight_ = false;
      // The flag is cleared and the list moved out before anything completes, so a waiter that
      // resumes at once can start a new request or wait again without disturbing this loop.
      auto waiting = std::move(self->requestEnded_);
      self->requestEnded_.clear();
      for (auto& ended : waiting) ended.complete();
    }
  } clear{this};
  auto reading = checkDevicePermissionStatus();
  const PermissionStatus status = co_await reading;
  if (status == PermissionStatus::granted) co_return true;
  ui::BuildContext* root = ref().read(rootNavigationProvider)->rootContext();
  // sheetShown_ is still unset here, so a request made before the navigator exists does not use up
  // the automatic one.
  if (!root) co_return false;
  sheetShown_ = true;
  auto present = ref().read(notificationPermissionSheetPresenterProvider);
  auto sync = ref().read(pushTokenSyncProvider);
  auto shown = present(*root);
  const bool granted = co_await shown;
  // The sync port may be empty, so it is tested. It was read before the wait, while the sheet was
  // not yet up.
  if (granted && sync) sync();
  co_return granted;
}

// Stores what shouldRetryNotificationRequest() reads: a second denial turns the count from 1 to 2
// and restarts the wait from now. Both writes are started before either is awaited.
Future<void> NotificationPermissionNotifier::recordNotificationDenial() {
  PreferencesStore& store = ref().read(sharedPrefsServiceProvider)->store();
  const std::int64_t count = store.getInt(retryCountKey).value_or(0);
  auto stamp = store.setInt(deniedTimestampKey, epochMsNow());
  auto counted = store.setInt(retryCountKey, count + 1);
  co_await stamp;
  co_await counted;
}

Future<void> NotificationPermissionNotifier::clearNotificationDenialTracking() {
  PreferencesStore& store = ref().read(sharedPrefsServiceProvider)->store();
  // The timestamp goes first: with it gone, a count within the limit no longer delays a request,
  // even if the second removal does not happen.
  auto stamp = store.remove(deniedTimestampKey);
  co_await stamp;
  auto counted = store.remove(retryCountKey);
  co_await counted;
}

// The app cannot withdraw a granted permission itself, so switching off leads to the device
// settings. Switching on asks the device directly and falls back to the settings when refused.
Future<void> NotificationPermissionNotifier::toggleNotifications() {
  auto analytics = ref().read(coreAnalyticsProvider);
  auto service = ref().read(permissionServiceProvider);
  auto sync = ref().read(pushTokenSyncProvider);
  auto reading = checkDevicePermissionStatus();
  const PermissionStatus status = co_await reading;
  bool next = false;
  if (status == PermissionStatus::granted) {
    // Turned off in the device settings; the next return to the foreground reads the device.
    auto opening = service->openSettings();
    co_await opening;
    const bool* current = state().valueOrNull();
    next = current ? !*current : false;
  } else {
    auto asking = service->requestPermission(Permission::notification);
    const PermissionStatus answer = co_await asking;
    if (answer == PermissionStatus::granted) {
      analytics->logEvent(PermissionEvents::permissionGranted(kToggleSource, kToggleType)).ignore();
      auto clearing = clearNotificationDenialTracking();
      co_await clearing;
      if (sync) sync();
      next = true;
    } else {
      analytics->logEvent(PermissionEvents::systemSettingsOpened(kToggleSource, kToggleType)).ignore();
      auto opening = service->openSettings();
      co_await opening;
      // The read at the top of this method cached the refusal, so without this drop the check
      // after the settings could return it again.
      dropStatusCache();
      auto again = checkDevicePermissionStatus();
      const PermissionStatus after = co_await again;
      next = after == PermissionStatus::granted;
      if (next && sync) sync();
    }
  }
  setGranted(next);
  analytics->logEvent(NotificationEvents::appSettingChanged(next)).ignore();
}

const AsyncNotifierProvider<NotificationPermissionNotifier> notificationPermissionNotifierProvider(
    {.name = "notificationPermissionNotifierProvider"});

// Goes through the notifier's method, so the sheet's button and the notifier share one cached
// answer.
const FutureProvider<PermissionStatus> notificationDevicePermissionStatusProvider =
    FutureProvider<PermissionStatus>::autoDispose(
        [](Ref ref) {
          return ref.read(notificationPermissionNotifierProvider.notifier()).checkDevicePermissionStatus();
        },
        {.name = "notificationDevicePermissionStatusProvider"});

// request() reaches the sheet through this provider and so depends on a function, not on the
// sheet's class.
const Provider<NotificationPermissionSheetPresenter> notificationPermissionSheetPresenterProvider(
    [](Ref&) -> NotificationPermissionSheetPresenter {
      return [](ui::BuildContext& context) { return NotificationPermissionBottomSheet::show(context); };
    },
    {.name = "notificationPermissionSheetPresenterProvider"});

}  // namespace tess::app
