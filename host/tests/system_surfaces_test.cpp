#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/shared_defaults.hpp"
#include "tess/host/system_surfaces.hpp"

#include "temp_dir.hpp"

#include <tess/runtime/event_loop.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace tess::host {
namespace {

using json = nlohmann::json;
using testing::TempDir;

// One outgoing message. Events have no method of their own and are logged with "event" in its
// place.
struct Sent {
    std::string channel, method;
    json args;
};

class SystemSurfacesTest : public ::testing::Test {
protected:
    SystemSurfacesTest() { build(); }

    // Also called in the middle of a test to act out a restart: the new object gets the same two
    // stores, so what was saved is found again and what was held in memory is gone. The channels
    // are replaced as well, so that no handler of the former object stays registered. The logs are
    // not cleared.
    void build() {
        surfaces = std::make_unique<SystemSurfaces>(
            appGroup, deviceStore,
            SystemSurfaces::Device{
                [this](const std::string& c, const std::string& m, const json& a) {
                    page.push_back({c, m, a});
                    return Future<json>::value(nullptr);
                },
                [this](const std::string& c, const std::string& m, const json& a) {
                    app.push_back({c, m, a});
                    return Future<json>::value(nullptr);
                },
                [this](const std::string& c, const json& e) { events.push_back({c, "event", e}); },
                [this] { return now; }});
        channels = HostChannels();
        surfaces->registerWith(channels);
    }

    // Takes the result without running the loop, so these calls have to be complete when they
    // return. A failure is thrown here and fails the test; use errorOf where one is expected.
    json call(const std::string& channel, const std::string& method, const json& args = json::object()) {
        return channels.call(channel, method, args).get();
    }
    // Turns the outcome into text: the code of a HostError, or a fixed phrase for an unknown
    // method, which has an exception type of its own. "no error" makes an unexpected success show
    // up in the comparison.
    std::string errorOf(const std::string& channel, const std::string& method, const json& args) {
        auto f = channels.call(channel, method, args);
        try {
            f.get();
        } catch (const HostError& e) {
            return e.code();
        } catch (const MethodNotImplemented&) {
            return "not implemented";
        }
        return "no error";
    }

    FakeEventLoop loop;
    TempDir dir;
    // Both stores are declared before the surfaces that use them, and after the folder that holds
    // their files, so they are destroyed in the safe order.
    SharedDefaults appGroup{dir / "shared_defaults.json"};
    SharedDefaults deviceStore{dir / "device_store.json"};
    HostChannels channels;
    std::unique_ptr<SystemSurfaces> surfaces;
    std::vector<Sent> page, app, events;
    // The fraction shows that timestamps reach the page without being rounded to whole seconds.
    double now = 1000.5;
};

// A host killed while recording starts again without an activity: the page that reconnects ends
// the one it still shows instead of keeping its clock running.
TEST_F(SystemSurfacesTest, AReconnectingPageDrawsTheActivityOrEndsTheOneItStillShows) {
    // Stands for a page connecting while no activity exists. The host can't know what that page
    // still displays, so it ends everything instead of naming an id.
    surfaces->showAll();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0].channel, "tessivane/live_activity");
    EXPECT_EQ(page[0].method, "end");
    EXPECT_EQ(page[0].args, (json{{"all", true}}));
    call("com.velmoro/live_activity", "startLiveActivity", {{"status", "recording"}, {"elapsedSeconds", 0}});
    // Drops the drawing made by the start itself, so the first entry below comes from showAll.
    page.clear();
    surfaces->showAll();
    EXPECT_EQ(page.at(0).method, "show");
}

TEST_F(SystemSurfacesTest, LiveActivityRunsFromStartToEndAndIsDrawnOnThePage) {
    const json id = call("com.velmoro/live_activity", "startLiveActivity", {{"status", "recording"}, {"elapsedSeconds", 0}});
    ASSERT_TRUE(id.is_string());
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].channel, "tessivane/live_activity");
    // The app passes the status and elapsed time; the id and the timestamp are added by the host,
    // the latter from its clock.
    EXPECT_EQ(page[0].args, json({{"id", id}, {"status", "recording"}, {"elapsedSeconds", 0}, {"stateTimestamp", 1000.5}}));

    // Each update carries the moment its elapsed time held, so the page's timer counts from it.
    now = 1065.25;
    call("com.velmoro/live_activity", "updateLiveActivity", {{"status", "paused"}, {"elapsedSeconds", 65}});
    EXPECT_EQ(page.back().args["status"], "paused");
    EXPECT_EQ(page.back().args["elapsedSeconds"], 65);
    EXPECT_EQ(page.back().args["stateTimestamp"], 1065.25);
    // Elapsed time has to be a whole number of seconds, so 6.5 is refused even though an activity
    // is running.
    EXPECT_EQ(errorOf("com.velmoro/live_activity", "updateLiveActivity", {{"status", "paused"}, {"elapsedSeconds", 6.5}}),
              "invalid-argument");

    call("com.velmoro/live_activity", "endLiveActivity", nullptr);
    EXPECT_FALSE(surfaces->liveActivity());
    EXPECT_EQ(page.back().method, "end");
    EXPECT_EQ(page.back().args["id"], id);
    // Ending or updating without an activity draws nothing.
    const std::size_t drawn = page.size();
    call("com.velmoro/live_activity", "endLiveActivity", nullptr);
    call("com.velmoro/live_activity", "updateLiveActivity", {{"status", "recording"}, {"elapsedSeconds", 70}});
    EXPECT_EQ(page.size(), drawn);
    // The app ended the activity itself, so it gets no message about it; compare the dismissal
    // from the page in the next test.
    EXPECT_TRUE(app.empty());
}

