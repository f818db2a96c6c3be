/*
 * Finds uploads that have stopped moving, retries them within limits, and keeps a background task
 * and a user warning in step with running uploads. The watchdog checks on a timer, on app resume
 * and after reconnecting: it applies the retry policy, stops old transfers, resumes those with
 * completed parts and passes the rest to the stuck-upload controller. That controller asks the
 * server about each note before retrying it by input type. Both read retry counts and resume state
 * from the same preferences. The background monitor listens to the progress map and asks for a
 * check when the app returns.
 */
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/runtime/zone.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/background_task_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/notification_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/imported_file_cleanup.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {

using Json = nlohmann::ordered_json;

namespace {
WallTime toWall(const DateTime& d) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(d.microsecondsSinceEpoch)));
}
WallTime utcNow() { return Clock::current().nowUtc(); }


std::string stateName(NoteState s) {
  switch (s) {
    case NoteState::processing: return "processing";
    case NoteState::uploading: return "uploading";
    case NoteState::completed: return "completed";
    case NoteState::error: return "error";
    case NoteState::archived: return "archived";
    case NoteState::unknown: return "unknown";
  }
  return "unknown";
}

// The pointer refers into the note, so it is valid only while that note lives unchanged. Inputs
// other than audio recordings and documents give null, which makes alreadyOnServer false for
// YouTube links.
const std::string* externalPathOf(const Note& n) {
  if (auto a = n.input.as<NoteInput::AudioRecording>()) return a->externalPath ? &*a->externalPath : nullptr;
  if (auto d = n.input.as<NoteInput::Document>()) return d->externalPath ? &*d->externalPath : nullptr;
  return nullptr;
}
bool alreadyOnServer(const Note& n) {
  auto e = externalPathOf(n);
  return e && !e->empty();
}
}  // namespace

// ---------------- policy ----------------

std::chrono::seconds UploadRetryPolicy::requiredGap(std::int64_t count) {
  // The count holds retries already made, so the coming attempt is count + 1. Counts 0 to 2 need
  // no wait, 3 to 5 need 15 minutes, and 6 upward need an hour.
  std::int64_t attempt = count + 1;
  if (attempt <= 3) return std::chrono::seconds(0);
  if (attempt <= 6) return std::chrono::seconds(900);
  return std::chrono::seconds(3600);
}

// The cap is tested first, so a note at maxRetries is terminal however long it has waited. With a
// count of 4 and a last try 10 minutes ago, 600 seconds is below 900 and the note is cooling down;
// at exactly 15 minutes it may retry.
UploadRetryDecision UploadRetryPolicy::evaluate(std::optional<WallTime> last, WallTime now, std::int64_t count) {
  if (count >= maxRetries) return UploadRetryDecision::terminal;
  auto gap = requiredGap(count);
  if (gap.count() == 0 || !last) return UploadRetryDecision::retry;
  auto elapsed = now - *last;
  // A last try that lies in the future means the clock was set back. Retrying at once avoids a
  // wait stretched by the size of that change.
  if (elapsed < WallTime::duration::zero()) return UploadRetryDecision::retry;
  return elapsed < gap ? UploadRetryDecision::coolingDown : UploadRetryDecision::retry;
}

// The marker in preferences keeps repeated sweeps from logging the same cap again or repeating the
// state change.
void logRetryCapReachedOnce(const UploadEnvironment& env, bool giveUp, const Note& note, std::int64_t count,
                            std::int64_t secondsStuck) {
  if (env.prefs->hasLoggedRetryCapReached(note.id)) return;
  env.prefs->markRetryCapReachedLogged(note.id).ignore();
  env.log(NoteEvents::uploadRetryCapReachedEvent(note.id, note.userId, count, secondsStuck, std::string(note.input.type()), note.error));
  // Only a note still uploading is moved to error, so one already in error keeps its own message.
  // The update is not awaited and its failure is dropped, because the caller's decision to skip
  // does not depend on it.
  if (giveUp && note.state == NoteState::uploading) {
    env.notes->updateNoteState(note.id, NoteState::error, std::string(kUploadGiveUpError), ProcessingErrorType::uploadTimeout)
        .catchError([](std::exception_ptr) {})
        .ignore();
  }
}

