/*
 * Drives the onboarding plugin from both sides on an event loop that the test turns by hand. App's
 * calls enter through HostChannels and leave as commands that FakeDevice records; the device
 * page's reports and messages enter through OnboardingWebViews::pageCall and leave as events
 * collected in `sent`. Work put off to a later turn does not happen until the loop is run, so
 * tests look both before and after a turn to pin down when something happens. The event parser and
 * the origin check are also tested alone, without the fixture.
 */
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/onboarding_plugin.hpp"
#include "tess/host/onboarding_web_views.hpp"

#include <tess/runtime/event_loop.hpp>

#include <gtest/gtest.h>

namespace tess::host {
namespace {

using json = nlohmann::json;
using State = OrviWebViewPreloader::State;

const std::string kPage = "https://onboarding.example.com/start";
const std::string kOther = "https://onboarding.example.com/other";

// The device as the tests play it: records every command and answers it at once.
struct FakeDevice : WebViewDevice {
    bool screen = true;
    // When set, commands fail with "timeout", as if the device page never answered.
    bool refuse = false;
    std::vector<std::pair<std::string, json>> commands;

    bool hasScreen() const override { return screen; }
    Future<json> command(const std::string& method, const json& args) override {
        // Recorded before the refusal, so a refused command still shows in the list.
        commands.emplace_back(method, args);
        if (refuse) return Future<json>::error(std::make_exception_ptr(HostError("timeout", "no answer")));
        return Future<json>::value(nullptr);
    }
    // The methods sent to one web view, in order, so a test can compare its whole history at once.
    // A command without an id counts as id 0.
    std::vector<std::string> methods(WebViewId id) const {
        std::vector<std::string> out;
        for (const auto& [m, a] : commands)
            if (a.value("id", WebViewId(0)) == id) out.push_back(m);
        return out;
    }
    // Searches from the newest command back, and is empty if the method was never sent.
    std::optional<json> last(const std::string& method) const {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->first == method) return it->second;
        return std::nullopt;
    }
};

class OnboardingPluginTest : public ::testing::Test {
protected:
    OnboardingPluginTest()
        : webViews(device, {{"https://onboarding.example.com"}, {"http://127.0.0.1:7761/assets/onboarding/"}}),
          plugin(webViews, [this](const std::string& channel, const json& event) { sent.emplace_back(channel, event); }) {
        // `channels` is declared after `plugin`, so it exists only once the constructor's body
        // runs; registering in the initialiser list would use it too early.
        plugin.registerWith(channels);
    }

    Future<json> call(const std::string& method, const json& args = nullptr) {
        Future<json> f = channels.call("orvi_onboarding", method, args);
        f.ignore();
        // Runs microtasks but not later turns: a preload started through here has not yet built
        // its web view when the call returns.
        loop.flushMicrotasks();
        return f;
    }
    // For calls expected to finish at once. A pending or failed call gives the text "<error>",
    // which no test expects, so the comparison fails instead of an exception ending the test.
    json result(const std::string& method, const json& args = nullptr) {
        auto f = call(method, args);
        EXPECT_TRUE(f.isCompleted()) << method;
        return f.isCompleted() && !f.errorOrNull() ? f.get() : json("<error>");
    }
    void listen(const std::string& channel = "orvi_onboarding/events") {
        channels.call(channel, "listen", nullptr).ignore();
    }
    // The device page's report of a navigation of web view `id`.
    void report(WebViewId id, const std::string& event, const json& extra = json::object()) {
        // The id and event are put on top of the extra fields, then a turn is run so that the
        // plugin's reaction is done when this returns.
        json args = extra;
        args["id"] = id;
        args["event"] = event;
        webViews.pageCall("navigation", args).ignore();
        loop.runPending();
    }
    // True means a handler took the message. The defaults describe a valid sender, the main frame
    // at kPage, so a test can spoil one condition at a time.
    bool post(WebViewId id, const std::string& handler, const json& body, const std::string& url = kPage,
              bool mainFrame = true) {
        auto f = webViews.pageCall("message", {{"id", id}, {"handler", handler}, {"body", body}, {"url", url}, {"mainFrame", mainFrame}});
        loop.runPending();
        return f.isCompleted() && f.get() == true;
    }
    std::vector<json> events(const std::string& channel = "orvi_onboarding/events") const {
        std::vector<json> out;
        for (const auto& [c, e] : sent)
            if (c == channel) out.push_back(e);
        return out;
    }
    // 0 stands for no cached web view; tests that need a real one rule it out first.
    WebViewId preloadedId() { return plugin.preloader().cachedWebView() ? plugin.preloader().cachedWebView()->id() : 0; }

