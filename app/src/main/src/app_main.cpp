#include "tess/app/main/app_main.hpp"

#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/main/production_wiring.hpp"

#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/chat/cross_note_chat_sse_service.hpp"
#include "tess/app/features/chat/note_chat_actions.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/l10n/app_localizations.hpp"

#include <any>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/application/analytics_wiring.hpp"
#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/features/onboarding/onboarding.hpp"
#include "tess/onboarding/onboarding_host.hpp"
#include "tess/app/application/update_prompts.hpp"
#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/platform/device_audio_probe.hpp"
#include "tess/app/core/platform/device_facts.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/network/connectivity.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/observability/cloud_error_reporting.hpp"
#include "tess/app/core/platform/device_connectivity.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/auth/views/device_identity_prompt.hpp"
#include "tess/app/features/auth/views/sign_in_link_intake.hpp"
#include "tess/app/features/imports/links/link_note_controllers.hpp"
#include "tess/app/features/imports/links/video_source_detector.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/app/features/intake/share_extension_service.hpp"
#include "tess/app/features/intake/handoff_service.hpp"
#include "tess/app/features/notifications/local_notification_services.hpp"
#include "tess/app/features/intake/watch_connectivity_service.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/notifications/push_notification_service.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/features/imports/files/note_actions_controller.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/repositories/notes_live_log.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/features/recording/recording_link.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/presentation/app_frame.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/app/presentation/bootstrapper.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/app/presentation/shell_navigation.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/platform/port_slots.hpp"
#include "tess/app/core/platform/quick_actions_manager.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/app_check.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/notes/transcript/language_selector_sheet.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/features/recording/wiring/recording_wiring.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_app.hpp"
#include "tess/cloud/crash_reporter.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/image_cache.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/app/core/analytics/app_lifecycle_observer.hpp"

namespace tess::app {

using namespace tess::ui;
namespace nb = neighbours;

// Shared video links become notes through the link imports' controllers and checks, and the note
// limit is asked afresh before a shared link or text becomes a note (the presentation's link imports).
std::shared_ptr<SharedVideoLinkImport> appSharedVideoLinkImport(const Ref& ref);
Future<bool> appNoteLimitReached(const Ref& ref);

// ---- video site ----

namespace {
VideoSiteHttpResponse asVideoSiteResponse(const HttpGetResult& r) { return {r.status, r.body}; }

void configureVideoSite(const std::string& base) {
  const VideoSiteHttpGet get = [](const std::string& url, Duration timeout) {
    return loopbackHttpGet(url, timeout).then(asVideoSiteResponse);
  };
  YouTubeValidator::configure({.newClient = [get, base] { return makeHttpVideoSiteClient(get, base); },
                               .httpGet = get,
                               .endpoints = {.apiUrl = base, .imageHost = base, .webHost = base}});
}
}  // namespace

// ---- the chat's transcript translation ----

namespace {
// Translates the note's transcript as the transcript tab does (its banners, its view switched to
// the translation); true once the translation has finished and shows.
Future<bool> translateTranscriptFromChat(ProviderContainer& container, std::shared_ptr<const AppLocalizations> l,
                                         std::string noteId, std::string language) {
  TranslationRequest request;
  request.noteId = noteId;
  request.language = language;
  request.error = l->transcript_translation_error();
  request.inProgress = l->translation_already_in_progress();
  request.success = l->transcript_translation_success();
  request.start = l->noteOptions_translatingInto(languageDisplayName(language));
  request.unsupported = l->translation_unsupportedLanguage(languageDisplayName(language));
  const bool busy = container.read(transcriptTranslationStateProvider).running(noteId, false);
  startTranslation(container, std::move(request));
  if (busy || !container.read(transcriptTranslationStateProvider).running(noteId, false)) return Future<bool>::value(false);
  auto finished = std::make_shared<Completer<bool>>();
  auto watch = std::make_shared<ProviderSubscription<TranscriptTranslationState>>();
  *watch = container.listen(transcriptTranslationStateProvider,
                            [finished, watch, noteId](const TranscriptTranslationState*, const TranscriptTranslationState& now) {
                              if (now.running(noteId, false) || finished->isCompleted()) return;
                              finished->complete(now.showsTranslation(noteId, false));
                              EventLoop::current().post([watch] { watch->close(); });
                            });
  return finished->future();
}
}  // namespace

// ---- restarter ----

namespace {
class AppRestarterState;
AppRestarterState* currentRestarter = nullptr;

class AppRestarterState : public State<AppRestarter> {
 public:
  void initState() override { currentRestarter = this; }
  void dispose() override {
    if (currentRestarter == this) currentRestarter = nullptr;
  }
  void restart() {
    setState([this] { key_ = UniqueKey(); });
  }
  WidgetPtr build(BuildContext&) override { return Container({.key = key_, .child = widget().buildChild()}); }