// Turns the policy's decision into a flag, where true means leave the note alone for now. At the
// cap onTerminal runs on each call, although the event behind it is logged once. An empty
// onTerminal is allowed.
bool shouldSkipRetryPerPolicy(const UploadEnvironment& env, bool giveUp, const std::string& tag, const Note& note, WallTime now,
                              std::int64_t secondsStuck, const std::function<void()>& onTerminal) {
  std::int64_t count = env.prefs->getUploadRetryCount(note.id);
  std::optional<WallTime> last;
  if (auto at = env.prefs->getUploadRetryLastAt(note.id)) last = toWall(*at);
  switch (UploadRetryPolicy::evaluate(last, now, count)) {
    case UploadRetryDecision::terminal:
      logRetryCapReachedOnce(env, giveUp, note, count, secondsStuck);
      devLog("Skipping retry \u2014 retry cap reached (" + std::to_string(count) + "/10) for " + note.id, tag);
      if (onTerminal) onTerminal();
      return true;
    case UploadRetryDecision::retry:
      // A note may become eligible again, for example after its count was removed. Clearing the
      // marker lets it report the cap a second time.
      if (env.prefs->hasLoggedRetryCapReached(note.id)) env.prefs->clearRetryCapReachedLogged(note.id).ignore();
      return false;
    case UploadRetryDecision::coolingDown:
      devLog("Deferring retry \u2014 cooling down (attempt " + std::to_string(count + 1) + ", needs " +
                 std::to_string(UploadRetryPolicy::requiredGap(count).count() / 60) + "m) for " + note.id,
             tag);
      return true;
  }
  return true;
}

// ---------------- stuck uploads ----------------

StuckUploadsController::StuckUploadsController(std::shared_ptr<const UploadEnvironment> env,
                                               std::shared_ptr<UploadProgressNotifier> progress,
                                               std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioFileNotifier> audio,
                                               std::shared_ptr<FileUploadRepository> documents)
    : env_(std::move(env)),
      progress_(std::move(progress)),
      r2_(std::move(r2)),
      audio_(std::move(audio)),
      documents_(std::move(documents)) {}

// Empty means there is no audio to upload for this link: either no YouTube uploader is set or the
// note does not ask for audio-only streams. The sweep uses this to decide whether the note has a
// handler at all.
std::optional<std::string> StuckUploadsController::youtubeVideoIdOf(const NoteInput::YoutubeVideoLink& link) const {
  if (!youtube_ || !link.useAudioOnlyStreams.value_or(false)) return std::nullopt;
  return youtube_->extractVideoId(link.videoUrl);
}

// Must follow a successful upload or resume, since a later retry would read the file from this
// same path.
void StuckUploadsController::cleanUpLocalFile(const std::string& localPath, const std::string& noteId,
                                              const std::optional<std::string>& uploadResult) {
  if (localPath.empty()) return;
  deleteImportedFileAndLog(*env_, env_->files->toAbsolutePath(localPath), ImportedFileCleanupTrigger::uploadSuccess, noteId,
                           std::nullopt, uploadResult);
}

// The sweep compares successes_ before and after each note, so a success path in handleNote has to
// pass through here or the note's retry count would not be cleared.
void StuckUploadsController::completed(const Note& n, bool withState) {
  ++successes_;
  env_->log(NoteEvents::handleStuckUploadsNoteRetryCompletedEvent(
      n.id, n.userId, std::string(n.input.type()), withState ? std::optional<std::string>(stateName(n.state)) : std::nullopt));
}

void StuckUploadsController::failed(const Note& n, const std::string& error) {
  ++failures_;
  env_->log(NoteEvents::handleStuckUploadsNoteFailedEvent(n.id, n.userId, std::string(n.input.type()), error, stateName(n.state)));
}

// Succeeded means the parts are all sent, deferred leaves the note for a later cycle, and
// needsFreshUpload tells the caller to send the whole file. Stored state that is missing,
// unreadable or without completed parts goes straight to a fresh upload, as resuming would save
// nothing.
Future<ResumeOutcome> StuckUploadsController::attemptResume(const Note& note) {
  constexpr const char* tag = "StuckUploadsController";
  auto text = env_->prefs->getResumableUploadState(note.id);
  if (!text) co_return ResumeOutcome::needsFreshUpload;
  auto state = ResumableUploadState::deserialize(*text);
  if (!state || state->completedParts.empty()) co_return ResumeOutcome::needsFreshUpload;
  devLog("Attempting resumable upload for " + note.id + " (" + std::to_string(state->completedParts.size()) + "/" +
             std::to_string(state->totalParts()) + " parts done)",
         tag);
  std::exception_ptr failure;
  try {
    auto awaited = r2_->resumeUploadToR2(*state);
    co_await awaited;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    devLog("Resume succeeded for " + note.id, tag);
    co_return ResumeOutcome::succeeded;
  }
  // A cancelled resume is not a broken one. Falling back to a fresh upload here would restart work
  // that was just stopped.
  if (R2UploadRepository::isCancellationError(failure)) co_return ResumeOutcome::deferred;
  if (R2UploadRepository::isTransientError(failure)) {
    devLog("Resume hit transient error for " + note.id + " \u2014 preserving completed parts for next cycle", tag);
    co_return ResumeOutcome::deferred;
  }
  // The type is hidden inside the exception pointer, so it is rethrown to be tested. An
  // interruption is deferred like a cancellation, and anything else falls through to a fresh
  // upload.
  try {
    std::rethrow_exception(failure);
  } catch (const UploadInterruptedException&) {
    co_return ResumeOutcome::deferred;
  } catch (...) {
  }
  devLog("Resume failed for " + note.id + ", falling back to fresh upload", tag);
  co_return ResumeOutcome::needsFreshUpload;
}

