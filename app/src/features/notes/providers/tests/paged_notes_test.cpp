// The paged notes lists: the page rule, loadMore's guard and flag on every exit, the optimistic
// edits, and the wait for a signed-in user.
#include "notes_test_support.hpp"

#include "tess/app/features/notes/providers/paged_notes.hpp"

namespace tess::app::test {
namespace {

class PagedNotesTest : public NotesFixture {
 protected:
  void seed(int n) {
    for (int i = 1; i <= n; ++i) putNote("n" + std::to_string(i), noteDoc("u1", "COMPLETED", 100 + i));
  }
  std::optional<std::string> uid_ = "u1";
  TypedPaginatedNotes list_{[this] { return repo_; }, [this] { return NotesListQuery{uid_}; }};
};

TEST_F(PagedNotesTest, PagesOfTenWithOneMoreAskedAndTheFlagResetOnEveryExit) {
  seed(10);
  list_.build();
  loop_.runPending();
  ASSERT_TRUE(list_.state().data);
  EXPECT_EQ(list_.state().data->notes.size(), 10u);
  EXPECT_FALSE(list_.state().data->hasMore);
  seed(23);
  loop_.runPending();
  EXPECT_TRUE(list_.state().data->hasMore);

  settle(list_.loadMore());
  EXPECT_EQ(list_.state().data->notes.size(), 20u);
  EXPECT_FALSE(list_.state().data->isLoading);

  // A failed page: one error state between two data states, then the list may load again.
  std::vector<bool> states;
  list_.onChange([&](const TypedPaginatedNotes::State& s) { states.push_back(s.data.has_value()); });
  store_->failNext("unavailable");
  settle(list_.loadMore());
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(list_.state().data->isLoading);
  // Signed out meanwhile: the flag is reset, not left on.
  uid_.reset();
  settle(list_.loadMore());
  EXPECT_FALSE(list_.state().data->isLoading);
  uid_ = "u1";
  settle(list_.loadMore());
  EXPECT_EQ(list_.state().data->notes.size(), 23u);
  EXPECT_FALSE(list_.state().data->hasMore);
}

TEST_F(PagedNotesTest, OptimisticEditsUntilTheNextSnapshot) {
  seed(3);
  list_.build();
  loop_.runPending();
  Note n2 = list_.state().data->notes[1];
  list_.removeNoteOptimistically(n2);
  EXPECT_EQ(list_.state().data->notes.size(), 2u);
  list_.restoreNoteOptimistically(n2, 99);
  EXPECT_EQ(list_.state().data->notes.back().id, n2.id);
  list_.restoreNoteOptimistically(n2, -1);  // already there: unchanged
  EXPECT_EQ(list_.state().data->notes.size(), 3u);
  list_.makeNoteProgressingOptimistically(n2);
  EXPECT_EQ(list_.state().data->notes.back().state, NoteState::processing);
  putNote("n9", noteDoc("u1", "ERROR", 500));
  loop_.runPending();
  EXPECT_EQ(list_.state().data->notes.size(), 4u);
  EXPECT_EQ(list_.state().data->notes[2].state, NoteState::completed);
}

// A new note stays on the list from its creation on: uploading, then processing in the back
// end, then completed; an archived note leaves it.
TEST_F(PagedNotesTest, ANoteStaysListedWhileItUploadsAndIsProcessed) {
  seed(2);
  list_.build();
  loop_.runPending();
  auto ids = [this] {
    std::vector<std::string> out;
    for (const Note& n : list_.state().data->notes) out.push_back(n.id + ":" + std::string(wireString(n.state)));
    return out;
  };
  for (const char* state : {"UPLOADING", "PROCESSING", "COMPLETED"}) {
    putNote("new", noteDoc("u1", state, 900));
    loop_.runPending();
    EXPECT_EQ(ids(), (std::vector<std::string>{"new:" + std::string(state), "n2:COMPLETED", "n1:COMPLETED"})) << state;
  }
  putNote("new", noteDoc("u1", "ARCHIVED", 900));
  loop_.runPending();
  EXPECT_EQ(ids(), (std::vector<std::string>{"n2:COMPLETED", "n1:COMPLETED"}));
}

TEST_F(PagedNotesTest, WithoutAUserTheListWaitsTenSecondsThenFails) {
  uid_.reset();
  list_.build();
  EXPECT_TRUE(list_.state().data && list_.state().data->isLoading);
  loop_.elapse(std::chrono::seconds(9));
  EXPECT_FALSE(list_.state().error);
  loop_.elapse(std::chrono::seconds(1));
  ASSERT_TRUE(list_.state().error);
  uid_ = "u1";
  list_.build();
  loop_.elapse(std::chrono::seconds(20));
  EXPECT_FALSE(list_.state().error);
}

TEST_F(PagedNotesTest, RecentlyDeletedKeepsFifteenOfSixteen) {
  const std::int64_t now = DateTime::now().microsecondsSinceEpoch / 1'000'000;
  for (int i = 0; i < 17; ++i) {
    putNote("d" + std::to_string(i),
            noteDoc("u1", "ARCHIVED", 100 + i, {{"archived_at", {{"$ts", {{"seconds", now - 3600 - i}, {"nanos", 0}}}}}}));
  }
  putNote("old", noteDoc("u1", "ARCHIVED", 1, {{"archived_at", {{"$ts", {{"seconds", now - 31 * 86400}, {"nanos", 0}}}}}}));
  RecentlyDeletedNotes deleted([this] { return repo_; }, [this] { return uid_; });
  deleted.build();
  loop_.runPending();
  ASSERT_TRUE(deleted.state().data);
  EXPECT_EQ(deleted.state().data->notes.size(), 15u);
  EXPECT_TRUE(deleted.state().data->hasMore);
  settle(deleted.loadMore());
  EXPECT_EQ(deleted.state().data->notes.size(), 17u);
  EXPECT_FALSE(deleted.state().data->hasMore);
  EXPECT_FALSE(deleted.state().data->isLoadingMore);
}

}  // namespace
}  // namespace tess::app::test