    // Members are built in this order and destroyed in reverse: `device` must come before
    // `webViews`, which is given it, and `sent` before `plugin`, whose callback appends to it.
    FakeEventLoop loop;
    FakeDevice device;
    OnboardingWebViews webViews;
    std::vector<std::pair<std::string, json>> sent;
    OrviOnboardingPlugin plugin;
    HostChannels channels;
};

TEST(ParseEventTest, NamesAndDataAreTakenIndependently) {
    // A name must be a string and data an object, and each is judged alone: with "haptic" and the
    // data "heavy" the name is kept and the data dropped. Text that is not a JSON object yields
    // neither and does not throw.
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::optional<json> data;
    } cases[] = {
        {"nextPage", std::nullopt, std::nullopt},
        {R"({"message":"pageView","data":{"pageIndex":3}})", "pageView", json{{"pageIndex", 3}}},
        {R"({"data":{"a":1}})", std::nullopt, json{{"a", 1}}},
        {R"({"message":"haptic","data":"heavy"})", "haptic", std::nullopt},
        {R"(["message"])", std::nullopt, std::nullopt},
        {R"({"message":7})", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ParsedEvent e = parseEvent(c.text);
        EXPECT_EQ(e.name, c.name) << c.text;
        EXPECT_EQ(e.data, c.data) << c.text;
    }
}

TEST(OnboardingOriginsTest, OnlyTheConfiguredOriginAndTheFallbackFolder) {
    // The first list allows a whole origin, the second just the addresses below one folder of the
    // local server.
    OnboardingOrigins origins{{"https://onboarding.example.com"}, {"http://127.0.0.1:7761/assets/onboarding/"}};
    EXPECT_TRUE(origins.allows("https://onboarding.example.com/a?lang=de"));
    // Scheme and host are compared without regard to case, and the path may be absent.
    EXPECT_TRUE(origins.allows("HTTPS://Onboarding.Example.com"));
    EXPECT_TRUE(origins.allows("http://127.0.0.1:7761/assets/onboarding/fallback.html"));
    // Near misses: another scheme, a host that merely begins with the allowed one, the allowed
    // host placed before an @ as a user name, and another port. On the local server, pages outside
    // the folder fail, also when dot segments, plain or encoded, lead out of it.
    for (const char* url : {"http://onboarding.example.com/a", "https://onboarding.example.com.evil.test/",
                            "https://onboarding.example.com@evil.test/", "https://onboarding.example.com:444/",
                            "http://127.0.0.1:7761/index.html", "http://127.0.0.1:7761/assets/onboarding/../x.html",
                            "http://127.0.0.1:7761/assets/onboarding/%2e%2e/x.html", "javascript:alert(1)",
                            "file:///etc/passwd", "not a url"})
        EXPECT_FALSE(origins.allows(url)) << url;
}

TEST_F(OnboardingPluginTest, AppsPackagedPagesAreAddressedOnTheDevicePage) {
    auto& impl = plugin.impl();
    // With no asset origin set, the path comes back unchanged.
    EXPECT_EQ(impl.resolve("assets/onboarding/fallback.html?lang=en"), "assets/onboarding/fallback.html?lang=en");
    impl.assetOrigin = "http://127.0.0.1:7761";
    EXPECT_EQ(impl.resolve("assets/onboarding/fallback.html?lang=en"),
              "http://127.0.0.1:7761/assets/onboarding/fallback.html?lang=en");
    // A leading slash must not be doubled when the origin is put in front.
    EXPECT_EQ(impl.resolve("/assets/onboarding/f.html"), "http://127.0.0.1:7761/assets/onboarding/f.html");
    // Texts that already carry a scheme are absolute and stay as they are; whether they may load
    // is decided elsewhere, by the origin check.
    for (const char* kept : {"https://onboarding.example.com/a", "javascript:alert(1)", "mailto:a@b.c"})
        EXPECT_EQ(impl.resolve(kept), kept);
}

TEST_F(OnboardingPluginTest, MethodTableAnswersAndErrors) {
    EXPECT_EQ(result("getPlatformVersion"), "iOS 17.4");
    EXPECT_EQ(result("isPreloadReady"), false);
    EXPECT_EQ(result("dismissOnboarding"), nullptr); // nothing presented: nothing happens
    // None of the calls so far, the idle dismiss included, may reach the device.
    EXPECT_TRUE(device.commands.empty());

    // The error arrives inside the future, so the call itself does not throw and the exception has
    // to be rethrown to look at its code.
    auto bad = call("ob3Evaluate", {{"script", 42}});
    try {
        std::rethrow_exception(bad.errorOrNull());
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), "BAD_ARGS");
        EXPECT_STREQ(e.what(), "ob3Evaluate needs a script");
        EXPECT_TRUE(e.details().is_null());
    } catch (...) {
        ADD_FAILURE() << "ob3Evaluate with a number is not BAD_ARGS";
    }
    for (const json& args : {json(nullptr), json::object()}) EXPECT_TRUE(call("ob3Evaluate", args).errorOrNull());
    // An unknown method has its own exception type, distinct from the HostError for bad arguments.
    EXPECT_THROW(std::rethrow_exception(call("nope").errorOrNull()), MethodNotImplemented);

    // Bad arguments are answered null and change nothing.
    for (const json& args : {json(nullptr), json{{"url", 5}}, json{{"languageCode", "de"}}}) {
        EXPECT_EQ(result("preloadOnboarding", args), nullptr);
        EXPECT_EQ(result("showOnboarding", args), nullptr);
    }
    // Preloads start on a later turn, so without this a wrongly accepted one would not show yet
    // and the checks below would pass for nothing.
    loop.runPending();
    EXPECT_EQ(plugin.preloader().state(), State::Empty);
    EXPECT_FALSE(plugin.impl().orviOnboardingViewController());
}

