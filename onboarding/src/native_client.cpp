#include "tess/onboarding/native_client.hpp"

#include "tess/onboarding/onboarding_host.hpp"

#include <tess/toolkit/channels.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace tess::onboarding {

namespace {

struct PlatformState {
  ui::BinaryMessenger* messenger = nullptr;
  std::optional<Stream<JsMessage>> events;
  std::optional<Stream<std::string>> ob3;
};

PlatformState& platform() {
  static PlatformState state;
  return state;
}

ui::MethodChannel method() { return ui::MethodChannel("orvi_onboarding", platform().messenger); }

Future<void> call(const std::string& name, nlohmann::json args = nullptr) {
  return method().invokeMethod(name, args).then([](const nlohmann::json&) {});
}

Future<bool> callBool(const std::string& name, nlohmann::json args = nullptr) {
  return method().invokeMethod(name, args).then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
}

Json ordered(const nlohmann::json& value) {
  return Json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
}

}  // namespace

void OrviOnboardingPlatform::setMessenger(ui::BinaryMessenger* messenger) {
  platform().messenger = messenger;
  platform().events.reset();
  platform().ob3.reset();
}

void OrviOnboardingPlatform::reset() { setMessenger(nullptr); }

Future<void> OrviOnboardingPlatform::showOnboarding(const std::string& languageCode, const std::string& url) {
  return call("showOnboarding", {{"url", url}, {"languageCode", languageCode}, {"waitForPreload", true}});
}
Future<void> OrviOnboardingPlatform::preloadOnboarding(const std::string& languageCode, const std::string& url) {
  return call("preloadOnboarding", {{"url", url}, {"languageCode", languageCode}});
}
Future<bool> OrviOnboardingPlatform::waitForPreloadCompletion() { return callBool("waitForPreloadCompletion"); }
Future<bool> OrviOnboardingPlatform::isPreloadReady() { return callBool("isPreloadReady"); }
Future<void> OrviOnboardingPlatform::dismissOnboarding() { return call("dismissOnboarding"); }
Future<void> OrviOnboardingPlatform::disableAutoReloadOnProcessTermination() {
  return call("disableAutoReloadOnProcessTermination");
}
Future<void> OrviOnboardingPlatform::setProtocolEnabled(bool enabled) { return call("ob3SetEnabled", {{"enabled", enabled}}); }
Future<bool> OrviOnboardingPlatform::ob3Evaluate(const std::string& script) {
  return callBool("ob3Evaluate", {{"script", script}});
}

Stream<JsMessage> OrviOnboardingPlatform::events() {
  auto& state = platform();
  if (!state.events) {
    state.events = ui::EventChannel("orvi_onboarding/events", state.messenger)
                       .receiveBroadcastStream()
                       .map([](const nlohmann::json& item) -> JsMessage {
                         if (item.is_object())
                           if (auto m = JsMessage::fromJson(ordered(item))) return *m;
                         return JsMessage{"UNKNOWN", Json(nullptr)};
                       });
  }
  return *state.events;
}

Stream<std::string> OrviOnboardingPlatform::ob3Events() {
  auto& state = platform();
  if (!state.ob3) {
    state.ob3 = ui::EventChannel("orvi_onboarding/ob3", state.messenger)
                    .receiveBroadcastStream()
                    .where([](const nlohmann::json& item) { return item.is_string(); })
                    .map([](const nlohmann::json& item) { return item.get<std::string>(); });
  }
  return *state.ob3;
}

// ---- controller ---------------------------------------------------------------------------------

void NativeWebViewController::initialize(const std::string& uri) {
  contentUri = uri;
  if (events_) return;
  std::weak_ptr<NativeWebViewController> weak = weak_from_this();
  events_ = OrviOnboardingPlatform::events().listen([weak](JsMessage message) {
    if (auto self = weak.lock()) self->handleEvent(message);
  });
}

Future<void> NativeWebViewController::preload() {
  if (!contentUri)
    return Future<void>::error(std::make_exception_ptr(
        std::runtime_error("Native webview is not initialized. Call initialize() first.")));
  return OrviOnboardingPlatform::preloadOnboarding(languageCode, *contentUri);
}

Future<void> NativeWebViewController::show() {
  if (!contentUri) return Future<void>::value();
  return OrviOnboardingPlatform::showOnboarding(languageCode, *contentUri);
}

