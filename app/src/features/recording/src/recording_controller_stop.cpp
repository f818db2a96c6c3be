// The recording controller's end of a session: merging the segments, stopping with or without a
// note, and trashing the recording.
#include "recording_controller_support.hpp"

namespace tess::app::recording {

// ---- stop, merge, trash ----

Future<std::string> RecordingController::mergeSegments(const RecordingSession& session) {
  // The output is named after the session, so that a merge cut off before its bookkeeping is
  // found again by the interrupted-session recovery.
  if (session.segmentPaths.size() == 1) {
    std::string target = AudioRecordingConfig::sessionOutputPath(deps_->directory, session.startedAt);
    std::error_code ec;
    // A single segment needs no merge and is only renamed. If the rename fails, the segment's own
    // path is returned and the recording goes on under its old name.
    fs::rename(session.segmentPaths[0], target, ec);
    co_return ec ? session.segmentPaths[0] : target;
  }
  auto merging = deps_->merger->mergeAudioFiles(session.segmentPaths, AudioRecordingConfig::sessionOutputPath(deps_->directory, session.startedAt));
  co_return co_await merging;
}

// Runs the merge under a background task and does the bookkeeping that follows it. Returns the
// merged path, or throws RecordingMergeFailedException; when the merge itself fails, the segments
// and the session are left in place.
Future<std::string> RecordingController::mergeSegmentsWithProtection(RecordingSession toMerge, Duration elapsed) {
  auto keep = self();
  auto d = deps_;
  std::string sessionId = currentSession_ ? currentSession_->sessionId : toMerge.sessionId;
  // Only a task begun here is ended here. In a normal stop stopRecording has usually begun one
  // already, and that one must outlast the merge.
  bool begunHere = false;
  if (!d->backgroundTasks->hasActiveTask()) {
    auto awaited93 = d->backgroundTasks->beginBackgroundTask();
    co_await awaited93;
    begunHere = true;
  }
  Stopwatch watch;
  watch.start();
  log(RecordingEvents::recordingMergeStartedEvent(sessionId, toMerge.segmentCount(), true));
  // Carried out of the handler because co_await is not allowed inside a catch block, and the
  // failure path has to wait for the background task to end.
  std::exception_ptr failure;
  try {
    auto awaited94 = mergeSegments(toMerge);
    std::string merged = co_await awaited94;
    log(RecordingEvents::recordingMergeSucceededEvent(sessionId, toMerge.segmentCount(), watch.elapsedMilliseconds()));
    // The session is marked complete, then the merged file is listed, then the segments go; the
    // session itself goes once the stop has made its note. A kill at any point leaves the audio in
    // the session, or listed with a complete session that the next start offers until a note is
    // made from it, and never offered as both.
    if (fileExists(merged) && fileBytes(merged) > 0) {
      auto completing = d->sessions->markComplete(sessionId);
      co_await completing;
      try {
        auto saving = d->saved->saveRecording(merged, elapsed);
        co_await saving;
        // Set only when the listing succeeded. stopRecordingImpl compares it with its own path so
        // as not to list the same file twice.
        savedAtMerge_ = merged;
      } catch (...) {
        // A failed listing does not fail the merge: savedAtMerge_ stays unset and
        // stopRecordingImpl tries the listing again.
        devLog("saveRecording failed after the merge: " + textOf(std::current_exception()), "Recording");
      }
    }
    // With one segment the output is that very file, renamed or under its old name, so deleting
    // the segment could delete the recording.
    if (toMerge.segmentPaths.size() > 1) {
      for (const auto& p : toMerge.segmentPaths) {
        std::error_code ec;
        // A segment that is already gone is no error; only a removal that reports an error code is
        // recorded, and the loop goes on to the next one.
        if (fs::exists(p, ec) && !fs::remove(p, ec) && ec)
          recordError(std::make_exception_ptr(std::runtime_error(ec.message())), StackTrace{}, "cleanup_segment_file_failed");
      }
    }
    if (savedAtMerge_) {
      // Deletion is put off until the note has been dealt with; dropSessionAwaitingNote carries it
      // out.
      sessionAwaitingNote_ = sessionId;
    } else {
      auto awaited95 = d->sessions->deleteSession(sessionId, false);
      co_await awaited95;
    }
    if (begunHere) {
      auto awaited96 = d->backgroundTasks->endBackgroundTask();
      co_await awaited96;
    }
    co_return merged;
  } catch (...) {
    failure = std::current_exception();
  }
  watch.stop();
  // Measured after the failure, so the event shows how much audio is still on disk: segments of 0,
  // 500 and 700 bytes give 2 valid and 1200 in total.
  std::int64_t total = 0, valid = 0;
  for (const auto& p : toMerge.segmentPaths) {
    auto b = fileBytes(p);
    total += b;
    if (b >= 1) ++valid;
  }
  std::optional<std::string> code;
  // Rethrown only to learn its type. Two kinds of exception can carry a native error code; for
  // others the code stays empty.
  try {
    std::rethrow_exception(failure);
  } catch (const ui::PlatformException& e) {
    if (auto c = nativeErrorCode(e)) code = std::to_string(*c);
  } catch (const AudioMergeInterruptedException& e) {
    if (e.nativeCode) code = std::to_string(*e.nativeCode);
  } catch (...) {
  }
  log(RecordingEvents::recordingMergeFailedEvent(sessionId, toMerge.segmentCount(), textOf(failure), true, asMicros(elapsed), valid, total, code));
  if (begunHere) {
    auto awaited97 = d->backgroundTasks->endBackgroundTask();
    co_await awaited97;
  }
  throw RecordingMergeFailedException(textOf(failure));
}

// Ends the session and returns the note's id, or nothing when no note was made. Both outcomes go
// through the same end: background task, waiting session, controller state, and last the stopping_
// flag. With force, a state that already reads stopped does not end the call early, which the
// failed-rotation path relies on.
Future<std::optional<std::string>> RecordingController::stopRecording(bool createNote, bool force) {
  auto keep = self();
  if (stopping_) co_return std::nullopt;
  auto cur0 = currentState();
  if (!force && cur0 && cur0->status == RecordingStatus::stopped) co_return std::nullopt;
  // Marked before the wait, so that a second stop arriving meanwhile returns at once; an autosave
  // already running finishes first.
  stopping_ = true;
  auto awaited98 = awaitAutoSave();
  co_await awaited98;
  stopAutoSaveTimer();
  auto awaited99 = ensureInitialized();
  co_await awaited99;
  std::optional<std::string> noteId;
  bool begunHere = false;
  auto d = deps_;
  // Kept so that the waiting cleanup below can run outside the handler before the error goes on to
  // the caller.
  std::exception_ptr failure;
  try {
    if (!d->backgroundTasks->hasActiveTask()) {
      auto awaited100 = d->backgroundTasks->beginBackgroundTask();
      co_await awaited100;
      begunHere = true;
    }
    auto awaited101 = stopRecordingImpl(createNote, &noteId);
    co_await awaited101;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bool passThrough = false;
    // What the caller will see. A merge failure with cause "disk full" arrives as a
    // RecordingSaveFailedException reading "merge_failed: disk full"; save failures and note
    // refusals go through unchanged.
    std::exception_ptr raised = failure;
    try {
      // stopRecordingImpl has already recorded and logged these, with more detail than is known
      // here, so nothing is reported twice.
      std::rethrow_exception(failure);
    } catch (const RecordingSaveFailedException&) {
      passThrough = true;
    } catch (const RecordingMergeFailedException& e) {
      d->saved->invalidateInterruptedRecordings();
      publishError("Failed to stop recording: ", std::make_exception_ptr(std::runtime_error(e.cause)));
      raised = std::make_exception_ptr(RecordingSaveFailedException("merge_failed: " + e.cause));
    } catch (const NoteCreationRefusedException&) {
      // A refusal of note creation (such as the note limit) after the file was saved: the
      // recording is safe in the saved recordings, so the refusal reaches the caller unchanged.
      passThrough = true;
    } catch (...) {
      log(RecordingEvents::recordingError(textOf(failure)));
      d->saved->invalidateInterruptedRecordings();
      publishError("Failed to stop recording: ", failure);
      raised = std::make_exception_ptr(RecordingSaveFailedException("unexpected_error: " + textOf(failure)));
    }
    (void)passThrough;
    if (begunHere) {
      auto awaited102 = d->backgroundTasks->endBackgroundTask();
      co_await awaited102;
    }
    // Done after a failure too: sessionAwaitingNote_ is set only once the merged file is listed,
    // so the recording can still be found there when the note is refused.
    auto dropping = dropSessionAwaitingNote();
    co_await dropping;
    // An error from the cleanup is dropped so that it does not replace the one that made the stop
    // fail.
    try {
      auto awaited103 = cleanupRecordingState();
      co_await awaited103;
    } catch (...) {
    }
    // Cleared only after the cleanup, so that no second stop gets in while the state is half torn
    // down.
    stopping_ = false;
    std::rethrow_exception(raised);
  }
  // Checked again because stopRecordingImpl ends the task itself once a note exists.
  if (begunHere && d->backgroundTasks->hasActiveTask()) {
    auto awaited104 = d->backgroundTasks->endBackgroundTask();
    co_await awaited104;
  }
  auto dropping = dropSessionAwaitingNote();
  co_await dropping;
  auto awaited105 = cleanupRecordingState();
  co_await awaited105;
  stopping_ = false;
  co_return noteId;
}

Future<void> RecordingController::dropSessionAwaitingNote() {
  auto keep = self();
  // Taken and cleared in one step before the wait, so a further call finds nothing to delete. A
  // failed deletion is recorded but does not fail the stop.
  auto id = std::exchange(sessionAwaitingNote_, std::nullopt);
  if (!id) co_return;
  try {
    auto deleting = deps_->sessions->deleteSession(*id, false);
    co_await deleting;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "cleanup_session_failed");
  }
}