// Here n is the note as the sweep received it and current is the freshest copy known. Paths and
// the choice of branch come from current, identity and logged values from n. Leaving without
// calling completed or failed changes neither counter, so a deferred resume is neither a success
// nor a failure.
Future<void> StuckUploadsController::handleNote(const Note& n, const Note& current) {
  env_->log(NoteEvents::handleStuckUploadsProcessingNoteEvent(n.id, n.userId, std::string(n.input.type()), stateName(n.state)));
  std::exception_ptr failure;
  try {
    if (auto a = current.input.as<NoteInput::AudioRecording>()) {
      if (a->externalPath && !a->externalPath->empty()) co_return;
      auto awaitedResume = attemptResume(n);
      ResumeOutcome outcome = co_await awaitedResume;
      if (outcome == ResumeOutcome::deferred) co_return;
      if (outcome == ResumeOutcome::succeeded) {
        completed(n, true);
        cleanUpLocalFile(a->localPath, n.id, "resumed");
        co_return;
      }
      UploadOptions o;
      o.uploadSource = "stuck_upload_watchdog";
      auto awaitedUpload = audio_->tryUploadAudioFile(a->localPath, n.id, n.userId, o);
      UploadResult r = co_await awaitedUpload;
      if (r == UploadResult::success) {
        completed(n, true);
        cleanUpLocalFile(a->localPath, n.id, "success");
      } else if (r == UploadResult::fileError || r == UploadResult::networkError || r == UploadResult::livenessTimeout) {
        failed(n, name(r));
      }
      co_return;
    }
    if (auto d = current.input.as<NoteInput::Document>()) {
      if (d->externalPath && !d->externalPath->empty()) co_return;
      // Without a stored name, the last part of the local path is used, so notes/a.pdf gives
      // a.pdf.
      std::string fileName = d->fileName && !d->fileName->empty() ? *d->fileName
                                                                  : std::filesystem::path(d->localPath).filename().string();
      auto awaitedResume = attemptResume(n);
      ResumeOutcome outcome = co_await awaitedResume;
      if (outcome == ResumeOutcome::deferred) co_return;
      if (outcome == ResumeOutcome::needsFreshUpload) {
        // No result is inspected here. An exception goes to the catch below and counts as a
        // failure, while a normal return counts as success.
        auto awaitedDoc = documents_->uploadDocumentToStorage(d->contentType.value_or("application/octet-stream"), fileName,
                                                              d->localPath, n.id, n.userId);
        co_await awaitedDoc;
        completed(n, false);
        cleanUpLocalFile(d->localPath, n.id, std::nullopt);
      } else {
        completed(n, true);
        cleanUpLocalFile(d->localPath, n.id, "resumed");
      }
      co_return;
    }
    // Unlike the other two branches, this one cleans up no local file, because the note holds a
    // link.
    if (auto y = current.input.as<NoteInput::YoutubeVideoLink>()) {
      auto videoId = youtubeVideoIdOf(*y);
      if (!videoId) co_return;
      auto awaitedResume = attemptResume(n);
      ResumeOutcome outcome = co_await awaitedResume;
      if (outcome == ResumeOutcome::deferred) co_return;
      if (outcome == ResumeOutcome::succeeded) {
        completed(n, true);
        co_return;
      }
      auto awaitedYoutube = youtube_->tryUploadYoutubeAudio(n.id, n.userId, *videoId);
      co_await awaitedYoutube;
      completed(n, false);
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) failed(n, exceptionMessage(failure));
}

// Sweeps the given notes, or reads the stuck ones itself when none are given. An explicit empty
// list differs from no list: it ends the sweep without a read. Holding self keeps the controller
// alive across the awaits.
Future<void> StuckUploadsController::handleStuckUploads(std::optional<std::vector<Note>> pre) {
  auto self = shared_from_this();
  constexpr const char* tag = "StuckUploadsController";
  // One sweep runs at a time, because the counters are shared members and a second sweep would
  // reset values the first still compares. A skipped call completes normally, and its notes are
  // not queued.
  if (processing_) {
    devLog("handleStuckUploads skipped \u2014 already processing", tag);
    co_return;
  }
  processing_ = true;
  successes_ = failures_ = 0;
  // Flags are read once, so the same settings hold for the whole sweep.
  const UploadFlagValues flags = env_->readFlags();
  std::vector<Note> notes;
  if (pre) {
    notes = *pre;
  } else {
    std::exception_ptr readFailure;
    try {
      auto awaited = env_->notes->stuckUploads(flags.errorNoteRetryStore ? 10 : 5);
      notes = co_await awaited;
    } catch (...) {
      readFailure = std::current_exception();
    }
    // processing_ is cleared by hand on this early exit. Left set, it would make later sweeps skip
    // themselves.
    if (readFailure) {
      env_->log(NoteEvents::handleStuckUploadsCheckedEvent(0, false, exceptionMessage(readFailure)));
      env_->report(readFailure, "StuckUploadsController stuck-upload read");
      processing_ = false;
      co_return;
    }
  }
  if (notes.empty()) {
    processing_ = false;
    co_return;
  }
  env_->log(NoteEvents::handleStuckUploadsCheckedEvent(notes.size(), pre.has_value()));
  env_->log(NoteEvents::handleStuckUploadsStartedEvent());
  env_->log(NoteEvents::handleStuckUploadsFoundNotesEvent(notes.size()));
  // This snapshot does not change during the sweep, so an upload that starts meanwhile is not
  // visible in it. isUploadInProgress is therefore asked afresh for each note.
  auto progressMap = progress_->state();
  try {
    for (const Note& n : notes) {
      auto local = n.input.localFilePath();
      if (local && RecordingFiles::isForeignClientPath(*local)) {
        // The insert tells whether the id is new, so a foreign note is skipped on each sweep but
        // logged once in the controller's lifetime.
        if (reportedForeign_.insert(n.id).second) {
          env_->log(RecordingEvents::recordingUploadSkippedForeignEvent(n.id, *local, "stuck_uploads_sweep"));
        }
        continue;
      }
      if (auto it = progressMap->find(n.id); it != progressMap->end() && it->second.state == UploadState::running) continue;
      if (r2_->isUploadInProgress(n.id)) continue;
      std::optional<Note> server;
      // A failed server read is tolerated: server stays empty and the note as received is used, so
      // being unable to ask does not prevent a retry.
      try {
        auto awaited = env_->notes->getNoteFromServer(n.id);
        server = co_await awaited;
      } catch (...) {
      }
      if (server) {
        // The local list can lag behind the server. A note that is already processing or completed
        // there must not be uploaded again.
        if (server->state != NoteState::uploading && server->state != NoteState::error) {
          devLog("Skipping retry \u2014 server state is " + stateName(server->state) + ", cached state was " + stateName(n.state), tag);
          continue;
        }
        if (alreadyOnServer(*server)) {
          devLog("Skipping retry \u2014 external_path already set on server", tag);
          continue;
        }
      }
      const Note& current = server ? *server : n;
      // Only notes with a file of this device to send are retried: others would be shown as
      // uploading with nothing to upload.
      const auto* youtube = current.input.as<NoteInput::YoutubeVideoLink>();
      const bool hasHandler = current.input.as<NoteInput::AudioRecording>() || current.input.as<NoteInput::Document>() ||
                              (youtube && youtubeVideoIdOf(*youtube));
      if (!hasHandler) continue;
      // Age runs from the note's creation, not from its last activity, and serves only as the
      // stuck time in the cap event.
      auto age = std::chrono::duration_cast<std::chrono::seconds>(utcNow() - toWall(n.createdAt)).count();
      if (shouldSkipRetryPerPolicy(*env_, flags.uploadGiveUpErrorEnabled, tag, current, utcNow(), age)) continue;
      // This comes after the policy check, so a note that is capped or cooling down keeps its
      // error state.
      if (current.state == NoteState::error) {
        auto awaited = env_->notes->updateNoteState(n.id, NoteState::uploading);
        co_await awaited;
      }
      // The attempt is counted, and the write awaited, before any transfer starts. An upload that
      // ends with the app being killed therefore still uses up a retry, as does a deferred resume;
      // counting afterwards would let such a note repeat without reaching the cap.
      auto awaitedCount = env_->prefs->setUploadRetryCount(n.id, env_->prefs->getUploadRetryCount(n.id) + 1);
      co_await awaitedCount;
      // handleNote returns no result, so success is read from the counter. If it was 2 and is now
      // 3, the retry count is removed and the note regains its full allowance.
      const int before = successes_;
      auto awaitedHandle = handleNote(n, current);
      co_await awaitedHandle;
      if (successes_ > before) env_->prefs->removeUploadRetryCount(n.id).ignore();
    }
  } catch (...) {
    // handleNote catches upload errors itself, so what arrives here comes mostly from steps around
    // it, such as the state update or the preferences write. It ends the loop, and processing_ is
    // still cleared below.
    env_->report(std::current_exception(), "StuckUploadsController.handleStuckUploads");
  }
  env_->log(NoteEvents::handleStuckUploadsCompletedEvent(successes_, failures_));
  processing_ = false;
}

// Gives the note a new start. Its progress entry goes first, since the sweep skips entries still
// marked running, and the removal of the count is awaited so that the policy sees neither the cap
// nor a cooling-down period.
Future<void> StuckUploadsController::retryUploadFromLocalFile(Note note) {
  auto self = shared_from_this();
  env_->log(NoteCreationEvents::retryNoteCreation(std::string(note.input.type()), note.id));
  progress_->cancelUpload(note.id);
  auto awaited = env_->prefs->removeUploadRetryCount(note.id);
  co_await awaited;
  auto awaitedRun = handleStuckUploads(std::vector<Note>{note});
  co_await awaitedRun;
}

// ---------------- watchdog ----------------

namespace {
// Values out of range are treated differently at each end: too low falls back to the default, too
// high is cut to the maximum. For the check interval, 10 gives 30 and 5000 gives 1800. A missing
// or non-numeric value gives the default, and 45.9 is truncated to 45.
std::int64_t boundedSetting(const nlohmann::json* j, const char* key, std::int64_t def, std::int64_t low, std::int64_t high) {
  std::int64_t v = def;
  if (j && j->is_object() && j->contains(key) && (*j)[key].is_number()) {
    const auto& x = (*j)[key];
    v = x.is_number_integer() ? x.get<std::int64_t>() : static_cast<std::int64_t>(x.get<double>());
  }
  if (v < low) return def;
  return std::min(v, high);
}
// The same rule for a limit passed by a caller: 20 becomes the default and 100000 becomes 86400.
std::int64_t boundStale(std::int64_t v, std::int64_t def) { return v < 30 ? def : std::min<std::int64_t>(v, 86400); }
}  // namespace

// A null pointer is accepted and yields the default for each setting.
UploadWatchdogSettings UploadWatchdogSettings::fromJson(const nlohmann::json* j) {
  UploadWatchdogSettings s;
  s.checkIntervalSeconds = boundedSetting(j, "check_interval_seconds", 30, 15, 1800);
  s.staleTimeoutSeconds = boundedSetting(j, "stale_timeout_seconds", 60, 30, 86400);
  s.resumeStaleTimeoutSeconds = boundedSetting(j, "resume_stale_timeout_seconds", 30, 30, 86400);
  s.pausedStaleTimeoutSeconds = boundedSetting(j, "paused_stale_timeout_seconds", 300, 30, 86400);
  return s;
}

UploadWatchdog::UploadWatchdog(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                               std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioUploadRepository> storage,
                               std::shared_ptr<StuckUploadsController> stuck)
    : env_(std::move(env)), progress_(std::move(progress)), r2_(std::move(r2)), storage_(std::move(storage)), stuck_(std::move(stuck)) {}

UploadWatchdog::~UploadWatchdog() { dispose(); }

void UploadWatchdog::start() {
  // Cancelling first makes start repeatable: a second call reads the settings again and replaces
  // the timer instead of adding another.
  periodic_.cancel();
  auto s = UploadWatchdogSettings::fromJson(env_->readFlags().watchdogSettings.get());
  // The timer holds the watchdog weakly and so does not keep it alive. Calling shared_from_this
  // requires that a shared_ptr already owns the object, so start cannot be called from the
  // constructor.
  std::weak_ptr<UploadWatchdog> weak = shared_from_this();
  periodic_ = Timer::periodic(std::chrono::seconds(s.checkIntervalSeconds), [weak](Timer&) {
    if (auto me = weak.lock()) me->checkNow().ignore();
  });
}

// Turns away later calls to checkNow, but a check that is already running is not stopped.
void UploadWatchdog::dispose() {
  disposed_ = true;
  periodic_.cancel();
  reconnect_.cancel();
}

std::int64_t UploadWatchdog::resumeStaleTimeoutSeconds() const {
  return UploadWatchdogSettings::fromJson(env_->readFlags().watchdogSettings.get()).resumeStaleTimeoutSeconds;
}

void UploadWatchdog::onAppResumed() { checkNow(resumeStaleTimeoutSeconds()).ignore(); }

// Only a change from offline to online leads to a check; repeated online reports do nothing. Going
// offline again within the five seconds cancels the timer, so a brief reconnection starts no
// retries.
void UploadWatchdog::onConnectivityChanged(bool online) {
  if (!online) {
    offline_ = true;
    reconnect_.cancel();
    return;
  }
  if (!offline_) return;
  offline_ = false;
  reconnect_.cancel();
  std::weak_ptr<UploadWatchdog> weak = shared_from_this();
  reconnect_ = Timer::run(std::chrono::seconds(5), [weak] {
    if (auto me = weak.lock()) {
      devLog("Connectivity restored \u2014 checking for stuck uploads", "UploadWatchdog");
      me->checkNow().ignore();
    }
  });
}

// A call made during another check or after dispose gets a future that is already complete, so its
// completion does not prove that a check ran.
Future<void> UploadWatchdog::checkNow(std::optional<std::int64_t> overrideSeconds) {
  if (disposed_ || checking_) return Future<void>::value();
  return check(overrideSeconds);
}

// Picks notes whose quiet time exceeds a limit and records why. With a limit of 60, a running
// upload silent for 61 seconds is a candidate and one silent for exactly 60 is not; a paused one
// is still within the default 300. Notes without a progress entry are judged by their own update
// time.
std::vector<StuckCandidate> UploadWatchdog::classify(const std::vector<Note>& notes, const UploadProgressMap& progress,
                                                     WallTime now, std::int64_t stale, std::int64_t paused) {
  std::vector<StuckCandidate> out;
  auto secondsSince = [&](WallTime t) { return std::chrono::duration_cast<std::chrono::seconds>(now - t).count(); };
  for (const Note& n : notes) {
    if (alreadyOnServer(n)) continue;
    auto it = progress.find(n.id);
    if (it == progress.end()) {
      auto s = secondsSince(toWall(n.updatedAt));
      if (s > stale) out.push_back({n, "no_upload_progress_tracked", s});
      continue;
    }
    const UploadProgress& p = it->second;
    const std::int64_t threshold = p.state == UploadState::paused ? paused : stale;
    // Activity time is preferred because it moves on each report, even one without new bytes. The
    // update time can stand still while small changes accumulate, which would make a live upload
    // look stale.
    auto last = p.lastActivityTime ? p.lastActivityTime : p.lastUpdateTime;
    if (!last) {
      auto s = secondsSince(toWall(n.updatedAt));
      if (s > threshold) out.push_back({n, "no_timing_data", s});
      continue;
    }
    auto s = secondsSince(*last);
    if (s > threshold) out.push_back({n, "stale_upload_progress", s});
  }
  return out;
}

Future<void> UploadWatchdog::check(std::optional<std::int64_t> overrideSeconds) {
  auto self = shared_from_this();
  constexpr const char* tag = "UploadWatchdog";
  // Set before the first await so that checkNow rejects overlapping calls, and cleared after the
  // catch so that a failed check does not block later ones.
  checking_ = true;
  try {
    const UploadFlagValues flags = env_->readFlags();
    auto settings = UploadWatchdogSettings::fromJson(flags.watchdogSettings.get());
    const std::int64_t S = overrideSeconds ? boundStale(*overrideSeconds, 60) : settings.staleTimeoutSeconds;
    auto awaitedNotes = env_->notes->stuckUploads(flags.errorNoteRetryStore ? 10 : 5);
    std::vector<Note> notes = co_await awaitedNotes;
    if (!notes.empty()) {
      // A paused upload never gets a shorter limit than a running one: a stale limit of 600 with a
      // paused limit of 300 gives 600 for both.
      const std::int64_t P = std::max(S, settings.pausedStaleTimeoutSeconds);
      auto candidates = classify(notes, *progress_->state(), utcNow(), S, P);
      for (const auto& c : candidates) {
        // Detection is logged once per note until its marker is removed, though the note may be
        // found stuck on many checks.
        if (!env_->prefs->hasLoggedDetectedStuck(c.note.id)) {
          env_->prefs->markDetectedStuckLogged(c.note.id).ignore();
          env_->log(NoteEvents::uploadWatchdogDetectedStuckNote(c.note.id, c.note.userId, c.reason, c.secondsStuck));
        }
      }
      std::vector<StuckCandidate> kept;
      for (const auto& c : candidates) {
        // At the cap the callback also removes the progress entry, so an upload that will not be
        // retried is no longer shown as tracked. A note that is cooling down keeps its entry, and
        // its transfer is not interrupted.
        if (!shouldSkipRetryPerPolicy(*env_, flags.uploadGiveUpErrorEnabled, tag, c.note, utcNow(), c.secondsStuck,
                                      [this, id = c.note.id] { progress_->cancelUpload(id); })) {
          kept.push_back(c);
        }
      }
      // One slot per kept note, so index i means the same note in both lists. The states are read
      // before the old transfers are stopped, and one without completed parts is emptied to send
      // its note down the fresh path.
      std::vector<std::optional<ResumableUploadState>> states;
      for (const auto& c : kept) {
        env_->log(NoteEvents::uploadWatchdogRetryingStuckNote(c.note.id, c.note.userId, c.reason, c.secondsStuck, env_->prefs->getUploadRetryCount(c.note.id) + 1));
        std::optional<ResumableUploadState> st;
        if (auto text = env_->prefs->getResumableUploadState(c.note.id)) {
          st = ResumableUploadState::deserialize(*text);
          if (st && st->completedParts.empty()) st.reset();
        }
        states.push_back(st);
      }
      // The old transfers of all kept notes are stopped before the first retry begins. Removing
      // the progress entries is part of this, because handleStuckUploads would skip a note still
      // marked running.
      for (const auto& c : kept) {
        r2_->interruptForResume(c.note.id);
        // A type that is not recognised is treated as text, which skips the storage cancellation.
        const NoteType type = noteTypeFromWire(c.note.input.type()).value_or(NoteType::text);
        if (type == NoteType::audioRecording || type == NoteType::youtubeVideoLink || type == NoteType::document) {
          storage_->cancelUpload(c.note.id);
        }
        progress_->cancelUpload(c.note.id);
      }
      std::vector<Note> fresh;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const Note& note = kept[i].note;
        if (!states[i]) {
          fresh.push_back(note);
          continue;
        }
        // A resume here does not pass through the controller's sweep, so the attempt is counted at
        // this point, again before the transfer starts.
        auto awaitedCount = env_->prefs->setUploadRetryCount(note.id, env_->prefs->getUploadRetryCount(note.id) + 1);
        co_await awaitedCount;
        devLog("Attempting resumable upload for " + note.id + " (" + std::to_string(states[i]->completedParts.size()) + "/" +
                   std::to_string(states[i]->totalParts()) + " parts done)",
               tag);
        std::exception_ptr failure;
        try {
          auto awaitedResume = r2_->resumeUploadToR2(*states[i]);
          co_await awaitedResume;
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) {
          env_->prefs->removeUploadRetryCount(note.id).ignore();
          devLog("Resume succeeded for " + note.id, tag);
        } else if (R2UploadRepository::isCancellationError(failure)) {
        } else if (R2UploadRepository::isTransientError(failure)) {
          devLog("Resume hit transient error for " + note.id + " \u2014 preserving completed parts for next cycle", tag);
        } else {
          devLog("Resume failed for " + note.id + ", falling back to fresh upload", tag);
          // Errors that are neither cancellations nor transient hand the note to the controller,
          // where the server check and the retry policy apply again.
          fresh.push_back(note);
        }
      }
      // The notes go over in a single call, because the controller turns away a second sweep while
      // one is running.
      if (!fresh.empty()) {
        auto awaitedStuck = stuck_->handleStuckUploads(fresh);
        co_await awaitedStuck;
      }
    }
  } catch (...) {
    env_->report(std::current_exception(), "UploadWatchdog._checkForStuckUploads");
  }
  checking_ = false;
}