 private:
  Key key_ = UniqueKey();
};
}  // namespace

std::unique_ptr<StateBase> AppRestarter::createState() const { return std::make_unique<AppRestarterState>(); }
void AppRestarter::restart() {
  if (currentRestarter) currentRestarter->restart();
}

// ---- links the device opens in App ----

namespace {

// The device's push messaging client (its token is kept in the data folder).
std::shared_ptr<cloud::Messaging>& deviceMessaging() {
  static std::shared_ptr<cloud::Messaging> messaging;
  return messaging;
}

// Keeps the landing-page name a link carries ("onboarding_name") before the link is handled; a
// failed write leaves the name set for this run and the link is still handled.
Future<void> keepLandingName(ProviderContainer* container, std::string url) {
  auto name = onboardingNameOfLink(url);
  if (!name) co_return;
  try {
    Future<void> setting = container->read(onboardingNameProvider.notifier()).setOnboardingName(*name);
    co_await setting;
  } catch (const std::exception& e) {
    devLog(std::string("Landing-page name not stored: ") + e.what(), "DeepLink");
  }
}

// A share kept while signed out goes on once the user is in and the app shows its own screen:
// tried again every 200 ms for half a minute after the sign-in (or the onboarding) changed.
Future<void> replayShareOnAppScreen(std::weak_ptr<ShareExtensionService> weak) {
  for (int i = 0; i < 150; ++i) {
    auto shares = weak.lock();
    if (!shares || !shares->hasStashedShare()) co_return;
    shares->replayStashedShare();
    if (!shares->hasStashedShare()) co_return;
    shares.reset();
    auto waiting = Future<void>::delayed(std::chrono::milliseconds(200));
    co_await waiting;
  }
}

// The container of the mounted root (none before its first frame and during a restart).
ProviderContainer*& mountedContainer() {
  static ProviderContainer* container = nullptr;
  return container;
}

// ---- the ports of the intake, the watch, the pushes and handoff ----
//
// One builder for each record, naming every slot: a slot added to a record does not compile
// until it is bound here. The services are built with them (their providers' own builds refuse).

TESS_EVERY_SLOT_NAMED_BEGIN

// The share-payload reader is the host's; notes are made as the imports make them.
ShareIntakePorts appShareIntakePorts(Ref ref) {
  std::weak_ptr<DeeplinkListenerService> links = ref.read(deeplinkListenerServiceProvider);
  auto banners = [ref] { return ref.read(globalNotificationManagerProvider); };
  return ShareIntakePorts{
      .initialMedia = [] {
        return MethodChannel("tessivane/share_intake").invokeMethod("getInitialMedia", nlohmann::json::object());
      },
      .deliveries = [] { return EventChannel("tessivane/share_intake/deliveries").receiveBroadcastStream(); },
      .reset = [] { MethodChannel("tessivane/share_intake").invokeMethod("reset", nlohmann::json::object()).ignore(); },
      .awaitUser = [ref]() -> Future<std::optional<std::string>> {
        if (auto user = ref.read(authNotifierProvider)) co_return user->uid;
        // The sign-in SDK knows the kept sign-in before the app's state does; its state stream
        // answers at once with the user, or with none when nobody is signed in (then the share is
        // kept for after the sign-in at once, and the user is told so).
        auto auth = ref.read(firebaseAuthProvider);
        if (!auth) co_return std::nullopt;
        if (auto user = auth->currentUser()) co_return user->uid;
        try {
          auto first = auth->authStateChanges().first().timeout(std::chrono::seconds(20));
          auto user = co_await first;
          if (user) co_return user->uid;
        } catch (const TimeoutException&) {
        } catch (...) {
          recordError(std::current_exception(), StackTrace{}, "share_extension_await_auth_failed");
        }
        co_return std::nullopt;
      },
      .readyToReplay = [ref] {
        if (!ref.read(authNotifierProvider).has_value() || !ref.read(nb::onboardingStatusProvider)) return false;
        // Its consent is asked on the app's own screen: on the welcome page that the sign-in is
        // leaving, the sheet would go with the page.
        const auto path = ref.read(rootNavigationProvider)->currentPath();
        if (!path) return false;
        for (const char* transient : DataProtectionConsentService::transientRoutes)
          if (*path == transient) return false;
        return true;
      },
      .documentsDir = [ref] { return ref.read(appDocumentsDirectoryProvider); },
      // Only the hand-over copies (the app group's container, the opened files' inbox) are removed
      // once staged.
      .mayDeleteSource = [ref](const std::filesystem::path& file) {
        const auto documents = ref.read(appDocumentsDirectoryProvider);
        return file.parent_path() == documents.parent_path() / "app_group" || file.parent_path() == documents / "Inbox";
      },
      .logEvent = [ref](const LoggingEvent& event) {
        ref.read(nb::neighbourServicesProvider)->logging->logEvent(event);
      },
      .l10n = [ref] { return ref.read(importHostProvider)->l10n(); },
      .showError = [banners](const std::string& m) { banners()->showError(m); },
      .showWarning = [banners](const std::string& m) { banners()->showWarning(m); },
      .showInfo = [banners](const std::string& m) { banners()->showInfo(m); },
      .showSuccess = [banners](const std::string& m) { banners()->showSuccess(m); },
      .showImporting = [banners](const std::string& m) { banners()->showImporting(m); },
      .dismissImporting = [banners] { banners()->dismissImporting(); },
      .fileSizeLimits = [ref] { return readFlag(ref, AppFlags::limits).forTier(); },
      .consent = [ref] { return ref.read(importHostProvider)->consent("share_extension"); },
      .importFile = [ref](std::string path, bool media) {
        auto host = ref.read(importHostProvider);
        return host->actions->importSharedFile(host->l10n(), std::move(path), media);
      },
      .importText = [ref](std::string text) -> Future<SharedTextNote> {
        auto host = ref.read(importHostProvider);
        TextNoteRequest request;
        request.content = text;
        request.source = "share_extension";
        auto creating = host->createTextNote(request);
        RepositoryResponse r = co_await creating;
        co_return SharedTextNote{.success = r.success, .noteId = r.noteId, .errorCode = r.errorCode, .error = r.error};
      },
      .importableLink = [](const std::string& text) { return SharedVideoLinkImport::importable(text); },
      // A shared YouTube link or a link of another video platform becomes its video note as a
      // pasted link does: looked up, checked, filed and opened by the link imports' controllers.
      .importLink = [ref](std::string text) -> Future<bool> {
        auto videos = appSharedVideoLinkImport(ref);
        auto importing = videos->importLink(std::move(text));
        const bool taken = co_await importing;
        co_return taken;
      },
      .youtubeVideoId = [](const std::string& text) { return SharedVideoLinkImport::youtubeVideoId(text); },
      .openRecentVideoNote = [ref](std::string videoId) -> Future<bool> {
        auto videos = appSharedVideoLinkImport(ref);
        auto looking = videos->openRecentNote(std::move(videoId));
        const bool opened = co_await looking;
        co_return opened;
      },
      .noteLimitReached = [ref] { return appNoteLimitReached(ref); },
      .openNote = [ref](const std::string& id) { ref.read(importHostProvider)->openNote(id); },
      .noteLiveFor = [ref](std::string noteId, std::string userId) {
        return ref.read(notesRepositoryProvider)->getNote(noteId).then([userId](const std::optional<Note>& note) {
          return note.has_value() && isLiveFor(*note, userId);
        });
      },
      .openLink = [links](std::string url) {
        auto l = links.lock();
        return l ? l->handleDeeplink(std::move(url)) : Future<void>::value();
      },
      // A shared link to one of the app's notes: the user's own opens on its page, any other in
      // the shared-note viewer.
      .noteOwner = [ref](std::string noteId) {
        return ref.read(notesRepositoryProvider)->getNote(noteId).then([](const std::optional<Note>& note) {
          return note ? std::optional<std::string>(note->userId) : std::nullopt;
        });
      },
      .openNotePage = [](const std::string& noteId) { NavigationService().push(Routes::noteDetail, {{"id", noteId}}); },
      .openSharedNote = [ref](const std::string& noteId) {
        ref.read(goRouterProvider)->go("/home/shared-note/" + percentEncode(noteId));
      },
      .readPreference = [ref](const std::string& key) { return ref.read(sharedPrefsServiceProvider)->getString(key); },
      .writePreference = [ref](std::string key, std::string value) {
        return ref.read(sharedPrefsServiceProvider)->setString(key, value).then([](bool) {});
      },
      .duplicateDetectionEnabled = [ref] { return readFlag(ref, AppFlags::isShareDuplicateDetectionEnabled); },
      .now = [] { return Clock::current().nowUtc(); }};
}

// The watch's recordings: notes made and uploaded as the phone's own recordings are.
WatchReceiverPorts appWatchReceiverPorts(Ref ref) {
  auto audio = [ref]() -> std::shared_ptr<AudioFileNotifier> {
    auto pipeline = ref.read(uploadPipelineProvider);
    if (!pipeline) throw std::runtime_error("no upload pipeline in this container");
    return pipeline->audio;
  };
  return WatchReceiverPorts{
      .installHandler = [](std::function<Future<nlohmann::json>(const std::string&, const nlohmann::json&)> handler) {
        MethodChannel("com.velmoro/watch_connectivity").setMethodCallHandler(std::move(handler));
      },
      .receiverReady = [] {
        return MethodChannel("com.velmoro/watch_connectivity").invokeMethod("receiverReady", nullptr).then([](const nlohmann::json&) {});
      },
      .userId = [ref]() -> std::optional<std::string> {
        auto user = ref.read(authNotifierProvider);
        if (!user) return std::nullopt;
        return user->uid;
      },
      .hasStoredConsent = [ref] { return ref.read(dataProtectionConsentServiceProvider)->hasStoredConsent(); },
      .requestConsent = [ref]() -> Future<WatchConsent> {
        auto asking = ref.read(dataProtectionConsentServiceProvider)->requestConsentWhenAppReady();
        auto answer = co_await asking;
        if (!answer) co_return WatchConsent::noAnswer;
        co_return *answer ? WatchConsent::given : WatchConsent::refused;
      },
      .createNote = [audio](std::string path, std::optional<std::int64_t> seconds, bool recovery) {
        UploadNoteRequest request;
        request.localPath = std::move(path);
        request.isRecording = true;
        request.durationSeconds = seconds;
        if (recovery) request.createSource = "recovery";
        return audio()->createAudioNoteFromFile(request);
      },
      .lastCreationError = [audio]() -> std::optional<std::string> { return audio()->lastCreationError; },
      .earlierNote = [ref](std::string path) -> Future<std::optional<WatchEarlierNote>> {
        auto user = ref.read(authNotifierProvider);
        if (!user) throw std::runtime_error("not signed in");
        // Notes keep the bare file name of their recording, and a watch file's name holds its id.
        cloud::Query q("notes");
        q.where("user_id", "==", user->uid).where("input.local_path", "==", std::filesystem::path(path).filename().string()).limit(1);
        auto reading = ref.read(notesDocumentStoreProvider)->getQuery(q, cloud::Source::server);
        const cloud::QuerySnapshot found = co_await reading;
        if (found.docs.empty()) co_return std::nullopt;
        const auto& state = found.docs.front().get("state");
        co_return WatchEarlierNote{found.docs.front().id, state.is_string() ? state.get<std::string>() : std::string()};
      },
      .upload = [audio](std::string path, std::string noteId, std::string userId) {
        return audio()->tryUploadAudioFile(std::move(path), std::move(noteId), std::move(userId)).then([](UploadResult r) {
          return toString(r);
        });
      },
      .openNote = [ref](const std::string& id) { ref.read(importHostProvider)->openNote(id); },
      .saveWithoutNote = [ref](std::string path, std::optional<std::int64_t> seconds) -> Future<std::string> {
        const auto documents = ref.read(appDocumentsDirectoryProvider);
        const auto copy = documents / ("recording_" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                                Clock::current().nowUtc().time_since_epoch())
                                                                                .count()) +
                                       ".m4a");
        std::filesystem::copy_file(path, copy);
        auto saving = ref.read(recording::savedRecordingsPortProvider)->saveRecording(copy.string(), std::chrono::seconds(seconds.value_or(0)));
        co_await saving;
        co_return copy.string();
      },
      .processedIds = [ref] { return ref.read(sharedPrefsServiceProvider)->getProcessedWatchRecordingIds(); },
      .markProcessed = [ref](std::string id) { return ref.read(sharedPrefsServiceProvider)->markWatchRecordingProcessed(id); },
      .documentsDir = [ref] { return ref.read(appDocumentsDirectoryProvider); },
      .logEvent = [ref](const LoggingEvent& event) {
        ref.read(nb::neighbourServicesProvider)->logging->logEvent(event);
      },
      .showNoteLimit = [ref] {
        ref.read(globalNotificationManagerProvider)->showError(ref.read(importHostProvider)->l10n()->noteLimit_reached_message());
      },
      .recordError = [](std::exception_ptr e, const std::string& context) { recordError(e, StackTrace{}, context); },
      .now = [] { return Clock::current().nowUtc(); }};
}

