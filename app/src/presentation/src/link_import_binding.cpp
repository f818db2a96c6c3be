// The link imports bound to the app: the video sheets' host, the YouTube and video-link
// controllers over the notes repository, and the on-device audio download from the video site.
#include <nlohmann/json.hpp>

#include "tess/app/application/update_prompts.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/imports/links/import_tube.hpp"
#include "tess/app/features/imports/links/link_note_controllers.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/calendar/views/calendar_analytics.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/imports/links/video_link_sheets.hpp"
#include "tess/app/features/imports/links/video_source_detector.hpp"
#include "tess/app/features/imports/links/youtube_download_repository.hpp"
#include "tess/app/features/imports/podcasts/podcast_sheet.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/notes/providers/folders.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/stats/usage_stats.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"

namespace tess::app {

// Builds the objects of closures through which the import sheets, the meeting link sheet, the
// shared-video page, the share intake and the note retry reach the app. The builders behind the
// providers take a Ref: what they read at once is fixed for the life of the host, while what a
// closure reads through its captured Ref is looked up at each call. linkImportHostProvider holds
// the one pair of video controllers, and the retry and the share intake take theirs from it. Side
// work such as event logging, filing and milestones is started without being awaited, so that it
// does not hold up an import.
extern const Provider<std::shared_ptr<ImportHost>> importHostProvider;

namespace {

// An address the video site gave: absolute, or a path on the site's own origin.
std::string onVideoSite(const std::string& url) {
  // With a start position of 0, rfind tests the prefix alone and does not scan the rest of the
  // string.
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return url;
  const std::string& api = YouTubeValidator::endpoints().apiUrl;
  const auto scheme = api.find("://");
  // Adding 3 steps over "://", so the slash found is the one that ends the host. For an https
  // address the scheme ends at 5 and the search starts at 8, the first character of the host.
  const auto pathStart = scheme == std::string::npos ? std::string::npos : api.find('/', scheme + 3);
  // An api address without a path is used whole. The url is appended as it stands, so a relative
  // one has to bring its own leading slash: "/a/b" lands directly behind the host.
  return (pathStart == std::string::npos ? api : api.substr(0, pathStart)) + url;
}

// The video's audio-only streams from the site's manifest ("<api>/streams/<id>").
Future<std::vector<VideoAudioStream>> videoAudioStreams(std::string videoId) {
  // The id is encoded so that a character with a meaning in addresses, such as a slash or a
  // question mark, cannot change which path is asked for.
  auto asked = loopbackHttpGet(YouTubeValidator::endpoints().apiUrl + "/streams/" + percentEncode(videoId), std::chrono::seconds(15));
  HttpGetResult answer = co_await asked;
  // From here to the array check, one failed test ends the whole lookup with an exception. A bad
  // entry inside the array is merely skipped further down.
  if (answer.status != 200) throw std::runtime_error("stream manifest answered " + std::to_string(answer.status));
  // The cap is 1,048,576 bytes, and a body of exactly that size still passes. It is tested before
  // parsing, so the parser does not get a larger text.
  if (answer.body.size() > 1024 * 1024) throw std::runtime_error("stream manifest too large");
  // The last argument turns parse exceptions off. Broken JSON gives a discarded value, for which
  // is_object() is false, so it ends in the malformed error below.
  const auto manifest = nlohmann::json::parse(answer.body, nullptr, false);
  // The order matters: manifest is const, and operator[] on a const JSON object requires the key
  // to exist, so contains() has to come first.
  if (!manifest.is_object() || !manifest.contains("audio_only") || !manifest["audio_only"].is_array())
    throw std::runtime_error("malformed stream manifest");
  std::vector<VideoAudioStream> streams;
  for (const auto& s : manifest["audio_only"]) {
    // The same rule holds for each entry: presence is tested before the key is read. An entry
    // lacking a text url or container is passed over and the others are still used.
    if (!s.is_object() || !s.contains("url") || !s["url"].is_string() || !s.contains("container") || !s["container"].is_string())
      continue;
    // The container must have 1 to 8 characters for the entry to be kept: "m4a" and "webm" pass,
    // while "tar.gz" is dropped because of its dot.
    VideoAudioStream stream{.url = s["url"].get<std::string>(), .container = s["container"].get<std::string>()};
    // The container names a file's extension: letters and digits only.
    if (stream.container.empty() || stream.container.size() > 8 ||
        !std::all_of(stream.container.begin(), stream.container.end(), [](unsigned char c) { return std::isalnum(c); }))
      continue;
    // Bitrate and default track are optional. A value of another type, such as a bitrate of
    // 128000.5 or "128000", counts as absent and leaves the field as it was initialised.
    if (s.contains("bitrate") && s["bitrate"].is_number_integer()) stream.bitrate = s["bitrate"].get<std::int64_t>();
    if (s.contains("is_default_track") && s["is_default_track"].is_boolean()) stream.isDefaultTrack = s["is_default_track"].get<bool>();
    streams.push_back(std::move(stream));
  }
  // The list can be empty without an error, when the array is empty or no entry qualifies, so a
  // caller has to handle "no streams" apart from a failed lookup.
  co_return streams;
}

}  // namespace

// New notes go into the folder the home list shows, while auto-filing is on.
std::shared_ptr<NoteFolderFilingService> appNoteFilingService(Ref ref) {
  NoteFolderFilingService::Dependencies deps;
  // The repository is read at each call, so the service follows the provider instead of holding on
  // to the instance that existed when it was built.
  deps.repository = [ref]() mutable { return ref.read(notesRepositoryProvider); };
  deps.autoFilingEnabled = [ref]() mutable { return readFlag(ref, AppFlags::isNoteFolderAutoFilingEnabled); };
  deps.shownFolderId = [ref]() mutable -> std::optional<std::string> {
    const HomeNotesFilter filter = ref.read(notesFilterControllerProvider);
    // Only a folder filter yields an id. With another filter on the home list there is no folder
    // to file into, whatever folderId holds.
    return filter.type == NotesFilterType::folder ? filter.folderId : std::nullopt;
  };
  // Logging is guarded twice: the try catches a provider or logger that throws at once, and
  // catchError takes a failure that arrives later through the future.
  deps.logEvent = [ref](const std::string& name, nlohmann::ordered_json params) mutable {
    try {
      if (auto logging = ref.read(loggingServiceProvider))
        logging->logEvent(LoggingEvent(name, std::move(params))).catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  };
  return std::make_shared<NoteFolderFilingService>(std::move(deps));
}

namespace {

// The host is filled from the inside out: the download ports go into the download repository, that
// goes into the link note ports, and both controllers are then made over those ports. Keep this
// order when adding a port.
std::shared_ptr<LinkImportHost> makeLinkImportHost(Ref ref) {
  auto host = std::make_shared<LinkImportHost>();
  // This read stands outside the try below because base is dereferenced while the host is being
  // built. If it throws, no host is made.
  host->base = ref.read(importHostProvider);
  auto base = host->base;
  // The banner manager is looked up at each use, and a provider that throws gives null, so the
  // closures that show a banner test the result first.
  auto banners = [ref]() mutable -> std::shared_ptr<GlobalNotificationManager> {
    try {
      return ref.read(globalNotificationManagerProvider);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  auto repository = [ref]() mutable { return ref.read(notesRepositoryProvider); };
  auto userId = [ref]() mutable -> std::optional<std::string> { return ref.read(homeUserProvider).uid; };
  std::shared_ptr<PreferencesStore> prefs;
  std::shared_ptr<UploadPipeline> pipeline;
  std::shared_ptr<PendingNotesController> pending;
  std::filesystem::path documents;
  // The four reads share one try, so the first that throws also leaves the later ones unset. If
  // the pipeline read throws, prefs is set, while pipeline and pending stay null and documents
  // stays an empty path. The closures below therefore test these pointers before use.
  try {
    prefs = ref.read(sharedPrefsServiceProvider)->storePtr();
    pipeline = ref.read(uploadPipelineProvider);
    pending = ref.read(pendingNotesControllerProvider);
    documents = ref.read(recording::recordingDirectoryProvider);
  } catch (const std::exception&) {
  }
  // The notes controller is not optional as the services above are: its dependencies are read
  // directly below, so a throw here stops the host from being built.
  std::shared_ptr<NotesController> notes = ref.read(notesControllerProvider);
  auto record = [](std::exception_ptr e, const std::string& context) { recordError(e, StackTrace{}, context); };

  YoutubeDownloadPorts d;
  d.audioOnlyStreams = videoAudioStreams;
  // The url comes from the stream manifest and may be a bare path, so it is first resolved against
  // the site's origin. The transfer gets ten minutes, against 15 seconds for the manifest.
  d.download = [](std::string url, std::filesystem::path file) {
    return loopbackHttpDownload(onVideoSite(url), file, std::chrono::minutes(10));
  };
  // A missing pipeline is reported as a failed future and not as a throw, so the caller meets it
  // in the same place as an upload that fails.
  d.upload = [pipeline](std::string path, std::string noteId, std::string uid) -> Future<UploadResult> {
    if (!pipeline) return Future<UploadResult>::error(std::make_exception_ptr(std::runtime_error("no upload pipeline")));
    return pipeline->audio->tryUploadAudioFile(std::move(path), std::move(noteId), std::move(uid), UploadOptions{.isYoutubeUpload = true});
  };
  // The directory was read when the host was built and is captured by value, so it does not follow
  // a later change of the provider.
  d.folder = [documents] { return documents; };
  d.logEvent = base->logEvent;
  d.recordError = record;

  auto ports = std::make_shared<LinkNotePorts>();
  ports->createNote = [repository](NoteType type, std::string lang, CreateNoteOptions options) mutable {
    return repository()->createNote("", type, lang, options);
  };
  ports->outputLocaleCode = ref.read(recording::recordingOutputLanguageProvider);
  // The usage counts, the pre-check and the milestones after a new link note, as for every note.
  ports->afterCreation = notes->dependencies().afterCreation;
  // Both closures below share this one service and keep it alive. The folder is asked for and
  // passed back as separate steps, so the caller decides at which moment the shown folder counts.
  auto filing = appNoteFilingService(ref);
  ports->currentFolderId = [filing] { return filing->currentFolderId(); };
  ports->fileNote = [filing](std::optional<std::string> folderId, std::string noteId, std::string reason) {
    filing->fileNote(folderId, noteId, reason).ignore();
  };
  // Opening a note just made and opening an existing one are the same action here.
  ports->navigateToNewNote = base->openNote;
  ports->openNote = base->openNote;
  ports->addPendingNote = [pending](PendingNote note) {
    if (pending) pending->addPendingNote(std::move(note)).catchError([](std::exception_ptr) {}).ignore();
  };
  // Pending ids come from the notes controller's own generator, so link notes and other notes get
  // theirs in one way.
  ports->newPendingId = notes->dependencies().newId;
  ports->currentUserId = userId;
  ports->logEvent = base->logEvent;
  ports->recordError = record;
  ports->now = [] { return DateTime::now(); };
  ports->audioDownloadOnDevice = [ref]() mutable { return readFlag(ref, AppFlags::enableYoutubeAudioDownloadOnDevice); };
  // The download ports are moved away here, so anything that fills them has to stand above this
  // line.
  ports->downloads = std::make_shared<YoutubeDownloadRepository>(std::move(d));
  ports->fallbackToUrlTranscription = [notes](std::string noteId) { return notes->fallbackYoutubeNoteToUrlTranscription(noteId); };
  ports->setNoteError = [notes](std::string error, std::string noteId) { return notes->setNoteError(error, noteId); };
  ports->getNote = [repository](std::string noteId) mutable { return repository()->getNote(noteId); };
  // A missing store looks the same as a key that was not set.
  ports->readPref = [prefs](const std::string& key) -> std::optional<std::string> {
    if (!prefs) return std::nullopt;
    return prefs->getString(key);
  };
  // Without a store the write completes as if done, so a caller cannot tell that nothing was kept.
  // The bool of a real write is dropped to fit the void future.
  ports->writePref = [prefs](const std::string& key, const std::string& value) -> Future<void> {
    if (!prefs) return Future<void>::value();
    return prefs->setString(key, value).then([](bool) {});
  };
  ports->showInfo = [banners](const std::string& m) mutable {
    if (auto b = banners()) b->showInfo(m);
  };
  ports->duplicateInProgressText = [base] { return base->l10n()->youtube_duplicateInProgress(); };

  // Both controllers hold the same ports object, so a port changed after this point changes for
  // both.
  host->youtube = std::make_shared<YouTubeController>(ports);
  host->videoLinks = std::make_shared<VideoLinkController>(ports);
  host->showSuccess = [banners](const std::string& m) mutable {
    if (auto b = banners()) b->showSuccess(m);
  };
  host->setClipboard = [](const std::string& text) {
    ui::MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", text}}).ignore();
  };
  host->outputLocaleCode = ref.read(recording::recordingOutputLanguageProvider);
  host->youtubeNoteEnabled = [ref]() mutable { return readFlag(ref, AppFlags::youtubeNoteEnabled); };
  return host;
}

std::shared_ptr<PodcastImportHost> makePodcastImportHost(Ref ref) {
  auto host = std::make_shared<PodcastImportHost>();
  host->base = ref.read(importHostProvider);
  auto functions = ref.read(firebaseFunctionsProvider);
  std::shared_ptr<SharedPrefsService> prefs;
  std::shared_ptr<PendingNotesController> pending;
  // As in the link host, a throw in the first read leaves both pointers null, and the closures
  // then do without recent podcasts and pending notes.
  try {
    prefs = ref.read(sharedPrefsServiceProvider);
    pending = ref.read(pendingNotesControllerProvider);
  } catch (const std::exception&) {
  }
  auto noBackEnd = [] { return std::make_exception_ptr(std::runtime_error("no back end")); };
  // The three back-end calls answer a missing functions service with a failed future, so the sheet
  // has one error path to handle.
  host->search = [functions, noBackEnd](std::optional<std::string> term) {
    if (!functions) return Future<PodcastSearchResponse>::error(noBackEnd());
    return functions->searchPodcasts(std::move(term));
  };
  host->fetchFeed = [functions, noBackEnd](std::string feedUrl, std::int64_t offset, std::optional<std::string> query) {
    if (!functions) return Future<PodcastFeedResponse>::error(noBackEnd());
    return functions->fetchPodcastFeed(feedUrl, offset, std::move(query));
  };
  host->createNote = [functions, noBackEnd](std::string title, CreateNoteInputs inputs) {
    if (!functions) return Future<NoteCreationResponse>::error(noBackEnd());
    return functions->createNote(std::move(title), NoteType::podcastEpisode, inputs);
  };
  host->afterCreation = [ref]() mutable {
    // Creating a note changes the usage counts: the next reader fetches them again.
    try {
      ref.invalidate(cachedUsageStatsProvider);
    } catch (const std::exception&) {
    }
  };
  host->refreshNoteLimit = [ref]() mutable {
    // Asking the pre-check starts its refresh with the newest counts.
    try {
      if (auto check = ref.read(recording::noteLimitPreCheckProvider)) check();
    } catch (const std::exception&) {
    }
  };
  host->reportMilestone = [ref]() mutable {
    try {
      // The report runs on its own: a throw ends in the catch, a later failure in catchError, and
      // neither reaches the import that caused it.
      if (auto milestones = ref.read(noteCreationMilestoneControllerProvider))
        milestones->reportIfMilestoneReached().catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  };
  host->armCooldown = [ref](const std::optional<std::string>& code, std::optional<std::int64_t> wait, const std::string& source) mutable {
    try {
      // The hook is itself a function that may be empty, so it is tested before it is called.
      if (auto arm = ref.read(limitCooldownHookProvider)) arm(code, wait, source);
    } catch (const std::exception&) {
    }
  };
  host->recentPodcasts = [prefs]() {
    std::vector<PodcastSearchResult> out;
    if (!prefs) return out;
    for (const auto& entry : prefs->getRecentPodcasts()) {
      try {
        // Dumping and parsing again turns the stored JSON into the ordered type that is passed to
        // fromJson. The try sits inside the loop so that one bad entry does not cost the rest.
        out.push_back(PodcastSearchResult::fromJson(nlohmann::ordered_json::parse(entry.dump())));
      } catch (const std::exception&) {
        // an entry that does not read is left out
      }
    }
    return out;
  };
  auto filing = appNoteFilingService(ref);
  host->currentFolderId = [filing] { return filing->currentFolderId(); };
  host->fileNote = [filing](std::optional<std::string> folderId, std::string noteId, std::string reason) {
    filing->fileNote(folderId, noteId, reason).ignore();
  };
  host->addRecentPodcast = [prefs](const PodcastSearchResult& p) {
    if (!prefs) return;
    // These entries are read back through PodcastSearchResult::fromJson in recentPodcasts, so a
    // key renamed here has to be renamed there too.
    prefs->addRecentPodcast(nlohmann::json{{"id", p.id}, {"title", p.title}, {"imageUrl", p.imageUrl}, {"itunesAuthor", p.itunesAuthor},
                                           {"description", p.description}, {"feedUrl", p.feedUrl}})
        .catchError([](std::exception_ptr) {})
        .ignore();
  };
  host->addPendingNote = [pending](PendingNote note) {
    if (pending) pending->addPendingNote(std::move(note)).catchError([](std::exception_ptr) {}).ignore();
  };
  // A temporary controller over default dependencies is made just to take its id generator, so
  // this host needs no read of the app's notes controller.
  NotesControllerDependencies ids;
  host->newPendingId = NotesController(std::move(ids)).dependencies().newId;
  host->recordError = [](std::exception_ptr e, const std::string& context) { recordError(e, StackTrace{}, context); };
  host->now = [] { return DateTime::now(); };
  return host;
}

}  // namespace

// Reads made inside the closures happen at each use, so a send, a count or a listener works with
// the current bots, language and flags.
std::shared_ptr<meeting_link::MeetingLinkHost> makeMeetingLinkHost(Ref ref) {
  auto host = std::make_shared<meeting_link::MeetingLinkHost>();
  host->base = ref.read(importHostProvider);
  auto base = host->base;
  // The sheet's send is the app's one road to a bot: a meeting whose bot is active is refused
  // here, consent is asked, the bot gets the user's output language, and a sent bot shows on the
  // home screen's notes tab.
  host->dispatch = [ref, base](std::string text) mutable -> Future<meeting_link::DispatchOutcome> {
    // The container stays null when there is no navigation or root context. The bot is still sent
    // then, and only the switch to the notes tab is left out.
    ProviderContainer* container = nullptr;
    if (auto navigation = ref.read(rootNavigationProvider))
      if (auto* context = navigation->rootContext()) container = &ProviderScope::containerOf(*context);
    MeetingBotPreflight preflight;
    preflight.requestConsent = [base] { return base->consent("meeting_bot"); };
    preflight.outputLanguage = outputLocaleCode(ref.read(localeNotifierProvider).outputLocale);
    // This runs later than the lookup above and holds a plain pointer, so it relies on the root
    // container outliving the dispatch. The hook may be unset and is tested too.
    preflight.showNotesTab = [container] {
      if (container && calendarHomeHooks().showNotesTab) calendarHomeHooks().showNotesTab(*container);
    };
    preflight.logEvent = calendarAnalyticsSink(ref);
    auto bots = ref.read(activeMeetingBotsNotifierProvider);
    // The continuation captures bots without using it: the dispatch was handed the object and not
    // the shared pointer, and the capture keeps the notifier alive until the outcome arrives.
    return dispatchMeetingBotWithPreflight(std::move(text), *bots, std::move(preflight))
        .then([bots](MeetingBotDispatchOutcome outcome) {
          // There is no default case, so a compiler can warn about an outcome added later. Until
          // it gets its own case it falls out of the switch and is reported as failed.
          switch (outcome) {
            case MeetingBotDispatchOutcome::success: return meeting_link::DispatchOutcome::success;
            case MeetingBotDispatchOutcome::duplicate: return meeting_link::DispatchOutcome::duplicate;
            case MeetingBotDispatchOutcome::consentDenied: return meeting_link::DispatchOutcome::consentDenied;
            case MeetingBotDispatchOutcome::limitReached: return meeting_link::DispatchOutcome::limitReached;
            case MeetingBotDispatchOutcome::failed: break;
          }
          return meeting_link::DispatchOutcome::failed;
        });
  };
  // After a sent bot: the calendar's auto-join introduction, when it is due.
  host->afterSent = [ref]() mutable {
    ref.read(featureIntroControllerProvider.notifier()).maybeShowCalendarAutoJoinIntro().ignore();
  };
  host->tutorialEnabled = [ref]() mutable { return readFlag(ref, AppFlags::isOnlineMeetingTutorialEnabled); };
  // The banner about the bots already in a meeting, and the sheet that ends them.
  host->activeSessionCount = [ref]() mutable {
    // Bots are counted anew at each call, and those whose status is not active are left out: three
    // bots of which one has ended give 2.
    int count = 0;
    for (const auto& bot : ref.read(activeMeetingBotsNotifierProvider)->bots())
      if (isActiveSession(bot.status)) ++count;
    return count;
  };
  // The returned function is the way to stop listening. It holds the same notifier the token came
  // from, since a token means nothing to another instance.
  host->watchActiveSessions = [ref](std::function<void()> listener) mutable -> std::function<void()> {
    auto bots = ref.read(activeMeetingBotsNotifierProvider);
    const int token = bots->addListener(std::move(listener));
    return [bots, token] { bots->removeListener(token); };
  };
  host->openActiveSessions = [ref]() mutable {
    auto navigation = ref.read(rootNavigationProvider);
    if (auto* context = navigation ? navigation->rootContext() : nullptr)
      ActiveSessionsBottomSheet::show(ProviderScope::containerOf(*context)).ignore();
  };
  // A missing page becomes an empty std::any, not one that wraps an empty optional, so the
  // receiver can test has_value() and then cast to int.
  host->openTutorial = [](std::optional<int> page) {
    NavigationService().push(Routes::onlineMeetingTutorial, {}, page ? std::any(*page) : std::any());
  };
  return host;
}

// The shared-video import page of a video id.
ui::WidgetPtr importTubePage(ui::BuildContext& context, const std::string& videoId) {
  // The app's root container, which outlives every page.
  ProviderContainer* container = &ProviderScope::containerOf(context);
  auto host = std::make_shared<ImportTubePageHost>();
  // This lambda is a coroutine, and its capture lives in the closure, not in the coroutine's
  // frame. The container is therefore used before the co_await, and what is needed across it is
  // held in locals.
  host->ports.getSharedNote = [container](std::string id) -> Future<GetSharedNoteResponse> {
    auto functions = container->read(firebaseFunctionsProvider);
    if (!functions) throw std::runtime_error("no back end");
    auto asking = functions->getSharedNote(std::nullopt, std::nullopt, id);
    co_return co_await asking;
  };
  host->ports.importSharedNote = [container](std::string id) -> Future<ImportSharedNoteResponse> {
    auto functions = container->read(firebaseFunctionsProvider);
    if (!functions) throw std::runtime_error("no back end");
    auto asking = functions->importSharedNote(id);
    co_return co_await asking;
  };
  host->ports.recordError = [](std::exception_ptr e, const std::string& context) { recordError(e, StackTrace{}, context); };
  host->logEvent = [container](const LoggingEvent& e) {
    try {
      if (auto logging = container->read(loggingServiceProvider)) logging->logEvent(e).catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  };
  // When the page is the first on the stack there is nothing to pop, so closing it leads to the
  // home page instead.
  host->close = [] {
    NavigationService navigation;
    if (navigation.canPop()) navigation.pop();
    else navigation.go(Routes::home);
  };
  return ImportTubePage(videoId, host);
}

// The replacement of a failed text or link note: through the notes controller (a text) and the
// link controllers of the video sheets, so that it is kept pending, filed and opened as an import is.
extern const Provider<std::shared_ptr<LinkImportHost>> linkImportHostProvider;

// If the link host cannot be had, both link controllers stay unset and the text path is still
// offered. The notes controller is read outside the try, so a failure there goes to the caller.
NoteRetryReplacement appNoteRetryReplacement(Ref ref) {
  NoteRetryReplacementPorts ports;
  try {
    auto host = ref.read(linkImportHostProvider);
    ports.youtube = host->youtube;
    ports.videoLinks = host->videoLinks;
  } catch (const std::exception&) {
  }
  ports.getVideo = [](std::string link) { return YouTubeValidator::getVideo(link); };
  std::shared_ptr<NotesController> notes = ref.read(notesControllerProvider);
  ports.createTextNote = [notes](TextNoteRequest request) { return notes->createTextNote(request); };
  return noteRetryReplacement(std::move(ports));
}

// The builder takes its Ref by value, so the closures it makes own copies and do not refer to the
// reference passed in here.
const Provider<std::shared_ptr<meeting_link::MeetingLinkHost>> meetingLinkHostProvider(
    [](Ref& ref) { return makeMeetingLinkHost(ref); }, {.name = "meetingLinkHostProvider"});

const Provider<std::shared_ptr<PodcastImportHost>> podcastImportHostProvider([](Ref& ref) { return makePodcastImportHost(ref); },
                                                                              {.name = "podcastImportHostProvider"});

// The extern declaration further up lets the retry code use this provider before its definition,
// and gives the const object external linkage, which a namespace-scope const lacks by default.
const Provider<std::shared_ptr<LinkImportHost>> linkImportHostProvider([](Ref& ref) { return makeLinkImportHost(ref); },
                                                                        {.name = "linkImportHostProvider"});

// The share intake's video links, made into notes through the video-link sheet's controllers
// with the checks of a shared link (the video looked up first, a recent note of it opened instead).
std::shared_ptr<SharedVideoLinkImport> appSharedVideoLinkImport(const Ref& ref) {
  auto links = ref.read(linkImportHostProvider);
  // The closures outlive this call, so they capture a copy of the Ref and not the reference
  // parameter.
  Ref c = ref;
  SharedVideoLinkPorts p;
  p.youtube = links->youtube;
  p.videoLinks = links->videoLinks;
  p.getVideo = [](std::string link) { return YouTubeValidator::getVideo(link); };
  p.videoExistsViaOEmbed = [](std::string videoId) { return YouTubeValidator::videoExistsViaOEmbed(videoId); };
  p.oembedFallbackEnabled = [c] { return readFlag(c, AppFlags::isYoutubeOembedFallbackEnabled); };
  p.maxDurationSeconds = [c]() -> std::optional<std::int64_t> {
    const nlohmann::json payload = readFlag(c, AppFlags::youtubeMaxDuration);
    // For a payload that is no object, find() would throw, so end() stands in. The next line tests
    // is_object() again first, so the iterator is not dereferenced in that case.
    auto it = payload.is_object() ? payload.find("pro_user_duration_sec") : payload.end();
    if (!payload.is_object() || it == payload.end() || !it->is_number()) return std::nullopt;
    // Reading through double accepts whole and fractional numbers, and the cast cuts the fraction:
    // 7200.9 gives 7200. A text such as "7200" is no number and means no limit is given.
    return static_cast<std::int64_t>(it->get<double>());
  };
  p.logEvent = links->base->logEvent;
  p.showError = links->base->showError;
  p.showSuccess = links->showSuccess;
  p.l10n = links->base->l10n;
  return std::make_shared<SharedVideoLinkImport>(std::move(p));
}

// Whether the signed-in user's note-creation limit is reached now (asked afresh; any failure,
// and nobody signed in, read as no).
Future<bool> appNoteLimitReached(const Ref& container) {
  // These are declared before the try because the call after it needs them. An exception in
  // between leaves through the catch, so half-filled limits are not used.
  std::optional<std::string> userId;
  NoteCreationLimits limits;
  NoteCountSource counts;
  try {
    userId = container.read(homeUserProvider).uid;
    const nlohmann::json payload = readFlag(container, AppFlags::noteCreationRateLimits);
    const auto ordered = nlohmann::ordered_json::parse(payload.dump());
    limits = NoteCreationLimits::fromPayload(&ordered);
    auto repository = container.read(notesRepositoryProvider);
    // The repository is captured by value, so it stays alive for as long as the counting needs it
    // after this function has returned.
    counts.todayCount = [repository](const std::string& uid) { return repository->getTodayNoteCount(uid); };
    counts.recentCount = [repository](const std::string& uid, std::int64_t minutes) {
      return repository->getRecentNoteCount(uid, minutes);
    };
  } catch (const std::exception&) {
    return Future<bool>::value(false);
  }
  // The try covers the reads alone. A count that fails later does not reach its catch and is left
  // to isNoteLimitReached.
  return isNoteLimitReached(userId, limits, counts);
}

}  // namespace tess::app
