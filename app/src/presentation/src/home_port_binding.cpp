// The home screen's port bound to the app: analytics, haptics, the router and the recording start.
#include <map>

#include "tess/app/features/stats/usage_stats.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/runtime/dev_log.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/platform/permission_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/features/imports/links/link_note_controllers.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"
#include "tess/app/features/imports/podcasts/podcast_sheet.hpp"
#include "tess/app/features/recording/media_import/media_import.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/imported_file_cleanup.hpp"
#include "tess/app/features/recording/upload/note_upload_control.hpp"
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/app/features/notes/providers/folders.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/notifications/local_notification_services.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/recordings/documents_cleanup.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/notifications/notification_permission_notifier.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/features/settings/calendar_settings_entry.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/app/presentation/shell_texts.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

// The import sheets' services of one container.
extern const Provider<std::shared_ptr<ImportHost>> importHostProvider;
// The link imports' (link_import_binding.cpp).
extern const Provider<std::shared_ptr<LinkImportHost>> linkImportHostProvider;
extern const Provider<std::shared_ptr<PodcastImportHost>> podcastImportHostProvider;
extern const Provider<std::shared_ptr<meeting_link::MeetingLinkHost>> meetingLinkHostProvider;
// New notes go into the folder the home list shows (link_import_binding.cpp).
std::shared_ptr<NoteFolderFilingService> appNoteFilingService(Ref ref);

namespace {
// The meeting-link sheet; a caller's sheet comes back when the user left without sending.
void openMeetingLink(std::shared_ptr<meeting_link::MeetingLinkHost> host, std::function<void()> onBack) {
  // The second argument tells the sheet whether a caller waits behind it. With an empty onBack it
  // is false, and the later test of onBack keeps the empty function from being called.
  meeting_link::showMeetingLinkBottomSheet(host, onBack != nullptr)
      .then([onBack](bool left) {
        if (left && onBack) onBack();
      })
      .ignore();
}
}  // namespace

