#pragma once
// Platform channels: method calls with JSON-encodable arguments and event streams, over a messenger
// the host implements (or a fake one in tests).

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>
#include <tess/runtime/stream.hpp>

namespace tess::ui {

class PlatformException : public std::runtime_error {
 public:
  explicit PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                             nlohmann::json details = nullptr);
  std::string code;
  std::optional<std::string> message;
  nlohmann::json details;
};

class MissingPluginException : public std::runtime_error {
 public:
  explicit MissingPluginException(const std::string& what) : std::runtime_error(what) {}
};

using MethodCallHandler = std::function<Future<nlohmann::json>(const std::string& method, const nlohmann::json& args)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  // App -> platform. Fails with PlatformException or MissingPluginException.
  virtual Future<nlohmann::json> send(const std::string& channel, const std::string& method,
                                      const nlohmann::json& args) = 0;

  // Platform -> App: handlers App installs for calls on its channels (null removes).
  void setMethodCallHandler(const std::string& channel, MethodCallHandler handler);
  bool hasMethodCallHandler(const std::string& channel) const;
  // Runs App's handler; MissingPluginException when there is none.
  Future<nlohmann::json> handlePlatformCall(const std::string& channel, const std::string& method,
                                            const nlohmann::json& args);

  // Event channels: the platform's events for a channel App listens to.
  void deliverStreamEvent(const std::string& channel, const nlohmann::json& event);
  void deliverStreamError(const std::string& channel, const PlatformException& error);
  void deliverStreamDone(const std::string& channel);
  // Used by EventChannel: the channel's broadcast stream (one per channel while it lasts).
  Stream<nlohmann::json> eventStream(const std::string& channel, const nlohmann::json& args);

 private:
  struct EventSink {
    StreamController<nlohmann::json> controller{true};
    nlohmann::json args;
    bool listening = false;
  };
  std::map<std::string, MethodCallHandler> handlers_;
  std::map<std::string, std::shared_ptr<EventSink>> sinks_;
};

// The messenger channels use when given none (the host sets it at start; tests set a fake).
void setDefaultMessenger(BinaryMessenger* messenger);
BinaryMessenger& defaultMessenger();

class MethodChannel {
 public:
  explicit MethodChannel(std::string name, BinaryMessenger* messenger = nullptr)
      : name_(std::move(name)), messenger_(messenger) {}
  const std::string& name() const { return name_; }
  Future<nlohmann::json> invokeMethod(const std::string& method, const nlohmann::json& args = nullptr) const;
  // The result read as T; null results read as none.
  template <class T>
  Future<std::optional<T>> invoke(const std::string& method, const nlohmann::json& args = nullptr) const {
    return invokeMethod(method, args).then([](const nlohmann::json& r) -> std::optional<T> {
      if (r.is_null()) return std::nullopt;
      return r.get<T>();
    });
  }
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  BinaryMessenger& messenger() const { return messenger_ ? *messenger_ : defaultMessenger(); }
  std::string name_;
  BinaryMessenger* messenger_;
};

class EventChannel {
 public:
  explicit EventChannel(std::string name, BinaryMessenger* messenger = nullptr)
      : name_(std::move(name)), messenger_(messenger) {}
  const std::string& name() const { return name_; }
  // Listening sends "listen" (with args) on the channel; the last cancel sends "cancel".
  Stream<nlohmann::json> receiveBroadcastStream(const nlohmann::json& args = nullptr) const;

 private:
  std::string name_;
  BinaryMessenger* messenger_;
};

// A messenger for tests: mock handlers per channel and a log of the calls.
class FakeMessenger : public BinaryMessenger {
 public:
  struct Call {
    std::string channel;
    std::string method;
    nlohmann::json args;
  };
  using MockHandler = std::function<nlohmann::json(const std::string& method, const nlohmann::json& args)>;
  // A mock may throw PlatformException; channels without one fail with MissingPluginException.
  void setMockMethodCallHandler(const std::string& channel, MockHandler handler);
  Future<nlohmann::json> send(const std::string& channel, const std::string& method,
                              const nlohmann::json& args) override;
  std::vector<Call> log;

 private:
  std::map<std::string, MockHandler> mocks_;
};

}  // namespace tess::ui
