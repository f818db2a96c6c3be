// Local recordings: the saved-recordings store, the cooldown, interrupted sessions, orphaned
// recordings and the attention counts, on the fake loop with a temporary documents folder.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "recording_test_support.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/features/recordings/died_in_flight.hpp"
#include "tess/app/features/recordings/documents_cleanup.hpp"
#include "tess/app/features/recordings/interrupted_recordings.hpp"
#include "tess/app/features/recordings/notes_attention.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/app/features/recordings/stranded_recording_verifier.hpp"
#include "tess/app/features/recordings/waiting_uploads.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recordings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using recording::AudioRecordingConfig;
using recording::RecordingSession;
using recording::testing::FakeNoteCreator;
using recording::testing::TempDir;
using recording::testing::writeFile;
using namespace std::chrono_literals;

struct RecordingsFixture : ::testing::Test {
  FakeEventLoop loop;
  TempDir dir;
  std::shared_ptr<RecordingsEnv> env = std::make_shared<RecordingsEnv>();
  std::shared_ptr<FakeNoteCreator> notes = std::make_shared<FakeNoteCreator>();
  std::vector<std::string> events;
  std::map<std::string, NoteStatus> backendNotes;
  std::optional<std::string> user = std::string("u1");
  std::optional<std::string> active;
  std::vector<std::pair<std::vector<std::string>, std::string>> merges;
  std::shared_ptr<RecoveryLimitCooldown> cooldown;
  std::shared_ptr<SavedRecordingsService> saved;
  std::shared_ptr<InterruptedRecordingService> interrupted;
  std::shared_ptr<OrphanedRecordings> orphans;

  RecordingsFixture() {
    InterruptedRecordingService::resetLoadedEventForTests();
    OrphanedRecordings::resetScanMemoryForTests();
    env->documents = dir.path;
    env->prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory({}), loop.clock());
    env->sessions = std::make_shared<recording::RecordingSessionService>(env->prefs, [](const LoggingEvent&) {});
    env->notes = notes;
    env->log = [this](const LoggingEvent& e) { events.push_back(e.name()); };
    env->userId = [this] { return user; };
    env->activeSessionId = [this] { return active; };
    env->getNote = [this](std::string id) -> Future<std::optional<NoteStatus>> {
      auto it = backendNotes.find(id);
      return Future<std::optional<NoteStatus>>::value(it == backendNotes.end() ? std::nullopt : std::optional(it->second));
    };
    // The host merge: the parts joined byte by byte into the output.
    env->mergeFiles = [this](std::vector<std::string> in, std::string out) -> Future<void> {
      merges.push_back({in, out});
      std::ofstream o(out, std::ios::binary);
      for (auto& p : in) o << std::ifstream(p, std::ios::binary).rdbuf();
      return Future<void>::value();
    };
    make();
  }
  void make() {
    cooldown = std::make_shared<RecoveryLimitCooldown>(env->log, [] { return std::optional<std::int64_t>(); });
    saved = std::make_shared<SavedRecordingsService>(env, cooldown);
    interrupted = std::make_shared<InterruptedRecordingService>(env, saved, cooldown);
    orphans = std::make_shared<OrphanedRecordings>(env, saved, interrupted);
  }
  template <class T>
  T run(Future<T> f) {
    loop.runPending();
    loop.elapse(1s);
    EXPECT_TRUE(f.isCompleted());
    if constexpr (!std::is_void_v<T>) return f.get();
    else f.get();
  }
  std::string file(const std::string& name, std::size_t bytes) {
    writeFile(dir.path / name, bytes);
    return (dir.path / name).string();
  }
  RecordingSession session(const std::string& id, std::vector<std::string> segments, bool complete = false) {
    RecordingSession s;
    s.sessionId = id;
    s.segmentPaths = std::move(segments);
    s.startedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1735732800000 + id.size()));
    s.totalDuration = 90s;
    s.isComplete = complete;
    run(env->sessions->restoreSession(s));
    return s;
  }
  int count(const std::string& event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }
  std::vector<std::string> savedNames() const {
    std::vector<std::string> out;
    for (auto& r : saved->readStored()) out.push_back(r.path);
    return out;
  }
  // How many times the store, as it stands, offers the recording of `s`: as an incomplete session
  // (what the next start lists as interrupted) and as saved recordings of its merged file.
  int offers(const RecordingSession& s) const {
    using Store = recording::RecordingSessionService;
    int n = 0;
    auto index = env->prefs->getString(Store::indexKey);
    auto entry = env->prefs->getString(std::string(Store::entryPrefix) + s.sessionId);
    if (index && entry) {
      for (const auto& id : json::parse(*index))
        if (id == s.sessionId && !RecordingSession::fromJson(json::parse(*entry)).isComplete) ++n;
    }
    const std::string merged = baseName(AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt));
    for (const auto& r : saved->readStored())
      if (r.path == merged) ++n;
    return n;
  }
  // Runs `f` to its end, looking at the store between every two steps on the loop (each write
  // replaces the stored file whole, so a kill leaves one of these states), and answers the most
  // `offers` any of them gave.
  template <class T>
  int mostOffersWhile(Future<T> f, const RecordingSession& s) {
    int most = offers(s);
    int looks = 0;
    std::function<void()> look = [&] {
      most = std::max(most, offers(s));
      if (!f.isCompleted() && ++looks < 10000) Future<void>::microtask(look).ignore();
    };
    Future<void>::microtask(look).ignore();
    loop.runPending();
    EXPECT_TRUE(f.isCompleted());
    EXPECT_GT(looks, 3);
    return std::max(most, offers(s));
  }
};

// ---- saved recordings ----

TEST_F(RecordingsFixture, StoredFormIsAListOfJsonTextsAndReadsSizeFromTextOrNumber) {
  run(saved->saveRecording(file("recording_1.m4a", 10), 1500ms));
  auto stored = json::parse(*env->prefs->getString("saved_recordings"));
  ASSERT_TRUE(stored[0].is_string());
  auto record = json::parse(stored[0].get<std::string>());
  EXPECT_EQ(record["path"], "recording_1.m4a");
  EXPECT_EQ(record["size"], 10);
  EXPECT_EQ(record["elapsedTime"], 1500);
  EXPECT_TRUE(record["noteId"].is_null());
  const std::string text = stored[0].get<std::string>();
  EXPECT_LT(text.find("\"path\""), text.find("\"createdAt\""));
  EXPECT_LT(text.find("\"size\""), text.find("\"elapsedTime\""));
  EXPECT_LT(text.find("\"elapsedTime\""), text.find("\"noteId\""));

  struct Case { const char* text; std::optional<std::int64_t> size; };
  for (Case c : {Case{R"({"path":"a","createdAt":"x","size":"42","elapsedTime":null,"noteId":null})", 42},
                 Case{R"({"path":"a","createdAt":"x","size":42})", 42},
                 Case{R"({"path":"a","createdAt":"x","size":"4x"})", std::nullopt},
                 Case{R"({"path":1,"createdAt":"x","size":1})", std::nullopt}}) {
    if (c.size) EXPECT_EQ(SavedRecording::fromJsonText(c.text).size, *c.size) << c.text;
    else EXPECT_THROW(SavedRecording::fromJsonText(c.text), std::invalid_argument) << c.text;
  }
  EXPECT_THROW(run(saved->saveRecording((dir.path / "missing.m4a").string(), 1s)), std::system_error);
  EXPECT_EQ(savedNames().size(), 1u);
}

