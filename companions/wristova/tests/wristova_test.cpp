// The watch app's logic on the fake clock: the stored record's exact form, the queue's repair,
// clean-up and trimming (no unconfirmed recording is ever dropped), the transfer rules, the
// recorder's start and stop, the view model's flow from start to hand-over, and the texts in the
// watch's language.
#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <tess/runtime/clock.hpp>
#include <tess/runtime/event_loop.hpp>

#include "tess/wristova/recording_store.hpp"
#include "tess/wristova/watch_app.hpp"

namespace tess::watch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A documents folder for one test, named after the test so that two tests do not share files.
// WatchPaths is set for the whole process, so a test declares this before the store or app that
// looks up files there, and the folder then also outlives them.
struct WatchFolder {
    fs::path root = fs::temp_directory_path() /
                    ("wristova-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    WatchFolder() {
        // An earlier run may have left a folder of the same name; its files would upset the checks
        // on which recordings exist.
        fs::remove_all(root);
        fs::create_directories(root);
        WatchPaths::setDocuments(root);
    }
    ~WatchFolder() { fs::remove_all(root); }
    void write(const std::string& name, const std::string& bytes = "audio") {
        std::ofstream(root / name, std::ios::binary) << bytes;
    }
    bool has(const std::string& name) const { return fs::exists(root / name); }
};

// Pads the number to twelve digits: uuid(7) ends in 000000000007. The text is 36 characters, which
// fits the buffer with its terminator, and it passes as a well-formed id.
std::string uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// Builds only the record. The file name follows the pattern the tests pass to WatchFolder::write,
// so a test decides separately whether the audio exists.
Recording entry(int n, TransferStatus status, WallTime created) {
    Recording r;
    r.id = uuid(n);
    r.fileName = "watch_recording_" + std::to_string(n) + ".m4a";
    r.createdAt = created;
    r.transferStatus = status;
    return r;
}

// The form the store keeps under its storage key: one JSON array as text. Putting it in the
// defaults before a store is built imitates what an earlier run left behind.
std::string stored(const std::vector<Recording>& list) {
    json a = json::array();
    for (const auto& r : list) a.push_back(r.toJson());
    return a.dump();
}

// A session that never calls back by itself. The tests play the phone by calling the stored
// delegate, and they fill the outstanding list by hand, since transferFile adds only to the sent
// list.
class FakeSession : public WatchSession {
public:
    bool supported = true;
    int state = activated;
    Delegate* delegate = nullptr;
    int activations = 0;
    std::vector<FileTransfer> sent;
    std::vector<FileTransfer> outstanding;
    bool isSupported() const override { return supported; }
    void setDelegate(Delegate* d) override { delegate = d; }
    void activate() override { ++activations; }
    int activationState() const override { return state; }
    FileTransfer transferFile(const fs::path&, const json& metadata) override {
        // The handle is taken before the push, so the first transfer is "t0" and each later one
        // gets the next number.
        FileTransfer t{"t" + std::to_string(sent.size()), metadata};
        sent.push_back(t);
        return t;
    }
    std::vector<FileTransfer> outstandingFileTransfers() const override { return outstanding; }
};

// The battery starts at 0.8, well above the levels that warn or stop, so only a test that lowers
// it sees battery behaviour. Haptics are kept in order, which lets a test check both their kind
// and their count.
class FakeDevice : public WatchDevice {
public:
    float battery = 0.8f;
    std::vector<int> haptics;
    float batteryLevel() const override { return battery; }
    void setBatteryMonitoringEnabled(bool) override {}
    std::string model() const override { return "Watch"; }
    void playHaptic(int type) override { haptics.push_back(type); }
};

// The recorder itself is handed over to the service, so the test steers and observes it through
// this shared state. Setting records to false makes the next record() call fail.
struct RecorderLog {
    double time = 0;
    float power = -25;
    bool records = true;
    bool recording = false;
};

