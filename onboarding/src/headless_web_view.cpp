/*
 * Drives one hidden web view from creation to disposal: it loads an address or HTML text, follows
 * the page's events and carries out the messages of the older channel. initialize() builds the
 * view and registers channels before asking for the page; the delegate's events then set ready_,
 * mainFrameFailed_ and contentLoaded_, on which createReadyVisibleWebView() bases its answer.
 * Ready means that waiting is over, not that the page loaded, so the failure flag is set before
 * listeners are released. dispose() raises generation_, which makes the delegate's callbacks from
 * the earlier view fall silent.
 */
#include "tess/onboarding/headless_web_view.hpp"

#include "tess/onboarding/content.hpp"
#include "tess/onboarding/onboarding_host.hpp"
#include "tess/onboarding/transport.hpp"

#include <tess/runtime/dev_log.hpp>
#include <tess/runtime/errors.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/toolkit/web_view_controller.hpp>

#include <cctype>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tess::onboarding {

// Named apart: the package's sources are compiled in batches.
namespace headless_detail {

using Clock = std::chrono::steady_clock;

// No start time gives no duration. The steady clock keeps the result free of changes to the system
// time.
OptionalDuration elapsedSince(const std::optional<Clock::time_point>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *t);
}

// "H:MM:SS.ffffff", as durations are written in the page's error texts.
std::string durationText(std::chrono::microseconds d) {
  // Each unit is what remains after the larger ones: 90,500,000 microseconds give 0 hours, 1
  // minute, 30 seconds and 500,000 microseconds, written "0:01:30.500000".
  const auto total = d.count();
  const auto hours = total / 3'600'000'000LL;
  const auto minutes = (total / 60'000'000LL) % 60;
  const auto seconds = (total / 1'000'000LL) % 60;
  const auto micros = total % 1'000'000LL;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%06lld", static_cast<long long>(hours), static_cast<long long>(minutes),
                static_cast<long long>(seconds), static_cast<long long>(micros));
  return buffer;
}

// "scheme://host:port" of an absolute http(s) address, lower-cased; empty for anything else.
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  std::string origin = url.substr(0, url.find_first_of("/?#", scheme + 3));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) return "";
  return origin;
}

// The page may move within its own origin only; a packaged page (a relative address) within the
// packaged onboarding pages.
bool navigationAllowed(const std::optional<std::string>& initialUrl, const std::string& url) {
  const std::string target = originOf(url);
  // An address that is not http(s) has no origin and is refused, and so is everything while no
  // initial address is known, as after loadHtml() has built the view itself.
  if (target.empty() || !initialUrl) return false;
  const std::string home = originOf(*initialUrl);
  if (!home.empty()) return home == target;
  const std::string path = url.substr(target.size());
  // The path decides for a packaged page: one starting "/assets/onboarding/" passes,
  // "/assets/other/x.html" does not. Refusing ".." keeps a path from climbing out of that folder
  // after the prefix has matched.
  return path.rfind("/assets/onboarding/", 0) == 0 && path.find("..") == std::string::npos;
}

}  // namespace headless_detail

using headless_detail::Clock;
using headless_detail::durationText;
using headless_detail::navigationAllowed;
using headless_detail::elapsedSince;

HeadlessWebViewController::~HeadlessWebViewController() {
  if (controller_) controller_->dispose();
}

void HeadlessWebViewController::log(const std::string& line) const {
  if (onLog) onLog(line);
  else devLog(line, "OrviOnboarding");
}

void HeadlessWebViewController::emit(const OnboardingLifecycleEvent& event) const {
  if (onLifecycleEvent) onLifecycleEvent(event);
}

void HeadlessWebViewController::report(const OnboardingErrorEvent& event) const {
  if (onError) onError(event);
}

// Passing false only lowers the flag; passing true also releases the calls that wait in
// waitUntilReady().
void HeadlessWebViewController::setReady(bool ready) {
  ready_ = ready;
  if (!ready) return;
  // A copy: listeners remove themselves.
  auto listeners = readyListeners_;
  for (auto& [id, listener] : listeners)
    if (listener) listener();
}

