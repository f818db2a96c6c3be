// The retry policy, the stuck-upload handling, the watchdog and the background monitor on fakes.
#include "upload_test_support.hpp"

#include "../../../../core/analytics/tests/analytics_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app::test {
namespace {

using namespace std::chrono_literals;

TEST(UploadRetryPolicyTest, AttemptsAreSpacedAndCapped) {
  const WallTime now = FakeClock::defaultStart();
  struct Row {
    std::int64_t count;
    std::optional<Duration> ago;
    UploadRetryDecision decision;
  };
  // The wait grows with the count and its end is inclusive: at count 3, 14 min 59 s is still
  // cooling down and 15 min is a retry; at counts 6 and 9 the wait is an hour. Count 10 is
  // terminal.
  for (Row r : {Row{2, 1min, UploadRetryDecision::retry}, Row{3, 14min + 59s, UploadRetryDecision::coolingDown},
                Row{3, 15min, UploadRetryDecision::retry}, Row{6, 59min, UploadRetryDecision::coolingDown},
                Row{9, 60min, UploadRetryDecision::retry}, Row{10, 1min, UploadRetryDecision::terminal},
                Row{5, std::nullopt, UploadRetryDecision::retry}, Row{5, -1h, UploadRetryDecision::retry}}) {
    std::optional<WallTime> last;
    // A row without a time leaves the last attempt unknown, which allows a retry. The row with -1h
    // puts the last attempt an hour in the future, as after a clock change, and that must not
    // block the retry either.
    if (r.ago) last = now - std::chrono::duration_cast<WallTime::duration>(*r.ago);
    EXPECT_EQ(UploadRetryPolicy::evaluate(last, now, r.count), r.decision) << r.count;
  }
}

TEST(UploadWatchdogTest, SettingsAreBoundedAndCandidatesFollowTheReasonsTable) {
  auto settings = [](nlohmann::json j) { return UploadWatchdogSettings::fromJson(&j); };
  EXPECT_EQ(settings({{"stale_timeout_seconds", 10}}).staleTimeoutSeconds, 60);
  EXPECT_EQ(settings({{"stale_timeout_seconds", 100000}}).staleTimeoutSeconds, 86400);
  // A fraction is cut off, not rounded. Since 45 is accepted, the 60 that comes back for 10 is not
  // the lower bound: a value that is too small or is not a number gives 60, while one that is too
  // large is held at 86400.
  EXPECT_EQ(settings({{"stale_timeout_seconds", 45.9}}).staleTimeoutSeconds, 45);
  EXPECT_EQ(settings({{"stale_timeout_seconds", "90"}}).staleTimeoutSeconds, 60);
  EXPECT_EQ(settings({{"check_interval_seconds", 5}}).checkIntervalSeconds, 30);
  EXPECT_EQ(settings({{"check_interval_seconds", 3600}}).checkIntervalSeconds, 1800);

  FakeEventLoop loop;
  const WallTime now = Clock::current().nowUtc();
  // Backdates only updatedAt, the time that counts for a note with no progress entry.
  auto note = [&](const std::string& id, Duration updatedAgo) {
    Note n = audioNote(id, id + ".m4a");
    n.updatedAt = DateTime::fromMicrosecondsSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>((now - updatedAgo).time_since_epoch()).count());
    return n;
  };
  // Backdates lastActivityTime, the time that counts for a note that has a progress entry.
  auto entry = [&](UploadState s, Duration activeAgo) {
    UploadProgress p;
    p.state = s;
    p.totalBytes = 10;
    p.lastActivityTime = Clock::current().nowUtc() - std::chrono::duration_cast<WallTime::duration>(activeAgo);
    return p;
  };
  // Old enough to be reported, but its input already names a stored object, so it must not be a
  // candidate.
  Note uploaded = note("uploaded", 1h);
  uploaded.input = NoteInput(NoteInput::AudioRecording{"x.m4a", "raw-audio-uploads/u1/uploaded/x.m4a"});
  UploadProgressMap map{{"paused", entry(UploadState::paused, 200s)}, {"running", entry(UploadState::running, 200s)},
                        {"exact", entry(UploadState::running, 60s)}};
  // With the limits 60 and 300, "running" at 200 s is stale while "paused" at 200 s is not, and
  // "exact" at 60 s is left out because the limit must be exceeded. The tracked notes were updated
  // just now, so their age can only come from the map.
  auto found = UploadWatchdog::classify({note("untracked", 61s), note("paused", 0s), note("running", 0s), note("exact", 0s), uploaded},
                                        map, now, 60, 300);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].note.id, "untracked");
  EXPECT_EQ(found[0].reason, "no_upload_progress_tracked");
  EXPECT_EQ(found[1].note.id, "running");
  EXPECT_EQ(found[1].reason, "stale_upload_progress");
  EXPECT_EQ(found[1].secondsStuck, 200);
}

