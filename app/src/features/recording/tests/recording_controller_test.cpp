// The recording controller on the fake loop with a fake recorder and a real documents folder.
#include <fstream>

#include <gtest/gtest.h>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/recording_session.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHarness;
namespace fs = std::filesystem;

// Runs the recording controller through its whole life and checks what it leaves in its state, the
// session store, the documents folder, the event log and the fakes for widget, notifications and
// notes. A start opens segment 0 of a new session; a pause or a timed rotation closes the open
// segment and a later one takes the next index. A stop turns the segments into one file, lists it
// as saved, asks for a note if wanted and then drops the session. Controller calls return futures
// that settle as the fake loop is advanced, so waits are part of each scenario.
std::exception_ptr sessionActivationFailure() {
  return std::make_exception_ptr(ui::PlatformException("record", "Session activation failed", "561210739"));
}

// Starts, records 3 s, pauses (closing segment 0), resumes and records 3 s more into segment 1.
void recordTwoSegments(RecordingHarness& h) {
  h.start();
  h.loop.elapse(3s);
  h.controller().togglePauseRecording(std::nullopt).ignore();
  // The pause has to finish before the next toggle. A toggle that arrives while one is running is
  // skipped, and the recording would then stay paused.
  h.loop.elapse(10ms);
  h.controller().togglePauseRecording(std::nullopt).ignore();
  h.loop.elapse(3s);
}

// Without segments the whole recording lives in one file, so a stop has nothing to merge and
// interruptions have to be taken out of the time by other means than closed segments.
RecordingFlagValues singleFile() {
  RecordingFlagValues f;
  f.segmentedRecording = false;
  return f;
}

