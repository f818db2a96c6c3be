// The whole bridge: a real view and App's channels through the hub to a page on loopback.

#include "tess/host/app_bridge.hpp"
#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/onboarding_plugin.hpp"
#include "tess/host/onboarding_web_views.hpp"
#include "tess/host/page_hub.hpp"
#include "tess/host/shared_defaults.hpp"

#include "page_client.hpp"
#include "temp_dir.hpp"

#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/stream.hpp>
#include <tess/runtime/zone.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/render_view.hpp>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tess::host {
namespace {

using json = nlohmann::json;

// One token serves the hub's SessionToken, the query of the socket path and the hello messages, so
// changing it here changes all three together.
const char* kBridgeToken = "0123456789abcdef0123456789abcdef";

// A screen whose tap changes its text.
class TapCounter : public ui::StatefulWidget {
public:
    std::unique_ptr<ui::StateBase> createState() const override;
};

// The count lives in the state, so it survives each rebuild that setState asks for.
class TapCounterState : public ui::State<TapCounter> {
public:
    // The second child's text is derived from taps_: it reads "Taps: 0" at first and "Taps: 1"
    // after one tap. Nothing else in the tree depends on the count, which is why a tap can be sent
    // to the page as a single property change.
    ui::WidgetPtr build(ui::BuildContext&) override {
        return ui::Column({.children = {
                               ui::GestureDetector({.onTap = [this] { setState([this] { ++taps_; }); },
                                                    .child = ui::Text("Tap")}),
                               ui::Text("Taps: " + std::to_string(taps_)),
                           }});
    }

private:
    int taps_ = 0;
};

std::unique_ptr<ui::StateBase> TapCounter::createState() const {
    return std::make_unique<TapCounterState>();
}

// Connects with the token already in the query of the socket path. The hello message is left to
// each test, because its contents differ and some tests do work before sending it.
class BridgePage : public testing::PageClient {
public:
    explicit BridgePage(std::uint16_t port) : PageClient(port, socketPath()) {}

private:
    // Built by appending: GCC 12 warns falsely (-Warray-bounds) on the moved result of
    // std::string + const char* once this test shares a translation unit with its neighbours.
    static std::string socketPath() {
        std::string path = "/ws?token=";
        path.append(kBridgeToken);
        return path;
    }
};

// Finds the first node (depth first) for which `match` holds.
const json* findNode(const json& node, const std::function<bool(const json&)>& match) {
    // Anything but an object ends the search of that branch, so `match` can call contains() and
    // look up keys without checking the type first.
    if (!node.is_object()) return nullptr;
    // The pointer leads into the tree that was passed in, so that tree must be a named value that
    // outlives the result. A parent is tried before its children.
    if (match(node)) return &node;
    // The check must come first: operator[] on a const json object may not be used with a key that
    // is absent.
    if (node.contains("children"))
        for (const json& child : node["children"])
            if (const json* found = findNode(child, match)) return found;
    // Reached when nothing matched. A `match` that returns false for each node therefore turns the
    // search into a walk over the whole tree, which AppZoneTest uses to collect ids.
    return nullptr;
}

class AppBridgeTest : public ::testing::Test {
protected:
    // Runs `f` on the loop's thread and blocks until it is done, handing back its result or
    // rethrowing what it threw in the test's thread. It must not be called from the loop's own
    // thread: get() would then wait for a task which that thread can no longer reach.
    template <class F>
    auto onLoop(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        // The posted lambda holds the task by reference. That works because get() keeps this call
        // waiting until the task has set its result.
        loop.post([&task] { task(); });
        return result.get();
    }

