// The widget's strict reading of the stored state, its timeline and views by status and family,
// the Live Activity's two tests (status line vs button), the Control's intent and the complication.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tess/glancebay/glancebay.hpp"

namespace tess::widgets {
namespace {

using json = nlohmann::json;

// Searches depth first and returns the first node of the given kind as JSON text, or an empty
// string when there is none, so callers parse the result again. Object members are visited in key
// order, not in the order they were written.
std::string find(const json& v, const std::string& kind) {
    if (v.is_object()) {
        if (v.value("kind", "") == kind) return v.dump();
        for (const auto& [k, child] : v.items()) {
            auto f = find(child, kind);
            if (!f.empty()) return f;
        }
    } else if (v.is_array()) {
        for (const auto& child : v) {
            auto f = find(child, kind);
            if (!f.empty()) return f;
        }
    }
    return "";
}

TEST(RecordingWidget, ReadsTheStoredStateStrictly) {
    RecordingWidgetProvider provider;
    // Stores the text as a string under the widget's key, the shape the provider expects, so each
    // case passes through both read and decode.
    auto read = [&](const std::string& text) { return provider.read(json{{kWidgetKey, text}}); };
    EXPECT_EQ(read(R"({"status":"recording","duration":42})"), (RecordingWidgetData{RecordingStatus::recording, 42}));
    EXPECT_EQ(read(R"({"status":"recording","duration":null})"), (RecordingWidgetData{RecordingStatus::recording, std::nullopt}));
    EXPECT_EQ(read(R"({"status":"stopped","duration":0,"extra":true})"), (RecordingWidgetData{RecordingStatus::stopped, 0}));
    // Covers wrong case, an unknown or missing status, a duration of the wrong type, JSON that is
    // not an object, and text that is not JSON. The two paused cases show that a bad duration
    // drops the valid status as well.
    for (const char* idle : {R"({"status":"Recording"})", R"({"status":"idle"})", R"({"duration":5})", "{}",
                             R"({"status":"paused","duration":"95"})", R"({"status":"paused","duration":12.5})", "", "[]", "nope"})
        EXPECT_EQ(read(idle), RecordingWidgetData::idle()) << idle;
    // A suite that did not open reads as idle too.
    EXPECT_EQ(provider.read(std::nullopt), RecordingWidgetData::idle());
    const auto now = std::chrono::system_clock::now();
    // The snapshot never reads the stored state.
    EXPECT_EQ(*provider.snapshot(now).recordingWidgetData, RecordingWidgetData::idle());
    const Timeline t = provider.timeline(json{{kWidgetKey, R"({"status":"paused","duration":75})"}}, now);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].date, now + std::chrono::hours(24));
    EXPECT_EQ(t.policy, "atEnd");
    EXPECT_EQ(*t.entries[0].recordingWidgetData, (RecordingWidgetData{RecordingStatus::paused, 75}));
}

TEST(RecordingWidget, ViewsAndLinksFollowTheStatus) {
    const auto now = std::chrono::system_clock::now();
    RecordingWidgetEntry recording{now, RecordingWidgetData{RecordingStatus::recording, 65}};
    json small = recordingWidgetView(recording, "systemSmall", now);
    EXPECT_EQ(small["link"], "tessivanewidget://app/home/recording?action=pause");
    // The node comes back as text and is parsed to reach its fields. 65 seconds put the reference
    // 65000 ms before the render time.
    const json t = json::parse(find(small["view"], "timer"));
    EXPECT_EQ(t["referenceMs"].get<std::int64_t>(),
              std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() - 65000);
    RecordingWidgetEntry paused{now, RecordingWidgetData{RecordingStatus::paused, 65}};
    // The opening quote in the search text pins the leading space that pads single-digit minutes.
    EXPECT_NE(recordingWidgetView(paused, "systemMedium", now).dump().find("\" 1:05\""), std::string::npos);
    EXPECT_EQ(recordingWidgetView(paused, "accessoryCircular", now)["link"], "tessivanewidget://app/home/recording?action=resume");
    EXPECT_EQ(fixedTime(7325), "122:05");
    EXPECT_EQ(fixedTime(0), " 0:00");
    // Two fallbacks at once: no data counts as not started, and an unknown family gets the medium
    // layout.
    RecordingWidgetEntry none{now, std::nullopt};
    json start = recordingWidgetView(none, "systemExtraLarge", now);
    EXPECT_EQ(start["link"], "tessivanewidget://app/home/recording?action=start");
    EXPECT_NE(start.dump().find("Tap to Record"), std::string::npos);
    EXPECT_EQ(bundleMembers(17.0), (std::vector<std::string>{"RecordingWidget", "RecordingLiveActivity"}));
    EXPECT_EQ(bundleMembers(18.0).size(), 3u);
}

