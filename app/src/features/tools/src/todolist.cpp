// The to-do page of a note: ticks, additions, edits and deletions shown at once on the live note
// and saved as the whole list, one save of a note after the other; the list whose rows slide to
// their new places; the text dialog, the row and the empty state.
#include "tess/app/ui_kit/utils/glide.hpp"
#include "tess/app/features/tools/todolist.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "tools_support.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/records/shared_json.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/controls/toggles.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/directionality.hpp"
#include "tess/toolkit/dismissible.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace tools;

// The names go into the failure event and the text of the recorded error. The remove action is
// spelled "delete" there, so the text differs from the enumerator.
std::string_view todolistMutationActionName(TodolistMutationAction action) {
  switch (action) {
    case TodolistMutationAction::add: return "add";
    case TodolistMutationAction::edit: return "edit";
    case TodolistMutationAction::remove: return "delete";
    case TodolistMutationAction::toggle: return "toggle";
  }
  // Reached when the value matches none of the four cases; it also gives the function a return on
  // that path.
  return "";
}

// Open tasks come first, completed ones after. The partition is stable, so both groups keep their
// incoming order: A open, B done, C open, D done becomes A, C, B, D. The input is copied, not
// reordered, so the order in the note itself is untouched.
std::vector<TodolistItem> sortTodoItems(const std::vector<TodolistItem>& items) {
  std::vector<TodolistItem> out = items;
  std::stable_partition(out.begin(), out.end(), [](const TodolistItem& i) { return !i.completed; });
  return out;
}

// Compares ids alone. A changed task text or tick that leaves the rows in place counts as the same
// order. The size test has to come first, because this form of std::equal reads as many elements
// from b as a holds.
bool sameTodoOrder(const std::vector<TodolistItem>& a, const std::vector<TodolistItem>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const TodolistItem& x, const TodolistItem& y) { return x.id == y.id; });
}

namespace {

// Gives nothing both when the note has no to-do output and when its data can't be read. A readable
// list without items comes back as an empty vector instead, so callers can tell "no list" from
// "nothing left in the list".
std::optional<std::vector<TodolistItem>> todoItemsOf(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::todolist);
  if (!out) return std::nullopt;
  try {
    if (auto data = todolistData(*out)) return data->items;
  } catch (...) {
  }
  return std::nullopt;
}

// The saves of each note, one after the other: the tail of each note's chain.
struct TodolistSaveQueue {
  // Keyed by note id, so saves of different notes don't wait for one another.
  std::map<std::string, Future<void>> tails;
  // The save before this one; `done` becomes the note's tail.
  Future<void> enqueue(const std::string& noteId, Future<void> done) {
    // The old tail is copied out before the new one replaces it. With saves A, B and C of one
    // note, B gets A's future and C gets B's, which makes a chain. The first save of a note gets a
    // future that is already complete.
    auto it = tails.find(noteId);
    Future<void> previous = it == tails.end() ? Future<void>::value() : it->second;
    tails.insert_or_assign(noteId, std::move(done));
    return previous;
  }
};
// The queue is held by the provider container, so callers that share a container also share the
// chains. A queue made per page would let two pages save the same note at once.
const Provider<std::shared_ptr<TodolistSaveQueue>> todolistSaveQueueProvider(
    [](Ref&) { return std::make_shared<TodolistSaveQueue>(); }, {.name = "todolistSaveQueueProvider"});

}  // namespace