TEST(RecordingController, FreshControllerAndStartIntoTheFirstSegment) {
  RecordingFlagValues flags;
  flags.maxRecordingDuration = 7200s;
  RecordingHarness h(flags);
  EXPECT_EQ(h.state().status, RecordingStatus::initial);
  // The limit comes from the flags and is already in the state before anything is recorded.
  EXPECT_EQ(h.state().maxRecordingDuration, 7200s);
  h.start();
  auto session = h.controller().currentSession();
  // The session is dereferenced in the next lines, so the test must end here if there is none.
  ASSERT_TRUE(session);
  EXPECT_EQ(h.recorder().startedPaths.back(), (h.docs.path / ("session_" + session->sessionId + "_segment_0.m4a")).string());
  // The state names the segment being written, not a final file, which does not exist before the
  // stop.
  EXPECT_EQ(h.state().recordedPath, h.recorder().startedPaths.back());
  auto started = h.lastEvent("recording_started");
  EXPECT_EQ(started["is_segmented"], true);
  EXPECT_EQ(started["recording_session_id"], session->sessionId);
  EXPECT_EQ(started["recovered_from_session_failure"], false);
  // The widget left by a killed process is set idle first.
  EXPECT_EQ(h.widget->writes, (std::vector<std::string>{"stopped 0", "recording 0"}));
  EXPECT_EQ(h.liveActivity->calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(h.wakeLock->on);
  h.loop.elapse(3s);
  EXPECT_EQ(h.state().elapsedTime, 3s);
}

TEST(RecordingController, StartGuards) {
  RecordingHarness h;
  auto first = h.controller().startRecording("home_button");
  // Called before the loop has moved, so the first start is still under way. The second completes
  // with false and does not raise an error.
  auto second = h.controller().startRecording("quick_action");
  h.loop.flushMicrotasks();
  EXPECT_FALSE(second.get());
  EXPECT_EQ(h.lastEvent("recording_start_skipped")["source"], "quick_action");
  h.loop.elapse(10ms);
  ASSERT_TRUE(first.get());

  int opened = 0;
  // From here on a start finds a recording already running and calls this hook instead of
  // beginning another.
  RecordingController::openRecordingScreen() = [&] { ++opened; };
  auto reopen = h.controller().startRecording("deeplink");
  h.loop.flushMicrotasks();
  EXPECT_FALSE(reopen.get());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(h.lastEvent("recording_start_reopened_existing")["existing_status"], "recording");
  // The hook is static and captures a local counter by reference, so it must be cleared before the
  // counter goes out of scope.
  RecordingController::openRecordingScreen() = nullptr;

  // Without a user the start fails with an error, unlike the two refusals above, which answer
  // false.
  RecordingHarness signedOut({}, std::nullopt);
  auto refused = signedOut.controller().startRecording("home_button");
  signedOut.loop.flushMicrotasks();
  ASSERT_TRUE(refused.errorOrNull());
  EXPECT_EQ(errorText(refused.errorOrNull()).find("User ID is not set") != std::string::npos, true);
  // The check for a user comes before any state is touched, so the status stays initial. A start
  // that fails at the recorder ends as stopped instead.
  EXPECT_EQ(signedOut.state().status, RecordingStatus::initial);
}

TEST(RecordingController, SessionActivationFailureIsRecoveredWithANewRecorder) {
  RecordingHarness h;
  // The lambda remembers whether it has run, which is why it is mutable: the first recorder fails
  // and the replacement starts normally.
  h.prepareRecorder = [first = true](testing::FakeRecorder& r) mutable {
    if (first) r.startFailures.push_back(sessionActivationFailure());
    first = false;
  };
  auto started = h.controller().startRecording("home_button");
  h.loop.elapse(1s);
  ASSERT_TRUE(started.isCompleted());
  EXPECT_TRUE(started.get());
  EXPECT_EQ(h.recorders.size(), 2u);
  // The failed recorder has to be released, otherwise two of them would exist side by side for one
  // recording.
  EXPECT_TRUE(h.recorders[0]->disposed);
  EXPECT_EQ(h.lastEvent("recording_started")["recovered_from_session_failure"], true);
}

TEST(RecordingController, FailedStartsPublishAnErrorAndLogTheReason) {
  {
    RecordingHarness h;
    h.probeAnswer = {{"callActive", true}};
    h.prepareRecorder = [](testing::FakeRecorder& r) {
      // Each new recorder gets three failures of its own, so switching to a new one cannot rescue
      // the start.
      for (int i = 0; i < 3; ++i) r.startFailures.push_back(sessionActivationFailure());
    };
    auto started = h.controller().startRecording("home_button");
    h.loop.elapse(10s);
    ASSERT_TRUE(started.errorOrNull());
    auto failed = h.lastEvent("recording_start_failed");
    EXPECT_EQ(failed["reason"], "session_activation_failed");
    EXPECT_EQ(failed["recovery_attempted"], true);
    // The blocker is found by the probe and kept on the controller as well, where the error
    // message can be chosen from it after the start has failed.
    EXPECT_EQ(failed["blocker"], "call");
    EXPECT_EQ(h.controller().lastStartBlocker(), RecordingStartBlocker::call);
    EXPECT_EQ(h.recorders.back()->startAttempts, 2);  // 1 + 2 on the new recorder, the first on the old one
    EXPECT_TRUE(h.hasError());
    EXPECT_EQ(h.state().status, RecordingStatus::stopped);
    // The empty session made for the start is gone.
    EXPECT_TRUE(h.container->read(recordingSessionServiceProvider)->sessions().empty());
  }
  {
    RecordingHarness h;
    // This start neither succeeds nor fails by itself. The controller has to give up on its own,
    // and 13 s is long enough for that.
    h.prepareRecorder = [](testing::FakeRecorder& r) { r.hangStart = true; };
    auto started = h.controller().startRecording("home_button");
    h.loop.elapse(13s);
    ASSERT_TRUE(started.errorOrNull());
    EXPECT_EQ(h.lastEvent("recording_start_failed")["reason"], "start_timeout");
    EXPECT_EQ(h.state().status, RecordingStatus::stopped);
  }
}

TEST(RecordingController, PauseClosesTheSegmentAndResumeOpensTheNext) {
  RecordingHarness h;
  h.start();
  h.loop.elapse(4s);
  h.controller().togglePauseRecording(std::string("full_screen_button")).ignore();
  h.loop.elapse(10ms);
  EXPECT_EQ(h.state().status, RecordingStatus::paused);
  auto id = h.controller().currentSession()->sessionId;
  auto stored = h.container->read(recordingSessionServiceProvider)->getSession(id);
  // The pause itself puts the closed segment into the session store, so what was recorded up to
  // here does not depend on a later stop.
  ASSERT_EQ(stored->segmentCount(), 1);
  EXPECT_EQ(h.lastEvent("recording_segment_saved")["segment_index"], 0);
  EXPECT_EQ(h.lastEvent("recording_paused")["source"], "full_screen_button");
  // The screen may sleep during a pause, so the wake lock is let go.
  EXPECT_FALSE(h.wakeLock->on);
  EXPECT_EQ(h.notifications->count("paused"), 0);  // in the foreground
  h.loop.elapse(60s);
  h.controller().togglePauseRecording(std::nullopt).ignore();
  h.loop.elapse(10ms);
  EXPECT_EQ(h.state().status, RecordingStatus::recording);
  // The index goes on from the closed segment. Starting again at 0 would overwrite the first part
  // of the recording.
  EXPECT_EQ(fs::path(h.recorder().startedPaths.back()).filename(), "session_" + id + "_segment_1.m4a");
  h.loop.elapse(2s);
  // The minute of pause is left out: 4 s before it, 2 s after it and the 10 ms of the start give
  // about 6010 ms.
  EXPECT_NEAR(std::chrono::duration_cast<std::chrono::milliseconds>(h.state().elapsedTime).count(), 6010, 50);
}

TEST(RecordingController, ASecondToggleWhileOneRunsIsSkipped) {
  RecordingHarness h;
  h.start();
  h.recorder().stopGivesNull = true;  // the pause then waits 150 ms for the file
  auto first = h.controller().togglePauseRecording(std::nullopt);
  auto second = h.controller().togglePauseRecording(std::string("mini_player_icon"));
  // Checked before the loop moves: the second toggle is turned away within the call itself.
  EXPECT_EQ(h.eventCount("recording_pause_skipped"), 1);
  h.loop.elapse(1s);
  // The second toggle was dropped and not queued. Had it run later, the recording would be going
  // again.
  EXPECT_EQ(h.state().status, RecordingStatus::paused);
}

TEST(RecordingController, TheLimitPausesOnceEvenWhileAToggleRuns) {
  RecordingFlagValues flags;
  flags.maxRecordingDuration = 10s;
  RecordingHarness h(flags);
  h.start();
  h.loop.elapse(9s);
  // A user's toggle is running when the clock reaches the limit.
  h.recorder().stopGivesNull = true;
  h.controller().togglePauseRecording(std::nullopt).ignore();  // pause, waits 150 ms on the file
  // Longer than the 150 ms wait, so the pause is over and the next toggle is not skipped.
  h.loop.elapse(200ms);
  h.controller().togglePauseRecording(std::nullopt).ignore();  // resume
  h.loop.elapse(10ms);
  ASSERT_EQ(h.state().status, RecordingStatus::recording);
  // About 9 s were recorded before the pause, so the 10 s limit falls inside these 2 s.
  h.loop.elapse(2s);
  // Reaching the limit pauses the recording and does not stop it, so the user still decides what
  // becomes of it.
  EXPECT_EQ(h.state().status, RecordingStatus::paused);
  EXPECT_EQ(h.eventCount("recording_duration_limit_hit"), 1);
  EXPECT_EQ(h.feedback->banners.back(), "warning: The maximum recording length has been reached (00:10).");
  // Further time at the limit must bring neither a second event nor another pause.
  h.loop.elapse(5s);
  EXPECT_EQ(h.eventCount("recording_duration_limit_hit"), 1);
  // A resume at the limit is refused.
  h.controller().togglePauseRecording(std::nullopt).ignore();
  h.loop.elapse(10ms);
  EXPECT_EQ(h.state().status, RecordingStatus::paused);
}

TEST(RecordingController, InterruptionOfASegmentedRecordingAndItsAutomaticResume) {
  RecordingHarness h;
  h.start();
  h.loop.elapse(10s);
  // The fake reports a pause that the controller did not ask for, which is how an interruption by
  // another app shows itself.
  h.recorder().report(RecorderState::pause);
  h.loop.flushMicrotasks();
  EXPECT_EQ(h.state().status, RecordingStatus::paused);
  EXPECT_EQ(h.lastEvent("recording_interrupted")["segment_index"], 1);
  EXPECT_EQ(h.feedback->banners.back(),
            "warning: Your recording was paused because another app (e.g., a phone call or video meeting) is using the microphone.");
  h.loop.elapse(30s);
  // The recorder coming back by itself resumes the recording without a toggle from the user.
  h.recorder().report(RecorderState::record);
  h.loop.flushMicrotasks();
  EXPECT_EQ(h.state().status, RecordingStatus::recording);
  EXPECT_EQ(h.state().elapsedTime, 10010ms);  // the start took 10 ms
  EXPECT_EQ(h.feedback->banners.back(), "success: Your recording has automatically resumed after the interruption ended.");
  // The 30 s of interruption are logged here and kept out of the elapsed time, which goes on from
  // 10010 ms to 15010 ms.
  EXPECT_EQ(h.lastEvent("recording_auto_resumed")["pause_duration_ms"], 30000);
  h.loop.elapse(5s);
  EXPECT_EQ(h.state().elapsedTime, 15010ms);
}

TEST(RecordingController, InterruptionAlertsCanBeTurnedOff) {
  RecordingFlagValues flags;
  flags.interruptionAlerts = false;
  RecordingHarness h(flags);
  h.start();
  h.recorder().report(RecorderState::pause);
  h.loop.flushMicrotasks();
  h.recorder().report(RecorderState::record);
  h.loop.flushMicrotasks();
  // The flag silences the banners and nothing else: both events are still logged, and the resume
  // still happens.
  EXPECT_EQ(h.eventCount("recording_interrupted"), 1);
  EXPECT_EQ(h.eventCount("recording_auto_resumed"), 1);
  EXPECT_TRUE(h.feedback->banners.empty());
}

TEST(RecordingController, SingleFileInterruptionIsNotCountedAsRecordedTime) {
  RecordingHarness h(singleFile());
  h.start();
  h.loop.elapse(10s);
  h.recorder().report(RecorderState::pause);
  h.loop.elapse(60s);
  h.recorder().report(RecorderState::record);
  h.loop.elapse(5s);
  // Of the 75 s that pass, the 60 s of interruption do not count. No segment boundary marks them
  // in a single file, so the controller has to subtract them itself.
  EXPECT_EQ(h.state().elapsedTime, 15010ms);
  auto noteId = h.controller().stopRecording(true);
  h.loop.elapse(1s);
  ASSERT_EQ(noteId.get(), "note-1");
  // The note receives whole seconds: 15010 ms become 15.
  EXPECT_EQ(h.notes->requests.at(0).durationSeconds, 15);
}

TEST(RecordingController, AutosaveRotatesSegmentsAndSamplesItsEvent) {
  RecordingHarness h;
  h.start();
  h.loop.elapse(12min);
  auto id = h.controller().currentSession()->sessionId;
  auto stored = h.container->read(recordingSessionServiceProvider)->getSession(id);
  // Rotations at 5 and 10 minutes have closed segments 0 and 1, and segment 2 is being written at
  // minute 12.
  ASSERT_EQ(stored->segmentCount(), 2);
  EXPECT_EQ(fs::path(h.recorder().startedPaths.back()).filename(), "session_" + id + "_segment_2.m4a");
  // The rotated segment is opened with manageSession off, so the recorder leaves the audio session
  // alone in the middle of a recording.
  EXPECT_FALSE(h.recorder().configs.back().manageSession);
  // Two segments were saved but one event was logged, the one for index 0. Counting these events
  // would give too few rotations.
  EXPECT_EQ(h.eventCount("recording_periodic_save"), 1);
  EXPECT_EQ(h.lastEvent("recording_periodic_save")["segment_index"], 0);
  EXPECT_EQ(h.state().status, RecordingStatus::recording);  // the rotation is not an interruption
}

TEST(RecordingController, AZeroAutosaveIntervalIsOneMinute) {
  RecordingFlagValues flags;
  // Taken literally, zero would leave no time between rotations, so it is raised to one minute: no
  // segment is closed after 59 s, one after 61 s.
  flags.autoSaveIntervalMinutes = 0;
  RecordingHarness h(flags);
  h.start();
  h.loop.elapse(59s);
  auto id = h.controller().currentSession()->sessionId;
  EXPECT_EQ(h.container->read(recordingSessionServiceProvider)->getSession(id)->segmentCount(), 0);
  h.loop.elapse(2s);
  EXPECT_EQ(h.container->read(recordingSessionServiceProvider)->getSession(id)->segmentCount(), 1);
}

TEST(RecordingController, NoRotationInTheBackgroundWhenBackgroundAutosaveIsOff) {
  RecordingHarness h;
  h.start();
  h.controller().handleBackground();
  // Two rotations would be due in this time. The segment keeps growing instead.
  h.loop.elapse(11min);
  auto id = h.controller().currentSession()->sessionId;
  EXPECT_EQ(h.container->read(recordingSessionServiceProvider)->getSession(id)->segmentCount(), 0);
  h.controller().handleForeground();
  // One interval in the foreground brings one rotation. Those missed in the background are not
  // made up for.
  h.loop.elapse(5min);
  EXPECT_EQ(h.container->read(recordingSessionServiceProvider)->getSession(id)->segmentCount(), 1);
}

TEST(RecordingController, AFailedRotationStopsAndSavesTheRecording) {
  RecordingHarness h;
  h.start();
  // The rotation never answers, so the old segment is closed without a new one taking over.
  h.recorder().hangNextRotation = true;
  // Five minutes bring the rotation, and the extra 7 s cover giving up on it, stopping and saving.
  h.loop.elapse(5min + 7s);
  EXPECT_EQ(h.eventCount("recording_segment_rotation_failed"), 1);
  EXPECT_EQ(h.state().status, RecordingStatus::stopped);
  EXPECT_EQ(h.saved->saved.size(), 1u);
  // Nobody called stop, yet the note is requested as after a normal one, so the recording does not
  // end up without it.
  EXPECT_EQ(h.notes->requests.size(), 1u);
  EXPECT_EQ(h.feedback->banners.back(),
            "error: Recording stopped because another app took over the microphone. Everything recorded so far has been saved.");
}

TEST(RecordingController, StopMergesTheSegmentsInOrderAndHandsTheFileOver) {
  RecordingHarness h;
  h.start();
  // Each round closes one segment, 0 and then 1. The stop closes the third, which is recorded
  // after the loop.
  for (int i = 0; i < 2; ++i) {
    h.loop.elapse(3s);
    h.controller().togglePauseRecording(std::nullopt).ignore();
    h.loop.elapse(10ms);
    h.controller().togglePauseRecording(std::nullopt).ignore();
    h.loop.elapse(10ms);
  }
  h.loop.elapse(3s);
  // The ID has to be read before the stop, because the session is removed once the note is made.
  auto id = h.controller().currentSession()->sessionId;
  // The session is stored complete before its file is listed: a kill in between must not leave
  // the recording offered both as an interrupted session and as a saved recording.
  auto sessions = h.container->read(recordingSessionServiceProvider);
  int listedWhileIncomplete = 0;
  h.saved->onSave = [&](const std::string&) {
    // Looks at the store at the very moment the file is being listed. A check after the stop would
    // come too late to see the order.
    auto stored = sessions->getSession(id);
    if (stored && !stored->isComplete) ++listedWhileIncomplete;
  };
  // The complete session stays until the note is made: a kill before that leaves it to be
  // offered, where the listed file alone would be seen by nobody.
  int keptUntilTheNote = 0;
  h.saved->onAssociate = [&](const std::string&) {
    auto stored = sessions->getSession(id);
    if (stored && stored->isComplete) ++keptUntilTheNote;
  };
  auto noteId = h.controller().stopRecording(true);
  h.loop.elapse(1s);
  ASSERT_EQ(noteId.get(), "note-1");
  EXPECT_EQ(listedWhileIncomplete, 0);
  // Exactly one also proves that the hook ran. A zero from the check above could come from a hook
  // that was not called.
  EXPECT_EQ(keptUntilTheNote, 1);
  auto files = h.filesInDocuments();
  ASSERT_EQ(files.size(), 1u);
  // rfind with position 0 tests for a prefix: the file left over carries the final name and is not
  // one of the segments.
  EXPECT_EQ(files[0].rfind("recording_", 0), 0u);
  EXPECT_EQ(testing::sizeOf(h.docs.path / files[0]), 300);  // the three segments, one after another
  // With the note made, the session has served its purpose. If it stayed, the recording could be
  // offered again as an interrupted one.
  EXPECT_FALSE(h.container->read(recordingSessionServiceProvider)->getSession(id));
  const auto& req = h.notes->requests.at(0);
  EXPECT_EQ(req.path, (h.docs.path / files[0]).string());
  EXPECT_EQ(req.folderSource, "auto_recording");
  EXPECT_EQ(req.outputLanguageCode, "en");
  EXPECT_EQ(h.notes->uploads.size(), 1u);
  EXPECT_EQ(h.saved->saved, std::vector<std::string>{req.path});
  EXPECT_EQ(h.saved->associated, std::vector<std::string>{req.path + " note-1"});
  EXPECT_EQ(h.widget->writes.back(), "stopped 0");
  EXPECT_EQ(h.liveActivity->calls.back(), "end");
  EXPECT_EQ(h.state().status, RecordingStatus::stopped);
  EXPECT_EQ(h.lastEvent("recording_merge_succeeded")["segment_count"], 3);
  ASSERT_EQ(h.messenger.log.size() >= 2, true);
  // The background task begun for the stop must be ended, so no ID may remain.
  EXPECT_FALSE(h.container->read(backgroundTaskServiceProvider)->taskId());
}

TEST(RecordingController, OneSegmentIsRenamedWithoutTheHost) {
  RecordingHarness h;
  h.start();
  h.loop.elapse(12s);
  auto stopped = h.controller().stopRecording(false);
  h.loop.elapse(1s);
  // False asks for no note, so the future completes empty although the stop succeeded.
  EXPECT_FALSE(stopped.get());
  auto files = h.filesInDocuments();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("recording_", 0), 0u);
  // A lone segment needs no merging. Its file takes the final name directly and the merge channel
  // stays unused.
  for (const auto& call : h.messenger.log) EXPECT_NE(call.channel, "com.velmoro/audio_merger");
  EXPECT_TRUE(h.notes->requests.empty());
  EXPECT_EQ(h.saved->saved.size(), 1u);
}

