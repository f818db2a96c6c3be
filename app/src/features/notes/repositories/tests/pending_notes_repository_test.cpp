// The pending-notes store: bad entries cost only themselves, the list is capped and ages out,
// and stored paths are re-rooted under the current documents folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notes/repositories/pending_notes_repository.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::test {
namespace {

using OJson = nlohmann::ordered_json;

class PendingNotesRepositoryTest : public ::testing::Test {
 protected:
  PendingNotesRepositoryTest() {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which the destructor deletes with its contents.
    docs_ = std::filesystem::temp_directory_path() / ("pending_notes_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(docs_);
  }
  ~PendingNotesRepositoryTest() override { std::filesystem::remove_all(docs_); }

  OJson entry(const std::string& id, std::int64_t ageHours, OJson input = OJson{{"type", "text"}, {"content", "hi"}}) {
    // An hour is 3,600,000,000 microseconds, so an age of 2 puts the creation time 7,200,000,000
    // microseconds before the fixed clock.
    DateTime at = DateTime::fromMicrosecondsSinceEpoch(now_.microsecondsSinceEpoch - ageHours * 3'600'000'000LL, false);
    return OJson{{"id", id}, {"input", input}, {"created_at", at.toIso8601String()}, {"retry_count", 0},
                 {"is_meeting_recording", false}};
  }
  PendingNote note(const std::string& id, std::int64_t ageHours) { return PendingNote::fromJson(entry(id, ageHours)); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& n : repo_.getPendingNotes()) out.push_back(n.id);
    // Reading can itself write, by setting bad entries aside or dropping old ones, so the loop
    // runs before a test looks at the preferences.
    loop_.runPending();
    return out;
  }

  FakeEventLoop loop_;
  DateTime now_ = DateTime::fromMillisecondsSinceEpoch(1'800'000'000'000, false);
  std::filesystem::path docs_;
  std::shared_ptr<PreferencesStore> prefs_ = PreferencesStore::inMemory();
  // The folder path is assigned in the constructor body, after this member is built; the lambda
  // works because it reads the path when called.
  PendingNotesRepository repo_{prefs_, [this] { return docs_; }, [this] { return now_; }};
};

TEST_F(PendingNotesRepositoryTest, AnUnreadableEntryIsSetAsideWithoutCostingTheOthers) {
  // Two kinds of bad entry sit among good ones: an object with an unknown input type and a bare
  // string.
  OJson stored = OJson::array({entry("a", 1), entry("future", 2, OJson{{"type", "hologram"}}), entry("b", 3), OJson("junk")});
  prefs_->setString(PendingNotesRepository::key, stored.dump()).ignore();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  // The raw entries are kept aside, and the next write keeps the readable ones.
  OJson aside = OJson::parse(*prefs_->getString(PendingNotesRepository::corruptKey));
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(aside[0]["input"]["type"], "hologram");
  repo_.savePendingNote(note("c", 0)).ignore();
  loop_.runPending();
  // The new note comes first and the earlier readable ones keep their order.
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));

  // Text that is no list at all is kept aside once too.
  prefs_->remove(PendingNotesRepository::corruptKey).ignore();
  prefs_->setString(PendingNotesRepository::key, "{not json").ignore();
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(prefs_->getString(PendingNotesRepository::corruptKey), "{not json");
}

TEST_F(PendingNotesRepositoryTest, TheListKeepsTenNewestAndDropsWeekOldEntries) {
  for (int i = 0; i < 11; ++i) {
    // Ages fall from 11 hours for n0 to 1 hour for n10, so the eleventh save pushes out n0, the
    // oldest.
    repo_.savePendingNote(note("n" + std::to_string(i), 11 - i)).ignore();
    loop_.runPending();
  }
  auto list = ids();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), "n10");
  EXPECT_EQ(list.back(), "n1");

  // The limit is inclusive: at exactly 168 hours an entry is dropped, at 167 it stays.
  prefs_->setString(PendingNotesRepository::key, OJson::array({entry("old", 7 * 24), entry("young", 7 * 24 - 1)}).dump()).ignore();
  EXPECT_EQ(ids(), std::vector<std::string>{"young"});
  // The stored list has shrunk too, so the read did more than filter its result.
  EXPECT_EQ(OJson::parse(*prefs_->getString(PendingNotesRepository::key)).size(), 1u);

  // Both updates start before the loop runs, so neither may overwrite the other's change to the
  // same entry.
  repo_.incrementRetryCount("young").ignore();
  repo_.updateErrorMessage("young", "offline").ignore();
  loop_.runPending();
  auto young = repo_.getPendingNote("young");
  ASSERT_TRUE(young);
  EXPECT_EQ(young->retryCount, 1);
  EXPECT_EQ(young->errorMessage, "offline");
}

TEST_F(PendingNotesRepositoryTest, StoredPathsAreReRootedUnderTheDocumentsFolder) {
  // The temporary stream closes at the end of the statement, so the file is on disk before any
  // lookup.
  std::ofstream(docs_ / "report.pdf") << "pdf";
  std::ofstream(docs_ / "recording_1.m4a") << "aac";
  // Only the file name decides: "../recording_1.m4a" is found in the documents folder, while
  // "/etc/hostname" is unavailable even on a machine that has it. A text note needs no file and
  // counts as available.
  struct Case {
    OJson input;
    bool available;
  } cases[] = {
      {OJson{{"type", "document"}, {"local_path", "/var/old-container/Documents/report.pdf"}}, true},
      {OJson{{"type", "audio_recording"}, {"local_path", "recording_1.m4a"}}, true},
      {OJson{{"type", "audio_recording"}, {"local_path", "../recording_1.m4a"}}, true},
      {OJson{{"type", "document"}, {"local_path", "/var/old-container/Documents/gone.pdf"}}, false},
      {OJson{{"type", "document"}, {"local_path", "/etc/hostname"}}, false},
      {OJson{{"type", "text"}, {"content", "no file"}}, true},
  };
  for (const auto& c : cases) {
    PendingNote n = PendingNote::fromJson(entry("x", 0, c.input));
    EXPECT_EQ(repo_.isFileAvailable(n), c.available) << c.input.dump();
  }
  PendingNote doc = PendingNote::fromJson(entry("d", 0, cases[0].input));
  // Availability alone would not show which path was chosen, so the re-rooted one is compared in
  // full.
  EXPECT_EQ(*repo_.resolvedLocalPath(doc), docs_ / "report.pdf");
}

}  // namespace
}  // namespace tess::app::test
