/*
 * Answers the messages an onboarding page sends over a transport and pushes host events back to
 * it. Incoming JSON is parsed first; a request then goes to handleRequest, which replies under the
 * request's id, while a notification goes to handleNotification and gets no reply. The delegate
 * holds the app's handlers, and setting one also lists its verb among the capabilities sent in the
 * handshake answer, so handlers belong in place before the page's handshake. Replies, errors and
 * pushes share one id counter and leave through send. Callbacks that may run later hold the host
 * weakly, so a late result for a destroyed host is dropped.
 */
#include "tess/onboarding/onboarding_host.hpp"

#include <tess/runtime/errors.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace tess::onboarding {

// ---- delegate -----------------------------------------------------------------------------------

void OnboardingHostDelegate::registerVerb(const std::string& type) {
  // The search keeps the order of first registration: setting the same kind of handler twice
  // leaves its verb listed once, at its first place.
  if (std::find(order_.begin(), order_.end(), type) == order_.end()) order_.push_back(type);
}


OnboardingHostDelegate::PermissionHandler OnboardingHostDelegate::onCheckPermission(PermissionHandler h) {
  check_ = std::move(h);
  registerVerb("check-permission");
  return check_;
}
OnboardingHostDelegate::PermissionHandler OnboardingHostDelegate::onRequestPermission(PermissionHandler h) {
  request_ = std::move(h);
  registerVerb("request-permission");
  return request_;
}
OnboardingHostDelegate::OpenSettingsHandler OnboardingHostDelegate::onOpenSettings(OpenSettingsHandler h) {
  openSettings_ = std::move(h);
  registerVerb("open-settings");
  return openSettings_;
}
OnboardingHostDelegate::HapticHandler OnboardingHostDelegate::onHaptic(HapticHandler h) {
  // An empty argument selects the built-in playHaptic, so the stored handler is callable either
  // way.
  haptic_ = h ? std::move(h) : HapticHandler(playHaptic);
  registerVerb("haptic");
  return haptic_;
}
OnboardingHostDelegate::OpenUrlHandler OnboardingHostDelegate::onOpenUrl(OpenUrlHandler h) {
  // An empty argument selects the built-in openUrl. The scheme check lives in that function, so a
  // handler supplied by the app decides for itself which addresses it opens.
  openUrl_ = h ? std::move(h) : OpenUrlHandler(openUrl);
  registerVerb("open-url");
  return openUrl_;
}
OnboardingHostDelegate::CallbackHandler OnboardingHostDelegate::onCallback(CallbackHandler h) {
  callback_ = std::move(h);
  registerVerb("callback");
  return callback_;
}
OnboardingHostDelegate::TrackHandler OnboardingHostDelegate::onTrack(TrackHandler h) {
  track_ = std::move(h);
  registerVerb("track");
  return track_;
}
OnboardingHostDelegate::SetUserPropertiesHandler OnboardingHostDelegate::onSetUserProperties(SetUserPropertiesHandler h) {
  setUserProperties_ = std::move(h);
  registerVerb("set-user-properties");
  return setUserProperties_;
}
OnboardingHostDelegate::CompleteHandler OnboardingHostDelegate::onComplete(CompleteHandler h) {
  complete_ = std::move(h);
  registerVerb("complete");
  return complete_;
}

std::vector<std::string> OnboardingHostDelegate::registeredVerbs() const { return order_; }

// ---- default handlers ---------------------------------------------------------------------------

OnboardingDevice& onboardingDevice() {
  // One instance per process, created on first use. openUrl, playHaptic and defaultDeviceType read
  // their hooks from it and treat an unset hook as a device without that ability.
  static OnboardingDevice device;
  return device;
}