    AppBridgeTest() {
        // The thread has to be running the loop before the first onLoop, which would otherwise
        // block for ever.
        thread = std::thread([this] { loop.run(); });
        onLoop([this] {
            // The host's channels are filled before the hub starts, so a page cannot connect while
            // some of them are still absent.
            addStorefrontChannel(channels, storefront);
            addRecordingServiceChannels(channels, tasks, callState);
            DeviceServer::Options options;
            options.webRoot = dir.path();
            hub = std::make_unique<PageHub>(loop.ioContext(), SessionToken(kBridgeToken), options,
                                            PageHub::Services{channels, tasks, callState, store});
            bridge = std::make_unique<AppBridge>(*hub);
            // Hub and bridge refer to each other: the bridge is built on the hub, and the hub then
            // gets a plain pointer back. Neither pointer nor messenger owns the bridge; the
            // fixture does, and its destructor takes them apart in order.
            hub->setApp(bridge.get());
            // The tests make MethodChannel and EventChannel from a name alone, so their calls
            // depend on this default. It is global state, which the destructor sets back to null
            // before the bridge is freed.
            ui::setDefaultMessenger(bridge.get());
            view = std::make_unique<ui::RenderView>(TapCounter());
            bridge->attach(*view);
            // Starting comes last, once the bridge is known to the hub and the view is attached,
            // so the first page to connect finds a complete host.
            hub->start();
        });
    }
    // Takes things down on the loop's thread, users before what they use: the subscription is
    // cancelled while the messenger still stands, the bridge lets go of the view before the view
    // is freed, the default messenger is cleared before the bridge is freed, and the bridge goes
    // before the hub it refers to.
    ~AppBridgeTest() override {
        onLoop([this] {
            // Also runs for tests that never subscribed, and as a second cancel after
            // OnboardingBridgeTest's destructor has made the first.
            subscription.cancel().ignore();
            bridge->detach();
            hub->stop();
            view.reset();
            ui::setDefaultMessenger(nullptr);
            bridge.reset();
            hub.reset();
        });
        // The loop may stop only after the block above, since onLoop needs it running. The join
        // must follow, because destroying a std::thread that is still joinable ends the process.
        loop.stop();
        thread.join();
    }