class FakeRecorder : public PlatformRecorder {
public:
    FakeRecorder(fs::path file, std::shared_ptr<RecorderLog> log) : file_(std::move(file)), log_(std::move(log)) {
        // The file appears as soon as the recorder is created, so a later check that it exists
        // does not depend on record() having succeeded.
        std::ofstream(file_, std::ios::binary) << "aac";
    }
    void setMeteringEnabled(bool) override {}
    // Assigns and returns in one step: a refused start also leaves isRecording() false.
    bool record() override { return log_->recording = log_->records; }
    void pause() override { log_->recording = false; }
    void stop() override { log_->recording = false; }
    void deleteRecording() override { fs::remove(file_); }
    bool isRecording() const override { return log_->recording; }
    double currentTime() const override { return log_->time; }
    void updateMeters() override {}
    float averagePower(int) const override { return log_->power; }

private:
    fs::path file_;
    std::shared_ptr<RecorderLog> log_;
};

// Supplies the platform calls as plain functions. Without freeBytes the capacity is reported as
// unknown, and recordings still start; a test that needs the storage limit passes a number. The
// audioSeconds hook is left as it is by default, and one test sets it.
AudioPlatform platform(std::shared_ptr<RecorderLog> log, std::optional<std::int64_t> freeBytes = std::nullopt) {
    AudioPlatform p;
    p.availableCapacity = [freeBytes](const fs::path&, std::string&) { return freeBytes; };
    p.activateSession = [] { return std::optional<std::string>(); };
    p.deactivateSession = [] {};
    p.createRecorder = [log](const fs::path& file, const std::map<std::string, std::int64_t>&, std::string&) {
        return std::make_unique<FakeRecorder>(file, log);
    };
    // A fixed answer of 24000 frames at 16000 per second, that is 1.5 seconds, whatever the file
    // holds.
    p.readAudioFile = [](const fs::path&) { return std::optional<std::pair<std::int64_t, double>>({24000, 16000.0}); };
    return p;
}

// Reading forgives what an optional field or a newer status may bring, but not a wrong type in a
// required field. The two optional keys may be absent or null, and an unknown status text becomes
// failed, while a status that is a number throws.
TEST(WatchRecording, CodesExactlyAndReadsLeniently) {
    Recording r = entry(1, TransferStatus::pending, fromReferenceSeconds(100.5));
    json j = r.toJson();
    EXPECT_EQ(j.size(), 6u); // no model, no battery: no keys at all
    EXPECT_DOUBLE_EQ(j["createdAt"].get<double>(), 100.5);
    j["watchModel"] = nullptr;
    j["batteryLevel"] = nullptr;
    Recording back = Recording::fromJson(j);
    EXPECT_FALSE(back.watchModel);
    EXPECT_FALSE(back.batteryLevel);
    j["transferStatus"] = "exploded";
    EXPECT_EQ(Recording::fromJson(j).transferStatus, TransferStatus::failed);
    // Each pass spoils one field of an otherwise valid record, so the exception can only come from
    // that field. A fractional duration and a date written as text are refused too.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"transferStatus", 3}, {"createdAt", "2024-01-01"}, {"durationSeconds", 1.5}, {"id", "not-a-uuid"}}) {
        json bad = r.toJson();
        bad[key] = value;
        EXPECT_THROW(Recording::fromJson(bad), std::invalid_argument) << key;
    }
    EXPECT_EQ(Recording::fromJson(r.toJson()).statusLabel(), "Waiting");
    // 3725.9 seconds is 1 hour, 2 minutes and 5.9 seconds; the fraction is cut, not rounded. The
    // duration text below has no hours, so 3600 seconds reads as 60 minutes.
    EXPECT_EQ(RecordingViewModel::formatTime(3725.9), "01:02:05");
    EXPECT_EQ(TessivaneWatchApp::durationText(3600), "60:00");
    EXPECT_EQ(TessivaneWatchApp::durationText(65), "1:05");
}

