// The local recordings bound to the app: documents folder, preferences, sessions store, notes,
// host merge, recording controller, background task, playback and share through the page.
#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/network/connectivity.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/host_services.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/features/recording/recording_state.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/features/recordings/died_in_flight.hpp"
#include "tess/app/features/recordings/documents_cleanup.hpp"
#include "tess/app/features/recordings/interrupted_recordings.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/app/features/recordings/stranded_recording_verifier.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/features/recordings/waiting_uploads.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recordings {

using nlohmann::json;

namespace {

// The recordings code judges a note by its own NoteSafety, so the note states are translated here
// one to one. The switch has no default, which lets a compiler with switch warnings point out a
// NoteState added later; until such a state has its own case it ends as unknown.
NoteSafety safetyOf(NoteState s) {
  switch (s) {
    case NoteState::processing: return NoteSafety::processing;
    case NoteState::uploading: return NoteSafety::uploading;
    case NoteState::completed: return NoteSafety::completed;
    case NoteState::error: return NoteSafety::error;
    case NoteState::archived: return NoteSafety::archived;
    case NoteState::unknown: break;
  }
  return NoteSafety::unknown;
}

// Works in two rounds over the method channels: each path is first turned into a URL by
// "tessivane/player", one after the other, then the whole list goes to "tessivane/share" in a
// single call, in the order given.
class ChannelFileActions final : public RecordingFileActions {
 public:
  Future<std::string> shareFiles(std::vector<std::pair<std::string, std::string>> files) override {
    ui::MethodChannel player("tessivane/player");
    json list = json::array();
    // `path` and `name` refer into `files`, which is the coroutine's own copy, so they stay valid
    // while the loop waits for a URL.
    for (auto& [path, name] : files) {
      auto addressing = player.invokeMethod("fileUrl", json{{"path", path}});
      json url = co_await addressing;
      list.push_back(json{{"url", url}, {"name", name}});
    }
    ui::MethodChannel sharing("tessivane/share");
    auto asking = sharing.invokeMethod("share", json{{"files", list}});
    json answer = co_await asking;
    // An answer that is no object, or has no text under "status", counts as "failed"; a text
    // status is passed on unchanged. The is_object check has to come first, since the lookup by
    // key needs an object.
    co_return answer.is_object() && answer.contains("status") && answer["status"].is_string()
        ? answer["status"].get<std::string>()
        : std::string("failed");
  }
};

// Lets the recording feature reach the saved list through its own port interface. The service is
// looked up at each call and not held, so making the port does not yet create the service or start
// its first check.
class SavedPort final : public recording::SavedRecordingsPort {
 public:
  explicit SavedPort(Ref ref) : ref_(std::move(ref)) {}
  Future<void> saveRecording(std::string path, Duration elapsed) override {
    return ref_.read(savedRecordingsServiceProvider)->saveRecording(std::move(path), elapsed);
  }
  Future<void> associateNoteId(std::string path, std::string noteId) override {
    return ref_.read(savedRecordingsServiceProvider)->associateNoteId(std::move(path), std::move(noteId));
  }
  Future<void> markWaitingUpload(std::string path) override {
    return ref_.read(savedRecordingsServiceProvider)->markWaitingUpload(std::move(path));
  }
  void invalidateInterruptedRecordings() override { ref_.read(savedRecordingsServiceProvider)->invalidateInterruptedRecordings(); }

 private:
  Ref ref_;
};

// At the first read: drops the records whose file is gone, then links the notes made from the rest.
Future<void> checkSavedRecordings(std::shared_ptr<SavedRecordingsService> service) {
  // Linking starts only when the clean-up has finished, and an error in the clean-up ends the
  // coroutine before any linking. `service` is taken by value, which keeps it alive across both
  // waits.
  auto validating = service->validateAndCleanOrphanedRecordings();
  co_await validating;
  auto linking = service->linkNotesMadeFromRecords();
  co_await linking;
}

}  // namespace

