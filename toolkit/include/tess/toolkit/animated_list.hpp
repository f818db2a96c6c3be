#pragma once
// A list whose items animate in when inserted and out when removed; the other items keep their
// elements and state throughout.

#include <functional>
#include <memory>
#include <vector>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/scroll.hpp>

namespace tess::ui {

// Builds item `index` (counting only the items not on their way out); `animation` runs 0 -> 1 while
// the item comes in and stays at 1 afterwards.
using AnimatedItemBuilder = std::function<WidgetPtr(BuildContext&, int index, Animation& animation)>;
// Builds an item on its way out; `animation` runs 1 -> 0.
using AnimatedRemovedItemBuilder = std::function<WidgetPtr(BuildContext&, Animation& animation)>;

class AnimatedListState;

class AnimatedList : public StatefulWidget {
 public:
  struct Args {
    Key key;
    AnimatedItemBuilder itemBuilder;
    int initialItemCount = 0;
    Axis scrollDirection = Axis::vertical;
    ScrollController* controller = nullptr;
    EdgeInsets padding;
    // False: the items sit in a plain column (stretched across), for a list inside another scroll view.
    bool scrollable = true;
  };
  explicit AnimatedList(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The nearest AnimatedList above `context` (throws when none).
  static AnimatedListState& of(BuildContext& context);
  static AnimatedListState* maybeOf(BuildContext& context);
  Args args;
};

class AnimatedListState : public State<AnimatedList> {
 public:
  AnimatedListState();
  ~AnimatedListState() override;
  void initState() override;
  void dispose() override;
  WidgetPtr build(BuildContext& context) override;

  // Inserts an item at `index` (0..itemCount()); it comes in over `duration`.
  void insertItem(int index, Duration duration = Duration(std::chrono::milliseconds(300)));
  void insertAllItems(int index, int count, Duration duration = Duration(std::chrono::milliseconds(300)));
  // Removes item `index` at once from the indexes; `builder` draws it while it goes out.
  void removeItem(int index, AnimatedRemovedItemBuilder builder,
                  Duration duration = Duration(std::chrono::milliseconds(300)));
  void removeAllItems(AnimatedRemovedItemBuilder builder, Duration duration = Duration(std::chrono::milliseconds(300)));
  // Items not on their way out.
  int itemCount() const;

 private:
  struct Item;
  std::size_t slotOf(int index) const;
  std::vector<std::unique_ptr<Item>> items_;
  std::unique_ptr<AnimationController> settled_;
  int nextId_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tess::ui