// ---------------- background monitor ----------------

UploadBackgroundMonitor::UploadBackgroundMonitor(std::shared_ptr<const UploadEnvironment> env,
                                                 std::shared_ptr<UploadProgressNotifier> progress,
                                                 std::shared_ptr<UploadWatchdog> watchdog,
                                                 std::shared_ptr<UploadBackgroundTasks> tasks,
                                                 std::shared_ptr<UploadWarningNotifications> warnings)
    : env_(std::move(env)),
      progress_(std::move(progress)),
      watchdog_(std::move(watchdog)),
      tasks_(std::move(tasks)),
      warnings_(std::move(warnings)) {}

// Registers once, since a second listener would run each status check twice. The weak pointer lets
// the monitor be destroyed while the notifier still holds the callback.
void UploadBackgroundMonitor::start() {
  if (started_) return;
  started_ = true;
  std::weak_ptr<UploadBackgroundMonitor> weak = shared_from_this();
  progress_->addListener([weak](const UploadProgressMap&) {
    if (auto me = weak.lock()) me->statusCheck();
  });
}

void UploadBackgroundMonitor::dispose() { endTask("provider_disposed"); }

// Paused uploads are not counted, so when only they remain the warning is withdrawn and the
// background task ends.
int UploadBackgroundMonitor::activeCount() const {
  int n = 0;
  for (const auto& [id, p] : *progress_->state()) n += p.state == UploadState::running;
  return n;
}

