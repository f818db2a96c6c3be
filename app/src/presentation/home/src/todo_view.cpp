// The to-do tab: one collapsible section per note with a to-do list, its open items first; a tap
// ticks an item off, a long press edits it, a swipe toward the leading edge deletes it. Every change shows at
// once and is saved as the note's whole list, undone when the save fails and no newer change of
// the same item followed.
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
#include "tess/app/ui_kit/utils/glide.hpp"
#include "tess/app/core/records/shared_json.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

// An item row that a swipe from its trailing edge deletes: the row follows the finger over a red
// ground with a trash icon; let go past 40 % of its width, it stays there while the delete asks and
// runs, and slides back afterwards (a deleted item leaves the list by itself).
class TodoSwipeRow : public StatefulWidget {
 public:
  TodoSwipeRow(WidgetPtr child, std::function<Future<void>()> onDelete, Key key)
      : StatefulWidget(std::move(key)), child(std::move(child)), onDelete(std::move(onDelete)) {}
  std::unique_ptr<StateBase> createState() const override;
  WidgetPtr child;
  std::function<Future<void>()> onDelete;
};

class TodoSwipeRowState : public State<TodoSwipeRow> {
 public:
  static constexpr double kThreshold = 0.4;
  WidgetPtr build(BuildContext&) override {
    const auto& p = homePalette();
    WidgetList layers;
    if (dx_ < 0) {
      layers.push_back(Positioned({.left = 0, .top = 0, .right = 0, .bottom = 0,
                                   .child = Container({.key = ValueKey("todo-swipe-ground"),
                                                       .alignment = Alignment::centerRight(),
                                                       .padding = EdgeInsets::fromLTRB(0, 0, 20, 0),
                                                       .decoration = BoxDecoration{.color = p.error,
                                                                                   .borderRadius = BorderRadius::circular(8)},
                                                       .child = SvgPicture::asset("assets/icons/phosphor/regular/trash.svg",
                                                                                  {.width = 20, .height = 20,
                                                                                   .color = Colors::white})})}));
    }
    layers.push_back(Transform(fmt::format("translate({}px, 0px)", dx_), widget().child));
    return GestureDetector({.onHorizontalDragStart = [this](const DragStartDetails&) { if (!deleting_) dx_ = 0; },
                            .onHorizontalDragUpdate =
                                [this](const DragUpdateDetails& d) {
                                  if (deleting_) return;
                                  setState([&] { dx_ = std::min(0.0, dx_ + d.primaryDelta); });
                                },
                            .onHorizontalDragEnd = [this](const DragEndDetails&) { released(); },
                            .child = LayoutListener([this](Size size) { width_ = size.width; },
                                                    Stack({.children = layers}))});
  }
  void dispose() override { *alive_ = false; }

 private:
  void released() {
    if (deleting_) return;
    if (width_ <= 0 || -dx_ < kThreshold * width_) {
      setState([this] { dx_ = 0; });
      return;
    }
    deleting_ = true;
    auto alive = alive_;
    auto back = [this, alive] {
      if (!*alive) return;
      deleting_ = false;
      setState([this] { dx_ = 0; });
    };
    widget().onDelete().then(back).catchError([back](std::exception_ptr) { back(); }).ignore();
  }
  double dx_ = 0;
  double width_ = 0;
  bool deleting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> TodoSwipeRow::createState() const { return std::make_unique<TodoSwipeRowState>(); }

// The notes whose sections are collapsed, for the whole run.
class TodoSectionCollapse : public Notifier<std::set<std::string>> {
 public:
  std::set<std::string> build() override { return {}; }
  void toggle(const std::string& noteId) {
    auto next = state();
    if (!next.erase(noteId)) next.insert(noteId);
    setState(std::move(next));
  }
};
const NotifierProvider<TodoSectionCollapse> todoSectionCollapseProvider({.name = "todoSectionCollapseProvider"});

// The latest change of each item ("note/item"), so that only the latest failed change is undone.
struct TodoVersions {
  std::map<std::string, std::int64_t> latest;
};
const Provider<std::shared_ptr<TodoVersions>> todoVersionsProvider([](Ref&) { return std::make_shared<TodoVersions>(); },
                                                                   {.name = "todoVersionsProvider"});

std::vector<TodolistItem> itemsOf(const Note& note) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::todolist);
  if (!out) return {};
  auto data = todolistData(*out);
  return data ? data->items : std::vector<TodolistItem>{};
}