// Applies the change locally, waits its turn in the note's queue, then saves the whole list and
// undoes the change if the save failed. The mutation is taken by value because it has to outlive
// the waits; the container is a plain pointer and must stay alive until the coroutine ends.
Future<void> runTodolistMutation(TodolistMutation m, ProviderContainer* container) {
  // A null handle means there is no live note to work on. The save still runs then, with the
  // fallback items and without versions or marks.
  std::shared_ptr<SingleNote> handle = container->read(singleNoteFamilyProvider)->find(m.noteId);
  // The number is drawn before the change is applied and kept for the end, where it tells whether
  // a later change of the same item has come in meanwhile.
  const std::int64_t version = handle ? handle->nextTodolistVersion(m.itemId) : 0;
  // Nothing is awaited before this line, so the user sees the change without waiting for earlier
  // saves.
  if (m.apply) m.apply();
  if (handle) handle->markTodolistMutationStarted(m.itemId);
  auto queue = container->read(todolistSaveQueueProvider);
  Completer<void> done;
  // The place in the queue is taken before the first wait. If it came after, two changes made in
  // quick succession could both see the same predecessor and save side by side.
  Future<void> previous = queue->enqueue(m.noteId, done.future());
  // An error out of the wait is swallowed, so trouble with the earlier save doesn't keep this one
  // from being sent.
  try {
    co_await previous;
  } catch (...) {
  }
  // The list as it is now on this device: this change and every one made before it.
  std::vector<TodolistItem> items = m.fallbackItems;
  // Read after the wait, not before it. If a tick and an addition are made while an older save is
  // running, the tick's save already carries the addition too. An empty live list is used as it
  // is; the fallback serves when there is no live note or its list can't be read.
  if (handle && handle->state().note)
    if (auto now = todoItemsOf(*handle->state().note)) items = *now;
  // Stays empty on success. From here on, having a value is the sign of failure, whether the
  // repository refused the save or something was thrown.
  std::optional<std::string> failure;
  try {
    RepositoryResponse response = co_await container->read(notesControllerProvider)->updateNoteTodolist(items, m.noteId);
    // A missing or empty error text still has to count as a failure, so it is replaced by a fixed
    // one.
    if (!response.success) failure = response.error && !response.error->empty() ? *response.error : "Unknown error";
  } catch (...) {
    failure = errorText(std::current_exception());
    // Reporting has its own guard. An exception from it would otherwise leave the coroutine before
    // the future is completed, and the saves queued behind this one would be held up.
    try {
      recordError(std::current_exception(), StackTrace{},
                  std::string(todolistMutationActionName(m.action)) + " todolist item failed");
    } catch (...) {
    }
  }
  // Completed after a failed save as well as a good one, since the next save of this note is
  // waiting on it.
  done.complete();
  // Pairs with the start mark above, so it comes before the early return and runs for both
  // outcomes.
  if (handle) handle->markTodolistMutationFinished(m.itemId);
  if (!failure) co_return;
  container->read(noteDetailEventSinkProvider)(
      NoteEvents::todolistUpdateFailed(m.noteId, m.itemId, std::string(todolistMutationActionName(m.action)), *failure));
  // An older failure must not undo a newer change. If an item is ticked and then edited, and the
  // tick's save fails, the tick's version is no longer the latest; putting back its old copy would
  // wipe out the edit, so the revert is skipped. The message below is shown in either case.
  if ((!handle || handle->isLatestTodolistVersion(m.itemId, version)) && m.revert) m.revert();
  container->read(globalNotificationManagerProvider)->showError(m.failureMessage);
}


// ------------------------------------------------------------------------------ dialog

namespace {

const Color kSystemBlue = Color(0xFF007AFF);
const Color kSystemGrey = Color(0xFF8E8E93);

// Holds nothing but the arguments; the text being typed lives in the state. The dialog doesn't
// close itself: cancelling and submitting are callbacks, and the owner decides what they do.
class TodoTextDialogWidget : public StatefulWidget {
 public:
  explicit TodoTextDialogWidget(TodoTextDialogArgs a) : StatefulWidget(ValueKey("todo_text_dialog")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  TodoTextDialogArgs args;
};

class TodoTextDialogState : public State<TodoTextDialogWidget> {
 public:
  void initState() override {
    State::initState();
    // Fills the field once, when the state is created. Doing it in build would overwrite the
    // user's typing at each rebuild.
    controller_.setText(widget().args.initialText.value_or(""));
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& c = palette(context);
    const auto& a = widget().args;
    // Decides just the colour of the confirm label. The button stays tappable on blank text, and
    // handleSubmit turns such a tap away. The field's onChanged rebuilds the dialog, so the colour
    // follows the typing.
    const bool canSubmit = !trimmed(controller_.text()).empty();
    // Builds either button; both are wrapped in Expanded and so share the row's width equally.
    auto action = [&](Key key, const std::string& label, Color color, bool bold, std::function<void()> onTap) {
      return Expanded(GestureDetector(
          {.onTap = std::move(onTap),
           .child = Container({.key = std::move(key),
                               .alignment = Alignment::center(),
                               .padding = EdgeInsets::symmetric(8, 12),
                               .child = Text(label, {.style = TextStyle{.fontSize = 17,
                                                                        .fontWeight = bold ? FontWeight::w600 : FontWeight::w400,
                                                                        .color = color}})})}));
    };
    return Center(Container(
        {.padding = EdgeInsets::fromLTRB(16, 20, 16, 8),
         .decoration = BoxDecoration{.color = c.backgroundElevated, .borderRadius = BorderRadius::circular(14)},
         .width = 280,
         .child = Column({.mainAxisSize = MainAxisSize::min,
                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                          .children = {Text(a.title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                                         .color = c.textPrimary},
                                                      .textAlign = TextAlign::center}),
                                       SizedBox({.height = 16}),
                                       TextField({.key = ValueKey("todo_text_field"),
                                                  .controller = &controller_,
                                                  .decoration = {.hintText = a.placeholder},
                                                  .autofocus = true,
                                                  .textInputAction = TextInputAction::done,
                                                  .onChanged = [this](const std::string&) { setState(); },
                                                  .onSubmitted = [this](const std::string& text) {
                                                    // The keyboard's done key takes this path instead of
                                                    // handleSubmit, so it needs the same blank test. The
                                                    // text is passed on as typed, with its outer spaces.
                                                    if (!trimmed(text).empty() && widget().args.onSubmit)
                                                      widget().args.onSubmit(text);
                                                  }}),
                                       SizedBox({.height = 12}),
                                       Row({.children = {action(ValueKey("todo_dialog_cancel"), a.cancelLabel, kSystemBlue, true,
                                                                a.onCancel),
                                                         action(ValueKey("todo_dialog_confirm"), a.confirmLabel,
                                                                canSubmit ? kSystemBlue : kSystemGrey, false,
                                                                [this] { handleSubmit(); })}})}})}));
  }

