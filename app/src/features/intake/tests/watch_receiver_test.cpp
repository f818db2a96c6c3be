// The phone's receiver of watch recordings on the fake loop: one note per recording however often
// it arrives, recordings that wait for a signed-in user or a consent found again by the scan, a
// refusal that keeps the recording without a note, and the logging of odd deliveries.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/intake/watch_connectivity_service.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The tests drive WatchConnectivityService through ports that are lambdas over the rig's plain
// fields. A test sets fields such as user, consent or limit, writes a recording file, and then
// either delivers it as a watch message or lets a scan of the documents directory find it. It runs
// the fake loop to let the pending work proceed, then checks what the ports recorded. Time also
// comes from that loop, so the one-minute pauses are crossed with elapse() and not by waiting.
const std::string kId = "0A1B2C3D-0000-4000-8000-000000000001";

// The port lambdas capture `this`, so a rig must stay where it was built: the service of a copy
// would still read and change the fields of the original.
struct ReceiverRig {
  FakeEventLoop loop;
  // Process id and test name together keep parallel runs and other tests out of this directory,
  // which matters because a scan picks up whatever recordings lie in it.
  fs::path documents = fs::temp_directory_path() / ("watch-receiver-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::optional<std::string> user = "u1";
  // `consent` is the stored consent, while `answer` is what the user replies when asked; `asked`
  // counts those questions.
  bool consent = true;
  WatchConsent answer = WatchConsent::given;
  int asked = 0;
  bool limit = false;
  std::set<std::string> processed;
  std::vector<std::string> created;  // "path recovery"
  std::vector<std::string> saved, events, opened;
  // While set, upload() hands out this gate's future, so a delivery stays in progress until the
  // test completes it. When empty, uploads succeed at once.
  std::optional<Completer<std::string>> uploadGate;
  std::map<std::string, WatchEarlierNote> earlier;  // file name -> the note made from it before
  bool lookupFails = false;
  std::vector<std::string> uploads;  // note ids
  int limitBanners = 0;
  std::shared_ptr<WatchConnectivityService> service;

  ReceiverRig() {
    fs::remove_all(documents);
    fs::create_directories(documents);
    WatchReceiverPorts p;
    p.userId = [this] { return user; };
    p.hasStoredConsent = [this] { return consent; };
    p.requestConsent = [this] {
      ++asked;
      return Future<WatchConsent>::value(answer);
    };
    // The limit is checked before anything is recorded, so a refused creation leaves `created`
    // unchanged. Ids follow the list's size after the push: the first note is "note1", the second
    // "note2".
    p.createNote = [this](std::string path, std::optional<std::int64_t>, bool recovery) -> Future<std::optional<std::string>> {
      if (limit) return Future<std::optional<std::string>>::error(std::make_exception_ptr(NoteLimitReachedException()));
      created.push_back(fs::path(path).filename().string() + (recovery ? " recovery" : ""));
      return Future<std::optional<std::string>>::value("note" + std::to_string(created.size()));
    };
    // Three answers are possible: an error when the lookup cannot say, nullopt when no note was
    // made from this file, and the earlier note otherwise. The key is the bare file name, not the
    // full path.
    p.earlierNote = [this](std::string path) -> Future<std::optional<WatchEarlierNote>> {
      if (lookupFails) return Future<std::optional<WatchEarlierNote>>::error(std::make_exception_ptr(std::runtime_error("unavailable")));
      auto it = earlier.find(fs::path(path).filename().string());
      if (it == earlier.end()) return Future<std::optional<WatchEarlierNote>>::value(std::nullopt);
      return Future<std::optional<WatchEarlierNote>>::value(it->second);
    };
    p.upload = [this](std::string, std::string noteId, std::string) -> Future<std::string> {
      // Recorded before the gate is consulted, so `uploads` lists uploads begun, not uploads
      // finished.
      uploads.push_back(noteId);
      if (uploadGate) return uploadGate->future();
      return Future<std::string>::value("success");
    };
    p.openNote = [this](const std::string& id) { opened.push_back(id); };
    p.saveWithoutNote = [this](std::string path, std::optional<std::int64_t>) {
      saved.push_back(fs::path(path).filename().string());
      return Future<std::string>::value(std::string("/saved/copy.m4a"));
    };
    p.processedIds = [this] { return processed; };
    p.markProcessed = [this](std::string id) {
      processed.insert(id);
      return Future<void>::value();
    };
    p.documentsDir = [this] { return documents; };
    p.logEvent = [this](const LoggingEvent& e) { events.push_back(e.name()); };
    p.showNoteLimit = [this] { ++limitBanners; };
    p.now = [this] { return loop.clock().nowUtc(); };
    service = std::make_shared<WatchConnectivityService>(p);
  }
  ~ReceiverRig() { fs::remove_all(documents); }
  // The name carries the recording id and the length, as in "watch_<id>_20_watch_recording_1.m4a".
  // A scan receives no message, so the name is where it gets the id from. The temporary stream
  // closes at the end of its statement, so the file is complete before its path is returned.
  std::string file(const std::string& id, int seconds = 20) {
    const fs::path p = documents / ("watch_" + id + "_" + std::to_string(seconds) + "_watch_recording_1.m4a");
    std::ofstream(p) << "aac";
    return p.string();
  }
  // The returned future completes once the service is done with the delivery. With `diagnostics` a
  // battery level is added, which makes the service log the delivery's diagnostics as well.
  Future<json> deliver(const std::string& path, const std::string& id, bool diagnostics = false) {
    json args{{"path", path}, {"durationSeconds", 20}, {"recordingId", id}};
    if (diagnostics) args["batteryLevel"] = 0.5;
    return service->handle("onWatchRecordingReceived", args);
  }
  int count(const std::string& name) const { return static_cast<int>(std::count(events.begin(), events.end(), name)); }
};

TEST(WatchReceiver, OneNotePerRecordingHoweverOftenItArrives) {
  ReceiverRig rig;
  // The gate has to exist before the loop runs the first delivery; otherwise that upload would
  // finish at once and the second delivery would not meet one in progress.
  rig.uploadGate.emplace();
  const std::string path = rig.file(kId);
  auto first = rig.deliver(path, kId);
  rig.loop.runPending();
  auto second = rig.deliver(path, kId, true);  // while the first still uploads
  rig.loop.runPending();
  // The repeat ends by itself and does not wait for the upload it duplicates.
  EXPECT_TRUE(second.isCompleted());
  EXPECT_FALSE(first.isCompleted());
  rig.uploadGate->complete("success");
  rig.loop.runPending();
  EXPECT_TRUE(first.isCompleted());
  auto third = rig.deliver(path, kId);  // processed already
  rig.loop.runPending();
  EXPECT_EQ(rig.created.size(), 1u);
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"note1"}));
  EXPECT_TRUE(rig.processed.count(kId));
  // Only the second delivery carried a battery level, so a repeat that makes no note still has its
  // diagnostics logged.
  EXPECT_EQ(rig.count("watch_delivery_diagnostics"), 1);
  EXPECT_EQ(rig.count("watch_recording_note_created"), 1);
}

