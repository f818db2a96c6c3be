/*
 * Drives the action counter and three flags (interruption shown, calendar icon dismissed, speaker
 * rename hint dismissed) through a ProviderContainer whose preferences service is replaced by one
 * built on the fixture's store. Calls return futures, so a test turns the fake loop before it
 * reads a result. A second container over the same fixture stands for the next start of the app.
 * The last test swaps the in-memory store for one backed by a file, so what it reads after the
 * restart has gone through the disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "tess/app/core/services/action_tracker.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

TEST(ActionTrackerKeyTest, ValueSemanticsAndForms) {
  const auto key = ActionTrackerKey::meetingPrepTips();
  EXPECT_EQ(key, ActionTrackerKey::limitedTimes("meeting_prep_tips", 3));
  EXPECT_NE(key, ActionTrackerKey::limitedTimes("meeting_prep_tips", 4));
  EXPECT_EQ(key.toString(), "ActionTrackerKey.limitedTimes(identifier: meeting_prep_tips, maxCount: 3)");
  EXPECT_EQ(key.toJson(), (nlohmann::json{{"identifier", "meeting_prep_tips"}, {"max_count", 3}, {"runtimeType", "limitedTimes"}}));
  EXPECT_EQ(ActionTrackerKey::fromJson(key.toJson()), key);
  EXPECT_EQ(key.storageKey(), "action_count_meeting_prep_tips");
  // Two equal keys collapse to one entry only while the hash agrees with operator==, so a field
  // added to one has to be weighed for the other.
  std::unordered_set<ActionTrackerKey> set{key, ActionTrackerKey::limitedTimes("meeting_prep_tips", 3)};
  EXPECT_EQ(set.size(), 1u);
}

class ServicesFixture : public ::testing::Test {
 protected:
  // The service captures the store that is current at the time of the call. After the store member
  // is reassigned, a container made earlier still works on the old one, so a new container is
  // needed.
  std::unique_ptr<ProviderContainer> makeContainer() {
    auto service = std::make_shared<SharedPrefsService>(store, Clock::current());
    return std::make_unique<ProviderContainer>(
        std::vector<Override>{sharedPrefsServiceProvider.overrideWithValue(service)});
  }
  FakeEventLoop loop;
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
};

TEST_F(ServicesFixture, TrackerCountsUpFromZero) {
  auto container = makeContainer();
  // The subscription lives to the end of the test, so the controller behind the reference below
  // has a listener throughout.
  auto keepAlive = container->listen(actionTrackerControllerProvider, [](const auto*, const auto&) {});
  auto& controller = container->read(actionTrackerControllerProvider.notifier());
  const auto key = ActionTrackerKey::meetingPrepTips();
  auto count = [&] {
    auto f = controller.getActionCount(key);
    loop.runPending();
    return f.get();
  };
  EXPECT_EQ(count(), 0);
  for (int i = 0; i < 3; ++i) {
    auto done = controller.markActionPerformed(key);
    loop.runPending();
    done.get();
  }
  EXPECT_EQ(count(), 3);
  // The count is a plain integer under the key's storageKey, which carries the identifier but not
  // the limit of 3.
  EXPECT_EQ(store->getInt("action_count_meeting_prep_tips"), 3);
}

TEST_F(ServicesFixture, OneInterruptionPerRun) {
  auto container = makeContainer();
  auto& flag = container->read(sessionInterruptShownProvider.notifier());
  EXPECT_TRUE(flag.tryClaim());
  EXPECT_FALSE(flag.tryClaim());
  EXPECT_TRUE(container->read(sessionInterruptShownProvider));

  auto restarted = makeContainer();
  auto& fresh = restarted->read(sessionInterruptShownProvider.notifier());
  // Marking without a claim uses up the run as well: the tryClaim that follows is refused.
  fresh.markShown();
  EXPECT_FALSE(fresh.tryClaim());
}

TEST_F(ServicesFixture, DismissedHintsAndHiddenSpeakersSurviveARestartFromTheFile) {
  // A writable array is needed because mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/tess_session_flags_XXXXXX";
  const std::filesystem::path dir(::mkdtemp(pattern));
  const auto file = dir / PreferencesStore::defaultFileName;
  // Replaces the fixture's store, so call it before makeContainer.
  auto openStore = [&] {
    auto opening = PreferencesStore::open(file);
    loop.runPending();
    store = opening.get();
  };
  // Turns the loop until the future completes and fails the test if it does not. The auto
  // parameter lets one helper serve futures of different result types.
  auto settle = [&](auto f) {
    EXPECT_TRUE(loop.runUntil([&] { return f.isCompleted(); }));
    return f.get();
  };
  openStore();
  {
    // The inner scope drops this container, its service and the listeners before the file is
    // opened again, so the first run's state cannot leak into the second.
    auto container = makeContainer();
    auto calendar = container->listen(calendarIconDismissedProvider, [](const bool*, const bool&) {});
    auto hint = container->listen(speakerRenameHintDismissedProvider, [](const bool*, const bool&) {});
    EXPECT_FALSE(container->read(calendarIconDismissedProvider));
    EXPECT_FALSE(container->read(speakerRenameHintDismissedProvider));
    auto dismissing = container->read(speakerRenameHintDismissedProvider.notifier()).dismiss();
    // Shown once stored, not before.
    EXPECT_FALSE(container->read(speakerRenameHintDismissedProvider));
    settle(dismissing);
    EXPECT_TRUE(container->read(speakerRenameHintDismissedProvider));
    settle(container->read(calendarIconDismissedProvider.notifier()).dismiss());
    auto prefs = container->read(sharedPrefsServiceProvider);
    EXPECT_TRUE(settle(prefs->setDiarizationHideSpeakers("n1", true)));
    EXPECT_FALSE(prefs->getDiarizationHideSpeakers("n2"));
  }
  openStore();  // the app starts again from the file
  auto restarted = makeContainer();
  EXPECT_TRUE(restarted->read(calendarIconDismissedProvider));
  EXPECT_TRUE(restarted->read(speakerRenameHintDismissedProvider));
  auto prefs = restarted->read(sharedPrefsServiceProvider);
  EXPECT_TRUE(prefs->getDiarizationHideSpeakers("n1"));
  EXPECT_FALSE(prefs->getDiarizationHideSpeakers("n2"));
  // Checks the raw names in the store: if one were renamed, the getters above would still pass
  // here, yet values saved under the former name would no longer be found.
  EXPECT_EQ(store->getBool("speaker_rename_hint_dismissed"), true);
  EXPECT_EQ(store->getBool("diarization_hide_speakers_n1"), true);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::app
