/*
 * Runs an onboarding from remote content, in the plug-in's native web view or in the app's own
 * inside a dialog route, as the config chooses. An initialize() call must finish first: it looks
 * up the content address and prepares the web view. showOnboarding() then waits for a ready page,
 * turns to the fallback source if there is none, and presents it. Errors pass through handleError,
 * which tells the app and may swap a page on screen for the fallback page. A run completes through
 * the protocol host or the older completion callback, and both paths share one static State.
 */
#include "tess/onboarding/remote_onboarding.hpp"

#include "tess/onboarding/headless_web_view.hpp"
#include "tess/onboarding/native_client.hpp"

#include <tess/runtime/dev_log.hpp>
#include <tess/runtime/errors.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/web_view_controller.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace tess::onboarding {

namespace {

// Pause on the older channel between the app's completion callback and the marking;
// completionDelay() hands it out as 2000 ms.
constexpr std::chrono::seconds kCompletionDelay{2};

// State of the whole facade, one instance per process. It holds no lock, and coroutines read and
// write it across their awaits, so a value checked before a co_await may have changed after it.
struct State {
  std::optional<RemoteOnboardingConfig> config;
  OnboardingLogger logger;
  // Kept apart from logger because prepare() assigns logger anew from defaultLogger(); without
  // this copy, a logger set by the app would be lost at the next initialization.
  OnboardingLogger loggerOverride;
  std::function<void(const OnboardingErrorEvent&)> onError;
  std::function<void(const OnboardingLifecycleEvent&)> onLifecycle;
  std::shared_ptr<OnboardingStatusManager> statusManager;
  bool initialized = false;
  // The initialization now running, which further initialize() calls join; empty when none is
  // pending.
  std::optional<Future<void>> inFlight;
  // Raised by each new initialization and by dispose(), so that a run that ends late can tell it
  // is no longer the current one and leaves inFlight alone.
  int inFlightToken = 0;
  std::chrono::steady_clock::time_point start;
  std::shared_ptr<RemoteContentService> content;
  std::shared_ptr<NativeWebViewController> native;
  // Present and not completed means a native preload is running. Resetting it lets
  // startNativePreloading() begin a new one at once.
  std::shared_ptr<Completer<bool>> nativePreload;
  // Limits attemptFallback() to one address request; cleared by prepare(), show() and dispose().
  bool fallbackAttempted = false;
  // Set at the first page change. From then on a blocking error is still reported, but no longer
  // replaces the page the user is working through.
  bool pageSeen = false;
  // Limits switchToFallback() to one swap per show. It is separate from fallbackAttempted, so a
  // show that asked for a fallback address while preparing may still swap later.
  bool fallbackActive = false;
  // A show has begun in this run, and its page is on screen.
  bool runActive = false;
  bool displayed = false;
  ShowCallbacks callbacks;
  std::shared_ptr<OnboardingHost> host;
  // The app's own web view: its controller, the ready view, the running preload and the dialog
  // route that shows it.
  std::shared_ptr<HeadlessWebViewController> inProcess;
  ui::WidgetPtr preloadedView;
  std::shared_ptr<Completer<bool>> preload;
  // Weak, so that this state does not keep a closed route alive; lock() gives null once the route
  // is gone.
  std::weak_ptr<ui::Route> dialog;
  // The dialog shown now (0: none); a dialog closed by the facade itself clears it first.
  int dialogToken = 0;
  // Source of the dialog tokens. It grows with each dialog and is not set back, so the close
  // callback of an old dialog cannot match a newer one.
  int dialogCount = 0;
  std::function<std::shared_ptr<ui::WebViewController>()> webViewFactory;
};

// The static is built on first use and never moves, so a reference taken from here stays valid
// across a co_await.
State& s() {
  static State state;
  return state;
}

void log(const std::string& line, bool isError = false) {
  if (s().logger) s().logger(line, isError);
}

// The app's own logger wins; otherwise lines go to devLog with a mark that tells errors from
// information.
OnboardingLogger defaultLogger() {
  if (s().loggerOverride) return s().loggerOverride;
  return [](const std::string& line, bool isError) {
    devLog(std::string(isError ? "\U0001F6D1 OrviOnboarding: " : "\u2139\uFE0F OrviOnboarding: ") + line);
  };
}

void emit(const OnboardingLifecycleEvent& event) {
  if (s().onLifecycle) s().onLifecycle(event);
}

std::string language() { return s().config && s().config->language ? *s().config->language : "en"; }
std::string sourceText() { return s().config ? s().config->contentSource.toString() : "protocol-v1"; }
std::string fallbackText() { return s().config ? s().config->fallbackSource.toString() : "protocol-v1"; }

// The errors that leave the user without a usable page. Names are compared exactly with
// eventName(), so a new blocking error has to be added here, or handleError will report it without
// switching.
bool isPreventingError(const std::string& name) {
  return name == "content_loading_error" || name == "webview_initialization_error" || name == "http_response_error" ||
         name == "ssl_auth_error" || name == "process_terminated_error";
}

// Declared early because the controllers built below take handleError as a callback, while
// handleError itself leads back to building a controller through switchToFallback.
void handleError(const OnboardingErrorEvent& event);
Future<void> switchToFallback(std::string reason);

void report(const OnboardingErrorEvent& event) { handleError(event); }

// Wires the callbacks that stay the same for every run. The content address comes later through
// initialize(uri), and the completion and page callbacks are set shortly before the page is shown.
std::shared_ptr<NativeWebViewController> newNativeController() {
  auto controller = std::make_shared<NativeWebViewController>();
  controller->languageCode = language();
  controller->onError = handleError;
  controller->onLifecycleEvent = emit;
  // Goes through log() rather than holding the logger itself, so a later setLogger() also takes
  // effect for controllers that already exist.
  controller->onLog = [](const std::string& line) { log(line); };
  return controller;
}

void disposeHost() {
  if (s().host) s().host->dispose();
  s().host.reset();
}

// The run shows the plug-in's web view (else the app's own).
bool nativeRun() { return s().config && s().config->useNativeWebView; }

// A context given without a contextMounted check counts as mounted; no context at all counts as
// unmounted. openDialog() dereferences the context, so callers ask here first.
bool contextMounted() {
  const auto& c = s().callbacks;
  return c.context && (!c.contextMounted || c.contextMounted());
}

// Closes the dialog route of the app's own web view when it is still open.
void closeDialog() {
  auto route = s().dialog.lock();
  s().dialog.reset();
  // Cleared before the route is popped: the callback in openDialog() then finds 0 instead of its
  // own token and does not open the dialog again.
  s().dialogToken = 0;
  // Nothing to pop when the route is already destroyed or no longer active.
  if (!route || !route->isActive()) return;
  // The navigator that holds it, even when the page that opened it is gone.
  ui::NavigatorState* navigator = route->navigator();
  if (!navigator) return;
  // pop() takes the topmost route, so it fits only when the dialog is on top. With another page
  // above it, the dialog is removed from the middle and that page stays.
  if (navigator->currentRoute() == route.get()) navigator->pop();
  else navigator->removeRoute(*route);
}

void dismissPresentation() {
  if (!nativeRun()) {
    closeDialog();
    return;
  }
  // The plug-in call is not awaited and its failure is dropped, so dismissing cannot fail for the
  // caller.
  OrviOnboardingPlatform::dismissOnboarding().catchError([](std::exception_ptr) {}).ignore();
}

// A full-screen page over the web view that refuses back navigation: the user cannot leave the
// onboarding by gesture or back button.
ui::WidgetPtr simpleOnboardingView(ui::WidgetPtr child) {
  return ui::PopScope({.canPop = false, .child = ui::Container({.child = child ? child : ui::WidgetPtr(ui::SizedBox())})});
}

// Shows the view in a new dialog route after closing an earlier one. The context must be set and
// mounted, as it is dereferenced without a check here.
void openDialog(ui::WidgetPtr view) {
  closeDialog();
  ui::DialogArgs args;
  args.barrierDismissible = false;
  args.settings.name = "onboarding";
  auto route = std::make_shared<ui::DialogRoute>([view](ui::BuildContext&) { return simpleOnboardingView(view); }, args);
  s().dialog = route;
  // Each dialog gets its own number. If dialog 1 is closed by closeDialog() and dialog 2 opened,
  // the callback of dialog 1 compares 2 with 1 and does nothing; if dialog 2 is popped from
  // outside, its callback finds 2 and goes on.
  const int token = ++s().dialogCount;
  s().dialogToken = token;
  ui::Navigator::of(*s().callbacks.context, true)
      .push(route)
      .then([token](const std::any&) {
        // Closed by someone else (a flow that pops the navigator it left) while the run still
        // shows the page: the user would be left on the splash, so it is shown again.
        if (s().dialogToken != token) return;
        // The route is already gone, so its traces are removed before openDialog() sets up a new
        // route and token.
        s().dialog.reset();
        s().dialogToken = 0;
        // No reopening once the run has ended, the page that asked for the show is gone, or there
        // is no view to put in the dialog.
        if (!s().runActive || !contextMounted() || !s().preloadedView) return;
        log("The onboarding dialog was closed from outside; showing it again");
        openDialog(s().preloadedView);
      })
      .ignore();
}

// Ends a protocol v1 run: marks the onboarding complete, then dismisses it. A store that fails
// twice still lets the user through for this run.
Future<void> finishProtocolRun(Json) {
  // The run is over: nothing of it switches pages any more.
  s().runActive = false;
  // A local copy keeps the manager alive and the same over both attempts, even if the state is
  // cleared while one is awaited. Without a manager the loop does not run and the page is just
  // dismissed.
  auto manager = s().statusManager;
  bool marked = false;
  for (int attempt = 0; attempt < 2 && manager && !marked; ++attempt) {
    std::exception_ptr failure;
    try {
      auto marking = manager->markOnboardingCompleted();
      co_await marking;
      marked = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log("Could not mark onboarding completed: " + describeError(failure), true);
      // As runActive is already false, handleError passes this on to the app but cannot start a
      // switch to the fallback page.
      handleError(OnboardingErrorEvent::contentLoading("Could not mark onboarding completed: " + describeError(failure),
                                                       describeError(failure), sourceText()));
    }
  }
  if (manager && !marked) manager->releaseForThisRun();
  dismissPresentation();
}

// Puts a protocol host on the given transport, replacing the one before it, so at most one host is
// active. Without a host delegate the protocol is off and the transport is closed at once.
void attachHost(const std::shared_ptr<OnboardingTransport>& transport) {
  if (!s().config || !s().config->hostDelegate) {
    transport->close();
    return;
  }
  disposeHost();
  OnboardingHost::Options options;
  options.transport = transport;
  options.delegate = s().config->hostDelegate;
  options.context = s().config->hostContext;
  options.logger = s().logger;
  options.onHandshake = s().config->onProtocolFlow;
  // The host does not wait for the marking; finishProtocolRun() reports a failed marking itself,
  // and whatever else escapes it is dropped.
  options.onComplete = [](const Json& data) { finishProtocolRun(data).catchError([](std::exception_ptr) {}).ignore(); };
  // Closing without completing takes the page away but marks nothing.
  options.onClose = dismissPresentation;
  s().host = OnboardingHost::create(std::move(options));
  log("Protocol v1 host attached");
}

// Preloads the controller's page and gives the result twice, through the returned future and
// through done, which other callers wait on. Both arguments are taken by value, so the controller
// and the completer outlive a reset of the state during the awaits.
Future<bool> runNativePreload(std::shared_ptr<NativeWebViewController> controller, std::shared_ptr<Completer<bool>> done) {
  bool ok = false;
  try {
    log("Starting native WebView preloading in background");
    const auto started = std::chrono::steady_clock::now();
    const std::string url = controller->contentUri.value_or("");
    emit(OnboardingLifecycleEvent::preloadStarted(url));
    auto preloading = controller->preload();
    co_await preloading;
    // The end of preload() does not yet tell whether the page loaded; that answer comes from this
    // second wait.
    auto waiting = controller->waitForPreloadCompletion();
    ok = co_await waiting;
    if (ok) {
      log("Native WebView preloading completed successfully");
      emit(OnboardingLifecycleEvent::preloadCompleted(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started), url));
    } else {
      log("Native WebView preloading failed", true);
      emit(OnboardingLifecycleEvent::error("Native WebView preloading failed", "preload"));
    }
  } catch (...) {
    const std::string text = describeError(std::current_exception());
    log("Error preloading native WebView: " + text, true);
    report(OnboardingErrorEvent::contentLoading("Error preloading native WebView: " + text, text, sourceText()));
    emit(OnboardingLifecycleEvent::error("Error preloading native WebView: " + text, "preload"));
    ok = false;
  }
  // Completed on success and on failure alike, since callers waiting on this completer would
  // otherwise never go on.
  if (!done->isCompleted()) done->complete(ok);
  co_return ok;
}

