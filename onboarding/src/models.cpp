#include "tess/onboarding/models.hpp"

#include <ctime>
#include <utility>

namespace tess::onboarding {

std::string ContentSource::toString() const {
  return kind == Kind::remote ? "ContentSource.remote(url: " + value + ")" : "ContentSource.asset(path: " + value + ")";
}

const char* name(OnboardingLifecycleType type) {
  switch (type) {
    case OnboardingLifecycleType::initializationStarted: return "initializationStarted";
    case OnboardingLifecycleType::initializationCompleted: return "initializationCompleted";
    case OnboardingLifecycleType::preloadStarted: return "preloadStarted";
    case OnboardingLifecycleType::preloadCompleted: return "preloadCompleted";
    case OnboardingLifecycleType::onboardingDisplayed: return "onboardingDisplayed";
    case OnboardingLifecycleType::pageLoadStarted: return "pageLoadStarted";
    case OnboardingLifecycleType::pageLoadFinished: return "pageLoadFinished";
    case OnboardingLifecycleType::webViewBecameVisible: return "webViewBecameVisible";
    case OnboardingLifecycleType::webViewProcessTerminated: return "webViewProcessTerminated";
    case OnboardingLifecycleType::webViewProcessRetry: return "webViewProcessRetry";
    case OnboardingLifecycleType::webViewProcessRecovered: return "webViewProcessRecovered";
    case OnboardingLifecycleType::fallbackTriggered: return "fallbackTriggered";
    case OnboardingLifecycleType::error: return "error";
  }
  return "error";
}

namespace {

Json ms(const OptionalDuration& d) { return d ? Json(static_cast<std::int64_t>(d->count())) : Json(nullptr); }

OnboardingLifecycleEvent make(OnboardingLifecycleType type, Json metadata) {
  return OnboardingLifecycleEvent{type, std::chrono::system_clock::now(), std::move(metadata)};
}

Json meta(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json j = Json::object();
  for (const auto& [k, v] : entries) j[k] = v;
  return j;
}

}  // namespace

using LT = OnboardingLifecycleType;

OnboardingLifecycleEvent OnboardingLifecycleEvent::initializationStarted(bool useNative) {
  return make(LT::initializationStarted, meta({{"useNative", useNative}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::initializationCompleted(OptionalDuration d, bool useNative) {
  return make(LT::initializationCompleted, meta({{"useNative", useNative}, {"durationMs", ms(d)}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::preloadStarted(const std::string& url) {
  return make(LT::preloadStarted, meta({{"url", url}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::preloadCompleted(OptionalDuration d, const std::string& url) {
  return make(LT::preloadCompleted, meta({{"url", url}, {"durationMs", ms(d)}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::onboardingDisplayed(bool wasPreloaded) {
  return make(LT::onboardingDisplayed, meta({{"wasPreloaded", wasPreloaded}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::pageLoadStarted(const std::string& url) {
  return make(LT::pageLoadStarted, meta({{"url", url}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::pageLoadFinished(OptionalDuration d, const std::string& url) {
  return make(LT::pageLoadFinished, meta({{"url", url}, {"durationMs", ms(d)}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::webViewBecameVisible(OptionalDuration d) {
  return make(LT::webViewBecameVisible, meta({{"timeSinceInitMs", ms(d)}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::webViewProcessTerminated(int attempts) {
  return make(LT::webViewProcessTerminated, meta({{"retryAttempts", attempts}, {"maxRetries", kMaxProcessRetries}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::webViewProcessRetry(int attempt) {
  return make(LT::webViewProcessRetry, meta({{"retryAttempt", attempt}, {"maxRetries", kMaxProcessRetries}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::webViewProcessRecovered(OptionalDuration d, int attempt) {
  return make(LT::webViewProcessRecovered, meta({{"retryAttempt", attempt}, {"recoveryDurationMs", ms(d)}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::fallbackTriggered(const std::string& source, const std::string& primaryError) {
  return make(LT::fallbackTriggered, meta({{"primaryError", primaryError}, {"fallbackSource", source}}));
}
OnboardingLifecycleEvent OnboardingLifecycleEvent::error(const std::string& message, const std::string& errorType) {
  return make(LT::error, meta({{"errorType", errorType}, {"errorMessage", message}}));
}

std::string OnboardingLifecycleEvent::toString() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(timestamp);
  char when[32];
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return std::string("OnboardingLifecycleEvent(type: OnboardingLifecycleType.") + name(type) + ", timestamp: " + when +
         ", metadata: " + metadata.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

namespace {

using V = OnboardingErrorEvent::Variant;

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

const char* variantName(V v) {
  switch (v) {
    case V::webviewInitialization: return "webviewInitialization";
    case V::httpResponse: return "httpResponse";
    case V::javascript: return "javascript";
    case V::contentLoading: return "contentLoading";
    case V::navigation: return "navigation";
    case V::initialization: return "initialization";
    case V::sslAuth: return "sslAuth";
    case V::processTerminated: return "processTerminated";
  }
  return "contentLoading";
}

OnboardingErrorEvent event(V v, std::string message, std::optional<std::string> error, Json fields) {
  return OnboardingErrorEvent{v, std::move(message), std::move(error), std::nullopt, std::move(fields)};
}

}  // namespace

OnboardingErrorEvent OnboardingErrorEvent::contentLoading(std::string message, std::optional<std::string> error,
                                                          std::optional<std::string> source,
                                                          std::optional<std::string> contentType) {
  return event(V::contentLoading, std::move(message), std::move(error),
               meta({{"contentType", opt(contentType)}, {"source", opt(source)}}));
}
OnboardingErrorEvent OnboardingErrorEvent::initialization(std::string message, std::optional<std::string> error,
                                                          std::optional<std::string> component) {
  return event(V::initialization, std::move(message), std::move(error), meta({{"component", opt(component)}}));
}
OnboardingErrorEvent OnboardingErrorEvent::httpResponse(std::string message, std::optional<std::string> error,
                                                        std::optional<std::string> url, std::optional<int> statusCode) {
  return event(V::httpResponse, std::move(message), std::move(error),
               meta({{"url", opt(url)}, {"statusCode", statusCode ? Json(*statusCode) : Json(nullptr)}, {"reasonPhrase", nullptr}}));
}
OnboardingErrorEvent OnboardingErrorEvent::javascript(std::string message, std::optional<std::string> error,
                                                      std::optional<std::string> jsMessage) {
  return event(V::javascript, std::move(message), std::move(error), meta({{"jsMessage", opt(jsMessage)}, {"jsSource", nullptr}}));
}
OnboardingErrorEvent OnboardingErrorEvent::sslAuth(std::string message, std::optional<std::string> error,
                                                   std::optional<std::string> platformDescription) {
  return event(V::sslAuth, std::move(message), std::move(error), meta({{"platformDescription", opt(platformDescription)}}));
}
OnboardingErrorEvent OnboardingErrorEvent::webviewInitialization(std::string message, std::optional<std::string> error) {
  return event(V::webviewInitialization, std::move(message), std::move(error), Json::object());
}
OnboardingErrorEvent OnboardingErrorEvent::navigation(std::string message, std::optional<std::string> error, int currentPageIndex,
                                                      int targetPageIndex, bool isGoingBackwards) {
  return event(V::navigation, std::move(message), std::move(error),
               meta({{"currentPageIndex", currentPageIndex}, {"targetPageIndex", targetPageIndex}, {"isGoingBackwards", isGoingBackwards}}));
}
OnboardingErrorEvent OnboardingErrorEvent::processTerminated(std::string message, std::optional<std::string> error,
                                                             int retryAttempt) {
  return event(V::processTerminated, std::move(message), std::move(error),
               meta({{"retryAttempt", retryAttempt}, {"maxRetries", kMaxProcessRetries}}));
}

std::string OnboardingErrorEvent::eventName() const {
  switch (variant) {
    case V::webviewInitialization: return "webview_initialization_error";
    case V::httpResponse: return "http_response_error";
    case V::javascript: return "javascript_error";
    case V::contentLoading: return "content_loading_error";
    case V::navigation: return "navigation_error";
    case V::initialization: return "initialization_error";
    case V::sslAuth: return "ssl_auth_error";
    case V::processTerminated: return "process_terminated_error";
  }
  return "content_loading_error";
}

OnboardingErrorCategory OnboardingErrorEvent::category() const {
  switch (variant) {
    case V::webviewInitialization: return OnboardingErrorCategory::webview;
    case V::httpResponse: return OnboardingErrorCategory::httpResponse;
    case V::javascript: return OnboardingErrorCategory::javascript;
    case V::contentLoading: return OnboardingErrorCategory::contentLoading;
    case V::navigation: return OnboardingErrorCategory::navigation;
    case V::initialization: return OnboardingErrorCategory::initialization;
    case V::sslAuth: return OnboardingErrorCategory::sslAuth;
    case V::processTerminated: return OnboardingErrorCategory::processTerminated;
  }
  return OnboardingErrorCategory::contentLoading;
}

std::string OnboardingErrorEvent::toString() const {
  std::string s = std::string("OnboardingErrorEvent.") + variantName(variant) + "(message: " + message +
                  ", originalError: " + originalError.value_or("null") + ", stackTrace: " + stackTrace.value_or("null");
  for (auto it = fields.begin(); it != fields.end(); ++it)
    s += ", " + it.key() + ": " + (it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace));
  return s + ", additionalData: null)";
}

OnboardingCompletionEvent OnboardingCompletionEvent::completed(int lastPageIndex, Json userData) {
  return {false, lastPageIndex, userData.is_object() ? std::move(userData) : Json::object()};
}

std::string OnboardingCompletionEvent::toString() const {
  return std::string("OnboardingCompletionEvent.") + (skipped ? "skipped" : "completed") +
         "(lastPageIndex: " + std::to_string(lastPageIndex) + ", userData: " + userData.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

}  // namespace tess::onboarding