class StuckUploadsTest : public UploadHarness {};

TEST_F(StuckUploadsTest, AnErrorAudioNoteIsSetUploadingAndSentWhileNotesWithNothingToSendAreLeftAlone) {
  storage_->autoComplete = true;
  writeFile("rec.m4a", 100);
  // The note starts in ERROR, so UPLOADING at the end shows that the sweep changed it; the fake
  // gateway moves no note on by itself after a successful upload.
  notes_->notes["a"] = audioNote("a", "rec.m4a", NoteState::error);
  Note text = audioNote("t", "", NoteState::error);
  // FakeNotes::stuckUploads lists this note too because it looks only at the state, so leaving it
  // alone is up to the controller.
  text.input = NoteInput(NoteInput::Text{"hello"});
  notes_->notes["t"] = text;
  auto run = stuck_->handleStuckUploads();
  drive(run);
  EXPECT_EQ(notes_->notes["a"].state, NoteState::uploading);
  EXPECT_EQ(notes_->notes["t"].state, NoteState::error);  // not flipped to "UPLOADING" with nothing to upload
  EXPECT_EQ(storage_->objects.size(), 1u);
  EXPECT_EQ(env_->prefs->getUploadRetryCount("a"), 0);  // cleared after the success
  EXPECT_EQ(count("handle_stuck_uploads_note_retry_completed"), 1);
}

TEST_F(StuckUploadsTest, AStoredRecordIsResumedAndATerminalCountGivesTheNoteItsTimeoutError) {
  flags_.useR2Upload = true;
  serveMultipart(100);
  auto path = writeFile("rec.m4a", 250);
  notes_->notes["a"] = audioNote("a", "rec.m4a");
  // 250 bytes in parts of 100 make three parts, of 100, 100 and 50 bytes. The record already holds
  // the tags of parts 1 and 2, so only the last 50 bytes remain to be sent.
  ResumableUploadState s{"a", "u1", "open", "raw-audio-uploads/u1/a/rec.m4a", "audio/mp4", path, 100, 250, false,
                         {{1, "\"e1\""}, {2, "\"e2\""}}, DateTime::now()};
  env_->prefs->saveResumableUploadState("a", s.serialize()).ignore();
  auto run = stuck_->handleStuckUploads();
  drive(run);
  // Resuming keeps the record's upload id; a new initiate would lose the two stored parts.
  EXPECT_EQ(initiates_, 0);
  ASSERT_EQ(parts_->calls.size(), 1u);
  EXPECT_EQ(parts_->calls[0].length, 50u);
  ASSERT_EQ(completed_.size(), 1u);
  // The completing call has to list the parts from the record as well as the one just sent.
  EXPECT_EQ(completed_[0]["parts"].size(), 3u);

  notes_->notes["b"] = audioNote("b", "rec.m4a");
  env_->prefs->setUploadRetryCount("b", 10).ignore();
  // "a" is still UPLOADING in the fake, so without this the second sweep would pick it up again.
  notes_->notes.erase("a");
  auto capped = stuck_->handleStuckUploads();
  drive(capped);
  // The sweep writes the final error to the note itself, so a note at the cap does not stay
  // UPLOADING for good.
  EXPECT_EQ(notes_->notes["b"].error, kUploadGiveUpError);
  EXPECT_EQ(count("upload_retry_cap_reached"), 1);
}