 private:
  void handleSubmit() {
    // Blank input is ignored and the dialog stays open, so the user can go on typing.
    if (trimmed(controller_.text()).empty()) return;
    if (widget().args.onSubmit) widget().args.onSubmit(controller_.text());
  }
  // Cuts spaces, tabs and line ends from both ends, leaving inner ones alone. For two spaces, "buy
  // milk" and one more space, the first kept index is 2 and the last is 9, so 9 - 2 + 1 = 8
  // characters remain.
  static std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text made up of nothing but white space has no first character to keep; passing npos on to
    // substr would throw.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  }
  // The field is given this object's address, so it belongs to the state and keeps the text across
  // rebuilds.
  TextEditingController controller_;
};

std::unique_ptr<StateBase> TodoTextDialogWidget::createState() const { return std::make_unique<TodoTextDialogState>(); }

// Follows the same rule as the dialog's blank test. The page needs it because the dialog hands
// over the text untrimmed.
std::string trimmedTask(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

WidgetPtr TodoTextDialog(TodoTextDialogArgs args) { return TodoTextDialogWidget(std::move(args)); }

// Yields the submitted text, or no value when the dialog is closed through cancel. The text may
// still have spaces at its ends, so callers trim it.
Future<std::optional<std::string>> showTodoTextDialog(BuildContext& context, std::string title, std::string confirm,
                                                      std::string cancel, std::string placeholder,
                                                      std::optional<std::string> initial) {
  // The strings are captured by value, since the builder runs later, when the caller's arguments
  // may be gone.
  return showDialog<std::string>(context, [=](BuildContext& dialog) -> WidgetPtr {
    // Both callbacks pop through the dialog's own context, not the caller's. The popped std::any
    // holds a std::string, the type showDialog is asked for here.
    BuildContext* d = &dialog;
    return TodoTextDialog({.title = title,
                           .confirmLabel = confirm,
                           .cancelLabel = cancel,
                           .placeholder = placeholder,
                           .initialText = initial,
                           .onCancel = [d] { Navigator::of(*d).pop(); },
                           .onSubmit = [d](const std::string& text) { Navigator::of(*d).pop(std::any(text)); }});
  });
}

// ------------------------------------------------------------------------------ row and empty state

WidgetPtr TodolistItemWidget(TodolistItem item, std::function<void(const TodolistItem&)> onTap,
                             std::function<void()> onLongPress) {
  // Builder supplies a context below the caller's for looking up the palette. The item is captured
  // by value, so a tap reports the item as it was drawn, even if the list has changed since.
  return Builder([item, onTap, onLongPress](BuildContext& context) -> WidgetPtr {
    const auto& c = palette(context);
    // One detector serves the whole row. The checkbox merely shows the state: it ignores pointers,
    // so a tap on it is handled as a tap on the row. The rule below the row starts at 16 + 24 + 12
    // = 52, in line with the task text and not with the checkbox.
    return GestureDetector(
        {.onTap = [item, onTap] {
           if (onTap) onTap(item);
         },
         .onLongPress = onLongPress,
         // As wide as the list, whatever the length of its task (a short task's rule still ends
         // at the list's edge).
         .child = Container(
             {.key = ValueKey("todo_row_" + item.id),
              .color = Color(0x00000000),
              .width = std::numeric_limits<double>::infinity(),
              .child = Column(
                  {.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {Padding(EdgeInsets::symmetric(16, 12),
                                        Row({.crossAxisAlignment = CrossAxisAlignment::start,
                                             .spacing = 12,
                                             .children = {IgnorePointer(ReusableCheckbox({.key = ValueKey("todo_check_" + item.id),
                                                                                          .value = item.completed})),
                                                          Expanded(Padding(EdgeInsets::fromLTRB(0, 2, 0, 0),
                                                                           Text(item.task, {.style = TextStyle{
                                                                                                .fontSize = 16,
                                                                                                .color = item.completed
                                                                                                             ? c.textSecondary
                                                                                                             : c.textPrimary,
                                                                                                .decoration =
                                                                                                    item.completed
                                                                                                        ? TextDecoration::lineThrough
                                                                                                        : TextDecoration::none}})))}})),
                                Padding(EdgeInsets::fromLTRB(16 + 24 + 12, 0, 16, 0),
                                        Container({.color = c.borderDefault, .height = 1}))}})})});
  });
}

// The two spacers split the free height 2 to 3, which puts the icon and texts a little above the
// middle and pushes the button to the bottom. With 500 to spare, 200 goes above the block and 300
// between the texts and the button.
WidgetPtr EmptyTodolistState(std::function<void()> onAdd) {
  return Builder([onAdd](BuildContext& context) -> WidgetPtr {
    const auto& c = palette(context);
    const auto& l = toolText(context);
    return SafeArea({.child = Column(
                         {.key = ValueKey("todolist_empty"),
                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                          .children = {Spacer(2),
                                       Center(Container({.alignment = Alignment::center(),
                                                         .decoration = BoxDecoration{.border = Border::all(1.5, c.borderDefault),
                                                                                     .shape = BoxShape::circle},
                                                         .width = 64,
                                                         .height = 64,
                                                         .child = toolIcon("check-circle", 32, c.brandIcon, "fill")})),
                                       SizedBox({.height = 24}),
                                       Padding(EdgeInsets::symmetric(40, 0),
                                               Text(l.todolist_empty_title(),
                                                    {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600,
                                                                        .color = c.textPrimary},
                                                     .textAlign = TextAlign::center})),
                                       SizedBox({.height = 8}),
                                       Padding(EdgeInsets::symmetric(40, 0),
                                               Text(l.todolist_empty_subtitle(),
                                                    {.style = TextStyle{.fontSize = 15, .color = c.textSecondary},
                                                     .textAlign = TextAlign::center})),
                                       Spacer(3),
                                       Padding(EdgeInsets::symmetric(16, 0),
                                               ReusableElevatedButton({.key = ValueKey("todolist_empty_add"),
                                                                       .onPressed = onAdd,
                                                                       .label = l.todolist_empty_cta(),
                                                                       .icon = toolIcon("plus", 20, c.onBrandSolid),
                                                                       .isExpanded = true})),
                                       SizedBox({.height = 12})}})});
  });
}