TEST_F(RecordingsFixture, TheTwentyFirstRecordEvictsOnlyAFileWhoseNoteHoldsTheAudio) {
  // Oldest first: a (note completed), b (note in error), c (no note), then 18 more.
  for (auto name : {"a", "b", "c"}) run(saved->saveRecording(file(std::string("recording_") + name + ".m4a", 5), 1s));
  run(saved->associateNoteId("recording_a.m4a", "na"));
  run(saved->associateNoteId((dir.path / "recording_b.m4a").string(), "nb"));
  backendNotes["na"] = {NoteSafety::completed, false};
  backendNotes["nb"] = {NoteSafety::error, false};
  for (int i = 0; i < 18; ++i) run(saved->saveRecording(file("recording_n" + std::to_string(i) + ".m4a", 5), 1s));
  ASSERT_EQ(saved->records().size(), 20u);  // "a" dropped
  EXPECT_FALSE(fs::exists(dir.path / "recording_a.m4a"));
  EXPECT_EQ(count("saved_recording_evicted"), 1);
  run(saved->saveRecording(file("recording_z.m4a", 5), 1s));
  run(saved->saveRecording(file("recording_y.m4a", 5), 1s));
  // "b" (ERROR) and "c" (no note) leave the list but keep their files for the orphan scan.
  EXPECT_TRUE(fs::exists(dir.path / "recording_b.m4a"));
  EXPECT_TRUE(fs::exists(dir.path / "recording_c.m4a"));
  EXPECT_EQ(count("saved_recording_evicted"), 1);
}

TEST_F(RecordingsFixture, UploadCreatesANoteOrReportsWhyNot) {
  run(saved->saveRecording(file("recording_1.m4a", 10), 61s));
  EXPECT_EQ(run(saved->uploadRecording("recording_1.m4a")), "note-1");
  EXPECT_EQ(notes->requests.at(0).durationSeconds, 61);
  EXPECT_EQ(notes->uploads.size(), 1u);
  EXPECT_EQ(saved->records()[0].noteId, "note-1");
  EXPECT_FALSE(saved->records()[0].uploading);

  run(saved->saveRecording(file("recording_2.m4a", 10), 1s));
  user.reset();
  EXPECT_EQ(run(saved->uploadRecording("recording_2.m4a")), std::nullopt);
  EXPECT_FALSE(saved->records()[0].noteId);
  user = "u1";
  notes->nextNoteId.reset();
  EXPECT_THROW(run(saved->uploadRecording("recording_2.m4a")), std::runtime_error);
  EXPECT_FALSE(saved->records()[0].uploading);

  fs::remove(dir.path / "recording_2.m4a");
  EXPECT_THROW(run(saved->uploadRecording("recording_2.m4a")), FileDoesNotExistException);
  EXPECT_EQ(count("file_not_found"), 1);

  ASSERT_TRUE(cooldown->arm("rate_limit", "audio", 5));
  EXPECT_THROW(run(saved->uploadRecording("recording_2.m4a")), NoteLimitReachedException);
  EXPECT_EQ(count("file_not_found"), 1);  // refused before looking at the file
}

