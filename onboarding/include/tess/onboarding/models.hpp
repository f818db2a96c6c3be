/*
 * Describes a content source and the events of an onboarding run as plain values that can be
 * copied, compared and printed. Static factories name each case and take the details that belong
 * to it, so callers need not fill the structs by hand. Lifecycle and error events keep a few
 * common members and put case-specific details in a Json object. Json here is the ordered variant,
 * so equality of two events also depends on the order in which their keys were inserted.
 */
#pragma once
// The values the onboarding package hands to the app: where the page comes from, the lifecycle
// and error reports of a run, and the completion of a run.

#include "tess/onboarding/protocol.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace tess::onboarding {

inline constexpr const char* kFallbackAssetPath = "assets/onboarding/tessivane-fallback-14.3.html";
inline constexpr int kMaxProcessRetries = 2;

// The kind decides how value is read, and equality compares both: remote("a") and asset("a")
// differ although their text is the same.
struct ContentSource {
  enum class Kind { remote, asset };
  Kind kind = Kind::remote;
  std::string value;  // the url, or the asset's path

  static ContentSource remote(std::string url) { return {Kind::remote, std::move(url)}; }
  static ContentSource asset(std::string path) { return {Kind::asset, std::move(path)}; }
  // An ordinary asset source with no mark of its own, so it compares equal to
  // asset(kFallbackAssetPath).
  static ContentSource fallback() { return asset(kFallbackAssetPath); }
  bool operator==(const ContentSource&) const = default;
  // "ContentSource.remote(url: …)" or "ContentSource.asset(path: …)".
  std::string toString() const;
};

enum class OnboardingLifecycleType {
  initializationStarted, initializationCompleted, preloadStarted, preloadCompleted, onboardingDisplayed,
  pageLoadStarted, pageLoadFinished, webViewBecameVisible, webViewProcessTerminated, webViewProcessRetry,
  webViewProcessRecovered, fallbackTriggered, error
};
const char* name(OnboardingLifecycleType type);

using OptionalDuration = std::optional<std::chrono::milliseconds>;

struct OnboardingLifecycleEvent {
  OnboardingLifecycleType type;
  // Wall-clock time, which can jump when the device's clock is set; elapsed times are therefore
  // passed to the factories separately. It also takes part in equality, so two events alike in
  // type and metadata still differ when their timestamps do.
  std::chrono::system_clock::time_point timestamp;
  // Null until assigned, unlike the Json members of the error and completion events, which start
  // as empty objects.
  Json metadata;

  static OnboardingLifecycleEvent initializationStarted(bool useNative);
  static OnboardingLifecycleEvent initializationCompleted(OptionalDuration duration, bool useNative);
  static OnboardingLifecycleEvent preloadStarted(const std::string& url);
  static OnboardingLifecycleEvent preloadCompleted(OptionalDuration duration, const std::string& url);
  static OnboardingLifecycleEvent onboardingDisplayed(bool wasPreloaded);
  static OnboardingLifecycleEvent pageLoadStarted(const std::string& url);
  static OnboardingLifecycleEvent pageLoadFinished(OptionalDuration duration, const std::string& url);
  static OnboardingLifecycleEvent webViewBecameVisible(OptionalDuration sinceInit);
  static OnboardingLifecycleEvent webViewProcessTerminated(int retryAttempts);
  static OnboardingLifecycleEvent webViewProcessRetry(int retryAttempt);
  static OnboardingLifecycleEvent webViewProcessRecovered(OptionalDuration recovery, int retryAttempt);
  static OnboardingLifecycleEvent fallbackTriggered(const std::string& fallbackSource, const std::string& primaryError);
  static OnboardingLifecycleEvent error(const std::string& message, const std::string& errorType);

  bool operator==(const OnboardingLifecycleEvent&) const = default;
  std::string toString() const;
};

enum class OnboardingErrorCategory {
  webview, httpResponse, javascript, contentLoading, navigation, initialization, sslAuth, processTerminated
};

// One struct serves all variants: what they share sits in members, the rest goes into fields by
// name. A new variant needs an enumerator, a factory and a matching category.
struct OnboardingErrorEvent {
  enum class Variant {
    webviewInitialization, httpResponse, javascript, contentLoading, navigation, initialization, sslAuth,
    processTerminated
  };
  Variant variant = Variant::contentLoading;
  std::string message;
  // Holding text rather than an exception_ptr lets the defaulted equality compare what the error
  // says; two exception_ptrs are equal only when they refer to the same exception object.
  std::optional<std::string> originalError;  // the error's text form
  std::optional<std::string> stackTrace;
  // The variant's own fields, by name, in the variant's order.
  Json fields = Json::object();

  static OnboardingErrorEvent contentLoading(std::string message, std::optional<std::string> error,
                                             std::optional<std::string> source, std::optional<std::string> contentType = std::nullopt);
  static OnboardingErrorEvent initialization(std::string message, std::optional<std::string> error,
                                             std::optional<std::string> component = std::nullopt);
  // The status code is optional, so a caller that has none can pass nullopt rather than a made-up
  // number.
  static OnboardingErrorEvent httpResponse(std::string message, std::optional<std::string> error,
                                           std::optional<std::string> url, std::optional<int> statusCode);
  static OnboardingErrorEvent javascript(std::string message, std::optional<std::string> error,
                                         std::optional<std::string> jsMessage);
  static OnboardingErrorEvent sslAuth(std::string message, std::optional<std::string> error,
                                      std::optional<std::string> platformDescription);
  static OnboardingErrorEvent webviewInitialization(std::string message, std::optional<std::string> error);
  static OnboardingErrorEvent navigation(std::string message, std::optional<std::string> error, int currentPageIndex,
                                         int targetPageIndex, bool isGoingBackwards);
  static OnboardingErrorEvent processTerminated(std::string message, std::optional<std::string> error, int retryAttempt);

  std::string eventName() const;
  OnboardingErrorCategory category() const;
  bool operator==(const OnboardingErrorEvent&) const = default;
  std::string toString() const;
};

struct OnboardingCompletionEvent {
  bool skipped = false;
  int lastPageIndex = 0;
  Json userData = Json::object();

  static OnboardingCompletionEvent completed(int lastPageIndex, Json userData);
  // Takes no user data, so answers given before the skip are not carried: skip(3) yields skipped
  // true, lastPageIndex 3 and an empty object. The braces fill the members by position, so
  // reordering them means changing this line too.
  static OnboardingCompletionEvent skip(int lastPageIndex) { return {true, lastPageIndex, Json::object()}; }
  bool operator==(const OnboardingCompletionEvent&) const = default;
  std::string toString() const;
};

}  // namespace tess::onboarding
