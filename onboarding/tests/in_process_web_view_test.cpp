/*
 * Tests the onboarding code against web views, from the protocol transport up to the whole facade.
 * ScriptedWebView plays the page: it records scripts and loads, and lets a test post texts, finish
 * a load or crash. Results appear only once the fake loop or the widget tester has been advanced,
 * so most checks follow a run, an elapse or a pump. Two page channels are used: OB3Host carries
 * protocol envelopes, and onboardingChannel carries the older messages handled by
 * HeadlessWebViewController. One test instead drives the device-backed controller through a fake
 * messenger.
 */
#include "tess/onboarding/content.hpp"
#include "tess/onboarding/headless_web_view.hpp"
#include "tess/onboarding/remote_onboarding.hpp"
#include "tess/onboarding/onboarding_host.hpp"
#include "tess/onboarding/transport.hpp"

#include <tess/runtime/errors.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/tester.hpp>
#include <tess/toolkit/web_view_controller.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tess;
using namespace tess::onboarding;

namespace {

// A web view whose page is played by the test: the scripts it ran, the pages it was asked for,
// and the page's posts and navigation reports sent by hand.
class ScriptedWebView final : public ui::WebViewController {
 public:
  std::vector<std::string> scripts, requests, html;
  int reloads = 0;
  // While set, scripts fail and are not recorded, so delivered() leaves their messages out.
  bool scriptsFail = false;
  // A reload that the test completes by hand (none: reloads complete at once).
  std::shared_ptr<Completer<void>> pendingReload;
  bool disposed = false;

  Future<void> runJavaScript(const std::string& script) override {
    if (scriptsFail) return Future<void>::error(std::make_exception_ptr(std::runtime_error("page gone")));
    scripts.push_back(script);
    return Future<void>::value();
  }
  Future<void> loadRequest(const std::string& url) override {
    requests.push_back(url);
    return Future<void>::value();
  }
  Future<void> loadFile(const std::string& path) override { return loadRequest("file://" + path); }
  Future<void> loadHtmlString(const std::string& text) override {
    html.push_back(text);
    return Future<void>::value();
  }
  Future<void> reload() override {
    // Counted when the reload starts, so a test can see a reload that is still waiting on
    // pendingReload.
    ++reloads;
    if (pendingReload) return pendingReload->future();
    return Future<void>::value();
  }
  void setPresented(bool) override {}
  void dispose() override { disposed = true; }

  // Goes through the base class's dispatch, so the text reaches the handler that the code under
  // test registered for that channel.
  void post(const std::string& channel, const std::string& text) { postedOnChannel(channel, text); }
  void finished(const std::string& url) { navigationDelegate().onPageFinished(url); }
  // Reports the end of the content process as a resource error of this type, which the controller
  // answers with a retry rather than an ordinary load failure.
  void crashed() {
    navigationDelegate().onWebResourceError(ui::WebResourceError{-1, "ended", "webContentProcessTerminated", true, std::nullopt});
  }
  // The messages that reached the page, decoded from the scripts that carried them.
  std::vector<Json> delivered() const {
    std::vector<Json> out;
    for (const auto& s : scripts) {
      // The script names the function twice. Including the parenthesis in the search skips the
      // typeof check and finds the call.
      const auto open = s.find("__ob3HostMessage(");
      // Searched from the end, because the message text may itself contain these characters.
      const auto close = s.rfind("); }");
      if (open == std::string::npos || close == std::string::npos) continue;
      // 17 is the length of "__ob3HostMessage(", so the substring is exactly the quoted argument.
      const std::string literal = s.substr(open + 17, close - open - 17);
      // Undoes the double encoding: the inner parse turns the literal into JSON text, the outer
      // one turns that text into the message.
      out.push_back(Json::parse(Json::parse(literal).get<std::string>()));
    }
    return out;
  }
};

struct InProcessFixture : ::testing::Test {
  FakeEventLoop loop;
  std::shared_ptr<ScriptedWebView> web = std::make_shared<ScriptedWebView>();
  std::vector<std::string> lines;
  OnboardingLogger logger = [this](const std::string& line, bool isError) { lines.push_back((isError ? "E " : "D ") + line); };