// Subscribes one callback to the three services and to the recovery hold, so the count also moves
// when the hold reports a change, although the hold is no list. The reads here create the services
// if nothing has read them yet. The number itself carries no meaning: watchers only need it to
// differ from the last one.
int RecordingsRevision::build() {
  // The services may outlive this notifier and the callback keeps a bare `this`. The weak pointer
  // is tried first, so a call that comes after the notifier is gone does nothing.
  auto bump = [this, alive = std::weak_ptr<void>(weak_from_this())] {
    if (alive.lock()) this->bump();
  };
  ref().read(savedRecordingsServiceProvider)->addListener(bump);
  ref().read(interruptedRecordingServiceProvider)->addListener(bump);
  ref().read(orphanedRecordingsProvider)->addListener(bump);
  ref().read(recoveryLimitCooldownProvider)->setListener(bump);
  return 0;
}

const NotifierProvider<RecordingsRevision> recordingsRevisionProvider({.name = "recordingsRevisionProvider"});

const Provider<std::function<ui::WidgetPtr()>> attentionPendingNotesProvider(
    [](Ref&) { return std::function<ui::WidgetPtr()>(); }, {.name = "attentionPendingNotesProvider"});

const Provider<std::shared_ptr<RecordingFileActions>> recordingFileActionsProvider(
    [](Ref&) -> std::shared_ptr<RecordingFileActions> { return std::make_shared<ChannelFileActions>(); },
    {.name = "recordingFileActionsProvider"});