PushNotificationPorts appPushPorts(Ref ref) {
  std::weak_ptr<DeeplinkListenerService> links = ref.read(deeplinkListenerServiceProvider);
  return PushNotificationPorts{
      .messaging = deviceMessaging(),
      .call = [ref](std::string name, nlohmann::json data) {
        return ref.read(callableFunctionsProvider)->call(name, nlohmann::ordered_json(data)).then([](const nlohmann::ordered_json& r) {
          return nlohmann::json(r);
        });
      },
      .signedIn = [ref] { return ref.read(authNotifierProvider).has_value(); },
      .userId = [ref]() -> std::optional<std::string> {
        if (auto user = ref.read(authNotifierProvider)) return user->uid;
        return std::nullopt;
      },
      .writeToken = [ref](const std::string& uid, const std::string& token) {
        auto remembered = ref.read(fcmTokenServiceProvider);
        remembered->rememberUser(uid);
        return ref.read(notesDocumentStoreProvider)->set("users/" + uid, nlohmann::json{{"fcmToken", token}}, true);
      },
      .inForeground = [] {
        RenderView* view = RenderView::maybeInstance();
        return !view || view->lifecycleState() == AppLifecycleState::resumed;
      },
      .watchResume = [](std::function<void()> onResumed) -> std::shared_ptr<void> {
        AppLifecycleObserver::Callbacks callbacks;
        callbacks.onResumed = std::move(onResumed);
        auto observer = std::make_shared<AppLifecycleObserver>(std::move(callbacks));
        observer->attach();
        return observer;
      },
      .prefs = ref.read(sharedPrefsServiceProvider)->storePtr(),
      // Waits between token attempts.
      .delay = [](Duration d) { return Future<void>::delayed(d); },
      .showOnDevice = [](const std::string& id, const std::string& title, const std::string& body, const nlohmann::json& payload) {
        MethodChannel("tessivane/notifications")
            .invokeMethod("show", nlohmann::json{{"id", id}, {"title", title}, {"body", body}, {"payload", payload}, {"kind", "push"}})
            .catchError([](std::exception_ptr e) {
              devLog("Push not shown: " + exceptionMessage(e), "NotificationService");
              return nlohmann::json(nullptr);
            })
            .ignore();
      },
      .navigatorMounted = [] { return rootNavigatorKey().currentContext() != nullptr; },
      .waitForNavigator = [ref] { return waitForRootContext(ref.read(rootNavigationProvider), std::chrono::seconds(30)); },
      .go = [ref](const std::string& path) {
        if (!openSharePanelOnShownNote(path)) ref.read(goRouterProvider)->go(path);
      },
      .logEvent = [ref](const LoggingEvent& event) {
        ref.read(nb::neighbourServicesProvider)->logging->logEvent(event);
      },
      .notificationData = [links](const nlohmann::json& data) {
        if (auto l = links.lock()) l->onNotificationData(data);
      }};
}