// A dismissal takes effect when its id matches the running activity, and the boolean answer says
// whether it did. A late click on an old one therefore can't end its successor.
TEST_F(SystemSurfacesTest, DismissingTheLiveActivityOnThePageTellsApp) {
    const json id = call("com.velmoro/live_activity", "startLiveActivity", {{"status", "recording"}, {"elapsedSeconds", 0}});
    // A dismissal of another (older) activity changes nothing.
    EXPECT_EQ(surfaces->pageCall("tessivane/live_activity", "dismiss", {{"id", "activity-0"}}).get(), false);
    EXPECT_TRUE(app.empty());

    EXPECT_EQ(surfaces->pageCall("tessivane/live_activity", "dismiss", {{"id", id}}).get(), true);
    EXPECT_FALSE(surfaces->liveActivity());
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].channel, "com.velmoro/live_activity");
    EXPECT_EQ(app[0].method, "onActivityDismissed");
    // The page is told to remove the activity although it asked for the dismissal itself.
    EXPECT_EQ(page.back().method, "end");
    // Without a running activity even a call that lacks an id is answered with false and not with
    // an error.
    EXPECT_EQ(surfaces->pageCall("tessivane/live_activity", "dismiss", json::object()).get(), false) << "nothing left";
}

TEST_F(SystemSurfacesTest, WidgetDataIsWrittenToTheAppGroupAndReadAsTheWidgetReadsIt) {
    const json target{{"group", SystemSurfaces::appGroup}, {"key", "recordingWidgetData"}};
    json save = target;
    // The value is JSON text inside a string. It is stored unchanged, as the comparison with a
    // string shows, and turned into an entry when the timelines are reloaded.
    save["value"] = R"({"status":"paused","duration":75})";
    call("tessivane/widgets", "saveWidgetData", save);
    EXPECT_EQ(appGroup.get("recordingWidgetData"), json(R"({"status":"paused","duration":75})"));
    EXPECT_TRUE(page.empty()) << "the widget shows new data only after a reload";
    call("tessivane/widgets", "reloadAllTimelines");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].channel, "tessivane/widget");
    EXPECT_EQ(page[0].args, json({{"status", "paused"}, {"duration", 75}}));

    call("tessivane/widgets", "removeWidgetData", target);
    call("tessivane/widgets", "reloadAllTimelines");
    // With the key removed, the reload draws the idle entry, so the page doesn't keep showing the
    // paused one.
    EXPECT_EQ(page.back().args, json({{"status", "initial"}, {"duration", nullptr}}));

    // The key was removed above, so its absence at the end proves that the refused call wrote
    // nothing.
    json foreign = save;
    foreign["group"] = "group.other";
    EXPECT_EQ(errorOf("tessivane/widgets", "saveWidgetData", foreign), "invalid-argument");
    EXPECT_FALSE(appGroup.get("recordingWidgetData"));
}

// An entry is taken whole or not at all: a bad duration also discards a valid status. A missing or
// null duration is acceptable and becomes null, unknown fields are ignored, and the status must
// match in case, so "Recording" gives the idle entry.
TEST(SystemSurfacesWidgetEntry, UnreadableDataIsTheIdleEntry) {
    const json idle{{"status", "initial"}, {"duration", nullptr}};
    // An empty optional stands for a key that isn't in the store.
    struct Case {
        std::optional<json> stored;
        json entry;
    } cases[] = {
        {json(R"({"status":"recording","duration":42})"), {{"status", "recording"}, {"duration", 42}}},
        {json(R"({"status":"recording","duration":null})"), {{"status", "recording"}, {"duration", nullptr}}},
        {json(R"({"status":"recording"})"), {{"status", "recording"}, {"duration", nullptr}}},
        {json(R"({"status":"stopped","duration":0,"extra":true})"), {{"status", "stopped"}, {"duration", 0}}},
        {json(R"({"status":"Recording"})"), idle},
        {json(R"({"status":"idle"})"), idle},
        {json(R"({"duration":5})"), idle},
        {json(R"({"status":"paused","duration":"95"})"), idle},
        {json(R"({"status":"paused","duration":12.5})"), idle},
        {json("not json"), idle},
        {json(""), idle},
        {json("[1]"), idle},
        {json{{"status", "paused"}}, idle}, // not a text
        {std::nullopt, idle},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemSurfaces::readWidgetEntry(c.stored), c.entry) << (c.stored ? c.stored->dump() : "none");
}