Future<void> HeadlessWebViewController::initialize(std::optional<std::string> initialUrl) {
  // A second call while the view is being built, or once it exists, returns at once and ignores
  // its address; it does not wait for the first call.
  if (initializing_ || controller_) co_return;
  // Holds the object alive across the suspensions below, even if the owner lets go of it
  // meanwhile.
  auto self = shared_from_this();
  initializing_ = true;
  mainFrameFailed_ = false;
  controllerCompletion_ = std::make_shared<Completer<std::shared_ptr<ui::WebViewController>>>();
  auto completion = controllerCompletion_;
  initialUrl_ = initialUrl;
  std::exception_ptr failure;
  try {
    auto controller = factory_ ? factory_() : ui::WebViewController::create();
    if (!controller) throw StateError("No web view could be built");
    controller->setJavaScriptUnrestricted(true);
    controller->setUserAgent("OrviOnboarding WebView");
    controller->setTransparentBackground(true);
    controller_ = controller;
    installDelegate();
    // The page's channel objects are made when it loads: the older channel and the protocol's
    // transport (through the hook) are registered before the page is asked for.
    std::weak_ptr<HeadlessWebViewController> weak = self;
    // The channel handler remembers the generation it was made in. After dispose() the numbers
    // differ, so a late message from the old page is ignored.
    const int generation = generation_;
    auto registering = controller->addJavaScriptChannel(kOlderChannelName, [weak, generation](const std::string& text) {
      auto me = weak.lock();
      if (me && me->generation_ == generation) me->handleOlderChannelText(text);
    });
    co_await registering;
    if (onWebViewCreated) onWebViewCreated(controller);
    // Completed once the channels are in place but before the page is asked for, so those who
    // await it get a usable controller and do not wait for the load.
    if (!completion->isCompleted()) completion->complete(controller);
    const std::string url = initialUrl.value_or("about:blank");
    if (url.rfind("file://", 0) == 0) {
      auto loading = controller->loadFile(url.substr(7));
      co_await loading;
    } else if (url != "about:blank") {
      std::weak_ptr<HeadlessWebViewController> weakSelf = self;
      // The request is not awaited, so initialize() can finish before the page has loaded. A
      // failure is handled here: the failure flag goes up before setReady(), because a released
      // waiter reads it next.
      controller->loadRequest(url)
          .catchError([weakSelf](std::exception_ptr error) {
            auto me = weakSelf.lock();
            if (!me) return;
            me->log("WebView could not ask for the page: " + describeError(error));
            me->mainFrameFailed_ = true;
            me->setReady(true);
            me->report(OnboardingErrorEvent::contentLoading("WebView error: " + describeError(error), describeError(error), std::nullopt));
          })
          .ignore();
    }
    initializing_ = false;
  } catch (...) {
    failure = std::current_exception();
  }
  // The caller gets the error rethrown, and those awaiting the completion get the same one, unless
  // it was already completed. A file that fails to load comes after that point and reaches only
  // the caller and onError.
  if (failure) {
    initializing_ = false;
    const std::string text = describeError(failure);
    report(OnboardingErrorEvent::webviewInitialization("Failed to initialize headless WebView: " + text, text));
    if (!completion->isCompleted()) completion->completeError(failure);
    std::rethrow_exception(failure);
  }
}

