/*
 * Checks the JSON file behind PreferencesStore: typed values, whole-file replacement, failed
 * writes, and recovery from content it cannot use. A setter changes the in-memory copy at once and
 * returns a future that tells whether the file was written. Tests therefore settle that future
 * before they read the file or open it again. Each test works in its own temporary directory,
 * removed afterwards.
 */
#include "tess/app/core/services/preferences_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

// Returns an empty string for a missing file as well as for an empty one; use fs::exists to tell
// them apart.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on. Existing content is truncated.
void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class PreferencesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tess_prefs_XXXXXX";
    dir = fs::path(::mkdtemp(pattern));
    file = dir / PreferencesStore::defaultFileName;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A repeated call within a test plays the next start of the app, so writes it is meant to see
  // have to be settled first.
  std::shared_ptr<PreferencesStore> open() {
    auto f = PreferencesStore::open(file);
    loop.runPending();
    return f.get();
  }
  template <class T>
  T settle(Future<T> f) {
    EXPECT_TRUE(loop.runUntil([&] { return f.isCompleted(); }));
    return f.get();
  }

  FakeEventLoop loop;
  fs::path dir, file;
};

TEST_F(PreferencesStoreTest, ValuesSurviveAReopenWithTheirTypes) {
  auto store = open();
  EXPECT_TRUE(store->getKeys().empty());
  // The first four futures are dropped and only the last write is awaited; the reopen below shows
  // that by then all five values are in the file.
  store->setString("s", "text").ignore();
  store->setBool("b", false).ignore();
  // 2^40 does not fit in 32 bits, so this catches any narrowing on the way to the file and back.
  store->setInt("i", 1LL << 40).ignore();
  // A real without a fraction is the telling case: written as a bare 1 it would be read back as an
  // integer.
  store->setDouble("d", 1.0).ignore();
  EXPECT_TRUE(settle(store->setStringList("l", {"a", "b"})));
  EXPECT_EQ(store->getString("s"), "text");  // reads see writes at once

  auto again = open();
  EXPECT_EQ(again->getString("s"), "text");
  EXPECT_EQ(again->getBool("b"), false);
  EXPECT_EQ(again->getInt("i"), 1LL << 40);
  EXPECT_EQ(again->getDouble("d"), 1.0);
  EXPECT_EQ(again->getInt("d"), std::nullopt);  // a real stays a real
  EXPECT_EQ(again->getStringList("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(again->getString("b"), std::nullopt);
  EXPECT_EQ(again->getKeys(), (std::set<std::string>{"b", "d", "i", "l", "s"}));

  EXPECT_TRUE(settle(again->remove("s")));
  EXPECT_FALSE(open()->containsKey("s"));
  EXPECT_TRUE(settle(again->clear()));
  EXPECT_TRUE(open()->getKeys().empty());
}

TEST_F(PreferencesStoreTest, WritesReplaceTheFileWholeAndShareFlushes) {
  auto store = open();
  std::vector<Future<bool>> writes;
  // All 20 writes are queued before the loop turns. Each future must still report true, and the
  // file must end with the last value, 19.
  for (int i = 0; i < 20; ++i) writes.push_back(store->setInt("n", i));
  for (auto& w : writes) EXPECT_TRUE(settle(w));
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"n", 19}}));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  // JSON has no form for NaN, so the value is refused outright: the key is not even kept in
  // memory, unlike after a failed file write.
  EXPECT_FALSE(settle(store->setDouble("nan", std::nan(""))));
  EXPECT_FALSE(store->containsKey("nan"));
}

TEST_F(PreferencesStoreTest, AFailedWriteReportsFalseAndLeavesTheOldFile) {
  auto store = open();
  EXPECT_TRUE(settle(store->setString("k", "v1")));
  fs::create_directory(file.string() + ".tmp");  // the temporary file cannot be created
  auto logs = DevLog::capture();
  EXPECT_FALSE(settle(store->setString("k", "v2")));
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"k", "v1"}}));
  EXPECT_TRUE(logs.contains("ERROR: "));
  EXPECT_EQ(store->getString("k"), "v2");  // the in-memory copy keeps the value
  // Removes the blocking directory; the same store must then write again without being reopened.
  fs::remove(file.string() + ".tmp");
  EXPECT_TRUE(settle(store->setString("k", "v3")));
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"k", "v3"}}));
}

TEST_F(PreferencesStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Two ways to be unusable: the first text does not parse, the second is valid JSON but an array
  // instead of an object.
  for (const std::string bad : {"{not json", "[1, 2]"}) {
    writeFile(file, bad);
    auto logs = DevLog::capture();
    auto store = open();
    EXPECT_TRUE(store->getKeys().empty()) << bad;
    EXPECT_FALSE(fs::exists(file));
    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // rfind with start position 0 is a starts-with test. What follows ".corrupt-" is left open,
      // so the test does not depend on how the suffix is formed.
      if (entry.path().filename().string().rfind(std::string(PreferencesStore::defaultFileName) + ".corrupt-", 0) == 0) {
        keptAside = readFile(entry.path()) == bad;
        fs::remove(entry.path());
      }
    }
    EXPECT_TRUE(keptAside) << bad;
    // ASSERT rather than EXPECT, because the next line indexes the first entry.
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines()[0].name, "PreferencesStore.open");
    EXPECT_TRUE(settle(store->setBool("fresh", true)));
    EXPECT_EQ(open()->getBool("fresh"), true);
    fs::remove(file);
  }
}

TEST_F(PreferencesStoreTest, EntriesOfUnknownTypesAreSkipped) {
  // One element of the wrong type disqualifies the whole "mixed" list; it is not shortened to its
  // valid part.
  writeFile(file, R"({"ok": "yes", "null": null, "nested": {"a": 1}, "mixed": ["a", 1], "n": 3})");
  auto store = open();
  EXPECT_EQ(store->getKeys(), (std::set<std::string>{"n", "ok"}));
}

}  // namespace
}  // namespace tess::app
