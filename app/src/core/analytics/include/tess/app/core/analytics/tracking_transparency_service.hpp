#pragma once
// The tracking-permission prompt: the current status, the prompt itself, the remembered fact
// that it was shown, and the prompt and the answer as analytics events.

#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingService;
class PreferencesStore;

enum class TrackingStatus { notDetermined, restricted, denied, authorized, notSupported };
const char* toString(TrackingStatus status);
// "notDetermined", "restricted", "denied", "authorized", "notSupported"; anything else none.
std::optional<TrackingStatus> trackingStatusFromString(const std::string& text);

// The platform's tracking authorisation.
class TrackingAuthorization {
 public:
  virtual ~TrackingAuthorization() = default;
  virtual Future<TrackingStatus> trackingStatus() = 0;
  // Shows the prompt when undecided; answers the stored decision otherwise.
  virtual Future<TrackingStatus> requestAuthorization() = 0;
};

// The host channel "com.velmoro/tracking_transparency" ("getTrackingStatus",
// "requestTrackingAuthorization", each answering one of the status texts), which the device
// page answers with its own permission prompt. A device that does not answer is notSupported.
std::shared_ptr<TrackingAuthorization> makeChannelTrackingAuthorization();

class TrackingTransparencyService {
 public:
  static constexpr const char* shownKey = "has_shown_tracking_dialog";

  TrackingTransparencyService(std::shared_ptr<PreferencesStore> store, std::shared_ptr<LoggingService> loggingService,
                              std::shared_ptr<TrackingAuthorization> authorization);

  Future<TrackingStatus> getTrackingStatus();
  bool hasShownTrackingDialog() const;
  // Logs the dialog, asks for authorisation, remembers that the prompt was shown and logs the
  // answer with the time it took.
  Future<TrackingStatus> requestTrackingAuthorizationDirectly();

 private:
  Future<TrackingStatus> requestTrackingAuthorizationWithLogging();

  std::shared_ptr<PreferencesStore> store_;
  std::shared_ptr<LoggingService> loggingService_;
  std::shared_ptr<TrackingAuthorization> authorization_;
};

// The platform facility (the channel by default).
extern const Provider<std::shared_ptr<TrackingAuthorization>> trackingAuthorizationProvider;
// Disposed when nobody watches it.
extern const FutureProvider<std::shared_ptr<TrackingTransparencyService>> trackingTransparencyServiceProvider;

}  // namespace tess::app