TEST(WatchRecordingStore, OneBadEntryCostsNothingElseAndIsKept) {
    FakeEventLoop loop;
    WatchFolder folder;
    MemoryDefaults defaults;
    // The unreadable element sits between two good ones, so reading has to carry on past it and
    // not just stop there.
    json a = json::array({entry(1, TransferStatus::pending, loop.clock().nowUtc()).toJson(), json{{"id", 5}},
                          entry(2, TransferStatus::failed, loop.clock().nowUtc()).toJson()});
    defaults.setData(RecordingStore::storageKey, a.dump());
    RecordingStore store(defaults);
    ASSERT_EQ(store.recordings().size(), 2u);
    // Any change rewrites the whole list, which is the moment an element left out of recordings()
    // could be lost from the defaults.
    store.updateStatus(uuid(1), TransferStatus::sending);
    json after = json::parse(*defaults.data(RecordingStore::storageKey));
    EXPECT_EQ(after.size(), 3u); // the unreadable element is written back, not forgotten
}

// Both repairs happen while the store is being built. An entry still marked as recording becomes
// pending if its file exists and is dropped if not; age removes an entry only once it is
// acknowledged.
TEST(WatchRecordingStore, RepairsInterruptedAndAgesOutOnlyAcknowledged) {
    FakeEventLoop loop;
    WatchFolder folder;
    const auto now = loop.clock().nowUtc();
    using std::chrono::seconds;
    // Five bytes, so that the repaired entry's size can be checked against the file. No file is
    // written for entry 2.
    folder.write("watch_recording_1.m4a", "12345");
    for (int n : {3, 4, 5, 6, 7}) folder.write("watch_recording_" + std::to_string(n) + ".m4a");
    MemoryDefaults defaults;
    defaults.setData(RecordingStore::storageKey,
                     stored({entry(1, TransferStatus::recording, now), entry(2, TransferStatus::recording, now),
                             entry(3, TransferStatus::acked, now - seconds(86400)), entry(4, TransferStatus::acked, now - seconds(86401)),
                             entry(5, TransferStatus::sent, now - seconds(8 * 86400)),
                             entry(6, TransferStatus::failed, now - seconds(30 * 86400)),
                             entry(7, TransferStatus::pending, now - seconds(30 * 86400))}));
    RecordingStore store(defaults);
    std::vector<std::string> ids;
    for (const auto& r : store.recordings()) ids.push_back(r.id);
    // 2 had no file; 4 was acknowledged more than a day ago. The week-old unconfirmed one stays.
    EXPECT_EQ(ids, (std::vector<std::string>{uuid(1), uuid(3), uuid(5), uuid(6), uuid(7)}));
    EXPECT_EQ(store.recordings()[0].transferStatus, TransferStatus::pending);
    EXPECT_EQ(store.recordings()[0].fileSize, 5);
    EXPECT_FALSE(folder.has("watch_recording_4.m4a"));
    EXPECT_TRUE(folder.has("watch_recording_5.m4a"));
}

// A recording the watch was killed in: the file tells what it holds. One that ended before its
// first packet is dropped with its file; the others are sent with the length their file holds.
TEST(WatchRecordingStore, InterruptedRecordingsTakeTheirLengthFromTheFile) {
    FakeEventLoop loop;
    WatchFolder folder;
    const auto now = loop.clock().nowUtc();
    for (int n : {1, 2, 3}) folder.write("watch_recording_" + std::to_string(n) + ".m4a", "header");
    MemoryDefaults defaults;
    defaults.setData(RecordingStore::storageKey, stored({entry(1, TransferStatus::recording, now), entry(2, TransferStatus::recording, now),
                                                        entry(3, TransferStatus::recording, now)}));
    // The three answers a file can give: no audio at all, a length, and unreadable. Zero and no
    // value must stay apart, because the first drops the recording and the second keeps it.
    const std::map<std::string, std::optional<double>> held{
        {"watch_recording_1.m4a", 0.0}, {"watch_recording_2.m4a", 7.8}, {"watch_recording_3.m4a", std::nullopt}};
    // The lookup throws for a name not in the map, so a question about any other file would show
    // up as a failure.
    RecordingStore store(defaults, [&](const fs::path& file) { return held.at(file.filename().string()); });
    ASSERT_EQ(store.recordings().size(), 2u);
    EXPECT_FALSE(folder.has("watch_recording_1.m4a"));
    EXPECT_EQ(store.recordings()[0].id, uuid(2));
    // 7.8 seconds is stored as 7: the length is cut to whole seconds.
    EXPECT_EQ(store.recordings()[0].durationSeconds, 7);
    EXPECT_EQ(store.recordings()[0].transferStatus, TransferStatus::pending);
    // A file that cannot be read is still sent: the phone decides what it holds.
    EXPECT_EQ(store.recordings()[1].id, uuid(3));
    EXPECT_EQ(store.recordings()[1].durationSeconds, 0);
    // The dropped entry is gone from the defaults as well, so the next start does not meet it
    // again.
    EXPECT_EQ(json::parse(*defaults.data(RecordingStore::storageKey)).size(), 2u);
}