// Does the actual stop: settles the elapsed time, gets one finished file, lists it and, if asked,
// makes the note. Errors are thrown for stopRecording to translate and clean up after. noteOut
// points to a local of stopRecording, which waits for this coroutine, and is written only when a
// note was created.
Future<void> RecordingController::stopRecordingImpl(bool createNote, std::optional<std::string>* noteOut) {
  auto keep = self();
  auto d = deps_;
  // Taken and cleared up front, so that a failure further down cannot pass the title or the
  // meeting mark on to the next recording.
  auto title = std::exchange(pendingNoteTitle_, std::nullopt);
  bool meeting = std::exchange(pendingIsMeeting_, false);
  d->coordinator->stopRecording();
  auto state = currentState();
  Duration elapsed = state ? state->elapsedTime : Duration::zero();
  // The state's time may lag behind the clock while recording, so the larger value counts. In
  // other states, such as paused, the stored time stands.
  if (state && state->status == RecordingStatus::recording) elapsed = std::max(elapsed, elapsedNow());
  // Has to come before the clear, which resets the sums it reads.
  if (state) logAudioQualityMetrics(elapsed);
  clearRecentAmplitudes();

  bool segmented = isSegmentedRecordingEnabled() && currentSession_.has_value();
  bool sessionFound = false;
  // -1 means that no stored session was found, which the failure event can then tell from a
  // session with 0 segments.
  std::int64_t segmentCountAtStop = -1;
  if (currentSession_) {
    auto stored = d->sessions->getSession(currentSession_->sessionId);
    sessionFound = stored.has_value();
    segmentCountAtStop = stored ? stored->segmentCount() : -1;
  }
  // Without a session the events still need an id to be tied together, so one is made from the
  // current time in milliseconds.
  std::string analyticsSessionId =
      currentSession_ ? currentSession_->sessionId
                      : "nonsegmented_" + std::to_string(duration_cast<milliseconds>(now().time_since_epoch()).count());
  std::optional<std::string> path;
  std::optional<std::int64_t> knownPathBytes;
  if (segmented) {
    auto awaited106 = recorder_->stop();
    auto stopped = co_await awaited106;
    if (!stopped && nextSegmentIndex_ > 0) {
      auto awaited107 = Future<void>::delayed(kEmptyFileGrace);
      co_await awaited107;
      // The last segment started is at nextSegmentIndex_ - 1: with the counter at 3, the file of
      // segment 2 is tried.
      std::string last = generateSegmentPath(nextSegmentIndex_ - 1);
      if (fileExists(last) && fileBytes(last) > 0) stopped = last;
    }
    if (stopped) {
      auto awaited108 = Future<void>::delayed(kEmptyFileGrace);
      co_await awaited108;
      auto awaited109 = d->sessions->addSegment(currentSession_->sessionId, *stopped, elapsed);
      co_await awaited109;
    }
    // Read again because addSegment has just changed the stored session; the controller's own copy
    // is the fallback when the store has none.
    RecordingSession toMerge = d->sessions->getSession(currentSession_->sessionId).value_or(*currentSession_);
    if (!toMerge.hasRecoverableSegments()) {
      // The files themselves are the last resort when the session lists no usable segments. Their
      // names carry the session id and the order.
      auto found = recoverSegmentsFromDisk(currentSession_->sessionId);
      if (!found.empty()) {
        toMerge.segmentPaths = found;
        if (!toMerge.totalDuration) toMerge.totalDuration = elapsed;
        // Written back before the merge, so that the store knows the recovered segments if the
        // merge is cut off.
        auto awaited110 = d->sessions->restoreSession(toMerge);
        co_await awaited110;
        log(RecordingEvents::recordingSegmentsRecoveredFromDiskEvent(asMicros(elapsed), static_cast<std::int64_t>(found.size()), sessionFound));
      }
    }
    if (toMerge.hasRecoverableSegments()) {
      auto awaited111 = mergeSegmentsWithProtection(toMerge, elapsed);
      path = co_await awaited111;
    }
  } else {
    auto awaited112 = recorder_->stop();
    path = co_await awaited112;
    if (!path && state && state->recordedPath) {
      auto awaited113 = Future<void>::delayed(kEmptyFileGrace);
      co_await awaited113;
      // Stays empty when no known path was tried, and is 0 when the file was missing or empty, so
      // the failure event below can tell the two apart.
      knownPathBytes = fileExists(*state->recordedPath) ? fileBytes(*state->recordedPath) : 0;
      if (*knownPathBytes > 0) {
        log(RecordingEvents::recordingSaveFailure("recovered_from_known_path", asMicros(elapsed), *state->recordedPath));
        path = state->recordedPath;
      }
    }
  }

  // The widget and the live activity are ended before the file checks, because these throw and
  // would otherwise leave a recording on display.
  writeWidget(RecordingStatus::stopped, Duration::zero());
  d->liveActivity->endLiveActivity().ignore();
  if (state) log(RecordingEvents::recordingEnd(asMicros(elapsed)));
  std::string userId = userId_.value_or("");

  if (!path) {
    recordError(std::make_exception_ptr(std::runtime_error("Recording stop returned null path")), StackTrace{},
                "RecordingController.stopRecording - path is null",
                nlohmann::ordered_json{{"duration_ms", duration_cast<milliseconds>(elapsed).count()}, {"userId", userId}});
    // Left empty for segmented recordings, where the state's known path plays no part.
    std::optional<bool> hasKnown;
    if (!segmented) hasKnown = state && state->recordedPath.has_value();
    log(RecordingEvents::recordingSaveFailure("path_null", asMicros(elapsed), std::nullopt, std::nullopt, hasKnown, knownPathBytes,
                                              !currentSession_.has_value(), segmented, segmentCountAtStop, sessionFound));
    d->saved->invalidateInterruptedRecordings();
    // The three checks on the file follow one pattern: record the error, log the reason,
    // invalidate the interrupted recordings, throw the same reason. The order matters, as each
    // check relies on the one before: a path, then a file, then content.
    throw RecordingSaveFailedException("path_null");
  }
  if (!fileExists(*path)) {
    recordError(std::make_exception_ptr(std::runtime_error("Recording file does not exist after stop")), StackTrace{},
                "RecordingController.stopRecording - file not found",
                nlohmann::ordered_json{{"path", *path}, {"duration_ms", duration_cast<milliseconds>(elapsed).count()}, {"userId", userId}});
    log(RecordingEvents::recordingSaveFailure("file_not_found", asMicros(elapsed), *path));
    d->saved->invalidateInterruptedRecordings();
    throw RecordingSaveFailedException("file_not_found");
  }
  std::int64_t size = fileBytes(*path);
  if (size == 0) {
    recordError(std::make_exception_ptr(std::runtime_error("Recording file is empty after stop")), StackTrace{},
                "RecordingController.stopRecording - file is empty",
                nlohmann::ordered_json{{"path", *path}, {"duration_ms", duration_cast<milliseconds>(elapsed).count()},
                                       {"file_size", size}, {"userId", userId}});
    log(RecordingEvents::recordingSaveFailure("file_empty", asMicros(elapsed), *path, size));
    d->saved->invalidateInterruptedRecordings();
    throw RecordingSaveFailedException("file_empty");
  }
  std::optional<std::int64_t> segCount;
  if (currentSession_) segCount = currentSession_->segmentCount();
  log(RecordingEvents::recordingMergeFinalizedEvent(analyticsSessionId, *path, size, asMicros(elapsed), inBackground_, segmented, segCount));
  try {
    // Equal paths mean the merge has already listed this file. An unset value never equals the
    // path, which is known to be set here, so recordings without a merge are listed now.
    if (std::exchange(savedAtMerge_, std::nullopt) != path) {
      auto awaited114 = d->saved->saveRecording(*path, elapsed);
      co_await awaited114;
    }
  } catch (...) {
    // Failing to list the file does not stop the note from being made from it.
    devLog("saveRecording failed during stopRecording: " + textOf(std::current_exception()), "Recording");
  }
  auto folderId = std::exchange(pendingFolderId_, std::nullopt);
  // noteOut is left untouched, so the caller gets no id although the recording was saved.
  if (!createNote) co_return;

  AudioNoteRequest request;
  request.path = *path;
  request.isRecording = true;
  request.noteTitle = title;
  request.isMeetingRecording = meeting;
  request.outputLanguageCode = state ? state->outputLanguageCode : std::nullopt;
  request.durationSeconds = wholeSeconds(elapsed);
  request.folderId = folderId;
  request.folderSource = "auto_recording";
  // Not guarded: a refusal leaves this method here, after the attempt to list the file, and
  // stopRecording passes it on as it is.
  auto awaited115 = d->notes->createAudioNoteFromFile(request);
  auto noteId = co_await awaited115;
  if (noteId && noteId->empty()) noteId.reset();  // an empty id names no note
  if (!noteId) {
    // The note is made once the device is back online; the recording stays listed until then.
    try {
      auto marking = d->saved->markWaitingUpload(*path);
      co_await marking;
    } catch (...) {
      devLog("markWaitingUpload failed during stopRecording: " + textOf(std::current_exception()), "Recording");
    }
    co_return;
  }
  log(RecordingEvents::recordingNoteCreatedCheckpointEvent(analyticsSessionId, *noteId, *path, fileExists(*path), fileBytes(*path),
                                                           inBackground_));
  try {
    auto awaited116 = d->saved->associateNoteId(*path, *noteId);
    co_await awaited116;
  } catch (...) {
    // The note exists by now, so a failed link is only logged and the upload still starts.
    devLog("associateNoteId failed during stopRecording: " + textOf(std::current_exception()), "Recording");
  }
  if (d->backgroundTasks->hasActiveTask()) {
    auto awaited117 = d->backgroundTasks->endBackgroundTask();
    co_await awaited117;
  }
  d->notes->tryUploadAudioFile(*path, *noteId, userId, analyticsSessionId);
  *noteOut = noteId;
}

