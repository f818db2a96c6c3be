// The app's bindings of the local recordings: a note creation the back end refuses for a rate
// limit, wherever it was asked for, holds the background note creation of the recordings.
#include <gtest/gtest.h>

#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::recordings {
namespace {

using namespace std::chrono_literals;

TEST(RecordingsBindings, ARefusedNoteCreationHoldsRecoveriesForTheBackEndsWait) {
  FakeEventLoop loop;
  auto overrides = recordingsOverrides();
  overrides.push_back(recordingsEnvProvider.overrideWithValue(std::make_shared<RecordingsEnv>()));
  ProviderContainer container(std::move(overrides));
  auto arm = container.read(limitCooldownHookProvider);
  ASSERT_TRUE(arm);
  arm(std::string("internal"), 5, "text");
  EXPECT_FALSE(container.read(recoveryLimitCooldownProvider)->heldCode());
  // The pending-note retry reads the hold through its reader.
  std::function<std::optional<std::string>()> held;
  const Provider<int> reader([&held](Ref& ref) {
    held = recoveryLimitHoldReader(ref);
    return 0;
  });
  container.read(reader);
  EXPECT_FALSE(held());
  arm(std::string("rate_limit"), 5, "text");
  EXPECT_EQ(container.read(recoveryLimitCooldownProvider)->heldCode(), std::optional<std::string>("rate_limit"));
  EXPECT_EQ(held(), std::optional<std::string>("rate_limit"));
  EXPECT_THROW(container.read(recoveryLimitCooldownProvider)->throwIfHeld(), std::exception);
  loop.elapse(5min);
  EXPECT_FALSE(container.read(recoveryLimitCooldownProvider)->heldCode());
  EXPECT_FALSE(held());
  container.dispose();
  loop.flushMicrotasks();
}

}  // namespace
}  // namespace tess::app::recordings