void HeadlessWebViewController::installDelegate() {
  std::weak_ptr<HeadlessWebViewController> weak = weak_from_this();
  const int generation = generation_;
  // Gives the controller only while it exists and has not been disposed since the delegate was
  // installed. The weak reference also avoids a cycle, since controller_ owns these callbacks.
  auto live = [weak, generation]() -> std::shared_ptr<HeadlessWebViewController> {
    auto me = weak.lock();
    return me && me->generation_ == generation ? me : nullptr;
  };
  ui::NavigationDelegate d;
  d.onProgress = [live](int percent) {
    if (auto me = live()) me->log("WebView loading: " + std::to_string(percent) + "%");
  };
  d.onPageStarted = [live](const std::string& url) {
    auto me = live();
    if (!me) return;
    me->log("WebView loading page: " + url);
    // Remembered for the load time that onPageFinished sends; a reload or a move to another page
    // starts it afresh.
    me->pageStartTime_ = Clock::now();
    me->emit(OnboardingLifecycleEvent::pageLoadStarted(url));
  };
  d.onPageFinished = [live](const std::string& url) {
    auto me = live();
    if (!me) return;
    me->log("WebView loaded page: " + url);
    me->setReady(true);
    // The content counts as loaded only when the finished address equals the initial one exactly
    // and no failure came before. Other finished pages still make the view ready.
    if (me->initialUrl_ && url == *me->initialUrl_ && !me->mainFrameFailed_) me->contentLoaded_ = true;
    const OptionalDuration loaded = elapsedSince(me->pageStartTime_);
    me->emit(OnboardingLifecycleEvent::pageLoadFinished(loaded, url));
    // The visible event accompanies the first finished page and is not repeated for later ones.
    if (!me->becameVisible_) {
      me->becameVisible_ = true;
      me->emit(OnboardingLifecycleEvent::webViewBecameVisible(loaded));
    }
  };
  d.onWebResourceError = [live](const ui::WebResourceError& e) {
    auto me = live();
    if (!me) return;
    const std::string code = std::to_string(e.errorCode);
    me->log("WebView error: " + e.description + ", errorType: " + e.errorType + ", errorCode: " + code +
            ", isMainFrame: " + (e.isForMainFrame ? "true" : "false"));
    // A lost content process is handled apart and returns early, since a reload may still bring
    // the page back; marking the page failed now would end the waits too soon.
    if (e.errorType == "webContentProcessTerminated") {
      me->log("\U0001F534 WebView content process terminated! Attempting recovery...");
      me->handleProcessTermination();
      return;
    }
    // A failing sub-frame counts like the main frame: the page cannot work without it.
    me->mainFrameFailed_ = true;
    // Releases the waiters at once, so that they see the failure instead of running into the time
    // limit.
    me->setReady(true);
    const std::string message = "WebView error: " + e.description + ", URL: " + e.url.value_or("null") + ", Error Code: " + code +
                                ", Error Type: " + e.errorType;
    me->report(OnboardingErrorEvent::contentLoading(message, e.description, std::nullopt));
  };
  d.onHttpError = [live](const ui::HttpResponseError& e) {
    auto me = live();
    if (!me) return;
    const std::string url = e.url.value_or("null");
    // An HTTP error status is only reported; it changes neither ready_ nor mainFrameFailed_.
    const std::string message = "WebView HTTP error, URL: " + url + ", Status Code: " + std::to_string(e.statusCode);
    me->log(message);
    me->report(OnboardingErrorEvent::httpResponse(message, message, url, e.statusCode));
  };
  d.onSslAuthError = [live](const std::string& error) {
    auto me = live();
    if (!me) return;
    me->log("WebView SSL error: " + error);
    me->report(OnboardingErrorEvent::sslAuth("WebView SSL error: " + error, error, error));
  };
  d.onNavigationRequest = [live](const std::string& url) {
    auto me = live();
    // Once the controller is gone or disposed, further navigation is refused.
    if (!me) return false;
    const bool allowed = navigationAllowed(me->initialUrl_, url);
    if (!allowed) me->log("WebView navigation off the onboarding page blocked: " + url);
    return allowed;
  };
  controller_->setNavigationDelegate(std::move(d));
  controller_->setOnConsoleMessage([live](const ui::WebViewConsoleMessage& m) {
    auto me = live();
    // Only messages of the error level become error events; warnings and plain output are dropped.
    if (!me || m.level != ui::ConsoleLevel::error) return;
    const std::string message = "JavaScript console error: " + m.message;
    me->log(message);
    me->report(OnboardingErrorEvent::javascript(message, message, m.message));
  });
}