// The limit of 20 gives way when nothing may be dropped. Entry 21 pushes out the acknowledged
// entry 5, which leaves 20; entry 22 finds only unconfirmed entries, so the list grows to 21.
TEST(WatchRecordingStore, TrimsOnlyAcknowledgedEntries) {
    FakeEventLoop loop;
    WatchFolder folder;
    MemoryDefaults defaults;
    RecordingStore store(defaults);
    const auto now = loop.clock().nowUtc();
    for (int n = 1; n <= 20; ++n) {
        folder.write("watch_recording_" + std::to_string(n) + ".m4a");
        // Entry 1 is failed and stands first, so trimming simply from the front would lose it;
        // entry 5 is the only one acknowledged.
        store.addRecording(entry(n, n == 1 ? TransferStatus::failed : n == 5 ? TransferStatus::acked : TransferStatus::sent, now));
    }
    store.addRecording(entry(21, TransferStatus::pending, now));
    EXPECT_EQ(store.recordings().size(), 20u);
    EXPECT_FALSE(store.findRecording(uuid(5)));
    EXPECT_FALSE(folder.has("watch_recording_5.m4a"));
    store.addRecording(entry(22, TransferStatus::pending, now));
    EXPECT_EQ(store.recordings().size(), 21u); // nothing acknowledged left: the queue grows
    EXPECT_TRUE(folder.has("watch_recording_1.m4a"));
    // Upsert keeps the stored creation time and position.
    Recording done = entry(21, TransferStatus::pending, now + std::chrono::hours(1));
    done.durationSeconds = 12;
    store.upsertRecording(done);
    EXPECT_EQ(store.findRecording(uuid(21))->createdAt, now);
    EXPECT_EQ(store.findRecording(uuid(21))->durationSeconds, 12);
}

// Follows one recording through sending, acknowledged and failed. The fake session is activated
// from the start, so the transfer goes out at once, and the loop is run after the callbacks before
// the status is read.
TEST(WatchTransfer, SendsWithMetadataAndFollowsFinishAndAck) {
    FakeEventLoop loop;
    WatchFolder folder;
    MemoryDefaults defaults;
    auto store = std::make_shared<RecordingStore>(defaults);
    FakeSession session;
    WatchConnectivityService service(session);
    service.activate(store);
    Recording r = entry(1, TransferStatus::pending, loop.clock().nowUtc());
    r.durationSeconds = 20;
    folder.write(r.fileName);
    store->addRecording(r);
    service.transferRecording(r);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].metadata.size(), 5u);
    EXPECT_EQ(session.sent[0].metadata["durationSeconds"], 20);
    EXPECT_EQ(store->findRecording(r.id)->transferStatus, TransferStatus::sending);
    // The acknowledgement may come first; a later successful finish leaves it saved.
    session.delegate->didReceiveUserInfo(json{{"ack", "00000000-0000-4000-8000-000000000001"}});
    session.delegate->didFinishFileTransfer(session.sent[0], std::nullopt);
    loop.runPending();
    EXPECT_EQ(store->findRecording(r.id)->transferStatus, TransferStatus::acked);
    // User info without an acknowledgement changes nothing. The error that follows does: a finish
    // with an error marks even an acknowledged entry as failed.
    session.delegate->didReceiveUserInfo(json{{"other", 1}});
    session.delegate->didFinishFileTransfer(session.sent[0], std::string("lost"));
    loop.runPending();
    EXPECT_EQ(store->findRecording(r.id)->transferStatus, TransferStatus::failed);
}

