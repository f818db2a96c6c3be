#include "tess/app/core/platform/base_consumer_state.hpp"

#include <gtest/gtest.h>

#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// A screen that floats a hint above itself once it is shown (or, told so, never).
class HintScreen : public StatefulWidget {
 public:
  explicit HintScreen(bool floats) : floats(floats) {}
  std::unique_ptr<StateBase> createState() const override;
  bool floats;
};

class HintScreenState : public BaseConsumerState<HintScreen> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    if (widget().floats && !overlayEntry) {
      overlayEntry = std::make_shared<OverlayEntry>([](BuildContext&) -> WidgetPtr { return Text("floating hint"); });
      Overlay::of(context).insert(overlayEntry);
    }
    return Text("screen");
  }
};

std::unique_ptr<StateBase> HintScreen::createState() const { return std::make_unique<HintScreenState>(); }

TEST(BaseConsumerState, TheFloatingEntryGoesWithItsScreen) {
  for (bool floats : {true, false}) {
    WidgetTester t;
    auto shown = std::make_shared<bool>(true);
    auto page = std::make_shared<OverlayEntry>([floats, shown](BuildContext&) -> WidgetPtr {
      if (*shown) return HintScreen(floats);
      return Text("other screen");
    });
    t.pumpWidget(ProviderScope(Overlay({page})));
    t.pumpAndSettle();
    ASSERT_TRUE(t.any(find::text("screen")));
    EXPECT_EQ(t.any(find::text("floating hint")), floats);
    // The screen goes, the overlay stays: the hint goes with the screen, and a screen without
    // one goes quietly.
    *shown = false;
    page->markNeedsBuild();
    t.pumpAndSettle();
    EXPECT_TRUE(t.any(find::text("other screen")));
    EXPECT_FALSE(t.any(find::text("floating hint"))) << (floats ? "floating" : "plain");
  }
}

}  // namespace
}  // namespace tess::app
