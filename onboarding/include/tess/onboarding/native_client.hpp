#pragma once
// App's side of the onboarding plug-in: the client of its channels, the native web view as the
// facade sees it, and the protocol transport over the plug-in.

#include "tess/onboarding/models.hpp"
#include "tess/onboarding/transport.hpp"

#include <tess/runtime/future.hpp>
#include <tess/runtime/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::onboarding {

// The longest wait for the plug-in's preload; a preload that never ends counts as failed.
inline constexpr std::chrono::seconds kPreloadWaitLimit{45};

// The plug-in's channels "orvi_onboarding", "orvi_onboarding/events" and "orvi_onboarding/ob3".
class OrviOnboardingPlatform {
 public:
  // The messenger the channels use (null: the default one); tests set a fake and reset.
  static void setMessenger(ui::BinaryMessenger* messenger);
  static void reset();

  static Future<void> showOnboarding(const std::string& languageCode, const std::string& url);
  static Future<void> preloadOnboarding(const std::string& languageCode, const std::string& url);
  static Future<bool> waitForPreloadCompletion();
  static Future<bool> isPreloadReady();
  static Future<void> dismissOnboarding();
  static Future<void> disableAutoReloadOnProcessTermination();
  static Future<void> setProtocolEnabled(bool enabled);
  static Future<bool> ob3Evaluate(const std::string& script);
  static Stream<JsMessage> events();
  static Stream<std::string> ob3Events();
};

class NativeWebViewController : public std::enable_shared_from_this<NativeWebViewController> {
 public:
  std::string languageCode = "en";
  std::optional<std::string> contentUri;
  int currentPageIndex = 0;
  std::function<Future<void>(const OnboardingCompletionEvent&)> onComplete;
  std::function<Future<void>(int)> onPageChanged;
  std::function<Future<void>(int, bool)> onBeforePageChange;
  std::function<void(const OnboardingErrorEvent&)> onError;
  std::function<void(const std::string&)> onLog;
  std::function<void(const OnboardingLifecycleEvent&)> onLifecycleEvent;

  void initialize(const std::string& uri);
  Future<void> preload();
  Future<void> show();
  // Bounded: false when the plug-in has not answered within the limit.
  Future<bool> waitForPreloadCompletion();
  Future<bool> isPreloadReady();
  void dispose();

  // One event of "orvi_onboarding/events" (also for tests).
  void handleEvent(const JsMessage& message);
  int processTerminationCount() const { return processTerminationCount_; }

 private:
  void log(const std::string& line) const;
  void emit(const OnboardingLifecycleEvent& event) const;
  void emitError(const OnboardingErrorEvent& event) const;
  Future<void> runEvent(const JsMessage& message);

  std::optional<StreamSubscription<JsMessage>> events_;
  std::optional<std::chrono::steady_clock::time_point> pageStartTime_;
  int processTerminationCount_ = 0;
  std::optional<std::chrono::steady_clock::time_point> recoveryStartTime_;
};

class NativeWebViewTransport final : public BufferedTransport {
 public:
  static std::shared_ptr<NativeWebViewTransport> create(OnboardingLogger logger);
  explicit NativeWebViewTransport(OnboardingLogger logger) : BufferedTransport(std::move(logger)) {}

 protected:
  void deliver(const Json& message) override;
  void disposeTransport() override;

 private:
  std::optional<StreamSubscription<std::string>> subscription_;
};

}  // namespace tess::onboarding