// Reads the same event loop clock that set taskStartedAt_, as times from two different clocks
// could not be subtracted meaningfully.
std::int64_t UploadBackgroundMonitor::taskSeconds() const {
  if (!taskStartedAt_) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(EventLoop::current().now() - *taskStartedAt_).count();
}

// The two markers are set even when no notification service is present, which still limits this to
// once per run of uploads. With the setting off nothing is marked, so a later status check may try
// again.
void UploadBackgroundMonitor::showWarning() {
  if (!env_->readFlags().showUploadBackgroundWarning) return;
  if (warnings_) warnings_->showUploadBackgroundWarning();
  warningShowing_ = true;
  warnedThisRun_ = true;
  env_->log(NotificationEvents::bgWarningShown(activeCount()));
}

void UploadBackgroundMonitor::withdrawWarning() {
  if (warnings_) warnings_->cancelUploadBackgroundWarning();
  warningShowing_ = false;
}

Future<void> UploadBackgroundMonitor::beginTask() {
  auto self = shared_from_this();
  if (!env_->readFlags().backgroundTaskUploadStore || !tasks_) co_return;
  // A task that is held and not expired is kept; an expired one is replaced by a new request.
  if (tasks_->holdsTask() && !tasks_->taskExpired()) co_return;
  std::weak_ptr<UploadBackgroundMonitor> weak = self;
  // On expiry the monitor gives up ownership, so a later endTask does not act on a task that is
  // gone. The event is logged before the reset because taskSeconds needs the start time.
  auto awaited = tasks_->beginBackgroundTask([weak] {
    auto me = weak.lock();
    if (!me) return;
    me->env_->log(BackgroundTaskEvents::expired(me->activeCount(), me->taskSeconds()));
    me->taskStartedAt_.reset();
    me->ownsTask_ = false;
  });
  bool granted = co_await awaited;
  if (!granted) {
    env_->log(BackgroundTaskEvents::failed());
    co_return;
  }
  // Set only after a grant, so a refused request leaves nothing for endTask to end.
  ownsTask_ = true;
  taskStartedAt_ = EventLoop::current().now();
  env_->log(BackgroundTaskEvents::started(activeCount()));
  auto awaitedRemaining = tasks_->getRemainingBackgroundTime();
  std::optional<double> remaining = co_await awaitedRemaining;
  if (remaining) env_->log(BackgroundTaskEvents::remainingTime(*remaining));
}