TEST_F(OnboardingPluginTest, Ob3SetEnabledTakesOnlyABoolean) {
    // Each bad value follows a true, so reading false proves that it was switched off and not just
    // left alone. The string "true", a missing key and null all count as false.
    for (const auto& [args, expected] : std::vector<std::pair<json, bool>>{{{{"enabled", true}}, true},
                                                                         {{{"enabled", "true"}}, false},
                                                                         {{{"enabled", true}}, true},
                                                                         {json::object(), false},
                                                                         {{{"enabled", true}}, true},
                                                                         {nullptr, false}}) {
        EXPECT_EQ(result("ob3SetEnabled", args), nullptr);
        EXPECT_EQ(plugin.preloader().ob3Enabled, expected) << args.dump();
    }
}

TEST_F(OnboardingPluginTest, PreloadMovesThroughItsStatesAndAnswersWaiters) {
    listen();
    result("preloadOnboarding", {{"url", kPage}, {"languageCode", "de"}});
    EXPECT_EQ(plugin.preloader().state(), State::Loading);
    // The web view is built on a later turn: until then there is nothing to evaluate in.
    EXPECT_EQ(result("ob3Evaluate", {{"script", "1"}}), false);
    // Both waits join the load that is already running, although its web view does not exist yet.
    auto first = call("waitForPreloadCompletion");
    auto second = call("waitForPreloadCompletion");
    std::vector<int> order;
    first.then([&](const json&) { order.push_back(1); }).ignore();
    second.then([&](const json&) { order.push_back(2); }).ignore();
    loop.runPending();
    const WebViewId id = preloadedId();
    ASSERT_NE(id, 0);
    EXPECT_EQ(device.methods(id), (std::vector<std::string>{"create", "load"}));
    EXPECT_EQ(device.last("create")->at("userAgent"), kOnboardingUserAgent);
    // The OB3Host shim is absent because ob3 was never enabled in this test.
    EXPECT_EQ(device.last("create")->at("shims"), json::array({"onboardingChannel"}));
    EXPECT_FALSE(first.isCompleted());

    report(id, "started", {{"url", kPage}});
    report(id, "finished", {{"url", kPage}});
    // The waiters' own callbacks run as microtasks, so they need a flush before their order can be
    // checked.
    loop.flushMicrotasks();
    EXPECT_EQ(plugin.preloader().state(), State::Ready);
    EXPECT_EQ(first.get(), true);
    EXPECT_EQ(second.get(), true);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(result("isPreloadReady"), true);
    // Each event holds its name under "message" and its details under "data".
    EXPECT_EQ(events(), (std::vector<json>{{{"message", "pageStarted"}, {"data", {{"url", kPage}}}},
                                           {{"message", "pageFinished"}, {"data", {{"url", kPage}}}}}));

    // A later navigation of the page sends events but the outcome stays that of the first load.
    report(id, "provisionalFailed", {{"description", "offline"}});
    EXPECT_EQ(plugin.preloader().state(), State::Ready);
    EXPECT_EQ(events().back(), (json{{"message", "webResourceError"}, {"data", {{"description", "offline"}}}}));

    // The same address again: nothing new is built; waiters are told true at once.
    const auto commands = device.commands.size();
    // The first call gave a languageCode and this one does not, yet it counts as the same preload
    // because the address is equal.
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    EXPECT_EQ(device.commands.size(), commands);
    EXPECT_EQ(result("waitForPreloadCompletion"), true);

    // Another address drops the first web view.
    result("preloadOnboarding", {{"url", kOther}});
    loop.runPending();
    // The old web view is destroyed on the device too, not just forgotten, and the new load starts
    // again from Loading.
    EXPECT_EQ(device.methods(id).back(), "destroy");
    EXPECT_NE(preloadedId(), id);
    EXPECT_EQ(plugin.preloader().state(), State::Loading);
}

