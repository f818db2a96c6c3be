/*
 * Carries JSON messages between native code and a web page. Outbound messages wait in a bounded
 * buffer until a first decodable value arrives from the page; after that, sends go straight to
 * deliver(). The in-process subclass implements deliver() by running a script in the web view, and
 * feeds channel text back through receiveText(). Closing is final: sends are then refused and
 * received values dropped.
 */
#include "tess/onboarding/transport.hpp"

#include <tess/runtime/errors.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/web_view_controller.hpp>

#include <utility>
#include <vector>

namespace tess::onboarding {

// True means handed to deliver() or buffered, not that the page received it. When the buffer is
// full the newest message is refused and the older ones stay.
bool BufferedTransport::send(const Json& message) {
  if (closed_) return false;
  if (pageHasSpoken_) {
    deliver(message);
    return true;
  }
  if (buffer_.size() >= limit) {
    if (!overflowWarned_) {
      overflowWarned_ = true;
      log_.warn("Dropping outbound messages: " + std::to_string(limit) +
                " are buffered and the page has not spoken. It is not running an OB3 flow.");
    }
    return false;
  }
  buffer_.push_back(message);
  return true;
}

// There is one listener slot, so a second call replaces the first. The returned function compares
// identities, so cancelling an old subscription leaves a newer listener in place.
std::function<void()> BufferedTransport::listen(std::function<void(const Json&)> handler) {
  auto listener = std::make_shared<Listener>(Listener{std::move(handler)});
  listener_ = listener;
  std::weak_ptr<BufferedTransport> weak = weak_from_this();
  std::weak_ptr<Listener> mine = listener;
  return [weak, mine] {
    auto self = weak.lock();
    auto current = mine.lock();
    if (self && current && self->listener_ == current) self->listener_.reset();
  };
}

void BufferedTransport::close() {
  if (closed_) return;
  closed_ = true;
  listener_.reset();
  buffer_.clear();
  disposeTransport();
}

void BufferedTransport::receive(const Json& value) {
  if (closed_) return;
  std::vector<Json> held;
  if (!pageHasSpoken_) {
    held.assign(buffer_.begin(), buffer_.end());
    // Set before the handler runs, so that a reply it sends goes out directly instead of into the
    // buffer.
    pageHasSpoken_ = true;
    buffer_.clear();
  }
  // The local shared_ptr keeps the handler alive if it cancels itself or closes the transport
  // while running.
  if (auto listener = listener_) listener->handler(value);
  if (held.empty()) return;
  std::weak_ptr<BufferedTransport> weak = weak_from_this();
  // Posting puts the held messages behind immediate replies: with h0 and h1 held and h2 sent by
  // the handler, the page sees h2, h0, h1.
  EventLoop::current().post([weak, held = std::move(held)] {
    for (const auto& message : held) {
      // Checked for each message, because deliver() may close or release the transport midway.
      auto self = weak.lock();
      if (!self || self->closed_) return;
      self->deliver(message);
    }
  });
}

void BufferedTransport::receiveText(const std::string& text) {
  if (text.empty()) return;
  auto value = decodePageText(text);
  if (!value) {
    log_.debug("Ignoring a non-JSON payload on OB3Host");
    return;
  }
  receive(*value);
}

std::shared_ptr<InProcessWebViewTransport> InProcessWebViewTransport::create(
    std::shared_ptr<ui::WebViewController> controller, OnboardingLogger logger) {
  auto transport = std::make_shared<InProcessWebViewTransport>(controller, std::move(logger));
  std::weak_ptr<InProcessWebViewTransport> weak = transport;
  if (controller) {
    // The weak pointer stops the web view's channel from keeping the transport alive.
    controller->addJavaScriptChannel(kProtocolChannelName, [weak](const std::string& text) {
      if (auto self = weak.lock()) self->receiveText(text);
    }).ignore();
  }
  return transport;
}

void InProcessWebViewTransport::deliver(const Json& message) {
  if (!controller_) return;
  const Json* type = message.is_object() && message.contains("type") ? &message["type"] : nullptr;
  const std::string quoted = "\"" + (type && type->is_string() ? type->get<std::string>() : std::string()) + "\"";
  ProtocolLog log = this->log();
  Future<void> running;
  // A synchronous throw becomes a failed future, so both kinds of failure reach the one handler
  // below.
  try {
    running = controller_->runJavaScript(inboundScript(message));
  } catch (...) {
    running = Future<void>::error(std::current_exception());
  }
  running.catchError([log, quoted](std::exception_ptr error) { log.error("Could not reach the page with " + quoted, describeError(error)); })
      .ignore();
}

void InProcessWebViewTransport::disposeTransport() {
  if (!controller_) return;
  std::exception_ptr failure;
  try {
    controller_->removeJavaScriptChannel(kProtocolChannelName).ignore();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log().debug(std::string("Could not remove the ") + kProtocolChannelName + " channel: " + describeError(failure));
}

std::string jsStringLiteral(const std::string& text) {
  std::string encoded = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (i + 2 < encoded.size() && static_cast<unsigned char>(encoded[i]) == 0xE2 &&
        static_cast<unsigned char>(encoded[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(encoded[i + 2]) == 0xA8 || static_cast<unsigned char>(encoded[i + 2]) == 0xA9)) {
      // JSON allows these two characters raw, but older JavaScript ends a line at them, which
      // would break the string literal.
      out += static_cast<unsigned char>(encoded[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += encoded[i];
  }
  return out;
}

std::string inboundScript(const Json& message) {
  const std::string fn = kPageFunctionName;
  // The message is serialized twice, so the page function receives JSON text to parse. Without
  // that function the script does nothing.
  return "if (typeof " + fn + " === \"function\") { " + fn + "(" + jsStringLiteral(message.dump(-1, ' ', false, Json::error_handler_t::replace)) + "); }";
}

std::optional<JsMessage> JsMessage::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  auto message = map.find("message");
  if (message == map.end() || !message->is_string()) return std::nullopt;
  JsMessage m{message->get<std::string>(), std::nullopt};
  auto data = map.find("data");
  if (data != map.end()) m.data = *data;
  return m;
}

std::optional<JsMessage> JsMessage::tryParse(const std::string& text) {
  auto value = decodePageText(text);
  if (!value || !value->is_object()) return std::nullopt;
  return fromJson(*value);
}

// Never fails: text that is not a message object, such as {"message":3}, becomes the message
// itself, without data.
JsMessage JsMessage::decode(const std::string& text) {
  if (auto parsed = tryParse(text)) return *parsed;
  return JsMessage{text, std::nullopt};
}

}  // namespace tess::onboarding