void HeadlessWebViewController::handleProcessTermination() {
  // Counts terminations since the last successful reload or dispose(). If the limit were 2, the
  // first and second would each schedule a reload and a third in a row would end in failure.
  processTerminations_ += 1;
  const int count = processTerminations_;
  if (count <= kMaxProcessRetries) {
    emit(OnboardingLifecycleEvent::webViewProcessRetry(count));
    std::weak_ptr<HeadlessWebViewController> weak = weak_from_this();
    const int generation = generation_;
    Timer::run(kProcessReloadDelay, [weak, generation, count] {
      auto me = weak.lock();
      // The view may have been disposed during the delay; then there is nothing left to reload.
      if (!me || me->generation_ != generation || !me->controller_) return;
      const auto started = Clock::now();
      me->controller_->reload()
          .then([weak, generation, started, count] {
            auto again = weak.lock();
            if (!again || again->generation_ != generation) return;
            // A completed reload clears the count, giving a later termination the full number of
            // retries again. The event carries the captured count, since the member is already
            // zero.
            again->processTerminations_ = 0;
            again->emit(OnboardingLifecycleEvent::webViewProcessRecovered(elapsedSince(started), count));
          })
          .catchError([weak](std::exception_ptr error) {
            if (auto again = weak.lock()) again->log("WebView reload failed: " + describeError(error));
          })
          .ignore();
    });
    return;
  }
  emit(OnboardingLifecycleEvent::webViewProcessTerminated(count));
  report(OnboardingErrorEvent::processTerminated("WebView content process terminated after " + std::to_string(count) + " attempts",
                                                 "webContentProcessTerminated", count));
  // The retries are used up. The flag is set before setReady() so that released waiters fail with
  // it rather than take the view for usable.
  mainFrameFailed_ = true;
  setReady(true);
}

// Completes at once when ready, otherwise with the next setReady(true), or fails after
// kReadyWaitLimit. A failed page also completes it, so callers must look at mainFrameFailed_
// afterwards.
Future<void> HeadlessWebViewController::waitUntilReady() {
  if (ready_) return Future<void>::value();
  auto done = std::make_shared<Completer<void>>();
  // The id lets one waiter remove its own listener and leave the others in place.
  const int id = nextListener_++;
  readyListeners_[id] = [done] {
    if (!done->isCompleted()) done->complete();
  };
  std::weak_ptr<HeadlessWebViewController> weak = weak_from_this();
  // Runs after every outcome, and on a timeout possibly twice, which does no harm because erasing
  // an absent id does nothing. The weak reference allows the controller to go away during the
  // wait.
  auto forget = [weak, id] {
    if (auto me = weak.lock()) me->readyListeners_.erase(id);
  };
  return done->future()
      .timeout(kReadyWaitLimit,
               [forget]() -> Future<void> {
                 forget();
                 const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(kReadyWaitLimit);
                 return Future<void>::error(std::make_exception_ptr(
                     TimeoutException("WebView did not become ready within " + durationText(limit), limit)));
               })
      .whenComplete(forget);
}

// Gives the widget once the page is ready and has not failed. Failures are reported and rethrown;
// a missing controller is reported twice, first by itself and then by the general handler.
Future<ui::WidgetPtr> HeadlessWebViewController::createReadyVisibleWebView() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  ui::WidgetPtr view;
  try {
    if (!controller_) {
      report(OnboardingErrorEvent::webviewInitialization("Headless WebView not initialized", "Headless WebView not initialized"));
      throw StateError("Headless WebView not initialized");
    }
    // The widget is made once and kept until dispose(), so repeated calls give the same one.
    if (!view_) view_ = ui::WebViewWidget(controller_);
    if (!ready_) {
      auto waiting = waitUntilReady();
      co_await waiting;
    }
    // Checked after the wait, because a load error or a lost process also ends the wait.
    if (mainFrameFailed_) throw StateError("WebView main frame failed to load content");
    view = view_;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    report(OnboardingErrorEvent::webviewInitialization("Error creating ready visible WebView: " + text, text));
    std::rethrow_exception(failure);
  }
  co_return view;
}