// Gathers what the recordings services need from the rest of the app, so that they depend on this
// one struct and not on providers. The plain fields are read once, when the struct is built; the
// closures read their providers at each call and so see the user, controller or network state of
// that moment.
const Provider<std::shared_ptr<RecordingsEnv>> recordingsEnvProvider(
    [](Ref& r) {
      Ref ref = r;
      auto env = std::make_shared<RecordingsEnv>();
      env->documents = ref.read(recording::recordingDirectoryProvider);
      env->prefs = ref.read(sharedPrefsServiceProvider);
      env->sessions = ref.read(recording::recordingSessionServiceProvider);
      env->notes = ref.read(recording::recordingNoteCreatorProvider);
      // The captures of a lambda coroutine live in the closure, not in the coroutine's frame. The
      // provider is therefore read before the first co_await, here and in the lambda coroutines
      // below, and `ref` is not touched after a wait; keep that order when adding steps.
      env->mergeFiles = [ref](std::vector<std::string> in, std::string out) mutable -> Future<void> {
        auto merging = ref.read(recording::audioMergerServiceProvider)->mergeAudioFiles(std::move(in), std::move(out));
        co_await merging;
      };
      env->filesWithoutAudio = [ref](std::vector<std::string> paths) mutable {
        return ref.read(recording::audioMergerServiceProvider)->filesWithoutAudio(std::move(paths));
      };
      env->audioSeconds = [ref](std::vector<std::string> paths) mutable {
        return ref.read(recording::audioMergerServiceProvider)->audioSeconds(std::move(paths));
      };
      env->log = ref.read(recording::recordingEventLoggerProvider);
      env->userId = [ref]() mutable { return ref.read(recording::recordingUserIdProvider); };
      // A note that is not found answers nullopt, which is different from a found note in an
      // unknown state. The processing error is told beside the state, because a note can have one
      // whatever its state says.
      env->getNote = [ref](std::string id) mutable -> Future<std::optional<NoteStatus>> {
        auto repo = ref.read(notesRepositoryProvider);
        auto getting = repo->getNote(id);
        auto note = co_await getting;
        if (!note) co_return std::nullopt;
        co_return NoteStatus{safetyOf(note->state), hasProcessingError(*note)};
      };
      // Without a user id the list is empty and no query is made. Notes that have no local path,
      // or an empty one, are left out, so each entry names a file.
      env->inFlightNotePaths = [ref]() mutable -> Future<std::vector<std::string>> {
        auto repo = ref.read(notesRepositoryProvider);
        auto user = ref.read(recording::recordingUserIdProvider);
        std::vector<std::string> out;
        if (!user) co_return out;
        auto query = repo->getNotesByStates(500, {NoteState::uploading, NoteState::error}, *user);
        for (const auto& n : co_await query)
          if (auto p = n.input.localFilePath(); p && !p->empty()) out.push_back(*p);
        co_return out;
      };
      // Wider than inFlightNotePaths: it also takes in processing and completed notes, and it
      // gives (note id, path) pairs, so a file can be traced back to the note made from it.
      // Archived notes are not asked for.
      env->notesWithLocalFiles = [ref]() mutable -> Future<std::vector<std::pair<std::string, std::string>>> {
        auto repo = ref.read(notesRepositoryProvider);
        auto user = ref.read(recording::recordingUserIdProvider);
        std::vector<std::pair<std::string, std::string>> out;
        if (!user) co_return out;
        auto query = repo->getNotesByStates(500, {NoteState::uploading, NoteState::processing, NoteState::completed, NoteState::error},
                                            *user);
        for (const auto& n : co_await query)
          if (auto p = n.input.localFilePath(); p && !p->empty()) out.emplace_back(n.id, *p);
        co_return out;
      };
      // The files pending notes were kept with, stored or not yet shown: their retries need them.
      // Without the controller no file is known to be free, which the clean-ups take as "keep all".
      env->pendingNotePaths = [ref]() mutable -> Future<std::vector<std::string>> {
        auto pending = ref.read(pendingNotesControllerProvider);
        if (!pending || !pending->dependencies().repository) {
          // This lambda is not a coroutine, so the error is handed back as a failed future and not
          // thrown: the caller meets it at its co_await. An empty list would say something else,
          // namely that no pending note needs a file.
          return Future<std::vector<std::string>>::error(std::make_exception_ptr(std::runtime_error("no pending notes")));
        }
        std::vector<std::string> out;
        for (const auto& n : pending->dependencies().repository->getPendingNotes()) {
          if (auto p = n.input.localFilePath(); p && !p->empty()) out.push_back(*p);
        }
        return Future<std::vector<std::string>>::value(std::move(out));
      };
      env->dropPendingNotesFor = [ref](std::string name) mutable -> Future<void> {
        auto pending = ref.read(pendingNotesControllerProvider);
        // Here a missing controller is no error, unlike in pendingNotePaths: there is nothing to
        // drop, so the call is done at once.
        if (!pending) return Future<void>::value();
        return pending->removePendingNotesForFile(name);
      };
      env->isOffline = [ref]() mutable {
        const AsyncValue<bool> offline = ref.read(connectivityStatusProvider);
        // Offline is answered only when a report has come, carries no error and says so. Before
        // the first report, or when the connectivity service fails, the device counts as online.
        return offline.hasValue() && !offline.hasError() && offline.value();
      };
      // Uploading and error notes are not asked for here; their files come through
      // inFlightNotePaths.
      env->notesCreatedAfterPaths = [ref](std::string user, std::int64_t sinceMs) mutable -> Future<std::vector<std::string>> {
        auto repo = ref.read(notesRepositoryProvider);
        auto query = repo->getNotesCreatedAfter(DateTime::fromMillisecondsSinceEpoch(sinceMs, true),
                                                {NoteState::processing, NoteState::completed, NoteState::archived}, user);
        std::vector<std::string> out;
        for (const auto& n : co_await query)
          if (auto p = n.input.localFilePath(); p && !p->empty()) out.push_back(*p);
        co_return out;
      };
      env->activeSessionId = [ref]() mutable -> std::optional<std::string> {
        auto value = ref.read(recording::recordingControllerProvider);
        // While the controller has no value yet, the answer is nullopt and its notifier is not
        // asked for a session.
        if (!value.valueOrNull()) return std::nullopt;
        auto& controller = ref.read(recording::recordingControllerProvider.notifier());
        if (const auto& s = controller.currentSession()) return s->sessionId;
        return std::nullopt;
      };
      // Gives at most one path, the one in the controller's present state, and an empty list while
      // there is no state or no recorded path.
      env->activeRecordingPaths = [ref]() mutable {
        std::vector<std::string> out;
        auto value = ref.read(recording::recordingControllerProvider);
        if (value.valueOrNull() && value.valueOrNull()->recordedPath) out.push_back(*value.valueOrNull()->recordedPath);
        return out;
      };
      // True comes only after a task was begun here; false means one was already running and was
      // left alone. The caller can tell from this whether the task is its own to end.
      env->beginBackgroundTask = [ref]() mutable -> Future<bool> {
        auto tasks = ref.read(recording::backgroundTaskServiceProvider);
        if (tasks->hasActiveTask()) co_return false;
        auto beginning = tasks->beginBackgroundTask();
        co_await beginning;
        co_return true;
      };
      env->endBackgroundTask = [ref]() mutable { return ref.read(recording::backgroundTaskServiceProvider)->endBackgroundTask(); };
      env->stopPlaybackForFiles = [ref](const std::vector<std::string>& paths) mutable { recording::stopPlaybackForFiles(ref, paths); };
      // Every switch is read by its key from the app's flags; a key the app does not know is
      // reported and answers the caller's fallback.
      env->flag = [ref](const std::string& name, bool fallback) mutable {
        // A flag with the right key that is not a boolean fails the cast, so the loop runs on and
        // ends in the report below, as for an unknown key. The fallback is used only there: for a
        // known boolean flag the answer is whatever readFlag gives.
        for (const FeatureFlagBase* flag : AppFlags::all) {
          if (flag->key() != name) continue;
          if (const auto* boolean = dynamic_cast<const FeatureFlag<bool>*>(flag)) return readFlag(ref, *boolean);
        }
        recordError(std::make_exception_ptr(std::invalid_argument("no boolean flag \"" + name + "\"")), StackTrace{},
                    "RecordingsEnv.flag");
        return fallback;
      };
      env->velocityWindowMinutes = [ref]() mutable -> std::optional<std::int64_t> {
        // The flag holds JSON, so its shape is checked before use: {"velocity_window_minutes": 60}
        // answers 60, while 60.5, "60", a missing key or a payload that is no object answers
        // nullopt.
        json payload = readFlag(ref, AppFlags::noteCreationRateLimits);
        if (payload.is_object() && payload.contains("velocity_window_minutes") && payload["velocity_window_minutes"].is_number_integer())
          return payload["velocity_window_minutes"].get<std::int64_t>();
        return std::nullopt;
      };
      return env;
    },
    {.name = "recordingsEnvProvider"});