// ------------------------------------------------------------------------------ animated list

namespace {

// Stands in for the height of a row that hasn't been laid out yet. Once a row has reported its
// size, the measured value is used.
constexpr double kAssumedRowHeight = 49;

// The key is the same for each instance, so a rebuild of the page updates the existing state. That
// state remembers the previous order, and without it there would be nothing to slide from.
class AnimatedTodoListWidget : public StatefulWidget {
 public:
  explicit AnimatedTodoListWidget(AnimatedTodoListArgs a) : StatefulWidget(ValueKey("animated_todo_list")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  AnimatedTodoListArgs args;
};

// Rows keep their place by id; when the order changes, every row that moved by a pixel or more
// is drawn at its old place and glides to the new one (320 ms, ease-out cubic). Places come
// from the rows' laid-out heights. At most three order changes before a frame are animated.
class AnimatedTodoListState : public State<AnimatedTodoListWidget> {
 public:
  // The first list is simply shown in its place; slides come from didUpdate alone.
  void initState() override {
    State::initState();
    shown_ = sortTodoItems(widget().args.items);
  }
  void dispose() override {
    *alive_ = false;
    State::dispose();
  }

  // Sorts the new items, works out where the rows stood and where they will stand, and notes an
  // offset for those that moved. Build then turns these offsets into glides.
  void didUpdate(const AnimatedTodoListWidget&) override {
    std::vector<TodolistItem> next = sortTodoItems(widget().args.items);
    // The new items are still taken over here, because a task's text or tick may have changed
    // although no row moves.
    if (sameTodoOrder(shown_, next)) {
      shown_ = std::move(next);
      return;
    }
    // Has to be computed before shown_ is replaced. Both sets of places use the same stored
    // heights, so their difference comes from the order alone.
    const std::map<std::string, double> before = tops(shown_);
    shown_ = std::move(next);
    const std::map<std::string, double> after = tops(shown_);
    // The fourth order change before the counter is cleared takes the new order without adding
    // slides and starts the count again.
    if (++passes_ > 3) {
      passes_ = 0;
      return;
    }
    // Walks the new places. A removed row isn't among them, and an added row has no old place, so
    // neither gets a slide from here.
    for (const auto& [id, top] : after) {
      auto it = before.find(id);
      if (it == before.end()) continue;
      // Old place minus new one. With A, B and C at 0, 49 and 98, ticking A gives B, C, A: B and C
      // get +49 and start lower, A gets -98 and starts higher.
      const double delta = it->second - top;
      if (std::abs(delta) >= 1) slides_[id] = {delta, ++serial_};
    }
    // The callback holds its own share of the flag, because it can run after this state is gone.
    auto alive = alive_;
    afterToolFrame([this, alive] {
      // The flag is tested first: mounted() reads this object, which may no longer exist once the
      // flag is false.
      if (*alive && mounted()) passes_ = 0;
    });
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& c = palette(context);
    const auto& a = widget().args;
    WidgetList rows;
    for (const TodolistItem& item : shown_) {
      // A long press edits. The callback and the item are copied into the closure, as it outlives
      // this build.
      WidgetPtr row = TodolistItemWidget(item, a.onToggle, [onEdit = a.onEdit, item] {
        if (onEdit) onEdit(item);
      });
      row = LayoutListener(
          [this, id = item.id](Size size) {
            // Stored without asking for a rebuild, since heights matter only when the order next
            // changes. A height of zero is ignored so that it can't replace a real measurement or
            // the assumed one.
            if (size.height > 0) heights_[id] = size.height;
          },
          row);
      // A swipe towards the start edge deletes. It runs in two steps: confirmDismiss may refuse,
      // and onDismissed reports the row once it is gone.
      row = Dismissible({.key = ValueKey("dismiss_" + item.id),
                         .child = row,
                         .background = Container({.alignment = Alignment::centerRight(),
                                                  .padding = EdgeInsets::fromLTRB(0, 0, 16, 0),
                                                  .color = c.errorSolid,
                                                  .child = toolIcon("trash", 22, c.onErrorSolid)}),
                         .confirmDismiss = [confirm = a.confirmDelete](DismissDirection) {
                           // Without a confirm callback the swipe is accepted straight away.
                           return confirm ? confirm() : Future<bool>::value(true);
                         },
                         .onDismissed = [onDelete = a.onDelete, item](DismissDirection) {
                           if (onDelete) onDelete(item);
                         },
                         .direction = DismissDirection::endToStart});
      auto slide = slides_.find(item.id);
      if (slide != slides_.end()) {
        // The serial is part of the key, so a new move gets a fresh glide from its own offset. A
        // rebuild for some other reason keeps the key, and the finished glide isn't replayed.
        row = glideIntoPlace(ValueKey("todo_slide_" + item.id + "_" + std::to_string(slide->second.serial)), slide->second.offset,
                             row);
      }
      // The outer key depends on the id alone. It keeps the row's identity steady while the
      // glide's key inside it changes.
      rows.push_back(KeyedSubtree(row, ValueKey("todo_item_" + item.id)));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = rows});
  }