// Ends a task only if this monitor began it and it is still live. Dispose, resume and the status
// check can therefore all call this, and calls after the first do nothing.
void UploadBackgroundMonitor::endTask(const std::string& reason) {
  if (!tasks_ || !ownsTask_ || !tasks_->holdsTask() || tasks_->taskExpired()) return;
  // The task's start on the events' clock, so that its "duration_seconds" is the time it was held.
  std::optional<std::chrono::system_clock::time_point> startedAt;
  if (taskStartedAt_) {
    // The held time is measured on one clock and subtracted from the other: after 40 seconds, the
    // start is the event clock's present time minus 40.
    startedAt = eventClockNow() - std::chrono::duration_cast<std::chrono::system_clock::duration>(EventLoop::current().now() - *taskStartedAt_);
  }
  env_->log(BackgroundTaskEvents::ended(reason, startedAt));
  tasks_->endBackgroundTask();
  ownsTask_ = false;
  taskStartedAt_.reset();
}

// Relies on the activity flag set by the last statusCheck rather than counting again. An upload
// that starts after this point is noticed by statusCheck, which uses inBackground_ to decide
// whether to warn.
void UploadBackgroundMonitor::onPaused() {
  inBackground_ = true;
  pausedAt_ = EventLoop::current().now();
  if (uploadsActive_ && !warnedThisRun_) showWarning();
  if (uploadsActive_) beginTask().ignore();
}