const Provider<std::shared_ptr<RecoveryLimitCooldown>> recoveryLimitCooldownProvider(
    [](Ref& ref) {
      auto env = ref.read(recordingsEnvProvider);
      // The window is handed over as a function, not as a number, so the flag is read when the
      // cooldown asks and not when it is created.
      return std::make_shared<RecoveryLimitCooldown>(env->log, env->velocityWindowMinutes);
    },
    {.name = "recoveryLimitCooldownProvider"});

const Provider<std::shared_ptr<SavedRecordingsService>> savedRecordingsServiceProvider(
    [](Ref& r) {
      Ref ref = r;
      auto service = std::make_shared<SavedRecordingsService>(ref.read(recordingsEnvProvider), ref.read(recoveryLimitCooldownProvider));
      // The interrupted recordings' service is built from this one, so reading it while this
      // provider is still being built would make a circle. The closure reads it only when it is
      // called, when both can exist.
      service->setOnInterruptedInvalidated([ref]() mutable {
        // After the loop turn, so a stop that is still writing its bookkeeping is read whole.
        Future<void>::microtask([ref]() mutable { ref.read(interruptedRecordingServiceProvider)->build().ignore(); }).ignore();
      });
      // Put off to a microtask, so the provider hands out the service without waiting for the
      // check. The closure's shared pointer keeps the service alive until the check has begun, and
      // nobody waits for the outcome.
      Future<void>::microtask([service] { return checkSavedRecordings(service); }).ignore();
      return service;
    },
    {.name = "savedRecordingsServiceProvider"});