TEST(RecordingController, SegmentsFoundOnDiskAreMergedWhenTheSessionLostThem) {
  RecordingHarness h;
  h.start();
  auto id = h.controller().currentSession()->sessionId;
  h.recorder().stopGivesNull = true;
  // Segments on disk that the store never listed, and the open one the recorder is writing.
  testing::writeFile(h.docs.path / ("session_" + id + "_segment_10.m4a"), 7);
  testing::writeFile(h.docs.path / ("session_" + id + "_segment_2.m4a"), 5);
  // A segment without a numeric index, and the file of another session in the next line, must not
  // be picked up.
  testing::writeFile(h.docs.path / ("session_" + id + "_segment_x.m4a"), 5);
  testing::writeFile(h.docs.path / ("session_other_segment_3.m4a"), 5);
  // The open segment is removed too, so the planted files are the sole audio left for this
  // session.
  fs::remove(h.recorder().startedPaths.back());
  auto stopped = h.controller().stopRecording(false);
  h.loop.elapse(1s);
  ASSERT_FALSE(stopped.errorOrNull());
  EXPECT_EQ(h.lastEvent("recording_segments_recovered_from_disk")["segment_count_at_stop"], 2);
  auto merge = std::find_if(h.messenger.log.begin(), h.messenger.log.end(),
                            [](const auto& c) { return c.channel == "com.velmoro/audio_merger"; });
  // The iterator is dereferenced next, which is valid only if a merge call was found.
  ASSERT_NE(merge, h.messenger.log.end());
  // The index is compared as a number. Sorted as text, segment_10 would come before segment_2 and
  // the audio would be joined in the wrong order.
  EXPECT_EQ(fs::path(merge->args["inputPaths"][0].get<std::string>()).filename(), "session_" + id + "_segment_2.m4a");
  EXPECT_EQ(fs::path(merge->args["inputPaths"][1].get<std::string>()).filename(), "session_" + id + "_segment_10.m4a");
}