  // Matches part of a line, since entries carry a level prefix and may end with error details.
  bool logged(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

// The protocol's messages over the app's own web view: a handshake answered through a script,
// messages held until the page speaks, malformed, unknown and oversized texts refused, and the
// channel removed when the transport closes.
TEST_F(InProcessFixture, ProtocolMessagesCrossThroughTheWebView) {
  auto transport = InProcessWebViewTransport::create(web, logger);
  // The channel exists as soon as the transport does, before a host is attached, so an early post
  // from the page has somewhere to go.
  ASSERT_TRUE(web->hasJavaScriptChannel("OB3Host"));
  auto delegate = std::make_shared<OnboardingHostDelegate>();
  std::vector<Json> completions;
  delegate->onComplete([&](const Json& data) { completions.push_back(data); });
  OnboardingHost::Options o;
  o.transport = transport;
  o.delegate = delegate;
  o.logger = logger;
  auto host = OnboardingHost::create(std::move(o));
  host->setData("is_signed_in", true);
  // Running the loop gives the message a chance to leave, which makes the empty script list below
  // meaningful.
  loop.runPending();
  EXPECT_TRUE(web->scripts.empty()) << "held until the page speaks";

  web->post("OB3Host", R"({"v":1,"id":"p1","type":"handshake","payload":{"flowId":"f"}})");
  loop.runPending();
  auto page = web->delivered();
  // The ack is sent while the handshake is being handled and the held set-data follows from a
  // posted task, which gives this order.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["type"], "handshake-ack");
  EXPECT_EQ(page[0]["replyTo"], "p1");
  EXPECT_EQ(page[1]["type"], "set-data");
  // rfind with position 0 tests for a prefix: it returns 0 only if the script starts with this
  // text.
  EXPECT_EQ(web->scripts[0].rfind("if (typeof __ob3HostMessage === \"function\") { __ob3HostMessage(\"", 0), 0u);

  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> code;  // the error answered; none: the page gets no answer
  };
  // The first four texts are not protocol envelopes and get silence; the other four are, and each
  // is answered with an error code. The oversized text is a valid JSON string whose letters alone
  // exceed the limit by one byte, so only its size can rule it out.
  const std::vector<Case> cases{
      {"empty", "", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"oversized", "\"" + std::string(kMaxPageMessageBytes + 1, 'a') + "\"", std::nullopt},
      {"not a protocol message", "[1,2]", std::nullopt},
      {"an unknown envelope key", R"({"v":1,"id":"u0","type":"close","payload":{},"extra":true})", "malformed"},
      {"unknown type", R"({"v":1,"id":"u1","type":"teleport","payload":{}})", "unknown-type"},
      {"host-to-page type", R"({"v":1,"id":"u2","type":"handshake-ack","payload":{}})", "misdirected"},
      {"other version", R"({"v":2,"id":"u3","type":"complete","payload":{"data":{}}})", "version-mismatch"},
  };
  for (const auto& c : cases) {
    const std::size_t before = web->scripts.size();
    web->post("OB3Host", c.text);
    loop.runPending();
    // Decodes every script again, so back() is the answer to the text just posted.
    page = web->delivered();
    if (!c.code) {
      EXPECT_EQ(web->scripts.size(), before) << c.what;
      continue;
    }
    // Exactly one new script: a refused message gets one error and nothing more.
    ASSERT_EQ(web->scripts.size(), before + 1) << c.what;
    EXPECT_EQ(page.back()["type"], "error") << c.what;
    EXPECT_EQ(page.back()["payload"]["code"], *c.code) << c.what;
  }
  EXPECT_TRUE(logged("Ignoring a non-JSON payload on OB3Host"));
  EXPECT_TRUE(completions.empty()) << "nothing refused was acted on";

  // A valid message still works after all the refusals, so none of them closed the transport.
  web->post("OB3Host", R"({"v":1,"id":"p9","type":"complete","payload":{"data":{"user_type":"student"}}})");
  loop.runPending();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["user_type"], "student");

