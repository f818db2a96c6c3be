/*
 * Drives the app's lifecycle callbacks by hand and checks which events reach a recording sink. The
 * observer test covers the mapping from interface states to callbacks; the fixture tests call the
 * service's handlers directly and move a fake clock to reach its timers. Hooks supplied by the
 * fixture stand for running work, the widget check and the image cache, and read fields that a
 * test can change midway. The logging pipeline has to be initialised before the service, so that
 * the start event arrives in the sink at once.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics_test_support.hpp"
#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/analytics/app_lifecycle_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;

TEST(AppLifecycleObserverTest, CallsTheCallbackOfResumedPausedAndDetachedOnly) {
  std::vector<std::string> calls;
  AppLifecycleObserver observer({
      .onResumed = [&] { calls.push_back("resumed"); },
      .onPaused = [&] { calls.push_back("paused"); },
      .onDetached = [&] { calls.push_back("detached"); },
      .onMemoryPressure = [&] { calls.push_back("memory"); },
  });
  // All five states are fed in, but inactive and hidden lead to no callback, so three calls come
  // from this loop.
  for (auto state : {ui::AppLifecycleState::inactive, ui::AppLifecycleState::hidden, ui::AppLifecycleState::paused,
                     ui::AppLifecycleState::resumed, ui::AppLifecycleState::detached}) {
    observer.didChangeAppLifecycleState(state);
  }
  observer.didHaveMemoryPressure();
  EXPECT_EQ(calls, (std::vector<std::string>{"paused", "resumed", "detached", "memory"}));
  EXPECT_FALSE(observer.attach());  // no view on this thread
}

class AppLifecycleServiceTest : public ::testing::Test {
 protected:
  // Starts the pipeline first and then the service, running the loop after each, so each test
  // begins with app_start already recorded and the launch counted.
  void SetUp() override {
    pipeline = fixture.make();
    pipeline->initialize().ignore();
    loop.runPending();
    AppLifecycleService::Dependencies deps;
    deps.loggingService = pipeline;
    deps.prefs = prefs;
    // The hooks capture the fixture and read its fields when called, so a test can switch
    // activeWork or refill the cache after the service was created.
    deps.hooks.hasActiveWork = [this] { return activeWork; };
    deps.hooks.checkWidgetInstallation = [this] {
      ++widgetChecks;
      return Future<void>::value();
    };
    deps.hooks.readImageCache = [this] { return ImageCacheStats{imageCount, imageCount * 1000}; };
    deps.hooks.clearImageCache = [this] { imageCount = 0; };
    service = AppLifecycleService::create(std::move(deps));
    service->initialize();
    loop.runPending();
  }

  std::vector<std::string> names() const { return fixture.names(); }
  const LoggingEvent& last() const { return fixture.sink->events.back(); }

  // Must stay above prefs: members are initialised in declaration order, and the initialiser of
  // prefs takes this loop's clock.
  FakeEventLoop loop;
  testing::EventClockOnFakeLoop eventClock;
  testing::PipelineFixture fixture;
  std::shared_ptr<LoggingService> pipeline;
  std::shared_ptr<SharedPrefsService> prefs =
      std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), loop.clock());
  bool activeWork = false;
  int widgetChecks = 0;
  std::int64_t imageCount = 12;
  std::shared_ptr<AppLifecycleService> service;
};

TEST_F(AppLifecycleServiceTest, StartCountsTheLaunchAndResumeLogsOnlyAfterABackground) {
  EXPECT_EQ(names(), std::vector<std::string>{"app_start"});
  EXPECT_EQ(last().parameters()->at("app_open_time"), 0.0);
  EXPECT_EQ(prefs->getAppLaunchCount(), 1);

  // No pause came before this resume, so no event is added to app_start, yet the widget check
  // still runs.
  service->handleResumed();
  EXPECT_EQ(names().size(), 1u);
  EXPECT_EQ(widgetChecks, 1);

  loop.elapse(90s);
  service->handlePaused();
  EXPECT_EQ(last().name(), "app_backgrounded");
  EXPECT_EQ(last().parameters()->at("foreground_duration_seconds"), 90.0);
  service->handleResumed();
  service->handleResumed();  // back from the inactive state: logged again
  EXPECT_EQ(names(), (std::vector<std::string>{"app_start", "app_backgrounded", "app_resumed", "app_resumed"}));
}

TEST_F(AppLifecycleServiceTest, ThirtyMinutesInTheBackgroundEndTheSession) {
  loop.elapse(10s);
  service->handlePaused();
  // One minute short of the limit. The resume must also cancel the pending timer, or the hour that
  // follows would bring an app_session_end.
  loop.elapse(29min);
  service->handleResumed();
  loop.elapse(1h);
  EXPECT_EQ(names(), (std::vector<std::string>{"app_start", "app_backgrounded", "app_resumed"}));

  service->handlePaused();
  // Exactly 30 minutes are enough to end the session.
  loop.elapse(30min);
  EXPECT_EQ(last().name(), "app_session_end");
  EXPECT_EQ(last().parameters()->at("end_type"), "background_timeout");
  // The duration runs from the start and includes time in the background: 10 + 1740 + 3600 + 1800
  // = 7150 seconds.
  EXPECT_EQ(last().parameters()->at("session_duration_seconds"), (10 + 29 * 60 + 3600 + 30 * 60) * 1.0);
}

TEST_F(AppLifecycleServiceTest, ASecondPauseDoesNotLeaveAnEarlierTimerRunning) {
  service->handlePaused();
  loop.elapse(10min);
  service->handlePaused();  // paused again without a resume in between
  // The resume comes 25 minutes after the first pause and 15 after the second. A timer left over
  // from the first would fire 5 minutes into the two hours below, and one from the second after
  // 15.
  loop.elapse(15min);
  service->handleResumed();
  loop.elapse(2h);
  for (const auto& name : names()) EXPECT_NE(name, "app_session_end");
}

TEST_F(AppLifecycleServiceTest, MemoryWarningsAreDebouncedAndLoggedOnlyWhileWorkRuns) {
  service->handleMemoryPressure();
  loop.elapse(1s);
  EXPECT_EQ(imageCount, 0);  // the cache is emptied whatever runs
  // No work is running, so the warning clears the cache without logging; app_start is still the
  // single event.
  EXPECT_EQ(names().size(), 1u);

  activeWork = true;
  imageCount = 7;
  service->handleMemoryPressure();
  loop.elapse(100ms);
  service->handleMemoryPressure();  // the burst's last warning reads the emptied cache
  // A second warning restarts the 200 ms wait. The first alone would have been logged 100 ms after
  // the second, so the silence at 199 ms shows that the wait began again.
  loop.elapse(199ms);
  EXPECT_EQ(names().size(), 1u);
  loop.elapse(1ms);
  ASSERT_EQ(names().back(), "memory_pressure_warning");
  EXPECT_EQ(last().parameters()->at("image_cache_count"), 0);
  EXPECT_EQ(last().parameters()->at("is_in_background"), false);

  // A warning followed by a pause within 200 ms logs nothing for the warning.
  service->handleMemoryPressure();
  // The pause arrives 150 ms before the warning would be due, and the full second afterwards shows
  // that the warning never follows.
  loop.elapse(50ms);
  service->handlePaused();
  loop.elapse(1s);
  EXPECT_EQ(names().back(), "app_backgrounded");
  service->handleResumed();
  service->handleMemoryPressure();
  loop.elapse(200ms);
  EXPECT_EQ(last().parameters()->at("is_in_background"), true);
}

TEST_F(AppLifecycleServiceTest, DetachAndDisposeEndTheSession) {
  loop.elapse(5s);
  service->handleDetached();
  EXPECT_EQ(last().parameters()->at("end_type"), "app_close");
  service->dispose();
  EXPECT_EQ(last().parameters()->at("end_type"), "dispose");
  EXPECT_FALSE(service->isInitialized());
  service->dispose();
  // app_start and the two session ends make three. The second dispose finds the service already
  // shut down and adds nothing.
  EXPECT_EQ(names().size(), 3u);
}

}  // namespace
}  // namespace tess::app
