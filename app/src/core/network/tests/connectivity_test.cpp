/*
 * Checks which reports count as offline, and how the banner flag follows them, by putting a fake
 * connectivity service into a provider container. A banner test prepares the fake's first answer,
 * calls start(), then sends reports or errors through the fake's stream. The fake event loop has
 * to run after each of these before the flag is read, which start() and report() do themselves.
 */
#include <gtest/gtest.h>

#include "tess/app/core/network/connectivity.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::test {
namespace {

using NetKind = ConnectivityKind;

class FakeConnectivity : public ConnectivityService {
 public:
  Future<ConnectivityReport> checkConnectivity() override {
    if (failCheck) return Future<ConnectivityReport>::error(std::make_exception_ptr(std::runtime_error("no service")));
    return Future<ConnectivityReport>::value(current);
  }
  Stream<ConnectivityReport> onConnectivityChanged() override { return changes.stream(); }
  ConnectivityReport current{NetKind::wifi};
  // Read at the moment of the check, so a test sets it before start().
  bool failCheck = false;
  StreamController<ConnectivityReport> changes{true};
};

TEST(OfflineReportTest, OfflineOnlyWhenNothingButNone) {
  EXPECT_TRUE(isOfflineReport({}));
  EXPECT_TRUE(isOfflineReport({NetKind::none}));
  EXPECT_TRUE(isOfflineReport({NetKind::none, NetKind::none}));
  EXPECT_FALSE(isOfflineReport({NetKind::wifi, NetKind::none}));
  for (NetKind k : {NetKind::wifi, NetKind::mobile, NetKind::ethernet, NetKind::vpn, NetKind::bluetooth, NetKind::satellite, NetKind::other}) EXPECT_FALSE(isOfflineReport({k}));
}

class OfflineBannerTest : public ::testing::Test {
 protected:
  void start() {
    container_ = std::make_unique<ProviderContainer>(
        std::vector{connectivityServiceProvider.overrideWithValue(std::shared_ptr<ConnectivityService>(service_))});
    // The callback is empty because tests read the flag from the container; the subscription keeps
    // a listener on the controller.
    sub_ = container_->listen(offlineBannerControllerProvider, [](const bool*, const bool&) {});
    loop_.runPending();
  }
  void report(ConnectivityReport r) {
    service_->changes.add(std::move(r));
    loop_.runPending();
  }
  bool visible() { return container_->read(offlineBannerControllerProvider); }

  // Members are destroyed in reverse order, so the subscription goes before its container, and the
  // loop goes last.
  FakeEventLoop loop_;
  std::shared_ptr<FakeConnectivity> service_ = std::make_shared<FakeConnectivity>();
  std::unique_ptr<ProviderContainer> container_;
  std::optional<ProviderSubscription<bool>> sub_;
};

TEST_F(OfflineBannerTest, StartingOfflineShowsTheBannerAndOnlineHidesIt) {
  service_->current = {NetKind::none};
  start();
  EXPECT_TRUE(visible());
  report({NetKind::wifi});
  EXPECT_FALSE(visible());
  report({NetKind::wifi});
  EXPECT_FALSE(visible());
}

TEST_F(OfflineBannerTest, DismissalHoldsUntilOnlineThenOfflineAgain) {
  start();
  EXPECT_FALSE(visible());
  report({});
  EXPECT_TRUE(visible());
  container_->read(offlineBannerControllerProvider.notifier()).dismiss();
  EXPECT_FALSE(visible());
  report({NetKind::none});
  EXPECT_FALSE(visible()) << "a repeated offline report keeps it hidden";
  // Going online ends the dismissal, so the next offline report shows the banner again.
  report({NetKind::mobile});
  EXPECT_FALSE(visible());
  report({NetKind::none});
  EXPECT_TRUE(visible());
}

TEST_F(OfflineBannerTest, StreamFailuresReadAsOnline) {
  start();
  report({NetKind::none});
  EXPECT_TRUE(visible());
  // The banner is up at this point, so the error itself must hide it.
  service_->changes.addError(std::make_exception_ptr(std::runtime_error("lost")));
  loop_.runPending();
  EXPECT_FALSE(visible());
}

TEST_F(OfflineBannerTest, AFailedFirstCheckReadsOnline) {
  service_->failCheck = true;
  start();
  EXPECT_FALSE(visible());
  // The stream still counts after the failed check.
  report({NetKind::none});
  EXPECT_TRUE(visible());
}

}  // namespace
}  // namespace tess::app::test