// Handoff: the note open here may be continued in the web app; notes handed over open here.
HandoffPorts appHandoffPorts(Ref ref) {
  return HandoffPorts{
      .invoke = [](std::string method, nlohmann::json args) { return MethodChannel(kHandoffChannel).invokeMethod(method, args); },
      .enabled = [ref] { return readFlag(ref, AppFlags::isHandoffEnabled); },
      .openLink =
          [ref](const std::string& link) {
            ref.read(appActionDispatcherProvider)->dispatch(link, AppActionSource::handoff).ignore();
          },
      .webOrigin = [] { return webAppOrigin(); }};
}

// The note page open here is the activity another device may continue.
NoteActivityHooks appNoteActivityHooks(Ref& ref) {
  std::weak_ptr<HandoffService> weak = ref.read(handoffServiceProvider);
  return NoteActivityHooks{.start =
                               [weak](const std::string& id, const std::optional<std::string>& title) {
                                 if (auto h = weak.lock()) h->startNoteActivity(id, title);
                               },
                           .stop =
                               [weak] {
                                 if (auto h = weak.lock()) h->stopNoteActivity();
                               },
                           .updateTitle =
                               [weak](const std::string& title) {
                                 if (auto h = weak.lock()) h->updateNoteActivityTitle(title);
                               }};
}

TESS_EVERY_SLOT_NAMED_END

// Installs the sign-in link intake on the container above it; while no container is mounted
// (a restart in progress) the channel has no handler.
class SignInLinkIntakeHost : public StatefulWidget {
 public:
  explicit SignInLinkIntakeHost(WidgetPtr child) : child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  WidgetPtr child;
};

class SignInLinkIntakeHostState : public State<SignInLinkIntakeHost> {
 public:
  void initState() override {
    ProviderContainer* container = &ProviderScope::containerOf(context());
    mountedContainer() = container;
    installDeviceFacts(*container);
    auto listener = container->read(deeplinkListenerServiceProvider);
    listener->setPorts(deeplinkPorts(container));
    // A shared note, a push action or a meeting reminder held for onboarding and a user, and a
    // share kept while signed out, are tried again when either changes.
    std::weak_ptr<DeeplinkListenerService> weak = listener;
    std::weak_ptr<ShareExtensionService> weakShares = container->read(shareExtensionServiceProvider);
    auto retry = [weak, weakShares] {
      if (auto l = weak.lock()) l->retryPendingSharedNote();
      if (auto s = weakShares.lock(); s && s->hasStashedShare()) replayShareOnAppScreen(weakShares).ignore();
    };
    onboardingWatch_ = container->listen(nb::onboardingStatusProvider, [retry](const bool*, const bool&) { retry(); });
    userWatch_ = container->listen(authNotifierProvider, [retry](const AuthUser*, const AuthUser&) { retry(); });
    SignInLinkIntakeOptions options{
        .rootContext = []() -> BuildContext* { return rootNavigatorKey().currentContext(); },
        // Links that are not sign-in links: shared and web-app notes, imports, recording
        // actions, the app's own action links and in-app paths.
        .otherLinks = [weak](const std::string& url) {
          auto l = weak.lock();
          return l ? l->route(url) : Future<bool>::value(false);
        },
        .beforeEachLink = [container, weak](const std::string& url) {
          if (auto l = weak.lock()) l->received(url);
          return keepLandingName(container, url);
        }};
    installSignInLinkIntake(*container, options);
    auto push = container->read(pushNotificationServiceProvider);
    // Taps on pushes in the notification centre (the recording's own notifications have theirs).
    std::weak_ptr<PushNotificationService> weakPush = push;
    MethodChannel("tessivane/push").setMethodCallHandler([weakPush](const std::string& method, const nlohmann::json& args) {
      if (method != "tapped") throw MissingPluginException("No method " + method + " on tessivane/push");
      if (auto p = weakPush.lock(); p && args.is_object() && args.contains("payload")) p->handleTap(args["payload"]);
      return Future<nlohmann::json>::value(nullptr);
    });
    // Links from the attribution client take the same road as links the device opens.
    listener->setEntry([container, options](std::string url) -> Future<void> {
      return handleOpenedLink(*container, options, std::move(url)).then([](const std::string&) {});
    });
  }
  void dispose() override {
    if (mountedContainer() == &ProviderScope::containerOf(context())) mountedContainer() = nullptr;
    uninstallDeviceFacts();
    onboardingWatch_.close();
    userWatch_.close();
    MethodChannel(kDeepLinkChannel).setMethodCallHandler(nullptr);
    MethodChannel("tessivane/push").setMethodCallHandler(nullptr);
  }
  WidgetPtr build(BuildContext&) override { return widget().child; }

