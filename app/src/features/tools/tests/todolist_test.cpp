// The to-do page: the display order, a save that fails and rolls back, saves of one note sent one
// after the other with the latest list, a note shared with the user, the add and edit dialogs and
// a confirmed swipe.
#include <gtest/gtest.h>

#include "tools_test_support.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/tools/todolist.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/toolkit/input.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace tools_test;
using TodoJson = nlohmann::json;
using TodoOJson = nlohmann::ordered_json;

// Stands in for the app's navigation so that a confirmation needs no dialog on screen. It records
// each title asked and replies at once with a preset answer; its remaining methods do nothing or
// return empty results.
class ConfirmingNavigation : public RootNavigation {
 public:
  BuildContext* rootContext() override { return nullptr; }
  std::optional<std::string> currentPath() override { return std::nullopt; }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest request) override {
    asked.push_back(request.title);
    // The future is complete when it is returned, so the code waiting for the user can go on
    // without a separate tap.
    return Future<std::optional<bool>>::value(answer);
  }
  void pushNamed(const std::string&, std::map<std::string, std::string>, std::map<std::string, std::string>) override {}
  void popToRoot() override {}
  void goHome() override {}
  Future<void> endOfFrame() override { return Future<void>::value(); }
  std::vector<std::string> asked;
  // The default confirms each question. Setting it to false before the gesture would play a user
  // who cancels.
  bool answer = true;
};

TodoJson todoItem(std::string id, std::string task, bool done = false) {
  return TodoJson{{"id", id}, {"task", task}, {"completed", done}, {"priority", "low"}};
}

// Null items leave the data out entirely, while an empty array keeps data with no entries, and the
// page shows these differently. The state argument belongs to the to-do output; the note itself
// stays COMPLETED. An owner other than "u1" makes the note a shared one.
TodoJson todoNote(TodoJson items, std::string owner = "u1", std::string state = "COMPLETED") {
  TodoJson out{{"state", state}};
  if (!items.is_null()) out["data"] = TodoJson{{"todo_items", items}, {"language", "en"}};
  return TodoJson{{"user_id", owner}, {"state", "COMPLETED"}, {"input", {{"type", "text"}, {"content", "x"}}},
              {"outputs", {{"TODOLIST", out}}}};
}

TEST(TodoOrderTest, OpenItemsFirstEachInStoredOrder) {
  // The finished item B is stored between two open ones, so sorting has to move it behind C
  // without swapping A and C.
  std::vector<TodolistItem> items{{"a", "A", false, {}}, {"b", "B", true, {}}, {"c", "C", false, {}}};
  std::vector<std::string> ids;
  for (const auto& i : sortTodoItems(items)) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b"}));
  // A list has the same order as itself, but a, b, c against the sorted a, c, b does not.
  EXPECT_TRUE(sameTodoOrder(items, items));
  EXPECT_FALSE(sameTodoOrder(items, sortTodoItems(items)));
  // The enumerator cannot be called delete, a C++ keyword, so its name and the action string
  // differ.
  EXPECT_EQ(todolistMutationActionName(TodolistMutationAction::remove), "delete");
}

class TodolistPageTest : public ::testing::Test {
 protected:
  // The note is stored before the page is shown, so the first build already finds it. A later
  // change to the same note needs only h.store, with the page left open.
  void open(TodoJson note) {
    h.store(note);
    h.show([](BuildContext&) { return NoteTodolistPage("n1"); });
  }
  // Reads the value given to the checkbox widget, which is what the user sees and may be ahead of
  // what has been saved.
  bool checked(const std::string& id) {
    return h.t.widget<ReusableCheckbox>(find::byKey(ValueKey("todo_check_" + id))).args.value;
  }
  TodoOJson savedItem(std::size_t call, const std::string& id) {
    std::size_t n = 0;
    for (const auto& c : h.functions->calls) {
      // The short circuit keeps n from counting calls to other functions. For call = 1 the first
      // save gives 0 != 1 and is skipped with n now 1, and the second save matches.
      if (c.first != "updateNoteTodolist" || n++ != call) continue;
      for (const auto& i : c.second["todo_items"])
        if (i["id"] == id) return i;
    }
    // A missing call or id yields a null value, so a comparison with true or false fails the test
    // in the normal way.
    return TodoOJson();
  }
  // Has to stay above h, because members are set up in order of declaration and the harness takes
  // this pointer. Sharing it lets a test read asked while the page uses the same object.
  std::shared_ptr<ConfirmingNavigation> navigation = std::make_shared<ConfirmingNavigation>();
  ToolsHarness h{{}, {rootNavigationProvider.overrideWithValue(std::shared_ptr<RootNavigation>(navigation))}};
};