TEST_F(OnboardingPluginTest, ANewDevicePageGetsBackTheWebViewsTheOldOneHad) {
    listen();
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    const WebViewId id = preloadedId();
    report(id, "started", {{"url", kPage}});
    report(id, "finished", {{"url", kPage}});
    // A web view whose creation the device never confirmed is left to its own calls.
    device.refuse = true;
    // Creation fails here because the device refuses. The pointer is held to the end, so restore
    // cannot skip this web view merely because it is gone.
    auto unbuilt = webViews.create(std::make_shared<UserContentController>(), "");
    loop.flushMicrotasks();
    device.refuse = false;

    // Built again hidden, as it was, and reloaded by its owner; App hears its content ended.
    device.commands.clear();
    webViews.restore();
    // Restoring sends its commands and events over the loop, so a turn is needed before they are
    // compared.
    loop.runPending();
    // The list was cleared just before, so these are the restore's commands alone: create, dismiss
    // to keep it hidden, then reload.
    EXPECT_EQ(device.methods(id), (std::vector<std::string>{"create", "dismiss", "reload"}));
    EXPECT_EQ(device.last("create")->at("userAgent"), kOnboardingUserAgent);
    // The reload names the address to load, which must be the page the web view had.
    EXPECT_EQ(device.last("reload")->at("url"), kPage);
    EXPECT_TRUE(device.methods(unbuilt->id()).empty());
    EXPECT_EQ(events().back(), (json{{"message", "webContentProcessTerminated"}}));
    report(id, "finished", {{"url", kPage}});
    EXPECT_EQ(plugin.preloader().state(), State::Ready);

    // Shown full screen, it comes back shown; with auto-reload off App decides what to load.
    result("showOnboarding", {{"url", kPage}});
    result("disableAutoReloadOnProcessTermination");
    // The show above took over the preloaded web view, so its id is unchanged; clearing again
    // leaves only what the second restore sends.
    device.commands.clear();
    webViews.restore();
    loop.runPending();
    // "present" replaces "dismiss" because the page was on screen, and there is no reload, though
    // App still hears that the content ended.
    EXPECT_EQ(device.methods(id), (std::vector<std::string>{"create", "present"}));
    EXPECT_EQ(events().back(), (json{{"message", "webContentProcessTerminated"}}));
}

