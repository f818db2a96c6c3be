#pragma once
// One WebSocket to the back end carrying every live listener of a document store; it re-sends
// the listeners after a reconnect and the id token after each change.
#include "tess/cloud/cloud_app.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tess::cloud {
class Auth;
}

namespace tess::cloud::detail {

class LiveChannel : public std::enable_shared_from_this<LiveChannel> {
 public:
  using Handler = std::function<void(const nlohmann::json& message)>;
  LiveChannel(CloudApp& app, std::shared_ptr<Auth> auth);
  ~LiveChannel();
  // `request` is the listen message without "op" and "id". Messages for the listener arrive on
  // the loop; a lost connection arrives as {"type": "reconnecting"}.
  std::int64_t listen(nlohmann::json request, Handler handler);
  void unlisten(std::int64_t id);
  std::size_t listenerCount() const { return listeners_.size(); }
  // Listen messages sent over all connections (each listener once per token it goes out with).
  std::size_t listensSent() const { return listensSent_; }

 private:
  struct Connection;
  void ensureConnected();
  void onConnected();
  void onMessage(const std::string& text);
  void onClosed();
  // Sends the id token, then every listener.
  void sendAuthThenListens(bool forceRefresh);
  void sendText(std::string text);

  CloudApp& app_;
  std::shared_ptr<Auth> auth_;
  std::shared_ptr<Connection> conn_;
  struct Listener {
    nlohmann::json request;
    Handler handler;
  };
  std::map<std::int64_t, Listener> listeners_;
  std::int64_t nextId_ = 1;
  bool connecting_ = false;
  bool open_ = false;
  bool tokenSubscribed_ = false;
  bool authed_ = false;        // a token went out on this connection before any listen
  int authReplies_ = 0;        // tokens sent whose answer has not arrived
  int authRetries_ = 0;        // fresh tokens sent after a refusal on this connection
  int failures_ = 0;
  std::string sentToken_;      // the token this connection carries
  std::size_t listensSent_ = 0;
};

}  // namespace tess::cloud::detail