// Runs after each progress change and compares the old activity with the new. When the last
// running upload ends, the marker is cleared so that the next run can warn again, the warning is
// withdrawn and the background task is released.
void UploadBackgroundMonitor::statusCheck() {
  const bool was = uploadsActive_;
  uploadsActive_ = activeCount() > 0;
  if (was && !uploadsActive_) warnedThisRun_ = false;
  if (inBackground_ && uploadsActive_ && !warnedThisRun_) showWarning();
  if (!uploadsActive_ && warningShowing_) withdrawWarning();
  if (!uploadsActive_ && inBackground_) endTask("uploads_completed");
}

void UploadBackgroundMonitor::onResumed() {
  inBackground_ = false;
  // Has to come before the two steps below, which clear the pause time and the warning flag it
  // depends on.
  if (warningShowing_ && pausedAt_) {
    env_->log(NotificationEvents::bgWarningDismissedThenReturned(std::chrono::duration_cast<std::chrono::seconds>(EventLoop::current().now() - *pausedAt_).count()));
  }
  pausedAt_.reset();
  if (warningShowing_) withdrawWarning();
  endTask("app_resumed");
  // A check follows only if uploads were running. It uses the resume limit, 30 seconds by default,
  // in place of the usual 60, so a transfer that stalled in the background is found sooner.
  if (!uploadsActive_ || !watchdog_) return;
  auto seconds = watchdog_->resumeStaleTimeoutSeconds();
  env_->log(NoteEvents::uploadWatchdogResumeCheckTriggered(seconds));
  // The handler owns its own copy of the pointer, so it can still report an error if the monitor
  // is destroyed before the check ends.
  auto env = env_;
  watchdog_->checkNow(seconds).catchError([env](std::exception_ptr e) { env->report(e, "Upload watchdog resume check failed"); }).ignore();
}

}  // namespace tess::app