// Once the session activates, the service walks the stored list and sends again what nobody is
// delivering. Entries 1, 2, 5 and 7 go out; 3 is still held by the session, 4 was sent recently
// enough to wait for its acknowledgement, and 6 is done.
TEST(WatchTransfer, RetryWalkAfterActivation) {
    FakeEventLoop loop;
    WatchFolder folder;
    MemoryDefaults defaults;
    auto store = std::make_shared<RecordingStore>(defaults);
    const auto now = loop.clock().nowUtc();
    using std::chrono::seconds;
    // Entries 4 and 5 stand on either side of the one hour wait: 3600 seconds still waits, 3601 is
    // sent again. Entries 2 and 3 share a status and differ only in the outstanding transfer
    // below.
    std::vector<Recording> list{entry(1, TransferStatus::pending, now), entry(2, TransferStatus::sending, now),
                                entry(3, TransferStatus::sending, now), entry(4, TransferStatus::sent, now - seconds(3600)),
                                entry(5, TransferStatus::sent, now - seconds(3601)), entry(6, TransferStatus::acked, now),
                                entry(7, TransferStatus::failed, now)};
    for (auto& r : list) {
        folder.write(r.fileName);
        store->addRecording(r);
    }
    FakeSession session;
    session.state = WatchSession::inactive;
    // The session still holds this transfer from before. Its metadata names recording 3, which is
    // how the service matches it and lists it as pending without a second send.
    session.outstanding.push_back({"old", json{{"recordingId", uuid(3)}}});
    WatchConnectivityService service(session);
    service.activate(store);
    service.transferRecording(list[0]);
    EXPECT_EQ(store->findRecording(uuid(1))->transferStatus, TransferStatus::failed); // not activated yet
    session.state = WatchSession::activated;
    session.delegate->activationDidComplete(WatchSession::activated, std::nullopt);
    loop.runPending();
    std::set<std::string> sent;
    for (const auto& t : session.sent) sent.insert(t.metadata["recordingId"].get<std::string>());
    EXPECT_EQ(sent, (std::set<std::string>{uuid(1), uuid(2), uuid(5), uuid(7)}));
    EXPECT_TRUE(service.pendingTransfers().count(uuid(3)));
}

// The limit is 5 * 1024 * 1024 = 5,242,880 bytes: exactly that much is enough, and one byte less
// is refused with FailedStorage before any recorder matters.
TEST(WatchRecorder, StartsOnlyWithRoomAndARecorderThatRecords) {
    FakeEventLoop loop;
    WatchFolder folder;
    auto log = std::make_shared<RecorderLog>();
    {
        AudioRecorderService recorder(platform(log, 5'242'879));
        EXPECT_TRUE(std::holds_alternative<FailedStorage>(recorder.startRecording()));
    }
    AudioRecorderService recorder(platform(log, 5'242'880));
    auto first = recorder.startRecording();
    ASSERT_TRUE(std::holds_alternative<RecordingStarted>(first));
    // The recorder reports less than a second, so the length comes from the audio file: 1.5
    // seconds, cut to 1.
    log->time = 0.4;
    auto stopped = recorder.stopRecording();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->durationSeconds, 1); // under a second: measured from the file (24000 / 16000)
    // A start in the same second never takes the finished file's name.
    auto second = recorder.startRecording();
    ASSERT_TRUE(std::holds_alternative<RecordingStarted>(second));
    EXPECT_NE(std::get<RecordingStarted>(second).fileURL, std::get<RecordingStarted>(first).fileURL);
    EXPECT_TRUE(fs::exists(std::get<RecordingStarted>(first).fileURL));
    recorder.cancelRecording();
    // A recorder that does not record is a failed start.
    log->records = false;
    EXPECT_TRUE(std::holds_alternative<FailedAudio>(recorder.startRecording()));
    EXPECT_FALSE(recorder.isRecording);
    log->records = true;
    recorder.startRecording();
    // The level stays within 0 to 1: -25 lands in the middle at 0.5, while -60 and 3 lie beyond
    // the ends and are held at 0 and 1.
    for (auto [power, level] : std::vector<std::pair<float, float>>{{-60, 0}, {-25, 0.5f}, {3, 1}}) {
        log->power = power;
        recorder.updateMetering();
        EXPECT_FLOAT_EQ(recorder.audioLevel, level);
    }
}