Note withItems(const Note& note, std::vector<TodolistItem> items) {
  const BaseOutputData* out = note.outputFor(NoteOutputType::todolist);
  if (!out) return note;
  auto data = todolistData(*out);
  TodolistData updated;
  updated.items = std::move(items);
  updated.language = data ? data->language : std::nullopt;
  BaseOutputData output = *out;
  output.data = SharedJson(updated.toJson());
  Note copy = note;
  copy.outputs.set(NoteOutputType::todolist, std::move(output));
  return copy;
}

using ItemsChange = std::function<std::vector<TodolistItem>(std::vector<TodolistItem>)>;

// Applies `change` to the note at once, saves the resulting list and, when the save fails, applies
// `undo` if this is still the item's latest change.
Future<void> runTodoMutation(std::shared_ptr<HomePort> port, ProviderContainer& c, std::string action, Note note,
                             std::string itemId, ItemsChange change, ItemsChange undo, std::string failedText) {
  auto versions = c.read(todoVersionsProvider);
  const std::string key = note.id + "/" + itemId;
  const std::int64_t version = ++versions->latest[key];
  const std::vector<TodolistItem> items = change(itemsOf(note));
  c.read(typedPaginatedTodoNotesProvider.notifier()).replaceNote(withItems(note, items));
  bool ok = false;
  std::string error;
  try {
    RepositoryResponse r = co_await c.read(notesRepositoryProvider)->updateNoteTodolist(items, note.id);
    ok = r.success;
    if (!ok) error = r.error.value_or("Unknown error");
  } catch (...) {
    ok = false;
    error = errorText(std::current_exception());
  }
  if (ok) co_return;
  port->logEvent(NoteEvents::todolistUpdateFailed(note.id, itemId, action, error));
  if (versions->latest[key] == version) {
    // Undone on what the list shows now, which may hold other changes since.
    const HomeTodoNotesState& now = c.read(typedPaginatedTodoNotesProvider);
    if (now.value.data) {
      for (const Note& n : now.value.data->notes) {
        if (n.id == note.id) c.read(typedPaginatedTodoNotesProvider.notifier()).replaceNote(withItems(n, undo(itemsOf(n))));
      }
    }
  }
  port->showBanner(false, failedText);
}

ItemsChange replaceItem(TodolistItem item) {
  return [item](std::vector<TodolistItem> items) {
    for (auto& i : items)
      if (i.id == item.id) i = item;
    return items;
  };
}

ItemsChange removeItem(std::string itemId) {
  return [itemId](std::vector<TodolistItem> items) {
    std::erase_if(items, [&](const TodolistItem& i) { return i.id == itemId; });
    return items;
  };
}

// The undo of a delete: the item again at the end of the list, unless it is there.
ItemsChange appendItem(TodolistItem item) {
  return [item](std::vector<TodolistItem> items) {
    if (std::none_of(items.begin(), items.end(), [&](const TodolistItem& i) { return i.id == item.id; })) items.push_back(item);
    return items;
  };
}

// The edit and delete flows run past the widget that started them: everything is held by value.
Future<void> editTodo(std::shared_ptr<HomePort> port, ProviderContainer* c, Note n, TodolistItem item,
                      std::shared_ptr<const AppLocalizations> l10n) {
  std::optional<std::string> text = co_await askText(port, l10n->edit_todo(), l10n->new_todo(), item.task, l10n->noteOptions_save());
  if (!text) co_return;
  const std::string task = trimmed(*text);
  if (task.empty() || task == item.task) co_return;
  port->logEvent(NoteEvents::todoListEdited(n.id, item.id));
  TodolistItem next = item;
  next.task = task;
  co_await runTodoMutation(port, *c, "edit", n, item.id, replaceItem(next), replaceItem(item), l10n->note_somethingWentWrong());
}

Future<void> deleteTodo(std::shared_ptr<HomePort> port, ProviderContainer* c, Note n, TodolistItem item,
                        std::shared_ptr<const AppLocalizations> l10n) {
  const bool confirmed = co_await port->confirmDestructive(l10n->delete_todo_dialog_title(), l10n->delete_todo_dialog_subtitle(),
                                                           l10n->noteOptions_delete(), l10n->noteOptions_cancel());
  if (!confirmed) co_return;
  port->logEvent(NoteEvents::todoListDeleted(n.id, item.id));
  co_await runTodoMutation(port, *c, "delete", n, item.id, removeItem(item.id), appendItem(item), l10n->note_somethingWentWrong());
}