TEST_F(TodolistPageTest, FailedToggleRollsBackWithTheFailureEvent) {
  h.functions->handlers["updateNoteTodolist"] = [](const TodoOJson&) { return TodoOJson{{"success", false}}; };
  h.functions->held.insert("updateNoteTodolist");
  open(todoNote(TodoJson::array({todoItem("a", "Call Ana"), todoItem("b", "Send deck")})));
  h.t.tap(find::byKey(ValueKey("todo_row_a")));
  h.t.pump();
  EXPECT_TRUE(checked("a"));  // at once
  // The answer carries no error text, which is why the event below reports "Unknown error".
  h.functions->release(TodoOJson{{"success", false}});
  h.t.pump();
  EXPECT_FALSE(checked("a"));  // rolled back
  const auto names = h.eventNames();
  // Stops the test here if events are missing, since reading the first or last entry of an empty
  // list would be undefined.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "todo_list_pressed");
  EXPECT_EQ(h.events.back().name(), "todolist_update_failed");
  EXPECT_EQ(h.events.back().parametersOrEmpty()["error"], "Unknown error");
  EXPECT_EQ(h.events.back().parametersOrEmpty()["action"], "toggle");
}

TEST_F(TodolistPageTest, SavesOfOneNoteRunInTurnWithTheLatestList) {
  h.functions->held.insert("updateNoteTodolist");
  open(todoNote(TodoJson::array({todoItem("a", "Call Ana"), todoItem("b", "Send deck")})));
  h.t.tap(find::byKey(ValueKey("todo_row_a")));
  h.t.pump();
  h.t.tap(find::byKey(ValueKey("todo_row_b")));
  h.t.pump();
  EXPECT_EQ(h.functions->count("updateNoteTodolist"), 1u);  // the second waits for the first
  h.functions->release(TodoOJson{{"success", true}});
  h.t.pump();
  // The waiting save goes out by itself once the first has ended, with no further tap.
  ASSERT_EQ(h.functions->count("updateNoteTodolist"), 2u);
  EXPECT_EQ(savedItem(1, "a")["completed"], true);  // the later save carries both changes
  EXPECT_EQ(savedItem(1, "b")["completed"], true);
  h.functions->release(TodoOJson{{"success", true}});
  h.t.pump();
  EXPECT_TRUE(checked("a"));
  EXPECT_TRUE(checked("b"));
}

TEST_F(TodolistPageTest, AnOlderFailureDoesNotUndoANewerChange) {
  h.functions->held.insert("updateNoteTodolist");
  open(todoNote(TodoJson::array({todoItem("a", "Call Ana")})));
  h.t.tap(find::byKey(ValueKey("todo_row_a")));
  h.t.pump();
  // The second tap opens the item again while the save of the first is still pending, so a
  // completed list is on its way and an open one is waiting.
  h.t.tap(find::byKey(ValueKey("todo_row_a")));
  h.t.pump();
  EXPECT_FALSE(checked("a"));
  h.functions->release(TodoOJson{{"success", false}, {"error", "busy"}});
  h.t.pump();
  EXPECT_FALSE(checked("a"));  // the second change stands
  // The waiting save was sent even though the one before it failed, so one failure does not block
  // the saves behind it.
  EXPECT_EQ(savedItem(1, "a")["completed"], false);
  h.functions->release(TodoOJson{{"success", true}});
  h.t.pump();
  EXPECT_FALSE(checked("a"));
  const auto names = h.eventNames();
  // Only the first save failed. The failure is still logged although a newer change had already
  // replaced it on screen.
  EXPECT_EQ(std::count(names.begin(), names.end(), "todolist_update_failed"), 1);
}