TEST_F(StuckUploadsTest, TheWatchdogResumesAStaleUploadFromItsRecordAndHandsOthersToAFreshUpload) {
  flags_.useR2Upload = true;
  serveMultipart(100);
  auto path = writeFile("rec.m4a", 250);
  writeFile("other.m4a", 120);
  notes_->notes["a"] = audioNote("a", "rec.m4a");
  // "b" has no stored record, which is what sends it to a fresh upload.
  notes_->notes["b"] = audioNote("b", "other.m4a");
  ResumableUploadState s{"a", "u1", "open", "raw-audio-uploads/u1/a/rec.m4a", "audio/mp4", path, 100, 250, false,
                         {{1, "\"e1\""}}, DateTime::now()};
  env_->prefs->saveResumableUploadState("a", s.serialize()).ignore();
  auto watchdog = std::make_shared<UploadWatchdog>(env_, progress_, r2_, storageRepo_, stuck_);
  watchdog->start();
  // Both notes were stamped at the start of the test and have no progress entry, so their age
  // equals the fake time that has passed.
  loop_.elapse(61s);  // ticks at 30 s and 60 s: exactly 60 s is not stale yet
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 0);
  loop_.elapse(30s);  // the tick at 90 s
  // The watchdog starts its uploads from a timer and hands back no future, so a plain one-second
  // delay is driven to give them time to finish.
  drive(Future<void>::delayed(1s));
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 2);
  ASSERT_EQ(completed_.size(), 2u);
  EXPECT_EQ(completed_[0]["uploadId"], "open");  // resumed: parts 2 and 3 only
  EXPECT_EQ(completed_[0]["parts"].size(), 3u);
  // The harness numbers upload ids by initiate calls. The resumed upload makes none, so the fresh
  // one gets the first number.
  EXPECT_EQ(completed_[1]["uploadId"], "up1");  // fresh upload from a new initiate
  EXPECT_EQ(initiates_, 1);
  EXPECT_EQ(env_->prefs->getUploadRetryCount("a"), 0);
  watchdog->dispose();
}

// Coming back online after an outage checks 5 s later; a report of online with no outage before
// it does nothing; a return to the foreground checks at once.
TEST_F(StuckUploadsTest, TheWatchdogChecksAfterTheNetworkComesBackAndOnReturnToTheForeground) {
  flags_.useR2Upload = true;
  serveMultipart(100);
  writeFile("rec.m4a", 120);
  notes_->notes["a"] = audioNote("a", "rec.m4a");
  auto watchdog = std::make_shared<UploadWatchdog>(env_, progress_, r2_, storageRepo_, stuck_);
  loop_.elapse(61s);  // the note is stale now; no periodic check runs (not started)
  watchdog->onConnectivityChanged(true);
  // Longer than the 5 s delay, so a check that had been scheduled would have shown up by now.
  loop_.elapse(6s);
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 0);

  watchdog->onConnectivityChanged(false);
  watchdog->onConnectivityChanged(true);
  // 4 s and then 1 s more bracket the delay: nothing just before it ends, one detection once it
  // has.
  loop_.elapse(4s);
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 0);
  loop_.elapse(1s);
  drive(Future<void>::delayed(1s));
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 1);

  // Going offline again before the 5 s are up cancels the pending check.
  notes_->notes["a"] = audioNote("a", "rec.m4a");
  // audioNote stamps the replaced note with the current fake time, so it takes another 61 s before
  // it counts as stale.
  loop_.elapse(61s);
  watchdog->onConnectivityChanged(false);
  watchdog->onConnectivityChanged(true);
  watchdog->onConnectivityChanged(false);
  loop_.elapse(10s);
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 1);
  // The note is still stale and no delay is left to wait for, so the count can rise only through
  // the check made on resuming.
  watchdog->onAppResumed();
  drive(Future<void>::delayed(1s));
  EXPECT_EQ(count("upload_watchdog_detected_stuck"), 2);
  watchdog->dispose();
}