namespace {

// The scheme of an address that parses (letters, digits, "+", "-", "." after a letter, then ":"),
// lower-cased; none for anything else.
std::optional<std::string> schemeOf(const std::string& url) {
  if (url.empty()) return std::nullopt;
  // One forbidden character rejects the whole address, wherever it stands. The loop variable must
  // be unsigned: as a signed char, a UTF-8 byte above 0x7F would be negative and fail the c <=
  // 0x20 test.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}')
      return std::nullopt;
  auto colon = url.find(':');
  // The scheme must begin with a letter and the address must have a colon, so "page/two", ":x" and
  // "1a:b" give none.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // Stops a colon further along from being taken for a scheme end: in "a/b:c" the slash is met
    // first and the result is none.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

}  // namespace

void openUrl(const std::string& url, UrlTarget target) {
  auto scheme = schemeOf(url);
  if (!scheme) return;
  // The page may send the user to the web, to mail, or (as a deep link) into the app; other
  // schemes (scripts, files, other apps' links) are not opened for it.
  const bool web = *scheme == "http" || *scheme == "https" || *scheme == "mailto";
  const bool app = *scheme == "tessivane";
  // The web and mail schemes pass with any target, but the app's own scheme passes just with the
  // deep-link target; as a popup or external link it is dropped without a log entry.
  if (!(web || (app && target == UrlTarget::deepLink))) return;
  auto& device = onboardingDevice();
  if (!device.launchUrl) return;
  try {
    // The second argument is true for popup and external, false for a deep link. An exception from
    // the launch ends here, so the caller does not learn that it failed.
    device.launchUrl(url, target != UrlTarget::deepLink);
  } catch (...) {
  }
}

void playHaptic(HapticType type) {
  auto& device = onboardingDevice();
  if (!device.haptic) return;
  using Impact = OnboardingDevice::Impact;
  // Seven page types map onto four impacts, with success and warning sharing medium and error
  // sharing heavy. There is no default case, so a new HapticType stays silent until it is added
  // here.
  switch (type) {
    case HapticType::light: device.haptic(Impact::light); break;
    case HapticType::medium:
    case HapticType::success:
    case HapticType::warning: device.haptic(Impact::medium); break;
    case HapticType::heavy:
    case HapticType::error: device.haptic(Impact::heavy); break;
    case HapticType::selection: device.haptic(Impact::selection); break;
  }
}

std::string defaultDeviceType() {
  auto& device = onboardingDevice();
  if (!device.firstDisplayLogicalSize) return "phone";
  auto size = device.firstDisplayLogicalSize();
  if (!size) return "phone";
  // The shorter side decides, so rotating the device does not change the answer: 1280 x 800 gives
  // 800 and "tablet", 932 x 430 gives 430 and "phone". Exactly 600 counts as a tablet.
  return std::min(size->first, size->second) >= 600 ? "tablet" : "phone";
}

// ---- host ---------------------------------------------------------------------------------------

std::shared_ptr<OnboardingHost> OnboardingHost::create(Options options) {
  std::shared_ptr<OnboardingHost> host(new OnboardingHost(std::move(options)));
  // The weak pointer can be made once a shared_ptr owns the host, which is why listening starts
  // here and not in the constructor. Capturing the shared_ptr instead would let the listener keep
  // the host alive.
  std::weak_ptr<OnboardingHost> weak = host;
  if (host->options_.transport)
    host->unlisten_ = host->options_.transport->listen([weak](const Json& raw) {
      if (auto self = weak.lock()) self->onMessage(raw);
    });
  return host;
}

// log_ and context_ are initialized from options_, not from the parameter that was moved away, so
// options_ has to be declared before them in the class.
OnboardingHost::OnboardingHost(Options options)
    : options_(std::move(options)), log_(options_.logger), context_(options_.context.value_or(HostContext{})) {}

OnboardingHost::~OnboardingHost() {
  // After dispose the hook is null and nothing runs here. Without dispose this stops the listener
  // but does not close the transport.
  if (unlisten_) unlisten_();
}

// Built anew from the delegate on each call, so a repeated handshake reports verbs registered
// since the previous one.
Capabilities OnboardingHost::capabilities() const {
  Capabilities c;
  if (options_.delegate) {
    c.verbs = options_.delegate->registeredVerbs();
    for (Permission p : options_.delegate->permissions) c.permissions.push_back(wire(p));
    c.callbacks = options_.delegate->callbacks;
  }
  // These are messages from host to page and need no handler, so they are listed even without a
  // delegate.
  for (const char* t : {"permission-changed", "resume", "set-data", "capabilities-changed"}) c.verbs.push_back(t);
  return c;
}

void OnboardingHost::setData(const std::string& datapoint, const Json& value) {
  push("set-data", SetDataPayload{datapoint, value});
}

void OnboardingHost::resume() { push("resume", ResumePayload{}); }

void OnboardingHost::dispose() {
  if (disposed_) return;
  // Set before the teardown calls, so a message that arrives while they run is dropped by
  // onMessage, and a nested dispose returns at once.
  disposed_ = true;
  if (unlisten_) unlisten_();
  // Cleared so that the destructor does not call the hook a second time.
  unlisten_ = nullptr;
  if (options_.transport) options_.transport->close();
}

void OnboardingHost::onMessage(const Json& raw) {
  if (disposed_) return;
  // A handler may let go of this host (the app disposes the onboarding on completion).
  auto self = shared_from_this();
  auto parsed = parsePageToHost(raw);
  if (parsed.ok) {
    const PageToHostMessage& message = *parsed.value;
    if (isRequestType(message.type)) {
      // Catches what a handler throws during the call itself. A failure delivered through a Future
      // takes the failed callback in handleRequest instead; both end in the same "handler-failed"
      // error.
      try {
        handleRequest(message);
      } catch (...) {
        log_.error("Handler for \"" + message.type + "\" threw", describeError(std::current_exception()));
        refuse("handler-failed", message.type, message.id);
      }
    } else {
      handleNotification(message);
    }
    return;
  }
  // An error is sent back just for input that resembles this protocol. Other traffic on the same
  // channel is logged at debug level and left unanswered.
  if (looksLikeProtocolMessage(raw)) {
    const ProtocolFailure& f = *parsed.failure;
    log_.warn("Refusing a page message: " + f.code + " \u2014 " + f.message);
    // If the id is missing or unusable, such as the number 5, the error goes out without replyTo.
    HostToPageMessage error = hostError(nextId(), f.toErrorPayload(), readMessageId(raw));
    send(error);
    return;
  }
  log_.debug("Ignoring a message that is not an OB3 protocol message");
}

void OnboardingHost::handleRequest(const PageToHostMessage& message) {
  // Copied because the callbacks below can run after the message, which belongs to onMessage's
  // parse result, has been destroyed.
  const std::string id = message.id;
  const std::string type = message.type;
  std::weak_ptr<OnboardingHost> weak = weak_from_this();
  // A failed handler becomes "handler-failed" for this request.
  auto failed = [weak, id, type](std::exception_ptr error) {
    auto self = weak.lock();
    if (!self) return;
    self->log_.error("Handler for \"" + type + "\" threw", describeError(error));
    self->refuse("handler-failed", type, id);
  };
  const auto& delegate = options_.delegate;

  if (type == "handshake") {
    const auto& flowId = std::get<HandshakePayload>(message.payload).flowId;
    log_.debug("Handshake from flow " + flowId);
    // onHandshake runs for the first handshake alone, while a repeated one still gets a full
    // answer. The flag is set before the call, so a callback that throws is not tried again.
    if (!handshaken_) {
      handshaken_ = true;
      if (options_.onHandshake) options_.onHandshake(flowId);
    }
    respond(id, "handshake-ack", HandshakeAckPayload{options_.descriptor, capabilities(), context_});
    return;
  }
  if (type == "request-permission" || type == "check-permission") {
    auto handler = !delegate ? nullptr
                   : type == "check-permission" ? delegate->checkPermissionHandler()
                                                : delegate->requestPermissionHandler();
    if (!handler) return refuse("unsupported", type, id);
    const Permission permission = std::get<PermissionPayload>(message.payload).permission;
    // A non-empty handler implies a delegate, so the pointer can be dereferenced from here on.
    const auto& served = delegate->permissions;
    // A permission the delegate does not list gets a normal status reply of "unsupported", not an
    // error, and the handler is not called.
    if (std::find(served.begin(), served.end(), permission) == served.end()) {
      respond(id, "permission-status", PermissionStatusPayload{permission, PermissionStatus::unsupported});
      return;
    }
    Future<PermissionStatus> status = handler(permission);
    status
        .then([weak, id, permission](PermissionStatus s) {
          if (auto self = weak.lock()) self->respond(id, "permission-status", PermissionStatusPayload{permission, s});
        })
        .catchError(failed)
        .ignore();
    return;
  }
  // The protocol knows these two requests but the host serves neither; refusing them gives the
  // page an answer to its request.
  if (type == "request-rating") return refuse("unsupported", "request-rating", id);
  if (type == "authenticate") return refuse("unsupported", "authenticate", id);
  if (type == "callback") {
    auto handler = delegate ? delegate->callbackHandler() : nullptr;
    if (!handler) return refuse("unsupported", "callback", id);
    const auto& payload = std::get<CallbackPayload>(message.payload);
    // With no list set, any name reaches the handler. A list that is set but empty refuses every
    // name.
    if (delegate->callbacks) {
      const auto& names = *delegate->callbacks;
      if (std::find(names.begin(), names.end(), payload.name) == names.end())
        return refuse("unsupported", "callback \"" + payload.name + "\"", id);
    }
    Future<CallbackOutcome> outcome = handler(payload.name, payload.data);
    outcome
        .then([weak, id](const CallbackOutcome& o) {
          if (auto self = weak.lock()) self->respond(id, "callback-result", CallbackResultPayload{o.ok, false, o.data});
        })
        .catchError(failed)
        .ignore();
    return;
  }
}

void OnboardingHost::handleNotification(const PageToHostMessage& message) {
  const auto& delegate = options_.delegate;
  const std::string& type = message.type;
  // onMessage calls this method outside its try block and a notification has no reply, so a
  // handler's exception must be logged and stopped here.
  auto guarded = [this, &type](const std::function<void()>& run) {
    try {
      run();
      return true;
    } catch (...) {
      log_.error("Handler for \"" + type + "\" threw", describeError(std::current_exception()));
      return false;
    }
  };
  // A notification without a handler is skipped silently. Each std::get relies on the type string
  // having selected the matching decoder in pageToHostSpec.
  if (type == "open-settings") {
    if (auto h = delegate ? delegate->openSettingsHandler() : nullptr)
      guarded([&] { h(std::get<PermissionPayload>(message.payload).permission); });
  } else if (type == "open-url") {
    if (auto h = delegate ? delegate->openUrlHandler() : nullptr) {
      const auto& p = std::get<OpenUrlPayload>(message.payload);
      guarded([&] { h(p.url, p.target); });
    }
  } else if (type == "haptic") {
    if (auto h = delegate ? delegate->hapticHandler() : nullptr)
      guarded([&] { h(std::get<HapticPayload>(message.payload).type); });
  } else if (type == "track") {
    if (auto h = delegate ? delegate->trackHandler() : nullptr) {
      const auto& p = std::get<TrackPayload>(message.payload);
      guarded([&] { h(p.event, p.properties); });
    }
  } else if (type == "set-user-properties") {
    if (auto h = delegate ? delegate->setUserPropertiesHandler() : nullptr) {
      const auto& p = std::get<SetUserPropertiesPayload>(message.payload);
      guarded([&] { h(p.properties, p.once); });
    }
  } else if (type == "complete") {
    const Json data = std::get<CompletePayload>(message.payload).data;
    if (auto h = delegate ? delegate->completeHandler() : nullptr) guarded([&] { h(data); });
    // The run ends even when the app's bookkeeping failed: the user is never held on a page
    // that has finished.
    auto done = options_.onComplete;
    if (done) guarded([&] { done(data); });
  } else if (type == "close") {
    auto done = options_.onClose;
    if (done) guarded([&] { done(); });
  }
  // "signal" has no handler in this system.
}

// With the counter at 5 this returns "h5" and leaves 6, so ids do not repeat among the messages of
// one host.
std::string OnboardingHost::nextId() { return "h" + std::to_string(counter_++); }

void OnboardingHost::respond(const std::string& replyTo, const std::string& type, HostToPagePayload payload) {
  send(hostResponse(nextId(), replyTo, type, std::move(payload)));
}

void OnboardingHost::refuse(const std::string& code, const std::string& message, std::optional<std::string> replyTo) {
  send(hostError(nextId(), ErrorPayload{code, message, std::nullopt}, std::move(replyTo)));
}

void OnboardingHost::push(const std::string& type, HostToPagePayload payload) {
  send(hostPush(nextId(), type, std::move(payload)));
}

void OnboardingHost::send(const HostToPageMessage& message) {
  // A missing transport counts as a failed send. The failure is logged and not thrown, so callers
  // carry on as if the message had left.
  const bool sent = options_.transport && options_.transport->send(message.toJson());
  if (!sent) log_.error("Failed to send a message to the page", message.type);
}

}  // namespace tess::onboarding