TEST(RecordingController, AFailedMergeKeepsTheSegmentsAndTheSession) {
  RecordingHarness h;
  // The host's failure carries its own code in the details, and that code, not "MERGE_FAILED",
  // ends up as text in error_code.
  h.messenger.setMockMethodCallHandler("com.velmoro/audio_merger", [](const std::string&, const nlohmann::json&) -> nlohmann::json {
    throw ui::PlatformException("MERGE_FAILED", "disk full", nlohmann::json{{"nsCode", -28}});
  });
  recordTwoSegments(h);
  auto id = h.controller().currentSession()->sessionId;
  auto stopped = h.controller().stopRecording(true);
  // Marks the error as handled while it waits in the future. It can still be read below.
  stopped.ignore();
  h.loop.elapse(2s);
  ASSERT_TRUE(stopped.errorOrNull());
  // An error of another type is not caught here and fails the test, so this checks the type as
  // well as the reason.
  try {
    std::rethrow_exception(stopped.errorOrNull());
  } catch (const RecordingSaveFailedException& e) {
    EXPECT_EQ(e.reason.rfind("merge_failed: ", 0), 0u);
  }
  auto failed = h.lastEvent("recording_merge_failed");
  EXPECT_EQ(failed["valid_segment_count"], 2);
  EXPECT_EQ(failed["segment_bytes"], 200);
  EXPECT_EQ(failed["error_code"], "-28");
  EXPECT_EQ(h.state().status, RecordingStatus::stopped);
  // Nothing is cleaned up after a failed merge: both segments stay on disk and in the store, so
  // the recording can still be recovered.
  EXPECT_EQ(h.container->read(recordingSessionServiceProvider)->getSession(id)->segmentCount(), 2);
  EXPECT_EQ(h.filesInDocuments().size(), 2u);
  EXPECT_TRUE(h.notes->requests.empty());
  // The list of saved recordings has to be read again even though nothing was added to it.
  EXPECT_GE(h.saved->invalidations, 1);
}