// Walks the whole path through the app: a link starts the recording, the loop's timer refreshes
// the shown time, and the stop tap stores the recording, sends it and turns to the queue tab.
TEST(WatchApp, RecordStopHandsOverAndTurnsToTheQueue) {
    FakeEventLoop loop;
    WatchFolder folder;
    auto log = std::make_shared<RecorderLog>();
    MemoryDefaults defaults;
    FakeSession session;
    FakeDevice device;
    TessivaneWatchApp app(platform(log), defaults, session, device);
    app.handleOpenURL("tessivane-watch://start-recording"); // before the page view: ignored
    EXPECT_TRUE(app.screen()["recording"].is_null());
    app.handleAppear();
    RecordingViewModel* first = app.recordingViewModel();
    // Only the start-recording part of the link counts; another scheme, a path and a query do not
    // prevent the start.
    app.handleOpenURL("any://start-recording/x?y");
    EXPECT_EQ(app.recordingViewModel()->state(), RecordingState::recording);
    EXPECT_EQ(app.recordingStore().recordings()[0].transferStatus, TransferStatus::recording);
    // The page view shown again keeps the view model that drives the recorder.
    app.handleAppear();
    EXPECT_EQ(app.recordingViewModel(), first);
    log->time = 20.3;
    // The shown time is refreshed as the loop advances, not when the screen is asked for, so the
    // loop must run after the recorder's time changes. 20.3 seconds shows as 20.
    loop.elapse(std::chrono::milliseconds(250));
    EXPECT_EQ(app.screen()["recording"]["time"], "00:00:20");
    app.action(json{{"type", "tap"}, {"control", "stop"}});
    EXPECT_EQ(app.selectedTab(), 1);
    const Recording& r = app.recordingStore().recordings()[0];
    EXPECT_EQ(r.durationSeconds, 20);
    EXPECT_EQ(r.transferStatus, TransferStatus::sending);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].metadata["watchModel"], "Watch");
    // Exactly one haptic for the start and one for the stop; a repeated one would fail here.
    EXPECT_EQ(device.haptics, (std::vector<int>{WatchDevice::start, WatchDevice::stop}));
    json row = app.screen()["queue"]["rows"][0];
    EXPECT_EQ(row["label"], "Sending...");
    EXPECT_TRUE(row["retry"].is_null());
    // Sending entries are not deleted by a swipe.
    app.action(json{{"type", "delete"}, {"position", 0}});
    EXPECT_EQ(app.recordingStore().recordings().size(), 1u);
}

