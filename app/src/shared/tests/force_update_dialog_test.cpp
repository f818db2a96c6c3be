/*
 * Drives ForceUpdateDialog with taps, back gestures and store results that each test settles by
 * hand. open() pushes the dialog over a plain page, and every update the dialog starts adds a
 * Completer to attempts, so a test can leave an attempt pending and then finish it with true,
 * false or an error. Putting the update off merely raises later. Tests pump after settling an
 * attempt, so that the outcome reaches the screen before they look.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include <tess/app/shared/widgets/force_update_dialog.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using namespace std::chrono_literals;

namespace {

const std::string kStoreUrl = "https://apps.example.com/app/tessivane/id123";

struct ForceUpdateFixture : ::testing::Test {
  WidgetTester t;
  FakeMessenger messenger;
  // One entry per onUpdate call, in call order, so the size tells how many taps got through to the
  // store.
  std::vector<Completer<bool>> attempts;
  int later = 0;

  void SetUp() override {
    setDefaultMessenger(&messenger);
    messenger.setMockMethodCallHandler("tessivane/clipboard", [](const std::string&, const nlohmann::json&) {
      return nlohmann::json(nullptr);
    });
  }
  // Members are destroyed in reverse order, messenger before t, so the global pointer is cleared
  // first and cannot dangle while the widgets go.
  void TearDown() override { setDefaultMessenger(nullptr); }

  void open(bool soft) {
    ForceUpdateDialog::Args args{.onUpdate =
                                     [this] {
                                       attempts.emplace_back();
                                       return attempts.back().future();
                                     },
                                 .storeUrl = kStoreUrl};
    if (soft) {
      args.onLater = [this] { ++later; };
      args.title = "Update available";
      args.message = "Get the latest features and fixes";
    }
    // Over a page, so that a back gesture has something it could go back to.
    t.pumpWidget(BannerMessenger(Navigator({.initialRoute = [] {
      return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("app"); });
    }})));
    // The builder keeps its own copy of args because it can run after open() has returned.
    t.state<NavigatorState>(find::byType<Navigator>())
        .push(std::make_shared<PageRoute>([args](BuildContext&) -> WidgetPtr { return ForceUpdateDialog(args); }));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }
  // The dialog refuses the pop in both forms, hence the expected false. With onLater set, the
  // refused gesture still counts as putting the update off.
  void backGesture() {
    EXPECT_FALSE(t.state<NavigatorState>(find::byType<Navigator>()).maybePop());
    t.pump();
  }
};

}  // namespace

TEST_F(ForceUpdateFixture, TheHardFormOffersNoWayOut) {
  open(false);
  EXPECT_TRUE(shows("Update Required"));
  EXPECT_TRUE(shows("A new version of the app is available. Please update to continue using Tessivane."));
  EXPECT_TRUE(shows("Your notes are safe. They'll all be here after you update."));
  EXPECT_FALSE(shows("Not now"));
  backGesture();
  EXPECT_TRUE(shows("Update Required"));
  EXPECT_EQ(later, 0);
}

TEST_F(ForceUpdateFixture, TheSoftFormPutsItOffByButtonOrBackGesture) {
  open(true);
  EXPECT_TRUE(shows("Update available"));
  EXPECT_TRUE(shows("Get the latest features and fixes"));
  EXPECT_FALSE(shows("Your notes are safe. They'll all be here after you update."));
  t.tap(find::text("Not now"));
  EXPECT_EQ(later, 1);
  backGesture();
  EXPECT_EQ(later, 2);
  EXPECT_TRUE(shows("Update available"));  // it never closes itself
}

TEST_F(ForceUpdateFixture, ATapWhileOpeningDoesNothing) {
  open(true);
  t.tap(find::text("Update Now"));
  t.pump();
  // attempts[0] is still pending, so both taps are dropped: no second attempt starts and later
  // stays 0.
  t.tap(find::text("Update Now"));
  t.tap(find::text("Not now"));
  t.pump();
  EXPECT_EQ(attempts.size(), 1u);
  EXPECT_EQ(later, 0);
  // Settling the attempt lifts the block. Success brings up no link to copy, and the next tap
  // starts a second attempt.
  attempts[0].complete(true);
  t.pump();
  EXPECT_FALSE(shows("Copy Link"));
  t.tap(find::text("Update Now"));
  EXPECT_EQ(attempts.size(), 2u);
}

TEST_F(ForceUpdateFixture, AStoreFailureStaysForTheDialogsLife) {
  struct Case {
    bool soft;
    bool throws;
  };
  for (auto c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
    // The cases share one fixture. Clearing makes attempts[0] the first tap of this case again.
    attempts.clear();
    later = 0;
    open(c.soft);
    t.tap(find::text("Update Now"));
    // A future that fails and one that yields false must end in the same state. The tap has
    // already called onUpdate, so attempts[0] exists without a pump.
    if (c.throws) {
      attempts[0].completeError(std::make_exception_ptr(std::runtime_error("no store")));
    } else {
      attempts[0].complete(false);
    }
    t.pump();
    EXPECT_TRUE(shows("Could not open the store. Please copy the link below and open it manually."));
    EXPECT_TRUE(shows(kStoreUrl));
    EXPECT_TRUE(shows("Copy Link"));
    EXPECT_FALSE(shows("Not now"));
    // A later attempt that works leaves the store-error state on screen.
    t.tap(find::text("Update Now"));
    attempts[1].complete(true);
    t.pump();
    EXPECT_TRUE(shows(kStoreUrl));
    backGesture();
    EXPECT_EQ(later, c.soft ? 1 : 0);  // the back gesture still puts a soft prompt off
    // Replacing the whole tree removes this dialog and its error state before the next case opens
    // its own.
    t.pumpWidget(Text("reset"));
  }
}

TEST_F(ForceUpdateFixture, CopyLinkPutsExactlyTheAddressOnTheClipboardAndSaysSoOncePerTap) {
  open(false);
  t.tap(find::text("Update Now"));
  attempts[0].complete(false);
  t.pump();
  t.tap(find::text("Copy Link"));
  t.pump();
  // Ends the test if nothing was sent, since log[0] would then be out of range.
  ASSERT_EQ(messenger.log.size(), 1u);
  EXPECT_EQ(messenger.log[0].method, "setText");
  EXPECT_EQ(messenger.log[0].args, (nlohmann::json{{"text", kStoreUrl}}));
  EXPECT_EQ(t.count(find::text("Link copied to clipboard")), 1u);
  t.tap(find::text("Copy Link"));
  t.pump();
  EXPECT_EQ(messenger.log.size(), 2u);
  auto& notices = t.state<BannerMessengerState>(find::byType<BannerMessenger>());
  EXPECT_EQ(notices.queueLength(), 1u);  // the second notice waits for the first
  // Both notices have the same text, so the count is 1 before and after the first 4 s. The screen
  // clears after the second 4 s, 8 s in all for two taps.
  t.pump(4s);
  EXPECT_EQ(t.count(find::text("Link copied to clipboard")), 1u);
  t.pump(4s);
  EXPECT_FALSE(shows("Link copied to clipboard"));
}
