#include <gtest/gtest.h>

#include <tess/app/shared/notifications/global_notification_manager.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using namespace std::chrono_literals;

namespace {

struct BannerFixture : ::testing::Test {
  std::vector<BannerKind> haptics;
  std::unique_ptr<WidgetTester> t;
  std::unique_ptr<GlobalNotificationManager> manager;

  void attach(DeviceMetrics metrics = {}, Brightness theme = Brightness::light) {
    t = std::make_unique<WidgetTester>(metrics);
    manager = std::make_unique<GlobalNotificationManager>([this](BannerKind k) { haptics.push_back(k); });
    t->pumpWidget(Theme(ThemeData{.brightness = theme}, BannerMessenger(Text("page"), manager->messengerKey())));
  }
  bool shows(const std::string& text) { return t->any(find::text(text)); }
  BannerMessengerState& messenger() { return *manager->messengerKey().currentState(); }
};

}  // namespace

TEST_F(BannerFixture, NothingIsShownNorFeltBeforeAMessengerIsAttached) {
  WidgetTester tester;
  GlobalNotificationManager detached([this](BannerKind k) { haptics.push_back(k); });
  tester.pumpWidget(Text("page"));
  detached.showError("failed");
  detached.showSuccess("saved");
  detached.showWarning("careful");
  detached.showInfo("note");
  EXPECT_EQ(detached.showImporting("importing"), nullptr);
  EXPECT_EQ(detached.importingBanner(), nullptr);
  detached.clearSnackBars();
  tester.pump();
  EXPECT_TRUE(haptics.empty());
  EXPECT_FALSE(tester.any(find::text("failed")));
}

TEST_F(BannerFixture, BannersShowOneAtATimeInRequestOrderWithTheHapticAtRequestTime) {
  attach();
  manager->showSuccess("saved");
  t->pump();
  t->pump(1s);
  manager->showError("failed");
  manager->showInfo("fyi");
  // Every haptic plays when its banner is queued, even while it waits.
  EXPECT_EQ(haptics, (std::vector<BannerKind>{BannerKind::success, BannerKind::error}));
  t->pump();
  EXPECT_TRUE(shows("saved"));
  EXPECT_FALSE(shows("failed"));
  EXPECT_FALSE(shows("fyi"));

  t->pump(3s);  // the success banner's 4 s are over
  EXPECT_FALSE(shows("saved"));
  EXPECT_TRUE(shows("failed"));
  t->pump(3900ms);  // the error banner runs its own full 4 s
  EXPECT_TRUE(shows("failed"));
  t->pump(100ms);
  EXPECT_FALSE(shows("failed"));
  EXPECT_TRUE(shows("fyi"));
  t->pump(5900ms);  // information stays 6 s
  EXPECT_TRUE(shows("fyi"));
  t->pump(100ms);
  EXPECT_FALSE(shows("fyi"));
  EXPECT_FALSE(messenger().isShowing());
}

TEST_F(BannerFixture, TheSameMessageTwiceIsShownTwice) {
  attach();
  manager->showWarning("again", {.duration = 2s});
  manager->showWarning("again", {.duration = 2s});
  EXPECT_EQ(haptics.size(), 2u);
  t->pump();
  EXPECT_EQ(t->count(find::text("again")), 1u);
  t->pump(2s);
  EXPECT_EQ(t->count(find::text("again")), 1u);
  t->pump(2s);
  EXPECT_FALSE(shows("again"));
}

