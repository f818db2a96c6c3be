/*
 * Routes JSON method calls and event streams between toolkit code and the platform through named
 * channels. Outgoing calls go from a channel object to the messenger it holds, or to the thread's
 * default one, and on to `send`. Incoming calls reach a handler registered under the channel name,
 * while incoming events go to a per-channel sink that forwards them only while someone listens. A
 * missing messenger, handler or mock comes back from the calling methods as a failed future or
 * stream instead of an exception.
 */
#include <tess/toolkit/channels.hpp>

namespace tess::ui {

using nlohmann::json;

// The base class is initialised first, so the message text is built from c and m before they are
// moved into the members.
PlatformException::PlatformException(std::string c, std::optional<std::string> m, json d)
    : std::runtime_error("PlatformException(" + c + ", " + m.value_or("null") + ")"), code(std::move(c)),
      message(std::move(m)), details(std::move(d)) {}

// An empty handler unregisters the channel.
void BinaryMessenger::setMethodCallHandler(const std::string& channel, MethodCallHandler handler) {
  if (handler) handlers_[channel] = std::move(handler);
  else handlers_.erase(channel);
}

bool BinaryMessenger::hasMethodCallHandler(const std::string& channel) const { return handlers_.count(channel) > 0; }

Future<json> BinaryMessenger::handlePlatformCall(const std::string& channel, const std::string& method,
                                                 const json& args) {
  auto it = handlers_.find(channel);
  if (it == handlers_.end())
    return Future<json>::error(std::make_exception_ptr(
        MissingPluginException("No implementation found for method " + method + " on channel " + channel)));
  // The handler is copied because it may replace or erase its own map entry while it runs.
  auto handler = it->second;
  try {
    return handler(method, args);
  } catch (...) {
    return Future<json>::error(std::current_exception());
  }
}

Stream<json> BinaryMessenger::eventStream(const std::string& channel, const json& args) {
  // One sink serves the channel until it is closed, so repeated calls share a controller.
  auto& slot = sinks_[channel];
  if (!slot || slot->controller.isClosed()) {
    slot = std::make_shared<EventSink>();
    // The callbacks find the sink through the messenger, so the controller does not own itself.
    std::weak_ptr<EventSink> weak = slot;
    slot->controller.onListen([this, channel, weak] {
      auto sink = weak.lock();
      if (!sink) return;
      // Set before the send, so events delivered while the call is under way are not dropped.
      sink->listening = true;
      send(channel, "listen", sink->args).catchError([weak](std::exception_ptr e) {
        if (auto s = weak.lock()) s->controller.addError(e);
        return json();
      }).ignore();
    });
    slot->controller.onCancel([this, channel, weak] {
      auto sink = weak.lock();
      if (!sink) return;
      sink->listening = false;
      send(channel, "cancel", sink->args).ignore();
    });
  }
  // The callbacks read the arguments when they fire, so the latest request's arguments are sent,
  // even on an older sink.
  slot->args = args;
  return slot->controller.stream();
}

void BinaryMessenger::deliverStreamEvent(const std::string& channel, const json& event) {
  if (auto it = sinks_.find(channel); it != sinks_.end() && it->second->listening) it->second->controller.add(event);
}

void BinaryMessenger::deliverStreamError(const std::string& channel, const PlatformException& error) {
  if (auto it = sinks_.find(channel); it != sinks_.end() && it->second->listening)
    it->second->controller.addError(error);
}

void BinaryMessenger::deliverStreamDone(const std::string& channel) {
  auto it = sinks_.find(channel);
  if (it == sinks_.end()) return;
  auto sink = it->second;
  // The entry goes before the close, so a stream opened in reaction to the close gets a new sink;
  // the local pointer keeps this one alive.
  sinks_.erase(it);
  if (!sink->controller.isClosed()) sink->controller.close().ignore();
}

namespace {
// Not owned, and set per thread: a messenger installed on one thread is not seen on another.
thread_local BinaryMessenger* defaultOne = nullptr;
}

void setDefaultMessenger(BinaryMessenger* messenger) { defaultOne = messenger; }

BinaryMessenger& defaultMessenger() {
  if (!defaultOne) throw MissingPluginException("No platform messenger is installed");
  return *defaultOne;
}

Future<json> MethodChannel::invokeMethod(const std::string& method, const json& args) const {
  BinaryMessenger* m = messenger_ ? messenger_ : nullptr;
  if (!m) {
    try {
      m = &defaultMessenger();
    } catch (...) {
      return Future<json>::error(std::current_exception());
    }
  }
  return m->send(name_, method, args);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  messenger().setMethodCallHandler(name_, std::move(handler));
}

Stream<json> EventChannel::receiveBroadcastStream(const json& args) const {
  BinaryMessenger* m = messenger_;
  if (!m) {
    try {
      m = &defaultMessenger();
    } catch (...) {
      return Stream<json>::fromFuture(Future<json>::error(std::current_exception()));
    }
  }
  return m->eventStream(name_, args);
}

void FakeMessenger::setMockMethodCallHandler(const std::string& channel, MockHandler handler) {
  if (handler) mocks_[channel] = std::move(handler);
  else mocks_.erase(channel);
}

Future<json> FakeMessenger::send(const std::string& channel, const std::string& method, const json& args) {
  // Logged before the lookup, so calls without a mock are recorded too.
  log.push_back({channel, method, args});
  auto it = mocks_.find(channel);
  if (it == mocks_.end())
    return Future<json>::error(std::make_exception_ptr(
        MissingPluginException("No implementation found for method " + method + " on channel " + channel)));
  try {
    return Future<json>::value(it->second(method, args));
  } catch (...) {
    return Future<json>::error(std::current_exception());
  }
}

}  // namespace tess::ui