    // Runs `start` on the loop and waits until the future it returns has settled.
    Future<json> settle(std::function<Future<json>()> start) {
        // The call is made on the loop's thread, where the channels are used. ignore() marks a
        // failure as expected, so that it can be read later from the future instead of being
        // reported as unhandled.
        Future<json> f = onLoop([&] {
            Future<json> r = start();
            r.ignore();
            return r;
        });
        // Polls up to 500 times with 10 ms between, about 5 seconds. When time runs out the future
        // is returned unsettled, so it is the caller's check of the result that fails the test.
        for (int i = 0; i < 500 && !onLoop([&] { return f.isCompleted(); }); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return f;
    }
    // Gives a copy of the future's error if it is an E or derived from E. Rethrowing is how the
    // type inside the exception_ptr is tested.
    template <class E>
    std::optional<E> failure(const Future<json>& f) {
        return onLoop([&]() -> std::optional<E> {
            try {
                if (f.errorOrNull()) std::rethrow_exception(f.errorOrNull());
            } catch (const E& e) {
                return e;
            } catch (...) {
            }
            // A future without an error and one with an error of another type both end here, so a
            // filled result proves that the call failed and in which way.
            return std::nullopt;
        });
    }
    // Asked on the loop's thread, like the other uses of the hub, and valid once the constructor
    // has started it.
    std::uint16_t port() { return onLoop([this] { return hub->server().port(); }); }

    // Declared before `store`, whose file lies inside it, so the folder exists when the store is
    // built and goes after it.
    testing::TempDir dir;
    AsioEventLoop loop;
    std::thread thread;
    HostChannels channels;
    BackgroundTasks tasks;
    CallState callState;
    Storefront storefront;
    SharedDefaults store{dir / "device_store.json"};
    // These three are emptied on the loop's thread by the destructor's body, so the later
    // destruction of the members, in the test's thread, finds nothing left in them.
    std::unique_ptr<PageHub> hub;
    std::unique_ptr<AppBridge> bridge;
    std::unique_ptr<ui::RenderView> view;
    // Kept in the fixture and not in a test's body, so that a test that stops early at an ASSERT
    // still has its subscription cancelled before the bridge goes.
    StreamSubscription<json> subscription;
};

TEST_F(AppBridgeTest, ATapInThePageComesBackAsAPatch) {
    BridgePage page(port());
    // The hello carries the page's size. The tree comes back after it has been applied, so the
    // view's width can be checked as soon as the tree is here.
    page.send({{"type", "hello"}, {"token", kBridgeToken}, {"device", {{"width", 320}, {"height", 640}}}});
    const json tree = page.receive();
    ASSERT_EQ(tree["type"], "tree");
    EXPECT_GE(tree["frame"], 1); // a page that comes first still gets a drawn frame
    EXPECT_EQ(onLoop([this] { return view->deviceMetrics().width; }), 320);
    // Ids are given out at run time, so the button is found by the "tap" in its list of events.
    const json* target = findNode(tree["root"], [](const json& n) {
        return n.contains("events") && std::find(n["events"].begin(), n["events"].end(), "tap") != n["events"].end();
    });
    ASSERT_NE(target, nullptr);
    // Two events that must be dropped without an answer: an id of the wrong type and an id no node
    // has. If either brought a message or a tap, the next receive() would not give the expected
    // patch.
    page.send({{"type", "event"}, {"id", "not a number"}, {"event", "tap"}});
    page.send({{"type", "event"}, {"id", 99999}, {"event", "tap"}});
    page.send({{"type", "event"}, {"id", (*target)["id"]}, {"event", "tap"}, {"data", {{"x", 1}, {"y", 1}}}});
    const json patch = page.receive();
    EXPECT_EQ(patch["type"], "patch");
    EXPECT_GT(patch["frame"].get<long>(), tree["frame"].get<long>());
    const json* count = findNode(tree["root"], [](const json& n) {
        return n.contains("props") && n["props"].value("text", "") == "Taps: 0";
    });
    ASSERT_NE(count, nullptr);
    // One tap gives exactly one operation, setting the text of the node that read "Taps: 0". The
    // extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(patch["ops"], (json::array({{{"op", "props"}, {"id", (*count)["id"]}, {"set", {{"text", "Taps: 1"}}}}})))
        << patch.dump();
}

TEST_F(AppBridgeTest, AppChannelsReachTheHostAndThePage) {
    // A host channel answered in C++.
    Future<json> code = settle([] { return ui::MethodChannel("com.velmoro/storefront").invokeMethod("getStorefrontCountryCode"); });
    // The answer comes from the fixture's own Storefront, as built by default. get() would throw
    // had the call failed, so the comparison checks success as well.
    EXPECT_EQ(onLoop([&] { return code.get(); }), "US");
    // With no handler on the host's side this call fails although no page is connected. It is not
    // held for a page, unlike the clipboard call below.
    EXPECT_TRUE(failure<ui::MissingPluginException>(
        settle([] { return ui::MethodChannel("com.dozireri.velmoro/open_with").invokeMethod("onAudioFileOpened"); })));
    // No page yet: a device call waits for one.
    Future<json> early = onLoop([] {
        // Started with onLoop and not with settle, which would spend its full 5 seconds waiting
        // for an answer no page can give yet.
        Future<json> f = ui::MethodChannel("tessivane/clipboard").invokeMethod("getText");
        f.ignore();
        return f;
    });

    BridgePage page(port());
    page.send({{"type", "hello"}, {"token", kBridgeToken}});
    // The tree is the first message after hello; the call held since before the page came follows
    // it.
    page.receive();
    const json held = page.receive();
    EXPECT_EQ(held["channel"], "tessivane/clipboard");
    // The reply repeats the call's id, which is how the answer finds the future that waits for it.
    page.send({{"type", "reply"}, {"id", held["id"]}, {"result", {{"text", "hi"}}}});
    // The function given to settle may return a call made earlier; settle is then just the wait.
    Future<json> answered = settle([&] { return early; });
    EXPECT_EQ(onLoop([&] { return answered.get(); }), (json{{"text", "hi"}}));
    Future<json> pending = onLoop([] {
        Future<json> f = ui::MethodChannel("tessivane/microphone").invokeMethod("start", {{"sampleRate", 16000}});
        f.ignore();
        return f;
    });
    json call = page.receive();
    EXPECT_EQ(call["channel"], "tessivane/microphone");
    // The fields of the error object arrive in App as those of a PlatformException: code and
    // message as text, details as the JSON value it was.
    page.send({{"type", "reply"}, {"id", call["id"]}, {"error", {{"code", "permission-denied"}, {"message", "Denied"}, {"details", {{"p", 1}}}}}});
    Future<json> denied = settle([&] { return pending; });
    auto error = failure<ui::PlatformException>(denied);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "permission-denied");
    EXPECT_EQ(error->message, "Denied");
    EXPECT_EQ(error->details, (json{{"p", 1}}));