const Provider<std::shared_ptr<WaitingUploads>> waitingUploadsProvider(
    [](Ref& ref) {
      auto uploads = std::make_shared<WaitingUploads>(ref.read(recordingsEnvProvider), ref.read(savedRecordingsServiceProvider));
      // The listener holds the service weakly, so the subscription does not keep it alive; reports
      // that come after it is gone are dropped.
      std::weak_ptr<WaitingUploads> weak = uploads;
      // The service is still handed out when listening throws: it can be used, but this listener
      // then brings it no reports.
      try {
        // The reported bool is true when the device is offline and is passed to
        // connectivityChanged as it is, which is why `false` stands for online in the error case.
        ref.listen(connectivityStatusProvider, [weak](const AsyncValue<bool>*, const AsyncValue<bool>& next) {
          auto u = weak.lock();
          // A connectivity service that fails counts as online, as for the offline banner.
          if (u && next.hasError()) u->connectivityChanged(false);
          else if (u && next.hasValue()) u->connectivityChanged(next.value());
        });
      } catch (const std::exception& e) {
        devLog(std::string("No connectivity reports for the recordings saved offline: ") + e.what(), "WaitingUploads");
      }
      return uploads;
    },
    {.name = "waitingUploadsProvider"});

const Provider<std::shared_ptr<InterruptedRecordingService>> interruptedRecordingServiceProvider(
    [](Ref& r) {
      Ref ref = r;
      auto service = std::make_shared<InterruptedRecordingService>(ref.read(recordingsEnvProvider), ref.read(savedRecordingsServiceProvider),
                                                                    ref.read(recoveryLimitCooldownProvider));
      // The controller is looked up only when a session is to be adopted, so building this service
      // does not start it. The session and its files are moved to the controller, and its answer
      // goes back unchanged.
      service->setAdopter([ref](recording::RecordingSession s, std::vector<std::string> paths) mutable -> Future<bool> {
        auto& controller = ref.read(recording::recordingControllerProvider.notifier());
        return controller.adoptPausedSession(std::move(s), std::move(paths));
      });
      return service;
    },
    {.name = "interruptedRecordingServiceProvider"});

const Provider<std::shared_ptr<StrandedRecordingVerifier>> strandedRecordingVerifierProvider(
    [](Ref& ref) { return std::make_shared<StrandedRecordingVerifier>(ref.read(recordingsEnvProvider)); },
    {.name = "strandedRecordingVerifierProvider"});

namespace {
// Reads the verifier at once and shares it into the returned function, which then needs no Ref and
// can outlive the one passed by reference. The orphan list and the documents clean-up both get
// theirs here and so ask the same verifier.
std::function<Future<std::set<std::string>>(std::set<std::string>)> verifierOf(Ref& ref) {
  return [verifier = ref.read(strandedRecordingVerifierProvider)](std::set<std::string> names) {
    return verifier->verifyUploadConfirmedBasenames(std::move(names));
  };
}
}  // namespace

const Provider<std::shared_ptr<OrphanedRecordings>> orphanedRecordingsProvider(
    [](Ref& ref) {
      auto orphans = std::make_shared<OrphanedRecordings>(ref.read(recordingsEnvProvider), ref.read(savedRecordingsServiceProvider),
                                                          ref.read(interruptedRecordingServiceProvider));
      orphans->setVerifier(verifierOf(ref));
      return orphans;
    },
    {.name = "orphanedRecordingsProvider"});

Future<void> refreshRecordings(ProviderContainer& container) {
  auto interrupted = container.read(interruptedRecordingServiceProvider);
  auto orphans = container.read(orphanedRecordingsProvider);
  // The two steps run one after the other because the orphan list is built on the interrupted
  // sessions' service: its scan begins when those sessions have been read again. If the first step
  // fails, the second is not run.
  auto building = interrupted->build();
  co_await building;
  auto scanning = orphans->build();
  co_await scanning;
}

Future<void> scanInterruptedRecordings(Ref ref) {
  auto interrupted = ref.read(interruptedRecordingServiceProvider);
  auto orphans = ref.read(orphanedRecordingsProvider);
  // The same steps in the same order as refreshRecordings, with a Ref in place of the container; a
  // change to the order belongs in both.
  auto building = interrupted->build();
  co_await building;
  auto scanning = orphans->build();
  co_await scanning;
}

void startWaitingUploads(Ref ref) {
  // This read comes first because it creates the service and its connectivity listener. With the
  // listener in place before the present value is looked up, a change in between is not missed.
  auto waiting = ref.read(waitingUploadsProvider);
  // The network as known now; while the first report is still to come, that report decides.
  const AsyncValue<bool> now = ref.read(connectivityStatusProvider);
  if (now.hasError()) waiting->connectivityChanged(false);
  else if (now.hasValue()) waiting->connectivityChanged(now.value());
}

