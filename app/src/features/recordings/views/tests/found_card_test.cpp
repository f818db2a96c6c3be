// The card of a found recording: its idle play row until a tap, and its player at once when the
// card is built again while a player of its file is still there.
#include <gtest/gtest.h>

#include "../src/recordings_view_model.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/views/playback_controls.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app::recordings {
namespace {

using namespace tess::ui;

TEST(FoundRecordingCard, ABuiltAgainCardShowsThePlayerOfItsFileStillPlaying) {
  WidgetTester t;
  ProviderContainer c;
  const OrphanedRecording found{"seg-1", OrphanedRecordingKind::segment, {"/docs/segment_1.m4a"}, 60000, {}};
  const auto card = [&] { return ProviderScope::withContainer(c, foundRecordingCard(found, false, [] {}, [] {}, [] {})); };
  const auto idle = [&] { return t.any(find::byKey(ValueKey("found-play-seg-1"))); };
  const auto player = [&] { return t.any(find::byType<recording::PlaybackControls>()); };

  t.pumpWidget(card());
  EXPECT_TRUE(idle());
  EXPECT_FALSE(player());
  t.tap(find::byKey(ValueKey("found-play-seg-1")));
  t.pump();
  EXPECT_FALSE(idle());
  EXPECT_TRUE(player());

  // Built again from scratch with no player of the file left: the idle row again.
  t.pumpWidget(SizedBox::shrink());
  t.pump();
  t.pumpWidget(card());
  EXPECT_TRUE(idle());

  // With the file's player alive (it plays on while no screen shows it), the controls show.
  auto playing = c.listen(recording::playbackControllerProvider(recording::AudioRecordingInput{"/docs/segment_1.m4a"}),
                          [](const auto*, const auto&) {});
  t.pumpWidget(SizedBox::shrink());
  t.pump();
  t.pumpWidget(card());
  EXPECT_FALSE(idle());
  EXPECT_TRUE(player());
  t.pumpWidget(SizedBox::shrink());
  playing.close();
  c.dispose();
}

}  // namespace
}  // namespace tess::app::recordings