// Starts a preload of the current native controller, or leaves a running one in place. On return
// nativePreload is set, so callers can take its future without a null check.
void startNativePreloading() {
  if (s().nativePreload && !s().nativePreload->isCompleted()) return;
  auto done = std::make_shared<Completer<bool>>();
  s().nativePreload = done;
  if (!s().native) {
    // With no controller there is nothing to load, and an already completed false keeps waiters
    // from hanging.
    done->complete(false);
    return;
  }
  // Covers an exception that escapes the coroutine's own handler, for example one thrown by an app
  // callback while a failure is being reported.
  runNativePreload(s().native, done).catchError([done](std::exception_ptr) {
    if (!done->isCompleted()) done->complete(false);
    return false;
  }).ignore();
}

// A fallback address, once per run.
Future<std::optional<std::string>> attemptFallback(std::string reason) {
  if (s().fallbackAttempted || !s().config || !s().content) co_return std::nullopt;
  // Set before the await, so a second failure arriving while the address is being fetched gets
  // nothing instead of a second request.
  s().fallbackAttempted = true;
  log("Primary content failed, attempting fallback content source");
  emit(OnboardingLifecycleEvent::fallbackTriggered(fallbackText(), reason));
  std::optional<std::string> uri;
  std::exception_ptr failure;
  try {
    auto asking = s().content->getContentUri(s().config->fallbackSource, language());
    uri = co_await asking;
    log("Got fallback content URI: " + *uri);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Fallback content also failed: " + text, true);
    report(OnboardingErrorEvent::contentLoading("Error getting fallback content URI: " + text, text, fallbackText()));
    co_return std::nullopt;
  }
  co_return uri;
}

