/*
 * Runs a real hub on a loop thread and plays the device pages against it over loopback WebSockets,
 * with a recording fake in App's place. The test thread blocks on page reads while the loop thread
 * does the hub's work, so hub, fake, tasks and futures are reached through onLoop, which hops to
 * the loop and waits for the result. A page's messages are handled in the order sent, so the reply
 * to a later call also shows that the same page's earlier messages have been dealt with; several
 * tests count on this before they check what the fake recorded.
 */
#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/page_hub.hpp"
#include "tess/host/share_hand_over.hpp"
#include "tess/host/shared_defaults.hpp"

#include "page_client.hpp"
#include "temp_dir.hpp"

#include <tess/runtime/event_loop.hpp>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include <future>
#include <thread>

namespace tess::host {
namespace {

using json = nlohmann::json;
using testing::TempDir;

// The hub's session and Page::hello() share this value, so a test that wants a refusal has to send
// its hello by hand with another one.
const char* kToken = "00112233445566778899aabbccddeeff";

// App as the hub sees it; touched on the loop thread only.
struct FakeApp : AppSide {
    // Holds accepted messages only, because input() returns before the push when it refuses one.
    std::vector<json> inputs;
    std::vector<std::string> calls;
    std::vector<json> streams;
    std::vector<std::string> lifecycles;
    json device;
    int memoryWarnings = 0;

    // The frame number is fixed at 3, below the patches 4 and 5 that the tests send, so a page's
    // first message can be told from later frames.
    std::string fullTree() override { return R"({"type":"tree","frame":3,"root":{"id":1,"type":"box"}})"; }
    void deviceMetrics(const json& d) override { device = d; }
    // The node check applies to events alone: an event without an id reads as 0 and is refused,
    // while a message of another type, such as a device change, is recorded whatever it holds. The
    // type key has to be present, since reading a missing key of a const json is undefined.
    bool input(const json& m) override {
        if (m["type"] == "event" && m.value("id", 0) != 1) return false; // unknown node
        inputs.push_back(m);
        return true;
    }
    void lifecycle(const std::string& state) override { lifecycles.push_back(state); }
    void memoryPressure() override { ++memoryWarnings; }
    // The call is logged before an outcome is chosen, so calls that fail show up in the log too.
    // Null args add nothing to the entry: method x on app/none is logged as "app/none x". The
    // channel then picks the outcome: a value, a null value, a HostError with details, or
    // MethodNotImplemented for the rest.
    Future<json> callApp(const std::string& channel, const std::string& method, const json& args) override {
        calls.push_back(channel + " " + method + (args.is_null() ? "" : " " + args.dump()));
        if (channel == "tessivane/notifications") return Future<json>::value(json{{"handled", true}});
        if (channel == "com.velmoro/background_task") return Future<json>::value(nullptr);
        if (channel == "app/fails") return Future<json>::error(std::make_exception_ptr(HostError("boom", "It broke", {{"n", 1}})));
        return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
    }
    void streamToApp(const std::string& channel, const json& message) override {
        streams.push_back({{"channel", channel}, {"message", message}});
    }
};

// A device page: a WebSocket client with a receive time-out.
class Page : public testing::PageClient {
public:
    // The token given here goes into the URL only; hello() sends kToken whatever was passed.
    Page(std::uint16_t port, const std::string& token) : PageClient(port, "/ws?token=" + token) {}
    // Returns the first message after the greeting, which the tests expect to be the tree. It has
    // to be read off here, or the next receive() would get the tree in place of a call or a frame.
    json hello() {
        send({{"type", "hello"}, {"token", kToken}, {"device", {{"width", 390}, {"height", 844}}}});
        return receive();
    }
};

class PageHubTest : public ::testing::Test {
protected:
    // Runs f on the loop thread and hands its result, or the exception it threw, back to the
    // caller. The posted lambda refers to a task in this stack frame, and get() holds the frame
    // until the result is set. Calling it from the loop thread would block for ever, as the loop
    // could not reach the posted task, and so would calling it once the loop has stopped.
    template <class F>
    auto onLoop(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        loop.post([&task] { task(); });
        return result.get();
    }