TEST_F(OnboardingPluginTest, AFailedPreloadStaysFailedForTheSameAddress) {
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    const WebViewId id = preloadedId();
    auto waiting = call("waitForPreloadCompletion");
    report(id, "provisionalFailed", {{"description", "The Internet connection appears to be offline."}});
    loop.flushMicrotasks();
    // A failed load answers its waiters with false, not with an error.
    EXPECT_EQ(waiting.get(), false);
    EXPECT_EQ(plugin.preloader().state(), State::Failed);
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    // The same id shows that no second attempt was made: a failed preload is kept just like a
    // finished one.
    EXPECT_EQ(preloadedId(), id);
    EXPECT_EQ(result("waitForPreloadCompletion"), false); // at once
    // Nobody listened when the web view was built: its events went nowhere.
    EXPECT_TRUE(events().empty());
}

TEST_F(OnboardingPluginTest, AnAddressOffTheOnboardingOriginIsNeverLoaded) {
    listen();
    // The preload is accepted as a call; the refusal comes when the address is about to load.
    result("preloadOnboarding", {{"url", "https://evil.test/phish"}});
    auto waiting = call("waitForPreloadCompletion");
    loop.runPending();
    // Turned twice so that whatever the first turn puts off has run as well.
    loop.runPending();
    loop.flushMicrotasks();
    // No load command went out at all, so the address was stopped before it reached the device,
    // and App is told by an event as for any failed load.
    EXPECT_FALSE(device.last("load"));
    EXPECT_EQ(waiting.get(), false);
    EXPECT_EQ(events().back()["message"], "webResourceError");

    // Nor when the device cannot load it.
    device.refuse = true;
    // This address is allowed, so the failure comes from the device. The wait must still end, with
    // false, and not hang.
    result("preloadOnboarding", {{"url", kPage}});
    auto refused = call("waitForPreloadCompletion");
    loop.runPending();
    loop.flushMicrotasks();
    EXPECT_EQ(refused.get(), false);
}

TEST_F(OnboardingPluginTest, AWaitWithNoPreloadRunningIsBounded) {
    auto idle = call("waitForPreloadCompletion");
    // Time is simulated. The wait is still open at 44 seconds and over at 46, so its limit lies
    // between the two.
    loop.elapse(std::chrono::seconds(44));
    EXPECT_FALSE(idle.isCompleted());
    loop.elapse(std::chrono::seconds(2));
    EXPECT_EQ(idle.get(), false);

    // A wait during a running load is answered by that load, however long it takes.
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    auto running = call("waitForPreloadCompletion");
    // 50 seconds is beyond the idle limit, which shows that the limit does not apply while a load
    // is running.
    loop.elapse(std::chrono::seconds(50));
    EXPECT_FALSE(running.isCompleted());
    report(preloadedId(), "finished", {{"url", kPage}});
    loop.flushMicrotasks();
    EXPECT_EQ(running.get(), true);
}