// Records that the user has moved on before the app's callback runs, so even a slow or failing
// callback cannot leave the page open to a swap. Without a callback the web view gets a finished
// future.
Future<void> pageChanged(int index) {
  s().pageSeen = true;
  if (s().callbacks.onPageChange) return s().callbacks.onPageChange(index);
  return Future<void>::value();
}

// The older channel's completion: the app's callback, a pause, the marking, the dismissal. The
// user is let through even when the marking fails.
Future<void> completeOlderRun(bool fallback, OnboardingCompletionEvent event) {
  // Cleared first, so that during the callback and the pause an error cannot swap the page and a
  // closed dialog is not reopened.
  s().runActive = false;
  std::exception_ptr failure;
  try {
    log(std::string(fallback ? "Onboarding completed (fallback): " : "Onboarding completed: ") + event.toString());
    if (s().callbacks.onComplete) {
      // A failure here jumps past the pause and the marking: the error is logged, the manager
      // releases this run, and the page is dismissed.
      auto completing = s().callbacks.onComplete(event);
      co_await completing;
    }
    auto pause = Future<void>::delayed(RemoteOnboarding::completionDelay());
    co_await pause;
    if (s().statusManager) {
      auto marking = s().statusManager->markOnboardingCompleted();
      co_await marking;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log(std::string(fallback ? "Error in onComplete callback (fallback): " : "Error in onComplete callback: ") +
            describeError(failure),
        true);
    if (s().statusManager) s().statusManager->releaseForThisRun();
  }
  dismissPresentation();
}

// Serves both kinds of web view. The flag changes the log text, not the steps taken.
std::function<Future<void>(const OnboardingCompletionEvent&)> nativeCompletion(bool fallback) {
  // The event arrives by reference but is copied into completeOlderRun(), which still needs it
  // after its first await.
  return [fallback](const OnboardingCompletionEvent& event) { return completeOlderRun(fallback, event); };
}

// ---- the app's own web view ------------------------------------------------------------------------

std::shared_ptr<HeadlessWebViewController> newHeadless() {
  // Built like the native controller, with the run's completion and page callbacks set later. The
  // web view factory is handed over here, so a factory set afterwards applies to the next
  // controller.
  auto controller = std::make_shared<HeadlessWebViewController>(s().webViewFactory);
  controller->setLanguage(language());
  controller->onError = handleError;
  controller->onLifecycleEvent = emit;
  controller->onLog = [](const std::string& line) { log(line); };
  // Every page of this web view, the fallback page included, gets a protocol host of its own.
  if (s().config && s().config->hostDelegate) {
    controller->onWebViewCreated = [](const std::shared_ptr<ui::WebViewController>& web) {
      // attachHost() disposes the previous host, so after a refresh or a swap the messages go to
      // the host of the newest web view.
      attachHost(InProcessWebViewTransport::create(web, s().logger));
    };
  }
  return controller;
}

// Loads the page in three stages: the address of the primary source, else the fallback address,
// else the primary source's HTML fetched directly. Failures are reported and not thrown, so a
// caller learns of a bad page only when it asks for the ready view. Config and content service
// must be set.
Future<void> initializeHeadlessWebView(std::shared_ptr<HeadlessWebViewController> controller) {
  std::exception_ptr failure;
  try {
    log("Initializing headless WebView");
    std::optional<std::string> uri;
    // The exception is stored and dealt with after the handler because C++ does not allow co_await
    // inside a catch block, and the fallback has to be awaited. The same pattern returns in the
    // functions below.
    std::exception_ptr uriFailure;
    try {
      auto asking = s().content->getContentUri(s().config->contentSource, language());
      uri = co_await asking;
      log("Got content URI: " + *uri);
    } catch (...) {
      uriFailure = std::current_exception();
    }
    if (uriFailure) {
      const std::string text = describeError(uriFailure);
      log("Error getting content URI: " + text, true);
      report(OnboardingErrorEvent::contentLoading("Error getting content URI: " + text, text, sourceText()));
      auto falling = attemptFallback("Error getting content URI: " + text);
      uri = co_await falling;
    }
    // Also called when neither source gave an address; the controller is then set up without one
    // and gets its page from loadHtml() below.
    auto initializing = controller->initialize(uri);
    co_await initializing;
    log("Headless WebView initialized with URL: " + uri.value_or("null"));
    if (!uri) {
      log("Falling back to loading content directly");
      std::exception_ptr loadFailure;
      try {
        auto fetching = s().content->fetchContent(s().config->contentSource);
        const std::string html = co_await fetching;
        auto loading = controller->loadHtml(html);
        co_await loading;
      } catch (...) {
        loadFailure = std::current_exception();
      }
      if (loadFailure) {
        const std::string text = describeError(loadFailure);
        log("Error loading content: " + text, true);
        report(OnboardingErrorEvent::contentLoading("Error loading content: " + text, text, sourceText()));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Error initializing headless WebView: " + text, true);
    report(OnboardingErrorEvent::initialization("Error initializing headless WebView: " + text, text));
  }
}

// Does the work for ensureInProcessPreload() and gives its result through done, not through the
// returned future. It can start from nothing but a config, as it runs the initialization itself
// when needed.
Future<void> runInProcessPreload(bool forceRefresh, std::shared_ptr<Completer<bool>> done) {
  bool ok = false;
  std::exception_ptr failure;
  try {
    if (!s().initialized) {
      log("SDK not initialized, initializing now");
      if (!s().config) {
        log("No configuration available for initialization", true);
        done->complete(false);
        co_return;
      }
      auto initializing = RemoteOnboarding::initialize(*s().config);
      co_await initializing;
      // initialize() does not pass on its failures, so this flag is the one sign of whether it
      // worked.
      if (!s().initialized) {
        done->complete(false);
        co_return;
      }
    }
    log(forceRefresh ? "Force refreshing WebView content" : "Preloading WebView content");
    // A controller already set up by prepare() is reused, so a first preload does not load the
    // page twice. A forced refresh disposes it and begins again.
    if (!s().inProcess || forceRefresh) {
      if (forceRefresh && s().inProcess) {
        log("Disposing existing WebView controller for refresh");
        s().inProcess->dispose();
      }
      s().inProcess = newHeadless();
      auto initializing = initializeHeadlessWebView(s().inProcess);
      co_await initializing;
    }
    log("Creating ready WebView widget");
    // A local owner keeps this controller alive during the await, even if the state drops or
    // replaces it.
    auto controller = s().inProcess;
    auto creating = controller->createReadyVisibleWebView();
    ui::WidgetPtr view = co_await creating;
    s().preloadedView = view;
    log("WebView preloaded successfully");
    ok = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Error preloading WebView: " + text, true);
    report(OnboardingErrorEvent::contentLoading("Error preloading WebView: " + text, text, sourceText()));
    // No view may stay behind after a failure, or the next unforced preload would take it for a
    // ready one.
    s().preloadedView = nullptr;
  }
  if (!done->isCompleted()) done->complete(ok);
}

// Gives one shared result to all callers. The order of the checks matters: a running preload is
// joined even with forceRefresh, and only then does a ready view or a refresh count.
Future<bool> ensureInProcessPreload(bool forceRefresh) {
  auto& st = s();
  if (st.preload && !st.preload->isCompleted()) {
    log("Waiting for ongoing preload operation to complete");
    return st.preload->future();
  }
  if (st.preloadedView && !forceRefresh) {
    log("WebView already preloaded");
    return Future<bool>::value(true);
  }
  if (forceRefresh && st.preloadedView) {
    log("Force refresh requested, clearing existing preloaded WebView");
    st.preloadedView = nullptr;
  }
  auto done = std::make_shared<Completer<bool>>();
  // Stored before the work starts, so a call made while it runs finds this completer and joins it.
  st.preload = done;
  runInProcessPreload(forceRefresh, done).catchError([done](std::exception_ptr) {
    if (!done->isCompleted()) done->complete(false);
  }).ignore();
  return done->future();
}

// Makes up to three attempts at a ready view: the normal preload, a forced one, then the fallback
// page. If none works it throws to the caller of showOnboarding().
Future<void> showInProcess() {
  auto& st = s();
  auto ensuring = ensureInProcessPreload(false);
  bool ok = co_await ensuring;
  if (!ok) {
    log("Initial WebView preload failed, retrying with force refresh");
    auto again = ensureInProcessPreload(true);
    ok = co_await again;
  }
  if (!ok) {
    const std::string reason = "Failed to preload WebView content after retry with force refresh";
    // The limit of one request per show counts here too: if the forced retry already asked for the
    // fallback address, this returns nothing and the show fails.
    auto falling = attemptFallback(reason);
    const std::optional<std::string> fallback = co_await falling;
    if (!fallback) throw StateError(reason);
    if (st.inProcess) st.inProcess->dispose();
    st.inProcess = newHeadless();
    auto initializing = st.inProcess->initialize(*fallback);
    co_await initializing;
    log("Headless WebView initialized with fallback URL: " + *fallback);
    auto controller = st.inProcess;
    auto creating = controller->createReadyVisibleWebView();
    ui::WidgetPtr view = co_await creating;
    st.preloadedView = view;
  }
  std::exception_ptr failure;
  try {
    if (st.inProcess) {
      // Set only now, since the controller may have been built by prepare(), before the callbacks
      // of this show were known.
      st.inProcess->onComplete = nativeCompletion(false);
      st.inProcess->onPageChanged = pageChanged;
      st.inProcess->onBeforePageChange = st.callbacks.onBeforePageChange;
    }
    log("Showing preloaded onboarding UI");
    // The page that asked may have gone during the preload. Then nothing is shown, displayed stays
    // false, and the call still ends without an error.
    if (contextMounted()) {
      openDialog(st.preloadedView);
      st.displayed = true;
      emit(OnboardingLifecycleEvent::onboardingDisplayed(static_cast<bool>(st.preloadedView)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Error showing onboarding: " + text, true);
    // Calls the app directly instead of handleError, so a failed show is reported without also
    // starting a switch to the fallback page.
    if (st.onError) st.onError(OnboardingErrorEvent::contentLoading("Error showing onboarding: " + text, text, sourceText()));
    std::rethrow_exception(failure);
  }
}

// The fallback page in the app's own web view, in place of the failed one.
Future<void> swapInProcess(std::string uri) {
  auto& st = s();
  // The dialog goes before its web view is disposed. closeDialog() also clears the token, so the
  // old dialog is not reopened while the fallback page loads.
  closeDialog();
  if (st.inProcess) st.inProcess->dispose();
  st.inProcess = newHeadless();
  auto initializing = st.inProcess->initialize(uri);
  co_await initializing;
  log("Headless WebView re-initialized with fallback URL: " + uri);
  auto controller = st.inProcess;
  auto creating = controller->createReadyVisibleWebView();
  ui::WidgetPtr view = co_await creating;
  st.preloadedView = view;
  // Wired before the dialog opens, so that no completion or page change of the fallback page is
  // missed.
  controller->onComplete = nativeCompletion(true);
  controller->onPageChanged = pageChanged;
  controller->onBeforePageChange = st.callbacks.onBeforePageChange;
  // Checked again here because the context may have been unmounted while the fallback page was
  // loading.
  if (contextMounted()) {
    openDialog(view);
    emit(OnboardingLifecycleEvent::onboardingDisplayed(true));
  }
}

// Error callback of both kinds of controller. The app hears of every error first; a swap follows
// only for a blocking one. An http_response_error on a visible page swaps it, but the same error
// after the first page change is just reported.
void handleError(const OnboardingErrorEvent& event) {
  if (s().onError) s().onError(event);
  // Blocking errors of a page on screen, before the user moved on, switch to the fallback page;
  // while a show is still preparing, its own fallback covers them.
  if (s().runActive && s().displayed && !s().pageSeen && !s().fallbackActive && isPreventingError(event.eventName()))
    switchToFallback(event.eventName()).catchError([](std::exception_ptr) {}).ignore();
}

// Replaces a page already on screen, unlike attemptFallback(), which only finds an address for a
// show still being prepared. Its failures are reported to the app and not thrown.
Future<void> switchToFallback(std::string reason) {
  if (s().fallbackActive || !s().config || !s().content) co_return;
  // Set before the first await, so several errors in quick succession lead to one swap. It stays
  // set when the swap fails, so the same show does not try again.
  s().fallbackActive = true;
  std::exception_ptr failure;
  try {
    log("Switching to fallback content (reason: " + reason + ")", true);
    emit(OnboardingLifecycleEvent::fallbackTriggered(fallbackText(), reason));
    auto asking = s().content->getContentUri(s().config->fallbackSource, language());
    const std::string uri = co_await asking;
    if (!nativeRun()) {
      auto swapping = swapInProcess(uri);
      co_await swapping;
      co_return;
    }
    // Awaited, so the old page is gone before its controller is disposed; a failure here ends the
    // switch.
    auto dismissing = OrviOnboardingPlatform::dismissOnboarding();
    co_await dismissing;
    if (s().native) s().native->dispose();
    s().native = newNativeController();
    s().native->initialize(uri);
    // A preload of the old controller may still be running, and startNativePreloading() would then
    // return without loading the new page.
    s().nativePreload.reset();
    startNativePreloading();
    auto preloaded = s().nativePreload->future();
    const bool ready = co_await preloaded;
    // Unlike in show(), a failed preload does not stop the fallback here: the page is shown anyway
    // and the event carries ready as false.
    if (!ready) log("Native fallback preload reported failure", true);
    s().native->onComplete = nativeCompletion(true);
    s().native->onPageChanged = pageChanged;
    s().native->onBeforePageChange = s().callbacks.onBeforePageChange;
    auto showing = s().native->show();
    co_await showing;
    emit(OnboardingLifecycleEvent::onboardingDisplayed(ready));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Fallback switch failed: " + text, true);
    // Goes straight to the app's callback, as this failure belongs to the fallback itself.
    if (s().onError) s().onError(OnboardingErrorEvent::contentLoading("Error switching to fallback: " + text, text, fallbackText()));
  }
}

// Does the work of initialize(). Failures are reported as an error and a lifecycle event, and
// leave initialized false, so a later call can try again.
Future<void> prepare(RemoteOnboardingConfig config) {
  auto& st = s();
  // Logger and callbacks are stored before the first step, since log(), emit() and handleError()
  // read them from the state.
  st.config = config;
  st.logger = defaultLogger();
  st.onError = config.onError;
  st.onLifecycle = config.onLifecycleEvent;
  st.statusManager = config.statusManager;
  st.start = std::chrono::steady_clock::now();
  st.fallbackAttempted = false;
  std::exception_ptr failure;
  try {
    log("Initializing RemoteOnboarding SDK");
    emit(OnboardingLifecycleEvent::initializationStarted(config.useNativeWebView));
    bool done = false;
    // An onboarding already completed ends here as initialized, with no content service or web
    // view built. Without a manager it counts as not completed.
    if (st.statusManager) {
      auto asking = st.statusManager->hasCompletedOnboarding();
      done = co_await asking;
    }
    if (done) {
      log("Onboarding already completed based on provided StatusManager, skipping full initialization.");
      st.initialized = true;
      co_return;
    }
    // Protocol v1 is on exactly when the app gives a host delegate; the plug-in fixes a web
    // view's channels when it builds it, so it is told before any preload.
    const bool protocol = config.hostDelegate != nullptr;
    if (config.useNativeWebView) {
      std::exception_ptr unsupported;
      try {
        auto telling = OrviOnboardingPlatform::setProtocolEnabled(protocol);
        co_await telling;
      } catch (...) {
        unsupported = std::current_exception();
      }
      // Only logged; preparation goes on without the protocol setting having been accepted.
      if (unsupported) log("Native side does not support protocol v1: " + describeError(unsupported));
    }
    if (!protocol) log("Protocol v1 is off; flows will use the legacy channel");

    // Must exist before any address is asked for: attemptFallback() gives nothing without it, and
    // initializeHeadlessWebView() uses it unchecked.
    st.content = std::make_shared<RemoteContentService>(config.contentClient);
    if (!config.useNativeWebView) {
      st.inProcess = newHeadless();
      auto initializing = initializeHeadlessWebView(st.inProcess);
      co_await initializing;
      // Reached even when the page could not be loaded, since initializeHeadlessWebView() reports
      // that itself; the show then tries again with a forced refresh.
      st.initialized = true;
      log("RemoteOnboarding SDK initialized successfully");
      emit(OnboardingLifecycleEvent::initializationCompleted(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.start), false));
      co_return;
    }
    log("Configured to use native WebView via platform channels");
    st.native = newNativeController();
    std::optional<std::string> uri;
    std::exception_ptr uriFailure;
    try {
      auto asking = st.content->getContentUri(config.contentSource, language());
      uri = co_await asking;
    } catch (...) {
      uriFailure = std::current_exception();
    }
    if (uriFailure) {
      const std::string text = describeError(uriFailure);
      log("Error getting content URI for native controller: " + text, true);
      report(OnboardingErrorEvent::contentLoading("Error getting content URI for native controller: " + text, text, sourceText()));
      auto falling = attemptFallback("Error getting content URI for native controller: " + text);
      uri = co_await falling;
    }
    // Having no address is not fatal: initialization still succeeds, and show() asks for the
    // address again because contentUri is unset.
    if (!uri) {
      log("Failed to get content URI for native controller initialization", true);
    } else {
      st.native->initialize(*uri);
      // The host is attached before the preload begins, so it is in place when the page starts to
      // talk.
      attachHost(NativeWebViewTransport::create(st.logger));
      startNativePreloading();
    }
    st.initialized = true;
    log("RemoteOnboarding SDK initialized successfully");
    emit(OnboardingLifecycleEvent::initializationCompleted(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.start),
        config.useNativeWebView));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Error initializing RemoteOnboarding SDK: " + text, true);
    report(OnboardingErrorEvent::initialization("Error initializing RemoteOnboarding SDK: " + text, text));
    emit(OnboardingLifecycleEvent::error("Error initializing RemoteOnboarding SDK: " + text, "initialization"));
    st.initialized = false;
  }
}

// Starts a new run and brings its page on screen. A failure reaches the caller as an exception;
// the native path also reports it to the app first.
Future<void> show(ShowCallbacks callbacks) {
  auto& st = s();
  log("Preparing to show onboarding UI");
  // Each show starts with fresh limits: one fallback address while preparing and one swap once the
  // page is visible.
  st.fallbackAttempted = false;
  st.pageSeen = false;
  st.fallbackActive = false;
  st.displayed = false;
  // Set while displayed is still false, so errors during the preparation do not trigger a swap on
  // top of the fallback steps below.
  st.runActive = true;
  st.callbacks = std::move(callbacks);
  if (!nativeRun()) {
    // Its failures pass to the caller; the web view reports its own.
    auto showing = showInProcess();
    co_await showing;
    co_return;
  }
  std::exception_ptr failure;
  try {
    if (!st.native) st.native = newNativeController();
    auto controller = st.native;
    // The controller may date from prepare(), so its language and callbacks are set again for this
    // run.
    controller->languageCode = language();
    controller->onLog = [](const std::string& line) { log(line); };
    controller->onError = handleError;
    controller->onComplete = nativeCompletion(false);
    controller->onPageChanged = pageChanged;
    controller->onBeforePageChange = st.callbacks.onBeforePageChange;
    // Fills in the address when initialization could not get one. A failure now ends the show.
    if (!controller->contentUri && st.content && st.config) {
      auto asking = st.content->getContentUri(st.config->contentSource, language());
      const std::string uri = co_await asking;
      controller->initialize(uri);
    }
    auto asking = controller->isPreloadReady();
    bool wasPreloaded = co_await asking;
    if (!wasPreloaded) {
      log("WebView not fully preloaded, waiting for completion...");
      auto waiting = controller->waitForPreloadCompletion();
      const bool ok = co_await waiting;
      if (!ok) {
        auto falling = attemptFallback("Failed to preload native WebView content");
        const std::optional<std::string> fallback = co_await falling;
        if (!fallback) throw std::runtime_error("Failed to preload WebView content");
        controller->initialize(*fallback);
        // Drops the failed preload's completer, so the future awaited below belongs to the
        // fallback address.
        st.nativePreload.reset();
        startNativePreloading();
        auto preloaded = st.nativePreload->future();
        const bool ready = co_await preloaded;
        if (!ready) throw std::runtime_error("Failed to preload WebView content with fallback");
        // The displayed event carries this value: true when the page was ready at once or came
        // from the fallback, false when the show had to wait for the first preload.
        wasPreloaded = true;
      }
    }
    auto showing = controller->show();
    co_await showing;
    // Set once the plug-in has shown the page; from here handleError may swap it.
    st.displayed = true;
    emit(OnboardingLifecycleEvent::onboardingDisplayed(wasPreloaded));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = describeError(failure);
    log("Error showing native onboarding: " + text, true);
    if (st.onError) st.onError(OnboardingErrorEvent::contentLoading("Error showing native onboarding: " + text, text, sourceText()));
    std::rethrow_exception(failure);
  }
}

}  // namespace

// Prepares the facade once. A call while it is initialized returns at once, and a call during a
// running initialization joins that one, ignoring its own config. The future does not carry
// failures, so callers check initialized() afterwards.
Future<void> RemoteOnboarding::initialize(RemoteOnboardingConfig config) {
  auto& st = s();
  if (st.initialized) return Future<void>::value();
  if (st.inFlight) return *st.inFlight;
  const int token = ++st.inFlightToken;
  Future<void> running = prepare(std::move(config)).catchError([](std::exception_ptr) {});
  // A run that ended without suspending needs no entry in inFlight, as there is nothing left to
  // join.
  if (running.isCompleted()) return running;
  st.inFlight = running;
  return running.whenComplete([token] {
    // Example: a run starts with token 1 and dispose() raises the count to 2. When the run ends, 2
    // differs from 1, so an initialization started since then keeps its entry.
    if (s().inFlightToken == token) s().inFlight.reset();
  });
}

// For the app's own web view this starts or joins a preload. For the native one it starts nothing
// and ignores forceRefresh: true then says that no preload is running, not that a page was loaded.
Future<bool> RemoteOnboarding::ensureWebViewPreload(bool forceRefresh) {
  if (!nativeRun()) return ensureInProcessPreload(forceRefresh);
  if (s().nativePreload && !s().nativePreload->isCompleted()) {
    log("Waiting for native WebView preload to complete");
    return s().nativePreload->future();
  }
  log("Native WebView preload already completed or not needed");
  return Future<bool>::value(true);
}

Future<void> RemoteOnboarding::showOnboarding(ShowCallbacks callbacks) {
  // Reported through the future instead of thrown, so callers handle it like the other failures of
  // a show.
  if (!s().initialized)
    return Future<void>::error(std::make_exception_ptr(StateError("RemoteOnboarding SDK is not initialized")));
  return show(std::move(callbacks));
}

// Ends the current run and drops the web views. The config, app callbacks, status manager, logger
// and web view factory are kept, so a preload of the app's own web view can initialize again from
// the stored config.
void RemoteOnboarding::dispose() {
  auto& st = s();
  log("Disposing RemoteOnboarding SDK resources");
  disposeHost();
  // The dialog goes with the web view it shows.
  closeDialog();
  if (st.inProcess) st.inProcess->dispose();
  st.inProcess.reset();
  st.preloadedView = nullptr;
  // A preload still running holds its own reference to the completer, so those waiting on it still
  // get an answer.
  st.preload.reset();
  if (st.native) st.native->dispose();
  st.native.reset();
  st.nativePreload.reset();
  st.content.reset();
  st.initialized = false;
  st.inFlight.reset();
  // Makes the token of a running initialization stale, so its end does not clear the entry of a
  // later one.
  ++st.inFlightToken;
  st.fallbackAttempted = false;
  st.pageSeen = false;
  st.fallbackActive = false;
  st.runActive = false;
  st.displayed = false;
  // Lets go of the app's callbacks and of the context given with them.
  st.callbacks = ShowCallbacks{};
}

// Null when no host is attached, as when the config has no host delegate.
std::shared_ptr<OnboardingHost> RemoteOnboarding::activeHost() { return s().host; }
bool RemoteOnboarding::initialized() { return s().initialized; }

void RemoteOnboarding::setLogger(OnboardingLogger logger) {
  // Copied first, because the next line moves the argument away. An empty logger silences the log
  // until the next initialization, which then falls back to the devLog one.
  s().loggerOverride = logger;
  s().logger = std::move(logger);
}

std::chrono::milliseconds RemoteOnboarding::completionDelay() { return kCompletionDelay; }

void RemoteOnboarding::setWebViewFactory(std::function<std::shared_ptr<ui::WebViewController>()> factory) {
  s().webViewFactory = std::move(factory);
}

// Goes further than dispose() by also forgetting the config, status manager and app callbacks. The
// logger, its override and the web view factory remain, so a test that sets them has to clear them
// itself.
void RemoteOnboarding::resetForTesting() {
  dispose();
  auto& st = s();
  st.config.reset();
  st.statusManager.reset();
  st.onError = nullptr;
  st.onLifecycle = nullptr;
}

}  // namespace tess::onboarding
