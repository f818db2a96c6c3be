// The app as `tessivane` starts it: every port record a service acts through is read from the
// container the entry point mounted (its own overrides, no fakes), and every slot left empty is
// named. A slot may stay empty only when its record gives a fallback for it (listed below with
// the record) or its type says the device has no such thing (AbsentOnThisPlatform).
//
// Walked: the intake, action, lifecycle, notification, import and support hosts and ports (the
// share intake's, the watch receiver's, the pushes', handoff's and the web handoff's as their
// services hold them; the lifecycle, note-activity and share-rating hooks); the
// notes repository's recorders and the shared-note edit rights they fill; the note card menu's
// options hooks; the meeting-link sheet's host; the notes and pending-notes controllers; the upload,
// recordings and media-import environments, and the recordings' switches read by name from the
// flags; the process-wide reporters (crash reporter, product analytics, the records' reporter, the
// signed-in check); the interface language of the callables and of the creation messages.
// The home port is an interface every member of which the app implements (checked when it builds).
// A record added to the app's wiring is added here.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tess/app/application/analytics_wiring.hpp"
#include "tess/app/core/analytics/app_lifecycle_service.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/platform/port_slots.hpp"
#include "tess/app/core/platform/quick_actions_manager.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/features/imports/links/meeting_link_sheet.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/features/chat/note_chat_actions.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/app/features/intake/handoff_service.hpp"
#include "tess/app/features/intake/share_extension_service.hpp"
#include "tess/app/features/intake/watch_connectivity_service.hpp"
#include "tess/app/features/intake/web_handoff_service.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/notes/outputs/output_generation.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notifications/local_notification_services.hpp"
#include "tess/app/features/notifications/push_notification_service.hpp"
#include "tess/app/features/recording/media_import/media_import.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/recordings/recordings_env.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/features/support/help_centre.hpp"
#include "tess/app/main/app_main.hpp"
#include "tess/app/main/production_wiring.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/app/presentation/home_port_binding.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {
// The meeting-link sheet's host as the app binds it.
extern const Provider<std::shared_ptr<meeting_link::MeetingLinkHost>> meetingLinkHostProvider;
namespace {

// Slots other work is still binding: a slot here that is found filled is only reported (the list
// is then out of date), so that the work that fills it does not break this test.
const std::map<std::string, std::set<std::string>>& awaitingBinding() {
  static const std::map<std::string, std::set<std::string>> slots = {};
  return slots;
}

class WiringReport {
 public:
  template <class Record>
  void check(const std::string& name, const Record& record, std::set<std::string> withFallback = {}) {
    ++records_;
    const auto awaiting = awaitingBinding().count(name) ? awaitingBinding().at(name) : std::set<std::string>{};
    std::set<std::string> empty;
    for (const std::string& slot : emptySlots(record)) empty.insert(slot);
    for (const std::string& slot : empty) {
      if (withFallback.count(slot)) continue;
      if (awaiting.count(slot)) {
        waiting_.push_back(name + "." + slot);
        continue;
      }
      missing_.push_back(name + "." + slot);
    }
    for (const std::string& slot : awaiting) {
      if (!empty.count(slot)) filledSince_.push_back(name + "." + slot);
    }
    for (const std::string& slot : absentSlots<Record>()) absent_.push_back(name + "." + slot);
  }
  void missing(const std::string& what) { missing_.push_back(what); }

  std::string summary() const {
    std::ostringstream out;
    out << records_ << " records; empty: " << join(missing_) << "\nawaiting their binding: " << join(waiting_)
        << "\nlisted as awaiting but filled: " << join(filledSince_) << "\nabsent on this platform: " << join(absent_);
    return out.str();
  }
  const std::vector<std::string>& missingSlots() const { return missing_; }