namespace tess::app::test {
namespace {

nlohmann::json todoOutputs(const std::string& state) {
  nlohmann::json item{{"id", "t1"}, {"task", "Send the budget"}, {"completed", false}};
  nlohmann::json at{{"$ts", {{"seconds", 1}, {"nanos", 0}}}};
  nlohmann::json todolist{{"state", state},
                          {"data", {{"todo_items", nlohmann::json::array({item})}}},
                          {"created_at", at},
                          {"updated_at", at}};
  return {{"outputs", {{"TODOLIST", todolist}}}};
}

TEST_F(PagedNotesTest, TheTodoListPagesByItsOwnCursorAndTakesOverCompletedListsOfTheNotesList) {
  for (int i = 1; i <= 12; ++i) putNote("t" + std::to_string(i), noteDoc("u1", "COMPLETED", 100 + i, todoOutputs("COMPLETED")));
  putNote("pending", noteDoc("u1", "COMPLETED", 300, todoOutputs("PROCESSING")));
  TypedPaginatedTodoNotes todos([this] { return repo_; }, [this] { return uid_; });
  todos.build();
  loop_.runPending();
  ASSERT_TRUE(todos.state().data);
  EXPECT_EQ(todos.state().data->notes.size(), 10u);
  EXPECT_TRUE(todos.state().data->hasMore);
  EXPECT_EQ(todos.state().data->lastRawDocumentId, "t3");
  settle(todos.loadMore());
  EXPECT_EQ(todos.state().data->notes.size(), 12u);
  EXPECT_FALSE(todos.state().data->hasMore);
  EXPECT_EQ(todos.state().data->notes.back().id, "t1");

  // A note of the notes list whose to-do list completed joins at once, in date order.
  Note fresh = todos.state().data->notes.front();
  fresh.id = "fresh";
  fresh.createdAt = DateTime::fromMicrosecondsSinceEpoch(500'000'000, true);
  Note notDone = fresh;
  notDone.id = "notdone";
  notDone.outputs = NoteOutputs{};
  todos.takeOver({fresh, notDone});
  EXPECT_EQ(todos.state().data->notes.front().id, "fresh");
  EXPECT_EQ(todos.state().data->notes.size(), 13u);
  EXPECT_EQ(todos.state().data->lastRawDocumentId, "t1") << "a taken-over note never becomes the cursor";

  // A later snapshot keeps the notes beyond the first page (the taken-over note is in the store too).
  putNote("fresh", noteDoc("u1", "COMPLETED", 500, todoOutputs("COMPLETED")));
  putNote("t13", noteDoc("u1", "COMPLETED", 113, todoOutputs("COMPLETED")));
  loop_.runPending();
  EXPECT_EQ(todos.state().data->notes.size(), 14u);
}

// A deleted note leaves the to-do tab with its items, whether it was on the first page or was
// taken over from the notes list; the notes loaded beyond the first page stay.
TEST_F(PagedNotesTest, ADeletedNoteLeavesTheTodoList) {
  for (int i = 1; i <= 12; ++i) putNote("t" + std::to_string(i), noteDoc("u1", "COMPLETED", 100 + i, todoOutputs("COMPLETED")));
  TypedPaginatedTodoNotes todos([this] { return repo_; }, [this] { return uid_; });
  todos.build();
  loop_.runPending();
  settle(todos.loadMore());
  ASSERT_EQ(todos.state().data->notes.size(), 12u);
  auto ids = [&] {
    std::vector<std::string> out;
    for (const Note& n : todos.state().data->notes) out.push_back(n.id);
    return out;
  };

  putNote("t12", noteDoc("u1", "ARCHIVED", 112, todoOutputs("COMPLETED")));
  loop_.runPending();
  EXPECT_EQ(ids(), (std::vector<std::string>{"t11", "t10", "t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1"}));

  Note fresh = todos.state().data->notes.front();
  fresh.id = "fresh";
  fresh.createdAt = DateTime::fromMicrosecondsSinceEpoch(500'000'000, true);
  putNote("fresh", noteDoc("u1", "COMPLETED", 500, todoOutputs("COMPLETED")));
  todos.takeOver({fresh});
  putNote("fresh", noteDoc("u1", "ARCHIVED", 500, todoOutputs("COMPLETED")));
  loop_.runPending();
  EXPECT_EQ(todos.state().data->notes.size(), 11u);
  EXPECT_NE(ids().front(), "fresh");

  // With fewer notes than a page, the page is the whole list: nothing else is kept.
  for (const char* id : {"t11", "t10"}) putNote(id, noteDoc("u1", "ARCHIVED", 100, todoOutputs("COMPLETED")));
  loop_.runPending();
  EXPECT_EQ(ids(), (std::vector<std::string>{"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1"}));
  EXPECT_FALSE(todos.state().data->hasMore);
}

}  // namespace
}  // namespace tess::app::test