// "Create note again": a recording whose note is still alive gets that note back (no double);
// one whose note failed or was deleted gets a new note, made and uploaded while the record
// shows as uploading.
TEST_F(RecordingsFixture, CreatingAgainMakesANewNoteOnlyWhenTheLinkedOneFailedOrWasDeleted) {
  struct Case {
    const char* what;
    NoteStatus linked;
    bool madeAgain;
  };
  const std::vector<Case> cases{
      {"processing", {NoteSafety::processing, false}, false},
      {"still uploading", {NoteSafety::uploading, false}, false},
      {"completed", {NoteSafety::completed, false}, false},
      {"failed", {NoteSafety::error, false}, true},
      {"completed with a processing error", {NoteSafety::completed, true}, true},
      {"deleted", {NoteSafety::archived, false}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "recording_" + std::to_string(++n) + ".m4a";
    const std::string first = "first-" + std::to_string(n), again = "again-" + std::to_string(n);
    run(saved->saveRecording(file(name, 10), 5s));
    notes->nextNoteId = first;
    ASSERT_EQ(run(saved->uploadRecording(name)), first);
    backendNotes[first] = c.linked;
    notes->nextNoteId = again;
    const auto requests = notes->requests.size();
    auto creating = saved->uploadRecording(name);
    loop.runPending();
    const auto result = run(std::move(creating));
    EXPECT_EQ(result, c.madeAgain ? again : first);
    EXPECT_EQ(notes->requests.size(), requests + (c.madeAgain ? 1 : 0));
    EXPECT_EQ(saved->records()[0].noteId, c.madeAgain ? again : first);
    EXPECT_FALSE(saved->records()[0].uploading);
  }
}

// ---- recordings saved while offline ----

struct WaitingUploadsFixture : RecordingsFixture {
  bool offline = true;
  std::vector<std::string> droppedPending;
  std::shared_ptr<WaitingUploads> uploads;
  WaitingUploadsFixture() {
    env->isOffline = [this] { return offline; };
    env->dropPendingNotesFor = [this](std::string name) {
      droppedPending.push_back(name);
      return Future<void>::value();
    };
    uploads = std::make_shared<WaitingUploads>(env, saved);
  }
  // A recording a stop saved and could not make into a note.
  void stoppedOffline(const std::string& name) {
    const std::string full = file(name, 10);
    run(saved->saveRecording(full, 5s));
    run(saved->markWaitingUpload(full));
  }
  std::vector<std::string> waitingNames() const {
    std::vector<std::string> out;
    for (const auto& r : saved->waitingRecords()) out.push_back(r.path);
    return out;
  }
};

TEST_F(WaitingUploadsFixture, OfflineNothingOnlineEachWaitingRecordingOnceInTheBackground) {
  stoppedOffline("recording_1.m4a");
  stoppedOffline("recording_2.m4a");
  run(saved->saveRecording(file("recording_3.m4a", 10), 5s));  // saved without a note asked for
  EXPECT_EQ(waitingNames(), (std::vector<std::string>{"recording_2.m4a", "recording_1.m4a"}));

  EXPECT_EQ(run(uploads->run("test")), 0);
  EXPECT_TRUE(notes->requests.empty());

  offline = false;
  notes->nextNoteId = "note-a";
  EXPECT_EQ(run(uploads->run("test")), 2);
  ASSERT_EQ(notes->requests.size(), 2u);
  for (const auto& r : notes->requests) {
    EXPECT_FALSE(r.opensNote) << "nobody waits at the screen for it";
    EXPECT_FALSE(r.keepPendingOnFailure) << "the stop kept its pending note already";
    EXPECT_TRUE(r.isRecording);
  }
  EXPECT_EQ(notes->uploads.size(), 2u);
  EXPECT_TRUE(waitingNames().empty());
  EXPECT_EQ(droppedPending, (std::vector<std::string>{"recording_2.m4a", "recording_1.m4a"}));
  for (const auto& r : saved->readStored()) {
    EXPECT_FALSE(r.waitingUpload) << r.path;
    EXPECT_EQ(r.noteId.has_value(), r.path != "recording_3.m4a") << r.path;
  }

  EXPECT_EQ(run(uploads->run("test")), 0);
  EXPECT_EQ(notes->requests.size(), 2u) << "a made note is not made again";
}

TEST_F(WaitingUploadsFixture, AFailureKeepsTheRecordingWaitingAndARefusalEndsThePass) {
  stoppedOffline("recording_1.m4a");
  stoppedOffline("recording_2.m4a");
  offline = false;
  notes->nextNoteId.reset();  // the back end answered without a note
  EXPECT_EQ(run(uploads->run("test")), 0);
  EXPECT_EQ(notes->requests.size(), 2u);
  EXPECT_EQ(waitingNames().size(), 2u);
  EXPECT_FALSE(saved->records()[0].uploading);

  notes->failWith = std::make_exception_ptr(NoteLimitReachedException("rate_limit"));
  EXPECT_EQ(run(uploads->run("test")), 0);
  EXPECT_EQ(notes->requests.size(), 3u) << "a refusal holds the rest back";
  EXPECT_EQ(waitingNames().size(), 2u);

  notes->failWith = nullptr;
  notes->nextNoteId = "note-b";
  EXPECT_EQ(run(uploads->run("test")), 2);
  EXPECT_TRUE(waitingNames().empty());
}

TEST_F(WaitingUploadsFixture, TheMarkSurvivesARestartAndNetworkReportsStartThePass) {
  stoppedOffline("recording_1.m4a");
  make();  // the app starts again, offline
  uploads = std::make_shared<WaitingUploads>(env, saved);
  EXPECT_EQ(waitingNames(), std::vector<std::string>{"recording_1.m4a"});

  uploads->connectivityChanged(true);
  loop.elapse(10s);
  EXPECT_TRUE(notes->requests.empty());
  offline = false;
  uploads->connectivityChanged(false);
  loop.elapse(1s);
  EXPECT_TRUE(notes->requests.empty()) << "the network is given a moment first";
  loop.elapse(3s);
  EXPECT_EQ(notes->requests.size(), 1u);
  EXPECT_TRUE(waitingNames().empty());
  // A repeated online report is no return of the network.
  stoppedOffline("recording_2.m4a");
  uploads->connectivityChanged(false);
  loop.elapse(5s);
  EXPECT_EQ(notes->requests.size(), 1u);
}

// A creation the test answers when it likes.
class HeldNoteCreator : public recording::testing::FakeNoteCreator {
 public:
  Future<std::optional<std::string>> createAudioNoteFromFile(recording::AudioNoteRequest request) override {
    requests.push_back(request);
    return held.emplace_back().future();
  }
  std::vector<Completer<std::optional<std::string>>> held;
};

TEST_F(WaitingUploadsFixture, ATapOrARetryDuringThePassJoinsItsCreation) {
  auto creator = std::make_shared<HeldNoteCreator>();
  env->notes = creator;
  stoppedOffline("recording_1.m4a");
  offline = false;
  auto pass = uploads->run("test");
  loop.runPending();
  ASSERT_EQ(creator->requests.size(), 1u);
  EXPECT_TRUE(saved->records()[0].uploading);
  // The user taps Create Note, and retries the pending note of the same file.
  auto tapped = saved->uploadRecording("recording_1.m4a");
  int retried = 0;
  auto retry = saved->createNoteOnce((dir.path / "recording_1.m4a").string(), [&retried] {
    ++retried;
    return Future<std::optional<std::string>>::value(std::string("note-retry"));
  });
  loop.runPending();
  EXPECT_EQ(creator->requests.size(), 1u);
  EXPECT_EQ(retried, 0);
  creator->held[0].complete(std::string("note-1"));
  EXPECT_EQ(run(pass), 1);
  EXPECT_EQ(run(tapped), "note-1");
  EXPECT_EQ(run(retry), "note-1");
  EXPECT_EQ(creator->uploads.size(), 1u) << "one upload per recording";
  EXPECT_EQ(saved->records()[0].noteId, "note-1");

  // Once made, a retry of a left-over pending note gets the file's note while the back end has
  // it, uploading it again only while it still waits for its file; once that note is gone it
  // makes its own and links it.
  int made = 0;
  auto makeSecond = [&made] {
    ++made;
    return Future<std::optional<std::string>>::value(std::string("note-2"));
  };
  backendNotes["note-1"] = {NoteSafety::processing, false};
  EXPECT_EQ(run(saved->createNoteOnce("recording_1.m4a", makeSecond)), "note-1");
  EXPECT_EQ(creator->uploads.size(), 1u);
  backendNotes["note-1"] = {NoteSafety::uploading, false};
  EXPECT_EQ(run(saved->createNoteOnce("recording_1.m4a", makeSecond)), "note-1");
  EXPECT_EQ(creator->uploads.size(), 2u) << "the note still waiting for its file gets it";
  EXPECT_EQ(made, 0);
  backendNotes.erase("note-1");
  EXPECT_EQ(run(saved->createNoteOnce("recording_1.m4a", makeSecond)), "note-2");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(saved->records()[0].noteId, "note-2");
}

TEST_F(RecordingsFixture, ValidationDropsRecordsWhoseFileIsGoneAndClearableCountsSafeNotesOnly) {
  run(saved->validateAndCleanOrphanedRecordings());
  EXPECT_EQ(count("file_orphaned"), 0);
  for (auto name : {"a", "b", "c", "d"}) run(saved->saveRecording(file(std::string("recording_") + name + ".m4a", 100), 1s));
  run(saved->associateNoteId("recording_a.m4a", "na"));
  run(saved->associateNoteId("recording_b.m4a", "nb"));
  run(saved->associateNoteId("recording_c.m4a", "nc"));
  backendNotes["na"] = {NoteSafety::completed, false};
  backendNotes["nb"] = {NoteSafety::completed, true};  // processing error
  // "nc" unknown to the back end
  auto summary = run(saved->clearableSummary());
  EXPECT_EQ(summary.paths, std::set<std::string>{"recording_a.m4a"});
  EXPECT_EQ(summary.sizeBytes, 100);
  EXPECT_EQ(summary.excludedCount, 2);
  run(saved->clearProcessedRecordings(summary.paths));
  EXPECT_FALSE(fs::exists(dir.path / "recording_a.m4a"));
  EXPECT_EQ(savedNames().size(), 3u);

  fs::remove(dir.path / "recording_d.m4a");
  run(saved->validateAndCleanOrphanedRecordings());
  EXPECT_EQ(count("file_orphaned"), 1);
  EXPECT_EQ(savedNames(), (std::vector<std::string>{"recording_c.m4a", "recording_b.m4a"}));
}

TEST_F(RecordingsFixture, ARecordLeftWithoutItsNoteByAKillIsLinkedToTheNoteMadeFromItsFile) {
  for (auto name : {"a", "b"}) run(saved->saveRecording(file(std::string("recording_") + name + ".m4a", 100), 1s));
  // Without a back end answer the records stay unlinked.
  env->notesWithLocalFiles = [] {
    return Future<std::vector<std::pair<std::string, std::string>>>::error(std::make_exception_ptr(std::runtime_error("offline")));
  };
  run(saved->linkNotesMadeFromRecords());
  EXPECT_FALSE(saved->readStored()[0].noteId);
  // A note was created from "a" (under an older container path) before the app ended.
  env->notesWithLocalFiles = [] {
    return Future<std::vector<std::pair<std::string, std::string>>>::value({{"na", "/old/container/recording_a.m4a"}, {"nx", "/x/other.m4a"}});
  };
  run(saved->linkNotesMadeFromRecords());
  std::map<std::string, std::optional<std::string>> links;
  for (auto& r : saved->readStored()) links[r.path] = r.noteId;
  EXPECT_EQ(links["recording_a.m4a"], std::optional<std::string>("na"));
  EXPECT_EQ(links["recording_b.m4a"], std::nullopt);
}

// ---- cooldown ----

TEST_F(RecordingsFixture, CooldownHoldsForTheRightTimeAndOnlyForRateLimits) {
  struct Case { std::optional<std::string> code; std::optional<std::int64_t> wait; std::optional<Duration> hold; };
  for (Case c : {Case{"daily_limit", 5, 3600s}, Case{"rate_limit", 0, 60s}, Case{"rate_limit", 90, 3600s},
                 Case{"rate_limit", std::nullopt, 600s}, Case{"other", 5, std::nullopt}, Case{std::nullopt, 5, std::nullopt}}) {
    RecoveryLimitCooldown cd(env->log, [] { return std::optional<std::int64_t>(); });
    EXPECT_EQ(cd.arm(c.code, "audio", c.wait), c.hold.has_value());
    if (!c.hold) {
      EXPECT_NO_THROW(cd.throwIfHeld());
      continue;
    }
    EXPECT_FALSE(cd.arm("daily_limit", "audio", 1));  // a running hold is kept
    loop.elapse(*c.hold - 1ms);
    EXPECT_EQ(cd.heldCode(), c.code);
    EXPECT_THROW(cd.throwIfHeld(), NoteLimitReachedException);
    loop.elapse(1ms);
    EXPECT_FALSE(cd.heldCode());
  }
  EXPECT_EQ(count("recording_recovery_held"), 4);
}

// ---- interrupted sessions ----

TEST_F(RecordingsFixture, BuildListsIncompleteSessionsWithSegmentsButNeverTheActiveOne) {
  session("empty", {});
  session("done", {file("session_done_segment_0.m4a", 10)}, true);
  session("live", {file("session_live_segment_0.m4a", 10)});
  session("left", {file("session_left_segment_0.m4a", 10)});
  active = "live";
  auto list = run(interrupted->build());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sessionId, "left");
  EXPECT_FALSE(env->sessions->getSession("empty"));
  EXPECT_EQ(run(interrupted->recoverSession(*env->sessions->getSession("live"))), std::nullopt);
  EXPECT_TRUE(env->sessions->getSession("live"));
  EXPECT_EQ(count("recording_interrupted_sessions_loaded"), 1);
  run(interrupted->build());
  EXPECT_EQ(count("recording_interrupted_sessions_loaded"), 1);
}