TEST(RecordingLiveActivity, StatusLineAndButtonTestDifferently) {
    // The timestamp is missing, and every key but `canPause` is required.
    EXPECT_FALSE(ContentState::decode(json{{"status", "recording"}, {"elapsedSeconds", 65}}));
    // "stopped" is neither recording nor paused, which is where the status line and the button
    // part ways. 3600 seconds must read "60:00", as minutes do not wrap into hours.
    auto stopped = ContentState::decode(json{{"status", "stopped"}, {"elapsedSeconds", 3600}, {"stateTimestamp", 1.0}});
    ASSERT_TRUE(stopped);
    json v = liveActivityViews(*stopped);
    const std::string lock = v["lockScreen"].dump();
    EXPECT_NE(lock.find("Paused"), std::string::npos);
    EXPECT_NE(lock.find("60:00"), std::string::npos);
    EXPECT_NE(lock.find("action=pause"), std::string::npos); // the button tests only for "paused"
    json p = liveActivityViews(*ContentState::decode(json{{"status", "paused"}, {"elapsedSeconds", 65}, {"stateTimestamp", 1.0}}));
    EXPECT_NE(p["expandedBottom"].dump().find("action=resume"), std::string::npos);
    json r = liveActivityViews(*ContentState::decode(json{{"status", "recording"}, {"elapsedSeconds", 65}, {"stateTimestamp", 1000.0}}));
    // The timestamp of 1000 seconds is 1000000 ms; taking off the 65 elapsed seconds leaves the
    // moment the timer would have read zero.
    EXPECT_EQ(json::parse(find(r["lockScreen"], "timer"))["referenceMs"], 1000000 - 65000);
    EXPECT_NE(r["compactTrailing"].dump().find("mic.fill"), std::string::npos);
    // The compact time in its 42-point frame; the lock screen's and the expanded timer's digits
    // roll in counting up (the compact one's do not); the lock row keeps 8 points of room.
    for (const auto* state : {&r, &p}) {
        // The checks below go by position: the time comes first in the compact row, while the lock
        // screen's first row holds logo, titles, spacer and time at 0 to 3. Reordering the
        // children in liveActivityViews breaks them.
        const json& compactTime = (*state)["compactTrailing"]["children"][0];
        EXPECT_EQ(compactTime["frameWidth"], 42);
        EXPECT_EQ(compactTime["alignment"], "trailing");
        EXPECT_FALSE(compactTime.contains("transition"));
        const json& lockRow = (*state)["lockScreen"]["children"][0]["children"];
        EXPECT_EQ(lockRow[2], (json{{"kind", "spacer"}, {"minLength", 8}}));
        EXPECT_EQ(lockRow[3]["minWidth"], 70);
        EXPECT_EQ(lockRow[3]["alignment"], "trailing");
    }
    EXPECT_EQ(r["lockScreen"]["children"][0]["children"][3]["transition"], "numericTextUp");
    EXPECT_EQ(r["expandedTrailing"]["children"][0]["transition"], "numericTextUp");
    // A paused state gets a fixed text, so there are no changing digits to roll.
    EXPECT_FALSE(p["lockScreen"]["children"][0]["children"][3].contains("transition")) << "a fixed time does not change";
}