TEST(RecordingController, SingleFileStopRecoversTheKnownFileAndRejectsEmptyOnes) {
  {
    RecordingHarness h(singleFile());
    h.start();
    h.loop.elapse(12s);
    // The recorder names no file, but the path given at the start still holds one, so the stop
    // uses that. The event is logged as a save failure although the note is made.
    h.recorder().stopGivesNull = true;
    auto id = h.controller().stopRecording(true);
    h.loop.elapse(1s);
    EXPECT_EQ(id.get(), "note-1");
    EXPECT_EQ(h.lastEvent("recording_save_failed")["reason"], "recovered_from_known_path");
  }
  {
    RecordingHarness h(singleFile());
    h.start();
    // Opening with trunc and closing at once leaves a file of zero bytes. It exists, so checking
    // for existence alone would let it through.
    std::ofstream(h.recorder().startedPaths.back(), std::ios::trunc).close();
    auto id = h.controller().stopRecording(true);
    h.loop.elapse(1s);
    ASSERT_TRUE(id.errorOrNull());
    EXPECT_EQ(h.lastEvent("recording_save_failed")["reason"], "file_empty");
    EXPECT_THROW(std::rethrow_exception(id.errorOrNull()), RecordingSaveFailedException);
  }
}

TEST(RecordingController, NoteCreationOutcomesAfterTheFileWasSaved) {
  {
    RecordingHarness h;
    h.notes->nextNoteId.reset();
    h.start();
    auto id = h.controller().stopRecording(true);
    h.loop.elapse(1s);
    // Asked before get(), which would rethrow a stored error. An offline stop is a success without
    // an ID.
    EXPECT_FALSE(id.errorOrNull());
    EXPECT_FALSE(id.get());
    EXPECT_EQ(h.saved->saved.size(), 1u);
    // The saved file waits to be made into its note once the device is back online.
    EXPECT_EQ(h.saved->waiting, h.saved->saved);
    EXPECT_TRUE(h.notes->uploads.empty());
    // The background task has to end on this path too, where no upload follows that could end it.
    EXPECT_FALSE(h.container->read(backgroundTaskServiceProvider)->taskId());
  }
  {
    // A note-limit refusal is not "could not be saved": it reaches the caller as it is.
    RecordingHarness h;
    h.notes->failWith = std::make_exception_ptr(NoteCreationRefusedException("Daily note limit reached. Try again tomorrow."));
    h.start();
    auto id = h.controller().stopRecording(true);
    h.loop.elapse(1s);
    ASSERT_TRUE(id.errorOrNull());
    EXPECT_THROW(std::rethrow_exception(id.errorOrNull()), NoteCreationRefusedException);
    EXPECT_EQ(h.saved->saved.size(), 1u);
    EXPECT_TRUE(h.saved->waiting.empty()) << "a refusal is not undone by the network";
    EXPECT_EQ(h.state().status, RecordingStatus::stopped);
    // The audio was saved, so a refused note is not logged as a recording error.
    EXPECT_EQ(h.eventCount("recording_error"), 0);
  }
}