  web->scriptsFail = true;
  host->setData("uid", "u1");
  // The failure arrives through the script's future, so it is logged only after the loop has run.
  loop.runPending();
  EXPECT_TRUE(logged("Could not reach the page with \"set-data\""));

  transport->close();
  EXPECT_FALSE(web->hasJavaScriptChannel("OB3Host"));
  // A closed transport refuses at once, even though the page has already spoken and nothing would
  // be buffered.
  EXPECT_FALSE(transport->send(Json{{"type", "resume"}}));
}

// A page that never finishes loading: showing it fails after 45 seconds, with the duration in the
// message; a page that finishes at once is handed out without waiting.
TEST_F(InProcessFixture, ReadyWaitIsBoundedAt45Seconds) {
  // The factory returns the fixture's web view each time, so the test can inspect and drive the
  // one the controller uses.
  auto controller = std::make_shared<HeadlessWebViewController>([this] { return web; });
  std::vector<OnboardingErrorEvent> errors;
  controller->onError = [&](const OnboardingErrorEvent& e) { errors.push_back(e); };
  controller->onLog = [](const std::string&) {};
  controller->initialize(std::string("https://onb.example/flow.html?lang=en")).ignore();
  loop.runPending();
  // The address already carries a lang parameter and is requested unchanged.
  EXPECT_EQ(web->requests, std::vector<std::string>{"https://onb.example/flow.html?lang=en"});
  EXPECT_TRUE(web->hasJavaScriptChannel("onboardingChannel"));
  EXPECT_EQ(web->userAgent(), "OrviOnboarding WebView");

  // No load has been reported as finished, so this future has to wait.
  auto showing = controller->createReadyVisibleWebView();
  // 44 seconds leave it pending, and one more reaches the limit of 45. Checking both sides fixes
  // the exact moment.
  loop.elapse(std::chrono::seconds(44));
  EXPECT_FALSE(showing.isCompleted());
  loop.elapse(std::chrono::seconds(1));
  ASSERT_TRUE(showing.isCompleted());
  ASSERT_TRUE(showing.errorOrNull());
  EXPECT_EQ(describeError(showing.errorOrNull()), "WebView did not become ready within 0:00:45.000000");
  // The caller gets the failure through the future, and the owner is told of it through onError as
  // well.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().eventName(), "webview_initialization_error");

  // Finishing after the timeout still counts: the next call succeeds without the clock moving, so
  // the earlier failure is not permanent.
  web->finished("https://onb.example/flow.html?lang=en");
  EXPECT_TRUE(controller->contentLoaded());
  auto again = controller->createReadyVisibleWebView();
  loop.runPending();
  ASSERT_TRUE(again.isCompleted());
  EXPECT_FALSE(again.errorOrNull());
}

// Two crashes of the page's content process are answered by a reload 500 ms later; a third
// before a reload completes ends the page, and a waiter is released with the failure.
TEST_F(InProcessFixture, CrashesAreReloadedTwiceThenTheViewFails) {
  auto controller = std::make_shared<HeadlessWebViewController>([this] { return web; });
  std::vector<std::string> lifecycle;
  std::vector<OnboardingErrorEvent> errors;
  controller->onLifecycleEvent = [&](const OnboardingLifecycleEvent& e) { lifecycle.push_back(name(e.type)); };
  controller->onError = [&](const OnboardingErrorEvent& e) { errors.push_back(e); };
  controller->onLog = [](const std::string&) {};
  controller->initialize(std::string("https://onb.example/flow.html")).ignore();
  loop.runPending();
  // This waiter stays pending through the first two crashes and is released by the third.
  auto showing = controller->createReadyVisibleWebView();
  // Holding the reload open keeps the crash count from being reset between the crashes below.
  web->pendingReload = std::make_shared<Completer<void>>();

  web->crashed();
  // 499 ms is just short of the delay, and one more millisecond starts the reload.
  loop.elapse(std::chrono::milliseconds(499));
  EXPECT_EQ(web->reloads, 0);
  loop.elapse(std::chrono::milliseconds(1));
  EXPECT_EQ(web->reloads, 1);
  web->crashed();
  // Crashes one and two fit the limit of two retries. The third exceeds it, which is why the error
  // reports retryAttempt 3 against maxRetries 2.
  web->crashed();
  loop.runPending();
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"webViewProcessRetry", "webViewProcessRetry", "webViewProcessTerminated"}));
  ASSERT_EQ(errors.size(), 2u);  // the ended page, then the failed hand-out
  EXPECT_EQ(errors[0].eventName(), "process_terminated_error");
  EXPECT_EQ(errors[0].fields["retryAttempt"], 3);
  EXPECT_EQ(errors[0].fields["maxRetries"], 2);
  ASSERT_TRUE(showing.isCompleted());
  EXPECT_EQ(describeError(showing.errorOrNull()), "WebView main frame failed to load content");

  // A reload that completes resets the count.
  web->pendingReload->complete();
  // The reload begun after the first crash completes only now. The count returns to zero and a
  // recovery is reported, although the view had already been ended.
  loop.runPending();
  EXPECT_EQ(controller->processTerminations(), 0);
  EXPECT_EQ(lifecycle.back(), "webViewProcessRecovered");
}