 private:
  // Adds up the heights from the top, so a row's place is the sum of those before it. Rows of 60,
  // an unmeasured one and another of 49 give 0, 60 and 60 + 49 = 109.
  std::map<std::string, double> tops(const std::vector<TodolistItem>& items) const {
    std::map<std::string, double> out;
    double y = 0;
    for (const auto& item : items) {
      out[item.id] = y;
      auto h = heights_.find(item.id);
      y += h == heights_.end() ? kAssumedRowHeight : h->second;
    }
    return out;
  }

  // A positive offset means the row used to be further down and glides up; a negative one means it
  // glides down.
  struct Slide {
    double offset = 0;
    int serial = 0;
  };
  // The list in drawn order, open tasks first. It is also the "before" side of the next
  // comparison.
  std::vector<TodolistItem> shown_;
  // Last laid-out height by item id, filled in by the layout listeners in build.
  std::map<std::string, double> heights_;
  std::map<std::string, Slide> slides_;
  int passes_ = 0;
  // Shared by the rows and only counted up, so two moves of the same row get different glide keys.
  int serial_ = 0;
  // Set to false in dispose and shared with the after-frame callback, which can't ask a destroyed
  // state whether it is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> AnimatedTodoListWidget::createState() const { return std::make_unique<AnimatedTodoListState>(); }

}  // namespace

WidgetPtr AnimatedTodoList(AnimatedTodoListArgs args) { return AnimatedTodoListWidget(std::move(args)); }

// ------------------------------------------------------------------------------ the page

namespace {

// Works on its own copy of the note and returns it. A note without a to-do output comes back
// unchanged. The other fields of the list's data, such as its language, are kept; if the data
// can't be read, the items go into a default one.
Note withTodoItems(Note note, std::vector<TodolistItem> items) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::todolist);
  if (!out) return note;
  TodolistData data;
  try {
    if (auto d = todolistData(*out)) data = *d;
  } catch (...) {
  }
  data.items = std::move(items);
  // Copied before the set below, because out points into the note's own outputs, where that entry
  // is about to be replaced.
  BaseOutputData output = *out;
  output.data = SharedJson(data.toJson());
  note.outputs.set(NoteOutputType::todolist, std::move(output));
  return note;
}