// The items of one section in their shown order. Rows keep their place by id; when the order
// changes (an item ticked off goes below the open ones) every row that moved by a point or more is
// drawn at its old place and glides to the new one (320 ms, ease-out cubic). Places come from the
// rows' laid-out heights.
class TodoSectionItems : public StatefulWidget {
 public:
  using Rows = std::vector<std::pair<std::string, WidgetPtr>>;
  TodoSectionItems(Rows rows, Key key) : StatefulWidget(std::move(key)), rows(std::move(rows)) {}
  std::unique_ptr<StateBase> createState() const override;
  Rows rows;
};

class TodoSectionItemsState : public State<TodoSectionItems> {
 public:
  void initState() override { order_ = ids(widget().rows); }
  void didUpdate(const TodoSectionItems&) override {
    std::vector<std::string> next = ids(widget().rows);
    if (next == order_) return;
    const std::map<std::string, double> before = tops(order_);
    order_ = std::move(next);
    for (const auto& [id, top] : tops(order_)) {
      auto it = before.find(id);
      if (it == before.end()) continue;
      const double delta = it->second - top;
      if (std::abs(delta) >= 1) slides_[id] = {delta, ++serial_};
    }
  }
  WidgetPtr build(BuildContext&) override {
    WidgetList out;
    for (const auto& [id, row] : widget().rows) {
      WidgetPtr placed = LayoutListener(
          [this, id = id](Size size) {
            if (size.height > 0) heights_[id] = size.height;
          },
          row);
      if (auto slide = slides_.find(id); slide != slides_.end()) {
        placed = glideIntoPlace(ValueKey("todo-slide-" + id + "-" + std::to_string(slide->second.serial)), slide->second.offset,
                                placed);
      }
      out.push_back(KeyedSubtree(placed, ValueKey("todo-row-" + id)));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = out});
  }

 private:
  static std::vector<std::string> ids(const TodoSectionItems::Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.first);
    return out;
  }
  std::map<std::string, double> tops(const std::vector<std::string>& order) const {
    std::map<std::string, double> out;
    double y = 0;
    for (const auto& id : order) {
      out[id] = y;
      auto h = heights_.find(id);
      y += h == heights_.end() ? 40.0 : h->second;
    }
    return out;
  }
  struct Slide {
    double offset = 0;
    int serial = 0;
  };
  std::vector<std::string> order_;
  std::map<std::string, double> heights_;
  std::map<std::string, Slide> slides_;
  int serial_ = 0;
};

std::unique_ptr<StateBase> TodoSectionItems::createState() const { return std::make_unique<TodoSectionItemsState>(); }