// The sessions count as loading from the start until a scan has ended, and again while one runs;
// listeners hear each turn so the pages show and drop their spinner.
TEST_F(RecordingsFixture, SessionsLoadUntilTheFirstScanEndsAndWhileAScanRuns) {
  session("left", {file("session_left_segment_0.m4a", 10)});
  std::vector<bool> heard;
  interrupted->addListener([&] { heard.push_back(interrupted->loading()); });
  EXPECT_TRUE(interrupted->loading());
  auto first = interrupted->build();
  EXPECT_TRUE(interrupted->loading());
  run(first);
  EXPECT_FALSE(interrupted->loading());
  ASSERT_FALSE(heard.empty());
  EXPECT_FALSE(heard.back());
  heard.clear();
  auto again = interrupted->build();
  EXPECT_TRUE(interrupted->loading());
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heard.front());
  run(again);
  EXPECT_FALSE(interrupted->loading());
  EXPECT_FALSE(heard.back());
  EXPECT_EQ(interrupted->sessions().size(), 1u);
  // A reader asks for a first scan only when none was asked for (the start-up's may be off).
  make();
  EXPECT_TRUE(interrupted->loading());
  interrupted->ensureScanned();
  loop.runPending();
  loop.elapse(1s);
  EXPECT_FALSE(interrupted->loading());
  EXPECT_EQ(interrupted->sessions().size(), 1u);
}

TEST_F(RecordingsFixture, TheSegmentBeingWrittenWhenTheAppDiedJoinsItsSession) {
  // The store lists segment 0; segment 1 was still being written (unlisted); a session killed
  // before its first autosave lists nothing at all.
  auto s = session("w", {file("session_w_segment_0.m4a", 10)});
  file("session_w_segment_1.m4a", 20);
  session("fresh", {});
  file("session_fresh_segment_0.m4a", 30);
  auto list = run(interrupted->build());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(env->sessions->getSession("w")->segmentPaths,
            (std::vector<std::string>{s.segmentPaths[0], (dir.path / "session_w_segment_1.m4a").string()}));
  EXPECT_EQ(env->sessions->getSession("fresh")->segmentCount(), 1);
  EXPECT_TRUE(run(orphans->build()).empty());
}

TEST_F(RecordingsFixture, RecoveryMergesListsTheFileOnceAndCannotRunTwice) {
  // The second segment was written where the app's folder used to be; the third is empty.
  file("session_s1_segment_1.m4a", 20);
  auto s = session("s1", {file("session_s1_segment_0.m4a", 30), "/old/container/session_s1_segment_1.m4a",
                          file("session_s1_segment_2.m4a", 0)});
  auto first = interrupted->recoverSession(s);
  auto second = interrupted->recoverSession(s);
  EXPECT_EQ(run(std::move(first)), "note-1");
  EXPECT_EQ(run(std::move(second)), std::nullopt);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].first.size(), 2u);
  EXPECT_EQ(merges[0].first[1], (dir.path / "session_s1_segment_1.m4a").string());
  const std::string merged = AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt);
  EXPECT_EQ(recording::testing::sizeOf(merged), 50);
  ASSERT_EQ(saved->records().size(), 1u);
  EXPECT_EQ(saved->records()[0].noteId, "note-1");
  EXPECT_EQ(saved->records()[0].elapsedTime, 90000);
  EXPECT_FALSE(env->sessions->getSession("s1"));
  EXPECT_FALSE(fs::exists(dir.path / "session_s1_segment_0.m4a"));
  EXPECT_EQ(notes->requests.size(), 1u);
  EXPECT_EQ(count("recording_recovery_succeeded"), 1);
  EXPECT_EQ(count("recording_recovery_failed"), 1);  // the second call: session_not_found
}

TEST_F(RecordingsFixture, RecoveryFailuresKeepTheAudio) {
  // No valid segment: the session goes, with nothing to lose.
  auto hollow = session("hollow", {file("session_hollow_segment_0.m4a", 0)});
  EXPECT_EQ(run(interrupted->recoverSession(hollow)), std::nullopt);
  EXPECT_FALSE(env->sessions->getSession("hollow"));

  // Note creation fails: the merged file is in the saved recordings, ready for "Create note".
  auto s = session("s2", {file("session_s2_segment_0.m4a", 30)});
  notes->nextNoteId.reset();
  EXPECT_EQ(run(interrupted->recoverSession(s)), std::nullopt);
  EXPECT_EQ(savedNames(), std::vector<std::string>{baseName(AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt))});
  EXPECT_FALSE(saved->records()[0].noteId);

  // The limit refusal reaches the caller, before anything is logged when the cooldown holds.
  auto t = session("s3", {file("session_s3_segment_0.m4a", 30)});
  ASSERT_TRUE(cooldown->arm("daily_limit", "audio", std::nullopt));
  EXPECT_THROW(run(interrupted->recoverSession(t)), NoteLimitReachedException);
  EXPECT_EQ(count("recording_recovery_attempted"), 2);
  EXPECT_TRUE(env->sessions->getSession("s3"));

  // The app's note creator raises the back end's limit as a refusal with its message: passed on,
  // the session kept listed in saved recordings.
  auto u = session("s4", {file("session_s4_segment_0.m4a", 30)});
  cooldown = std::make_shared<RecoveryLimitCooldown>(env->log, [] { return std::optional<std::int64_t>(); });
  interrupted = std::make_shared<InterruptedRecordingService>(env, saved, cooldown);
  notes->failWith = std::make_exception_ptr(recording::NoteCreationRefusedException("Daily note limit reached."));
  EXPECT_THROW(run(interrupted->recoverSession(u)), recording::NoteCreationRefusedException);
  EXPECT_TRUE(saved->lists(AudioRecordingConfig::sessionOutputPath(dir.path, u.startedAt)));

  user.reset();
  events.clear();
  EXPECT_EQ(run(interrupted->recoverSession(t)), std::nullopt);
  EXPECT_TRUE(events.empty());
}

