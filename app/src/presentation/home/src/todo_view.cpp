// The to-do tab: one collapsible section per note with a to-do list, its open items first; a tap
// ticks an item off, a long press edits it, a swipe toward the leading edge deletes it. Each
// section follows its live note; every change shows on it at once and is saved as the note's
// whole list (the note's to-do page's save, with its rollback when the save fails and no newer
// change of the same item followed). The rows are the to-do page's list, sliding when the order
// changes.
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include <tess/app/core/logging/events/note_events.hpp>
#include <tess/app/core/logging/logging_event.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/animated_size.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_sheets.hpp"
#include "home_support.hpp"
#include "tess/app/core/records/shared_json.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/tools/todolist.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// The notes whose sections are collapsed, for the whole run.
class TodoSectionCollapse : public Notifier<std::set<std::string>> {
 public:
  // Starts empty, so every section is expanded until it is tapped shut.
  std::set<std::string> build() override { return {}; }
  // Works on a copy of the set and hands the result to setState. erase returns the number of ids
  // it removed, so 0 means the note was not collapsed and its id goes in: {a} toggled with b gives
  // {a, b}, and toggled with b again gives {a}.
  void toggle(const std::string& noteId) {
    auto next = state();
    if (!next.erase(noteId)) next.insert(noteId);
    setState(std::move(next));
  }
};
const NotifierProvider<TodoSectionCollapse> todoSectionCollapseProvider({.name = "todoSectionCollapseProvider"});

// Returns an empty list in three cases that callers do not tell apart: the note has no to-do
// output, the output cannot be read as a to-do list, or the list has no items. The result is a
// copy, so callers may change it freely.
std::vector<TodolistItem> itemsOf(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::todolist);
  if (!out) return {};
  auto data = todolistData(*out);
  return data ? data->items : std::vector<TodolistItem>{};
}

// One note's section: its header, and its items as the note's to-do page lists them. It reads the
// note live (the page's note while the live one has none), so that a change shows at once and a
// snapshot that comes during a save keeps the changes still on their way.
class TodoSection : public StatefulWidget {
 public:
  TodoSection(Note note, Key key) : StatefulWidget(std::move(key)), note(std::move(note)) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
};

