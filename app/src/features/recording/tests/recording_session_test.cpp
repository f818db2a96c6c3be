// The recording sessions store: stored form, legacy migration, corrupt values, segments.
#include <gtest/gtest.h>

#include "recording_test_support.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/recording_session.hpp"

namespace tess::app::recording {
namespace {

using nlohmann::json;
using testing::TempDir;

// Each test fills an in-memory store through usePrefs, then calls make to load a service from it.
// Events logged by the service land in events, which it reaches through the fixture pointer, so
// the service must not outlive the fixture.
struct SessionsFixture : ::testing::Test {
  FakeEventLoop loop;
  TempDir dir;
  std::shared_ptr<SharedPrefsService> prefs;
  std::vector<LoggingEvent> events;

  // Replaces the whole store, so a second call within a test starts from nothing but the given
  // values.
  void usePrefs(std::map<std::string, std::string> values) {
    std::map<std::string, PreferencesStore::Value> initial;
    for (auto& [k, v] : values) initial[k] = v;
    prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(initial), loop.clock());
  }
  RecordingSessionService make() {
    RecordingSessionService s(prefs, [this](const LoggingEvent& e) { events.push_back(e); });
    s.load();
    // Runs the work queued by load, so tests see the loaded list and any migration writes as soon
    // as make returns.
    loop.flushMicrotasks();
    return s;
  }
  // Leaves out duration, completion flag and language, so sessions built from it also show that
  // those fields are optional when read.
  static std::string session(const std::string& id) {
    return json{{"session_id", id}, {"segment_paths", {"/x/a.m4a"}}, {"started_at", "2025-01-01T12:00:00.000"}}.dump();
  }
};

TEST_F(SessionsFixture, NoKeysGiveAnEmptyListAndWriteNothing) {
  usePrefs({});
  auto s = make();
  EXPECT_TRUE(s.sessions().empty());
  // Loading an empty store must not create the index as a side effect.
  EXPECT_FALSE(prefs->getString(RecordingSessionService::indexKey));
}

TEST_F(SessionsFixture, LegacyListIsMigratedOnce) {
  // The old form holds all sessions as one JSON array under a single key. Migration splits it into
  // one entry per session plus an index of ids in the same order.
  usePrefs({{"recording_sessions", "[" + session("a") + "," + session("b") + "]"}});
  auto s = make();
  ASSERT_EQ(s.sessions().size(), 2u);
  EXPECT_TRUE(prefs->getString("recording_session:a"));
  EXPECT_TRUE(prefs->getString("recording_session:b"));
  EXPECT_EQ(json::parse(*prefs->getString("recording_session_ids")), json::parse(R"(["a","b"])"));
  EXPECT_TRUE(prefs->getString("recording_sessions_legacy_backup"));
  // Removing the old key is what keeps a later load from migrating again; the backup keeps its
  // content.
  EXPECT_FALSE(prefs->getString("recording_sessions"));

  // Text that cannot be parsed is still moved to the backup unchanged and its key removed, so
  // nothing is lost and the next load does not meet it again.
  usePrefs({{"recording_sessions", "not json"}});
  auto broken = make();
  EXPECT_TRUE(broken.sessions().empty());
  EXPECT_EQ(prefs->getString("recording_sessions_legacy_backup"), "not json");
  EXPECT_FALSE(prefs->getString("recording_sessions"));
}

TEST_F(SessionsFixture, UnreadableValuesAreCopiedAsideAndMissingEntriesSkipped) {
  // Three cases in one index: "ok" is readable, "gone" has no entry, and "bad" has a number where
  // the id should be text.
  usePrefs({{"recording_session_ids", R"(["ok","gone","bad"])"},
            {"recording_session:ok", json{{"session_id", "ok"}, {"started_at", "2025-01-01T12:00:00"}, {"total_duration", 1.5e6}}.dump()},
            {"recording_session:bad", R"({"session_id": 3})"}});
  auto s = make();
  ASSERT_EQ(s.sessions().size(), 1u);
  const auto& ok = s.sessions()[0];
  EXPECT_TRUE(ok.segmentPaths.empty());
  EXPECT_FALSE(ok.isComplete);
  // Durations are stored in microseconds and may arrive as a floating-point number: 1.5e6 is 1.5
  // s.
  EXPECT_EQ(ok.totalDuration, std::chrono::microseconds(1500000));
  EXPECT_EQ(prefs->getString("recording_sessions_corrupt:bad"), R"({"session_id": 3})");
  // The corrupt value is copied, not moved, and the index keeps all three ids: loading drops
  // sessions from memory but not from the store.
  EXPECT_TRUE(prefs->getString("recording_session:bad"));
  EXPECT_EQ(prefs->getString("recording_session_ids"), R"(["ok","gone","bad"])");
}

TEST_F(SessionsFixture, StoredFormKeepsItsKeyOrderAndRoundTrips) {
  // 1735732800 is 2025-01-01 12:00:00 UTC. The extra 5 microseconds show up as .000005 in the
  // text, which carries no zone suffix, and would be lost in a form with milliseconds.
  RecordingSession s{"id", {"/a/b.m4a"}, std::chrono::system_clock::time_point(std::chrono::seconds(1735732800)) + std::chrono::microseconds(5),
                     std::chrono::microseconds(2500000), false, "de"};
  auto j = s.toJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order is compared as well as the names, so toJson has to return a type that keeps
  // insertion order; plain nlohmann json would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "segment_paths", "started_at", "total_duration", "is_complete",
                                            "output_language_code"}));
  EXPECT_EQ(j["started_at"], "2025-01-01T12:00:00.000005");
  // Parsing into plain json sorts the keys, so reading does not depend on their order.
  EXPECT_EQ(RecordingSession::fromJson(json::parse(j.dump())), s);
}