namespace {

// A kind no import flow answers to: nothing opens (each kind the app offers has its flow).
void openUnknownImport(const std::string& kind) { devLog("No import flow for \"" + kind + "\"", "HomePortBinding"); }

// ---- the import sheets bound to the app ----

// The host's audio probe: the duration of a file in the documents folder ("probeDurations" with
// the file as both paths), or none.
Future<std::optional<double>> probedSeconds(std::string path) {
  nlohmann::json args{{"inputPath", path}, {"outputPath", path}};
  return ui::MethodChannel("com.velmoro/audio_extractor")
      .invokeMethod("probeDurations", args)
      .then([](const nlohmann::json& answer) -> std::optional<double> {
        // The type is checked before the conversion because get<double> throws on a value that is
        // not a number. Whole numbers pass too: 12 becomes 12.0.
        if (answer.is_object() && answer.contains("sourceDurationSecs") && answer["sourceDurationSecs"].is_number())
          return answer["sourceDurationSecs"].get<double>();
        // An answer without a usable number and a failed call both end as "none", so callers have
        // a single case for an unknown duration.
        return std::nullopt;
      })
      .catchError([](std::exception_ptr) -> std::optional<double> { return std::nullopt; });
}

// Takes its arguments by value, since a coroutine keeps its own copies across the wait while
// references could dangle. An answer with no file gives none; a failure of the channel call is not
// turned into none here.
Future<std::optional<DevicePickedFile>> pickOnDevice(std::string kind, std::vector<std::string> extensions) {
  nlohmann::json args{{"kind", kind}, {"extensions", extensions}};
  auto asked = ui::MethodChannel("tessivane/picker").invokeMethod("pick", args);
  nlohmann::json answer = co_await asked;
  if (!answer.is_object() || !answer.contains("files") || !answer["files"].is_array() || answer["files"].empty())
    co_return std::nullopt;
  // Just the first file is used, even if the answer lists several. Name and path are each copied
  // only when they are strings; otherwise the field keeps its default.
  const auto& f = answer["files"][0];
  DevicePickedFile out;
  if (f.contains("name") && f["name"].is_string()) out.name = f["name"].get<std::string>();
  if (f.contains("path") && f["path"].is_string()) out.path = f["path"].get<std::string>();
  co_return out;
}

// After a document or text note was made: the automatic notification permission request (it asks
// only while the device was never asked and the back-off allows), not waited for.
std::function<void()> initialNotificationPermissionRequest(Ref ref) {
  // Returns a callable with its own copy of ref, mutable because reading goes through a non-const
  // ref. Two kinds of failure are handled apart: a failed request arrives through the future and
  // is logged, while an exception from the read itself is dropped.
  return [ref]() mutable {
    try {
      ref.read(notificationPermissionNotifierProvider.notifier())
          .requestInitialNotificationPermission()
          .catchError([](std::exception_ptr e) {
            devLog("Notification permission not asked: " + exceptionMessage(e), "NotificationPermission");
          })
          .ignore();
    } catch (const std::exception&) {
    }
  };
}

// Best effort in three ways: a provider that throws, a null service and a failed send all leave
// the caller undisturbed.
void logAppEvent(Ref ref, const LoggingEvent& event) {
  try {
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

// The messages of the interface language.
std::shared_ptr<const AppLocalizations> appMessages(Ref ref) {
  // The provider holds a function that is called each time, so the result follows the current
  // language. If the provider throws or holds an empty function, English is used, and callers get
  // a usable object either way.
  try {
    if (auto messages = ref.read(recording::recordingMessagesProvider)) return std::shared_ptr<const AppLocalizations>(messages());
  } catch (const std::exception&) {
  }
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
}

// An archived note's local copy, deleted when it is one of the app's own copies.
class ArchivedNoteFileCleanup final : public LocalFileCleanup {
 public:
  explicit ArchivedNoteFileCleanup(Ref ref) : ref_(ref) {}
  Future<void> deleteAndLog(const std::filesystem::path& path, const std::string& trigger, const std::string& noteId,
                            const std::string& inputType) override {
    // The deletion runs synchronously, so the future returned is already complete. Without an
    // environment nothing is deleted and the result looks the same to the caller.
    auto env = ref_.read(recordings::recordingsEnvProvider);
    if (env) recordings::deleteAndLog(*env, path.string(), trigger, noteId, inputType);
    return Future<void>::value();
  }

 private:
  Ref ref_;
};

// Failed creations are kept by the app's pending-notes controller (read when one fails: that
// controller retries through this one).
class AppPendingNoteSink final : public PendingNoteSink {
 public:
  explicit AppPendingNoteSink(Ref ref) : ref_(ref) {}
  Future<void> addPendingNote(PendingNote note) override {
    // The controller is null when the preferences or the documents folder could not be read (see
    // the override in homeOverrides). The note is then not kept, and the future still completes
    // normally.
    auto pending = ref_.read(pendingNotesControllerProvider);
    if (!pending) return Future<void>::value();
    return pending->addPendingNote(std::move(note));
  }

 private:
  Ref ref_;
};

// After an archive that asked for it: the one-time introduction of the recently deleted page,
// else an information banner whose "View" opens that page.
// A stuck YouTube note's audio goes up again through the YouTube import (read when one is found:
// that import uploads through the pipeline in turn).
class AppStuckYoutubeUploads final : public YoutubeAudioUploads {
 public:
  explicit AppStuckYoutubeUploads(Ref ref) : ref_(ref) {}
  std::optional<std::string> extractVideoId(const std::string& link) override { return YouTubeValidator::extractVideoId(link); }
  Future<void> tryUploadYoutubeAudio(const std::string& noteId, const std::string& userId, const std::string& videoId) override {
    // Completes at once, with nothing uploaded, when the link host or its YouTube part is not
    // there.
    auto links = ref_.read(linkImportHostProvider);
    if (!links || !links->youtube) return Future<void>::value();
    return links->youtube->tryUploadYoutubeAudio(noteId, userId, videoId);
  }

 private:
  Ref ref_;
};

// The banner can be reached by three paths: the introduction was not shown, its future failed, or
// starting it threw. If the introduction was shown, the banner stays away.
void showRecentlyDeletedFeedback(Ref ref, const std::string& noteId) {
  const auto l = appMessages(ref);
  // The two texts are copied now, in the language of the moment of archiving. The banner manager
  // is looked up only when the banner is due, and without one nothing appears.
  auto banner = [ref, noteId, moved = l->recentlyDeleted_deleteToastMessage(), view = l->recentlyDeleted_deleteToastAction()]() mutable {
    try {
      if (auto banners = ref.read(globalNotificationManagerProvider)) {
        banners->showInfo(moved, {.actionLabel = view, .onAction = [ref, noteId]() mutable {
                                    logAppEvent(ref, NoteEvents::recentlyDeletedToastViewTappedEvent(noteId));
                                    NavigationService().push(Routes::recentlyDeleted);
                                  }});
      }
    } catch (const std::exception&) {
    }
  };
  try {
    ref.read(featureIntroControllerProvider.notifier())
        .maybeShowRecentlyDeletedIntro()
        .then([banner](bool shown) mutable {
          if (!shown) banner();
        })
        .catchError([banner](std::exception_ptr) mutable { banner(); })
        .ignore();
  } catch (const std::exception&) {
    // An exception thrown by the read or the call comes before any future exists, so catchError
    // cannot see it and the banner is shown from here.
    banner();
  }
}

}  // namespace

// Every note write and creation of the app goes through this controller: uploads cancelled on
// delete, local copies removed, filing into the shown folder, pending notes, events, feedback.
std::shared_ptr<NotesController> appNotesController(Ref ref) {
  // Most dependencies are getters that read their provider at each use, so a change of user or
  // repository is picked up without building a new controller. The output language reader and the
  // filing service are read once, here.
  NotesControllerDependencies deps;
  deps.repository = [ref]() mutable { return ref.read(notesRepositoryProvider); };
  deps.currentUserId = [ref]() mutable -> std::optional<std::string> { return ref.read(homeUserProvider).uid; };
  deps.documentsDir = [ref]() mutable { return ref.read(recording::recordingDirectoryProvider); };
  // The output language the user chose (Settings), else the device's.
  deps.outputLocaleCode = ref.read(recording::recordingOutputLanguageProvider);
  deps.logEvent = [ref](const std::string& name, nlohmann::ordered_json params) mutable {
    logAppEvent(ref, LoggingEvent(name, std::move(params)));
  };
  // Knows a single key; any other key, and a failed read, counts as switched off. The import
  // host's flag function below answers true in those cases.
  deps.flagEnabled = [ref](const std::string& key) mutable {
    try {
      if (key == "is_recently_deleted_enabled") return readFlag(ref, AppFlags::isRecentlyDeletedEnabled);
    } catch (const std::exception&) {
    }
    return false;
  };
  // Hands over the pipeline's parts when asked, not the pipeline itself. Without a pipeline the
  // set is empty, so its user has to cope with null parts.
  deps.uploads = std::make_shared<PipelineNoteUploadControl>([ref]() mutable -> PipelineNoteUploadControl::Uploads {
    try {
      if (auto p = ref.read(uploadPipelineProvider)) return {p->storageUpload, p->r2, p->progress};
    } catch (const std::exception&) {
    }
    return {};
  });
  deps.fileCleanup = std::make_shared<ArchivedNoteFileCleanup>(ref);
  deps.filing = ref.read(noteFolderFilingServiceProvider);
  deps.pendingNotes = std::make_shared<AppPendingNoteSink>(ref);
  // Changes only a note that the family already has live. For one that find does not return there
  // is no view to update, and the call does nothing.
  deps.showTranscript = [ref](const std::string& noteId, const std::vector<TranscriptionSegment>& segments) mutable {
    if (auto live = ref.read(singleNoteFamilyProvider)->find(noteId)) live->updateTranscriptOptimistically(segments);
  };
  deps.showDiarization = [ref](const std::string& noteId, const std::vector<DiarizationSegment>& segments) mutable {
    if (auto live = ref.read(singleNoteFamilyProvider)->find(noteId)) live->updateDiarizationOptimistically(segments);
  };
  deps.showRecentlyDeletedFeedback = [ref](const std::string& noteId) { showRecentlyDeletedFeedback(ref, noteId); };
  // Makes the home list load again after a write. A failure here must not make the write itself
  // look failed, so it is dropped.
  deps.invalidatePaginatedNotes = [ref]() mutable {
    try {
      ref.invalidate(typedPaginatedNotesProvider);
    } catch (const std::exception&) {
    }
  };
  deps.afterCreation = [ref]() mutable {
    // The usage counts change, the pre-check counts again, and a note-count milestone is reported.
    try {
      ref.invalidate(cachedUsageStatsProvider);
    } catch (const std::exception&) {
    }
    // Each step has its own try block, so a failing one does not stop those after it.
    try {
      if (auto check = ref.read(recording::noteLimitPreCheckProvider)) check();
    } catch (const std::exception&) {
    }
    try {
      if (auto milestones = ref.read(noteCreationMilestoneControllerProvider))
        milestones->reportIfMilestoneReached().catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  };
  deps.requestNotificationPermission = initialNotificationPermissionRequest(ref);
  deps.audioDuration = [](const std::filesystem::path& path) { return probedSeconds(path.string()); };
  return std::make_shared<NotesController>(std::move(deps));
}

namespace {

// Builds small helpers first, then the picker's ports, then the note actions' ports, and last the
// host's own functions. The helpers are copied into several of these, so sheets and actions share
// the same banners, consent question and limit check.
std::shared_ptr<ImportHost> makeImportHost(Ref ref) {
  auto host = std::make_shared<ImportHost>();
  // The host owns the actions and the actions own their ports. A port that held the host strongly
  // would close the circle, and none of them would be freed, so the ports that need the host lock
  // this pointer instead.
  std::weak_ptr<ImportHost> weak = host;
  // Looked up for each banner. Null stands for a null manager as well as a failed read, so every
  // user tests it.
  auto banners = [ref]() mutable -> std::shared_ptr<GlobalNotificationManager> {
    try {
      return ref.read(globalNotificationManagerProvider);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  auto logEvent = [ref](const LoggingEvent& e) mutable {
    try {
      if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(e).catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  };
  auto showError = [banners](const std::string& m) mutable {
    if (auto b = banners()) b->showError(m);
  };
  // A message means that creation is blocked, none means it may go on. None is also the answer
  // when there is no check or the check throws.
  auto blockedMessage = [ref]() mutable -> std::optional<std::string> {
    try {
      if (auto check = ref.read(recording::noteLimitPreCheckProvider)) return check();
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  // Without a consent service the answer is yes at once and no question is shown. Otherwise the
  // question appears on the root navigator, because this callback has no BuildContext of its own.
  auto consent = [ref](std::string entryPoint) mutable -> Future<bool> {
    auto service = ref.read(dataProtectionConsentServiceProvider);
    if (!service) return Future<bool>::value(true);
    return service->requestConsentOnRootNavigator(std::move(entryPoint));
  };
  // Nobody signed in becomes the empty string here, while the notes controller receives the same
  // fact as an absent value.
  auto userId = [ref]() mutable -> std::string { return ref.read(homeUserProvider).uid.value_or(""); };
  // A note just made opens once the automatic notification request that its creation started is
  // over: the sheet that request shows comes first, and the note page's own sheets after it.
  auto openNote = [ref](const std::string& id) mutable {
    // Copies the id, because the push may run after openNote has returned and the caller's string
    // is gone.
    auto push = [id] { NavigationService().push(Routes::noteDetail, {{"id", id}}); };
    // A default-constructed future is not valid, and it stays that way if the read throws. That is
    // how the test below tells "no request was started" and opens the note at once.
    Future<void> asking;
    try {
      asking = ref.read(notificationPermissionNotifierProvider.notifier()).requestInitialNotificationPermission();
    } catch (const std::exception&) {
    }
    if (!asking.isValid()) {
      push();
      return;
    }
    // whenComplete runs on success and on failure, so a failed permission request still opens the
    // note. The failure goes on to catchError, which logs it.
    asking.whenComplete(push).catchError([](std::exception_ptr e) {
      devLog("Notification permission not asked: " + exceptionMessage(e), "NotificationPermission");
    }).ignore();
  };
  auto l10n = [ref]() mutable -> std::shared_ptr<const AppLocalizations> {
    try {
      if (auto messages = ref.read(recording::recordingMessagesProvider)) return std::shared_ptr<const AppLocalizations>(messages());
    } catch (const std::exception&) {
    }
    return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
  };

  // Note creation: failures are kept as pending notes for a later retry, new notes are filed
  // into the folder the list shows.
  std::shared_ptr<NotesController> notes = ref.read(notesControllerProvider);
  // Read once and captured by value in the ports below, which keeps the pipeline alive as long as
  // they are. It may stay null, and each port that uses it handles that.
  std::shared_ptr<UploadPipeline> pipeline;
  try {
    pipeline = ref.read(uploadPipelineProvider);
  } catch (const std::exception&) {
  }

  FilePickerPorts pickerPorts;
  pickerPorts.pick = pickOnDevice;
  pickerPorts.logEvent = logEvent;
  pickerPorts.showError = showError;
  pickerPorts.recordError = [](std::exception_ptr e, const std::string& context) { recordError(e, StackTrace{}, context); };
  pickerPorts.documentsDir = [ref]() mutable { return ref.read(recording::recordingDirectoryProvider); };
  // Read at each call, so a changed flag counts without building a new host.
  pickerPorts.limits = [ref]() mutable { return readFlag(ref, AppFlags::limits).forTier(); };
  // Turns seconds as a double into Duration, with the part below one tick cut off. An unknown
  // length stays none and does not become zero, so the two can be told apart.
  pickerPorts.audioDuration = [](std::string path) -> Future<std::optional<Duration>> {
    std::optional<double> seconds = co_await probedSeconds(path);
    if (!seconds) co_return std::nullopt;
    co_return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*seconds));
  };
  // Only a positive length proves a sound track: 12.5 gives hasAudio with that duration. Zero and
  // no answer both leave the probe at its default result.
  pickerPorts.probeVideo = [](std::string path) -> Future<VideoAudioProbe> {
    std::optional<double> seconds = co_await probedSeconds(path);
    VideoAudioProbe probe;
    if (seconds && *seconds > 0) {
      probe.result = VideoAudioProbeResult::hasAudio;
      probe.duration = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*seconds));
    }
    co_return probe;
  };
  // Preferences are optional for the picker: if the service cannot be read, the port keeps its
  // default and the rest of the host is still built.
  try {
    pickerPorts.preferences = ref.read(sharedPrefsServiceProvider)->storePtr();
  } catch (const std::exception&) {
  }

  NoteActionsPorts ports;
  ports.picker = std::make_shared<FilePickerService>(std::move(pickerPorts));
  ports.blockedMessage = blockedMessage;
  ports.logEvent = logEvent;
  ports.showError = showError;
  ports.showSuccess = [banners](const std::string& m) mutable {
    if (auto b = banners()) b->showSuccess(m);
  };
  // The banner says the note is being made: one still waiting behind another banner when the
  // note is finished never shows (one on screen runs its time).
  ports.showWhileNoteIsMade = [banners, ref](const std::string& m, const std::string& noteId) mutable {
    // Without a manager or a handle there is no banner to withdraw later, so the note is not
    // followed at all.
    auto b = banners();
    std::shared_ptr<BannerHandle> handle = b ? b->showSuccess(m) : nullptr;
    if (!handle) return;
    std::shared_ptr<SingleNote> live;
    try {
      live = ref.read(singleNoteFamilyProvider)->watch(noteId);
    } catch (const std::exception&) {
      return;
    }
    // Counts a note as finished only when it is loaded and completed. Any other state, and a note
    // not loaded yet, leaves the banner waiting.
    const auto finished = [](const SingleNote::State& s) { return s.note && s.note->state == NoteState::completed; };
    // Handles a note that was already complete before the listener is added, for which no further
    // change may come.
    if (finished(live->state())) {
      if (!handle->isShowing()) handle->close();
      return;
    }
    // The listener has to be able to remove itself, but its remover exists only after addListener
    // returns. The shared slot is captured empty and filled by that assignment.
    auto unlisten = std::make_shared<std::function<void()>>();
    *unlisten = live->addListener([handle, unlisten, finished](const SingleNote::State& s) {
      if (!finished(s)) return;
      if (!handle->isShowing()) handle->close();
      // The slot is emptied before the remover runs. Whichever comes second, the finished note or
      // the closed banner, finds it empty, so the listener is removed once.
      if (*unlisten) std::exchange(*unlisten, nullptr)();
    });
    // The live note is held until the banner has gone.
    handle->closed().whenComplete([live, unlisten] {
      // The other way out: the banner went away while the note was still being made.
      if (*unlisten) std::exchange(*unlisten, nullptr)();
    }).ignore();
  };
  ports.consent = consent;
  ports.signedInUserId = userId;
  // Holds the notes controller by shared pointer, so the import can finish its creation through it
  // as long as this port exists.
  ports.createDocumentNote = [notes](DocumentNoteRequest r) { return notes->createDocumentNote(r); };
  ports.uploadDocument = [pipeline](std::string type, std::string name, std::string path, std::string noteId,
                                    std::string uid) -> Future<DocumentUploadOutcome> {
    // Without a pipeline the upload ends in an ordinary failed outcome instead of an exception, so
    // the caller needs one path for both.
    if (!pipeline) return Future<DocumentUploadOutcome>::value(DocumentUploadOutcome::failed);
    return pipeline->documents->uploadDocumentWithRecovery(type, name, path, noteId, uid);
  };
  ports.createMediaNote = [ref, l10n](std::string path, std::optional<std::string> language, bool shared) mutable
      -> Future<std::optional<std::string>> {
    // The import service is read per call, and without it there is no note id. The messages are
    // fetched at this moment as well, in the language then in use.
    auto media = ref.read(mediaImportProvider);
    if (!media) return Future<std::optional<std::string>>::value(std::nullopt);
    return media->createAndUploadMediaFile(l10n(), path, language, shared);
  };
  ports.languagePickerEnabled = [ref]() mutable { return readFlag(ref, AppFlags::importLanguagePickerEnabled); };
  ports.askImportLanguage = [weak]() -> Future<std::optional<std::string>> {
    // If the host is already gone there is nothing to show a sheet with, and the answer is none.
    if (auto h = weak.lock()) return showImportLanguageSheet(h);
    return Future<std::optional<std::string>>::value(std::nullopt);
  };
  ports.openNote = openNote;
  ports.deleteImportedCopy = [pipeline](const std::string& path, const std::string& trigger, const std::optional<std::string>& noteId) {
    // Only the exact word "uploadSuccess" maps to that trigger; every other text is logged as a
    // failed creation. A new trigger therefore needs its own case here.
    if (!pipeline) return;
    deleteImportedFileAndLog(*pipeline->env, path,
                             trigger == "uploadSuccess" ? ImportedFileCleanupTrigger::uploadSuccess
                                                        : ImportedFileCleanupTrigger::noteCreationFailed,
                             noteId, std::string("document"));
  };
  // Returns the function that closes the dialog. With the host gone it returns one that does
  // nothing, so the caller can call it without a test.
  ports.showProcessingDialog = [weak]() -> std::function<void()> {
    if (auto h = weak.lock()) return showImportProcessingDialog(h);
    return [] {};
  };
  ports.chooseImageSource = [weak](std::function<void()> onBack) -> Future<std::optional<ImageSource>> {
    if (auto h = weak.lock()) return showImageSourceSheet(h, std::move(onBack));
    return Future<std::optional<ImageSource>>::value(std::nullopt);
  };
  // After an empty pick: the camera's fresh permission state, the photo library's as last known.
  ports.cameraAllowed = [ref]() mutable -> Future<bool> {
    // The ref is used before the wait only. A coroutine lambda's captures stay in the lambda
    // object, not in the coroutine frame, so code after a co_await should rely on locals such as
    // this future.
    auto checking = ref.read(permissionServiceProvider)->checkPermission(Permission::camera);
    const PermissionStatus status = co_await checking;
    // Decides by exclusion: any status other than these three counts as allowed. The photo library
    // test below is stricter and accepts granted alone.
    co_return status != PermissionStatus::denied && status != PermissionStatus::permanentlyDenied &&
        status != PermissionStatus::restricted;
  };
  ports.photoLibraryAllowed = [ref]() mutable {
    // While the state has no value yet the answer is no. hasValue is tested first because the
    // value pointer is dereferenced right after it.
    const auto state = ref.read(photoLibraryPermissionHandlerProvider);
    return state.hasValue() && *state.valueOrNull() == PermissionStatus::granted;
  };
  ports.openSettings = [ref]() mutable { ref.read(permissionServiceProvider)->openSettings().ignore(); };
  // The ports are moved in complete; a port assigned to the local object after this line would not
  // reach the controller.
  host->actions = std::make_shared<NoteActionsController>(std::move(ports));

  host->showSheet = [](std::function<ui::WidgetPtr(ui::BuildContext&)> builder, bool dismissible) {
    // One flag controls both dragging and dismissing, so a sheet that must stay cannot be pulled
    // away while taps outside are ignored.
    return NavigationService().showBottomSheet(std::move(builder), {.shape = ui::BorderRadius::vertical(20, 0),
                                                                    .enableDrag = dismissible,
                                                                    .isDismissible = dismissible,
                                                                    .isScrollControlled = true,
                                                                    .useSafeArea = true});
  };
  host->pop = [](std::any result) { NavigationService().pop(std::move(result)); };
  host->canPop = [] { return NavigationService().canPop(); };
  host->pushRoute = [](const std::string& route) {
    // Built on the first call and kept. Only these four names lead anywhere; any other name is
    // ignored without a log entry.
    static const std::map<std::string, Routes> routes{{"voiceMemoTutorial", Routes::voiceMemoTutorial},
                                                      {"phoneCallTutorial", Routes::phoneCallTutorial},
                                                      {"shareFromWhatsappTutorial", Routes::shareFromWhatsappTutorial},
                                                      {"shareFromTelegramTutorial", Routes::shareFromTelegramTutorial}};
    if (auto it = routes.find(route); it != routes.end()) NavigationService().push(it->second);
  };
  host->showDialog = [](GenericDialogRequest r) {
    // The arguments go by position, action text before title, and two bools stand side by side.
    // Swapping those would compile and mark the wrong button as destructive.
    return NavigationService().showGenericDialog(r.actionText, r.title, r.content, r.isDestructive,
                                                 r.isSecondaryActionDestructive, r.secondaryActionText);
  };
  // Covers the kinds that have a host of their own. Those hosts are read when the user picks the
  // kind, not while this one is being built. An unknown kind, or a read that throws, ends in the
  // log entry below.
  host->openOtherFlow = [ref](const std::string& kind, std::function<void()> onBack) mutable {
    try {
      if (kind == "video") return showVideoOptionsBottomSheet(ref.read(linkImportHostProvider), std::move(onBack));
      if (kind == "podcast") return showPodcastSearchBottomSheet(ref.read(podcastImportHostProvider), std::move(onBack));
      if (kind == "meeting_bot") return openMeetingLink(ref.read(meetingLinkHostProvider), std::move(onBack));
    } catch (const std::exception&) {
    }
    openUnknownImport(kind);
  };
  host->startRecording = [ref](const std::string& source) mutable {
    try {
      // A function in this provider replaces the normal start. By default it is empty, so the call
      // goes on to the recording controller.
      if (auto start = ref.read(homeRecordingStartProvider)) {
        start(source).ignore();
        return;
      }
      // The sheet has logged the choice of a recording itself, and its record row does not
      // consult the note limit.
      ref.read(recording::recordingStartControllerProvider)
          ->startWithGate(source, {.logsPress = false, .checksNoteLimit = false})
          .ignore();
    } catch (const std::exception&) {
    }
  };
  host->logEvent = logEvent;
  host->haptic = [] { AppHaptics::tap(); };
  // An unknown key or a failed read answers true, so an entry is hidden only by a flag that was
  // read as off. A new key without its own line here would always be on.
  host->flag = [ref](const std::string& key) mutable {
    try {
      if (key == "podcasts_enabled") return readFlag(ref, AppFlags::podcastsEnabled);
      if (key == "adhoc_meeting_bot_store") return readFlag(ref, AppFlags::adhocMeetingBotStore);
      if (key == "share_from_whatsapp_enabled") return readFlag(ref, AppFlags::isShareFromWhatsAppEnabled);
      if (key == "share_from_telegram_enabled") return readFlag(ref, AppFlags::isShareFromTelegramEnabled);
    } catch (const std::exception&) {
    }
    return true;
  };
  host->isMeetingNotesCpp = [ref]() mutable { return ref.read(onboardingNameProvider.notifier()).isMeetingNotesCpp(); };
  host->isTranscribeVideoCpp = [ref]() mutable { return ref.read(onboardingNameProvider.notifier()).isTranscribeVideoCpp(); };
  // With no check, or one that throws, the phone call entry counts as not eligible.
  host->phoneCallEligible = [ref]() mutable -> Future<bool> {
    try {
      if (auto eligible = ref.read(recording::phoneCallRecordingEligibleProvider)) return eligible();
    } catch (const std::exception&) {
    }
    return Future<bool>::value(false);
  };
  host->blockedMessage = blockedMessage;
  // Runs the same check and drops its message: the call is made so that the check counts again.
  host->refreshPreCheck = [blockedMessage]() mutable { blockedMessage(); };
  host->consent = consent;
  host->createTextNote = [notes](TextNoteRequest r) { return notes->createTextNote(r); };
  host->openNote = openNote;
  host->showError = showError;
  // Gives the text only when the answer holds a string. An empty string is passed on as text, so
  // the caller has to tell empty from none. A failing channel call is not caught here.
  host->clipboardText = []() -> Future<std::optional<std::string>> {
    auto asked = ui::MethodChannel("tessivane/clipboard").invokeMethod("getText", nlohmann::json::object());
    nlohmann::json answer = co_await asked;
    if (answer.is_object() && answer.contains("text") && answer["text"].is_string()) co_return answer["text"].get<std::string>();
    co_return std::nullopt;
  };
  host->l10n = l10n;
  return host;
}

// The home screen's requests, each answered by reading the container at the time of the call, so
// little is stored here. Calls to optional services drop their exceptions; calls that return a
// future mostly leave the outcome to the screen.
class AppHomePort : public HomePort {
 public:
  // The container is the app's root one, which outlives every page.
  AppHomePort(ProviderContainer& container, std::string movedText, std::string viewText)
      : container_(container), movedText_(std::move(movedText)), viewText_(std::move(viewText)) {}

  void logEvent(const LoggingEvent& event) override {
    // Analytics is best effort: neither a missing sink nor a failed send reaches the screen.
    try {
      auto logging = container_.read(loggingServiceProvider);
      if (logging) logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  }
  // Any kind without a branch of its own gets the selection haptic, so a newly added kind would
  // land there.
  void haptic(HomeHaptic kind) override {
    if (kind == HomeHaptic::tap) AppHaptics::tap();
    else if (kind == HomeHaptic::action) AppHaptics::action();
    else if (kind == HomeHaptic::success) AppHaptics::success();
    else AppHaptics::selection();
  }
  // The whole note travels along as a std::any holding a Note. Reading it back works only with
  // that exact type; a cast to any other type fails.
  void openNote(const Note& note) override {
    NavigationService().push(Routes::noteDetail, {{"id", note.id}}, std::any(note));
  }
  void openSettings() override {
    NavigationService()
        .showBottomSheet([](ui::BuildContext& context) { return SettingsPage::sheet(context); },
                         {.backgroundColor = ui::Colors::transparent, .isScrollControlled = true, .useSafeArea = true})
        .ignore();
  }
  void openCrossNoteChat(const std::string& question) override {
    NavigationService().push(Routes::crossNoteChat, {}, std::any(question));
  }
  // Unlike the import host's version this one returns the future, so the screen can wait for the
  // start and sees its failure. It also leaves the gate's options at their defaults, where the
  // import sheet switches the press log and the limit check off.
  Future<void> startRecording(const std::string& source) override {
    if (auto start = container_.read(homeRecordingStartProvider)) return start(source);
    return container_.read(recording::recordingStartControllerProvider)->startWithGate(source);
  }
  ui::WidgetPtr recorderBar() override { return recording::BottomRecorder(); }
  ui::WidgetPtr attentionBanner() override { return recordings::NotesAttentionBanner(); }
  ui::WidgetPtr waitingRecordings() override { return recordings::WaitingRecordingsSection(); }
  void openImport(const std::string& kind) override { openImportFlow(kind, nullptr); }
  // Each import kind opens its own sheet or flow.
  void openImportFlow(const std::string& kind, std::function<void()> onBack) override {
    // Stays null if the provider throws. Every branch below tests it, so each kind then falls
    // through to the log entry, including those that open with another host.
    std::shared_ptr<ImportHost> host;
    try {
      host = container_.read(importHostProvider);
    } catch (const std::exception&) {
    }
    if (host && kind == "import_sheet") {
      // The import sheet and the text sheet have no way back to a caller, so onBack is not passed
      // on for these two kinds.
      showImportNoteBottomSheet(host);
    } else if (host && kind == "audio") {
      showAudioOptionsBottomSheet(host, std::move(onBack));
    } else if (host && kind == "document") {
      showDocumentTextOptionsBottomSheet(host, std::move(onBack));
    } else if (host && kind == "video") {
      showVideoOptionsBottomSheet(container_.read(linkImportHostProvider), std::move(onBack));
    } else if (host && kind == "podcast") {
      showPodcastSearchBottomSheet(container_.read(podcastImportHostProvider), std::move(onBack));
    } else if (host && kind == "meeting_bot") {
      openMeetingLink(container_.read(meetingLinkHostProvider), std::move(onBack));
    } else if (host && kind == "text") {
      showTextNoteBottomSheet(host).ignore();
    } else if (host && kind == "image") {
      host->actions->handleImageSelection(host->l10n(), std::move(onBack)).catchError([](std::exception_ptr) {}).ignore();
    } else {
      openUnknownImport(kind);
    }
  }
  // None means that a note may be made, and it is also the answer when no check is set or reading
  // it fails.
  std::optional<std::string> noteCreationBlocked() override {
    try {
      if (auto check = container_.read(recording::noteLimitPreCheckProvider)) return check();
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  // There is no separate refresh: asking is what makes the check count again, and the answer is
  // not needed.
  void refreshLimits() override { noteCreationBlocked(); }
  void showNoteLimitDialog(const std::string& message) override {
    try {
      if (auto dialogs = container_.read(recording::recordingDialogsProvider)) dialogs->showNoteLimitDialog(message).ignore();
    } catch (const std::exception&) {
    }
  }
  Future<bool> confirmDestructive(const std::string& title, const std::string& content, const std::string& action,
                                  const std::string& cancel) override {
    // The arguments after the content mark the main action as destructive and the cancel action as
    // not.
    const std::optional<bool> answer =
        co_await NavigationService().showGenericDialog(action, title, content, true, false, cancel);
    // A dialog that ends without an answer counts as no, so deletion needs an explicit yes.
    co_return answer.value_or(false);
  }
  void showBanner(bool success, const std::string& message) override {
    try {
      auto banners = container_.read(globalNotificationManagerProvider);
      if (!banners) return;
      if (success) banners->showSuccess(message);
      else banners->showError(message);
    } catch (const std::exception&) {
    }
  }
  Future<void> showSheet(std::function<ui::WidgetPtr(ui::BuildContext&)> builder) override {
    // Sheets size themselves (the folders sheet takes 90 % of the height), above the keyboard.
    // The home screen's sheets take its colours for the theme in effect.
    auto themed = [builder = std::move(builder)](ui::BuildContext& context) {
      // Has to run before the builder, or the sheet would be built with the colours that were in
      // effect until now.
      followHomeBrightness(context);
      return builder(context);
    };
    co_await NavigationService().showBottomSheet(
        std::move(themed), {.shape = ui::BorderRadius::vertical(24, 0), .isScrollControlled = true, .useSafeArea = true});
  }
  void openRecentlyDeleted() override { NavigationService().push(Routes::recentlyDeleted); }
  // Pops whatever is on top, just as goBack does, so it may be called only while the sheet is the
  // topmost route.
  void closeSheet() override { NavigationService().pop(); }
  void goBack() override { NavigationService().pop(); }
  // The first deletion of an installation introduces the recently deleted page; every other one
  // (and one that finds the run's interruption taken) says so in a banner.
  void showRecentlyDeletedFeedback() override {
    // Captures the container's address and copies of the texts rather than this. The
    // introduction's future may complete after the port is gone, while the container lives on.
    auto banner = [c = &container_, moved = movedText_, view = viewText_] {
      try {
        if (auto banners = c->read(globalNotificationManagerProvider)) {
          banners->showInfo(moved, {.actionLabel = view,
                                         .onAction = [] { NavigationService().push(Routes::recentlyDeleted); }});
        }
      } catch (const std::exception&) {
      }
    };
    // Two ways of failing lead to the same banner: catchError for a failed future, the catch block
    // for an exception thrown before there was one.
    try {
      container_.read(featureIntroControllerProvider.notifier())
          .maybeShowRecentlyDeletedIntro()
          .then([banner](bool shown) {
            if (!shown) banner();
          })
          .catchError([banner](std::exception_ptr) { banner(); })
          .ignore();
    } catch (const std::exception&) {
      banner();
    }
  }
  void openNewNote(const std::string& noteId, const std::optional<Note>& initialNote) override {
    // Without an initial note the extra is an empty std::any, which the receiver has to tell apart
    // from one holding a Note.
    NavigationService().push(Routes::noteDetail, {{"id", noteId}}, initialNote ? std::any(*initialNote) : std::any());
  }
  Future<void> requestInitialNotificationPermission() override {
    return container_.read(notificationPermissionNotifierProvider.notifier()).requestInitialNotificationPermission();
  }
  // Nobody waits for this request, so its failure ends here. The handler returns false only
  // because the future carries a bool.
  void requestNotificationPermissionFromUserAction() override {
    container_.read(notificationPermissionNotifierProvider.notifier())
        .requestNotificationPermissionFromUserAction()
        .catchError([](std::exception_ptr) { return false; })
        .ignore();
  }
  // While the permission state is still loading or has failed without a value, this reads as not
  // granted.
  bool notificationsGranted() override {
    const auto& granted = container_.read(notificationPermissionNotifierProvider);
    return granted.hasValue() && *granted.valueOrNull();
  }
  Future<void> maybeShowAccountLinkingIntro() override {
    return container_.read(featureIntroControllerProvider.notifier()).maybeShowAccountLinkingIntro();
  }
  Future<void> maybeShowFolderIntro(std::function<void()> onCta) override {
    // The controller wants a callback that returns a future, while the screen supplies a plain
    // one, so it is wrapped and reported as done at once. An empty callback is tolerated.
    return container_.read(featureIntroControllerProvider.notifier()).maybeShowFolderIntro([onCta] {
      if (onCta) onCta();
      return Future<void>::value();
    });
  }
  // If the preferences cannot be read the notice counts as not due, so the screen goes on without
  // it.
  bool smartChatReadyDue() override {
    try {
      return container_.read(sharedPrefsServiceProvider)->getSmartChatPendingReadyNotif();
    } catch (const std::exception&) {
      return false;
    }
  }
  void showSmartChatReady(const AppLocalizations& l) override {
    // The mark is cleared before the notification is shown and whether or not that succeeds, so a
    // failing notification is recorded once and not tried again on each visit.
    container_.read(sharedPrefsServiceProvider)->setSmartChatPendingReadyNotif(false).ignore();
    container_.read(smartChatReadyNotificationServiceProvider)
        ->showSmartChatReady(l)
        .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "smart_chat_ready_notification_failed"); })
        .ignore();
  }
  // Read for its effect only: afterCreation invalidates this provider, and the next read loads the
  // counts anew.
  void readUsageStats() override {
    try {
      (void)container_.read(cachedUsageStatsProvider);
    } catch (const std::exception&) {
    }
  }
  // The note's own page is on top (or the router has not matched a page yet).
  bool isShowingNote(const std::string& noteId) override {
    // Without a navigator context the question cannot be answered, and it is answered with yes, as
    // it is when the router has no matches.
    ui::BuildContext* context = rootNavigatorKey().currentContext();
    if (!context) return true;
    const ui::Router& router = ui::Router::of(*context);
    const std::string page = "/note/" + noteId;
    // Looks for the page's path anywhere in the location, so text around it does no harm: for the
    // id 42, "/note/42?from=list" counts. If the location does not name the page, the last match
    // decides.
    if (router.location().find(page) != std::string::npos) return true;
    const auto matches = router.matches();
    return matches.empty() || matches.back().matchedLocation.find(page) != std::string::npos;
  }
  void retryUploadFromLocalFile(const Note& note) override {
    std::shared_ptr<UploadPipeline> pipeline;
    try {
      pipeline = container_.read(uploadPipelineProvider);
    } catch (const std::exception&) {
    }
    // Both the pipeline and its stuck-note part may be absent. Then the retry ends in a log entry
    // and the user is told nothing.
    if (!pipeline || !pipeline->stuck) {
      devLog("No upload pipeline to retry note " + note.id, "HomePortBinding");
      return;
    }
    // Runs unobserved by the screen, so a failure is recorded here or nowhere.
    pipeline->stuck->retryUploadFromLocalFile(note).catchError([](std::exception_ptr e) {
      recordError(e, StackTrace{}, "retryUploadFromLocalFile failed");
    }).ignore();
  }
  void trackNoteOutputs(const Note& note) override {
    container_.read(noteTrackersProvider).trackNote(note, DateTime::now().microsecondsSinceEpoch);
  }
  Future<bool> refreshIdToken() override {
    std::shared_ptr<cloud::Auth> auth;
    try {
      auth = container_.read(firebaseAuthProvider);
    } catch (const std::exception&) {
    }
    // False covers no auth service, no signed-in user and a failed refresh alike. The caller
    // learns only whether a new token is there.
    if (!auth || !auth->currentUser()) co_return false;
    try {
      // The user is reloaded first, so that the token fetched next reflects the account's present
      // state. Passing true forces a new token instead of the cached one.
      co_await auth->reload();
      co_await auth->getIdToken(true);
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
  Future<void> signOut() override { return container_.read(authNotifierProvider.notifier()).signOut(); }

 private:
  ProviderContainer& container_;
  // Both texts are fixed when the port is made, because the feedback comes when no BuildContext is
  // at hand. A port made before a change of language keeps the old words.
  std::string movedText_;
  std::string viewText_;
};

}  // namespace

const Provider<std::shared_ptr<ImportHost>> importHostProvider([](Ref& ref) { return makeImportHost(ref); },
                                                                 {.name = "importHostProvider"});

const Provider<PendingNotesHooks> pendingNotesHooksProvider(
    [](Ref& r) {
      // The parameter is a reference for the duration of this call, while the hooks live on, so
      // each of them captures a copy made from this local one.
      Ref ref = r;
      PendingNotesHooks hooks;
      hooks.showBanner = [ref](bool success, const std::string& message) mutable {
        try {
          if (auto banners = ref.read(globalNotificationManagerProvider)) {
            if (success) banners->showSuccess(message);
            else banners->showError(message);
          }
        } catch (const std::exception&) {
        }
      };
      hooks.confirm = [](const std::string& title, const std::string& message, const std::string& action,
                         const std::string& cancel) -> Future<bool> {
        // As with the home port's confirmation, closing the dialog without a choice means no.
        const std::optional<bool> answer = co_await NavigationService().showGenericDialog(action, title, message, true, false, cancel);
        co_return answer.value_or(false);
      };
      // Retry reads "Try later" and is disabled while a refused creation's hold lasts (the sheet
      // redraws when the hold starts or ends).
      hooks.retryHeld = [ref]() mutable {
        // Asked again at each redraw rather than stored, because the hold starts and ends while
        // the sheet is open. A failed read leaves the button enabled.
        try {
          return ref.read(recording::recoveryLimitCooldownHeldProvider);
        } catch (const std::exception&) {
          return false;
        }
      };
      // No service means consent is not asked for and the action goes on. Unlike the import host's
      // version, this one shows its question from the sheet's own context.
      hooks.askConsent = [ref](ui::BuildContext& context, const std::string& source) mutable -> Future<bool> {
        auto service = ref.read(dataProtectionConsentServiceProvider);
        if (!service) return Future<bool>::value(true);
        return service->checkAndRequestConsent(context, source);
      };
      return hooks;
    },
    {.name = "pendingNotesHooksProvider"});

// Empty unless overridden. Both the home port and the import host test it and fall back to the
// recording controller, so one override changes the start for both.
const Provider<HomeRecordingStart> homeRecordingStartProvider([](Ref&) { return HomeRecordingStart(); },
                                                              {.name = "homeRecordingStartProvider"});

// Resolves the container and the banner texts from the context once; the port keeps no pointer to
// the context, so it can be used after the widget is gone.
std::shared_ptr<HomePort> appHomePort(ui::BuildContext& context) {
  const AppLocalizations* l = ui::Localizations::of<AppLocalizations>(context);
  // Created once and kept, so the pointer stays valid. The port takes copies of the two strings,
  // not the pointer.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  if (!l) l = english.get();
  return std::make_shared<AppHomePort>(ui::ProviderScope::containerOf(context), l->recentlyDeleted_deleteToastMessage(),
                                       l->recentlyDeleted_deleteToastAction());
}

void installCalendarHomeHooks();
NoteRetryReplacement appNoteRetryReplacement(Ref ref);

// Does more than build a list: calling it also registers the calendar's hooks for the whole
// process. The result starts with the note overrides, which other code can also use on their own.
std::vector<Override> homeOverrides() {
  installCalendarHomeHooks();
  std::vector<Override> overrides = notesOverrides();
  std::vector<Override> rest{
      // Stuck YouTube notes are uploaded again by the YouTube import.
      stuckYoutubeUploadsProvider.overrideWith(
          [](Ref& ref) -> std::shared_ptr<YoutubeAudioUploads> { return std::make_shared<AppStuckYoutubeUploads>(ref); }),
      // The calendar's "Calendar Settings" button goes through the settings screens' entry, which
      // logs the opening.
      calendarSettingsPressedOverride(),
      // The import button beside the record button: refreshes the creation pre-check, logs the
      // press and opens the import sheet; a failure of any step does nothing more.
      recording::importSheetOpenerProvider.overrideWith([](Ref& r) -> std::function<void()> {
        Ref ref = r;
        return [ref]() mutable {
          try {
            // The check runs before the sheet opens, so the sheet meets a fresh count instead of
            // one from an earlier opening.
            auto host = ref.read(importHostProvider);
            if (host->refreshPreCheck) host->refreshPreCheck();
            if (host->logEvent) host->logEvent(NoteCreationEvents::importButtonPress());
            showImportNoteBottomSheet(host);
          } catch (const std::exception&) {
          }
        };
      }),
      // The note cards follow the uploads of the app's upload pipeline.
      // A failed text or link note is replaced through the creation paths of the imports.
      noteRetryReplacementProvider.overrideWith([](Ref& ref) { return appNoteRetryReplacement(ref); }),
      homeUploadProgressSourceProvider.overrideWith([](Ref& ref) -> std::shared_ptr<UploadProgressNotifier> {
        // Watched, not read, so a new pipeline rebuilds this provider and the cards follow its
        // progress. Without a pipeline the source is null.
        auto pipeline = ref.watch(uploadPipelineProvider);
        return pipeline ? pipeline->progress : nullptr;
      }),
      pendingNotesControllerProvider.overrideWith([](Ref& r) -> std::shared_ptr<PendingNotesController> {
        Ref ref = r;
        std::shared_ptr<PreferencesStore> prefs;
        std::filesystem::path documents;
        // Without preferences or a documents folder there is nowhere to keep pending notes, so the
        // provider yields null. Whoever reads it has to test for that, as AppPendingNoteSink does.
        try {
          prefs = ref.read(sharedPrefsServiceProvider)->storePtr();
          documents = ref.read(recording::recordingDirectoryProvider);
        } catch (const std::exception&) {
          return nullptr;
        }
        // The folder is fixed when the controller is made, unlike the user id below, which is
        // looked up at each call.
        auto documentsDir = [documents] { return documents; };
        auto userId = [ref]() mutable -> std::optional<std::string> { return ref.read(homeUserProvider).uid; };
        auto logEvent = [ref](const std::string& name, nlohmann::ordered_json params) mutable {
          try {
            if (auto logging = ref.read(loggingServiceProvider))
              logging->logEvent(LoggingEvent(name, std::move(params))).catchError([](std::exception_ptr) {}).ignore();
          } catch (const std::exception&) {
          }
        };

        PendingNotesController::Dependencies deps;
        // The repository shares ownership of the preferences store, so the store lives at least as
        // long as the pending notes do.
        deps.repository = std::make_shared<const PendingNotesRepository>(prefs, documentsDir);
        // The app's notes controller, read at each retry (it keeps its failures here in turn).
        deps.notes = [ref]() mutable -> NotesController& { return *ref.read(notesControllerProvider); };
        // A re-created note opens through the home page's navigation requests, and its file's
        // upload starts (not awaited).
        deps.navigation = ref.read(noteNavigationControllerProvider);
        deps.startAudioUpload = [ref](const std::string& noteId, const std::string& path, const std::string& uid) mutable {
          auto pipeline = ref.read(uploadPipelineProvider);
          if (!pipeline) return;
          // The order changes here: the callback receives note id, then path, while the upload
          // takes path, then note id. All are strings, so a mix-up would compile.
          pipeline->audio->tryUploadAudioFile(path, noteId, uid).catchError([](std::exception_ptr e) {
            recordError(e, StackTrace{}, "PendingNotesController: upload after retry");
            // The handler must return the future's own type. The value goes nowhere, since the
            // future is ignored right after.
            return UploadResult::networkError;
          }).ignore();
        };
        deps.startDocumentUpload = [ref](const std::string& noteId, const std::string& path, const std::string& uid,
                                         const std::string& contentType, const std::string& fileName) mutable {
          auto pipeline = ref.read(uploadPipelineProvider);
          if (!pipeline) return;
          // Five strings by position again, with content type and file name ahead of the path.
          pipeline->documents->uploadDocumentWithRecovery(contentType, fileName, path, noteId, uid).ignore();
        };
        deps.currentUserId = userId;
        deps.outputLocaleCode = ref.read(recording::recordingOutputLanguageProvider);
        deps.logEvent = logEvent;
        // A retry during the recovery hold fails at once with the hold's code.
        deps.activeLimitHold = recordings::recoveryLimitHoldReader(ref);
        // A recording's pending note is made again as that recording's one note: a creation
        // running for it (the network came back, a tap on Create Note) is joined, and the note
        // is linked to the recording kept on the device.
        deps.recordingNoteGuard = recordings::recordingNoteGuard(ref);
        // Podcast notes are made again from their episode (read when a retry asks for it: the
        // podcast import keeps its own failures here).
        deps.recreateImport = [ref](const PendingNote& note, const std::string& lang) mutable -> Future<PendingRetryResult> {
          // The input's type decides who makes the note again: as gives null for any other type,
          // so the tests go from podcast to video links. What matches neither ends in the refusal
          // below, with a message and no note id.
          if (note.input.as<PendingNoteInput::PodcastEpisode>()) return retryPendingPodcastNote(ref.read(podcastImportHostProvider), note);
          // Video links are made again by the link imports, which open the note as an import does.
          if (note.input.as<PendingNoteInput::YoutubeVideoLink>() || note.input.as<PendingNoteInput::VideoLink>())
          {
            auto links = ref.read(linkImportHostProvider);
            return retryPendingLinkNote(links->youtube, links->videoLinks, note, lang);
          }
          return Future<PendingRetryResult>::value(PendingRetryResult{std::nullopt, std::string("Imports are not available"), false});
        };
        return std::make_shared<PendingNotesController>(std::move(deps));
      }),
      // A recording's note opens once it is made (through the home page, which follows the
      // navigation requests); with the "control" variant the creation first asks for notifications.
      uploadNoteCreatedHookProvider.overrideWith([](Ref& r) -> UploadNoteCreatedHook {
        Ref ref = r;
        return [ref](const std::string& noteId, bool isRecording) mutable -> Future<void> {
          // Read for each created note, so a changed variant applies from the next one on. It
          // decides two things: how the navigation behaves and whether this hook asks for
          // notifications.
          const bool control = readFlag(ref, AppFlags::noteLoadingInterstitial) == NoteLoadingInterstitialVariant::control;
          if (isRecording) {
            NewNoteNavigationPorts ports;
            ports.loadedNotes = [ref]() mutable -> std::optional<std::vector<Note>> {
              const HomeNotesState& notes = ref.read(typedPaginatedNotesProvider);
              // None stands for "not known yet", both before the first load and while one is
              // running. An empty list would instead claim that the user has no notes.
              if (!notes.value.data || notes.value.data->isLoading) return std::nullopt;
              return notes.value.data->notes;
            };
            ports.followNotes = [ref](std::function<void()> changed) mutable -> std::function<void()> {
              // The returned closer owns the subscription. std::function accepts only copyable
              // callables, and the shared pointer makes the closer copyable whatever the
              // subscription itself allows.
              auto subscription = std::make_shared<ProviderSubscription<HomeNotesState>>(
                  ref.listen(typedPaginatedNotesProvider, [changed](const HomeNotesState*, const HomeNotesState&) { changed(); }));
              return [subscription] { subscription->close(); };
            };
            ports.navigate = [ref](const std::string& id, std::optional<Note> initial) mutable {
              ref.read(noteNavigationControllerProvider)->navigateToNewNote(id, std::move(initial));
            };
            // Not part of the returned future: opening the page may wait for the list to load, and
            // the upload should not be held up by that. A failure is recorded.
            navigateToNewRecordingNote(std::move(ports), noteId, control)
                .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "navigateToNewRecordingNote failed"); })
                .ignore();
          }
          // With any other variant the hook is finished at once. With control, the creation waits
          // until the permission request is over; its answer is dropped and a failure is
          // swallowed, so neither can stop the upload.
          if (!control) return Future<void>::value();
          return ref.read(notificationPermissionNotifierProvider.notifier())
              .requestNotificationPermission()
              .then([](bool) {})
              .catchError([](std::exception_ptr) {});
        };
      }),
      recordings::attentionPendingNotesProvider.overrideWith([](Ref& r) -> std::function<ui::WidgetPtr()> {
        Ref ref = r;
        // Called at each build of the attention banner's section, and the hooks are read at that
        // moment.
        return [ref]() mutable { return PendingNotesSection(ref.read(pendingNotesHooksProvider)); };
      }),
  };
  // Appended after the note overrides, so the combined list keeps those first.
  overrides.insert(overrides.end(), rest.begin(), rest.end());
  return overrides;
}

// The two belong together: building the notes controller reads the filing service's provider, so
// the controller files new notes through the service set here.
std::vector<Override> notesOverrides() {
  return {
      // Note writes and creation everywhere in the app, and the folder new notes are filed into.
      notesControllerProvider.overrideWith([](Ref& ref) { return appNotesController(ref); }),
      noteFolderFilingServiceProvider.overrideWith(
          [](Ref& ref) -> std::shared_ptr<NoteFilingPort> { return appNoteFilingService(ref); }),
  };
}

}  // namespace tess::app