// A run killed after the note was made but before the recording was marked processed: the scan
// finds the file again and finishes that note (uploading only one still waiting for its file)
// instead of making a second; when the back end cannot say, the file waits for the next scan.
TEST(WatchReceiver, ARecordingWhoseNoteWasMadeBeforeAKillGetsNoSecondNote) {
  ReceiverRig rig;
  const std::string waiting = "0A1B2C3D-0000-4000-8000-00000000000A";
  const std::string done = "0A1B2C3D-0000-4000-8000-00000000000B";
  // rig.file() also writes the recording to disk, so this one statement both places the file for
  // the scan and registers its earlier note.
  rig.earlier[fs::path(rig.file(waiting)).filename().string()] = {"earlier-uploading", "UPLOADING"};
  rig.earlier[fs::path(rig.file(done)).filename().string()] = {"earlier-done", "PROCESSING"};
  rig.lookupFails = true;
  rig.service->start();
  rig.loop.runPending();
  EXPECT_TRUE(rig.created.empty());
  EXPECT_TRUE(rig.processed.empty());
  rig.lookupFails = false;
  // Moves past the one-minute pause between scans, so that resumed() really scans again.
  rig.loop.elapse(std::chrono::seconds(61));
  rig.service->resumed();
  rig.loop.runPending();
  EXPECT_TRUE(rig.created.empty());
  // Both files are finished, but only the note still "UPLOADING" gets its audio; the "PROCESSING"
  // one is just marked processed.
  EXPECT_EQ(rig.uploads, (std::vector<std::string>{"earlier-uploading"}));
  EXPECT_EQ(rig.processed, (std::set<std::string>{waiting, done}));
  // A recording without an earlier note still gets its own.
  rig.deliver(rig.file(kId), kId);
  rig.loop.runPending();
  EXPECT_EQ(rig.created.size(), 1u);
}