 private:
  static std::string join(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  }
  int records_ = 0;
  std::vector<std::string> missing_, waiting_, filledSince_, absent_;
};

// Mounts the app as the host does (no device page, no back end at the address: the start-up
// behind the splash fails, which changes none of the bindings) and runs `inspect` on its container,
// the loop running until what it returns completes.
void withProductionContainerUntil(const std::function<Future<void>(ProviderContainer&)>& inspect) {
  const auto dataDir = std::filesystem::temp_directory_path() / ("tess-wiring-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dataDir);
  ui::FakeMessenger messenger;
  ui::setDefaultMessenger(&messenger);
  {
    AsioEventLoop loop;
    std::unique_ptr<ui::RenderView> view;
    std::shared_ptr<AppInstance> instance;
    bool inspected = false;
    Timer guard;
    loop.post([&] {
      view = std::make_unique<ui::RenderView>(ui::SizedBox::shrink());
      appMain({dataDir / "app", dataDir / "documents", "http://127.0.0.1:9"})
          .then([&](std::shared_ptr<AppInstance> mounted) {
            instance = std::move(mounted);
            ProviderContainer* container = mountedAppContainer();
            if (!container) return loop.stop();
            inspect(*container)
                .then([&] {
                  inspected = true;
                  loop.stop();
                })
                .catchError([&](std::exception_ptr) { loop.stop(); })
                .ignore();
          })
          .catchError([&](std::exception_ptr, const StackTrace&) { loop.stop(); })
          .ignore();
      guard = Timer::run(std::chrono::seconds(30), [&] { loop.stop(); });
    });
    loop.run();
    guard.cancel();
    EXPECT_TRUE(inspected) << "the root was mounted with its container";
    view.reset();
    instance.reset();
  }
  setCrashReporter(nullptr);
  setProductAnalytics(nullptr);
  setCloudErrorDescriber({});
  setSignedInCheck({});
  setRecordErrorReporter({});
  setAudioFileProbe(nullptr);
  ui::setDefaultMessenger(nullptr);
  std::filesystem::remove_all(dataDir);
}

void withProductionContainer(const std::function<void(ProviderContainer&)>& inspect) {
  withProductionContainerUntil([&](ProviderContainer& c) {
    inspect(c);
    return Future<void>::value();
  });
}

TEST(ProductionWiringTest, EveryPortRecordOfTheRunningAppIsFilled) {
  WiringReport report;
  withProductionContainer([&](ProviderContainer& c) {
    report.check("QuickActionHost", *c.read(quickActionHostProvider));
    const auto actions = c.read(appActionHostProvider);
    report.check("AppActionHost", *actions);
    std::vector<std::string> sheets;
    for (const SheetDefinition& sheet : SheetRegistry::all()) sheets.push_back(sheet.name);
    // The sheets behind "import_file".
    for (const char* kind : {"document", "audio", "video"}) sheets.push_back(std::string(kind) + "-options");
    for (const std::string& sheet : missingEntries(actions->sheets, sheets)) report.missing("AppActionHost.sheets[" + sheet + "]");

    report.check("AppLifecycleHooks", c.read(appLifecycleHooksProvider));
    report.check("NoteActivityHooks", c.read(noteActivityHooksProvider));
    report.check("NoteChatActions", c.read(noteChatActionsProvider));
    report.check("OutputGenerationHooks", c.read(outputGenerationHooksProvider));
    report.check("ShareRatingHooks", c.read(shareRatingHooksProvider));
    if (!c.read(transcriptThumbsUpRatingProvider)) report.missing("transcriptThumbsUpRatingProvider");
    report.check("LocalNotificationRoutes", c.read(localNotificationRoutesProvider));
    // The note page gives the tools introduction its own way to the tools sheet.
    report.check("FeatureIntroHost", *c.read(featureIntroHostProvider), {"openNoteTools"});
    report.check("ImportHost", *c.read(importHostProvider));
    // The router installs the help centre's host as it is built.
    c.read(goRouterProvider);
    // Without it: the region rule of this platform.
    report.check("SupportHost", *c.read(supportHostProvider), {"phoneCallRecordingRegionSupported"});

    report.check("DeeplinkPorts", appDeeplinkPorts(&c));
    // The services built with their ports by the app's overrides, read as the app holds them.
    report.check("ShareIntakePorts", c.read(shareExtensionServiceProvider)->ports());
    report.check("WatchReceiverPorts", c.read(watchConnectivityServiceProvider)->ports());
    report.check("PushNotificationPorts", c.read(pushNotificationServiceProvider)->ports());
    report.check("HandoffPorts", c.read(handoffServiceProvider)->ports());
    report.check("WebHandoffPorts", c.read(webHandoffServiceProvider)->ports());
    if (c.read(webHandoffServiceProvider)->ports().webOrigin.empty()) report.missing("WebHandoffPorts.webOrigin");

    if (auto pending = c.read(pendingNotesControllerProvider)) {
      report.check("PendingNotesController::Dependencies", pending->dependencies());
    } else {
      report.missing("pendingNotesControllerProvider");
    }
    if (auto notes = c.read(notesControllerProvider)) {
      // Without them: a random id, the system clock.
      report.check("NotesControllerDependencies", notes->dependencies(), {"newId", "now"});
    } else {
      report.missing("notesControllerProvider");
    }
    report.check("PendingNotesHooks", c.read(pendingNotesHooksProvider));
    // The note page binds the translation of the summary itself.
    report.check("NoteDetailHooks", noteDetailHooks(), {"translateSummary"});
    if (auto pipeline = c.read(uploadPipelineProvider); pipeline && pipeline->env) {
      // Without it: the device has no attestation service.
      report.check("UploadEnvironment", *pipeline->env, {"refreshAppCheckToken"});
    } else {
      report.missing("uploadPipelineProvider");
    }
    if (auto recordings = c.read(recordings::recordingsEnvProvider)) {
      report.check("RecordingsEnv", *recordings);
    } else {
      report.missing("recordingsEnvProvider");
    }
    if (auto notes = c.read(notesRepositoryProvider)) {
      report.check("NotesRepository::Recorders", notes->recorders());
    } else {
      report.missing("notesRepositoryProvider");
    }
    // A note card's menu: the home list's edits, its folders, the owners of shared notes. It has
    // no summary to edit and no page to close.
    report.check("NoteOptionsHooks (note card)",
                 noteCardOptionsHooks(nullptr, c, *lookupAppLocalizations(LocaleTag("en"))), {"editSummary", "closePage"});
    if (auto meeting = c.read(meetingLinkHostProvider)) {
      report.check("MeetingLinkHost", *meeting);
    } else {
      report.missing("meetingLinkHostProvider");
    }
    if (auto recordings = c.read(recordings::recordingsEnvProvider); recordings && recordings->flag) {
      // Every switch is read by its key: with the flags not loaded each reads its own default,
      // whatever fallback the caller gives.
      for (const FeatureFlagBase* flag : AppFlags::all) {
        const auto* boolean = dynamic_cast<const FeatureFlag<bool>*>(flag);
        if (!boolean) continue;
        const bool value = readFlag(c, *boolean);
        if (recordings->flag(flag->key(), !value) != value) report.missing("RecordingsEnv.flag[" + flag->key() + "]");
      }
    }
    if (!crashReporter()) report.missing("crash reporter");
    if (!productAnalytics()) report.missing("product analytics");
    if (!recordErrorReporterInstalled()) report.missing("records' error reporter");
    if (!signedInCheckInstalled()) report.missing("signed-in check of the error reports");
    if (auto media = c.read(mediaImportProvider)) {
      // Without them: the duration an audio player reads, a random id.
      report.check("MediaImportPorts", media->ports(), {"audioDuration", "newUuid"});
    } else {
      report.missing("mediaImportProvider");
    }
  });
  std::cout << report.summary() << std::endl;
  EXPECT_TRUE(report.missingSlots().empty()) << report.summary();
}

// A container without the app's bindings gets no empty record from these providers: each one
// refuses, naming itself.
TEST(ProductionWiringTest, APortProviderTheAppDidNotBindRefusesToBuild) {
  ProviderContainer bare;
  const std::vector<std::pair<std::string, std::function<void()>>> providers = {
      {"appLifecycleHooksProvider", [&] { bare.read(appLifecycleHooksProvider); }},
      {"handoffServiceProvider", [&] { bare.read(handoffServiceProvider); }},
      {"shareExtensionServiceProvider", [&] { bare.read(shareExtensionServiceProvider); }},
      {"watchConnectivityServiceProvider", [&] { bare.read(watchConnectivityServiceProvider); }},
      {"webHandoffServiceProvider", [&] { bare.read(webHandoffServiceProvider); }},
      {"noteActivityHooksProvider", [&] { bare.read(noteActivityHooksProvider); }},
      {"shareRatingHooksProvider", [&] { bare.read(shareRatingHooksProvider); }},
      {"transcriptThumbsUpRatingProvider", [&] { bare.read(transcriptThumbsUpRatingProvider); }},
      {"pushNotificationServiceProvider", [&] { bare.read(pushNotificationServiceProvider); }},
  };
  for (const auto& [name, read] : providers) {
    std::string failure;
    try {
      read();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, name + " has no binding in this container");
  }
}

// The callables and the creation messages speak the interface language, and follow a change of it.
TEST(ProductionWiringTest, CallablesAndMessagesFollowTheInterfaceLanguage) {
  std::string before, after, messages, uploadTexts;
  bool replaced = false;
  withProductionContainerUntil([&](ProviderContainer& c) -> Future<void> {
    before = c.read(functionsLocaleProvider).languageCode;
    auto service = c.read(firebaseFunctionsProvider);
    auto* container = &c;
    return c.read(localeNotifierProvider.notifier()).changeAppLocale(LocaleTag("de")).then([&, container, service] {
      after = container->read(functionsLocaleProvider).languageCode;
      replaced = container->read(firebaseFunctionsProvider)->locale().languageCode == "de" &&
                 service->locale().languageCode == "en";
      messages = container->read(noteCreationMessagesProvider).catalogue().localeName();
      if (auto pipeline = container->read(uploadPipelineProvider); pipeline && pipeline->env)
        uploadTexts = pipeline->env->texts()->localeName();
    });
  });
  EXPECT_EQ(before, "en");
  EXPECT_EQ(after, "de");
  EXPECT_TRUE(replaced) << "a change of the interface language replaces the callables' service";
  EXPECT_EQ(messages, "de");
  EXPECT_EQ(uploadTexts, "de") << "the texts the uploads write on notes";
}

TEST(ProductionWiringTest, TheChatsSpeakerSeparationRunsTheSpeakerViewsStart) {
  // Nothing answers at the back end's address: a start that reaches the callable comes back
  // as the back end's refusal (an error code) or as the failed call, never as "not mounted".
  std::optional<std::string> code;
  std::string failure;
  bool answered = false;
  withProductionContainerUntil([&](ProviderContainer& c) -> Future<void> {
    const OutputGenerationHooks hooks = c.read(outputGenerationHooksProvider);
    if (!hooks.startDiarization) return Future<void>::value();
    return hooks.startDiarization("note-1")
        .then([&](const std::optional<std::string>& answer) {
          code = answer;
          answered = true;
        })
        .catchError([&](std::exception_ptr e) {
          failure = exceptionMessage(e);
          answered = true;
        });
  });
  ASSERT_TRUE(answered) << "the chat's start of speaker separation is bound";
  EXPECT_EQ(failure.find("not mounted"), std::string::npos) << failure;
  EXPECT_TRUE(code.has_value() || !failure.empty()) << "an unreachable back end is not a started separation";
}

TEST(ProductionWiringTest, TheOriginalAudioCheckAsksTheStorageThroughTheAppsHttpClient) {
  std::string origin;
  std::string failure;
  std::optional<int> status;
  withProductionContainerUntil([&](ProviderContainer& c) -> Future<void> {
    origin = c.read(noteOriginalStorageOriginProvider);
    // Nothing listens at the back end's address: the request is sent and fails to connect.
    return c.read(noteOriginalHeadRequestProvider)(origin + "/storage/v0/b/b/o/a.m4a?alt=media", std::chrono::seconds(3))
        .then([&](int answer) { status = answer; })
        .catchError([&](std::exception_ptr e) { failure = exceptionMessage(e); });
  });
  EXPECT_EQ(origin, "http://127.0.0.1:9");
  EXPECT_FALSE(status.has_value());
  EXPECT_NE(failure.find("connect"), std::string::npos) << failure;
}

}  // namespace
}  // namespace tess::app