// Keeps whether a task is held apart from how often one was begun or ended, so a test can set held
// by hand to play another owner and then see that the monitor neither began nor ended that task.
class FakeTasks : public UploadBackgroundTasks {
 public:
  bool held = false, expired = false;
  int begun = 0, ended = 0;
  bool holdsTask() const override { return held; }
  bool taskExpired() const override { return expired; }
  // The callback is dropped, so it is never called here; the returned future is already complete
  // and reports success.
  Future<bool> beginBackgroundTask(std::function<void()>) override {
    ++begun;
    held = true;
    return Future<bool>::value(true);
  }
  void endBackgroundTask() override {
    ++ended;
    held = false;
  }
  Future<std::optional<double>> getRemainingBackgroundTime() override { return Future<std::optional<double>>::value(29.5); }
};

class FakeWarnings : public UploadWarningNotifications {
 public:
  int shown = 0, cancelled = 0;
  void showUploadBackgroundWarning() override { ++shown; }
  void cancelUploadBackgroundWarning() override { ++cancelled; }
};

TEST_F(StuckUploadsTest, TheMonitorWarnsOncePerRunAndEndsOnlyTheTaskItBegan) {
  auto tasks = std::make_shared<FakeTasks>();
  auto warnings = std::make_shared<FakeWarnings>();
  auto monitor = std::make_shared<UploadBackgroundMonitor>(env_, progress_, nullptr, tasks, warnings);
  monitor->start();
  // Another owner (the recording controller) holds the app-wide task.
  tasks->held = true;
  progress_->startUpload("a", 10);
  monitor->onPaused();
  EXPECT_EQ(warnings->shown, 1);
  EXPECT_EQ(tasks->begun, 0);  // one is held already
  // This was the only active upload, so the run is over and the warning is withdrawn, while the
  // other owner's task must stay held.
  progress_->completeUpload("a");
  EXPECT_EQ(warnings->cancelled, 1);
  EXPECT_EQ(tasks->ended, 0);  // not ours to end
  EXPECT_TRUE(tasks->held);

  // Frees the app-wide task so that the monitor can begin one of its own.
  tasks->held = false;
  flags_.backgroundTaskUploadStore = true;
  // No fake time has passed, so the finished "a" has not yet reached its removal timer; a finished
  // entry must not count as part of the new run.
  progress_->startUpload("b", 10);
  EXPECT_EQ(warnings->shown, 2);  // a new run in the background is warned again
  monitor->onResumed();
  monitor->onPaused();
  // Lets whatever waits on the begun task's future run before the upload ends.
  loop_.flushMicrotasks();
  EXPECT_EQ(tasks->begun, 1);
  progress_->cancelUpload("b");
  // This time the monitor began the task, so the end of the run must also end it.
  EXPECT_EQ(tasks->ended, 1);
  EXPECT_EQ(count("bg_task_ended"), 1);
}

