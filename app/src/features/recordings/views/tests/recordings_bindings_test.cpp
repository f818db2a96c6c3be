// The app's bindings of the local recordings: a note creation the back end refuses for a rate
// limit, wherever it was asked for, holds the background note creation of the recordings.
#include <gtest/gtest.h>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"


#include "flags_test_support.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::recordings {
namespace {

using namespace std::chrono_literals;

// The hook is called twice with the same number and text and only the code changed, so the
// difference in outcome comes from the code alone.
TEST(RecordingsBindings, ARefusedNoteCreationHoldsRecoveriesForTheBackEndsWait) {
  FakeEventLoop loop;
  auto overrides = recordingsOverrides();
  // A default-built environment is enough here, since the hook and the cooldown are read straight
  // from the container.
  overrides.push_back(recordingsEnvProvider.overrideWithValue(std::make_shared<RecordingsEnv>()));
  ProviderContainer container(std::move(overrides));
  auto arm = container.read(limitCooldownHookProvider);
  ASSERT_TRUE(arm);
  // The code that must not hold goes first: once "rate_limit" has armed the hold, a wrongly
  // accepted "internal" could no longer be told apart.
  arm(std::string("internal"), 5, "text");
  EXPECT_FALSE(container.read(recoveryLimitCooldownProvider)->heldCode());
  // The pending-note retry reads the hold through its reader.
  std::function<std::optional<std::string>()> held;
  // recoveryLimitHoldReader needs a Ref, which a provider body receives, so this throwaway
  // provider exists to hand its reader out. `held` is captured by reference and must outlive the
  // provider; the 0 is unused.
  const Provider<int> reader([&held](Ref& ref) {
    held = recoveryLimitHoldReader(ref);
    return 0;
  });
  container.read(reader);
  EXPECT_FALSE(held());
  // `held` was obtained before this call and is not fetched again, so it passes below only if it
  // looks the hold up on each call instead of keeping the answer from its creation.
  arm(std::string("rate_limit"), 5, "text");
  EXPECT_EQ(container.read(recoveryLimitCooldownProvider)->heldCode(), std::optional<std::string>("rate_limit"));
  EXPECT_EQ(held(), std::optional<std::string>("rate_limit"));
  EXPECT_THROW(container.read(recoveryLimitCooldownProvider)->throwIfHeld(), std::exception);
  // Moves the fake loop's time, so nothing really waits. After five minutes both ways of reading
  // the hold are empty again.
  loop.elapse(5min);
  EXPECT_FALSE(container.read(recoveryLimitCooldownProvider)->heldCode());
  EXPECT_FALSE(held());
  container.dispose();
  loop.flushMicrotasks();
}

// Each switch the recordings ask for by name answers what the flags say, not the caller's fallback.
TEST(RecordingsBindings, EverySwitchIsReadFromTheFlags) {
  FakeEventLoop loop;
  const std::set<std::string> on{"orphan_file_cleanup_enabled", "is_pause_enabled", "segmented_recording_store",
                                 "resume_interrupted_recording_enabled"};
  // These keys are asked with the fallback true and those of `on` with false, so an answer that
  // merely echoes the fallback fails for either set.
  const std::set<std::string> off{"orphaned_recording_rescue_enabled", "orphaned_recording_banner_enabled"};
  auto flags = std::make_shared<testing::FakeFlags>(on, off);
  flags->payloads["segmented_recording_store"] = true;
  auto overrides = recordingsOverrides();
  overrides.push_back(flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags)));
  overrides.push_back(appDocumentsDirectoryProvider.overrideWithValue(std::filesystem::temp_directory_path()));
  overrides.push_back(sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())));
  ProviderContainer container(std::move(overrides));
  // Reading the future starts the cache's load, and its result is not needed here. The flush and
  // the elapsed time below let that load proceed before the environment's flags are asked.
  container.read(featureFlagCacheProvider.future()).ignore();
  loop.flushMicrotasks();
  loop.elapse(3s);
  auto env = container.read(recordingsEnvProvider);
  // Stops the test here if the function is empty, since calling an empty std::function throws.
  ASSERT_TRUE(env && env->flag);
  for (const std::string& key : on) EXPECT_TRUE(env->flag(key, false)) << key;
  for (const std::string& key : off) EXPECT_FALSE(env->flag(key, true)) << key;
  container.dispose();
  loop.flushMicrotasks();
}

}  // namespace
}  // namespace tess::app::recordings