TEST(WatchReceiver, SignedOutRecordingBecomesANoteAtTheFirstSignIn) {
  ReceiverRig rig;
  rig.user.reset();
  rig.service->start();
  const std::string path = rig.file(kId);
  rig.deliver(path, kId);
  // A second file whose id is not in the expected form: the scan after sign-in passes over it, so
  // `created` holds one entry and not two.
  rig.file("not-hex-id!");
  rig.loop.runPending();
  EXPECT_TRUE(rig.created.empty());
  EXPECT_EQ(rig.count("watch_recording_user_not_authenticated"), 1);
  // The user must be in place before userChanged(), because the service reads it through the
  // userId port.
  rig.user = "u1";
  rig.service->userChanged();
  rig.loop.runPending();
  // The " recovery" suffix shows that the note came from the scan and not from the delivery made
  // while signed out.
  EXPECT_EQ(rig.created, (std::vector<std::string>{fs::path(path).filename().string() + " recovery"}));
  // Two returns to the foreground within a minute scan once; the second minute scans again.
  rig.file("0A1B2C3D-0000-4000-8000-000000000002");
  rig.service->resumed();
  rig.loop.runPending();
  EXPECT_EQ(rig.created.size(), 1u);
  rig.loop.elapse(std::chrono::seconds(61));
  rig.service->resumed();
  rig.loop.runPending();
  EXPECT_EQ(rig.created.size(), 2u);
}

// A refusal still settles a recording: it is saved without a note, its file is removed and its id
// is marked processed, so later scans leave it alone. A missing answer settles nothing.
TEST(WatchReceiver, RefusedConsentKeepsTheRecordingWithoutANote) {
  ReceiverRig rig;
  rig.consent = false;
  rig.answer = WatchConsent::refused;
  const std::string a = rig.file(kId);
  const std::string b = rig.file("0A1B2C3D-0000-4000-8000-000000000002");
  rig.deliver(a, kId);
  rig.loop.runPending();
  rig.deliver(b, "0A1B2C3D-0000-4000-8000-000000000002");
  rig.loop.runPending();
  EXPECT_EQ(rig.asked, 1);  // the second within a minute is refused without asking
  EXPECT_EQ(rig.saved.size(), 2u);
  EXPECT_TRUE(rig.created.empty());
  // The fake save only records the name, so the file's absence is the service's own doing.
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(rig.processed.size(), 2u);
  // No answer yet: the file stays for a later scan.
  rig.answer = WatchConsent::noAnswer;
  // Lets the minute after the refusal pass, so the third delivery asks again instead of reusing
  // that refusal.
  rig.loop.elapse(std::chrono::seconds(61));
  const std::string c = rig.file("0A1B2C3D-0000-4000-8000-000000000003");
  rig.deliver(c, "0A1B2C3D-0000-4000-8000-000000000003");
  rig.loop.runPending();
  EXPECT_TRUE(fs::exists(c));
  EXPECT_FALSE(rig.processed.count("0A1B2C3D-0000-4000-8000-000000000003"));
}

TEST(WatchReceiver, LimitBannerOncePerRecordingAndOddDeliveriesOnlyLogged) {
  ReceiverRig rig;
  rig.limit = true;
  const std::string path = rig.file(kId);
  rig.deliver(path, kId);
  rig.loop.runPending();
  rig.deliver(path, kId);
  rig.loop.runPending();
  EXPECT_EQ(rig.limitBanners, 1);
  // Left unprocessed, the recording can still become a note once the limit no longer applies.
  EXPECT_FALSE(rig.processed.count(kId));
  // Without a path there is nothing to turn into a note; the message only yields a diagnostics
  // event.
  rig.service->handle("onWatchRecordingReceived", json{{"recordingId", kId}, {"watchModel", "W"}});
  rig.service->handle("onWatchDeliveryFailed", json::object());
  rig.loop.runPending();
  EXPECT_EQ(rig.count("watch_delivery_diagnostics"), 1);
  EXPECT_EQ(rig.count("watch_delivery_failed"), 1);
  // The whole expression is inside the check, so it holds whether handle() throws directly or
  // get() rethrows from the future.
  EXPECT_THROW(rig.service->handle("onWatchRecordingReceived", json{{"path", 5}}).get(), std::invalid_argument);
  // Both errors have the same type, so the category can only come from the message text.
  EXPECT_EQ(WatchConnectivityService::categorizeProcessingFailure(std::make_exception_ptr(std::runtime_error("Firestore down"))),
            "backend_error");
  EXPECT_EQ(WatchConnectivityService::categorizeProcessingFailure(std::make_exception_ptr(std::runtime_error("socket closed"))),
            "network_error");
}

}  // namespace
}  // namespace tess::app