TEST_F(OnboardingPluginTest, ShowAdoptsThePreloadedPageWithoutReloading) {
    listen();
    // This must come before the preload, because the shims are fixed when the web view is created.
    result("ob3SetEnabled", {{"enabled", true}});
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    const WebViewId id = preloadedId();
    report(id, "finished", {{"url", kPage}});
    EXPECT_EQ(device.last("create")->at("shims"), json::array({"onboardingChannel", "OB3Host"}));

    // Before a view controller adopts it, "onboardingChannel" has no handler.
    EXPECT_FALSE(post(id, "onboardingChannel", "nextPage"));

    EXPECT_EQ(result("showOnboarding", {{"url", kPage}, {"waitForPreload", true}}), nullptr);
    auto controller = plugin.impl().orviOnboardingViewController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->webView()->id(), id);
    // Taken means that the preloader has handed its web view over to the controller.
    EXPECT_EQ(plugin.preloader().state(), State::Taken);
    // One "load", sent by the preload, and then "present": the page goes on screen as it is,
    // without loading again.
    EXPECT_EQ(device.methods(id), (std::vector<std::string>{"create", "load", "present"}));
    EXPECT_EQ(controller->webView()->customUserAgent(), kOnboardingUserAgent);

    // Drops the preload's events so that the comparison below sees just the messages.
    sent.clear();
    EXPECT_TRUE(post(id, "onboardingChannel", "nextPage"));
    EXPECT_TRUE(post(id, "onboardingChannel", R"({"message":"pageView","data":{"pageIndex":3}})"));
    EXPECT_TRUE(post(id, "onboardingChannel", R"({"data":{"a":1}})"));
    // A text without a usable name is passed on whole as the message. That holds for the plain
    // "nextPage" and also for the last one, which is JSON with data but no name.
    EXPECT_EQ(events(), (std::vector<json>{{{"message", "nextPage"}},
                                           {{"message", "pageView"}, {"data", {{"pageIndex", 3}}}},
                                           {{"message", R"({"data":{"a":1}})"}}}));

    // A body that is not a text: a log line and no event.
    ::testing::internal::CaptureStdout();
    post(id, "onboardingChannel", json{{"a", 1}});
    // The whole output is compared, so nothing else may be printed while the message is handled.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "iOS: Message body is not a string: {\"a\":1}\n");
    EXPECT_EQ(events().size(), 3u);

    // Navigation of the shown page goes to the controller now, with its own event names.
    report(id, "failed", {{"description", "gone"}});
    EXPECT_EQ(events().back(), (json{{"message", "didFail"}, {"data", {{"description", "gone"}}}}));

    // Dismissed, the controller is kept: ob3Evaluate still runs in its web view, a turn later.
    EXPECT_EQ(result("dismissOnboarding"), nullptr);
    // Dismissing hides the web view and does not destroy it, which is why a script can still run.
    EXPECT_EQ(device.methods(id).back(), "dismiss");
    EXPECT_EQ(result("ob3Evaluate", {{"script", "window.x = 1"}}), true);
    // The call has already answered true, so that answer means a web view was there to take the
    // script, not that the script has run.
    EXPECT_NE(device.methods(id).back(), "evaluate");
    loop.runPending();
    EXPECT_EQ(device.last("evaluate")->at("script"), "window.x = 1");
    EXPECT_EQ(device.last("evaluate")->at("id"), id);
}

