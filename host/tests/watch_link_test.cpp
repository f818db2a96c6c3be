// The phone's side of the watch: a transfer is kept under its stored name before it is answered,
// one sent again is kept once, bad metadata is refused, and App hears of each recording only once
// its receiver is ready.
#include "tess/host/host_channels.hpp"
#include "tess/host/watch_link.hpp"

#include "temp_dir.hpp"

#include <tess/runtime/event_loop.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace tess::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

const std::string kId = "0A1B2C3D-0000-4000-8000-000000000001";

struct WatchLinkRig {
    FakeEventLoop loop;
    TempDir dir;
    std::vector<std::pair<std::string, json>> app;
    HostChannels channels;
    std::unique_ptr<WatchLink> link;
    int received = 0;
    WatchLinkRig() {
        fs::create_directories(dir / "documents");
        link = std::make_unique<WatchLink>(WatchLink::Options{dir / "documents", dir / "watch", {}, 0, {}},
                                           [this](const std::string&, const std::string& method, const json& args) {
                                               app.push_back({method, args});
                                               return Future<json>::value(nullptr);
                                           });
        link->registerWith(channels);
    }
    fs::path incoming(const std::string& bytes = "aac bytes") {
        const fs::path p = dir / "documents" / (".upload-" + std::to_string(++received) + ".part");
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "documents")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

json metadata(std::int64_t seconds = 20) {
    return {{"recordingId", kId}, {"durationSeconds", seconds}, {"createdAt", 1.7e9}, {"fileName", "watch_recording_1700000000.m4a"},
            {"fileSize", 9}, {"watchModel", "Watch"}, {"batteryLevel", 0.5}};
}

TEST(WatchLink, KeepsEachRecordingOnceAndTellsAppWhenReady) {
    WatchLinkRig rig;
    EXPECT_EQ(rig.link->receive(rig.incoming(), metadata().dump()), 200);
    const std::string name = "watch_" + kId + "_20_watch_recording_1700000000.m4a";
    EXPECT_EQ(rig.stored(), std::vector<std::string>{name});
    EXPECT_TRUE(rig.app.empty()); // App's receiver has not said it is ready
    rig.channels.call("com.velmoro/watch_connectivity", "receiverReady", nullptr).get();
    ASSERT_EQ(rig.app.size(), 1u);
    EXPECT_EQ(rig.app[0].first, "onWatchRecordingReceived");
    EXPECT_EQ(rig.app[0].second["path"], (rig.dir / "documents" / name).string());
    EXPECT_EQ(rig.app[0].second["durationSeconds"], 20);
    EXPECT_EQ(rig.app[0].second["watchModel"], "Watch");
    // The same recording again (its answer was lost): kept once, App told again (it skips it).
    const fs::path again = rig.incoming();
    EXPECT_EQ(rig.link->receive(again, metadata().dump()), 200);
    EXPECT_EQ(rig.stored().size(), 2u); // the second copy is still the received temporary file
    EXPECT_EQ(rig.app.size(), 2u);
    EXPECT_EQ(rig.app[1].second["path"], rig.app[0].second["path"]);
    // Refused: no metadata to trust.
    for (const json& bad : {json("x"), json{{"recordingId", "nope"}, {"durationSeconds", 1}, {"fileName", "a.m4a"}},
                            json{{"recordingId", kId}, {"durationSeconds", 1.5}, {"fileName", "a.m4a"}}})
        EXPECT_EQ(rig.link->receive(rig.incoming(), bad.dump()), 400) << bad;
    EXPECT_EQ(WatchLink::storedName(kId, 5, "../../x y.m4a"), "watch_" + kId + "_5_xy.m4a");
}

} // namespace
} // namespace tess::host
