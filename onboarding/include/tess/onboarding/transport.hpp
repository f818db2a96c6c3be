#pragma once
// How the protocol's message texts cross between one host and the page inside one web view: the
// transport the host sees, its buffering base (messages wait until the page has spoken), the
// script that hands a message to the page, and the older page channel's message form.

#include "tess/onboarding/protocol.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tess::ui {
class WebViewController;
}

namespace tess::onboarding {

// The page's channel of protocol v1 and the older page channel.
inline constexpr const char* kProtocolChannelName = "OB3Host";
inline constexpr const char* kOlderChannelName = "onboardingChannel";

class OnboardingTransport {
 public:
  virtual ~OnboardingTransport() = default;
  // True when the message was delivered or held back, false when it was dropped.
  virtual bool send(const Json& message) = 0;
  // Sets the listener (replacing any); the function given back clears it while it is still this one.
  virtual std::function<void()> listen(std::function<void(const Json&)> handler) = 0;
  virtual void close() = 0;
};

class BufferedTransport : public OnboardingTransport, public std::enable_shared_from_this<BufferedTransport> {
 public:
  static constexpr std::size_t limit = 64;

  explicit BufferedTransport(OnboardingLogger logger = nullptr) : log_(std::move(logger)) {}
  ~BufferedTransport() override = default;

  bool send(const Json& message) override;
  std::function<void()> listen(std::function<void(const Json&)> handler) override;
  void close() override;

  // A decoded value from the page.
  void receive(const Json& value);
  // A text from the page: empty texts are ignored, texts that are not JSON logged and dropped.
  void receiveText(const std::string& text);

  bool closed() const { return closed_; }
  bool pageHasSpoken() const { return pageHasSpoken_; }
  std::size_t buffered() const { return buffer_.size(); }

 protected:
  virtual void deliver(const Json& message) = 0;
  virtual void disposeTransport() = 0;
  const ProtocolLog& log() const { return log_; }

 private:
  struct Listener {
    std::function<void(const Json&)> handler;
  };
  ProtocolLog log_;
  std::deque<Json> buffer_;
  std::shared_ptr<Listener> listener_;
  bool pageHasSpoken_ = false;
  bool overflowWarned_ = false;
  bool closed_ = false;
};

// The transport of the app's own web view: the page posts on its channel "OB3Host"; messages
// reach the page as scripts that the controller runs.
class InProcessWebViewTransport final : public BufferedTransport {
 public:
  static std::shared_ptr<InProcessWebViewTransport> create(std::shared_ptr<ui::WebViewController> controller,
                                                           OnboardingLogger logger);
  InProcessWebViewTransport(std::shared_ptr<ui::WebViewController> controller, OnboardingLogger logger)
      : BufferedTransport(std::move(logger)), controller_(std::move(controller)) {}

 protected:
  void deliver(const Json& message) override;
  void disposeTransport() override;

 private:
  std::shared_ptr<ui::WebViewController> controller_;
};

// The script that hands one message to the page: nothing happens while the page has no
// "__ob3HostMessage".
std::string inboundScript(const Json& message);
// The string's JSON encoding with U+2028 and U+2029 escaped.
std::string jsStringLiteral(const std::string& text);

// A message of the older page channel "onboardingChannel".
struct JsMessage {
  std::string message;
  std::optional<Json> data;
  // Nothing unless "message" is a string.
  static std::optional<JsMessage> fromJson(const Json& map);
  static std::optional<JsMessage> tryParse(const std::string& text);
  // tryParse, or the whole text as the name.
  static JsMessage decode(const std::string& text);
};

}  // namespace tess::onboarding
