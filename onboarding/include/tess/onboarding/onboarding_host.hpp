#pragma once
// The app's end of the onboarding protocol: one host per web view. It parses each page message,
// answers every request once, hands notifications to the app's handlers, refuses what it cannot
// serve and pushes seed data and foreground returns to the page.

#include "tess/onboarding/protocol.hpp"
#include "tess/onboarding/transport.hpp"

#include <tess/runtime/future.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::onboarding {

struct CallbackOutcome {
  bool incomplete = false;
  bool ok = false;
  std::optional<Json> data;
};

// The app's handlers, keyed by message type in the order of registration.
class OnboardingHostDelegate {
 public:
  using PermissionHandler = std::function<Future<PermissionStatus>(Permission)>;
  using OpenSettingsHandler = std::function<void(Permission)>;
  using HapticHandler = std::function<void(HapticType)>;
  using OpenUrlHandler = std::function<void(const std::string&, UrlTarget)>;
  using CallbackHandler = std::function<Future<CallbackOutcome>(const std::string&, const std::optional<Json>&)>;
  using TrackHandler = std::function<void(const std::string&, const std::optional<Json>&)>;
  using SetUserPropertiesHandler = std::function<void(const Json&, bool)>;
  using CompleteHandler = std::function<void(const Json&)>;

  std::vector<Permission> permissions;
  // None: every callback name reaches the handler.
  std::optional<std::vector<std::string>> callbacks;

  PermissionHandler onCheckPermission(PermissionHandler h);
  PermissionHandler onRequestPermission(PermissionHandler h);
  OpenSettingsHandler onOpenSettings(OpenSettingsHandler h);
  HapticHandler onHaptic(HapticHandler h);
  OpenUrlHandler onOpenUrl(OpenUrlHandler h);
  CallbackHandler onCallback(CallbackHandler h);
  TrackHandler onTrack(TrackHandler h);
  SetUserPropertiesHandler onSetUserProperties(SetUserPropertiesHandler h);
  CompleteHandler onComplete(CompleteHandler h);

  // The types that have handlers, in registration order.
  std::vector<std::string> registeredVerbs() const;

  PermissionHandler checkPermissionHandler() const { return check_; }
  PermissionHandler requestPermissionHandler() const { return request_; }
  OpenSettingsHandler openSettingsHandler() const { return openSettings_; }
  HapticHandler hapticHandler() const { return haptic_; }
  OpenUrlHandler openUrlHandler() const { return openUrl_; }
  CallbackHandler callbackHandler() const { return callback_; }
  TrackHandler trackHandler() const { return track_; }
  SetUserPropertiesHandler setUserPropertiesHandler() const { return setUserProperties_; }
  CompleteHandler completeHandler() const { return complete_; }

 private:
  void registerVerb(const std::string& type);
  std::vector<std::string> order_;
  PermissionHandler check_, request_;
  OpenSettingsHandler openSettings_;
  HapticHandler haptic_;
  OpenUrlHandler openUrl_;
  CallbackHandler callback_;
  TrackHandler track_;
  SetUserPropertiesHandler setUserProperties_;
  CompleteHandler complete_;
};

// What the default handlers ask of the device; the app sets these once.
struct OnboardingDevice {
  enum class Impact { light, medium, heavy, selection };
  // (url, external): external opens it in another application; otherwise the platform's default
  // handling (an address of the app opens in the app).
  std::function<void(const std::string&, bool)> launchUrl;
  std::function<void(Impact)> haptic;
  // The first display's logical size (width, height), none when there is no display.
  std::function<std::optional<std::pair<double, double>>()> firstDisplayLogicalSize;
};
OnboardingDevice& onboardingDevice();

// Opens the url (when it parses) as the target asks; the launch is not awaited.
void openUrl(const std::string& url, UrlTarget target);
void playHaptic(HapticType type);
// "tablet" when the first display's shorter logical side is at least 600, else "phone".
std::string defaultDeviceType();

class OnboardingHost : public std::enable_shared_from_this<OnboardingHost> {
 public:
  struct Options {
    std::shared_ptr<OnboardingTransport> transport;
    std::shared_ptr<const OnboardingHostDelegate> delegate;
    HostDescriptor descriptor;
    std::optional<HostContext> context;
    OnboardingLogger logger;
    std::function<void(const std::string&)> onHandshake;
    std::function<void(const Json&)> onComplete;
    std::function<void()> onClose;
  };

  // Starts listening on the transport; nothing is sent.
  static std::shared_ptr<OnboardingHost> create(Options options);
  ~OnboardingHost();

  Capabilities capabilities() const;
  void setData(const std::string& datapoint, const Json& value);
  void resume();
  void dispose();
  bool disposed() const { return disposed_; }
  bool handshaken() const { return handshaken_; }

 private:
  explicit OnboardingHost(Options options);
  void onMessage(const Json& raw);
  void handleRequest(const PageToHostMessage& message);
  void handleNotification(const PageToHostMessage& message);
  std::string nextId();
  void respond(const std::string& replyTo, const std::string& type, HostToPagePayload payload);
  void refuse(const std::string& code, const std::string& message, std::optional<std::string> replyTo);
  void push(const std::string& type, HostToPagePayload payload);
  void send(const HostToPageMessage& message);

  Options options_;
  ProtocolLog log_;
  HostContext context_;
  bool handshaken_ = false;
  bool disposed_ = false;
  int counter_ = 0;
  std::function<void()> unlisten_;
};

}  // namespace tess::onboarding