TEST_F(RecordingsFixture, AMergeCutOffBeforeItsBookkeepingIsListedAndOfferedAtTheNextBuild) {
  // As after a kill between the merge and the saved-recordings record: segments, session and
  // the complete merged file are all on disk. The file is listed, the segments go, and the
  // session, now complete, is offered until a note is made from the file.
  auto s = session("k", {file("session_k_segment_0.m4a", 30), file("session_k_segment_1.m4a", 30)});
  const std::string merged = AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt);
  run(env->mergeFiles(s.segmentPaths, merged));
  fs::last_write_time(merged, fs::last_write_time(s.segmentPaths[1]) + 1s);
  EXPECT_EQ(run(interrupted->build()).size(), 1u);
  EXPECT_EQ(savedNames(), std::vector<std::string>{baseName(merged)});
  EXPECT_FALSE(fs::exists(s.segmentPaths[0]));
  ASSERT_TRUE(env->sessions->getSession("k"));
  EXPECT_TRUE(env->sessions->getSession("k")->isComplete);
  // Again, with the record already written: it is not listed twice.
  auto again = session("kk", {file("session_kk_segment_0.m4a", 30)});
  const std::string merged2 = AudioRecordingConfig::sessionOutputPath(dir.path, again.startedAt);
  run(env->mergeFiles(again.segmentPaths, merged2));
  fs::last_write_time(merged2, fs::last_write_time(again.segmentPaths[0]) + 1s);
  run(saved->saveRecording(merged2, 1s));
  run(interrupted->build());
  EXPECT_EQ(savedNames().size(), 2u);
  // A stale merged file older than a segment written after it is not taken for the session.
  auto later = session("kkk", {file("session_kkk_segment_0.m4a", 30)});
  const std::string merged3 = AudioRecordingConfig::sessionOutputPath(dir.path, later.startedAt);
  run(env->mergeFiles(later.segmentPaths, merged3));
  fs::last_write_time(merged3, fs::last_write_time(later.segmentPaths[0]) - 5s);
  EXPECT_EQ(run(interrupted->build()).size(), 3u);
  EXPECT_FALSE(env->sessions->getSession("kkk")->isComplete);
}

TEST_F(RecordingsFixture, NoStateOnTheWayFromSessionToSavedRecordingOffersItTwice) {
  // A merge cut off before its bookkeeping, listed by the next start (its session complete).
  auto cut = session("cut", {file("session_cut_segment_0.m4a", 30), file("session_cut_segment_1.m4a", 30)});
  const std::string merged = AudioRecordingConfig::sessionOutputPath(dir.path, cut.startedAt);
  run(env->mergeFiles(cut.segmentPaths, merged));
  fs::last_write_time(merged, fs::last_write_time(cut.segmentPaths[1]) + 1s);
  EXPECT_EQ(mostOffersWhile(interrupted->build(), cut), 1);
  EXPECT_EQ(offers(cut), 1);
  EXPECT_TRUE(env->sessions->getSession("cut")->isComplete);

  // A recovery: merged, listed, the note, then the session dropped.
  auto left = session("left", {file("session_left_segment_0.m4a", 30)});
  EXPECT_EQ(mostOffersWhile(interrupted->recoverSession(left), left), 1);
  EXPECT_EQ(offers(left), 1);
  EXPECT_EQ(notes->requests.size(), 1u);
}

TEST_F(RecordingsFixture, AKillBetweenTheMergeAndTheNoteLeavesTheRecordingOfferedOnceUntilItIsANote) {
  // A stop renamed the one segment into the merged file, then was killed: before marking the
  // session complete, after marking it, after listing the file (the note not yet made, or made
  // and linked).
  struct Case {
    const char* name;  // the names differ in length: the fixture's sessions start that many ms apart
    bool complete;
    bool listed;
    bool linked;
  };
  for (const Case& c : {Case{"merged", false, false, false}, Case{"complete", true, false, false},
                        Case{"complete_listed", true, true, false}, Case{"with_its_note", true, true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string id = c.name;
    RecordingSession s = session(id, {(dir.path / ("session_" + id + "_segment_0.m4a")).string()}, c.complete);
    const std::string merged = AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt);
    file(baseName(merged), 30);
    if (c.listed) run(saved->saveRecording(merged, 1s));
    if (c.linked) run(saved->associateNoteId(merged, "note-" + id));
    auto offered = run(interrupted->build());
    const bool isOffered =
        std::any_of(offered.begin(), offered.end(), [&](const RecordingSession& o) { return o.sessionId == id; });
    EXPECT_EQ(isOffered, !c.linked);  // by the banner, until a note is made from it
    EXPECT_EQ(env->sessions->getSession(id).has_value(), !c.linked);
    EXPECT_EQ(savedNames(), std::vector<std::string>{baseName(merged)});  // listed once
    EXPECT_EQ(recording::testing::sizeOf(merged), 30);
    if (!isOffered) {
      run(saved->deleteRecording(baseName(merged)));
      continue;
    }
    // The offered recording becomes one note, from the listed file.
    notes->requests.clear();
    auto noteId = run(interrupted->recoverSession(offered[0]));
    ASSERT_TRUE(noteId);
    ASSERT_EQ(notes->requests.size(), 1u);
    EXPECT_EQ(notes->requests[0].path, merged);
    EXPECT_EQ(saved->readStored().at(0).noteId, noteId);
    EXPECT_FALSE(env->sessions->getSession(id));
    EXPECT_TRUE(run(interrupted->build()).empty());
    run(saved->deleteRecording(baseName(merged)));
  }
}

TEST_F(RecordingsFixture, DiscardingARecordingOfferedWithItsMergedFileDeletesThatFile) {
  RecordingSession s = session("gone", {(dir.path / "session_gone_segment_0.m4a").string()}, true);
  const std::string merged = AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt);
  file(baseName(merged), 30);
  run(saved->saveRecording(merged, 1s));
  auto offered = run(interrupted->build());
  ASSERT_EQ(offered.size(), 1u);
  run(interrupted->discardSession(offered[0]));
  EXPECT_FALSE(env->sessions->getSession("gone"));
  EXPECT_TRUE(savedNames().empty());
  EXPECT_FALSE(fs::exists(merged));
}

// A kill within a second of Record or Resume leaves a segment cut off before its first packet: a
// valid file with no audio in it (the host tells which files those are).
TEST_F(RecordingsFixture, SegmentsWithoutAudioAreSkippedAndASessionOfThemAloneIsDropped) {
  env->filesWithoutAudio = [](std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return recording::testing::sizeOf(p) != 709; });
    return Future<std::vector<std::string>>::value(paths);
  };
  auto resumed = session("resumed", {file("session_resumed_segment_0.m4a", 3000), file("session_resumed_segment_1.m4a", 709)});
  auto empty = session("empty_one", {});
  const std::string cut = file("session_empty_one_segment_0.m4a", 709);  // on disk alone, as after a kill

  auto offered = run(interrupted->build());
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].sessionId, "resumed");
  EXPECT_FALSE(env->sessions->getSession("empty_one"));
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_EQ(count("recording_recovery_failed"), 0);

  auto noteId = run(interrupted->recoverSession(offered[0]));
  ASSERT_TRUE(noteId);
  ASSERT_EQ(notes->requests.size(), 1u);
  const std::string merged = AudioRecordingConfig::sessionOutputPath(dir.path, resumed.startedAt);
  EXPECT_EQ(recording::testing::sizeOf(merged), 3000);  // the first part alone
  EXPECT_EQ(savedNames(), std::vector<std::string>{baseName(merged)});
  EXPECT_FALSE(env->sessions->getSession("resumed"));
}

