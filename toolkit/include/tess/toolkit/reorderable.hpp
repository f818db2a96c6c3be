#pragma once
// What a ReorderableListView (scroll.hpp) hands the items it holds: the lift of one item, for a
// widget inside it that takes presses of its own, and a handle that moves its item at once. While
// an item is lifted and its edge nears the list's top or bottom, the list scrolls that way (faster
// the nearer) and the item stays under the finger.

#include <functional>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/scroll.hpp>

namespace tess::ui {

// Placed by ReorderableListView around each of its items. A press goes to the innermost detector
// under the finger, so a widget in the item that takes taps of its own (a card) asks for the
// scope and attaches it to its detector: a long press on it then lifts the item, and while the
// item is lifted the same finger's vertical drag moves and drops it. Dependants rebuild when the
// item is lifted or put down.
class ReorderableItemScope : public InheritedWidget {
 public:
  struct Handlers {
    std::function<void()> lift;
    std::function<void(const DragUpdateDetails&)> move;
    std::function<void(const DragEndDetails&)> drop;
  };
  ReorderableItemScope(bool lifted, Handlers handlers, WidgetPtr child)
      : InheritedWidget(std::move(child)), lifted(lifted), handlers(std::move(handlers)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const ReorderableItemScope&>(old).lifted != lifted;
  }
  // The scope of the item around `context`, or none outside a reorderable list.
  static const ReorderableItemScope* maybeOf(BuildContext& context) {
    return context.dependOnInheritedWidgetOfExactType<ReorderableItemScope>();
  }
  // Gives `a` the item's long press, and its vertical drag while lifted.
  void attach(GestureDetector::Args& a) const;
  bool lifted;
  Handlers handlers;
};

// A handle that moves its item at once: a vertical drag on it lifts the item without a long press.
class ReorderableDragHandle : public StatelessWidget {
 public:
  explicit ReorderableDragHandle(WidgetPtr child, Key key = {}) : StatelessWidget(std::move(key)), child(std::move(child)) {}
  WidgetPtr build(BuildContext& context) const override;
  WidgetPtr child;
};

}  // namespace tess::ui
