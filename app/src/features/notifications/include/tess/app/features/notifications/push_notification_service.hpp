#pragma once
// Push messages: this device's token is registered with the back end for the signed-in user and
// kept in the user's document ("users/<uid>", field "fcmToken", written with a merge), again
// whenever the push service issues a new one; the messages sent to it are fetched (the stand-in
// for the push service's delivery). A message that arrives while the app is in use is received
// without a banner; one that arrives while the app is away is shown in the device's notification
// centre and recorded by the background handler, and the recorded deliveries are logged when the
// app comes back. A tap opens what the message names. A message with a note id only navigates
// when it was opened; other messages go to the deep-link listener with whether they were opened.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Messaging;
struct RemoteMessage;
}  // namespace tess::cloud

namespace tess::app {

class LoggingEvent;
class PreferencesStore;

struct PushNotificationPorts {
  std::shared_ptr<cloud::Messaging> messaging;
  // A back-end callable by name.
  std::function<Future<nlohmann::json>(std::string name, nlohmann::json data)> call;
  std::function<bool()> signedIn;
  // The signed-in user's id, none when nobody is signed in.
  std::function<std::optional<std::string>()> userId;
  // Sets {"fcmToken": token} on the user's document with a merge (failures are the caller's).
  std::function<Future<void>(const std::string& userId, const std::string& token)> writeToken;
  // Whether the app is in the foreground now.
  std::function<bool()> inForeground;
  // Calls `onResumed` each time the app returns to the foreground while the holder lives.
  std::function<std::shared_ptr<void>(std::function<void()> onResumed)> watchResume;
  // The preferences that hold the background deliveries.
  std::shared_ptr<PreferencesStore> prefs;
  // Waits between token attempts (tests give their clock's).
  std::function<Future<void>(Duration)> delay;
  // Shows a push in the device's notification centre (its tap comes back through handleTap).
  std::function<void(const std::string& id, const std::string& title, const std::string& body, const nlohmann::json& data)>
      showOnDevice;
  std::function<bool()> navigatorMounted;
  // Completes once the navigator is mounted (true), or false when it does not come in time.
  std::function<Future<bool>()> waitForNavigator;
  std::function<void(const std::string& path)> go;
  std::function<void(const LoggingEvent&)> logEvent;
  // Messages without a note id: the deep-link listener's.
  std::function<void(const nlohmann::json& data)> notificationData;
};

class PushNotificationService : public std::enable_shared_from_this<PushNotificationService> {
 public:
  explicit PushNotificationService(PushNotificationPorts ports) : ports_(std::move(ports)) {}
  ~PushNotificationService();
  // The ports it was built with (the wiring test walks them).
  const PushNotificationPorts& ports() const { return ports_; }

  // Subscribes to received and opened messages, routes the message that launched the app,
  // registers the token and starts fetching every `poll`.
  Future<void> initialize(Duration poll = std::chrono::seconds(2));
  static constexpr const char* pendingDeliveriesKey = "pending_background_notification_deliveries";
  static constexpr std::size_t maxPendingDeliveries = 50;

  // Registers this device's token for the signed-in user (again after a change of user).
  Future<void> syncToken();
  // Remembers the user and writes this device's token for them; false when there is no token yet.
  Future<bool> syncTokenFor(std::string userId);
  // After a grant of the permission: up to five attempts, a second apart (also after the last),
  // until a token was written. Nothing when nobody is signed in.
  Future<void> syncTokenForCurrentUser();
  // The background handler: records a delivery that arrived while the app was away (the newest
  // 50 are kept).
  Future<void> recordBackgroundDelivery(const cloud::RemoteMessage& message);
  // Logs each recorded delivery once (the list is removed first), at start and on every return.
  Future<void> flushBackgroundDeliveries();
  // Fetches the messages waiting for this device; each is shown and received.
  Future<void> fetch();
  // A tap on a push in the notification centre: the message is opened (a tap that comes while
  // the service is still starting is opened once it has started).
  void handleTap(const nlohmann::json& payload);

  // Whether the destination is followed: only "tessivane://" links, by their path, not to a
  // blocked route; while the navigator is not mounted yet (the app starting) it is followed once
  // the navigator is there. `arrived` runs when it was followed.
  bool handleNotificationNavigation(const std::string& destination, std::function<void()> arrived = nullptr);

 private:
  void route(const cloud::RemoteMessage& message, bool opened);

  Future<void> writeToken(std::string userId, std::string token);

  PushNotificationPorts ports_;
  std::optional<std::string> registeredToken_;
  // The user of the last sync attempt, whether or not a token was available.
  std::optional<std::string> syncedUser_;
  std::optional<std::string> writingToken_;  // the token of the last sync, written by it
  bool registrationLost_ = false;             // a fetch was refused: register again
  int syncing_ = 0;                           // syncs under way
  bool flushing_ = false;
  std::shared_ptr<void> resumeWatch_;
  std::optional<StreamSubscription<cloud::RemoteMessage>> received_, opened_;
  std::optional<StreamSubscription<std::string>> tokenRefresh_;
  std::optional<Timer> poller_;
  bool fetching_ = false;
  std::vector<nlohmann::json> earlyTaps_;  // tapped before the service started
};

extern const Provider<std::shared_ptr<PushNotificationService>> pushNotificationServiceProvider;

}  // namespace tess::app