// Draws the list from the watched note and turns taps, dialogs and swipes into calls of mutate.
// Each handler prepares a change in two forms: a function over a list, for a note kept on the
// page, and an apply and revert pair for the live note. The drawn list changes when the note does,
// not by hand.
class NoteTodolistPageState : public ToolNoteState<NoteTodolistPage> {
 public:

  WidgetPtr buildWithRef(BuildContext& context) override {
    const std::optional<Note> note = watch_.note();
    // The value is dropped; watching it makes the page rebuild when the signed-in user changes.
    ref().watch(authNotifierProvider);
    if (!note) return SizedBox::shrink();
    const auto& l = toolText(context);
    const BaseOutputData* out = note->outputFor(NoteOutputType::todolist);
    const bool processing = isOutputGenerating(*note, NoteOutputType::todolist);
    std::optional<TodolistData> data;
    // Data that can't be read leaves the optional empty, and the page falls through to the view
    // for a missing output.
    try {
      if (out) data = todolistData(*out);
    } catch (...) {
    }
    WidgetPtr body;
    // Tested before the data, so while a list is being generated the progress view takes the place
    // of an older one.
    if (processing) {
      body = OutputProcessingWidget(NoteOutputType::todolist, true, ValueKey("todolist_processing"), std::make_shared<const Note>(*note));
    } else if (!data) {
      body = NoOutputWidget(NoteOutputType::todolist);
    } else if (data->items.empty()) {
      body = EmptyTodolistState([this, items = data->items] { onAddTodo(items); });
    } else {
      // The closures below get their own copies. These become the handlers' shown argument, from
      // which the fallback for the save is made.
      const std::vector<TodolistItem> items = data->items;
      // May be null, and then nothing is added at the bottom. With an inset of 34 the padding is
      // 16 + 34 = 50, which lets the last row scroll clear of the edge.
      const MediaQueryData* mq = MediaQuery::maybeOf(context);
      body = SingleChildScrollView(
          {.key = ValueKey("todolist_scroll"), .controller = &scroll_, .physics = ScrollPhysics::always},
          Padding(EdgeInsets::fromLTRB(0, 8, 0, 16 + (mq ? mq->padding.bottom : 0)),
                  AnimatedTodoList({.items = items,
                                    .onToggle = [this, items](const TodolistItem& item) { onTodolistItemTap(items, item); },
                                    .onEdit = [this, items](const TodolistItem& item) { onEditTodo(items, item); },
                                    .confirmDelete = [this] { return confirmDeleteTodo(); },
                                    .onDelete = [this, items](const TodolistItem& item) { onDeleteTodo(items, item); }})));
    }
    // The direction follows the language of the list, not that of the app. The helper returns the
    // app's own TextDirection type, so it is mapped to the toolkit's.
    body = Directionality(RtlUtils::getTextDirection(data ? data->language : std::nullopt) == tess::app::TextDirection::rtl
                              ? ui::TextDirection::rtl
                              : ui::TextDirection::ltr,
                          body);
    WidgetList actions;
    // An empty list still gets both buttons; a missing, unreadable or still generating one gets
    // neither.
    if (data && !processing) {
      actions.push_back(NoteShareButton(*note, NoteOutputType::todolist, ValueKey("todolist_share")));
      actions.push_back(IconButtonContainer({.key = ValueKey("todolist_add"),
                                             .icon = "assets/icons/phosphor/regular/plus.svg",
                                             .onTap = [this, items = data->items] { onAddTodo(items); }}));
    }
    WidgetPtr page = toolPage(context, ValueKey("todolist_page"), toolAppBar(context, l.todolist(), std::move(actions)), body,
                              false);
    return scrollToTopStrip(context, page, [this] {
      // The controller has a client only while the scrolling list is on the page. In the empty and
      // processing views there is nothing to scroll.
      if (scroll_.hasClients()) scroll_.animateTo(0, 300);
    });
  }