Future<bool> NativeWebViewController::waitForPreloadCompletion() {
  std::weak_ptr<NativeWebViewController> weak = weak_from_this();
  return OrviOnboardingPlatform::waitForPreloadCompletion().timeout(kPreloadWaitLimit, [weak]() -> Future<bool> {
    if (auto self = weak.lock()) self->log("Preload did not complete within 45 seconds");
    return Future<bool>::value(false);
  });
}

Future<bool> NativeWebViewController::isPreloadReady() { return OrviOnboardingPlatform::isPreloadReady(); }

void NativeWebViewController::dispose() {
  if (events_) events_->cancel().ignore();
  events_.reset();
  processTerminationCount_ = 0;
  recoveryStartTime_.reset();
  onComplete = nullptr;
  onPageChanged = nullptr;
  onBeforePageChange = nullptr;
  onError = nullptr;
  onLog = nullptr;
  onLifecycleEvent = nullptr;
}

void NativeWebViewController::log(const std::string& line) const {
  if (onLog) onLog(line);
}
void NativeWebViewController::emit(const OnboardingLifecycleEvent& event) const {
  if (onLifecycleEvent) onLifecycleEvent(event);
}
void NativeWebViewController::emitError(const OnboardingErrorEvent& event) const {
  if (onError) onError(event);
}

void NativeWebViewController::handleEvent(const JsMessage& message) {
  Future<void> handled;
  try {
    handled = runEvent(message);
  } catch (...) {
    return;  // this event ends here; the next is handled normally
  }
  handled.catchError([](std::exception_ptr) {}).ignore();
}