// Scans asked for at once (the banner's and the list's at start-up) run one after the other: the
// second finds the session the first dropped gone, and never offers it with its files deleted.
TEST_F(RecordingsFixture, ScansAtOnceNeverOfferASessionTheOtherDropped) {
  env->filesWithoutAudio = [](std::vector<std::string> paths) -> Future<std::vector<std::string>> {
    auto answering = Future<void>::delayed(std::chrono::milliseconds(20));  // the host answers later
    co_await answering;
    std::erase_if(paths, [](const std::string& p) { return recording::testing::sizeOf(p) != 709; });
    co_return paths;
  };
  session("kept", {file("session_kept_segment_0.m4a", 3000)});
  session("cut", {file("session_cut_segment_0.m4a", 709)});
  auto first = interrupted->build();
  auto second = interrupted->build();
  for (const auto& offered : {run(first), run(second)}) {
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].sessionId, "kept");
  }
  EXPECT_FALSE(env->sessions->getSession("cut"));
  EXPECT_EQ(interrupted->sessions().size(), 1u);
}

// A kill before the first autosave leaves a session without a stored length: it is measured from
// its audio so that the card shows it instead of "--:--".
TEST_F(RecordingsFixture, ASessionWithoutAStoredLengthIsMeasuredFromItsAudio) {
  env->audioSeconds = [](std::vector<std::string> paths) {
    std::vector<std::optional<double>> out;
    for (const auto& p : paths) out.push_back(recording::testing::sizeOf(p) / 100.0);  // 100 bytes a second
    return Future<std::vector<std::optional<double>>>::value(out);
  };
  RecordingSession s = session("unmeasured", {file("session_unmeasured_segment_0.m4a", 3000), file("session_unmeasured_segment_1.m4a", 1190)});
  s.totalDuration.reset();
  run(env->sessions->restoreSession(s));
  auto offered = run(interrupted->build());
  ASSERT_EQ(offered.size(), 1u);
  ASSERT_TRUE(offered[0].totalDuration);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*offered[0].totalDuration).count(), 41900);
  EXPECT_EQ(env->sessions->getSession("unmeasured")->totalDuration, offered[0].totalDuration);
}

TEST_F(RecordingsFixture, DiscardForgetsTheSessionThenDeletesItsListedFiles) {
  auto s = session("d", {file("session_d_segment_0.m4a", 30), "/elsewhere/session_d_segment_1.m4a"});
  file("session_d_segment_1.m4a", 5);
  run(interrupted->discardSession(s));
  EXPECT_FALSE(env->sessions->getSession("d"));
  EXPECT_FALSE(fs::exists(dir.path / "session_d_segment_0.m4a"));
  EXPECT_TRUE(fs::exists(dir.path / "session_d_segment_1.m4a"));  // moved with the container: offered as an orphan
  EXPECT_EQ(count("recording_recovery_discarded"), 1);
  auto found = run(orphans->build());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "d");
}

// ---- orphans ----

TEST_F(RecordingsFixture, PlanGroupsSegmentsBySessionAndSkipsReservedOnes) {
  auto plan = planOrphanScan("/d", {"/d/recording_2.m4a"}, true,
                             {"session_a_b_segment_2.m4a", "notes.txt", "session_a_b_segment_10.m4a", "session_x_segment_.m4a",
                              "recording_1.m4a", "recording_2.m4a", "session_live_segment_0.m4a", "session_a_b_segment_1.m4a",
                              "Recording_3.m4a", "recording_4.M4A"},
                             {"live"});
  ASSERT_EQ(plan.segmentGroups.size(), 1u);
  EXPECT_EQ(plan.segmentGroups[0].first, "a_b");
  EXPECT_EQ(plan.segmentGroups[0].second,
            (std::vector<std::string>{"/d/session_a_b_segment_1.m4a", "/d/session_a_b_segment_2.m4a", "/d/session_a_b_segment_10.m4a"}));
  EXPECT_EQ(plan.mergedCandidates, std::vector<std::string>{"/d/recording_1.m4a"});
  EXPECT_TRUE(planOrphanScan("/d", {}, false, {"recording_1.m4a"}, {}).mergedCandidates.empty());

  EXPECT_EQ(recordingFilenameEpochMs("recording_1577836799999.m4a"), std::nullopt);
  EXPECT_EQ(recordingFilenameEpochMs("recording_1577836800000.m4a"), 1577836800000);
  EXPECT_EQ(recordingFilenameEpochMs("recording_4102444800000"), 4102444800000);
  EXPECT_EQ(recordingFilenameEpochMs("recording_4102444800001.m4a"), std::nullopt);
  EXPECT_EQ(recordingFilenameEpochMs("recording_17x.m4a"), std::nullopt);
}

TEST_F(RecordingsFixture, ScanOffersUnreferencedAudioButNeverFilesInUse) {
  file("session_gone_segment_0.m4a", 60000);
  file("session_gone_segment_1.m4a", 0);
  file("recording_1735000000000.m4a", 500);        // nothing points to it
  run(saved->saveRecording(file("recording_1735000000001.m4a", 500), 1s));  // listed
  file("recording_1735000000002.m4a", 500);        // being written by a recording right now
  auto s = session("busy", {file("session_busy_segment_0.m4a", 10)});
  run(env->mergeFiles(s.segmentPaths, AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt) + ".x"));
  file(baseName(AudioRecordingConfig::sessionOutputPath(dir.path, s.startedAt)), 0);  // merge output of a stored session
  env->activeRecordingPaths = [&] { return std::vector<std::string>{"recording_1735000000002.m4a"}; };
  auto found = run(orphans->build());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, OrphanedRecordingKind::segment);
  EXPECT_EQ(found[0].filePaths.size(), 1u);
  EXPECT_EQ(found[0].sizeBytes, 60000);
  EXPECT_EQ(found[1].id, "recording_1735000000000.m4a");
  EXPECT_EQ(count("orphaned_recordings_scanned"), 1);

  // The note query times out: merged files are withheld, segment sets still offered.
  Completer<std::vector<std::string>> never;
  env->inFlightNotePaths = [&] { return never.future(); };
  auto pending = orphans->build();
  loop.elapse(16s);
  ASSERT_EQ(pending.get().size(), 1u);
  EXPECT_EQ(pending.get()[0].kind, OrphanedRecordingKind::segment);
}

TEST_F(RecordingsFixture, OrphanRescueGoesThroughRecoveryAboveTheMinimumSize) {
  file("session_small_segment_0.m4a", 49151);
  file("session_big_segment_0.m4a", 49152);
  auto found = run(orphans->build());
  ASSERT_EQ(found.size(), 2u);
  for (auto& o : found) {
    auto note = run(orphans->recover(o));
    EXPECT_EQ(note.has_value(), o.id == "big") << o.id;
  }
  EXPECT_FALSE(env->sessions->getSession("small"));
  EXPECT_EQ(count("orphaned_recording_recovered"), 1);
  EXPECT_EQ(saved->records().size(), 1u);
  ASSERT_EQ(orphans->orphans().size(), 1u);
  run(orphans->discardMany(orphans->orphans()));
  EXPECT_FALSE(fs::exists(dir.path / "session_small_segment_0.m4a"));
  EXPECT_TRUE(orphans->orphans().empty());
}

// ---- stranded-recording verifier ----

