// The haptics setting: preference, AppHaptics switch, confirmation haptic, analytics property.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <tess/app/core/services/preferences_store.hpp>
#include <tess/app/core/services/shared_prefs_provider.hpp>
#include <tess/app/core/services/shared_prefs_service.hpp>
#include <tess/app/core/utils/error_reporting.hpp>
#include <tess/app/ui_kit/settings/haptics_controller.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/runtime/clock.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/state/provider_container.hpp>

namespace tess::app {
namespace {

// The tests share one fake loop and one pair of recording lists. A second makeContainer call in
// the same test replaces store and prefs, while feedback and properties keep growing.
class HapticsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppHaptics::reset();
    // The sink captures the fixture, so it must not outlive the test; TearDown resets AppHaptics
    // before the members are destroyed.
    AppHaptics::setSink([this](HapticFeedback f) { feedback.push_back(f); });
  }
  void TearDown() override { AppHaptics::reset(); }

  std::unique_ptr<ProviderContainer> makeContainer(std::map<std::string, PreferencesStore::Value> stored) {
    store = PreferencesStore::inMemory(std::move(stored));
    // The service takes its clock from the fake loop, so time moves when the test moves it.
    prefs = std::make_shared<SharedPrefsService>(store, loop.clock());
    return std::make_unique<ProviderContainer>(std::vector<Override>{
        sharedPrefsServiceProvider.overrideWithValue(prefs),
        hapticsUserPropertyReporterProvider.overrideWithValue(
            [this](const std::string& name, bool value) { properties.emplace_back(name, value); }),
    });
  }

  FakeEventLoop loop;
  std::shared_ptr<PreferencesStore> store;
  std::shared_ptr<SharedPrefsService> prefs;
  std::vector<HapticFeedback> feedback;
  std::vector<std::pair<std::string, bool>> properties;
};

TEST_F(HapticsControllerTest, BuildReadsThePreferenceAndSetsTheSwitch) {
  auto absent = makeContainer({});
  // Forced off first, so the switch can be on below only if building the controller turned it on.
  AppHaptics::setEnabled(false);
  EXPECT_TRUE(absent->read(hapticsControllerProvider));
  EXPECT_TRUE(AppHaptics::enabled()) << "absent means on";

  auto off = makeContainer({{"haptics_enabled", false}});
  EXPECT_FALSE(off->read(hapticsControllerProvider));
  EXPECT_FALSE(AppHaptics::enabled());
  // Building the controller plays nothing, not even for the first container, where it turned the
  // switch on.
  EXPECT_TRUE(feedback.empty());
}

TEST_F(HapticsControllerTest, TurningOnConfirmsStoresAndReports) {
  auto container = makeContainer({{"haptics_enabled", false}});
  auto& controller = container->read(hapticsControllerProvider.notifier());
  // Toggle flips the current state, so the test must start from off to exercise turning on.
  ASSERT_FALSE(container->read(hapticsControllerProvider));

  auto done = controller.toggle();
  loop.runPending();
  EXPECT_TRUE(done.isCompleted());
  EXPECT_TRUE(container->read(hapticsControllerProvider));
  EXPECT_TRUE(AppHaptics::enabled());
  // Emissions are dropped while the switch is off, so this haptic also shows that the switch goes
  // on before the confirmation is played.
  EXPECT_EQ(feedback, (std::vector<HapticFeedback>{HapticFeedback::mediumImpact})) << "one action haptic";
  EXPECT_EQ(store->getBool("haptics_enabled"), true);
  EXPECT_EQ(properties, (std::vector<std::pair<std::string, bool>>{{"haptics_enabled", true}}));

  controller.setEnabled(false).ignore();
  loop.runPending();
  EXPECT_FALSE(container->read(hapticsControllerProvider));
  EXPECT_FALSE(AppHaptics::enabled());
  EXPECT_EQ(feedback.size(), 1u) << "no haptic when turned off";
  EXPECT_EQ(store->getBool("haptics_enabled"), false);
  // The entry for turning on is still at the front, so the last one is checked.
  EXPECT_EQ(properties.back(), (std::pair<std::string, bool>{"haptics_enabled", false}));
}

class PreferenceCrashReporter : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string> reason,
                              std::vector<std::string>) override {
    // A report without a reason is kept as an empty string, so there is one entry per report.
    reasons.push_back(reason.value_or(""));
    // An already completed future lets a caller that waits for the report continue.
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
  std::vector<std::string> reasons;
};

TEST_F(HapticsControllerTest, AWriteThatFailsIsReportedAndTheSwitchStaysAsSet) {
  auto crash = std::make_shared<PreferenceCrashReporter>();
  setCrashReporter(crash);
  // A preferences file that cannot be written (its folder is a device file).
  store = std::make_shared<PreferencesStore>(std::filesystem::path("/dev/null/prefs/shared_preferences.json"),
                                             std::map<std::string, PreferencesStore::Value>{{"haptics_enabled", false}});
  // Wired by hand, because makeContainer would replace the failing store with an in-memory one.
  prefs = std::make_shared<SharedPrefsService>(store, loop.clock());
  auto container = std::make_unique<ProviderContainer>(std::vector<Override>{
      sharedPrefsServiceProvider.overrideWithValue(prefs),
      hapticsUserPropertyReporterProvider.overrideWithValue([](const std::string&, bool) {})});
  auto done = container->read(hapticsControllerProvider.notifier()).toggle();
  // The future completes even though the write fails; a toggle that never finished would end the
  // test here.
  ASSERT_TRUE(loop.runUntil([&] { return done.isCompleted(); }));
  // The failed write is not rolled back: state and switch keep the new value for this session.
  EXPECT_TRUE(container->read(hapticsControllerProvider));
  EXPECT_TRUE(AppHaptics::enabled());
  // Searches the list instead of comparing it, so other non-fatal reports may stand beside this
  // one.
  EXPECT_NE(std::find(crash->reasons.begin(), crash->reasons.end(), "Failed to persist haptics preference"), crash->reasons.end());
  setCrashReporter(nullptr);
}

}  // namespace
}  // namespace tess::app
