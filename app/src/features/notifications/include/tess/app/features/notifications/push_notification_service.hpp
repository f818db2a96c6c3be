#pragma once
// Push messages: this device's token is registered with the back end for the signed-in user, the
// messages sent to it are fetched and shown in the device's notification centre, and a tap opens
// what the message names. A message with a note id only navigates when it was opened (a message
// that merely arrives while the app is in use changes nothing); other messages go to the
// deep-link listener with whether they were opened.

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

struct PushNotificationPorts {
  std::shared_ptr<cloud::Messaging> messaging;
  // A back-end callable by name.
  std::function<Future<nlohmann::json>(std::string name, nlohmann::json data)> call;
  std::function<bool()> signedIn;
  // Shows a push in the device's notification centre (its tap comes back through handleTap).
  std::function<void(const std::string& id, const std::string& title, const std::string& body, const nlohmann::json& data)>
      showOnDevice;
  std::function<bool()> navigatorMounted;
  std::function<void(const std::string& path)> go;
  std::function<void(const LoggingEvent&)> logEvent;
  // Messages without a note id: the deep-link listener's.
  std::function<void(const nlohmann::json& data)> notificationData;
};

class PushNotificationService : public std::enable_shared_from_this<PushNotificationService> {
 public:
  explicit PushNotificationService(PushNotificationPorts ports) : ports_(std::move(ports)) {}
  ~PushNotificationService();
  void setPorts(PushNotificationPorts ports) { ports_ = std::move(ports); }

  // Subscribes to received and opened messages, routes the message that launched the app,
  // registers the token and starts fetching every `poll`.
  Future<void> initialize(Duration poll = std::chrono::seconds(2));
  // Registers this device's token for the signed-in user (again after a change of user).
  Future<void> syncToken();
  // Fetches the messages waiting for this device; each is shown and received.
  Future<void> fetch();
  // A tap on a push in the notification centre: the message is opened.
  void handleTap(const nlohmann::json& payload);

  // Whether the destination was followed: only "tessivane://" links, by their path, not to a
  // blocked route, with a navigator.
  bool handleNotificationNavigation(const std::string& destination);

 private:
  void route(const cloud::RemoteMessage& message, bool opened);

  PushNotificationPorts ports_;
  std::optional<std::string> registeredToken_;
  std::optional<StreamSubscription<cloud::RemoteMessage>> received_, opened_;
  std::optional<Timer> poller_;
  bool fetching_ = false;
};

extern const Provider<std::shared_ptr<PushNotificationService>> pushNotificationServiceProvider;

}  // namespace tess::app