// The verifier over a scripted notes back end: notes by creation time with their input path.
struct VerifierFixture : RecordingsFixture {
  std::vector<std::pair<std::int64_t, std::string>> backend;  // created at (ms), input local path
  std::vector<std::int64_t> queries;                           // the "created after" time of each query
  bool failQueries = false;
  std::optional<Completer<std::vector<std::string>>> held;     // set: queries wait for it
  std::shared_ptr<StrandedRecordingVerifier> verifier;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(loop.clock().nowUtc().time_since_epoch()).count();

  VerifierFixture() {
    env->notesCreatedAfterPaths = [this](std::string userId, std::int64_t since) -> Future<std::vector<std::string>> {
      EXPECT_EQ(userId, *user);
      queries.push_back(since);
      if (failQueries) return Future<std::vector<std::string>>::error(std::make_exception_ptr(std::runtime_error("offline")));
      if (held) return held->future();
      auto notes = backend;
      std::sort(notes.begin(), notes.end());
      std::vector<std::string> out;
      for (const auto& [created, path] : notes)
        if (created >= since && out.size() < 10) out.push_back(path);
      return Future<std::vector<std::string>>::value(out);
    };
    verifier = std::make_shared<StrandedRecordingVerifier>(env);
  }
  static std::string name(std::int64_t ms) { return "recording_" + std::to_string(ms) + ".m4a"; }
  std::vector<std::string> stored(const char* key) const {
    auto text = env->prefs->getString(key);
    return text ? json::parse(*text).get<std::vector<std::string>>() : std::vector<std::string>{};
  }
};

TEST_F(VerifierFixture, ConfirmsNamesANoteHoldsAndRemembersWhatItFound) {
  const std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
  const auto a = name(now - 2 * hour), b = name(now - 2 * hour + 10 * minute), recent = name(now - hour),
             old = name(now - 61 * day), tooEarly = name(1577836799999);
  backend = {{now - 2 * hour + minute, "/old/root/" + a}, {now - 2 * hour + 11 * minute, b}};
  const std::set<std::string> names{a, b, recent, old, tooEarly, "other.m4a"};

  // Newest first: the query for the recent file finds both notes of the same hour, so a and b
  // are confirmed without one of their own; the old file is given up on, the recent one is not.
  EXPECT_EQ(run(verifier->verifyUploadConfirmedBasenames(names)), (std::set<std::string>{a, b}));
  EXPECT_EQ(queries, (std::vector<std::int64_t>{now - 2 * hour, now - 61 * day - hour}));
  EXPECT_EQ(stored(StrandedRecordingVerifier::verifiedKey), (std::vector<std::string>{b, a}));
  EXPECT_EQ(stored(StrandedRecordingVerifier::unmatchedKey), (std::vector<std::string>{old}));

  // Again: the found names come from preferences, nothing checked before is queried again.
  queries.clear();
  EXPECT_EQ(run(verifier->verifyUploadConfirmedBasenames(names)), (std::set<std::string>{a, b}));
  EXPECT_TRUE(queries.empty());
  // Another user: this process's misses are forgotten, the given-up list stays.
  user = "u2";
  run(verifier->verifyUploadConfirmedBasenames(names));
  EXPECT_EQ(queries, (std::vector<std::int64_t>{now - 2 * hour}));
  // Signed out: only names already found.
  user.reset();
  queries.clear();
  EXPECT_EQ(run(verifier->verifyUploadConfirmedBasenames({a, "recording_1735000000000.m4a"})), (std::set<std::string>{a}));
  EXPECT_TRUE(queries.empty());
}

TEST_F(VerifierFixture, ARunMakesAtMostTwentyFiveQueriesNewestFirstAndStopsAtAFailure) {
  const std::int64_t hour = 3'600'000;
  std::set<std::string> names;
  for (int i = 1; i <= 30; ++i) names.insert(name(now - 2 * i * hour));
  backend = {{now - 60 * hour, name(now - 60 * hour)}};  // the oldest file's note
  EXPECT_TRUE(run(verifier->verifyUploadConfirmedBasenames(names)).empty());
  ASSERT_EQ(queries.size(), 25u);
  for (int i = 1; i <= 25; ++i) EXPECT_EQ(queries[i - 1], now - 2 * i * hour - hour);
  // The next run goes on with the rest and finds the oldest file's note.
  queries.clear();
  EXPECT_EQ(run(verifier->verifyUploadConfirmedBasenames(names)), (std::set<std::string>{name(now - 60 * hour)}));
  EXPECT_EQ(queries.size(), 5u);

  // A failing query ends the walk; the run answers what it found and the next run is not hurt.
  failQueries = true;
  queries.clear();
  verifier = std::make_shared<StrandedRecordingVerifier>(env);
  EXPECT_EQ(run(verifier->verifyUploadConfirmedBasenames(names)), (std::set<std::string>{name(now - 60 * hour)}));
  EXPECT_EQ(queries.size(), 1u);
}