// The pipeline's events as the app logs them: through the events slot bound to the analytics
// service (as the upload pipeline's provider binds it) to a recording sink. Each carries the
// builder's "timestamp" and the fields the step knows.
TEST_F(StuckUploadsTest, EventsReachTheAnalyticsServiceWithTheirBuildersTimestampAndFields) {
  tess::app::testing::EventClockOnFakeLoop eventClock;
  tess::app::testing::PipelineFixture analytics;
  auto service = analytics.make();
  service->initialize().ignore();
  loop_.runPending();
  // Replaces the harness's capture, so from here events_ and count() see nothing and the checks
  // read the analytics sink instead.
  env_->events = [service](const std::string& name, const OJson& params) { service->logEvent(LoggingEvent(name, params)).ignore(); };
  // One formatted time serves every case, so the check relies on the event clock still giving the
  // same text when the later cases run.
  const std::string now = formatEventTimestamp(Clock::current().nowLocal());

  // The list holds the fields that must match; an event may carry more of them, and other events
  // may be sent alongside.
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::pair<const char*, OJson>> sent;  // event, fields
  };
  // The file is never written, so resolving the bare name gives this path and the existence check
  // fails.
  const std::string missing = (dir_ / "documents" / "gone.m4a").string();
  const Case cases[] = {
      {"a note whose upload is under way is not sent twice",
       [&] {
         // The entry alone marks the note as being uploaded; no real upload runs behind it.
         progress_->startUpload("busy", 10);
         drive(audio_->tryUploadAudioFile("rec.m4a", "busy", "u1", UploadOptions{.uploadSource = "manual_retry"}));
       },
       {{"upload_duplicate_in_flight_skipped", {{"note_id", "busy"}, {"user_id", "u1"}, {"upload_source", "manual_retry"}}}}},
      {"another client's path is left to that client",
       [&] { drive(audio_->tryUploadAudioFile("other/client/rec.m4a", "far", "u1")); },
       {{"recording_upload_skipped_foreign", {{"note_id", "far"}, {"path", "other/client/rec.m4a"}, {"source", "fresh"}}}}},
      {"a recording whose file is gone",
       [&] {
         notes_->notes["gone"] = audioNote("gone", "gone.m4a");
         drive(audio_->tryUploadAudioFile("gone.m4a", "gone", "u1"));
       },
       {{"recording_upload_starting",
         {{"note_id", "gone"}, {"path", "gone.m4a"}, {"file_exists", false}, {"file_size", 0}, {"is_in_background", false},
          {"source", "fresh"}}},
        {"recording_upload_file_check",
         {{"note_id", "gone"}, {"original_path", "gone.m4a"}, {"resolved_path", missing}, {"file_exists", false},
          {"path_changed_by_resolution", true}}},
        {"file_not_found", {{"path", missing}, {"source", "noteUpload"}, {"note_id", "gone"}, {"note_type", "audioRecording"}}}}},
      {"a sweep that sends one failed recording again",
       [&] {
         // The earlier case left "gone" in the map, and the sweep would count it as a second stuck
         // note.
         notes_->notes.clear();
         storage_->autoComplete = true;
         writeFile("rec.m4a", 100);
         notes_->notes["a"] = audioNote("a", "rec.m4a", NoteState::error);
         drive(stuck_->handleStuckUploads());
       },
       {{"handle_stuck_uploads_found_notes", {{"stuck_notes_count", 1}}},
        {"handle_stuck_uploads_completed", {{"total_processed", 1}, {"success_count", 1}, {"failure_count", 0}}}}},
  };
  // The cases share one harness and run in order, so notes and progress entries carry over; only
  // the sink is emptied between them.
  for (const auto& c : cases) {
    analytics.sink->events.clear();
    c.run();
    // The future from logEvent is ignored above, so pending work is run before the sink is
    // searched.
    loop_.runPending();
    for (const auto& [event, fields] : c.sent) {
      const LoggingEvent* sent = nullptr;
      // If an event was sent more than once, the last one is checked.
      for (const auto& e : analytics.sink->events) {
        if (e.name() == event) sent = &e;
      }
      ASSERT_NE(sent, nullptr) << c.what << ": no \"" << event << "\"";
      const OJson& p = sent->parametersOrEmpty();
      EXPECT_EQ(p.value("timestamp", ""), now) << c.what << ": " << event;
      for (auto it = fields.begin(); it != fields.end(); ++it) {
        // A missing field reads as null and so fails against the expected value instead of
        // throwing.
        EXPECT_EQ(p.value(it.key(), OJson()), it.value()) << c.what << ": " << event << " " << it.key();
      }
    }
  }
}

}  // namespace
}  // namespace tess::app::test