TEST_F(TodolistPageTest, SharedNoteLogsTheTickButChangesNothing) {
  // The owner differs from the default "u1", which makes the list read-only: the press is logged,
  // but neither the checkbox nor the back end changes.
  open(todoNote(TodoJson::array({todoItem("a", "Call Ana")}), "someone_else"));
  h.t.tap(find::byKey(ValueKey("todo_row_a")));
  h.t.pump();
  EXPECT_FALSE(checked("a"));
  EXPECT_EQ(h.functions->count("updateNoteTodolist"), 0u);
  EXPECT_EQ(h.eventNames(), (std::vector<std::string>{"todo_list_pressed"}));
  // A swipe is never offered for deletion there: no confirmation, the row stays.
  h.t.fling(find::byKey(ValueKey("todo_row_a")), Offset{-300, 0}, 1500);
  h.t.pumpAndSettle();
  EXPECT_TRUE(navigation->asked.empty());
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("todo_row_a"))));
}

TEST_F(TodolistPageTest, AddTrimsEditIgnoresTheSameTextAndASwipeDeletesAfterConfirming) {
  open(todoNote(TodoJson::array({todoItem("a", "Call Ana")})));
  h.t.tap(find::byKey(ValueKey("todolist_add")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("New Todo")));
  h.t.enterText(find::byKey(ValueKey("todo_text_field")), "   ");
  h.t.pump();
  h.t.tap(find::byKey(ValueKey("todo_dialog_confirm")));  // only spaces: disabled
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("todo_text_dialog"))));
  h.t.enterText(find::byKey(ValueKey("todo_text_field")), "  Buy milk  ");
  h.t.pump();
  h.t.tap(find::byKey(ValueKey("todo_dialog_confirm")));
  h.t.pumpAndSettle();
  ASSERT_EQ(h.functions->count("updateNoteTodolist"), 1u);
  // This refers into the recorded calls, so it is read here, before the next save adds another
  // one.
  const TodoOJson& items = h.functions->calls.back().second["todo_items"];
  // A save sends the whole list and not just the new item. The new one comes last, trimmed, open
  // and with low priority.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["task"], "Buy milk");
  EXPECT_EQ(items[1]["priority"], "low");
  EXPECT_EQ(items[1]["completed"], false);
  EXPECT_TRUE(h.t.any(find::text("Buy milk")));

  h.t.longPress(find::byKey(ValueKey("todo_row_a")));
  h.t.pump();
  EXPECT_TRUE(h.t.any(find::text("Edit Todo")));
  // The dialog opens with the current text, so confirming at once changes nothing. It must close
  // without a save, and the count stays at 1.
  h.t.tap(find::byKey(ValueKey("todo_dialog_confirm")));  // the same text
  h.t.pumpAndSettle();
  EXPECT_EQ(h.functions->count("updateNoteTodolist"), 1u);

  h.t.fling(find::byKey(ValueKey("todo_row_a")), Offset{-300, 0}, 1500);
  h.t.pumpAndSettle();
  // The swipe asks first and the preset answer confirms, so the row goes and a second save carries
  // the one item that is left.
  EXPECT_EQ(navigation->asked, (std::vector<std::string>{"Delete Todo"}));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("todo_row_a"))));
  ASSERT_EQ(h.functions->count("updateNoteTodolist"), 2u);
  EXPECT_EQ(h.functions->calls.back().second["todo_items"].size(), 1u);
  EXPECT_EQ(h.eventNames().back(), "todo_list_deleted");
}

TEST_F(TodolistPageTest, ProcessingEmptyAndMissingStates) {
  // An output that has not started yet counts as processing too. Adding is not offered then, as
  // there is no list to add to.
  open(todoNote(TodoJson(), "u1", "INITIAL"));
  EXPECT_TRUE(h.t.any(find::byKey(ValueKey("todolist_processing"))));
  EXPECT_FALSE(h.t.any(find::byKey(ValueKey("todolist_add"))));
  // A finished but empty list invites the user to add something, while the finished output without
  // data further down is reported as missing.
  h.store(todoNote(TodoJson::array()));
  EXPECT_TRUE(h.t.any(find::text("No todos yet")));
  h.store(todoNote(TodoJson()));
  EXPECT_TRUE(h.t.any(find::text("No todolist data available")));
}

}  // namespace
}  // namespace tess::app