// Holds the subscription to one live note and turns row gestures into mutations of it. Nothing
// here stores the items: each build and each change takes them afresh from shown(), so the live
// note stays the single source.
class TodoSectionState : public ConsumerState<TodoSection> {
 public:
  void initState() override {
    ConsumerState<TodoSection>::initState();
    follow();
  }
  // Subscribes again only when the widget stands for another note. A new copy of the same note
  // needs nothing here, because shown() reads widget().note at each call.
  void didUpdate(const TodoSection& old) override {
    if (old.note.id != widget().note.id) follow();
  }
  // The flag is cleared first, so that a dialog answer or a note change arriving from now on
  // returns before it touches this object. The listener goes next, and the base class is torn down
  // last.
  void dispose() override {
    *alive_ = false;
    unfollow();
    ConsumerState<TodoSection>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const Note n = shown();
    const std::vector<TodolistItem> items = itemsOf(n);
    // Deleting the last item ends here: the live note then has an empty list and the section takes
    // no room, header included, even while the page's own copy of the note still has items.
    if (items.empty()) return SizedBox::shrink();
    const bool collapsed = ref().watch(todoSectionCollapseProvider).count(n.id) > 0;
    std::string title = n.title.value_or("");
    const auto first = title.find_first_not_of(" \t\n");
    // Trims the title by hand: for "  Shop \n" the first kept character is at 2 and the last at 5,
    // so substr(2, 4) gives "Shop". A missing, empty or all-blank title leaves first at npos and
    // gets the untitled label.
    title = first == std::string::npos ? l.note_untitledNote() : title.substr(first, title.find_last_not_of(" \t\n") - first + 1);
    WidgetList column{GestureDetector(
        {.onTap =
             [this, id = n.id, collapsed] {
               // Both id and collapsed were captured at build time. The collapsed value logged
               // below is therefore the state from before the tap, which is also whether the
               // section is open after it.
               HomePort& port = homePort(this->context());
               port.haptic(HomeHaptic::selection);
               ref().read(todoSectionCollapseProvider.notifier()).toggle(id);
               port.logEvent(NoteEvents::todoSectionToggledOnHome(id, collapsed));
             },
         .child = Container(
             {.key = ValueKey("todo-section-" + n.id),
              .padding = EdgeInsets::symmetric(4, 10),
              .child = Row({.spacing = 8,
                            .children = {Expanded(Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700,
                                                                                  .color = p.textPrimary},
                                                               .maxLines = 1,
                                                               .overflow = TextOverflow::ellipsis})),
                                         Text(todoHeaderDate(n.createdAt, l), {.style = TextStyle{.fontSize = 13, .color = p.textTertiary}}),
                                         // Down while collapsed, turned half a turn (up) while expanded.
                                         TransitionDecorator(std::chrono::milliseconds(300), Curves::easeInOut, {"transform"},
                                                             Transform::rotate(collapsed ? 0.0 : std::numbers::pi,
                                                                               SvgPicture::asset("assets/icons/phosphor/regular/caret-down.svg",
                                                                                                 {.key = ValueKey("todo-caret-" + n.id),
                                                                                                  .width = 16, .height = 16,
                                                                                                  .color = p.textSecondary})))}})})})};
    // The body fades and resizes as the section opens or closes.
    WidgetList body;
    if (!collapsed) {
      body.push_back(AnimatedTodoList({.items = items,
                                       .onToggle = [this](const TodolistItem& item) { toggle(item); },
                                       .onEdit = [this](const TodolistItem& item) { edit(item); },
                                       .confirmDelete = [this] { return confirmDelete(); },
                                       .onDelete = [this](const TodolistItem& item) { remove(item); }}));
      // The gap belongs to the body, so it goes away together with the list when the section is
      // collapsed.
      body.push_back(SizedBox({.height = 16}));
    }
    // This wrapper is added in both states under the same key. Adding it only for open sections
    // would leave nothing in place to animate between the list's height and zero.
    column.push_back(AnimatedSize(
        {.key = ValueKey("todo-section-body-" + n.id),
         .duration = std::chrono::milliseconds(220),
         .curve = Curves::easeInOut,
         .alignment = Alignment::topCenter(),
         .child = TransitionDecorator(std::chrono::milliseconds(220), Curves::easeInOut, {"opacity"},
                                      Opacity(collapsed ? 0.0 : 1.0,
                                              Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = body})))}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

 private:
  // Drops the former subscription before taking a new one, so at most one listener exists. Sample
  // notes get no handle: they are drawn from the widget's note, and mutate() does nothing for
  // them.
  void follow() {
    unfollow();
    const std::string id = widget().note.id;
    if (isSampleNoteId(id)) return;
    handle_ = ProviderScope::containerOf(context()).read(singleNoteFamilyProvider)->watch(id);
    // The listener copies the shared flag rather than reading it through this, so it can still be
    // checked once the state object is gone; hence also its place before mounted(). The new state
    // is not passed on, since the rebuild fetches it through shown().
    unlisten_ = handle_->addListener([this, alive = alive_](const SingleNote::State&) {
      if (*alive && mounted()) setState();
    });
  }
  // May be called with nothing to undo, as on the first follow(). The listener is removed while
  // handle_ still holds the note it was added to.
  void unfollow() {
    if (unlisten_) unlisten_();
    unlisten_ = nullptr;
    handle_.reset();
  }
  // The live note, or the page's while the live one has none.
  Note shown() const {
    // A handle alone is not enough, as its note can still be absent. The result is a copy, so a
    // build works on one unchanging snapshot.
    if (handle_ && handle_->state().note) return *handle_->state().note;
    return widget().note;
  }

  // "d MMM yyyy" with the month's abbreviation in the interface language.
  static std::string todoHeaderDate(DateTime t, const AppLocalizations& l) {
    const std::string months[] = {l.month_jan(), l.month_feb(), l.month_mar(), l.month_apr(), l.month_may(), l.month_jun(),
                                  l.month_jul(), l.month_aug(), l.month_sep(), l.month_oct(), l.month_nov(), l.month_dec()};
    // These values stand for whatever part of the date sscanf cannot read.
    int y = 1970, m = 1, d = 1;
    // Reads just the date part of the local time: "2024-03-07T10:15:00" gives 2024, 3 and 7, and
    // reading stops at the T. With English month names the header then shows "7 Mar 2024".
    std::sscanf(t.toLocal().toIso8601String().c_str(), "%d-%d-%d", &y, &m, &d);
    // The clamp keeps the index within 0 to 11 whatever month was read.
    return std::to_string(d) + " " + months[std::clamp(m, 1, 12) - 1] + " " + std::to_string(y);
  }

  // One change of the note's list through the note's own save: shown on the live note at once,
  // saved as the whole list, rolled back when the save fails and it is still the item's latest.
  void mutate(TodolistMutationAction action, std::vector<TodolistItem> fallback, std::string itemId, std::function<void()> apply,
              std::function<void()> revert) {
    // Without a live note there is nothing to apply the change to or roll it back on, so neither
    // closure is run and nothing is saved.
    if (!handle_) return;
    // The callers compute the fallback list from shown() before this call, so it is the old list
    // with just this one change made, not a list to which the change has already been applied.
    runTodolistMutation({.action = action,
                         .fallbackItems = std::move(fallback),
                         .noteId = widget().note.id,
                         .apply = std::move(apply),
                         .revert = std::move(revert),
                         .itemId = std::move(itemId),
                         .failureMessage = homeL10n(context()).note_somethingWentWrong()},
                        &ProviderScope::containerOf(context()))
        .ignore();
  }
  // The closure owns its own reference to the live note. A rollback that comes late thus reaches
  // the note that was changed, even if the section has since been disposed or follows another
  // note. It may be built with a null handle, because mutate() returns before running it.
  std::function<void()> replacing(TodolistItem item) const {
    return [handle = handle_, item] { handle->replaceTodolistItem(item); };
  }
  // Takes the list by value and leaves the caller's alone. Matching is by id, the order is kept,
  // and an id that is not in the list changes nothing.
  static std::vector<TodolistItem> replaced(std::vector<TodolistItem> items, const TodolistItem& item) {
    for (auto& i : items)
      if (i.id == item.id) i = item;
    return items;
  }

  // Builds the two sides of the change from one item: for an open item, next is completed and gets
  // applied, while the untouched item is what a rollback writes back. The haptic and the event
  // come before the save and do not depend on its outcome.
  void toggle(const TodolistItem& item) {
    TodolistItem next = item;
    next.completed = !item.completed;
    HomePort& port = homePort(context());
    port.haptic(HomeHaptic::selection);
    port.logEvent(NoteEvents::todoItemToggledOnHome(widget().note.id, item.id, next.completed));
    mutate(TodolistMutationAction::toggle, replaced(itemsOf(shown()), next), item.id, replacing(next), replacing(item));
  }

  void edit(const TodolistItem& item) {
    const auto& l = homeL10n(context());
    showTodoTextDialog(context(), l.edit_todo(), l.noteOptions_save(), l.noteOptions_cancel(), l.new_todo(), item.task)
        .then([this, alive = alive_, item](const std::optional<std::string>& text) {
          // No text means that the dialog gave no answer. The flag is tested before mounted(),
          // which is a call on this object and must not be made after it is gone.
          if (!text || !*alive || !mounted()) return;
          const std::string task = trimmed(*text);
          // Compared after trimming, so turning "Milk" into " Milk " counts as no change: no event
          // is logged and no save is started.
          if (task.empty() || task == item.task) return;
          homePort(context()).logEvent(NoteEvents::todoListEdited(widget().note.id, item.id));
          TodolistItem next = item;
          next.task = task;
          mutate(TodolistMutationAction::edit, replaced(itemsOf(shown()), next), item.id, replacing(next), replacing(item));
        })
        .ignore();
  }

  // Only asks the question. The row list receives this and remove() as separate callbacks, and
  // remove() itself asks nothing.
  Future<bool> confirmDelete() {
    const auto& l = homeL10n(context());
    return homePort(context()).confirmDestructive(l.delete_todo_dialog_title(), l.delete_todo_dialog_subtitle(),
                                                  l.noteOptions_delete(), l.noteOptions_cancel());
  }

  void remove(const TodolistItem& item) {
    homePort(context()).logEvent(NoteEvents::todoListDeleted(widget().note.id, item.id));
    std::vector<TodolistItem> rest = itemsOf(shown());
    // With items A, B and C, removing B leaves A and C as the list to save. The id decides, not
    // the position, since the live list may have changed since the row was built.
    std::erase_if(rest, [&](const TodolistItem& i) { return i.id == item.id; });
    // Applying needs only the id, but the rollback captures the whole item, because by then the
    // live list no longer holds its text and completed state.
    mutate(TodolistMutationAction::remove, std::move(rest), item.id,
           [handle = handle_, id = item.id] { handle->removeTodolistItemOptimistically(id); },
           [handle = handle_, item] { handle->addTodolistItemOptimistically(item); });
  }

  // Null for sample notes. The closures given to a mutation share ownership, so the live note can
  // outlast this section.
  std::shared_ptr<SingleNote> handle_;
  std::function<void()> unlisten_;
  // Shared with callbacks that can outlive this object, which is why it is not a plain bool
  // member: they would then read freed memory.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> TodoSection::createState() const { return std::make_unique<TodoSectionState>(); }

}  // namespace