TEST(WatchApp, ARecordingStoppedBeforeItsFirstPacketIsDropped) {
    FakeEventLoop loop;
    WatchFolder folder;
    auto log = std::make_shared<RecorderLog>();
    MemoryDefaults defaults;
    FakeSession session;
    FakeDevice device;
    AudioPlatform audio = platform(log);
    // Set before the platform is moved into the app. The fake recorder has already written a few
    // bytes, so it is the reported length of zero that drops the recording, not a missing or empty
    // file.
    audio.audioSeconds = [](const fs::path&) { return std::optional<double>(0.0); };
    TessivaneWatchApp app(std::move(audio), defaults, session, device);
    app.handleAppear();
    app.handleOpenURL("tessivane-watch://start-recording");
    ASSERT_EQ(app.recordingViewModel()->state(), RecordingState::recording);
    app.action(json{{"type", "tap"}, {"control", "stop"}});
    EXPECT_EQ(app.recordingViewModel()->state(), RecordingState::idle);
    EXPECT_TRUE(app.recordingStore().recordings().empty());
    EXPECT_TRUE(session.sent.empty());
}

// Two levels matter: 0.14 warns and lets the recording go on, 0.1 ends it. Ending it this way
// still saves and sends the recording, as a stop tap would.
TEST(WatchApp, LowBatteryWarnsOnceThenStopsAndSaves) {
    FakeEventLoop loop;
    WatchFolder folder;
    auto log = std::make_shared<RecorderLog>();
    MemoryDefaults defaults;
    FakeSession session;
    FakeDevice device;
    TessivaneWatchApp app(platform(log), defaults, session, device);
    app.handleAppear();
    device.battery = 0.14f;
    app.action(json{{"type", "tap"}, {"control", "record"}});
    log->time = 3;
    loop.elapse(std::chrono::milliseconds(350));
    EXPECT_EQ(app.recordingViewModel()->errorMessage(), "Battery low");
    // However many battery checks fall within the 350 ms, the notification haptic is played once.
    EXPECT_EQ(std::count(device.haptics.begin(), device.haptics.end(), int(WatchDevice::notification)), 1);
    device.battery = 0.1f;
    loop.elapse(std::chrono::milliseconds(100));
    EXPECT_EQ(app.recordingViewModel()->state(), RecordingState::idle);
    EXPECT_EQ(app.recordingViewModel()->errorMessage(), "Recording saved \u2014 battery low");
    EXPECT_EQ(app.recordingStore().recordings()[0].transferStatus, TransferStatus::sending);
}

// The watch's language comes back to English after each test that changes it.
struct EnglishAfter {
    // The language is shared by the whole process. A destructor restores it even when a failed
    // ASSERT returns from the test early.
    ~EnglishAfter() { WatchStrings::setLocale("en-US"); }
};

TEST(WatchStrings, EveryLanguageOfThePhoneHasEveryText) {
    EnglishAfter english;
    // Kept in byte order, because it is compared as a whole with the sorted list of the watch:
    // "pt" comes before "pt_BR". A language added on one side only fails the comparison.
    const std::vector<std::string> phone{"af", "ar", "cs", "de", "el", "en", "es", "fr", "hi", "hu", "id", "is", "it", "ja", "ko",
                                         "ms", "nl", "pl", "pt", "pt_BR", "ro", "ru", "sr", "sv", "te", "tl", "tr", "uk", "vi", "zh"};
    std::vector<std::string> watch = WatchStrings::languages();
    std::sort(watch.begin(), watch.end());
    EXPECT_EQ(watch, phone);
    for (const std::string& language : phone) {
        // The keys are the English texts themselves, so the check below that a text differs from
        // its key cannot hold for English.
        if (language == "en") continue;
        WatchStrings::setLocale(language);
        // Stops the test if the language was not taken, since the checks that follow would then
        // read another language's table.
        ASSERT_EQ(WatchStrings::language(), language);
        for (const std::string& key : WatchStrings::keys()) EXPECT_FALSE(WatchStrings::text(key).empty()) << language << ": " << key;
        // Texts no language writes as English does.
        for (const char* key : {"No recordings yet", "Not enough storage to record", "Battery low"})
            EXPECT_NE(WatchStrings::text(key), key) << language;
        // The labels that end in an ellipsis keep three full stops.
        for (const char* key : {"Recording...", "Sending..."}) {
            const std::string text = WatchStrings::text(key);
            // Compares bytes, so the single ellipsis character, which also takes three bytes in
            // UTF-8, does not pass for three full stops.
            EXPECT_EQ(text.substr(text.size() - 3), "...") << language << ": " << text;
        }
    }
}