// The older page channel: completion, page moves, page views and haptics; a malformed message is
// reported as a JavaScript error and nothing else happens.
TEST_F(InProcessFixture, OlderChannelMessages) {
  auto controller = std::make_shared<HeadlessWebViewController>([this] { return web; });
  std::vector<int> pages;
  std::vector<OnboardingCompletionEvent> completions;
  std::vector<std::pair<int, bool>> befores;
  std::vector<OnboardingErrorEvent> errors;
  controller->onPageChanged = [&](int index) {
    pages.push_back(index);
    return Future<void>::value();
  };
  controller->onComplete = [&](const OnboardingCompletionEvent& e) {
    completions.push_back(e);
    return Future<void>::value();
  };
  controller->onBeforePageChange = [&](int index, bool back) {
    befores.emplace_back(index, back);
    return Future<void>::value();
  };
  controller->onError = [&](const OnboardingErrorEvent& e) { errors.push_back(e); };
  controller->onLog = [](const std::string&) {};
  controller->initialize(std::string("https://onb.example/flow.html")).ignore();
  loop.runPending();

  // The whole sequence is posted before the loop runs, so the expectations below also check that
  // the messages are handled in order.
  for (const char* text : {R"({"message":"previousPage"})", R"({"message":"nextPage"})", R"({"message":"nextPage"})",
                           R"({"message":"pageView","data":{"pageIndex":null}})", R"({"message":"pageView","data":{"pageIndex":5}})",
                           R"({"message":"beforePageChange","data":{"isGoingBackwards":true}})", "", R"({"message":3})",
                           R"({"message":"pageView","data":{"pageIndex":"2"}})", R"({"message":"haptic","data":{"impact":7}})",
                           R"({"message":"complete"})"})
    web->post("onboardingChannel", text);
  loop.runPending();
  // Starting from page 0, previousPage gives -1, with no stop at zero, and two nextPage messages
  // give 0 and 1. A null pageIndex reports the current page, 1. An index of 5 is reported but does
  // not move the current page, so the later events still say 1.
  EXPECT_EQ(pages, (std::vector<int>{-1, 0, 1, 1, 5}));
  EXPECT_EQ(befores, (std::vector<std::pair<int, bool>>{{1, true}}));
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].lastPageIndex, 1);
  // A completion without data yields an empty object rather than null.
  EXPECT_EQ(completions[0].userData, Json::object());
  // The string "2" as a page index and the number 7 as an impact are the two errors. The empty
  // text and the non-string message are ignored without a report.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].eventName(), "javascript_error");
  EXPECT_EQ(errors[0].message.rfind("Error handling JavaScript message \"pageView\": ", 0), 0u);
  EXPECT_EQ(errors[1].fields["jsMessage"], "haptic");
}