TEST(RecordingController, StopGuards) {
  RecordingHarness h;
  h.start();
  auto first = h.controller().stopRecording(true);
  auto second = h.controller().stopRecording(true);
  h.loop.flushMicrotasks();
  EXPECT_TRUE(second.isCompleted());
  // The second stop answers at once with no ID instead of waiting for the first, so its caller
  // must not read that as a failed save.
  EXPECT_FALSE(second.get());
  h.loop.elapse(1s);
  EXPECT_EQ(first.get(), "note-1");
  // After the stop has finished, another one does nothing. A second note for the same recording
  // would be the harm.
  auto again = h.controller().stopRecording(true);
  h.loop.flushMicrotasks();
  EXPECT_FALSE(again.get());
  EXPECT_EQ(h.notes->requests.size(), 1u);
}

TEST(RecordingController, TrashLeavesNothingBehind) {
  RecordingHarness h;
  recordTwoSegments(h);
  h.controller().trashRecording().ignore();
  h.loop.elapse(1s);
  // Both the closed segment 0 and the still open segment 1 are deleted.
  EXPECT_TRUE(h.filesInDocuments().empty());
  EXPECT_TRUE(h.container->read(recordingSessionServiceProvider)->sessions().empty());
  EXPECT_TRUE(h.saved->saved.empty());
  EXPECT_EQ(h.state().status, RecordingStatus::stopped);
  // Two stretches of 3 s and the 10 ms of the start make 6010 ms.
  EXPECT_EQ(h.lastEvent("recording_trashed")["duration_ms"], 6010);
}

