#pragma once
// A note's to-do list: the page, its list whose rows slide when the order changes, the text
// dialog, the row and the empty state, and the save of one change with its rollback.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

enum class TodolistMutationAction { add, edit, remove, toggle };
std::string_view todolistMutationActionName(TodolistMutationAction action);  // "add", "edit", "delete", "toggle"

// Open items first, then completed ones, each in stored order.
std::vector<TodolistItem> sortTodoItems(const std::vector<TodolistItem>& items);
// Same length and the same item id at every position.
bool sameTodoOrder(const std::vector<TodolistItem>& a, const std::vector<TodolistItem>& b);

// One change of a note's list: `apply` shows it on the live note at once, then the note's whole
// list is saved. A failed save is logged, rolled back by `revert` while the change is still the
// item's latest, and reported in a banner. Saves of one note run one after the other, each
// sending the list as it is when its turn comes, so an older list never overwrites a newer one.
struct TodolistMutation {
  TodolistMutationAction action = TodolistMutationAction::toggle;
  std::vector<TodolistItem> fallbackItems;  // sent when the live note has no to-do list
  std::string noteId;
  std::function<void()> apply;
  std::function<void()> revert;
  std::string itemId;
  std::string failureMessage;  // the banner of a failed save ("Something went wrong")
};
Future<void> runTodolistMutation(TodolistMutation mutation, ProviderContainer* container);

// The text dialog of a new or edited item; completes with the text as typed (untrimmed), or
// none when cancelled or dismissed.
Future<std::optional<std::string>> showTodoTextDialog(ui::BuildContext& context, std::string title, std::string confirm,
                                                      std::string cancel, std::string placeholder,
                                                      std::optional<std::string> initial = std::nullopt);

struct TodoTextDialogArgs {
  std::string title;
  std::string confirmLabel;
  std::string cancelLabel;
  std::string placeholder;
  std::optional<std::string> initialText;
  std::function<void()> onCancel;
  std::function<void(const std::string&)> onSubmit;
};
ui::WidgetPtr TodoTextDialog(TodoTextDialogArgs args);

// One row: the checkbox and the task (struck through when done); a tap toggles, a long press edits.
ui::WidgetPtr TodolistItemWidget(TodolistItem item, std::function<void(const TodolistItem&)> onTap,
                                 std::function<void()> onLongPress);
ui::WidgetPtr EmptyTodolistState(std::function<void()> onAdd);

struct AnimatedTodoListArgs {
  std::vector<TodolistItem> items;  // stored order
  std::function<void(const TodolistItem&)> onToggle;
  std::function<void(const TodolistItem&)> onEdit;
  std::function<Future<bool>()> confirmDelete;
  std::function<void(const TodolistItem&)> onDelete;
};
ui::WidgetPtr AnimatedTodoList(AnimatedTodoListArgs args);

// The to-do page of a note.
class NoteTodolistPage : public ui::StatefulWidget {
 public:
  explicit NoteTodolistPage(std::string id, ui::Key key = {}) : StatefulWidget(std::move(key)), id(std::move(id)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
};

}  // namespace tess::app
