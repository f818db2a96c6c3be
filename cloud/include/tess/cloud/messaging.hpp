#pragma once
// Push messaging: the device token, incoming messages and messages that opened the app.
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tess::cloud {

struct RemoteMessage {
  std::string messageId;
  std::optional<std::string> title;
  std::optional<std::string> body;
  nlohmann::json data = nlohmann::json::object();
  std::int64_t sentTimeMs = 0;
};

class Messaging {
 public:
  virtual ~Messaging() = default;
  // "authorized", "denied", "provisional" or "notDetermined".
  virtual Future<std::string> requestPermission() = 0;
  virtual Future<std::optional<std::string>> getToken() = 0;
  virtual Future<void> deleteToken() = 0;
  virtual Stream<std::string> onTokenRefresh() = 0;
  virtual Stream<RemoteMessage> onMessage() = 0;
  virtual Stream<RemoteMessage> onMessageOpenedApp() = 0;
  virtual Future<std::optional<RemoteMessage>> getInitialMessage() = 0;

  // Where messages come in (the host or the back end hands them over).
  virtual void deliver(const RemoteMessage& message) = 0;
  virtual void deliverOpened(const RemoteMessage& message) = 0;
};

// The device token is kept in the data folder; every call and message goes to "messaging.jsonl".
std::shared_ptr<Messaging> makeLocalMessaging(const std::filesystem::path& dataDir);
// In memory, for tests: the same behaviour without files.
std::shared_ptr<Messaging> makeFakeMessaging(std::string token = "fake-device-token",
                                             std::optional<RemoteMessage> initialMessage = std::nullopt);

}  // namespace tess::cloud