    // The page calls App's own handler; App's failures go back as errors.
    onLoop([] {
        ui::MethodChannel("tessivane/notifications").setMethodCallHandler([](const std::string& method, const json& args) {
            if (method == "tapped") return Future<json>::value(json{{"seen", args["id"]}});
            // This exception is made without details, so the page sees "details" as null.
            return Future<json>::error(std::make_exception_ptr(ui::PlatformException("bad", std::string("no"))));
        });
    });
    // For calls from the page it is the page that picks the id, and the reply carries it back.
    page.send({{"type", "call"}, {"id", 1}, {"channel", "tessivane/notifications"}, {"method", "tapped"}, {"args", {{"id", "n7"}}}});
    EXPECT_EQ(page.receive(), (json{{"type", "reply"}, {"id", 1}, {"result", {{"seen", "n7"}}}}));
    // Sent without "args". The handler reads its arguments for "tapped" alone, so it still answers
    // with its error.
    page.send({{"type", "call"}, {"id", 2}, {"channel", "tessivane/notifications"}, {"method", "other"}});
    EXPECT_EQ(page.receive()["error"], (json{{"code", "bad"}, {"message", "no"}, {"details", nullptr}}));
    // A channel without a handler gets an error reply as well, so the page is not left waiting.
    page.send({{"type", "call"}, {"id", 3}, {"channel", "nobody/listens"}, {"method", "x"}});
    EXPECT_EQ(page.receive()["error"]["code"], "unimplemented");
}

TEST_F(AppBridgeTest, PageStreamsReachAppsEventChannels) {
    BridgePage page(port());
    page.send({{"type", "hello"}, {"token", kBridgeToken}});
    page.receive();
    // Shared with the listener and captured there by value, because the subscription is cancelled
    // in the fixture's destructor, after the locals of this test are gone. The list is read and
    // written on the loop's thread.
    auto events = std::make_shared<std::vector<json>>();
    onLoop([&] {
        subscription = ui::EventChannel("tessivane/player").receiveBroadcastStream().listen(
            [events](json e) { events->push_back(e); }, {}, {});
    });
    // Listening in App reaches the page as a call with the method "listen", which the page answers
    // before it streams.
    json listen = page.receive();
    EXPECT_EQ(listen["method"], "listen");
    page.send({{"type", "reply"}, {"id", listen["id"]}, {"result", nullptr}});
    page.send({{"type", "stream"}, {"channel", "tessivane/player"}, {"event", {{"state", "playing"}}}});
    page.send({{"type", "stream"}, {"channel", "tessivane/player"}, {"event", {{"state", "paused"}}}});
    // Stream messages have no id and get no reply, so there is nothing to receive. The test polls
    // App's side instead, for about 2 seconds at most.
    for (int i = 0; i < 200 && onLoop([&] { return events->size(); }) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(onLoop([&] { return *events; }), (std::vector<json>{{{"state", "playing"}}, {{"state", "paused"}}}));
}

TEST_F(AppBridgeTest, TheDevicePanelsExpiryReachesApp) {
    BridgePage page(port());
    page.send({{"type", "hello"}, {"token", kBridgeToken}});
    page.receive();
    auto expired = std::make_shared<int>(0);
    onLoop([&] {
        // App listens on the channel it also uses to begin tasks, while the page below speaks on a
        // different one. The expiry has to cross from one to the other inside the host.
        ui::MethodChannel("com.velmoro/background_task").setMethodCallHandler([expired](const std::string& method, const json&) {
            if (method == "onBackgroundTaskExpired") ++*expired;
            return Future<json>::value(nullptr);
        });
    });
    // A task must be running before the page asks for expiry, or there would be nothing to expire.
    Future<json> begun = settle([] { return ui::MethodChannel("com.velmoro/background_task").invokeMethod("beginBackgroundTask"); });
    ASSERT_FALSE(begun.errorOrNull());
    page.send({{"type", "call"}, {"id", 1}, {"channel", "tessivane/background_task"}, {"method", "expire"}});
    EXPECT_EQ(page.receive()["result"], true);
    // The page's reply does not prove that App has been told, so the counter is polled.
    for (int i = 0; i < 200 && onLoop([&] { return *expired; }) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(onLoop([&] { return *expired; }), 1);
}

// The onboarding plug-in wired as the program wires it: App's channels on one side, the page's
// web view on the other.
class OnboardingBridgeTest : public AppBridgeTest {
protected:
    // The base constructor has already built and started the hub and bridge, so they can be
    // captured here. Calls go from App's channels to the plug-in, through webViews and device to
    // hub->callPage; events come back from the page through webViews and the plug-in to the
    // bridge's stream.
    OnboardingBridgeTest() {
        onLoop([this] {
            device = std::make_unique<PageWebViews>(
                [this](const std::string& c, const std::string& m, const json& a) { return hub->callPage(c, m, a); },
                [this] { return hub->greetedPageCount() > 0; });
            // The addresses these tests open begin with this origin.
            webViews = std::make_unique<OnboardingWebViews>(*device, OnboardingOrigins{{"https://onboarding.example.com"}, {}});
            plugin = std::make_unique<OrviOnboardingPlugin>(
                *webViews, [this](const std::string& channel, const json& e) { bridge->deliverStreamEvent(channel, e); });
            plugin->registerWith(channels);
            connectWebViewsToPages(*hub, *webViews);
        });
    }
    // Runs before the base destructor, while hub and bridge still exist. The plug-in goes before
    // the web views it uses, and those go before `device`, which is freed afterwards with the
    // members. The base destructor then stops the hub a second time.
    ~OnboardingBridgeTest() override {
        onLoop([this] {
            subscription.cancel().ignore();
            hub->stop(); // as the program does: no page reaches the web views after this
            plugin.reset();
            webViews.reset();
        });
    }
    // Each of these three is built on the one declared before it, so the order of the members must
    // stay: destruction runs backwards through it.
    std::unique_ptr<PageWebViews> device;
    std::unique_ptr<OnboardingWebViews> webViews;
    std::unique_ptr<OrviOnboardingPlugin> plugin;
};

TEST_F(OnboardingBridgeTest, ThePagesWebViewEventsReachApp) {
    const std::string url = "https://onboarding.example.com/start";
    BridgePage page(port());
    page.send({{"type", "hello"}, {"token", kBridgeToken}});
    page.receive();
    auto events = std::make_shared<std::vector<json>>();
    onLoop([&] {
        subscription = ui::EventChannel("orvi_onboarding/events").receiveBroadcastStream().listen(
            [events](json e) { events->push_back(e); }, {}, {});
    });
    // This settles although the page has answered nothing yet: its requests are read further down.
    Future<json> shown = settle([&] { return ui::MethodChannel("orvi_onboarding").invokeMethod("showOnboarding", {{"url", url}}); });
    EXPECT_EQ(onLoop([&] { return shown.get(); }), nullptr);

    // The page is asked to build, load and present the web view.
    std::vector<std::string> asked;
    json id;
    for (int i = 0; i < 3; ++i) {
        json call = page.receive();
        EXPECT_EQ(call["channel"], "tessivane/native_webview");
        asked.push_back(call["method"]);
        // Two ids are in play: call["id"] names the message and is used up by its reply, while
        // args["id"] names the web view and stays the same for later calls.
        id = call["args"]["id"];
        if (call["method"] == "load") {
            EXPECT_EQ(call["args"]["url"], url);
        }
        page.send({{"type", "reply"}, {"id", call["id"]}, {"result", nullptr}});
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"create", "load", "present"}));

    // Sends one call about the web view and waits for its reply, so the calls reach the host one
    // at a time and in order. `args` is taken by value because the web view's id is added to it.
    auto pageCall = [&](int callId, const std::string& method, json args) {
        args["id"] = id;
        page.send({{"type", "call"}, {"id", callId}, {"channel", "tessivane/native_webview"}, {"method", method}, {"args", args}});
        return page.receive();
    };
    pageCall(1, "navigation", {{"event", "started"}, {"url", url}});
    pageCall(2, "navigation", {{"event", "finished"}, {"url", url}});
    // A message from a frame other than the main one is refused with false. The list checked below
    // has no "forged" entry, so App did not hear of it.
    EXPECT_EQ(pageCall(3, "message", {{"handler", "onboardingChannel"}, {"body", "forged"}, {"url", url}, {"mainFrame", false}})["result"], false);
    EXPECT_EQ(pageCall(4, "message", {{"handler", "onboardingChannel"}, {"body", "nextPage"}, {"url", url}, {"mainFrame", true}})["result"], true);
    for (int i = 0; i < 200 && onLoop([&] { return events->size(); }) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Navigation steps become named messages with the address as data, while a message from the
    // content passes its body on as the name, without data.
    EXPECT_EQ(onLoop([&] { return *events; }), (std::vector<json>{{{"message", "pageStarted"}, {"data", {{"url", url}}}},
                                                                  {{"message", "pageFinished"}, {"data", {{"url", url}}}},
                                                                  {{"message", "nextPage"}}}));

    // Dismissal goes to the page.
    Future<json> dismissed = settle([] { return ui::MethodChannel("orvi_onboarding").invokeMethod("dismissOnboarding"); });
    EXPECT_FALSE(dismissed.errorOrNull());
    json call = page.receive();
    EXPECT_EQ(call["method"], "dismiss");
    EXPECT_EQ(call["args"]["id"], id);
    page.send({{"type", "reply"}, {"id", call["id"]}, {"result", nullptr}});
}

TEST_F(OnboardingBridgeTest, APageThatTakesOverGetsTheWebViewsBackAndAppHearsTheContentEnded) {
    const std::string url = "https://onboarding.example.com/start";
    auto events = std::make_shared<std::vector<json>>();
    onLoop([&] {
        subscription = ui::EventChannel("orvi_onboarding/events").receiveBroadcastStream().listen(
            [events](json e) { events->push_back(e); }, {}, {});
    });
    // Answers the next request with null and returns it, so a test can step through the host's
    // requests and still look at each.
    auto answer = [](BridgePage& page) {
        const json call = page.receive();
        page.send({{"type", "reply"}, {"id", call["id"]}, {"result", nullptr}});
        return call;
    };
    // Returns whatever has arrived after about 2 seconds at most, which may be fewer than `n`, so
    // callers check the size before they index.
    auto waitForEvents = [&](std::size_t n) {
        for (int i = 0; i < 200 && onLoop([&] { return events->size(); }) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return onLoop([&] { return *events; });
    };
    // Takes the page as an argument because several pages speak for the same web view in this
    // test.
    auto report = [](BridgePage& page, int callId, const json& id, const std::string& event, const std::string& at) {
        page.send({{"type", "call"}, {"id", callId}, {"channel", "tessivane/native_webview"}, {"method", "navigation"},
                   {"args", {{"id", id}, {"event", event}, {"url", at}}}});
        return page.receive();
    };

    BridgePage first(port());
    first.send({{"type", "hello"}, {"token", kBridgeToken}});
    first.receive();
    settle([&] { return ui::MethodChannel("orvi_onboarding").invokeMethod("showOnboarding", {{"url", url}}); });
    // This id is the thread through the test: the pages that take over later must be given the
    // same one.
    const json id = answer(first)["args"]["id"]; // create
    answer(first);                                // load
    answer(first);                                // present
    report(first, 1, id, "started", url);
    report(first, 2, id, "finished", url);
    // Both events must be in before the reload, or the positions checked in the longer list below
    // would shift.
    ASSERT_EQ(waitForEvents(2).size(), 2u);

    // The page reloads: the web view is built again, shown as it was, and reloaded at its address
    // (auto-reload is on); App hears that its content ended.
    first.close();
    BridgePage reloaded(port());
    reloaded.send({{"type", "hello"}, {"token", kBridgeToken}});
    EXPECT_EQ(reloaded.receive()["type"], "tree");
    // Three requests bring the web view back: create, present and reload. There is no "load" among
    // them; the address travels with the reload.
    const json create = answer(reloaded);
    EXPECT_EQ(create["method"], "create");
    EXPECT_EQ(create["args"], (json{{"id", id}, {"shims", {"onboardingChannel"}}, {"userAgent", "OrviOnboarding WebView"}}));
    const json present = answer(reloaded);
    EXPECT_EQ(present["method"], "present");
    EXPECT_EQ(present["args"]["id"], id);
    const json reload = answer(reloaded);
    EXPECT_EQ(reload["method"], "reload");
    EXPECT_EQ(reload["args"]["url"], url);
    report(reloaded, 1, id, "started", url);
    report(reloaded, 2, id, "finished", url);
    // Five events in all: started and finished from the first page, the end of the content at
    // index 2, then started and finished again from the reloaded page at 3 and 4.
    const auto seen = waitForEvents(5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2], (json{{"message", "webContentProcessTerminated"}}));
    EXPECT_EQ(seen[4], (json{{"message", "pageFinished"}, {"data", {{"url", url}}}}));

    // A second page takes them over as well; the one before it no longer speaks for them.
    BridgePage second(port());
    second.send({{"type", "hello"}, {"token", kBridgeToken}});
    second.receive();
    // This time the earlier page is still connected, so the takeover is caused by the second hello
    // and not by a closed socket.
    EXPECT_EQ(answer(second)["method"], "create");
    EXPECT_EQ(answer(second)["method"], "present");
    EXPECT_EQ(answer(second)["method"], "reload");
    // The old page still gets a reply, but an error, while the same kind of report from the new
    // page is accepted.
    EXPECT_EQ(report(reloaded, 3, id, "failed", url)["error"]["code"], "not-in-use");
    EXPECT_EQ(report(second, 1, id, "started", url)["result"], nullptr);
}

// A screen with a button that fails at once and one that fails a turn later.
ui::WidgetPtr failingButtons() {
    return ui::Column({.children = {
                           ui::GestureDetector({.onTap = [] { throw std::runtime_error("tap failed"); },
                                                .child = ui::Text("Now")}),
                           ui::GestureDetector({.onTap = [] {
                                                    // The error is thrown after onTap has returned, so
                                                    // no catch around the handler could see it. It can
                                                    // reach App through the zone the microtask was made
                                                    // in.
                                                    Future<void>::microtask([] { throw std::runtime_error("later"); });
                                                },
                                                .child = ui::Text("Later")}),
                       }});
}

TEST(AppZoneTest, PageInputRunsInTheZoneAppsRootWasMountedFrom) {
    // No thread runs here: microtasks wait for flushMicrotasks(), and the io_context is never run,
    // so each step happens when the test asks for it.
    FakeEventLoop loop;
    boost::asio::io_context io;
    testing::TempDir dir;
    HostChannels channels;
    BackgroundTasks tasks;
    CallState callState;
    SharedDefaults store{dir / "device_store.json"};
    DeviceServer::Options options;
    options.webRoot = dir.path();
    PageHub hub(io, SessionToken(kBridgeToken), options, {channels, tasks, callState, store});
    AppBridge bridge(hub);
    // The host makes the view in the root zone; App mounts its root from its guarded zone.
    ui::RenderView view(ui::SizedBox::shrink());
    bridge.attach(view);
    std::vector<std::string> guarded;
    // The mount alone happens inside the guarded zone. The taps below come from outside it, so
    // their errors arrive in `guarded` only if the zone of the mount is entered again for them.
    runZonedGuarded([&] { view.setApp(failingButtons()); },
                    [&](std::exception_ptr e, const StackTrace&) { guarded.push_back(exceptionMessage(e)); });
    view.drawFrame();
    const json tree = json::parse(view.fullTree());
    std::vector<int> buttons;
    // `match` never succeeds, so the whole tree is walked and the ids are collected in order: the
    // button that fails at once, then the one that fails later.
    findNode(tree["root"], [&](const json& n) {
        if (n.contains("events") && std::find(n["events"].begin(), n["events"].end(), "tap") != n["events"].end())
            buttons.push_back(n["id"].get<int>());
        return false;
    });
    ASSERT_EQ(buttons.size(), 2u);
    // The first tap throws inside this call. The error must end in the zone's handler, or it would
    // leave input() and the second button would never be tapped.
    for (int id : buttons) bridge.input({{"type", "event"}, {"id", id}, {"event", "tap"}, {"data", json::object()}});
    loop.flushMicrotasks();
    // "tap failed" is recorded during input() and "later" during the flush, which fixes the order.
    EXPECT_EQ(guarded, (std::vector<std::string>{"tap failed", "later"}));
    // Must come before the end of the scope, where the view, declared after the bridge, is
    // destroyed first.
    bridge.detach();
}

} // namespace
} // namespace tess::host