TEST(WatchStrings, TheLocaleIsChosenAsThePhoneChoosesItsCatalogue) {
    // The region is dropped unless it has a table of its own, as pt-BR has. Old codes lead to
    // their successors (in to id, mo to ro), hr and bs share the sr table, and a language without
    // a table, such as nb, gets English.
    for (const auto& [device, table] : std::vector<std::pair<std::string, std::string>>{
             {"pt-BR", "pt_BR"}, {"pt_BR", "pt_BR"}, {"pt-PT", "pt"}, {"pt", "pt"}, {"pt-AO", "pt"}, {"de-AT", "de"},
             {"zh-Hant-TW", "zh"}, {"zh-CN", "zh"}, {"sr-Latn-RS", "sr"}, {"hr-HR", "sr"}, {"bs", "sr"}, {"in-ID", "id"},
             {"mo", "ro"}, {"es-419", "es"}, {"fil-PH", "en"}, {"nb-NO", "en"}, {"en-GB", "en"}, {"", "en"}}) {
        EXPECT_EQ(WatchStrings::tableFor(device), table) << device;
    }
    // A key the tables do not know reads as itself.
    EnglishAfter english;
    WatchStrings::setLocale("de-DE");
    // A known key first, which proves that German is in use; only then does the unknown key show
    // the fallback.
    EXPECT_EQ(WatchStrings::text("Saved"), "Gespeichert");
    EXPECT_EQ(WatchStrings::text("Unknown text"), "Unknown text");
}

TEST(WatchApp, ScreensFollowTheSystemLanguage) {
    EnglishAfter english;
    FakeEventLoop loop;
    WatchFolder folder;
    auto log = std::make_shared<RecorderLog>();
    MemoryDefaults defaults;
    // Stored before the app is built, so the queue has a row whose label can be translated.
    // Created just now, the acknowledged entry is too young to be cleaned out.
    defaults.setData(RecordingStore::storageKey, stored({entry(1, TransferStatus::acked, Clock::current().nowUtc())}));
    FakeSession session;
    FakeDevice device;
    TessivaneWatchApp app(platform(log), defaults, session, device);
    app.handleAppear();
    int changes = 0;
    // Attached after the page has appeared, so the count covers the change of language alone.
    app.onChange = [&] { ++changes; };
    app.action(json{{"type", "locale"}, {"locale", "pt-BR"}});
    EXPECT_EQ(changes, 1);
    json screen = app.screen();
    // Two different values: the language names the table in use, the locale repeats what the
    // system sent.
    EXPECT_EQ(screen["language"], "pt_BR");
    EXPECT_EQ(screen["locale"], "pt-BR");
    EXPECT_EQ(screen["queue"]["title"], "Gravações");
    EXPECT_EQ(screen["queue"]["deleteLabel"], "Apagar");
    EXPECT_EQ(screen["queue"]["rows"][0]["label"], "Salva");
    app.action(json{{"type", "locale"}, {"locale", "ja-JP"}});
    screen = app.screen();
    EXPECT_EQ(screen["queue"]["rows"][0]["label"], "保存済み");
    EXPECT_EQ(screen["recording"]["alertButton"], "OK");
    // A start refused for lack of room says so in the watch's language.
    MemoryDefaults emptyDefaults;
    FakeSession otherSession;
    // 1024 bytes is far below the limit, so the start is refused. This second app is never told a
    // locale; its alert is in Japanese because the language chosen through the first app holds for
    // the whole process.
    TessivaneWatchApp full(platform(log, 1024), emptyDefaults, otherSession, device);
    full.handleAppear();
    full.action(json{{"type", "tap"}, {"control", "record"}});
    EXPECT_EQ(full.screen()["recording"]["alert"], "録音に必要な空き容量がありません");
}

} // namespace
} // namespace tess::watch