Future<void> reportDiedInFlightMarker(Ref ref) {
  auto env = ref.read(recordingsEnvProvider);
  DiedInFlightReporter reporter{env->prefs, env->log, [ref]() mutable { return readFlag(ref, AppFlags::videoImportDiedInFlightHint); }, [ref]() mutable {
                                  // No screen is at hand at start-up: the app's own catalogue.
                                  auto l = ref.read(localeNotifierProvider.notifier()).getAppLocalizations();
                                  // Without a notification manager no warning is shown.
                                  if (auto banners = ref.read(globalNotificationManagerProvider))
                                    banners->showWarning(l->general_error_videoImportInterrupted());
                                }};
  // The reporter lives in this coroutine's frame, so its work is awaited here. Returning its
  // future directly would destroy the reporter while that work may still be running.
  auto reporting = reporter.reportDiedInFlightMarker();
  co_await reporting;
}

namespace {
// Shared by the two start-up tasks below, so the inventory and the clean-up work on one service.
const Provider<std::shared_ptr<OrphanFileCleanupService>> orphanFileCleanupServiceProvider(
    [](Ref& r) {
      Ref ref = r;
      auto service = std::make_shared<OrphanFileCleanupService>(ref.read(recordingsEnvProvider), ref.read(savedRecordingsServiceProvider));
      // Deleted files change what the orphan scan finds, so the scan is run again; the clean-up
      // does not wait for it.
      service->setOnRecordingsDeleted([ref]() mutable { ref.read(orphanedRecordingsProvider)->build().ignore(); });
      service->setVerifier(verifierOf(ref));
      return service;
    },
    {.name = "orphanFileCleanupServiceProvider"});
}  // namespace

Future<void> logDocumentsInventory(Ref ref) {
  auto logging = ref.read(orphanFileCleanupServiceProvider)->logInventory();
  co_await logging;
}

Future<void> cleanupDocuments(Ref ref) { return ref.read(orphanFileCleanupServiceProvider)->cleanupOrphanedFiles(); }

std::function<std::optional<std::string>()> recoveryLimitHoldReader(Ref ref) {
  // The hold is asked at each call, so a reader handed out once follows the hold as it begins and
  // ends.
  return [ref]() mutable { return ref.read(recoveryLimitCooldownProvider)->heldCode(); };
}

std::function<Future<std::optional<std::string>>(const std::string&, std::function<Future<std::optional<std::string>>()>)>
recordingNoteGuard(Ref ref) {
  return [ref](const std::string& path, std::function<Future<std::optional<std::string>>()> create) mutable {
    auto saved = ref.read(savedRecordingsServiceProvider);
    // A path outside the saved list has no record to link a note to, so its creation runs
    // directly, without joining one already running.
    if (!saved->lists(path)) return create();
    return saved->createNoteOnce(path, std::move(create));
  };
}

// Binds providers that other features read to the services above, so those features need not know
// this one.
std::vector<Override> recordingsOverrides() {
  return {
      recording::savedRecordingsPortProvider.overrideWith(
          [](Ref& ref) -> std::shared_ptr<recording::SavedRecordingsPort> { return std::make_shared<SavedPort>(ref); }),
      // Every refused note creation (notes repository, the recording's note creator) arms the hold.
      limitCooldownHookProvider.overrideWith([](Ref& r) -> LimitCooldownHook {
        Ref ref = r;
        // The hook receives code, wait, source, while arm takes code, source, wait: mind the order
        // when changing either.
        return [ref](const std::optional<std::string>& code, std::optional<std::int64_t> wait, const std::string& source) mutable {
          ref.read(recoveryLimitCooldownProvider)->arm(code, source, wait);
        };
      }),
      recording::recoveryLimitCooldownHeldProvider.overrideWith([](Ref& ref) {
        // heldCode is a plain question that notifies nobody, so this watch is what makes the value
        // be computed again. It also builds the revision notifier, which sets the cooldown's
        // listener.
        ref.watch(recordingsRevisionProvider);
        return ref.read(recoveryLimitCooldownProvider)->heldCode().has_value();
      }),
  };
}

}  // namespace tess::app::recordings