TEST_F(BannerFixture, AnyNewBannerReplacesTheImportingBanner) {
  attach();
  auto first = manager->showImporting("importing 1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager->importingBanner(), first);
  t->pump();
  EXPECT_TRUE(shows("importing 1"));
  EXPECT_TRUE(haptics.empty());  // importing and information banners have no haptic

  // A second importing banner replaces the first; dismissImporting then closes the second.
  auto second = manager->showImporting("importing 2");
  t->pump();
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(shows("importing 1"));
  EXPECT_TRUE(shows("importing 2"));
  EXPECT_EQ(manager->importingBanner(), second);
  manager->dismissImporting();
  t->pump();
  EXPECT_TRUE(second->isClosed());
  EXPECT_FALSE(shows("importing 2"));
  EXPECT_EQ(manager->importingBanner(), nullptr);

  // A success banner closes the importing one at once.
  auto third = manager->showImporting("importing 3");
  t->pump();
  manager->showSuccess("done");
  t->pump();
  EXPECT_TRUE(third->isClosed());
  EXPECT_EQ(manager->importingBanner(), nullptr);
  EXPECT_FALSE(shows("importing 3"));
  EXPECT_TRUE(shows("done"));
}

TEST_F(BannerFixture, AnImportingBannerClosedWhileWaitingNeverShows) {
  attach();
  manager->showSuccess("saved");
  auto importing = manager->showImporting("importing");
  bool completed = false;
  importing->closed().then([&] { completed = true; });
  t->pump();
  manager->showError("failed");
  t->pump();
  EXPECT_TRUE(completed);
  t->pump(4s);
  EXPECT_FALSE(shows("importing"));
  EXPECT_TRUE(shows("failed"));
}

TEST_F(BannerFixture, TheImportingBannerForgetsItsHandleWhenItClosesByItself) {
  attach();
  auto importing = manager->showImporting("importing");
  t->pump();
  t->pump(119s);
  EXPECT_TRUE(shows("importing"));
  t->pump(1s);
  EXPECT_FALSE(shows("importing"));
  EXPECT_TRUE(importing->isClosed());
  EXPECT_EQ(manager->importingBanner(), nullptr);
}

TEST_F(BannerFixture, TheActionButtonClosesTheBannerBeforeItsActionRuns) {
  attach();
  std::size_t waitingDuringAction = 99;
  int actions = 0;
  manager->showInfo("update ready", {.actionLabel = "Open", .onAction = [&] {
                                        ++actions;
                                        waitingDuringAction = messenger().queueLength();
                                      }});
  manager->showInfo("label only", {.actionLabel = "Nope"});
  manager->showError("action only", {.onAction = [] {}});
  t->pump();
  t->tap(find::text("Open"));
  t->pump();
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(waitingDuringAction, 1u);  // this banner was gone and the next one up before the action ran
  EXPECT_FALSE(shows("update ready"));
  // A label without an action, or an action without a label, shows no button.
  EXPECT_TRUE(shows("label only"));
  EXPECT_FALSE(shows("Nope"));
}

TEST_F(BannerFixture, AWarningCardIsATapTargetOnlyWithOnTap) {
  attach();
  int taps = 0;
  manager->showWarning("tap me", {.onTap = [&] { ++taps; }});
  manager->showWarning("plain");
  t->pump();
  t->tap(find::text("tap me"));
  t->pump();
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(shows("tap me"));
  ASSERT_TRUE(shows("plain"));
  EXPECT_THROW(t->tap(find::text("plain")), std::exception);  // nothing on the card takes a tap
  t->pump();
  EXPECT_TRUE(shows("plain"));
}

TEST_F(BannerFixture, SwipingTheCardSidewaysHidesIt) {
  attach();
  manager->showSuccess("saved");
  manager->showError("next");
  t->pump();
  ASSERT_TRUE(t->any(find::byKey(ValueKey("global_notification_banner"))));
  auto banner = find::text("saved");
  t->drag(banner, Offset{-20, 0});  // a short drag snaps back
  t->pump(600ms);
  EXPECT_TRUE(shows("saved"));
  t->drag(banner, Offset{300, 0});
  t->pump(200ms);
  EXPECT_TRUE(messenger().isShowing());
  t->pump(300ms);
  EXPECT_FALSE(shows("saved"));
  EXPECT_TRUE(shows("next"));
}

TEST_F(BannerFixture, ClearSnackBarsDropsTheVisibleAndWaitingBanners) {
  attach();
  auto importing = manager->showImporting("importing");
  manager->showError("one");
  manager->showError("two");
  t->pump();
  manager->clearSnackBars();
  t->pump();
  EXPECT_FALSE(messenger().isShowing());
  EXPECT_EQ(messenger().queueLength(), 0u);
  EXPECT_FALSE(shows("one"));
  EXPECT_TRUE(importing->isClosed());
  t->pump(10s);
  EXPECT_FALSE(shows("two"));
}

TEST_F(BannerFixture, TheCardTakesThePaletteOfTheAppBrightnessAndSitsAboveTheKeyboard) {
  attach(DeviceMetrics{.keyboardInset = 300}, Brightness::dark);
  manager->showError("failed", {.margin = EdgeInsets::fromLTRB(16, 0, 16, 20)});
  t->pump();
  std::string tree = t->renderTree();
  EXPECT_NE(tree.find("#7E1E1EFF"), std::string::npos);  // dark errorBackground
  EXPECT_NE(tree.find("#DA2828FF"), std::string::npos);  // dark errorBorder
  EXPECT_NE(tree.find("[0,0,300,0]"), std::string::npos) << tree;   // keyboard inset below the card
  EXPECT_NE(tree.find("[0,16,20,16]"), std::string::npos) << tree;  // the caller's margin
}

// A page's bar of buttons lifts the banners above it while its page is on top; a banner shown
// while a sheet or another page covers it sits at the foot of the screen, and so does every banner
// once the bar is gone.
TEST_F(BannerFixture, ABannerFloatsAboveABottomBarOnlyWhileItsPageIsOnTop) {
  attach();
  bool onTop = true;
  auto bar = manager->keepClearOfBottomBar(76, [&] { return onTop; });
  EXPECT_EQ(manager->bottomBarHeight(), 76);
  manager->showSuccess("lifted");
  t->pump();
  EXPECT_NE(t->renderTree().find("[0,0,76,0]"), std::string::npos) << t->renderTree();
  t->pump(5s);
  onTop = false;  // a sheet came over the page
  EXPECT_EQ(manager->bottomBarHeight(), 0);
  manager->showSuccess("at the foot");
  t->pump();
  EXPECT_TRUE(shows("at the foot"));
  EXPECT_EQ(t->renderTree().find("[0,0,76,0]"), std::string::npos) << t->renderTree();
  onTop = true;
  bar.reset();
  EXPECT_EQ(manager->bottomBarHeight(), 0);
}

// A banner follows the route on top while it shows: shown while a sheet still covers the page (a
// language chosen on the sheet, the sheet then closing), it rises above the page's bar as the sheet
// goes, and goes back to the foot when another sheet comes.
TEST_F(BannerFixture, ABannerShownUnderAClosingSheetRisesAboveTheBarAsTheSheetGoes) {
  t = std::make_unique<WidgetTester>();
  manager = std::make_unique<GlobalNotificationManager>([](BannerKind) {});
  std::shared_ptr<Route> page;
  t->pumpWidget(BannerMessenger(Navigator({.initialRoute =
                                               [&page] {
                                                 page = std::make_shared<PageRoute>(
                                                     [](BuildContext&) -> WidgetPtr { return Text("page"); });
                                                 return page;
                                               },
                                           .observers = {&manager->routeChanges()}}),
                                manager->messengerKey()));
  auto bar = manager->keepClearOfBottomBar(76, [&page] { return page->isCurrent(); });
  auto& navigator = t->state<NavigatorState>(find::byType<Navigator>());
  auto sheet = [] { return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("sheet"); }); };
  const auto lifted = [this] { return t->renderTree().find("[0,0,76,0]") != std::string::npos; };

  navigator.push(sheet());
  t->pumpAndSettle();
  manager->showInfo("Translating into English...");
  t->pump();
  EXPECT_TRUE(shows("Translating into English..."));
  EXPECT_FALSE(lifted()) << t->renderTree();
  navigator.pop();
  t->pump();
  EXPECT_TRUE(lifted()) << t->renderTree();
  navigator.push(sheet());
  t->pump();
  EXPECT_FALSE(lifted()) << t->renderTree();
  navigator.pop();
  t->pump();
  EXPECT_TRUE(lifted());
  bar.reset();  // the page and its bar are gone
  t->pump();
  EXPECT_TRUE(shows("Translating into English..."));
  EXPECT_FALSE(lifted()) << t->renderTree();
}

TEST(GlobalNotificationManagerProvider, OneManagerPerContainerPlayingTheAppHaptics) {
  WidgetTester t;
  std::vector<HapticFeedback> felt;
  AppHaptics::reset();
  AppHaptics::setSink([&](HapticFeedback f) { felt.push_back(f); });
  {
    ProviderContainer container;
    auto manager = container.read(globalNotificationManagerProvider);
    EXPECT_EQ(manager, container.read(globalNotificationManagerProvider));
    t.pumpWidget(BannerMessenger(Text("page"), manager->messengerKey()));
    manager->showInfo("no haptic");
    EXPECT_TRUE(felt.empty());
    manager->showError("failed");  // queued behind the information banner, felt at once
    EXPECT_EQ(felt, std::vector<HapticFeedback>{HapticFeedback::lightImpact});
    t.pump(200ms);  // the error pattern ends with a heavy impact
    EXPECT_EQ(felt.back(), HapticFeedback::heavyImpact);
    std::size_t before = felt.size();
    manager->showSuccess("saved");  // within the repeat guard of the last impact: silent
    t.pump(200ms);
    EXPECT_EQ(felt.size(), before);
    t.pumpWidget(Text("gone"));
  }
  AppHaptics::reset();
}
