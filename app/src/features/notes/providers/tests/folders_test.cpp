// Folders: the local checks before anything is sent, colours, refused creates and renames
// rolled back and reported, the manual order, pinning and automatic filing.
#include "notes_test_support.hpp"

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/providers/folders.hpp"

namespace tess::app::test {
namespace {

// Fixture with a real Folders over the test store and a fake for the calls. Folders gets its
// repository, user and maximum through closures, so a test can change max_ on the existing object.
// folders_ is declared last, so the members its closures read are built before it and destroyed
// after it.
class FoldersTest : public NotesFixture {
 protected:
  // Writes the document straight into the store, so the setup leaves no entry among the recorded
  // calls.
  void putFolder(const std::string& id, const std::string& name, std::int64_t seconds) {
    settle(store_->set("folders/" + id, {{"user_id", "u1"},
                                         {"name", name},
                                         {"deleted_at", nullptr},
                                         {"created_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}},
                                         {"updated_at", {{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}}}));
  }
  template <class T>
  std::string failureOf(const Future<T>& f) {
    // The failure is expected, so the future is marked as handled before the loop runs. An empty
    // result means no error was there after one drain of the loop, which also covers a future
    // still pending.
    f.ignore();
    loop_.runPending();
    if (!f.hasError()) return "";
    try {
      // get() rethrows the stored exception; its text is what the tests compare.
      f.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "?";
  }
  // Reads the published list without checking it, so call it after build() and a run of the loop.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : *folders_.state().data) out.push_back(f.name);
    return out;
  }

  std::shared_ptr<const FolderRepository> folderRepo_ = std::make_shared<const FolderRepository>(store_, service_);
  std::int64_t max_ = 200;
  Folders folders_{Folders::Dependencies{[this] { return folderRepo_; }, [] { return std::optional<std::string>("u1"); },
                                         [this] { return max_; }}};
};

TEST_F(FoldersTest, NamesDuplicatesAndLimitsAreCheckedBeforeAnythingIsSent) {
  // Before build() there is no list to check the name against, so the create fails with the
  // general message.
  EXPECT_EQ(failureOf(folders_.createFolder("Work")), "Could not create folder. Please try again later");
  putFolder("f1", "Work", 10);
  putFolder("f2", "Home", 20);
  folders_.build();
  loop_.runPending();
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {{"", "Folder name is too long."},
               {std::string(51, 'x'), "Folder name is too long."},
               {"Work", "A folder named \"Work\" already exists. Please choose another name."}};
  // An empty name gets the same text as one that is too long. 51 characters are refused here and
  // 50 are accepted further down, which fixes the limit at 50.
  for (const auto& c : cases) EXPECT_EQ(failureOf(folders_.createFolder(c.name)), c.error) << c.name;
  // Two folders exist, so a maximum of 2 is already reached: the check refuses at the limit, not
  // one past it.
  max_ = 2;
  EXPECT_EQ(failureOf(folders_.createFolder("Other")), "You have reached the maximum number of folders.");
  // None of the refusals above may have reached the server.
  EXPECT_TRUE(fake_->calls().empty());

  max_ = 200;
  fake_->on("createFolder", [](const Json& d) { return Json{{"success", true}, {"folderId", "f3"}, {"echo", d["color"]}}; });
  std::string id = settle(folders_.createFolder(std::string(50, 'y')));
  EXPECT_EQ(id, "f3");
  EXPECT_EQ(fake_->calls().back().data["color"], "grass");  // the third folder
  // The new folder stands first in the published list, ahead of the two stored ones.
  EXPECT_EQ(folders_.state().data->front().name, std::string(50, 'y'));
}

TEST_F(FoldersTest, ARefusedCreateOrRenameIsRolledBackAndReported) {
  putFolder("f1", "Work", 10);
  folders_.build();
  loop_.runPending();
  answer("createFolder", Json{{"success", false}, {"error", "quota"}});
  // The error text in the server's reply becomes the message of the failed future.
  EXPECT_EQ(failureOf(folders_.createFolder("New")), "quota");
  EXPECT_EQ(names(), std::vector<std::string>{"Work"});

  answer("updateFolderName", Json{{"success", false}, {"error", "taken"}});
  EXPECT_EQ(failureOf(folders_.updateFolderName("f1", "Job")), "taken");
  EXPECT_EQ(names(), std::vector<std::string>{"Work"});
  // One report for each refusal, in the order they happened, each with the name of its operation.
  EXPECT_EQ(contexts(), (std::vector<std::string>{"Folders.createFolder", "Folders.updateFolderName"}));

  // The handler throws here instead of replying with success false, the other way a call can be
  // refused. The message must name the folder as it was typed, "work", not as the existing one is
  // spelled.
  fake_->on("createFolder", [](const Json&) -> Json {
    throw cloud::FunctionsException("already-exists", "exists", nlohmann::json{{"error_code", "already-exists"}});
  });
  EXPECT_EQ(failureOf(folders_.createFolder("work")), "A folder named \"work\" already exists. Please choose another name.");
  EXPECT_EQ(names(), std::vector<std::string>{"Work"});

  // A failed reorder puts the earlier order back.
  answer("setFolderNoteOrder", Json{{"success", false}});
  settle(folders_.reorderFolderNotes("f1", {"a", "b"}));
  // The folder had no manual order before, so putting the earlier one back means none at all, not
  // an empty list.
  EXPECT_FALSE(folders_.state().data->front().noteOrder);
}

TEST_F(FoldersTest, ARefusedDeleteBringsTheFolderBackAndOnlyTheLatestReorderMayRestore) {
  putFolder("f1", "Work", 10);
  putFolder("f2", "Home", 20);
  folders_.build();
  loop_.runPending();
  // Compared as a whole list, so the folder must return to its old position and not just reappear.
  const auto before = names();
  answer("deleteFolder", Json{{"success", false}, {"error", "not yours"}});
  EXPECT_EQ(failureOf(folders_.deleteFolder("f1")), "not yours");
  EXPECT_EQ(names(), before);

  // Two drops before the first save answers: the first save's refusal leaves the second order.
  int call = 0;
  // The first call is refused and later ones succeed, because the counter goes up before the
  // comparison.
  fake_->on("setFolderNoteOrder", [&](const Json&) { return Json{{"success", ++call != 1}}; });
  auto first = folders_.reorderFolderNotes("f1", {"a", "b"});
  // Started before the loop runs again, so both saves are under way together. If the first refusal
  // restored what it had replaced, the folder would lose {"b", "a"}.
  auto second = folders_.reorderFolderNotes("f1", {"b", "a"});
  settle(first);
  settle(second);
  // Looked up by id, so the check doesn't depend on where the folder stands in the list.
  const Folder& work = *std::find_if(folders_.state().data->begin(), folders_.state().data->end(),
                                     [](const Folder& f) { return f.id == "f1"; });
  EXPECT_EQ(work.noteOrder, (std::vector<std::string>{"b", "a"}));
}

TEST_F(FoldersTest, FolderNotesFollowTheManualOrderUpToTheCapAndCountsComeFromTheServer) {
  // The creation times rise with the number (101, 102, 103), which makes n3 the newest.
  for (int i = 1; i <= 3; ++i) putNote("n" + std::to_string(i), noteDoc("u1", "COMPLETED", 100 + i, {{"folder_id", "f1"}}));
  putNote("fav", noteDoc("u1", "COMPLETED", 50, {{"is_favorite", true}}));
  // Same folder id but another user: this note may appear neither in the list nor in the counts.
  putNote("other", noteDoc("u2", "COMPLETED", 60, {{"folder_id", "f1"}}));
  ManualFolderNotes manual([this] { return repo_; }, std::string("u1"), "f1");
  std::vector<std::string> seen;
  manual.onChange([&](const ManualFolderNotes::State& s) {
    if (!s.data) return;
    std::string ids;
    for (const auto& n : s.data->notes) ids += n.id + " ";
    seen.push_back(ids);
  });
  manual.build();
  loop_.runPending();
  ASSERT_FALSE(seen.empty());
  // Without a manual order the newest note comes first.
  EXPECT_EQ(seen.back(), "n3 n2 n1 ");
  manual.setOrder(std::vector<std::string>{"n1", "n3"});
  // setOrder publishes at once, with no run of the loop. n2 isn't in the order and follows the
  // listed notes.
  EXPECT_EQ(seen.back(), "n1 n3 n2 ");
  const auto published = seen.size();
  manual.setOrder(std::vector<std::string>{"n1", "n3"});
  EXPECT_EQ(seen.size(), published) << "the same order publishes nothing";
  // A note filed later goes after the ordered ones.
  putNote("n4", noteDoc("u1", "UPLOADING", 200, {{"folder_id", "f1"}}));
  loop_.runPending();
  // Notes outside the order are sorted newest first among themselves: n4 at 200 comes before n2 at
  // 102. A note still uploading is listed too.
  EXPECT_EQ(seen.back(), "n1 n3 n4 n2 ");

  Folder f1;
  f1.id = "f1";
  Folder empty;
  empty.id = "f9";
  auto counts = settle(countFolderNotes(repo_, std::string("u1"), {f1, empty}));
  // n1 to n4 and the favourite, which has no folder.
  EXPECT_EQ(counts.allCount, 5);
  EXPECT_EQ(counts.favoritesCount, 1);
  // A folder without notes still gets an entry, with 0.
  EXPECT_EQ(counts.folderCounts, (std::map<std::string, std::int64_t>{{"f1", 4}, {"f9", 0}}));
  // With nobody signed in the counts are the empty state, not an error.
  EXPECT_EQ(settle(countFolderNotes(repo_, std::nullopt, {f1})), FolderNoteCountsState{});
}

TEST_F(FoldersTest, AFolderOverTheCapIsReportedWithoutNotes) {
  // The loop includes cap itself, so it stores cap + 1 notes, the smallest number that goes over.
  for (int i = 0; i <= ManualFolderNotes::cap; ++i)
    putNote("n" + std::to_string(i), noteDoc("u1", "COMPLETED", 100 + i, {{"folder_id", "big"}}));
  ManualFolderNotes manual([this] { return repo_; }, std::string("u1"), "big");
  manual.build();
  loop_.runPending();
  ASSERT_TRUE(manual.state().data);
  // Over the cap the state carries the flag and an empty list, not the first cap notes.
  EXPECT_TRUE(manual.state().data->capExceeded);
  EXPECT_TRUE(manual.state().data->notes.empty());
}

TEST_F(FoldersTest, ManualOrderPinningAndFiling) {
  auto note = [](const std::string& id, std::int64_t at) {
    Note n;
    n.id = id;
    n.createdAt = DateTime::fromMicrosecondsSinceEpoch(at, true);
    return n;
  };
  std::vector<Note> notes{note("a", 1), note("b", 2), note("c", 3)};
  auto ids = [](const std::vector<Note>& ns) {
    std::string out;
    for (const auto& n : ns) out += n.id;
    return out;
  };
  // "zz" matches no note and the second "b" is a repeat; both are skipped. "c" isn't named and
  // goes last.
  EXPECT_EQ(ids(applyManualNoteOrder(notes, std::vector<std::string>{"b", "a", "zz", "b"})), "bac");
  // Without an order the list is sorted newest first, whatever order it came in.
  EXPECT_EQ(ids(applyManualNoteOrder(notes, std::nullopt)), "cba");

  auto prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  std::vector<Folder> list(2);
  list[0].id = "f1";
  list[1].id = "f2";
  PinnedFolders pinned(prefs, [&] { return std::optional(list); });
  settle(pinned.togglePinFolder(list[1]));
  settle(pinned.togglePinFolder(list[0]));
  EXPECT_TRUE(pinned.isFolderPinned("f1"));
  // Pins are kept in the order they were made, not in the order of the folder list.
  EXPECT_EQ(prefs->getPinnedFolders(), (std::vector<std::string>{"f2", "f1"}));
  settle(pinned.togglePinFolder(list[1]));
  settle(pinned.togglePinFolder(list[1]));
  // Unpinning and pinning again moves a folder to the end: f2 f1, then f1, then f1 f2.
  EXPECT_EQ(prefs->getPinnedFolders(), (std::vector<std::string>{"f1", "f2"}));

  bool enabled = false;
  std::vector<std::string> events;
  NoteFolderFilingService filing({[this] { return repo_; }, [&] { return enabled; }, [] { return std::optional<std::string>("f1"); },
                                  [&](const std::string& name, nlohmann::ordered_json) { events.push_back(name); }});
  // While filing is off, the current folder is hidden although the dependency would give "f1".
  EXPECT_FALSE(filing.currentFolderId());
  // With the feature off this completes without a call and without an event, so the single event
  // at the end belongs to the second filing.
  settle(filing.fileNote(std::string("f1"), "n1", "auto_text"));
  EXPECT_TRUE(fake_->calls().empty());
  enabled = true;
  EXPECT_EQ(filing.currentFolderId(), "f1");
  answer("moveNoteToFolder", Json{{"success", true}});
  settle(filing.fileNote(std::string("f1"), "n1", "auto_text"));
  EXPECT_EQ(events, std::vector<std::string>{"note_added_to_folder"});
}

}  // namespace
}  // namespace tess::app::test