 private:
  // A note shared with the user (not theirs) takes no change.
  bool readOnly() {
    const std::optional<Note> note = watch_.note();
    // Without a note there is no owner to compare with, so this isn't reported as read-only;
    // confirmDeleteTodo would go on to ask, while mutate finds nothing to change.
    if (!note) return false;
    // Read, not watched: this is called from event handlers, outside of build.
    const AuthUser& user = ProviderScope::containerOf(context()).read(authNotifierProvider);
    return isReadOnlyFor(*note, user ? std::optional<std::string>(user->uid) : std::nullopt);
  }

  // The common way out for the four kinds of change. With a live handle, apply and revert go to
  // runTodolistMutation; without one, change is run on the page's local note and nothing is saved.
  void mutate(TodolistMutationAction action, std::vector<TodolistItem> fallback, std::string itemId,
              std::function<std::vector<TodolistItem>(std::vector<TodolistItem>)> change, std::function<void()> apply,
              std::function<void()> revert) {
    if (readOnly()) return;
    if (!watch_.handle()) {
      // A sample note: the change stays on this page.
      if (auto note = watch_.note()) {
        // The change is run on the note's present items, not on the list captured when the rows
        // were drawn. If they can't be read, it starts from an empty list.
        watch_.setLocal(withTodoItems(*note, change(todoItemsOf(*note).value_or(std::vector<TodolistItem>{}))));
        setState();
      }
      return;
    }
    // The result is ignored on purpose: the coroutine reverts, logs and shows the message by
    // itself, and the page has nothing to wait for.
    runTodolistMutation({.action = action,
                         .fallbackItems = std::move(fallback),
                         .noteId = widget().id,
                         .apply = std::move(apply),
                         .revert = std::move(revert),
                         .itemId = std::move(itemId),
                         .failureMessage = toolText(context()).note_somethingWentWrong()},
                        &ProviderScope::containerOf(context()))
        .ignore();
  }

  void logEvent(const LoggingEvent& event) { ProviderScope::containerOf(context()).read(noteDetailEventSinkProvider)(event); }

  // Makes either half of an edit or a tick: given the new item it applies, given the old one it
  // reverts. The handle is captured now, so a revert that comes late goes to the same note and
  // doesn't need the page.
  std::function<void()> replace(TodolistItem item) {
    return [handle = watch_.handle(), item] {
      if (handle) handle->replaceTodolistItem(item);
    };
  }
  // The list form of replace, for a note without a handle. The first item with the id is swapped
  // in place, so the order stays; an unknown id leaves the list as it was.
  static std::function<std::vector<TodolistItem>(std::vector<TodolistItem>)> replacing(TodolistItem item) {
    return [item](std::vector<TodolistItem> items) {
      for (auto& i : items)
        if (i.id == item.id) {
          i = item;
          break;
        }
      return items;
    };
  }

  // Asks for the text first and builds the item only once there is an answer.
  void onAddTodo(std::vector<TodolistItem> shown) {
    const auto& l = toolText(context());
    auto alive = alive_;
    showTodoTextDialog(context(), l.new_todo(), l.textNote_create(), l.noteOptions_cancel(), l.new_todo())
        .then([this, alive, shown](const std::optional<std::string>& text) {
          // The dialog may be answered after the page is gone. The shared flag is read before
          // mounted(), which needs this object to exist.
          if (!text || !*alive || !mounted()) return;
          const std::string task = trimmedTask(*text);
          if (task.empty()) return;
          // The id is made here, so the event, the version, the addition and its undoing all refer
          // to the same item.
          TodolistItem item{.id = Uuid::v4(), .task = task, .completed = false, .priority = "low"};
          logEvent(NoteEvents::todoListAdded(widget().id, item.id));
          std::vector<TodolistItem> fallback = shown;
          fallback.push_back(item);
          // Taken once for both closures, so the undo removes the item from the very note it was
          // added to.
          auto handle = watch_.handle();
          mutate(TodolistMutationAction::add, fallback, item.id,
                 [item](std::vector<TodolistItem> items) {
                   items.push_back(item);
                   return items;
                 },
                 [handle, item] {
                   if (handle) handle->addTodolistItemOptimistically(item);
                 },
                 [handle, id = item.id] {
                   if (handle) handle->removeTodolistItemOptimistically(id);
                 });
        })
        .ignore();
  }