namespace {

std::optional<std::string> textOf(const std::optional<Json>& data, const char* key) {
  if (!data || !data->is_object()) return std::nullopt;
  auto it = data->find(key);
  if (it == data->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<int> intOf(const std::optional<Json>& data, const char* key) {
  if (!data || !data->is_object()) return std::nullopt;
  auto it = data->find(key);
  if (it == data->end() || !(it->is_number_integer() || it->is_number_unsigned())) return std::nullopt;
  return it->get<int>();
}
std::optional<bool> boolOf(const std::optional<Json>& data, const char* key) {
  if (!data || !data->is_object()) return std::nullopt;
  auto it = data->find(key);
  if (it == data->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
std::string memberText(const std::optional<Json>& data, const char* key) {
  if (!data || !data->is_object()) return "";
  auto it = data->find(key);
  if (it == data->end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dataText(const std::optional<Json>& data) {
  return data ? data->dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
}
// "light", "medium" and "heavy" as named; anything else a light impact.
void playHapticImpact(const std::optional<std::string>& impact) {
  auto& device = onboardingDevice();
  if (!device.haptic) return;
  using Impact = OnboardingDevice::Impact;
  device.haptic(impact == "medium" ? Impact::medium : impact == "heavy" ? Impact::heavy : Impact::light);
}
OptionalDuration since(const std::optional<std::chrono::steady_clock::time_point>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *t);
}

}  // namespace

Future<void> NativeWebViewController::runEvent(const JsMessage& message) {
  const std::string& name = message.message;
  const std::optional<Json>& data = message.data;
  if (name == "complete") {
    Json userData = data && data->is_object() ? *data : Json::object();
    const int last = intOf(data, "lastPageIndex").value_or(currentPageIndex);
    if (onComplete) return onComplete(OnboardingCompletionEvent::completed(last, std::move(userData)));
  } else if (name == "nextPage") {
    currentPageIndex += 1;
    if (onPageChanged) return onPageChanged(currentPageIndex);
  } else if (name == "previousPage") {
    currentPageIndex = std::max(0, currentPageIndex - 1);
    if (onPageChanged) return onPageChanged(currentPageIndex);
  } else if (name == "pageView") {
    if (onPageChanged) return onPageChanged(intOf(data, "pageIndex").value_or(currentPageIndex));
  } else if (name == "beforePageChange") {
    if (onBeforePageChange) return onBeforePageChange(currentPageIndex, boolOf(data, "isGoingBackwards").value_or(false));
  } else if (name == "haptic") {
    const auto impact = textOf(data, "impact");
    playHapticImpact(impact);
  } else if (name == "webResourceError" || name == "didFail" || name == "provisionalNavigationError") {
    emitError(OnboardingErrorEvent::contentLoading("WebView error: " + memberText(data, "description"), dataText(data),
                                                   std::nullopt));
  } else if (name == "httpError") {
    emitError(OnboardingErrorEvent::httpResponse("HTTP error", dataText(data), textOf(data, "url"), intOf(data, "statusCode")));
  } else if (name == "sslAuthError") {
    std::optional<std::string> description;
    if (data && data->is_object() && data->contains("primaryError") && !(*data)["primaryError"].is_null())
      description = "primaryError=" + memberText(data, "primaryError");
    emitError(OnboardingErrorEvent::sslAuth("SSL auth error", dataText(data), description));
  } else if (name == "javascriptError") {
    emitError(OnboardingErrorEvent::javascript("JavaScript console error", dataText(data), textOf(data, "message")));
  } else if (name == "webContentProcessTerminated") {
    processTerminationCount_ += 1;
    if (processTerminationCount_ > kMaxProcessRetries) {
      emit(OnboardingLifecycleEvent::webViewProcessTerminated(processTerminationCount_));
      emitError(OnboardingErrorEvent::processTerminated(
          "WebView content process terminated after " + std::to_string(processTerminationCount_) + " attempts (native)",
          "webContentProcessTerminated", processTerminationCount_));
      OrviOnboardingPlatform::disableAutoReloadOnProcessTermination().catchError([](std::exception_ptr) {}).ignore();
    } else {
      emit(OnboardingLifecycleEvent::webViewProcessRetry(processTerminationCount_));
    }
  } else if (name == "pageStarted") {
    const std::string url = textOf(data, "url").value_or("");
    log("Page started: " + url);
    pageStartTime_ = std::chrono::steady_clock::now();
    if (processTerminationCount_ > 0) recoveryStartTime_ = std::chrono::steady_clock::now();
    emit(OnboardingLifecycleEvent::pageLoadStarted(url));
  } else if (name == "pageFinished") {
    const std::string url = textOf(data, "url").value_or("");
    log("Page finished: " + url);
    const OptionalDuration loaded = since(pageStartTime_);
    emit(OnboardingLifecycleEvent::pageLoadFinished(loaded, url));
    if (processTerminationCount_ > 0) {
      emit(OnboardingLifecycleEvent::webViewProcessRecovered(since(recoveryStartTime_), processTerminationCount_));
      processTerminationCount_ = 0;
      recoveryStartTime_.reset();
    }
    if (currentPageIndex == 0) emit(OnboardingLifecycleEvent::webViewBecameVisible(loaded));
  } else if (name == "preloadCompleted") {
    log("Preload complete: " + textOf(data, "url").value_or(""));
  } else {
    log("Custom/unknown event: " + name + " data=" + dataText(data));
  }
  return Future<void>::value();
}

// ---- transport ----------------------------------------------------------------------------------

std::shared_ptr<NativeWebViewTransport> NativeWebViewTransport::create(OnboardingLogger logger) {
  auto transport = std::make_shared<NativeWebViewTransport>(std::move(logger));
  std::weak_ptr<NativeWebViewTransport> weak = transport;
  transport->subscription_ = OrviOnboardingPlatform::ob3Events().listen(
      [weak](std::string text) {
        if (auto self = weak.lock()) self->receiveText(text);
      },
      [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->log().error("The native OB3 channel failed", describeError(error));
      });
  return transport;
}

void NativeWebViewTransport::deliver(const Json& message) {
  const std::string type = message.value("type", std::string());
  std::weak_ptr<BufferedTransport> weak = weak_from_this();
  ProtocolLog log = this->log();
  OrviOnboardingPlatform::ob3Evaluate(inboundScript(message))
      .then([log, type](bool delivered) {
        if (!delivered) log.warn("No onboarding WebView is live; dropped \"" + type + "\"");
      })
      .catchError([log, type](std::exception_ptr error) {
        log.error("Could not reach the page with \"" + type + "\"", describeError(error));
      })
      .ignore();
}

void NativeWebViewTransport::disposeTransport() {
  if (subscription_) subscription_->cancel().ignore();
  subscription_.reset();
}

}  // namespace tess::onboarding
