/*
 * Holds one record for each child, including those still animating out, and builds the children
 * from these records in order. Callers count only the items that are not going out, and slotOf
 * turns such an index into a position in items_. Inserting or removing starts a controller on the
 * record, and the end of that run finds the record again by id, to settle or erase it. Those
 * endings check the shared alive_ flag first, as they may come after dispose.
 */
#include <tess/toolkit/animated_list.hpp>

#include <stdexcept>
#include <string>

namespace tess::ui {

struct AnimatedListState::Item {
  // Stays the same while the item's slot shifts, so the end of a run searches by it and build()
  // keys the child with it.
  int id = 0;
  std::unique_ptr<AnimationController> controller;  // null once it has fully come in
  AnimatedRemovedItemBuilder removed;               // set while it goes out
};

AnimatedListState::AnimatedListState() = default;
AnimatedListState::~AnimatedListState() = default;

std::unique_ptr<StateBase> AnimatedList::createState() const { return std::make_unique<AnimatedListState>(); }

AnimatedListState* AnimatedList::maybeOf(BuildContext& context) {
  return context.findAncestorStateOfType<AnimatedListState>();
}

AnimatedListState& AnimatedList::of(BuildContext& context) {
  auto* s = maybeOf(context);
  if (!s) throw std::logic_error("AnimatedList::of called with a context that has no AnimatedList above it");
  return *s;
}

void AnimatedListState::initState() {
  // One controller resting at 1 serves the items that are fully in. The initial items get no
  // controller of their own, so they appear without an animation.
  settled_ = std::make_unique<AnimationController>(AnimationController::Args{.value = 1});
  for (int i = 0; i < widget().args.initialItemCount; ++i) {
    auto item = std::make_unique<Item>();
    item->id = nextId_++;
    items_.push_back(std::move(item));
  }
}

void AnimatedListState::dispose() {
  *alive_ = false;
  for (auto& item : items_)
    if (item->controller) item->controller->dispose();
}

int AnimatedListState::itemCount() const {
  int n = 0;
  for (auto& item : items_)
    if (!item->removed) ++n;
  return n;
}

// The slot of live item `index`; items.size() for one past the last.
std::size_t AnimatedListState::slotOf(int index) const {
  // With slots A, B (going out), C, index 1 passes A, skips B and gives slot 2; index 2 matches
  // nothing and gives 3, the size.
  int seen = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->removed) continue;
    if (seen == index) return i;
    ++seen;
  }
  return items_.size();
}

void AnimatedListState::insertItem(int index, Duration duration) { insertAllItems(index, 1, duration); }

void AnimatedListState::insertAllItems(int index, int count, Duration duration) {
  // An index equal to itemCount() is accepted and puts the new items at the very end, after those
  // going out too.
  if (index < 0 || index > itemCount()) throw std::out_of_range("AnimatedList: no place " + std::to_string(index));
  std::size_t at = slotOf(index);
  auto alive = alive_;
  for (int k = 0; k < count; ++k) {
    auto item = std::make_unique<Item>();
    item->id = nextId_++;
    item->controller = std::make_unique<AnimationController>(AnimationController::Args{.duration = duration});
    int id = item->id;
    item->controller->forward().then([this, alive, id] {
      if (!*alive) return;
      for (auto& it : items_) {
        // An item removed while coming in keeps its controller, which by then drives its way out.
        if (it->id != id || it->removed) continue;
        // Fully in: the item follows the list's settled animation from now on.
        it->controller.reset();
        setState();
        return;
      }
    });
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at + k), std::move(item));
  }
  setState();
}

void AnimatedListState::removeItem(int index, AnimatedRemovedItemBuilder builder, Duration duration) {
  if (index < 0 || index >= itemCount()) throw std::out_of_range("AnimatedList: no item " + std::to_string(index));
  Item& item = *items_[slotOf(index)];
  item.removed = std::move(builder);
  // A settled item needs a controller at 1 to have a way down. One still coming in turns back from
  // where it is: at 0.4 with 300 ms, it is out after 120 ms.
  if (!item.controller) item.controller = std::make_unique<AnimationController>(AnimationController::Args{.value = 1});
  item.controller->duration = duration;
  int id = item.id;
  auto alive = alive_;
  item.controller->reverse().then([this, alive, id] {
    if (!*alive) return;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if ((*it)->id != id) continue;
      (*it)->controller->dispose();
      items_.erase(it);
      setState();
      return;
    }
  });
  setState();
}

void AnimatedListState::removeAllItems(AnimatedRemovedItemBuilder builder, Duration duration) {
  // From last to first, since a removed item leaves the count at once and would shift the indexes
  // after it.
  for (int i = itemCount(); i-- > 0;) removeItem(i, builder, duration);
}

WidgetPtr AnimatedListState::build(BuildContext&) {
  const auto& a = widget().args;
  WidgetList children;
  children.reserve(items_.size());
  int index = 0;
  for (auto& item : items_) {
    Animation* animation = item->controller ? item->controller.get() : settled_.get();
    WidgetPtr child;
    if (item->removed) {
      auto removed = item->removed;
      child = AnimatedBuilder(animation, [removed, animation](BuildContext& c, const WidgetPtr&) {
        return removed(c, *animation);
      });
    } else {
      auto builder = a.itemBuilder;
      // Only live items use up an index, so itemBuilder sees 0 to itemCount() - 1 without gaps.
      int i = index++;
      child = AnimatedBuilder(animation, [builder, i, animation](BuildContext& c, const WidgetPtr&) {
        return builder(c, i, *animation);
      });
    }
    // Keyed by the item, not its index: the others keep their elements as items come and go.
    children.push_back(KeyedSubtree(child, ValueKey(static_cast<long long>(item->id))));
  }
  if (a.scrollable) {
    return ListView(ScrollViewArgs{.scrollDirection = a.scrollDirection, .controller = a.controller, .padding = a.padding},
                    std::move(children));
  }
  WidgetPtr column = a.scrollDirection == Axis::vertical
                         ? WidgetPtr(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(children)}))
                         : WidgetPtr(Row({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(children)}));
  return Padding(a.padding, column);
}

}  // namespace tess::ui