// The device's web view: commands reach the device page over "tessivane/inapp_webview" with the
// channels its page gets; the page's posts, loads and navigation requests come back by web view.
TEST_F(InProcessFixture, DeviceWebViewSpeaksItsChannel) {
  ui::FakeMessenger messenger;
  // Answers each command with null, so that create, load and destroy complete; the messenger's log
  // keeps what was sent.
  messenger.setMockMethodCallHandler("tessivane/inapp_webview", [](const std::string&, const nlohmann::json&) { return nullptr; });
  auto device = ui::WebViewController::create(&messenger);
  std::vector<std::string> posts, finished;
  // Added before the load, because the load command carries the list of channels that the page
  // gets. Adding one sends no command of its own, which is why the log holds two entries.
  device->addJavaScriptChannel("OB3Host", [&](const std::string& text) { posts.push_back(text); }).ignore();
  ui::NavigationDelegate delegate;
  delegate.onPageFinished = [&](const std::string& url) { finished.push_back(url); };
  // Allows only addresses under this prefix; the two navigate calls below fall on either side of
  // it.
  delegate.onNavigationRequest = [](const std::string& url) { return url.rfind("https://onb.example/", 0) == 0; };
  device->setNavigationDelegate(delegate);
  device->loadRequest("https://onb.example/flow.html").ignore();
  loop.runPending();
  ASSERT_EQ(messenger.log.size(), 2u);
  EXPECT_EQ(messenger.log[0].method, "create");
  EXPECT_EQ(messenger.log[1].method, "load");
  EXPECT_EQ(messenger.log[1].args["shims"], nlohmann::json::array({"OB3Host"}));
  // The id sent with create ties later calls from the platform to this web view.
  const int id = messenger.log[0].args["id"].get<int>();

  const std::string channel = "tessivane/inapp_webview";
  messenger.handlePlatformCall(channel, "message", {{"id", id}, {"handler", "OB3Host"}, {"body", "hi"}}).ignore();
  // Carries an id that belongs to no web view here, so its text must not reach the handler.
  messenger.handlePlatformCall(channel, "message", {{"id", id + 1000}, {"handler", "OB3Host"}, {"body", "another view"}}).ignore();
  messenger.handlePlatformCall(channel, "navigation", {{"id", id}, {"event", "finished"}, {"url", "https://onb.example/flow.html"}})
      .ignore();
  // The platform waits for this answer before it navigates: false keeps the page where it is, true
  // lets it go on.
  auto away = messenger.handlePlatformCall(channel, "navigate", {{"id", id}, {"url", "https://elsewhere.example/"}});
  auto within = messenger.handlePlatformCall(channel, "navigate", {{"id", id}, {"url", "https://onb.example/next.html"}});
  loop.runPending();
  EXPECT_EQ(posts, std::vector<std::string>{"hi"});
  EXPECT_EQ(finished, std::vector<std::string>{"https://onb.example/flow.html"});
  EXPECT_EQ(away.get(), false);
  EXPECT_EQ(within.get(), true);

  device->dispose();
  loop.runPending();
  EXPECT_EQ(messenger.log.back().method, "destroy");
  // The address would pass the delegate's check, so the refusal comes from the web view being
  // disposed.
  auto gone = messenger.handlePlatformCall(channel, "navigate", {{"id", id}, {"url", "https://onb.example/next.html"}});
  loop.runPending();
  EXPECT_EQ(gone.get(), false) << "a web view that is gone goes nowhere";
}

