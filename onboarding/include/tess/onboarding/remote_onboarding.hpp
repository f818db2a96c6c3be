#pragma once
// The onboarding package's one entry point, process-wide: it prepares the onboarding page ahead of
// time in a hidden web view, shows it when asked, falls back once to the packaged page when the
// page fails, attaches a protocol host when protocol v1 is on, and ends a run by marking the
// onboarding complete.

#include "tess/onboarding/content.hpp"
#include "tess/onboarding/models.hpp"
#include "tess/onboarding/onboarding_host.hpp"

#include <tess/runtime/future.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tess::ui {
class BuildContext;
class WebViewController;
}

namespace tess::onboarding {

struct RemoteOnboardingConfig {
  ContentSource contentSource;
  ContentSource fallbackSource = ContentSource::fallback();
  std::shared_ptr<OnboardingStatusManager> statusManager;
  std::optional<std::string> language;
  // true: the plug-in's web view; false: the app's own web view, shown in a dialog route.
  bool useNativeWebView = true;
  std::function<void(const OnboardingErrorEvent&)> onError;
  std::function<void(const OnboardingLifecycleEvent&)> onLifecycleEvent;
  // Its presence switches protocol v1 on.
  std::shared_ptr<const OnboardingHostDelegate> hostDelegate;
  std::optional<HostContext> hostContext;
  std::function<void(const std::string&)> onProtocolFlow;
  // How page texts and packaged pages are read.
  ContentClient contentClient;
};

struct ShowCallbacks {
  std::function<Future<void>(const OnboardingCompletionEvent&)> onComplete;
  std::function<Future<void>(int)> onPageChange;
  std::function<Future<void>(int, bool)> onBeforePageChange;
  // Where the app's own web view is shown (its root navigator), and whether that place is still
  // on screen; the plug-in's web view needs neither.
  ui::BuildContext* context = nullptr;
  std::function<bool()> contextMounted;
};

class RemoteOnboarding {
 public:
  // Completes when the preparation has ended; never fails. Concurrent callers share one.
  static Future<void> initialize(RemoteOnboardingConfig config);
  static Future<bool> ensureWebViewPreload(bool forceRefresh = false);
  // Completes once the onboarding is on screen; fails when no page can be shown.
  static Future<void> showOnboarding(ShowCallbacks callbacks);
  static void dispose();
  static std::shared_ptr<OnboardingHost> activeHost();
  static bool initialized();

  // The logger (text, isError); the default writes the debug log with the package's prefixes.
  static void setLogger(OnboardingLogger logger);
  // The pause between the older channel's completion and marking the onboarding complete.
  static std::chrono::milliseconds completionDelay();
  // Forgets everything, the configuration included (tests).
  static void resetForTesting();
  // How the app's own web views are built (tests; none: the device's).
  static void setWebViewFactory(std::function<std::shared_ptr<ui::WebViewController>()> factory);
};

}  // namespace tess::onboarding