TEST(RecordingController, ShortAndSilentQueries) {
  RecordingHarness h;
  h.prepareRecorder = [](testing::FakeRecorder& r) { r.dbfs = -60; };
  h.start();
  // With the 10 ms of the start this is 9.9 s, still short. The next 100 ms bring it to exactly 10
  // s, which no longer counts as short.
  h.loop.elapse(9s + 890ms);
  EXPECT_TRUE(h.controller().isShortRecording());
  EXPECT_FALSE(h.controller().isRecordingLikelySilent());  // silent, but shorter than 20 s
  h.loop.elapse(100ms);
  EXPECT_FALSE(h.controller().isShortRecording());
  h.loop.elapse(20s);
  EXPECT_TRUE(h.controller().isRecordingLikelySilent());
  h.recorder().dbfs = -20;  // 10 % audible samples: no longer "likely silent"
  h.loop.elapse(4s);
  EXPECT_FALSE(h.controller().isRecordingLikelySilent());
  // The list stays at 100 levels after some 34 s of recording, so a long one does not make it
  // grow.
  EXPECT_EQ(h.controller().recentAmplitudes().size(), 100u);
}

TEST(RecordingController, NoAudioWarningAfterFiveSilentSeconds) {
  RecordingFlagValues flags;
  flags.silentRecordingWarning = true;
  RecordingHarness h(flags);
  h.prepareRecorder = [](testing::FakeRecorder& r) { r.dbfs = -60; };
  h.start();
  // The first level is read 150 ms after the start: silence is counted from there.
  h.loop.elapse(5100ms);
  EXPECT_TRUE(h.feedback->banners.empty());
  // Silence counted from 150 ms reaches five seconds at 5150 ms, between this check and the one
  // before it.
  h.loop.elapse(150ms);
  ASSERT_EQ(h.feedback->banners.size(), 1u);
  EXPECT_EQ(h.feedback->banners[0], "warning: We're not picking up any audio. Please check that your microphone is working.");
  // The silence goes on, but the warning is given once for the recording.
  h.loop.elapse(20s);
  EXPECT_EQ(h.feedback->banners.size(), 1u);
  auto stopped = h.controller().stopRecording(false);
  h.loop.elapse(1s);
  EXPECT_EQ(h.lastEvent("recording_audio_quality")["silence_percentage"], 100.0);
}

