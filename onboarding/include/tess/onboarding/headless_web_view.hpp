#pragma once
// The onboarding's web view inside the app's own UI: it loads the page before it is on screen,
// says when the page is ready (or failed), hands out the view to show, recovers from crashes of
// the page's content process by reloading, and reads the older page channel "onboardingChannel".
// The protocol channel "OB3Host" of the same web view belongs to the transport, attached through
// the web-view-created hook.

#include "tess/onboarding/models.hpp"

#include <tess/runtime/future.hpp>
#include <tess/toolkit/widget.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tess::ui {
class WebViewController;
}

namespace tess::onboarding {

// How long a page may take to become ready before showing it fails.
inline constexpr std::chrono::seconds kReadyWaitLimit{45};
// The pause before reloading a page whose content process ended.
inline constexpr std::chrono::milliseconds kProcessReloadDelay{500};

class HeadlessWebViewController : public std::enable_shared_from_this<HeadlessWebViewController> {
 public:
  using ControllerFactory = std::function<std::shared_ptr<ui::WebViewController>()>;

  // `factory` builds the toolkit's web view (none: the device's).
  explicit HeadlessWebViewController(ControllerFactory factory = nullptr) : factory_(std::move(factory)) {}
  ~HeadlessWebViewController();

  std::function<Future<void>(const OnboardingCompletionEvent&)> onComplete;
  std::function<Future<void>(int)> onPageChanged;
  std::function<Future<void>(int, bool)> onBeforePageChange;
  std::function<void(const OnboardingErrorEvent&)> onError;
  std::function<void(const OnboardingLifecycleEvent&)> onLifecycleEvent;
  // Called once the web view exists, before its page loads (the facade attaches its transport).
  std::function<void(const std::shared_ptr<ui::WebViewController>&)> onWebViewCreated;
  // Debug lines.
  std::function<void(const std::string&)> onLog;

  void setLanguage(std::optional<std::string> language) { language_ = language.value_or("en"); }
  const std::string& language() const { return language_; }

  // Builds the web view and starts loading `initialUrl`; returns at once while a build runs or
  // when the web view exists. Fails when the web view cannot be built.
  Future<void> initialize(std::optional<std::string> initialUrl = std::nullopt);
  // The view, once the page is ready; fails after 45 seconds, or when the page failed to load.
  Future<ui::WidgetPtr> createReadyVisibleWebView();
  Future<void> loadHtml(std::string html);
  Future<void> navigateToNextPage();
  Future<void> navigateToPreviousPage();
  void dispose();

  // A text the page posted on "onboardingChannel" (also for tests).
  void handleOlderChannelText(const std::string& text);

  const std::shared_ptr<ui::WebViewController>& webViewController() const { return controller_; }
  bool ready() const { return ready_; }
  bool contentLoaded() const { return contentLoaded_; }
  bool mainFrameFailed() const { return mainFrameFailed_; }
  int currentPageIndex() const { return currentPageIndex_; }
  int processTerminations() const { return processTerminations_; }

 private:
  void log(const std::string& line) const;
  void emit(const OnboardingLifecycleEvent& event) const;
  void report(const OnboardingErrorEvent& event) const;
  void setReady(bool ready);
  void installDelegate();
  void handleProcessTermination();
  Future<void> waitUntilReady();
  Future<void> handleJavaScriptMessage(std::string name, std::optional<Json> data);
  Future<void> runJavaScriptMessage(std::string name, std::optional<Json> data);
  Future<void> movePage(int step);

  ControllerFactory factory_;
  std::shared_ptr<ui::WebViewController> controller_;
  std::shared_ptr<Completer<std::shared_ptr<ui::WebViewController>>> controllerCompletion_;
  bool initializing_ = false;
  bool contentLoaded_ = false;
  bool ready_ = false;
  std::map<int, std::function<void()>> readyListeners_;
  int nextListener_ = 0;
  ui::WidgetPtr view_;
  int currentPageIndex_ = 0;
  std::string language_ = "en";
  std::optional<std::string> initialUrl_;
  std::optional<std::chrono::steady_clock::time_point> pageStartTime_;
  bool becameVisible_ = false;
  bool mainFrameFailed_ = false;
  int processTerminations_ = 0;
  // Bumped by dispose: callbacks of an earlier web view find it changed and stop.
  int generation_ = 0;
};

}  // namespace tess::onboarding