  static DeeplinkPorts deeplinkPorts(ProviderContainer* container) {
    DeeplinkPorts p;
    p.onboardingComplete = [container] { return container->read(nb::onboardingStatusProvider); };
    p.signedIn = [container] { return container->read(authNotifierProvider).has_value(); };
    p.navigatorMounted = [] { return rootNavigatorKey().currentContext() != nullptr; };
    p.waitForNavigator = [container] {
      return waitForRootContext(container->read(rootNavigationProvider), std::chrono::seconds(30));
    };
    p.go = [container](const std::string& location) {
      if (!openSharePanelOnShownNote(location)) container->read(goRouterProvider)->go(location);
    };
    p.logEvent = [container](const LoggingEvent& event) {
      container->read(nb::neighbourServicesProvider)->logging->logEvent(event);
    };
    // The recording links of the widget, the Control and the Live Activity.
    p.recordingLink = [container](std::string url) { return recording::handleRecordingLink(*container, std::move(url)); };
    // The app's own links ("tessivane://navigate?…", "…/sheet/…", "…/action/…") are remote app
    // actions; the dispatcher reports each.
    p.appAction = [container](std::string url) {
      return container->read(appActionDispatcherProvider)->dispatch(std::move(url), AppActionSource::handoff);
    };
    p.pushAppAction = [container](std::string url) {
      return container->read(appActionDispatcherProvider)->dispatch(std::move(url), AppActionSource::pushNotification);
    };
    // The calendar authorisation's return: the connection is applied and the calendar reloaded.
    p.calendarReturn = [container](bool success, std::optional<std::string> reason, std::optional<std::string> integrationId) {
      return applyCalendarReturn(*container, success, std::move(reason), std::move(integrationId), [](std::function<void()> callback) {
        RenderView::instance().addPostFrameCallback([callback](Duration) { callback(); });
      });
    };
    p.afterNextFrame = [](std::function<void()> callback) {
      RenderView::instance().addPostFrameCallback([callback](Duration) { callback(); });
    };
    p.showEventExpired = [container] {
      auto host = container->read(importHostProvider);
      container->read(globalNotificationManagerProvider)->showInfo(host->l10n()->calendar_event_notification_expired());
    };
    // A tapped meeting reminder: the meeting's sheet, opened as its calendar tile opens it.
    p.openUpcomingMeeting = [container](const std::string& id, const std::string& endTime, const std::string& startTime,
                                        const std::string& title) {
      UpcomingMeetingSheet::show(*container, id, endTime, startTime, title, "fcm_tap").ignore();
    };
    return p;
  }
  // The share-payload reader is the host's; notes are made as the imports make them.
  // The watch's recordings: notes made and uploaded as the phone's own recordings are.
 private:
  ProviderSubscription<bool> onboardingWatch_;
  ProviderSubscription<AuthUser> userWatch_;
};

std::unique_ptr<StateBase> SignInLinkIntakeHost::createState() const {
  return std::make_unique<SignInLinkIntakeHostState>();
}

}  // namespace

ProviderContainer* mountedAppContainer() { return mountedContainer(); }
DeeplinkPorts appDeeplinkPorts(ProviderContainer* container) { return SignInLinkIntakeHostState::deeplinkPorts(container); }

// ---- the cloud services of the local set-up ----

namespace {

// The cloud SDK's app: created once the back end answers its health check.
class LocalCloudSdk final : public nb::CloudSdk {
 public:
  LocalCloudSdk(std::string backendUrl, std::shared_ptr<cloud::AppCheck> appCheck,
                std::shared_ptr<cloud::CrashReporter> crashReporter)
      : backendUrl_(std::move(backendUrl)), appCheck_(std::move(appCheck)), crash_(std::move(crashReporter)) {}
  bool hasApp() const override { return created_; }
  Future<void> initializeApp() override {
    auto awaited34 = loopbackHttpGet(backendUrl_ + "/health", kFirebaseInitTimeout + std::chrono::seconds(5));
    HttpGetResult r = co_await awaited34;
    if (r.status != 200) throw std::runtime_error("the cloud back end answered " + std::to_string(r.status));
    created_ = true;
  }
  Future<void> grantAnalyticsConsent() override { return Future<void>::value(); }
  void activateAppCheck(const std::string&, const std::string&) override { appCheck_->setTokenAutoRefreshEnabled(true); }
  void setCrashlyticsCollectionEnabled(bool enabled) override { crash_->setCollectionEnabled(enabled); }
  void installCrashHooks() override {}
  void setCrashUserIdentifier(const std::string& uid) override { crash_->setUserIdentifier(uid); }

 private:
  static constexpr Duration kFirebaseInitTimeout = std::chrono::seconds(10);
  std::string backendUrl_;
  std::shared_ptr<cloud::AppCheck> appCheck_;
  std::shared_ptr<cloud::CrashReporter> crash_;
  bool created_ = false;
};

class LocalAppInstance final : public AppInstance {
 public:
  std::unique_ptr<cloud::CloudApp> cloudApp;
  std::shared_ptr<SharedPrefsService> prefs;
  // Error reporting sends to these for the life of the process.
  std::shared_ptr<cloud::CrashReporter> crashReporter;
  std::shared_ptr<cloud::ProductAnalytics> productAnalytics;
  // The notes of the signed-in user as they arrive, in the developer log.
  std::unique_ptr<NotesLiveLog> notesLiveLog;
};

// The IP-to-country lookup of the local set-up: the back end's stand-in answers the code.
Future<std::string> lookUpIpCountry(std::string backendUrl) {
  auto awaitedLookup = loopbackHttpGet(backendUrl + "/ip-country", std::chrono::seconds(5));
  HttpGetResult r = co_await awaitedLookup;
  if (r.status != 200) throw std::runtime_error("the IP-to-country lookup answered " + std::to_string(r.status));
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("countryCode") || !body["countryCode"].is_string()) {
    throw std::runtime_error("the IP-to-country lookup gave no country code");
  }
  co_return body["countryCode"].get<std::string>();
}

// Decoded images kept for the pages, set before anything is drawn.
constexpr int kImageCacheMaximumSize = 100;
constexpr std::int64_t kImageCacheMaximumSizeBytes = 52'428'800;  // 50 MiB