WidgetPtr TodoView::build(BuildContext& context, WidgetRef& ref) const {
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  const HomeTodoNotesState& todos = ref.watch(typedPaginatedTodoNotesProvider);
  // Data is checked before the error, so a failure that leaves earlier notes in place keeps the
  // list on screen. The error text and the first spinner appear only while there is nothing to
  // show.
  if (!todos.value.data) {
    if (todos.value.error)
      return Center(Text(l.note_somethingWentWrong(), {.style = TextStyle{.fontSize = 15, .color = p.textSecondary}}));
    return Center(CircularProgressIndicator({.key = ValueKey("todo-loading")}));
  }
  const auto& data = *todos.value.data;
  WidgetList sections;
  for (const Note& n : data.notes) {
    if (itemsOf(n).empty()) continue;
    // The key carries the note's id, so a section's state, with its subscription, belongs to that
    // note rather than to a position in the list.
    sections.push_back(Padding(EdgeInsets::fromLTRB(20, 0, 20, 0), TodoSection(n, ValueKey("todo-" + n.id))));
  }
  if (sections.empty()) {
    return Center(Padding(
        EdgeInsets::symmetric(40, 0),
        Column({.key = ValueKey("todo-empty"),
                .mainAxisSize = MainAxisSize::min,
                .spacing = 12,
                .children = {Container({.alignment = Alignment::center(),
                                        .decoration = BoxDecoration{.color = p.accentMuted, .shape = BoxShape::circle},
                                        .width = 64,
                                        .height = 64,
                                        .child = SvgPicture::asset("assets/icons/phosphor/regular/list-checks.svg",
                                                                   {.width = 28, .height = 28, .color = p.accent})}),
                             Text(l.todoTab_emptyTitle(), {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                                              .color = p.textPrimary},
                                                           .textAlign = TextAlign::center}),
                             Text(l.todoTab_emptySubtitle(), {.style = TextStyle{.fontSize = 15, .color = p.textSecondary},
                                                              .textAlign = TextAlign::center})}})));
  }
  // Added after the empty check above, so that the spinner is not mistaken for a section.
  if (data.isLoading) sections.push_back(Padding(EdgeInsets::all(16), Center(CircularProgressIndicator())));
  sections.push_back(SizedBox({.height = 16}));
  WidgetRef* r = &ref;
  return ListView({.key = ValueKey("todo-list"),
                   .physics = ScrollPhysics::always,
                   .onScroll =
                       [r](const ScrollPosition& pos) {
                         // With an extent of 1000 this holds from 800 on. With a list shorter than
                         // the screen the extent is 0 and the condition holds at once, so dragging
                         // it also asks for more. It runs for each scroll event past the mark, not
                         // once per page.
                         if (pos.pixels >= 0.8 * pos.maxScrollExtent)
                           r->read(typedPaginatedTodoNotesProvider.notifier()).loadMore().ignore();
                       }},
                  sections);
}

}  // namespace tess::app