TEST_F(SessionsFixture, SegmentsAreAddedOnceAndEmptyFilesRejected) {
  usePrefs({});
  auto s = make();
  auto created = s.createSession(std::string("en"));
  loop.flushMicrotasks();
  // The service picks the id, so the file names can be built only after the session exists.
  auto id = created.get().sessionId;
  auto good = dir.path / ("session_" + id + "_segment_0.m4a");
  auto empty = dir.path / ("session_" + id + "_segment_3.m4a");
  testing::writeFile(good, 5);
  testing::writeFile(empty, 0);
  s.addSegment(id, "file://" + good.string()).ignore();
  s.addSegment(id, good.string()).ignore();
  s.addSegment(id, empty.string(), std::chrono::milliseconds(4000)).ignore();
  loop.flushMicrotasks();
  EXPECT_EQ(s.getSession(id)->segmentPaths, std::vector<std::string>{good.string()});
  // Exactly one event: the duplicate is dropped silently, while the empty file is reported.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "recording_segment_rejected");
  const auto& p = events[0].parametersOrEmpty();
  EXPECT_EQ(p["file_size"], 0);
  // The index comes from the _segment_3 part of the file name, not from the position in the list,
  // which would be 1.
  EXPECT_EQ(p["segment_index"], 3);
  EXPECT_EQ(p["kept_segment_count"], 1);
  EXPECT_EQ(p["elapsed_ms"], 4000);
  // The stored entry must agree with memory, without the rejected file.
  EXPECT_EQ(json::parse(*prefs->getString("recording_session:" + id))["segment_paths"].size(), 1u);
}

TEST_F(SessionsFixture, RestoreRegisterAndDelete) {
  usePrefs({});
  auto s = make();
  RecordingSession a{"a", {}, {}, std::nullopt, false, std::nullopt};
  s.restoreSession(a).ignore();
  RecordingSession changed = a;
  changed.outputLanguageCode = "fr";
  s.registerSession(changed).ignore();
  loop.flushMicrotasks();
  // Registering an id that is already present leaves the existing session alone, while restoring,
  // as below, replaces it.
  EXPECT_FALSE(s.getSession("a")->outputLanguageCode);
  s.restoreSession(changed).ignore();
  loop.flushMicrotasks();
  EXPECT_EQ(s.getSession("a")->outputLanguageCode, "fr");

  auto seg = dir.path / "seg.m4a";
  testing::writeFile(seg, 3);
  s.addSegment("a", seg.string()).ignore();
  // With false the session and its stored entry go but the audio stays on disk, where session b
  // picks it up next.
  s.deleteSession("a", false).ignore();
  loop.flushMicrotasks();
  EXPECT_TRUE(std::filesystem::exists(seg));
  EXPECT_FALSE(prefs->getString("recording_session:a"));

  // One of the two paths does not exist, so clearing has to get past a missing file and still
  // delete the other.
  s.restoreSession(RecordingSession{"b", {seg.string(), (dir.path / "gone.m4a").string()}, {}, std::nullopt, false, std::nullopt}).ignore();
  s.clearAllSessions().ignore();
  loop.flushMicrotasks();
  EXPECT_FALSE(std::filesystem::exists(seg));
  // After clearing, the index is an empty list and not an absent key.
  EXPECT_EQ(prefs->getString("recording_session_ids"), "[]");
  EXPECT_TRUE(s.sessions().empty());
}

}  // namespace
}  // namespace tess::app::recording