TEST_F(SystemSurfacesTest, WakeLockIsDrawnOnlyWhenItChanges) {
    call("tessivane/wakelock", "toggle", {{"enable", true}});
    call("tessivane/wakelock", "toggle", {{"enable", true}});
    EXPECT_TRUE(call("tessivane/wakelock", "enabled").get<bool>());
    call("tessivane/wakelock", "toggle", {{"enable", false}});
    // Three toggles make two drawings, because the second repeats the state already set. The first
    // is drawn, so the lock starts out released.
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].args, json({{"enabled", true}}));
    EXPECT_EQ(page[1].args, json({{"enabled", false}}));
    EXPECT_EQ(errorOf("tessivane/wakelock", "toggle", {{"enable", "yes"}}), "invalid-argument");
}

TEST_F(SystemSurfacesTest, BatteryFollowsThePanelAndTellsAppOfChargingChanges) {
    // A fresh store reads as a full level without a charger.
    EXPECT_EQ(call("tessivane/battery", "level"), 100);
    call("tessivane/battery/state", "listen");
    surfaces->pageCall("tessivane/battery_control", "set", {{"level", 8}}).get();
    EXPECT_EQ(call("tessivane/battery", "level"), 8);
    // Going from 100 to 8 sends nothing, so 100 without charging doesn't count as "full"; that
    // state needs both.
    EXPECT_TRUE(events.empty()) << "a level change alone is no state change";

    // A field left out keeps its value, so the level stays at 8 while charging is switched on.
    const json state = surfaces->pageCall("tessivane/battery_control", "set", {{"charging", true}}).get();
    EXPECT_EQ(state, json({{"level", 8}, {"charging", true}, {"state", "charging"}}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].channel, "tessivane/battery/state");
    EXPECT_EQ(events[0].args, "charging");
    // 140 is limited to 100, and since the battery is still charging the state moves from
    // "charging" to "full", the second event.
    surfaces->pageCall("tessivane/battery_control", "set", {{"level", 140}}).get();
    EXPECT_EQ(call("tessivane/battery", "level"), 100) << "clamped";
    EXPECT_EQ(events.back().args, "full");

    // Nobody listens: no events. The level survives a restart of the host.
    call("tessivane/battery/state", "cancel");
    // The state changes to discharging here, but after the cancel the count of events stays at
    // two. The values are saved all the same, as the rebuilt host shows.
    surfaces->pageCall("tessivane/battery_control", "set", {{"level", 3}, {"charging", false}}).get();
    EXPECT_EQ(events.size(), 2u);
    build();
    EXPECT_EQ(call("tessivane/battery", "level"), 3);
    EXPECT_EQ(call("tessivane/battery", "state"), "discharging");
    EXPECT_THROW(surfaces->pageCall("tessivane/battery_control", "set", {{"level", "low"}}).get(), HostError);
}

TEST_F(SystemSurfacesTest, TheWidgetInstallationFollowsTheHomeScreenAcrossRestarts) {
    // What the app is told without a widget: the families are an empty text, not a missing field.
    // A placed widget is reported as one of the small size.
    const json none{{"is_installed", false}, {"installed_families", ""}, {"widget_count", 0}};
    EXPECT_EQ(call("com.velmoro/widget_installation", "getInstalledWidgets"), none);
    EXPECT_EQ(surfaces->pageCall("tessivane/widget_control", "set", {{"placed", true}}).get(), json({{"placed", true}}));
    const json one{{"is_installed", true}, {"installed_families", "systemSmall"}, {"widget_count", 1}};
    EXPECT_EQ(call("com.velmoro/widget_installation", "getInstalledWidgets"), one);
    // The placement has to come from a store, since the object that took the page's call is gone.
    build();
    EXPECT_EQ(call("com.velmoro/widget_installation", "getInstalledWidgets"), one);
    EXPECT_EQ(surfaces->pageCall("tessivane/widget_control", "get", json::object()).get(), json({{"placed", true}}));
    surfaces->pageCall("tessivane/widget_control", "set", {{"placed", false}}).get();
    EXPECT_EQ(call("com.velmoro/widget_installation", "getInstalledWidgets"), none);
    // The switch must be a boolean; a text fails with a HostError. An unknown method, checked
    // next, is reported differently, as not implemented.
    EXPECT_THROW(surfaces->pageCall("tessivane/widget_control", "set", {{"placed", "yes"}}).get(), HostError);
    EXPECT_EQ(errorOf("com.velmoro/widget_installation", "getWidgets", json::object()), "not implemented");
}

} // namespace
} // namespace tess::host