// The facade with the app's own web view: the page is prepared hidden, shown in a dialog route
// over the app, shown again when another flow pops the navigator under it, and the run ends
// with the onboarding marked complete and the dialog closed.
TEST(InProcessFacade, PreparesShowsAndFinishesInTheAppsOwnWebView) {
  ui::WidgetTester t;
  ui::GlobalKey<ui::NavigatorState> rootKey;
  t.pumpWidget(ui::Navigator({.key = rootKey, .initialRoute = [] {
                                return std::make_shared<ui::PageRoute>([](ui::BuildContext&) -> ui::WidgetPtr { return ui::Text("splash"); },
                                                                       ui::RouteSettings{"onboarding"});
                              }}));
  auto web = std::make_shared<ScriptedWebView>();
  // The facade keeps its state in statics, so what an earlier test left behind has to be cleared
  // before the logger and factory are set.
  RemoteOnboarding::resetForTesting();
  RemoteOnboarding::setLogger([](const std::string&, bool) {});
  RemoteOnboarding::setWebViewFactory([web] { return web; });
  // Empty means that nothing has been stored yet, which differs from a stored false.
  std::optional<bool> stored;
  auto manager = OnboardingStatusManager::create(
      OnboardingStatusStore{[&stored] { return Future<std::optional<bool>>::value(stored); },
                            [&stored](bool v) {
                              stored = v;
                              return Future<void>::value();
                            }},
      [](const std::string&, std::exception_ptr) {});
  RemoteOnboardingConfig config;
  config.contentSource = ContentSource::remote("https://onb.example/flow.html");
  // Selects the web view from the factory above, so the scripted page is the one shown.
  config.useNativeWebView = false;
  config.statusManager = manager;
  RemoteOnboarding::initialize(config).ignore();
  t.pump();
  // The configured address had no query; the facade added the language.
  EXPECT_EQ(web->requests, std::vector<std::string>{"https://onb.example/flow.html?lang=en"});
  EXPECT_TRUE(web->hasJavaScriptChannel("onboardingChannel"));

  // The preload completes when the page reports that it has finished loading, so the test sends
  // that report by hand.
  auto preloading = RemoteOnboarding::ensureWebViewPreload();
  web->finished("https://onb.example/flow.html?lang=en");
  t.pump();
  ASSERT_TRUE(preloading.isCompleted());
  EXPECT_TRUE(preloading.get());

  std::vector<OnboardingCompletionEvent> completions;
  ShowCallbacks callbacks;
  // Taken from the root navigator, so the dialog route is pushed there, above the splash.
  callbacks.context = rootKey.currentContext();
  callbacks.onComplete = [&](const OnboardingCompletionEvent& e) {
    completions.push_back(e);
    return Future<void>::value();
  };
  auto showing = RemoteOnboarding::showOnboarding(callbacks);
  t.pumpAndSettle();
  // Completes once the dialog is up, not when the user finishes: the flow is still open at this
  // point.
  ASSERT_TRUE(showing.isCompleted());
  EXPECT_FALSE(showing.errorOrNull());
  // The splash route and the dialog.
  EXPECT_EQ(rootKey.currentState()->routes().size(), 2u);

  // Removes the dialog as another flow would. Since the onboarding has not completed, the facade
  // must push it again, which brings the count back to two.
  rootKey.currentState()->pop();
  t.pumpAndSettle();
  EXPECT_EQ(rootKey.currentState()->routes().size(), 2u) << "shown again";

  web->post("onboardingChannel", R"({"message":"complete","data":{"user_type":"student"}})");
  t.pump();
  ASSERT_EQ(completions.size(), 1u);
  // The app's callback has already run, but the status is written only after a pause, so it is
  // still empty here.
  EXPECT_FALSE(stored.has_value()) << "marked after the pause";
  // Two seconds are enough for the pause to pass; settling then lets the closing dialog leave the
  // navigator.
  t.pump(std::chrono::seconds(2));
  t.pumpAndSettle();
  EXPECT_EQ(stored, true);
  EXPECT_EQ(rootKey.currentState()->routes().size(), 1u) << "the dialog closed";

  RemoteOnboarding::resetForTesting();
  // Clears the factory too, since it holds a reference to this test's web view and later tests
  // share the statics.
  RemoteOnboarding::setWebViewFactory(nullptr);
}