Future<void> HeadlessWebViewController::loadHtml(std::string html) {
  auto self = shared_from_this();
  // The language is set before the first suspension, so a later change of language_ does not
  // affect this page.
  const std::string page = replaceHtmlLang(html, language_);
  // Both flags are lowered because the text is to replace whatever the view holds; a new
  // createReadyVisibleWebView() call then waits for it.
  contentLoaded_ = false;
  ready_ = false;
  std::shared_ptr<ui::WebViewController> controller = controller_;
  if (!controller) {
    std::exception_ptr building;
    try {
      // With no address, initialize() builds the view and its channels but loads nothing, leaving
      // the view free for this text.
      auto initializing = initialize(std::nullopt);
      co_await initializing;
    } catch (...) {
      building = std::current_exception();
    }
    if (building) {
      report(OnboardingErrorEvent::webviewInitialization("Error getting WebView controller: " + describeError(building),
                                                         describeError(building)));
    } else if (controllerCompletion_) {
      // initialize() returns at once when another call is already building the view; awaiting the
      // shared completion covers that case.
      std::exception_ptr waitingFailure;
      try {
        auto waiting = controllerCompletion_->future();
        co_await waiting;
      } catch (...) {
        waitingFailure = std::current_exception();
      }
      if (waitingFailure)
        report(OnboardingErrorEvent::webviewInitialization("Error waiting for WebView controller: " + describeError(waitingFailure),
                                                           describeError(waitingFailure)));
    }
    // Read again, because the view may have been built, or disposed, during the waits above.
    controller = controller_;
  }
  if (!controller) {
    report(OnboardingErrorEvent::contentLoading("Failed to load HTML: WebView controller not available",
                                                "WebView controller not available", std::nullopt));
    co_return;
  }
  // Another load can have finished or claimed the view while this call was suspended; then this
  // text is not loaded over it.
  if (contentLoaded_) co_return;
  std::exception_ptr failure;
  try {
    // Set before the load is awaited, so that another loadHtml() call resuming meanwhile stops at
    // the check above. ready_ is lowered once more because an event during the waits may have
    // raised it.
    contentLoaded_ = true;
    ready_ = false;
    auto loading = controller->loadHtmlString(page);
    co_await loading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    report(OnboardingErrorEvent::contentLoading("Error loading HTML content: " + text, text, std::nullopt));
    std::rethrow_exception(failure);
  }
}

void HeadlessWebViewController::handleOlderChannelText(const std::string& text) {
  if (text.empty()) return;
  // A text that is not a message object is taken whole as the name, so a bare nextPage works like
  // {"message": "nextPage"}.
  const JsMessage message = JsMessage::decode(text);
  handleJavaScriptMessage(message.message, message.data).ignore();
}

// Does not pass failures on, which is why the channel handler can ignore the future. A page move
// that fails is reported twice: as a navigation error by movePage() and as a JavaScript error
// here.
Future<void> HeadlessWebViewController::handleJavaScriptMessage(std::string name, std::optional<Json> data) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    auto running = runJavaScriptMessage(name, data);
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    // Nothing goes back to the page: the failure is only reported.
    report(OnboardingErrorEvent::javascript("Error handling JavaScript message \"" + name + "\": " + text, text, name));
  }
}