// Discards the session without a note. Errors are published to the state rather than thrown, so
// callers cannot tell from the returned future whether it worked.
Future<void> RecordingController::trashRecording() {
  auto keep = self();
  auto d = deps_;
  internalRecorderOperation_ = true;
  try {
    auto awaited118 = ensureInitialized();
    co_await awaited118;
    // Copied before the cleanup, because the trash event below needs the elapsed time.
    auto state = currentState();
    auto awaited119 = recorder_->cancel();
    co_await awaited119;
    d->coordinator->stopRecording();
    clearRecentAmplitudes();
    if (currentSession_) {
      auto stored = d->sessions->getSession(currentSession_->sessionId);
      // The paths are fetched before the session is deleted; afterwards the store could no longer
      // name the files to remove.
      std::vector<std::string> paths = stored ? stored->segmentPaths : std::vector<std::string>{};
      auto awaited120 = d->sessions->deleteSession(currentSession_->sessionId, false);
      co_await awaited120;
      RecordingSessionService::deleteSegmentFiles(paths);
    }
    writeWidget(RecordingStatus::stopped, Duration::zero());
    d->liveActivity->endLiveActivity().ignore();
    if (state) log(RecordingEvents::recordingTrash(asMicros(state->elapsedTime)));
    auto awaited121 = cleanupRecordingState();
    co_await awaited121;
  } catch (...) {
    publishError("Failed to trash recording: ", std::current_exception());
  }
  // Reached after success and failure alike, since the handler above does not rethrow.
  internalRecorderOperation_ = false;
}

}  // namespace tess::app::recording