TEST_F(OnboardingPluginTest, ShowBuildsItsOwnWebViewWhenThePreloadDoesNotMatch) {
    listen();
    result("preloadOnboarding", {{"url", kPage}});
    loop.runPending();
    const WebViewId preloaded = preloadedId();
    result("showOnboarding", {{"url", kPage + "/"}}); // a trailing slash is another address
    auto controller = plugin.impl().orviOnboardingViewController();
    ASSERT_TRUE(controller);
    const WebViewId own = controller->webView()->id();
    EXPECT_NE(own, preloaded);
    // Compared without turning the loop: unlike a preload, showing builds, loads and presents
    // within the call itself.
    EXPECT_EQ(device.methods(own), (std::vector<std::string>{"create", "load", "present"}));
    EXPECT_EQ(device.last("load")->at("url"), kPage + "/");
    // The unmatched preload is neither used nor dropped; it goes on loading.
    EXPECT_EQ(plugin.preloader().state(), State::Loading);

    // A redirected preload is loaded again by the controller.
    report(preloaded, "finished", {{"url", kOther}});
    // The preload was asked for kPage but ended at kOther. Its web view still matches by the
    // address asked for, so it is adopted and then sent back to kPage.
    result("showOnboarding", {{"url", kPage}});
    auto second = plugin.impl().orviOnboardingViewController();
    EXPECT_EQ(second->webView()->id(), preloaded);
    EXPECT_EQ(device.last("load")->at("url"), kPage);
    // The id shows that the load went to the adopted web view, not to a new one.
    EXPECT_EQ(device.last("load")->at("id"), preloaded);

    // An address that does not parse: a blank screen and no event.
    sent.clear();
    result("showOnboarding", {{"url", "not a url"}});
    auto blank = plugin.impl().orviOnboardingViewController();
    // The web view is created and presented with no "load" between.
    EXPECT_EQ(device.methods(blank->webView()->id()), (std::vector<std::string>{"create", "present"}));
    // Gives a delayed event the chance to arrive before the list is checked for being empty.
    loop.runPending();
    EXPECT_TRUE(events().empty());

    // No screen: nothing is shown and the last controller stays.
    device.screen = false;
    EXPECT_EQ(result("showOnboarding", {{"url", kOther}}), nullptr);
    // The same controller object as before, so a failed show leaves the earlier state alone.
    EXPECT_EQ(plugin.impl().orviOnboardingViewController(), blank);
}

TEST_F(OnboardingPluginTest, MessagesOnlyFromTheOnboardingPagesMainFrame) {
    listen();
    result("showOnboarding", {{"url", kPage}});
    const WebViewId id = plugin.impl().orviOnboardingViewController()->webView()->id();
    report(id, "started", {{"url", kPage}});
    sent.clear();
    // Each of these calls spoils one condition: first the frame, then the sender's address, then
    // the id, which belongs to no web view. None is taken and none becomes an event.
    EXPECT_FALSE(post(id, "onboardingChannel", "complete", kPage, /*mainFrame=*/false));
    EXPECT_FALSE(post(id, "onboardingChannel", "complete", "https://evil.test/frame"));
    EXPECT_FALSE(post(id + 100, "onboardingChannel", "complete"));
    EXPECT_TRUE(events().empty());

    // Navigations off the origin are refused.
    auto allowed = [&](const std::string& url) {
        // The answer is read without turning the loop, so the navigation has to be decided within
        // the call.
        auto f = webViews.pageCall("navigate", {{"id", id}, {"url", url}});
        return f.get() == true;
    };
    EXPECT_TRUE(allowed(kOther));
    EXPECT_FALSE(allowed("https://evil.test/"));
    // A link with App's own scheme is refused like any other address off the origin.
    EXPECT_FALSE(allowed("tessivane://record"));
}