  // Opens the same dialog as an addition, prefilled with the present task.
  void onEditTodo(std::vector<TodolistItem> shown, TodolistItem item) {
    const auto& l = toolText(context());
    auto alive = alive_;
    showTodoTextDialog(context(), l.edit_todo(), l.noteOptions_save(), l.noteOptions_cancel(), l.new_todo(), item.task)
        .then([this, alive, shown, item](const std::optional<std::string>& text) {
          if (!text || !*alive || !mounted()) return;
          const std::string task = trimmedTask(*text);
          // Clearing the text doesn't delete the item. Text that is unchanged after trimming ends
          // here too: "buy milk" with a space added at the end causes neither an event nor a save.
          if (task.empty() || task == item.task) return;
          logEvent(NoteEvents::todoListEdited(widget().id, item.id));
          // Starting from a copy keeps the id, the tick and the priority; just the text is new.
          TodolistItem next = item;
          next.task = task;
          // The two lists of arguments mirror each other: the new item is applied, and the item
          // from before the edit is what a failed save puts back.
          mutate(TodolistMutationAction::edit, shown, item.id, replacing(next), replace(next), replace(item));
        })
        .ignore();
  }

  // The new tick is the opposite of the one drawn in the tapped row. The row moves to its group
  // when the changed note reaches the animated list, which sorts again.
  void onTodolistItemTap(std::vector<TodolistItem> shown, TodolistItem item) {
    TodolistItem next = item;
    next.completed = !item.completed;
    logEvent(NoteEvents::todoListPressed(widget().id, item.id, next.completed));
    mutate(TodolistMutationAction::toggle, shown, item.id, replacing(next), replace(next), replace(item));
  }

  // Asked before the row may go; a note the user may not change never offers it.
  Future<bool> confirmDeleteTodo() {
    // Answering no here keeps the row in place without showing a dialog.
    if (readOnly()) return Future<bool>::value(false);
    const auto& l = toolText(context());
    auto navigation = ProviderScope::containerOf(context()).read(rootNavigationProvider);
    if (!navigation) return Future<bool>::value(false);
    // Closing the dialog without an answer gives no value, which counts as no.
    return navigation
        ->showGenericDialog({.actionText = l.noteOptions_delete(),
                             .title = l.delete_todo_dialog_title(),
                             .content = l.delete_todo_dialog_subtitle(),
                             .isDestructive = true,
                             .secondaryActionText = l.noteOptions_cancel()})
        .then([](const std::optional<bool>& answer) { return answer.value_or(false); });
  }

  // Runs once the swipe has been confirmed and the row is gone, so it doesn't ask again.
  void onDeleteTodo(std::vector<TodolistItem> shown, TodolistItem item) {
    logEvent(NoteEvents::todoListDeleted(widget().id, item.id));
    // Changes this function's own copy, which then serves as the fallback list without the deleted
    // item.
    std::erase_if(shown, [&](const TodolistItem& i) { return i.id == item.id; });
    auto handle = watch_.handle();
    // The apply step needs just the id, but the revert holds the whole item, since after the
    // removal the live note no longer has its text and tick.
    mutate(TodolistMutationAction::remove, shown, item.id,
           [id = item.id](std::vector<TodolistItem> items) {
             std::erase_if(items, [&](const TodolistItem& i) { return i.id == id; });
             return items;
           },
           [handle, id = item.id] {
             if (handle) handle->removeTodolistItemOptimistically(id);
           },
           [handle, item] {
             if (handle) handle->addTodolistItemOptimistically(item);
           });
  }

  // Owned by the page state, so the scroll view and the strip that scrolls to the top work on the
  // same position across rebuilds.
  ScrollController scroll_;
};

}  // namespace

std::unique_ptr<StateBase> NoteTodolistPage::createState() const { return std::make_unique<NoteTodolistPageState>(); }

}  // namespace tess::app
