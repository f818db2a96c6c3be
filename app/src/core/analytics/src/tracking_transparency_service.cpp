/*
 * Asks the platform for the user's tracking permission over a method channel, stores that the
 * request has been made and logs both the request and its outcome. Statuses cross the channel as
 * text, and an unknown answer or a channel error turns into notSupported, so the channel class
 * hands the service a status rather than an exception. The service shares ownership of its
 * collaborators; the logger may be null, while the store and the authorization object must be set.
 */
#include "tess/app/core/analytics/tracking_transparency_service.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/att_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

const char* toString(TrackingStatus status) {
  switch (status) {
    case TrackingStatus::notDetermined: return "notDetermined";
    case TrackingStatus::restricted: return "restricted";
    case TrackingStatus::denied: return "denied";
    case TrackingStatus::authorized: return "authorized";
    case TrackingStatus::notSupported: return "notSupported";
  }
  // Reached only for a value outside the enumerators, such as one produced by a cast.
  return "notSupported";
}

// Compares against toString, so both directions share one spelling. A new status must also join
// this list, or its text yields nullopt. The match is exact: "denied" parses, "Denied" does not.
std::optional<TrackingStatus> trackingStatusFromString(const std::string& text) {
  for (auto s : {TrackingStatus::notDetermined, TrackingStatus::restricted, TrackingStatus::denied,
                 TrackingStatus::authorized, TrackingStatus::notSupported}) {
    if (text == toString(s)) return s;
  }
  return std::nullopt;
}

namespace {

class ChannelTrackingAuthorization final : public TrackingAuthorization {
 public:
  Future<TrackingStatus> trackingStatus() override { return call("getTrackingStatus"); }
  Future<TrackingStatus> requestAuthorization() override { return call("requestTrackingAuthorization"); }

 private:
  // Static and taking its argument by value, so the coroutine frame owns the method name across
  // the suspension and does not depend on the object staying alive.
  static Future<TrackingStatus> call(std::string method) {
    try {
      const nlohmann::json answer =
          co_await ui::MethodChannel("com.velmoro/tracking_transparency").invokeMethod(method);
      // Null, numbers and other non-text answers skip the parsing and end as notSupported, as does
      // text that matches no status.
      if (answer.is_string()) {
        if (auto status = trackingStatusFromString(answer.get<std::string>())) co_return *status;
      }
      co_return TrackingStatus::notSupported;
    } catch (...) {
      // A device without the prompt.
      co_return TrackingStatus::notSupported;
    }
  }
};

}  // namespace

std::shared_ptr<TrackingAuthorization> makeChannelTrackingAuthorization() {
  return std::make_shared<ChannelTrackingAuthorization>();
}

TrackingTransparencyService::TrackingTransparencyService(std::shared_ptr<PreferencesStore> store,
                                                         std::shared_ptr<LoggingService> loggingService,
                                                         std::shared_ptr<TrackingAuthorization> authorization)
    : store_(std::move(store)), loggingService_(std::move(loggingService)), authorization_(std::move(authorization)) {}

Future<TrackingStatus> TrackingTransparencyService::getTrackingStatus() { return authorization_->trackingStatus(); }

// A key with no stored value reads as false.
bool TrackingTransparencyService::hasShownTrackingDialog() const { return store_->getBool(shownKey).value_or(false); }

Future<TrackingStatus> TrackingTransparencyService::requestTrackingAuthorizationDirectly() {
  // The log future is not awaited, so the prompt does not wait for it. This event comes before the
  // request event logged by the call below.
  if (loggingService_) loggingService_->logEvent(AttEvents::initialDialogShown()).ignore();
  return requestTrackingAuthorizationWithLogging();
}

Future<TrackingStatus> TrackingTransparencyService::requestTrackingAuthorizationWithLogging() {
  // Local copies keep the three objects alive across the suspensions below, even if the service is
  // released while the prompt is open.
  auto store = store_;
  auto logging = loggingService_;
  auto authorization = authorization_;
  // Taken once before the prompt and reused for the answer event, so both events carry the same
  // request time however long the user takes.
  const auto requestTime = eventClockNow();
  if (logging) logging->logEvent(AttEvents::attPermissionRequested(requestTime)).ignore();
  const TrackingStatus status = co_await authorization->requestAuthorization();
  // Written only once an answer has arrived; if the request throws, neither this write nor the
  // answer event happens.
  co_await store->setBool(shownKey, true);
  if (logging) {
    // Only authorized logs as granted. The other four statuses log as denied, so a notSupported
    // from a failed channel call does too, while the caller still receives the exact status.
    const LoggingEvent answer = status == TrackingStatus::authorized ? AttEvents::attPermissionGranted(requestTime)
                                                                     : AttEvents::attPermissionDenied(requestTime);
    logging->logEvent(answer).ignore();
  }
  co_return status;
}

const Provider<std::shared_ptr<TrackingAuthorization>> trackingAuthorizationProvider(
    [](Ref&) { return makeChannelTrackingAuthorization(); }, {.name = "trackingAuthorizationProvider"});

// Everything is built synchronously, so the returned future already holds its value.
const FutureProvider<std::shared_ptr<TrackingTransparencyService>> trackingTransparencyServiceProvider =
    FutureProvider<std::shared_ptr<TrackingTransparencyService>>::autoDispose(
        [](Ref ref) -> Future<std::shared_ptr<TrackingTransparencyService>> {
          return Future<std::shared_ptr<TrackingTransparencyService>>::value(std::make_shared<TrackingTransparencyService>(
              ref.read(sharedPrefsServiceProvider)->storePtr(), ref.read(loggingServiceProvider),
              ref.read(trackingAuthorizationProvider)));
        },
        {.name = "trackingTransparencyServiceProvider"});

}  // namespace tess::app