// Carries out one message by its name. Unknown names do nothing, and a name whose callback is not
// set ends quietly; errors are left to handleJavaScriptMessage().
Future<void> HeadlessWebViewController::runJavaScriptMessage(std::string name, std::optional<Json> data) {
  if (name == "complete") {
    // Data that is missing or not an object becomes an empty object, so the completion event
    // carries an object in each case.
    Json userData = data && data->is_object() ? *data : Json::object();
    if (!onComplete) co_return;
    auto completing = onComplete(OnboardingCompletionEvent::completed(currentPageIndex_, std::move(userData)));
    co_await completing;
  } else if (name == "nextPage") {
    auto moving = movePage(1);
    co_await moving;
  } else if (name == "previousPage") {
    auto moving = movePage(-1);
    co_await moving;
  } else if (name == "pageView") {
    // Without a pageIndex, or with null, the current page is used. The number 3 is passed on as it
    // is, while "3" or 3.5 is an error. The index goes to the callback and does not change
    // currentPageIndex_.
    int index = currentPageIndex_;
    if (data && data->is_object() && data->contains("pageIndex")) {
      const Json& value = (*data)["pageIndex"];
      if (value.is_number_integer()) index = value.get<int>();
      else if (!value.is_null()) throw std::invalid_argument("pageIndex is not an integer: " + value.dump());
    }
    if (!onPageChanged) co_return;
    auto changing = onPageChanged(index);
    co_await changing;
  } else if (name == "beforePageChange") {
    if (!onBeforePageChange) co_return;
    // A missing or non-boolean value counts as moving forwards; unlike pageIndex, it raises no
    // error.
    bool backwards = false;
    if (data && data->is_object() && data->contains("isGoingBackwards") && (*data)["isGoingBackwards"].is_boolean())
      backwards = (*data)["isGoingBackwards"].get<bool>();
    auto changing = onBeforePageChange(currentPageIndex_, backwards);
    co_await changing;
  } else if (name == "haptic") {
    // Light is the default and also covers unknown texts: "heavy" gives heavy, "soft" gives light,
    // and the number 2 is an error.
    HapticType type = HapticType::light;
    if (data && data->is_object() && data->contains("impact")) {
      const Json& impact = (*data)["impact"];
      if (!impact.is_string() && !impact.is_null()) throw std::invalid_argument("impact is not a text: " + impact.dump());
      if (impact == "medium") type = HapticType::medium;
      else if (impact == "heavy") type = HapticType::heavy;
    }
    playHaptic(type);
  }
}

// The index moves before the callback runs: from page 2 with step 1 it becomes 3 and onPageChanged
// gets 3. If that fails, the event names 2 and 3 and the error goes on to the caller. Without a
// callback the index still moves.
Future<void> HeadlessWebViewController::movePage(int step) {
  const int before = currentPageIndex_;
  currentPageIndex_ = before + step;
  if (!onPageChanged) co_return;
  std::exception_ptr failure;
  try {
    auto changing = onPageChanged(currentPageIndex_);
    co_await changing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    report(OnboardingErrorEvent::navigation(
        std::string(step > 0 ? "Error navigating to next page: " : "Error navigating to previous page: ") + text, text, before,
        before + step, step < 0));
    std::rethrow_exception(failure);
  }
}

Future<void> HeadlessWebViewController::navigateToNextPage() { return movePage(1); }
Future<void> HeadlessWebViewController::navigateToPreviousPage() { return movePage(-1); }

void HeadlessWebViewController::dispose() {
  // Raised first, so that events the old view sends while it is being torn down are already out of
  // date.
  ++generation_;
  if (controller_) controller_->dispose();
  controller_.reset();
  contentLoaded_ = false;
  mainFrameFailed_ = false;
  processTerminations_ = 0;
  ready_ = false;
  // The waiters are dropped without being completed; a wait still open ends through its time
  // limit.
  readyListeners_.clear();
  view_ = nullptr;
  currentPageIndex_ = 0;
  // The callbacks are let go along with whatever they hold, so an operation still suspended here
  // finds none to call when it resumes. They must be set again before the object is used for
  // another run.
  onComplete = nullptr;
  onPageChanged = nullptr;
  onBeforePageChange = nullptr;
  onError = nullptr;
  onLifecycleEvent = nullptr;
}

}  // namespace tess::onboarding