TEST_F(OnboardingPluginTest, EventsFlowOnlyWhileAppListens) {
    result("showOnboarding", {{"url", kPage}});
    const WebViewId id = plugin.impl().orviOnboardingViewController()->webView()->id();
    report(id, "started", {{"url", kPage}}); // nobody listens yet
    listen();
    report(id, "finished", {{"url", kPage}});
    channels.call("orvi_onboarding/events", "cancel", nullptr).ignore();
    report(id, "started", {{"url", kPage}}); // dropped, not queued
    listen();
    report(id, "terminated");
    // Of the four reports, just the two made while App listened arrive; listening again does not
    // replay the ones in between.
    EXPECT_EQ(events(), (std::vector<json>{{{"message", "pageFinished"}, {"data", {{"url", kPage}}}},
                                           {{"message", "webContentProcessTerminated"}}}));
    // By default a page whose content process ended is reloaded by the host without App asking.
    EXPECT_EQ(device.methods(id).back(), "reload");

    // Once App switches reloading off, a terminated page stays dead, in either kind of web view.
    result("disableAutoReloadOnProcessTermination");
    report(id, "terminated");
    const auto methods = device.methods(id);
    // The single reload is the earlier one, so the second termination added none.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "reload"), 1);
    result("preloadOnboarding", {{"url", kOther}});
    loop.runPending();
    report(preloadedId(), "terminated");
    // The preloader's web view follows the same switch: no "reload" after its termination.
    EXPECT_EQ(device.methods(preloadedId()), (std::vector<std::string>{"create", "load"}));
}

TEST_F(OnboardingPluginTest, Ob3TextsAreRelayedInOrderAndNeverBuffered) {
    result("ob3SetEnabled", {{"enabled", true}});
    result("showOnboarding", {{"url", kPage}});
    const WebViewId id = plugin.impl().orviOnboardingViewController()->webView()->id();
    report(id, "started", {{"url", kPage}});

    // The answer is true although nobody listens: the handler took the message, and the text is
    // then dropped.
    EXPECT_TRUE(post(id, "OB3Host", R"({"v":1,"id":"p0","type":"handshake"})")); // nobody listens: lost
    listen("orvi_onboarding/ob3");
    // A text kept back until someone listened would be delivered in this turn.
    loop.runPending();
    EXPECT_TRUE(events("orvi_onboarding/ob3").empty());

    // Sent directly and not through post, because post turns the loop and would hide that delivery
    // comes later.
    webViews.pageCall("message", {{"id", id}, {"handler", "OB3Host"}, {"body", "first"}, {"url", kPage}, {"mainFrame", true}}).ignore();
    webViews.pageCall("message", {{"id", id}, {"handler", "OB3Host"}, {"body", "second"}, {"url", kPage}, {"mainFrame", true}}).ignore();
    EXPECT_TRUE(events("orvi_onboarding/ob3").empty()); // a turn later
    loop.runPending();
    // The texts arrive as they were sent, without being parsed or wrapped in a "message" object.
    EXPECT_EQ(events("orvi_onboarding/ob3"), (std::vector<json>{"first", "second"}));

    ::testing::internal::CaptureStdout();
    // On this channel a body of the wrong kind prints nothing, unlike on onboardingChannel, which
    // writes a log line.
    post(id, "OB3Host", json{{"v", 1}}); // not a text: nothing, silently
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(events("orvi_onboarding/ob3").size(), 2u);

    // A web view built while ob3 was off has no OB3Host, whatever is set later.
    result("ob3SetEnabled", {{"enabled", false}});
    result("showOnboarding", {{"url", kOther}});
    const WebViewId plain = plugin.impl().orviOnboardingViewController()->webView()->id();
    result("ob3SetEnabled", {{"enabled", true}});
    report(plain, "started", {{"url", kOther}});
    // Enabling ob3 after this web view was built changed nothing in it: the shims are those chosen
    // at creation.
    EXPECT_EQ(device.last("create")->at("shims"), json::array({"onboardingChannel"}));
    // No OB3Host handler is registered for this web view, so the message is refused although its
    // address and frame are valid.
    EXPECT_FALSE(post(plain, "OB3Host", "third", kOther));
}

} // namespace
} // namespace tess::host