    // The thread has to start first, since onLoop waits for a running loop. The channels are
    // registered and App is set before start(), so the first page to connect finds both in place.
    PageHubTest() {
        thread = std::thread([this] { loop.run(); });
        onLoop([this] {
            addRecordingServiceChannels(channels, tasks, callState);
            addStorefrontChannel(channels, storefront);
            DeviceServer::Options options;
            options.webRoot = dir.path();
            hub = std::make_unique<PageHub>(loop.ioContext(), SessionToken(kToken), options,
                                            PageHub::Services{channels, tasks, callState, store});
            hub->setApp(&app);
            hub->start();
        });
    }
    // The order matters: the hub is destroyed on its own thread while the loop still runs, then
    // the loop stops, then the thread is joined. Destroying a thread that is still joinable would
    // end the program.
    ~PageHubTest() override {
        onLoop([this] { hub.reset(); });
        loop.stop();
        thread.join();
    }

    // Starts an App -> platform call on the loop and waits for its outcome.
    Future<json> platformCall(const std::string& channel, const std::string& method, const json& args = nullptr) {
        // The future comes back as soon as the call has been made, possibly still pending. That
        // lets a test play the page's part, reading the call and replying, before it waits with
        // settled().
        Future<json> f = onLoop([&] {
            Future<json> r = hub->platformCall(channel, method, args);
            r.ignore();
            return r;
        });
        return f;
    }
    // Polls for up to 500 rounds with 10 ms between them, so a call that is never answered gives
    // false after about five seconds and not a hung test. A failed future counts as settled as
    // well.
    bool settled(const Future<json>& f) {
        for (int i = 0; i < 500; ++i) {
            if (onLoop([&] { return f.isCompleted(); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Turns a failed future into text a test can compare. A HostError becomes its code, a colon
    // and its message, as in "permission-denied: No". The exception is rethrown and caught on the
    // loop thread, and only the string crosses back.
    std::string errorOf(const Future<json>& f) {
        return onLoop([&]() -> std::string {
            try {
                std::rethrow_exception(f.errorOrNull());
            } catch (const HostError& e) {
                return e.code() + ": " + e.what();
            } catch (const MethodNotImplemented&) {
                return "not implemented";
            } catch (...) {
                return "no error";
            }
        });
    }
    // The options name no port, so the tests ask the running server which one it has.
    std::uint16_t port() { return onLoop([this] { return hub->server().port(); }); }

    // Declared ahead of the store, whose path is built from it, and so also destroyed after it.
    TempDir dir;
    AsioEventLoop loop;
    std::thread thread;
    HostChannels channels;
    BackgroundTasks tasks;
    CallState callState;
    Storefront storefront;
    SharedDefaults store{dir / "device_store.json"};
    FakeApp app;
    // A pointer because the hub is both built and destroyed inside onLoop, not along with the
    // other members.
    std::unique_ptr<PageHub> hub;
};

TEST_F(PageHubTest, EachPageGetsTheTreeAfterItsHelloThenEveryFrame) {
    Page a(port(), kToken);
    EXPECT_EQ(a.hello()["type"], "tree");
    EXPECT_EQ(onLoop([this] { return app.device; })["width"], 390);
    Page b(port(), kToken);
    b.send({{"type", "event"}, {"id", 1}, {"event", "tap"}}); // before its hello: dropped
    EXPECT_EQ(b.hello()["frame"], 3);
    onLoop([this] { hub->sendFrame(R"({"type":"patch","frame":4,"ops":[]})"); });
    EXPECT_EQ(a.receive()["frame"], 4);
    EXPECT_EQ(b.receive()["frame"], 4);

    // Input from either page reaches App; an unknown node is dropped and App carries on.
    a.send({{"type", "event"}, {"id", 1}, {"event", "tap"}, {"data", json::object()}});
    // The fake refuses node 999, and the longPress sent next on the same connection shows that the
    // page is still being served.
    b.send({{"type", "event"}, {"id", 999}, {"event", "tap"}});
    b.send({{"type", "event"}, {"id", 1}, {"event", "longPress"}});
    b.send({{"type", "device"}, {"data", {{"brightness", "dark"}}}});
    b.send({{"type", "call"}, {"id", 1}, {"channel", "tessivane/lifecycle"}, {"method", "state"}, {"args", {{"state", "paused"}}}});
    EXPECT_EQ(b.receive(), (json{{"type", "reply"}, {"id", 1}, {"result", nullptr}}));
    // The three are the tap from a, and the longPress and device change from b. The tap b sent
    // before its hello names node 1, which the fake accepts, so the count would be 4 if the hub
    // had passed it on.
    EXPECT_EQ(onLoop([this] { return app.inputs.size(); }), 3u);
    EXPECT_EQ(onLoop([this] { return app.lifecycles; }), std::vector<std::string>{"paused"});

    // A page that drops and comes back gets the whole tree again and the frames after it.
    a.close();
    Page again(port(), kToken);
    EXPECT_EQ(again.hello()["type"], "tree");
    onLoop([this] { hub->sendFrame(R"({"type":"patch","frame":5,"ops":[]})"); });
    EXPECT_EQ(again.receive()["frame"], 5);
}

// The URL carries the right token, so the connection opens and it is the token inside the hello
// that gets the page closed. The page count then shows that it was not greeted.
TEST_F(PageHubTest, AHelloWithoutTheTokenClosesThePage) {
    Page page(port(), kToken);
    page.send({{"type", "hello"}, {"token", "ffffffffffffffffffffffffffffffff"}});
    EXPECT_THROW(page.receive(), boost::system::system_error);
    EXPECT_EQ(onLoop([this] { return hub->greetedPageCount(); }), 0u);
}

TEST_F(PageHubTest, DeviceCallsGoToThePageAndComeBack) {
    Page page(port(), kToken);
    page.hello();

    Future<json> ok = platformCall("tessivane/clipboard", "getText", json::object());
    json call = page.receive();
    EXPECT_EQ(call["type"], "call");
    EXPECT_EQ(call["channel"], "tessivane/clipboard");
    EXPECT_EQ(call["method"], "getText");
    // The reply has to carry the id from the call, as that is what ties it to the waiting future.
    page.send({{"type", "reply"}, {"id", call["id"]}, {"result", {{"text", "hi"}}}});
    ASSERT_TRUE(settled(ok));
    EXPECT_EQ(onLoop([&] { return ok.get(); }), (json{{"text", "hi"}}));

    Future<json> denied = platformCall("tessivane/microphone", "start", {{"sampleRate", 16000}});
    call = page.receive();
    page.send({{"type", "reply"}, {"id", call["id"]}, {"error", {{"code", "permission-denied"}, {"message", "No"}}}});
    ASSERT_TRUE(settled(denied));
    EXPECT_EQ(errorOf(denied), "permission-denied: No");

    Future<json> unknown = platformCall("tessivane/nothing", "x");
    call = page.receive();
    // The code "unimplemented" is a special case: it arrives as MethodNotImplemented, where other
    // codes such as "permission-denied" arrive as a HostError with the page's code and message.
    page.send({{"type", "reply"}, {"id", call["id"]}, {"error", {{"code", "unimplemented"}, {"message", "?"}}}});
    ASSERT_TRUE(settled(unknown));
    EXPECT_EQ(errorOf(unknown), "not implemented");

    // Replies to calls never made are dropped.
    page.send({{"type", "reply"}, {"id", 12345}, {"result", 1}});

    // Lowered only now, so that the calls above ran with the normal limit. The page reads the next
    // call but does not reply, which leaves the time-out as its only way to settle.
    onLoop([this] { hub->callTimeout = std::chrono::milliseconds(100); });
    Future<json> slow = platformCall("tessivane/haptics", "selection", json::object());
    page.receive();
    ASSERT_TRUE(settled(slow));
    EXPECT_EQ(errorOf(slow).substr(0, 8), "timeout:");
}

TEST_F(PageHubTest, CallsMadeWithoutAPageWaitForOneAndKeepTheirOrder) {
    Future<json> set = platformCall("tessivane/clipboard", "setText", {{"text", "a"}});
    Future<json> buzz = platformCall("tessivane/haptics", "selection", json::object());
    Future<json> get = platformCall("tessivane/clipboard", "getText", json::object());
    // No page has connected yet, so all three calls are held and none has been sent or failed.
    EXPECT_EQ(onLoop([this] { return hub->heldCallCount(); }), 3u);
    EXPECT_FALSE(onLoop([&] { return set.isCompleted() || get.isCompleted(); }));

    Page page(port(), kToken);
    EXPECT_EQ(page.hello()["type"], "tree"); // the tree comes first
    std::vector<std::string> asked;
    for (int i = 0; i < 3; ++i) {
        const json call = page.receive();
        asked.push_back(call["channel"].get<std::string>() + " " + call["method"].get<std::string>());
        // The page answers each call before it reads the next. Only getText has a value to return;
        // the other two get null.
        page.send({{"type", "reply"}, {"id", call["id"]}, {"result", call["method"] == "getText" ? json{{"text", "a"}} : json()}});
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"tessivane/clipboard setText", "tessivane/haptics selection",
                                               "tessivane/clipboard getText"}));
    ASSERT_TRUE(settled(get));
    EXPECT_EQ(onLoop([&] { return get.get(); }), (json{{"text", "a"}}));
    EXPECT_EQ(onLoop([this] { return hub->heldCallCount(); }), 0u);
}

TEST_F(PageHubTest, ACallThePageWasHandlingGoesToTheNextPage) {
    Page first(port(), kToken);
    first.hello();
    Future<json> pick = platformCall("tessivane/picker", "pick", {{"kind", "file"}});
    const json asked = first.receive();
    first.close();
    // close() returns before the hub is sure to have seen the drop, so this waits until no greeted
    // page is left. Otherwise the next call could be sent to the closed page and not be held.
    for (int i = 0; i < 500 && onLoop([this] { return hub->greetedPageCount(); }) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Future<json> later = platformCall("tessivane/clipboard", "getText", json::object());
    EXPECT_FALSE(onLoop([&] { return pick.isCompleted(); }));

    // The reloaded page gets the unanswered call again, before the one made after the drop.
    Page reloaded(port(), kToken);
    reloaded.hello();
    const json again = reloaded.receive();
    EXPECT_EQ(again["method"], "pick");
    // Method and args are compared but not the id, and the reply below uses the id of the repeated
    // call, so the test does not depend on whether a resend keeps its number.
    EXPECT_EQ(again["args"], asked["args"]);
    EXPECT_EQ(reloaded.receive()["method"], "getText");
    reloaded.send({{"type", "reply"}, {"id", again["id"]}, {"result", {{"files", json::array()}}}});
    ASSERT_TRUE(settled(pick));
    EXPECT_EQ(onLoop([&] { return pick.get(); }), (json{{"files", json::array()}}));
}

TEST_F(PageHubTest, HeldCallsAreBoundedAndFailWhenTheHostStops) {
    // With no page connected, the first call can only end by running out of time, and the short
    // limits make that quick.
    onLoop([this] {
        hub->heldCallTimeout = std::chrono::milliseconds(50);
        hub->callTimeout = std::chrono::milliseconds(100);
    });
    Future<json> unanswered = platformCall("tessivane/clipboard", "getText", json::object());
    ASSERT_TRUE(settled(unanswered));
    EXPECT_EQ(errorOf(unanswered).substr(0, 8), "timeout:");

    // The wait for a page is made long so that the next call is still held when the page connects.
    onLoop([this] { hub->heldCallTimeout = std::chrono::minutes(10); });
    Future<json> held = platformCall("tessivane/clipboard", "getText", json::object());
    Page page(port(), kToken);
    page.hello();
    Future<json> sent = platformCall("tessivane/haptics", "vibrate", json::object());
    // One read for the held call and one for the call made after the hello. Both are then with the
    // page and unanswered when the hub stops.
    page.receive();
    page.receive();
    onLoop([this] { hub->stop(); });
    for (const auto& f : {held, sent}) {
        ASSERT_TRUE(settled(f));
        EXPECT_EQ(errorOf(f).substr(0, 19), "device-disconnected");
    }
    // A call made after the stop is checked without settled(), so it has to fail at once and not
    // be held for a page that cannot come.
    EXPECT_EQ(errorOf(platformCall("tessivane/clipboard", "getText")).substr(0, 19), "device-disconnected");
}

TEST_F(PageHubTest, TheShortcutsAndInAppBrowserComeBackOnAReloadedPageUntilClosed) {
    const json args = {{"url", "https://example.com/terms"}, {"mode", "inApp"}};
    const json items = {{"items", {{{"type", "record"}, {"localizedTitle", "Record"}, {"icon", "mic"}}}}};
    // Takes the page's next message as a call, replies with the given result and returns the call
    // for checking. The tree must have been read first, which hello() does.
    auto answer = [](Page& page, const json& result) {
        const json call = page.receive();
        page.send({{"type", "reply"}, {"id", call["id"]}, {"result", result}});
        return call;
    };
    Page first(port(), kToken);
    first.hello();
    Future<json> shortcuts = platformCall("tessivane/quick_actions", "setItems", items);
    answer(first, nullptr);
    ASSERT_TRUE(settled(shortcuts));
    // The page answers false, so this address was never shown. It must not come back later: the
    // reloaded page is expected to get the terms page straight after the shortcuts.
    Future<json> refused = platformCall("tessivane/url", "open", {{"url", "https://example.com/no"}, {"mode", "inApp"}});
    answer(first, false);
    ASSERT_TRUE(settled(refused));
    Future<json> opened = platformCall("tessivane/url", "open", args);
    answer(first, true);
    ASSERT_TRUE(settled(opened));

    first.close();
    Page reloaded(port(), kToken);
    reloaded.hello();
    const json shortcutsAgain = answer(reloaded, nullptr);
    EXPECT_EQ(shortcutsAgain["method"], "setItems");
    EXPECT_EQ(shortcutsAgain["args"], items);
    const json restored = answer(reloaded, true);
    EXPECT_EQ(restored["channel"], "tessivane/url");
    EXPECT_EQ(restored["method"], "open");
    EXPECT_EQ(restored["args"], args);

    // The user closes it on the page: a page after that does not get it.
    reloaded.send({{"type", "call"}, {"id", 1}, {"channel", "tessivane/url"}, {"method", "closed"}, {"args", json::object()}});
    // Waiting for this reply makes sure the hub has handled "closed" before the page drops.
    EXPECT_EQ(reloaded.receive()["result"], nullptr);
    reloaded.close();
    Page third(port(), kToken);
    third.hello();
    EXPECT_EQ(answer(third, nullptr)["method"], "setItems");
    // A probe for leftovers: if the browser were still remembered, its "open" would be read here
    // ahead of getText.
    Future<json> next = platformCall("tessivane/clipboard", "getText", json::object());
    EXPECT_EQ(third.receive()["method"], "getText");
}

TEST_F(PageHubTest, HostChannelsAnswerInCppAndLaterOnesAreMissing) {
    // Made before a page exists, yet it settles, which shows that the host answers it and does not
    // hold it.
    Future<json> code = platformCall("com.velmoro/storefront", "getStorefrontCountryCode");
    ASSERT_TRUE(settled(code));
    EXPECT_EQ(onLoop([&] { return code.get(); }), "US");
    Page page(port(), kToken);
    page.hello();
    // Not sent to the page even though one is connected.
    EXPECT_EQ(errorOf(platformCall("com.velmoro/screenshot_detection/stream", "listen")), "not implemented");
}

TEST_F(PageHubTest, PageCallsReachAppAndTheHostsPanelChannels) {
    Page page(port(), kToken);
    page.hello();
    // Takes the very next message as the reply, so nothing else may be on its way to the page. The
    // whole reply is returned so that callers can look at either its result or its error.
    auto ask = [&](int id, const std::string& channel, const std::string& method, const json& args) {
        page.send({{"type", "call"}, {"id", id}, {"channel", channel}, {"method", method}, {"args", args}});
        json reply = page.receive();
        EXPECT_EQ(reply["id"], id);
        return reply;
    };
    EXPECT_EQ(ask(1, "tessivane/notifications", "tapped", {{"id", "n1"}})["result"], (json{{"handled", true}}));
    EXPECT_EQ(ask(2, "app/none", "x", nullptr)["error"]["code"], "unimplemented");
    EXPECT_EQ(ask(3, "app/fails", "x", nullptr)["error"], (json{{"code", "boom"}, {"message", "It broke"}, {"details", {{"n", 1}}}}));
    EXPECT_EQ(ask(4, "tessivane/lifecycle", "state", {{"state", "sideways"}})["error"]["code"], "bad-args");

    // The device panel lets the held background task expire; App hears of it once.
    const json taskId = onLoop([this] { return tasks.begin(); });
    EXPECT_EQ(ask(5, "tessivane/background_task", "expire", json::object())["result"], true);
    // The first expire used up the held task, so the second finds none and gives false, and App is
    // not called again.
    EXPECT_EQ(ask(6, "tessivane/background_task", "expire", json::object())["result"], false);
    // The list is compared whole, so it also shows what did not reach callApp: the lifecycle state
    // and the panel's own expire calls are missing from it.
    EXPECT_EQ(onLoop([this] { return app.calls; }),
              (std::vector<std::string>{"tessivane/notifications tapped {\"id\":\"n1\"}", "app/none x", "app/fails x",
                                        "com.velmoro/background_task onBackgroundTaskExpired"}));
    EXPECT_FALSE(onLoop([this] { return tasks.heldTask(); }));

    // The panel sets what the call-state probe reports.
    ask(7, "tessivane/call_state", "set", {{"otherAudio", true}});
    // The panel set otherAudio alone, and callActive is still reported, as false.
    Future<json> probe = platformCall("com.velmoro/call_state_probe", "probe");
    ASSERT_TRUE(settled(probe));
    EXPECT_EQ(onLoop([&] { return probe.get(); }), (json{{"callActive", false}, {"otherAudio", true}}));

    // The page's own device state lives in the host's data folder.
    EXPECT_TRUE(ask(8, "tessivane/device_store", "get", {{"key", "permissions"}})["result"].is_null());
    ask(9, "tessivane/device_store", "set", {{"key", "permissions"}, {"value", {{"microphone", "granted"}}}});
    EXPECT_EQ(ask(10, "tessivane/device_store", "get", {{"key", "permissions"}})["result"], (json{{"microphone", "granted"}}));
    // A second store opened on the same file shows that the value reached the disk and not just
    // the hub's memory.
    EXPECT_EQ(SharedDefaults(dir / "device_store.json").get("permissions"), (json{{"microphone", "granted"}}));
    // The whole store is rewritten on each change: a large value is refused, and the file is compact.
    EXPECT_EQ(ask(12, "tessivane/device_store", "set", {{"key", "big"}, {"value", std::string(70000, 'x')}})["error"]["code"],
              "bad-args");
    // An exact match checks two things: there is no white space, and the refused key "big" left no
    // trace.
    EXPECT_EQ(testing::readFile(dir / "device_store.json"), R"({"permissions":{"microphone":"granted"}})");

    // Event-channel messages go to App as they are.
    page.send({{"type", "stream"}, {"channel", "tessivane/microphone"}, {"event", {{"pcm", "AAA="}, {"seq", 1}}}});
    // A stream message gets no reply, so this call doubles as the barrier: once it is answered,
    // the stream message sent before it has been handled.
    ask(11, "tessivane/lifecycle", "memoryPressure", json::object());
    EXPECT_EQ(onLoop([this] { return app.streams.size(); }), 1u);
    EXPECT_EQ(onLoop([this] { return app.memoryWarnings; }), 1);
}

TEST_F(PageHubTest, TheMailPanelReadsTheNewestOutboxMessages) {
    Page page(port(), kToken);
    page.hello();
    auto list = [&](int id) {
        page.send({{"type", "call"}, {"id", id}, {"channel", "tessivane/outbox"}, {"method", "list"}, {"args", json::object()}});
        return page.receive();
    };
    // Until setMailOutbox has been called, the list call is answered with an error and not with an
    // empty list.
    EXPECT_EQ(list(1)["error"]["code"], "unavailable");  // no local back end

    const auto outbox = dir / "outbox.jsonl";
    {
        // The inner block closes the stream at its end, so the lines are written out before the
        // hub reads the file.
        std::ofstream out(outbox);
        out << "not json\n" << json{{"to", "x@example.com"}}.dump() << "\n";
        for (int i = 0; i < 52; ++i) {
            out << json{{"time", i}, {"to", "ana@example.com"}, {"subject", "Sign in"}, {"link", "http://l/" + std::to_string(i)}}.dump()
                << "\n";
        }
    }
    onLoop([&] {
        hub->setMailOutbox(outbox);
        return 0;
    });
    const json messages = list(2)["result"];
    ASSERT_EQ(messages.size(), 50u);
    // The messages are numbered 0 to 51, so the newest fifty are 2 to 51, oldest first. The line
    // that is not JSON does not make the listing fail.
    EXPECT_EQ(messages.front()["link"], "http://l/2");
    EXPECT_EQ(messages.back(), (json{{"time", 51}, {"to", "ana@example.com"}, {"subject", "Sign in"}, {"link", "http://l/51"}}));
}

} // namespace
} // namespace tess::host

namespace tess::host {
namespace {

// "Share to Tessivane" and "Open with Tessivane" take files the page uploaded: anything else in
// or beside the upload folder (the folder itself, a subfolder, a link, a path) is refused and
// left as it was.
TEST_F(PageHubTest, ShareAndOpenWithTakeOnlyUploadedFiles) {
    namespace fs = std::filesystem;
    // The uploads folder sits inside dir, with the note file beside it, so ".." from an upload
    // leads to real files that a refused name must not reach.
    const fs::path uploads = dir / "documents", group = dir / "group", handed = dir / "handed.txt";
    fs::create_directories(uploads);
    fs::create_directories(group);
    // The extension program notes the files it was handed.
    const fs::path program = dir / "extension.sh";
    // The script skips its first two arguments and writes the rest to the note file, one to a
    // line. The file therefore exists only if the script has run. The unnamed stream closes at the
    // end of this statement, so the script is complete before it is started.
    std::ofstream(program) << "#!/bin/sh\nshift 2\nprintf '%s\\n' \"$@\" > '" << handed.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    std::vector<std::string> opened;
    // Built and attached on the loop thread, where its callbacks also fill the opened list. The
    // list is captured by reference and so has to outlive the hand-over.
    std::unique_ptr<ShareHandOver> share = onLoop([&] {
        auto s = std::make_unique<ShareHandOver>(
            group, program, uploads, [](const std::string&, const json&) {},
            [&opened](const std::string& channel, const std::string& method, const json&) {
                opened.push_back(channel + " " + method);
                return Future<json>::value(nullptr);
            });
        s->attach(*hub);
        return s;
    });

    Page page(port(), kToken);
    page.hello();
    int id = 0;
    auto ask = [&](const std::string& channel, const std::string& method, const json& args) {
        page.send({{"type", "call"}, {"id", ++id}, {"channel", channel}, {"method", method}, {"args", args}});
        json reply = page.receive();
        EXPECT_EQ(reply["id"], id);
        return reply;
    };
    // "" names the upload folder itself, which the hand-over removed once the extension had run.
    EXPECT_EQ(ask("tessivane/share_target", "share", {{"files", {""}}})["error"]["code"], "bad-args");
    EXPECT_TRUE(fs::is_directory(uploads)) << "the upload folder was removed";

    fs::create_directories(uploads / "Recordings");
    std::ofstream(dir / "outside.txt") << "outside";
    // The link points to an ordinary file, so a check that followed links would take it for an
    // upload.
    fs::create_symlink(dir / "outside.txt", uploads / "link.txt");
    // The empty name and "." mean the upload folder itself, ".." its parent. The last name passes
    // through a real subfolder and ends at the link, so looking at its first part alone would not
    // be enough.
    for (const std::string name : {"", ".", "..", "Recordings", "link.txt", "../outside.txt", "Recordings/../link.txt"}) {
        SCOPED_TRACE("\"" + name + "\"");
        EXPECT_EQ(ask("tessivane/share_target", "share", {{"files", {name}}})["error"]["code"], "bad-args");
        // Any error will do here. The json operator gives null for a missing key, so a reply
        // without an error fails this check.
        EXPECT_NE(ask("tessivane/open_with", "open", {{"file", name}})["error"], nullptr);
    }
    EXPECT_FALSE(fs::exists(handed)) << "the extension ran on a name that is no upload";
    EXPECT_TRUE(fs::is_directory(uploads / "Recordings"));
    EXPECT_TRUE(fs::is_symlink(uploads / "link.txt"));
    EXPECT_EQ(testing::readFile(dir / "outside.txt"), "outside");
    // Opening a file puts it in Inbox, so a copy there would mean the link had been accepted.
    EXPECT_FALSE(fs::exists(uploads / "Inbox" / "link.txt"));

    // An uploaded file is handed to the extension, whose copy replaces it.
    std::ofstream(uploads / "notes.txt") << "notes";
    EXPECT_EQ(ask("tessivane/share_target", "share", {{"files", {"notes.txt"}}})["result"]["status"], 0);
    EXPECT_EQ(testing::readFile(handed), (uploads / "notes.txt").string() + "\n");
    EXPECT_FALSE(fs::exists(uploads / "notes.txt"));
    std::ofstream(uploads / "paper.txt") << "paper";
    EXPECT_EQ(ask("tessivane/open_with", "open", {{"file", "paper.txt"}})["result"]["method"], "onDocumentFileOpened");
    EXPECT_EQ(testing::readFile(uploads / "Inbox" / "paper.txt"), "paper");
    // The first open moved the file into Inbox, so the same name no longer finds an upload.
    EXPECT_EQ(ask("tessivane/open_with", "open", {{"file", "paper.txt"}})["error"]["code"], "not-found");
    // One entry for the one open that worked; the refused names and the repeated open did not
    // reach App.
    EXPECT_EQ(onLoop([&] { return opened; }), std::vector<std::string>{"com.dozireri.velmoro/open_with onDocumentFileOpened"});
    // Released on the loop thread, where it was attached, while the hub is still alive and before
    // the list its callback writes to goes away.
    onLoop([&] { share.reset(); });
}

} // namespace
} // namespace tess::host