// The event logger's address: the setting when given, else the local back end's intake.
OrviEventConfig eventLoggerConfig(const std::string& backendUrl) {
  OrviEventConfig config = OrviEventConfig::fromEnvironment();
  if (config.origin.empty()) config.origin = backendUrl;
  return config;
}


}  // namespace

Future<std::shared_ptr<AppInstance>> appMain(AppHostEnvironment env) {
  Completer<std::shared_ptr<AppInstance>> mounted;
  runZonedGuarded(
      [env, mounted]() mutable {
        [](AppHostEnvironment env, Completer<std::shared_ptr<AppInstance>> mounted) -> Future<void> {
          // The host made the view (the toolkit's binding); its image cache is limited before the
          // preferences are opened and anything is drawn.
          ImageCache& imageCache = RenderView::instance().imageCache();
          imageCache.setMaximumSize(kImageCacheMaximumSize);
          imageCache.setMaximumSizeBytes(kImageCacheMaximumSizeBytes);

          auto instance = std::make_shared<LocalAppInstance>();
          std::filesystem::create_directories(env.dataDir);
          auto awaited36 = PreferencesStore::open(env.dataDir / PreferencesStore::defaultFileName);
          auto store = co_await awaited36;
          instance->prefs = std::make_shared<SharedPrefsService>(store, Clock::current());

          auto* loop = dynamic_cast<AsioEventLoop*>(&EventLoop::current());
          if (!loop) throw StateError("App runs on the host's event loop");
          cloud::CloudOptions options;
          options.backendUrl = env.backendUrl;
          options.appKey = env.backendAppKey;
          options.dataDir = env.dataDir / "cloud";
          options.network = env.network;
          std::filesystem::create_directories(options.dataDir);
          instance->cloudApp = std::make_unique<cloud::CloudApp>(options, loop->ioContext());

          // One device prompt for every provider page: the sign-in client's own (Microsoft) and the
          // sign-in subsystem's (Apple, Google).
          auto identityPrompt = makeDeviceIdentityPrompt(env.backendUrl);
          auto auth = cloud::makeBackendAuth(*instance->cloudApp, identityPrompt);
          instance->productAnalytics = cloud::makeLocalProductAnalytics(*instance->cloudApp);
          instance->crashReporter = cloud::makeLocalCrashReporter(options.dataDir);
          // recordError reaches the crash reporter; product analytics is each container's
          // PostHogService once the start-up reads it (see analyticsNeighbourServices).
          installCloudErrorReporting(instance->crashReporter, instance->productAnalytics);
          // The records' read failures go to recordError; a live stream's refusal while the user
          // signs out is told apart by the sign-in client's current user.
          installRecordErrorReporter();
          setSignedInCheck([weak = std::weak_ptr<cloud::Auth>(auth)] {
            auto signedIn = weak.lock();
            return signedIn && signedIn->currentUser().has_value();
          });
          auto documents = cloud::makeBackendDocumentStore(*instance->cloudApp, auth);

          AnalyticsClients clients;
          clients.analytics = cloud::makeLocalAnalytics(options.dataDir);
          clients.productAnalytics = instance->productAnalytics;
          clients.attribution = cloud::makeLocalAttribution(options.dataDir);
          deviceMessaging() = cloud::makeLocalMessaging(options.dataDir);

          // One look-up of the IP-based country per process, not awaited: events carry the code
          // once it is known.
          IpBasedCountryCode::instance().setLookup([url = env.backendUrl] { return lookUpIpCountry(url); });
          IpBasedCountryCode::instance().getIpBasedCountryCode().ignore();

          nb::NeighbourServices services;
          auto appCheck = cloud::makeLocalAppCheck(options.dataDir);
          services.cloudSdk = std::make_shared<LocalCloudSdk>(env.backendUrl, appCheck, instance->crashReporter);

          StoreConfig store_;
          store_.lookupBaseUrl = env.backendUrl + "/store";

          // The back end serves the note pages whose links the app hands out ("/s/<id>"): its links
          // are the app's own.
          DeeplinkHosts::setServedWebOrigin(env.backendUrl);

          // File durations (imports without a duration of their own, video sound checks) are
          // measured by the host's media reader.
          setAudioFileProbe(makeDeviceAudioFileProbe());

          // The video site: its records, images and pages at the back end's "/video-site".
          configureVideoSite(env.backendUrl + "/video-site");

          // The back end's callables (the notes' documents, live over its socket, are above).
          auto callables = cloud::makeBackendFunctions(*instance->cloudApp, auth);

          std::vector<Override> overrides = analyticsOverrides(clients, services);
          // A cold start from a link: the link is handed over once, after the listener subscribed.
          auto launchLink = std::make_shared<std::optional<std::string>>();
          if (!env.launchLink.empty()) *launchLink = env.launchLink;
          overrides.push_back(launchLinkProvider.overrideWithValue(launchLink));
          // Once notifications are granted, this device's push token is registered for the user.
          overrides.push_back(pushTokenSyncProvider.overrideWith([](Ref& ref) -> std::function<void()> {
            std::weak_ptr<PushNotificationService> weak = ref.read(pushNotificationServiceProvider);
            return [weak] {
              if (auto push = weak.lock()) push->syncTokenForCurrentUser().catchError([](std::exception_ptr) {}).ignore();
            };
          }));
          // Where the app's own notifications lead: the full-screen recording while one is under
          // way, the cross-note chat's tab.
          overrides.push_back(localNotificationRoutesProvider.overrideWith([](Ref& ref) {
            LocalNotificationRoutes routes;
            routes.openRecording = [r = ref]() mutable {
              auto state = r.read(recording::recordingControllerProvider);
              if (state.valueOrNull() && state.valueOrNull()->isSessionLive() && recording::RecordingController::openRecordingScreen())
                recording::RecordingController::openRecordingScreen()();
            };
            routes.selectSmartChatTab = [r = ref]() mutable { r.read(homeTabControllerProvider.notifier()).select(HomeTab::smartChat); };
            return routes;
          }));
          // The intake, the watch's recordings, the pushes and handoff act through the app's ports.
          overrides.push_back(shareExtensionServiceProvider.overrideWith([](Ref& ref) {
            return std::make_shared<ShareExtensionService>(appShareIntakePorts(ref), DeeplinkHosts::configured());
          }));
          overrides.push_back(watchConnectivityServiceProvider.overrideWith(
              [](Ref& ref) { return std::make_shared<WatchConnectivityService>(appWatchReceiverPorts(ref)); }));
          overrides.push_back(pushNotificationServiceProvider.overrideWith(
              [](Ref& ref) { return std::make_shared<PushNotificationService>(appPushPorts(ref)); }));
          overrides.push_back(handoffServiceProvider.overrideWith(
              [](Ref& ref) { return std::make_shared<HandoffService>(appHandoffPorts(ref)); }));
          overrides.push_back(noteActivityHooksProvider.overrideWith([](Ref& ref) { return appNoteActivityHooks(ref); }));
          // The onboarding: its completion state for the router, the landing page it is chosen
          // by, and what its pages may ask of the device (links, haptics).
          overrides.push_back(nb::onboardingStatusProvider.overrideWith(
              [](Ref& ref) { return ref.watch(onboardingStatusNotifierProvider); }));
          overrides.push_back(onboardingLandingNameProvider.overrideWith([](Ref& ref) {
            try {
              return ref.read(onboardingNameProvider);
            } catch (...) {
              return std::string("default");
            }
          }));
          {
            auto& device = onboarding::onboardingDevice();
            device.launchUrl = [](const std::string& url, bool external) {
              MethodChannel("tessivane/url")
                  .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", external ? "external" : "platformDefault"}})
                  .ignore();
            };
            device.haptic = [](onboarding::OnboardingDevice::Impact impact) {
              using Impact = onboarding::OnboardingDevice::Impact;
              MethodChannel channel("tessivane/haptics");
              if (impact == Impact::selection) {
                channel.invokeMethod("selection", nlohmann::json::object()).ignore();
                return;
              }
              const char* style = impact == Impact::light ? "light" : impact == Impact::medium ? "medium" : "heavy";
              channel.invokeMethod("impact", nlohmann::json{{"style", style}}).ignore();
            };
          }
          const std::vector<Override> navigation = shellNavigationOverrides();
          overrides.insert(overrides.end(), navigation.begin(), navigation.end());
          overrides.insert(overrides.end(), {
              sharedPrefsServiceProvider.overrideWithValue(instance->prefs),
              // Every callable carries the interface language.
              functionsLocaleFromInterfaceLocale(),
              // The sign-in client; "start fresh" after a sign-out restarts App.
              firebaseAuthProvider.overrideWithValue(auth),
              notesDocumentStoreProvider.overrideWithValue(documents),
              // The push token in the user's document: written by the push service, removed at sign-out.
              fcmTokenServiceProvider.overrideWithValue(std::make_shared<FcmTokenService>(documents, deviceMessaging())),
              callableFunctionsProvider.overrideWithValue(callables),
              // The chat's start of speaker separation is the one the speaker views run, in the
              // container of the mounted root.
              diarizationStartProvider.overrideWithValue(DiarizationStart([](const std::string& noteId) {
                ProviderContainer* container = mountedAppContainer();
                if (!container) {
                  return Future<std::optional<std::string>>::error(
                      std::make_exception_ptr(std::runtime_error("The app is not mounted")));
                }
                return startDiarizationGeneration(*container, noteId);
              })),
              // What the chat's note actions do: the routes of the note and the help centre, the
              // note's summary, the banners.
              noteChatActionsProvider.overrideWith([](Ref& ref) {
                NoteChatActions a;
                auto navigation = ref.read(navigationServiceProvider);
                auto repository = ref.read(notesRepositoryProvider);
                auto banners = ref.read(globalNotificationManagerProvider);
                a.showNote = [navigation, r = ref](const std::string& noteId, const std::string& destination) mutable {
                  static const std::map<std::string, Routes> screens{
                      {"quiz", Routes::quiz},         {"flashcards", Routes::flashcards}, {"keynotes", Routes::keynotes},
                      {"todolist", Routes::todolist}, {"email", Routes::email},           {"diarization", Routes::diarization}};
                  auto it = screens.find(destination);
                  if (it == screens.end()) {
                    // Back on the note page, on its transcript when that was asked for.
                    if (destination == "transcript") r.read(noteDetailRequestedTabProvider.notifier()).setState(1);
                    return navigation->pop();
                  }
                  // The quiz and the flashcards start from the note as the chat found it.
                  std::any extra;
                  if (destination == "quiz" || destination == "flashcards") {
                    if (auto note = loadedNote(*r.read(singleNoteFamilyProvider), noteId)) extra = *note;
                  }
                  navigation->push(it->second, {{"id", noteId}}, extra);
                };
                a.openFaq = [navigation] { navigation->push(Routes::supportFaq); };
                a.shareOutput = [r = ref](const std::string& noteId, const std::string& kind) mutable {
                  auto note = loadedNote(*r.read(singleNoteFamilyProvider), noteId);
                  auto type = noteOutputTypeFromWire(kind);
                  BuildContext* at = rootNavigatorKey().currentContext();
                  if (note && type && at) openNoteShareSheet(*at, *note, *type).ignore();
                };
                a.noteInputType = [r = ref](const std::string& noteId) mutable -> std::optional<std::string> {
                  auto note = loadedNote(*r.read(singleNoteFamilyProvider), noteId);
                  if (!note) return std::nullopt;
                  return std::string(note->input.type());
                };
                a.languageName = [](const std::string& code) { return languageDisplayName(code); };
                a.startGeneration = [r = ref](std::string noteId, std::string kind) mutable -> Future<bool> {
                  auto type = noteOutputTypeFromWire(kind);
                  if (!type) return Future<bool>::value(false);
                  NoteOutputGenerationController generation(r.read(outputGenerationHooksProvider));
                  auto ready = r.read(noteToolReadyControllerProvider);
                  // The tool of the same name is announced when its output is complete.
                  static const std::map<std::string, NoteToolKind> tools{
                      {"QUIZ", NoteToolKind::quiz},         {"FLASHCARDS", NoteToolKind::flashcards},
                      {"KEYNOTE", NoteToolKind::keynotes},  {"TODOLIST", NoteToolKind::todolist},
                      {"EMAIL", NoteToolKind::email},       {"DIARIZATION", NoteToolKind::diarization}};
                  return generation.startGeneration(noteId, *type).then([ready, noteId, kind](bool started) {
                    auto tool = tools.find(kind);
                    if (started && ready && tool != tools.end()) ready->markInitiated(noteId, tool->second);
                    return started;
                  });
                };
                a.translate = [repository, r = ref](std::string noteId, std::string language, bool transcriptOnly) mutable -> Future<bool> {
                  if (!transcriptOnly) {
                    return repository->updateTranscriptionLanguage(language, noteId).then(
                        [](const RepositoryResponse& response) { return response.success; });
                  }
                  BuildContext* at = rootNavigatorKey().currentContext();
                  if (!at) return Future<bool>::value(false);
                  return translateTranscriptFromChat(ProviderScope::containerOf(*at), chatLocalizations(r), noteId, language);
                };
                a.saveSummary = [repository](std::string noteId, std::string summary) {
                  return repository->updateNoteSummary(noteId, summary).then([](const RepositoryResponse& r) { return r.success; });
                };
                a.banner = [banners](const std::string& text, bool error) {
                  if (error) {
                    banners->showError(text);
                  } else {
                    banners->showSuccess(text);
                  }
                };
                return a;
              }),
              // The chat's streamed function beside the callables, read on the app's loop.
              chatEndpointProvider.overrideWithValue(ChatEndpoint{
                  [io = &loop->ioContext(), network = env.network](cloud::HttpStreamRequest r) {
                    r.network = network;
                    return cloud::streamHttp(*io, std::move(r));
                  },
                  env.backendUrl + "/functions"}),
              // Whether a note's original audio is still stored: a HEAD request through the app's
              // HTTP client. The back end serves the storage's download addresses over plain http
              // on this machine; they are checked as the cloud's https ones are.
              noteOriginalHeadRequestProvider.overrideWithValue(OriginalHeadRequest(
                  [](std::string url, std::chrono::milliseconds timeout) { return loopbackHttpHead(url, timeout); })),
              noteOriginalStorageOriginProvider.overrideWithValue(env.backendUrl),
              // The providers' sign-in pages are the back end's test identity pages.
              identityPromptProvider.overrideWithValue(identityPrompt),
              appExitHookProvider.overrideWithValue([](int) { EventLoop::current().post([] { AppRestarter::restart(); }); }),
              storeConfigProvider.overrideWithValue(store_),
              orviEventConfigProvider.overrideWithValue(eventLoggerConfig(env.backendUrl)),
              // The network state as the device page reports it (the offline banner, the device
              // facts of analytics).
              connectivityServiceProvider.overrideWith([](Ref&) { return makeDeviceConnectivityService(); }),
              // Recordings, imports and chat folders live in the host's documents folder.
              appDocumentsDirectoryProvider.overrideWithValue(env.documentsDir),
              // The app group's container beside it holds the share extension's hand-over.
              appGroupContainerProvider.overrideWithValue(std::optional(env.documentsDir.parent_path() / "app_group")),
              // The recording flows' dialogs and navigation on the root navigator.
              recording::recordingDialogsProvider.overrideWith([](Ref& r) { return recording::makeWidgetRecordingDialogs(r); }),
              // The recording screen's language pill opens the transcript views' language list.
              recording::recordingLanguagePickerProvider.overrideWithValue(recording::RecordingLanguagePicker(pickRecordingLanguage)),
              // The upload pipeline sends through the back end's storage and part addresses.
              // The profile photo: the device page's photo picker and the back end's storage.
              profilePhotoServiceProvider.overrideWithValue(std::make_shared<ProfilePhotoService>(
                  ProfilePhotoService::devicePicker(), cloud::makeBackendStorage(*instance->cloudApp, auth))),
              uploadCloudServicesProvider.overrideWithValue(std::make_shared<const UploadCloudServices>(UploadCloudServices{
                  callables, cloud::makeBackendStorage(*instance->cloudApp, auth), documents,
                  cloud::makeHttpPartUploader(loop->ioContext(), env.network), env.documentsDir, appCheck})),
          });
          // The recording's neighbours: note creation and upload, the note limit, the live transcript.
          auto recordingBindings = recording::recordingWiringOverrides({callables, &loop->ioContext(), env.backendUrl});
          overrides.insert(overrides.end(), recordingBindings.begin(), recordingBindings.end());
          // The icon's shortcuts: "Start Recording" is the gated start and "Upload Files" the import
          // sheet, once signed in and onboarded; "Something wrong?" the support mail at any time.
          overrides.push_back(quickActionHostProvider.overrideWith([](Ref& ref) {
            auto host = std::make_shared<QuickActionHost>();
            host->isReady = [ref] { return ref.read(authNotifierProvider).has_value() && ref.read(neighbours::onboardingStatusProvider); };
            host->startRecording = [ref](const std::string& source) {
              return ref.read(recording::recordingStartControllerProvider)->startWithGate(source);
            };
            host->showImportSheet = [ref](BuildContext& context) { return showAppImportSheet(ref, context); };
            host->sendSupportEmail = [ref](const std::string& introLine) { return sendAppSupportEmail(ref, introLine); };
            return host;
          }));
          auto recordingsBindings = recordings::recordingsOverrides();
          overrides.insert(overrides.end(), recordingsBindings.begin(), recordingsBindings.end());
          auto homeBindings = homeOverrides();
          overrides.insert(overrides.end(), homeBindings.begin(), homeBindings.end());
          // The home page keeps its record bar up while a recording runs or is paused.
          overrides.push_back(homeRecordingActiveProvider.overrideWith(
              [](Ref& ref) { return ref.watch(recording::hasActiveRecordingSessionProvider); }));
          auto root = AppRestarter([overrides] {
            return ProviderScope(SignInLinkIntakeHost(AppBootstrapper(App())), overrides);
          });
          instance->notesLiveLog = startNotesLiveLog(auth, []() -> std::shared_ptr<const NotesRepository> {
            ProviderContainer* container = mountedAppContainer();
            return container ? container->read(notesRepositoryProvider) : nullptr;
          });
          RenderView::instance().setApp(root);
          // The first frame builds the container and starts the start-up: drawn here, so that
          // the start-up and all it starts run in this guarded zone.
          RenderView::instance().drawFrame();
          mounted.complete(instance);
        }(env, mounted)
            .catchError([mounted](std::exception_ptr e, const StackTrace& stack) mutable {
              reportUnhandled(e, stack);
              if (!mounted.isCompleted()) mounted.completeError(e);
            })
            .ignore();
      },
      [](std::exception_ptr error, const StackTrace& stack) {
        recordError(error, stack, std::string("Main.runZonedGuarded"));
        std::cerr << "Global Error: " << exceptionMessage(error) << "\n" << stack.toString() << std::endl;
      });
  return mounted.future();
}

}  // namespace tess::app