// An app that records without pausing: the surfaces offer no pause, and a paused recording (taken
// over from an earlier run) can still be resumed.
TEST(RecordingSurfaces, WithoutPausingNothingOffersAPause) {
    const auto now = std::chrono::system_clock::now();
    const auto data = RecordingWidgetData::decode(R"({"status":"recording","duration":8,"canPause":false})");
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->canPause);
    // With pausing off, each family's link is the plain one, without an action.
    for (const auto& family : kWidgetFamilies)
        EXPECT_EQ(recordingWidgetView({now, *data}, family, now)["link"], "tessivanewidget://app/home/recording") << family;
    // The flag only takes away "pause"; resuming and starting stay on offer.
    EXPECT_EQ(actionLink(RecordingStatus::paused, false), "tessivanewidget://app/home/recording?action=resume");
    EXPECT_EQ(actionLink(RecordingStatus::initial, false), "tessivanewidget://app/home/recording?action=start");
    auto recording = ContentState::decode(json{{"status", "recording"}, {"elapsedSeconds", 8}, {"stateTimestamp", 1.0}, {"canPause", false}});
    ASSERT_TRUE(recording);
    json v = liveActivityViews(*recording);
    // The closing quote makes this match a "Pause" label but not "Paused". The next check covers
    // the links, as no action at all may appear while recording.
    EXPECT_EQ(v.dump().find("Pause\""), std::string::npos);
    EXPECT_EQ(v.dump().find("action="), std::string::npos);
    EXPECT_TRUE(v["expandedBottom"].is_null());
    // encode writes the key only when it is false, so this shows that the flag was decoded and is
    // passed on.
    EXPECT_EQ(recording->encode()["canPause"], false);
    auto paused = ContentState::decode(json{{"status", "paused"}, {"elapsedSeconds", 8}, {"stateTimestamp", 1.0}, {"canPause", false}});
    // A paused recording keeps its button even with `canPause` false, because the button then
    // resumes.
    EXPECT_NE(liveActivityViews(*paused)["lockScreen"].dump().find("action=resume"), std::string::npos);
}

// Runs the intent twice on one suite: the second run overwrites the same key, and the unrelated
// "other" value must survive both.
TEST(RecordingControl, IntentLeavesTheStartLinkOnce) {
    std::optional<json> suite = json{{"other", 1}};
    performStartRecordingIntent(suite);
    performStartRecordingIntent(suite);
    EXPECT_EQ((*suite)[kPendingControlKey], "tessivanewidget://app/home/recording?action=start");
    EXPECT_EQ((*suite)["other"], 1);
    // An empty optional has to stay empty: the intent must not create a suite that did not open.
    std::optional<json> closed;
    performStartRecordingIntent(closed);
    EXPECT_FALSE(closed);
}

TEST(WatchComplication, EveryFamilyOpensTheRecorder) {
    // "other" stands for any unnamed family, which gets the logo but the same start link.
    for (const char* family : {"accessoryCircular", "accessoryCorner", "accessoryInline", "accessoryRectangular", "other"})
        EXPECT_EQ(complicationView(family)["link"], "tessivane-watch://start-recording") << family;
    EXPECT_EQ(complicationView("other")["view"]["name"], "record_logo");
    EXPECT_NE(complicationView("accessoryRectangular").dump().find("Tap to record"), std::string::npos);
    const Timeline t = complicationTimeline(std::chrono::system_clock::now());
    EXPECT_EQ(t.entries.size(), 1u);
    // Nothing in the complication changes with time, so one entry that is never reloaded is
    // enough.
    EXPECT_EQ(t.policy, "never");
}

} // namespace
} // namespace tess::widgets

namespace tess::widgets {
namespace {

// The programs read the shared defaults through this: a file others could write.
TEST(SharedDefaultsFile, OpensOnlyWhatAStoreWrites) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tess_glancebay_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "shared_defaults.json";
    // A missing folder means no suite at all, while the next line's missing file in an existing
    // folder means an empty one.
    EXPECT_EQ(openSharedDefaults(dir / "missing" / "shared_defaults.json"), std::nullopt);
    EXPECT_EQ(openSharedDefaults(file), nlohmann::json::object());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it. The inner quotes are escaped because the value is a string that holds
    // JSON.
    std::ofstream(file) << R"({"recordingWidgetData":"{\"status\":\"paused\",\"duration\":3}"})";
    EXPECT_EQ(RecordingWidgetProvider().read(openSharedDefaults(file)), (RecordingWidgetData{RecordingStatus::paused, 3}));
    // In turn: valid JSON that is not an object, an object cut off halfway, and arrays nested
    // 200000 deep, which must be turned down without exhausting the stack.
    for (const std::string& text : {std::string("[1]"), std::string("{\"half\":"),
                                   "{\"deep\":" + std::string(200000, '[') + std::string(200000, ']') + "}"}) {
        std::ofstream(file, std::ios::trunc) << text;
        // Only the first 20 characters go into the failure message, as the deep case is about
        // 400000 long.
        EXPECT_EQ(openSharedDefaults(file), nlohmann::json::object()) << text.substr(0, 20);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace tess::widgets