class TodoSection : public ConsumerWidget {
 public:
  TodoSection(Note note, Key key) : ConsumerWidget(std::move(key)), note(std::move(note)) {}
  WidgetPtr build(BuildContext& context, WidgetRef& ref) const override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const std::vector<TodolistItem> items = todoDisplayOrder(itemsOf(note));
    const bool collapsed = ref.watch(todoSectionCollapseProvider).count(note.id) > 0;
    BuildContext* ctx = &context;
    WidgetRef* r = &ref;
    const Note n = note;
    std::string title = n.title.value_or("");
    const auto first = title.find_first_not_of(" \t\n");
    title = first == std::string::npos ? l.note_untitledNote() : title.substr(first, title.find_last_not_of(" \t\n") - first + 1);
    WidgetList column{GestureDetector(
        {.onTap =
             [ctx, r, n, collapsed] {
               HomePort& port = homePort(*ctx);
               port.haptic(HomeHaptic::selection);
               r->read(todoSectionCollapseProvider.notifier()).toggle(n.id);
               port.logEvent(NoteEvents::todoSectionToggledOnHome(n.id, collapsed));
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
      TodoSectionItems::Rows rows;
      for (const TodolistItem& item : items) rows.emplace_back(item.id, itemRow(context, n, item));
      body.push_back(TodoSectionItems(std::move(rows), ValueKey("todo-items-" + n.id)));
      body.push_back(SizedBox({.height = 16}));
    }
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
  Note note;

 private:
  // "d MMM yyyy" with the month's abbreviation in the interface language.
  static std::string todoHeaderDate(DateTime t, const AppLocalizations& l) {
    const std::string months[] = {l.month_jan(), l.month_feb(), l.month_mar(), l.month_apr(), l.month_may(), l.month_jun(),
                                  l.month_jul(), l.month_aug(), l.month_sep(), l.month_oct(), l.month_nov(), l.month_dec()};
    int y = 1970, m = 1, d = 1;
    std::sscanf(t.toLocal().toIso8601String().c_str(), "%d-%d-%d", &y, &m, &d);
    return std::to_string(d) + " " + months[std::clamp(m, 1, 12) - 1] + " " + std::to_string(y);
  }

  WidgetPtr itemRow(BuildContext& context, const Note& n, const TodolistItem& item) const {
    const auto& p = homePalette();
    const auto& l = homeL10n(context);
    BuildContext* ctx = &context;
    auto l10n = std::make_shared<const AppLocalizations>(l);
    auto toggle = [ctx, n, item, l10n] {
      HomePort& port = homePort(*ctx);
      TodolistItem next = item;
      next.completed = !item.completed;
      port.haptic(HomeHaptic::selection);
      port.logEvent(NoteEvents::todoItemToggledOnHome(n.id, item.id, next.completed));
      runTodoMutation(homePortPtr(*ctx), ProviderScope::containerOf(*ctx), "toggle", n, item.id, replaceItem(next),
                      replaceItem(item), l10n->note_somethingWentWrong())
          .ignore();
    };
    auto edit = [ctx, n, item, l10n] {
      editTodo(homePortPtr(*ctx), &ProviderScope::containerOf(*ctx), n, item, l10n).ignore();
    };
    auto remove = [ctx, n, item, l10n] {
      return deleteTodo(homePortPtr(*ctx), &ProviderScope::containerOf(*ctx), n, item, l10n);
    };
    return TodoSwipeRow(
        GestureDetector(
        {.onTap = toggle,
         .onLongPress = edit,
         .child = Container(
             {.key = ValueKey("todo-item-" + n.id + "-" + item.id),
              .padding = EdgeInsets::symmetric(4, 8),
              .color = p.surface,
              .child = Row({.spacing = 12,
                            .children = {Semantics(item.completed ? "Done" : "Open",
                                                   SvgPicture::asset(item.completed ? "assets/icons/phosphor/fill/check-square.svg"
                                                                                    : "assets/icons/phosphor/regular/square.svg",
                                                                     {.width = 22, .height = 22,
                                                                      .color = item.completed ? p.accent : p.textSecondary})),
                                         Expanded(Text(item.task, {.style = TextStyle{.fontSize = 16,
                                                                                      .color = item.completed ? p.textTertiary
                                                                                                              : p.textPrimary,
                                                                                      .decoration = item.completed
                                                                                                        ? TextDecoration::lineThrough
                                                                                                        : TextDecoration::none}})),
                                     }})})}),
        remove, ValueKey("todo-swipe-" + n.id + "-" + item.id));
  }
};

}  // namespace

WidgetPtr TodoView::build(BuildContext& context, WidgetRef& ref) const {
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  const HomeTodoNotesState& todos = ref.watch(typedPaginatedTodoNotesProvider);
  if (!todos.value.data) {
    if (todos.value.error)
      return Center(Text(l.note_somethingWentWrong(), {.style = TextStyle{.fontSize = 15, .color = p.textSecondary}}));
    return Center(CircularProgressIndicator({.key = ValueKey("todo-loading")}));
  }
  const auto& data = *todos.value.data;
  WidgetList sections;
  for (const Note& n : data.notes) {
    if (itemsOf(n).empty()) continue;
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
  if (data.isLoading) sections.push_back(Padding(EdgeInsets::all(16), Center(CircularProgressIndicator())));
  sections.push_back(SizedBox({.height = 16}));
  WidgetRef* r = &ref;
  return ListView({.key = ValueKey("todo-list"),
                   .physics = ScrollPhysics::always,
                   .onScroll =
                       [r](const ScrollPosition& pos) {
                         if (pos.pixels >= 0.8 * pos.maxScrollExtent)
                           r->read(typedPaginatedTodoNotesProvider.notifier()).loadMore().ignore();
                       }},
                  sections);
}

}  // namespace tess::app