TEST(RecordingController, BackgroundNotificationOrLiveActivity) {
  RecordingHarness h;
  h.start();
  h.controller().handleBackground();
  // Coming back after 200 ms cancels the notification that was about to appear, so a quick switch
  // between apps shows nothing. After 300 ms in the background it is posted.
  h.loop.elapse(200ms);
  h.controller().handleForeground();
  h.loop.elapse(1s);
  EXPECT_EQ(h.notifications->count("ongoing alert"), 0);

  h.controller().handleBackground();
  h.loop.elapse(300ms);
  EXPECT_EQ(h.notifications->count("ongoing alert"), 1);
  h.loop.elapse(10s);
  // The first ten seconds bring an update per second. After that the next one comes 30 s later, as
  // the 29 s and 1 s steps show.
  EXPECT_EQ(h.notifications->count("ongoing"), 10);
  h.loop.elapse(29s);
  EXPECT_EQ(h.notifications->count("ongoing"), 10);
  h.loop.elapse(1s);
  EXPECT_EQ(h.notifications->count("ongoing"), 11);

  // Earlier steps may have cancelled already, so the count is taken first and compared with one
  // more.
  int cancels = h.notifications->count("cancel ongoing");
  // The Live Activity shows the same recording, so the notification gives way to it and returns,
  // after the usual delay, once the activity ends.
  h.liveActivity->setActive(true);
  h.loop.flushMicrotasks();
  EXPECT_EQ(h.notifications->count("cancel ongoing"), cancels + 1);
  h.liveActivity->setActive(false);
  h.loop.elapse(300ms);
  EXPECT_EQ(h.notifications->count("ongoing alert"), 2);

  h.controller().togglePauseRecording(std::nullopt).ignore();
  h.loop.elapse(10ms);
  // The app is still in the background here, so the pause is announced. A pause in the foreground
  // is not.
  EXPECT_EQ(h.notifications->count("paused"), 1);
  EXPECT_EQ(h.eventCount("recording_paused_notification_sent"), 1);
}

TEST(RecordingController, WakeLockFollowsTheFlag) {
  RecordingFlagValues flags;
  flags.enableWakelock = false;
  RecordingHarness h(flags);
  h.start();
  EXPECT_EQ(h.wakeLock->enables, 0);
  h.controller().togglePauseRecording(std::nullopt).ignore();
  h.loop.elapse(10ms);
  // Releasing does not depend on the flag: a pause calls disable even though nothing was enabled.
  EXPECT_GE(h.wakeLock->disables, 1);
}

TEST(RecordingController, AdoptsAPausedSessionAndResumesIntoItsNextSegment) {
  RecordingHarness h;
  RecordingSession s{"old", {}, {}, std::chrono::seconds(90), false, "de"};
  // A session without files cannot be resumed, so it is refused and the controller stays free for
  // the next attempt.
  auto adoptedEmpty = h.controller().adoptPausedSession(s, {});
  h.loop.flushMicrotasks();
  EXPECT_FALSE(adoptedEmpty.get());
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back((h.docs.path / ("session_old_segment_" + std::to_string(i) + ".m4a")).string());
    testing::writeFile(paths.back(), 10);
  }
  auto adopted = h.controller().adoptPausedSession(s, paths);
  h.loop.flushMicrotasks();
  ASSERT_TRUE(adopted.get());
  EXPECT_EQ(h.state().status, RecordingStatus::paused);
  // The time comes from the stored session and not from the files, which hold 10 bytes each here.
  EXPECT_EQ(h.state().elapsedTime, 90s);
  EXPECT_EQ(h.state().outputLanguageCode, "de");
  EXPECT_EQ(h.state().recordedPath, paths.back());
  h.controller().togglePauseRecording(std::nullopt).ignore();
  h.loop.elapse(10ms);
  // Three files, 0 to 2, are there already, so the recording goes on in segment 3 and overwrites
  // none of them.
  EXPECT_EQ(fs::path(h.recorder().startedPaths.back()).filename(), "session_old_segment_3.m4a");
  auto whileRecording = h.controller().adoptPausedSession(s, paths);
  h.loop.flushMicrotasks();
  // Adopting now would replace the recording that is running, so it is refused.
  EXPECT_FALSE(whileRecording.get());
}

}  // namespace
}  // namespace tess::app::recording