TEST_F(VerifierFixture, RunsAreQueuedAndStoredListsKeepTheNewestFiveHundred) {
  std::vector<std::string> full;
  for (int i = 0; i < 500; ++i) full.push_back("recording_old_" + std::to_string(i) + ".m4a");
  run(env->prefs->setString(StrandedRecordingVerifier::verifiedKey, json(full).dump()));
  const auto first = name(now - 100'000), second = name(now - 200'000'000);
  backend = {{now - 99'000, first}, {now - 199'000'000, second}};

  held.emplace();
  auto one = verifier->verifyUploadConfirmedBasenames({first});
  auto two = verifier->verifyUploadConfirmedBasenames({second});
  loop.runPending();
  EXPECT_EQ(queries.size(), 1u);  // the second run waits for the first
  auto release = std::move(*held);
  held.reset();
  release.complete(std::vector<std::string>{first});
  EXPECT_EQ(run(one), (std::set<std::string>{first}));
  EXPECT_EQ(run(two), (std::set<std::string>{second}));
  EXPECT_EQ(queries.size(), 2u);

  auto verified = stored(StrandedRecordingVerifier::verifiedKey);
  ASSERT_EQ(verified.size(), 500u);
  EXPECT_EQ(verified.front(), "recording_old_2.m4a");
  EXPECT_EQ(verified[498], first);
  EXPECT_EQ(verified.back(), second);
}

TEST_F(VerifierFixture, TheScanDoesNotOfferARecordingANoteHolds) {
  const auto kept = name(now - 3'600'000), lost = name(now - 7'200'000'000);
  file(kept, 500);
  file(lost, 500);
  backend = {{now - 3'500'000, kept}};
  orphans->setVerifier([this](std::set<std::string> names) { return verifier->verifyUploadConfirmedBasenames(std::move(names)); });
  auto found = run(orphans->build());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, lost);
  EXPECT_EQ(count("orphaned_recordings_scanned"), 1);
}

// ---- documents clean-up ----

TEST_F(RecordingsFixture, SweepDeletesOldCopiesNobodyNeedsAndNothingElse) {
  auto aged = [&](const std::string& name, Duration age) {
    const std::string p = file(name, 100);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(age));
    return p;
  };
  const Duration ttl = OrphanFileCleanupService::ttl;
  aged("imported_old.m4a", ttl + 1s);
  aged("shared_young.m4a", ttl - 1min);
  aged("watch_in_flight.m4a", ttl + 1s);
  aged("extracted_audio_pending.m4a", ttl + 1s);
  aged("recording_1735000000000.m4a", ttl + 1s);  // nothing confirms its note: kept
  aged("notes.txt", ttl + 1s);
  env->inFlightNotePaths = [&] { return Future<std::vector<std::string>>::value({"/old/container/watch_in_flight.m4a"}); };
  env->pendingNotePaths = [&] { return Future<std::vector<std::string>>::value({"extracted_audio_pending.m4a"}); };
  bool enabled = false;
  env->flag = [&](const std::string& name, bool fallback) { return name == "orphan_file_cleanup_enabled" ? enabled : fallback; };
  auto sweep = std::make_shared<OrphanFileCleanupService>(env, saved);
  run(sweep->cleanupOrphanedFiles());
  EXPECT_TRUE(fs::exists(dir.path / "imported_old.m4a"));  // off by default
  EXPECT_EQ(count("documents_orphan_sweep_completed"), 0);
  EXPECT_EQ(run(sweep->logInventory()).totalFiles, 6);

  enabled = true;
  run(sweep->cleanupOrphanedFiles());
  EXPECT_FALSE(fs::exists(dir.path / "imported_old.m4a"));
  for (auto kept : {"shared_young.m4a", "watch_in_flight.m4a", "extracted_audio_pending.m4a", "recording_1735000000000.m4a", "notes.txt"})
    EXPECT_TRUE(fs::exists(dir.path / kept)) << kept;
  EXPECT_EQ(count("imported_file_cleaned"), 1);
  EXPECT_EQ(count("documents_orphan_sweep_completed"), 1);

  // The one-file deletion takes prefixed copies in the documents folder only.
  const std::string outside = (dir.path / "sub").string();
  fs::create_directories(outside);
  writeFile(outside + "/imported_x.m4a", 10);
  EXPECT_EQ(deleteIfOrphanPrefix(dir.path, outside + "/imported_x.m4a"), 0);
  EXPECT_EQ(deleteIfOrphanPrefix(dir.path, (dir.path / "recording_1735000000000.m4a").string()), 0);
  EXPECT_EQ(deleteIfOrphanPrefix(dir.path, (dir.path / "shared_young.m4a").string()), 100);
  deleteAndLog(*env, (dir.path / "shared_young.m4a").string(), "uploadSuccess");
  EXPECT_EQ(count("imported_file_cleaned"), 1);  // already gone: nothing logged
}

TEST_F(RecordingsFixture, AWatchRecordingIsSweptOnlyOnceItIsANote) {
  // However old, a recording the host kept from the watch stays until the receiver has made it a
  // note: nothing else holds its audio any more.
  const std::string waitingId = "0A1B2C3D-0000-4000-8000-000000000001", doneId = "0A1B2C3D-0000-4000-8000-000000000002";
  const std::string waiting = "watch_" + waitingId + "_20_watch_recording_1.m4a", done = "watch_" + doneId + "_35_watch_recording_2.m4a";
  for (const auto& name : {waiting, done}) {
    const std::string p = file(name, 100);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                                  OrphanFileCleanupService::ttl + std::chrono::hours(24 * 30)));
  }
  run(env->prefs->markWatchRecordingProcessed(doneId));
  env->flag = [](const std::string& name, bool fallback) { return name == "orphan_file_cleanup_enabled" ? true : fallback; };
  auto sweep = std::make_shared<OrphanFileCleanupService>(env, saved);
  run(sweep->cleanupOrphanedFiles());
  EXPECT_TRUE(fs::exists(dir.path / waiting));
  EXPECT_FALSE(fs::exists(dir.path / done));

  run(env->prefs->markWatchRecordingProcessed(waitingId));
  run(sweep->cleanupOrphanedFiles());
  EXPECT_FALSE(fs::exists(dir.path / waiting));
  EXPECT_EQ(count("imported_file_cleaned"), 2);
}

// ---- a pick that died in flight ----

TEST_F(RecordingsFixture, ADiedPickIsReportedOnceAndHintedOnlyWhenRecent) {
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1765900000));
  setRecordClock([fixed] { return fixed; });
  struct Restore {
    ~Restore() { setRecordClock(nullptr); }
  } restore;
  // Local ISO text of a moment `ago` before now (negative: in the future).
  auto at = [](Duration ago) {
    auto us = DateTime::now().microsecondsSinceEpoch - std::chrono::duration_cast<std::chrono::microseconds>(ago).count();
    return DateTime::fromMicrosecondsSinceEpoch(us).toIso8601String();
  };
  struct Case { std::string marker; bool flag; int hints; };
  int hints = 0;
  DiedInFlightReporter reporter{env->prefs, env->log, [&] { return true; }, [&] { ++hints; }};
  for (Case c : {Case{R"({"source":"files","file_type":"video","invoked_at":")" + at(10min) + R"("})", true, 1},
                 Case{R"({"source":"files","file_type":"video","invoked_at":")" + at(10min) + R"("})", false, 0},
                 Case{R"({"source":"files","file_type":"video","invoked_at":")" + at(30min) + R"("})", true, 1},
                 Case{R"({"source":"files","file_type":"video","invoked_at":")" + at(30min + 1us) + R"("})", true, 0},
                 Case{R"({"source":"files","file_type":"video","invoked_at":")" + at(-5min) + R"("})", true, 0},
                 Case{"not json", true, 0}}) {
    hints = 0;
    events.clear();
    reporter.hintEnabled = [&] { return c.flag; };
    run(env->prefs->setString(DiedInFlightReporter::markerKey, c.marker));
    run(reporter.reportDiedInFlightMarker());
    EXPECT_EQ(count("file_picker_died_in_flight"), 1) << c.marker;
    EXPECT_EQ(hints, c.hints) << c.marker;
    EXPECT_FALSE(env->prefs->getString(DiedInFlightReporter::markerKey));
    run(reporter.reportDiedInFlightMarker());
    EXPECT_EQ(count("file_picker_died_in_flight"), 1) << "reported once";
  }
}

// ---- attention ----

TEST(NotesAttention, CountsAndComposition) {
  const auto now = Clock::current().nowUtc();
  auto orphan = [&](OrphanedRecordingKind k, std::int64_t bytes, Duration age) {
    OrphanedRecording o;
    o.kind = k;
    o.sizeBytes = bytes;
    o.modifiedAt = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(age);
    return o;
  };
  std::vector<OrphanedRecording> list = {orphan(OrphanedRecordingKind::segment, 49152, 24h),
                                         orphan(OrphanedRecordingKind::segment, 49151, 24h),
                                         orphan(OrphanedRecordingKind::merged, 90000, 24h),
                                         orphan(OrphanedRecordingKind::segment, 90000, 31 * 24h)};
  struct Case { NotesAttentionInputs in; NotesAttentionState out; NotesAttentionComposition c; };
  for (Case c : {Case{{true, true, true, 2, 0, nullptr}, {2, 0, 0}, NotesAttentionComposition::notes},
                 Case{{true, true, true, 1, 1, nullptr}, {1, 1, 0}, NotesAttentionComposition::mixed},
                 Case{{true, true, true, 0, 1, &list}, {0, 1, 1}, NotesAttentionComposition::recordings},
                 Case{{false, false, true, 5, 3, &list}, {0, 0, 1}, NotesAttentionComposition::recordings},
                 Case{{true, true, true, 0, std::nullopt, nullptr}, {0, 0, 0}, NotesAttentionComposition::notes}}) {
    auto s = computeNotesAttention(c.in, now);
    EXPECT_EQ(s, c.out) << s.toString();
    EXPECT_EQ(s.composition(), c.c) << s.toString();
  }
  EXPECT_TRUE((NotesAttentionState{2, 0, 0}).hasOnlyPending());
  EXPECT_FALSE((NotesAttentionState{0, 1, 3}).hasOnlyInterrupted());
  EXPECT_EQ((NotesAttentionState{1, 2, 3}).toString(),
            "NotesAttentionState(pendingNotesCount: 1, interruptedRecordingsCount: 2, orphanedRecordingsCount: 3)");
}

}  // namespace
}  // namespace tess::app::recordings
