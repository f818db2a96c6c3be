// The home screen's port bound to the app: analytics, haptics, the router and the recording start.
#include <map>

#include "tess/app/features/stats/usage_stats.hpp"
#include "tess/app/presentation/home_port_binding.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/feature_intro/feature_intro_controller.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/app/presentation/shell_texts.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

namespace {

ui::WidgetPtr sheetRow(const std::string& key, const std::string& label, std::function<void()> onTap) {
  return ui::GestureDetector({.onTap = std::move(onTap),
                              .child = ui::Container({.key = ui::ValueKey(key),
                                                      .padding = ui::EdgeInsets::symmetric(14, 14),
                                                      .child = ui::Text(label, {.style = ui::TextStyle{.fontSize = 16}})})});
}

// A row of the settings sheet that closes it and opens a page.
ui::WidgetPtr settingsRow(const std::string& label, Routes route) {
  return sheetRow("settings_row_" + routeName(route), label, [route] {
    NavigationService().pop();
    NavigationService().push(route);
  });
}

// The usage stats row: the settings sheet gives way to the stats sheet.
ui::WidgetPtr statsRow(const std::string& label, ProviderContainer& container) {
  return sheetRow("settings_row_stats", label, [&container] {
    NavigationService().pop();
    showStatsFromSettings(container).ignore();
  });
}


// The stand-in of an import flow that is not built yet: its name, "Not available yet" and, when the
// caller wants the user back, a back arrow (`back` is set when it was used).
ui::WidgetPtr importStandIn(const std::string& kind, std::shared_ptr<bool> back) {
  using namespace tess::ui;
  static const std::map<std::string, std::string> names{
      {"audio", "AudioOptionsBottomSheet"},       {"video", "VideoOptionsBottomSheet"},
      {"document", "DocumentTextOptionsBottomSheet"}, {"podcast", "PodcastSearchBottomSheet"},
      {"image", "ImageSelection"},                {"meeting_bot", "MeetingLinkBottomSheet"},
      {"import_sheet", "ImportNoteBottomSheet"}};
  auto it = names.find(kind);
  WidgetList column;
  if (back) {
    column.push_back(GestureDetector({.onTap = [back] {
                                        *back = true;
                                        NavigationService().pop();
                                      },
                                      .child = Container({.key = ValueKey("import-stand-in-back"),
                                                          .alignment = Alignment::centerLeft(),
                                                          .height = 32,
                                                          .child = Semantics("Back", SvgPicture::asset(
                                                                                         "assets/icons/phosphor/regular/arrow-left.svg",
                                                                                         {.width = 22, .height = 22}))})}));
  }
  column.push_back(Text(it == names.end() ? kind : it->second,
                        {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w600, .color = Color(0xFF14121A)}}));
  column.push_back(Text("Not available yet", {.style = TextStyle{.fontSize = 15, .color = Color(0xFFB3261E)}}));
  return Container({.key = ValueKey("import-stand-in-" + kind),
                    .padding = EdgeInsets::fromLTRB(20, 16, 20, 40),
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 12,
                                     .children = column})});
}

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
  void haptic(HomeHaptic kind) override {
    if (kind == HomeHaptic::tap) AppHaptics::tap();
    else if (kind == HomeHaptic::action) AppHaptics::action();
    else AppHaptics::selection();
  }
  void openNote(const Note& note) override {
    NavigationService().push(Routes::noteDetail, {{"id", note.id}}, std::any(note));
  }
  // The settings sheet with the rows the app has so far: the default summary template.
  void openSettings() override {
    NavigationService()
        .showBottomSheet(
            [container = &container_](ui::BuildContext& context) -> ui::WidgetPtr {
              const auto& l = shellText(context);
              return ui::Container({.padding = ui::EdgeInsets::fromLTRB(8, 20, 8, 24),
                                    .width = ui::MediaQuery::of(context).size.width,
                                    .child =
                                 ui::Column({.mainAxisSize = ui::MainAxisSize::min,
                                             .crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                             .spacing = 8,
                                             .children = {ui::Padding(ui::EdgeInsets::symmetric(14, 0),
                                                                      ui::Text(l.settings_title(),
                                                                               {.style = ui::TextStyle{.fontSize = 20,
                                                                                                       .fontWeight = ui::FontWeight::w700}})),
                                                          DefaultSummaryTemplateTile(),
                                                          settingsRow(l.settings_profile_tile(), Routes::profile),
                                                          settingsRow(l.settings_support(), Routes::supportFaq),
                                                          statsRow(l.settings_myStatsAndPrivileges(), *container)}})});
            },
            {.shape = ui::BorderRadius::vertical(24, 0), .isScrollControlled = true, .useSafeArea = true})
        .ignore();
  }
  void openCrossNoteChat(const std::string& question) override {
    NavigationService().push(Routes::crossNoteChat, {}, std::any(question));
  }
  Future<void> startRecording(const std::string& source) override {
    if (auto start = container_.read(homeRecordingStartProvider)) return start(source);
    return container_.read(recording::recordingStartControllerProvider)->startWithGate(source);
  }
  ui::WidgetPtr recorderBar() override { return recording::BottomRecorder(); }
  ui::WidgetPtr attentionBanner() override { return recordings::NotesAttentionBanner(); }
  void openImport(const std::string& kind) override { openImportFlow(kind, nullptr); }
  // The import flows are not in the app yet: each opens its stand-in sheet, from which the user
  // can go back where the caller asked for it.
  void openImportFlow(const std::string& kind, std::function<void()> onBack) override {
    auto back = std::make_shared<bool>(false);
    NavigationService()
        .showBottomSheet([kind, onBack, back](ui::BuildContext&) { return importStandIn(kind, onBack ? back : nullptr); },
                         {.isScrollControlled = true, .useSafeArea = true})
        .then([kind, onBack, back](const std::any&) {
          // The meeting link comes back whenever it closes, as no meeting can be sent from here.
          if (onBack && (*back || kind == "meeting_bot")) onBack();
        })
        .ignore();
  }
  std::optional<std::string> noteCreationBlocked() override {
    try {
      if (auto check = container_.read(recording::noteLimitPreCheckProvider)) return check();
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  void refreshLimits() override { noteCreationBlocked(); }
  void showNoteLimitDialog(const std::string& message) override {
    try {
      if (auto dialogs = container_.read(recording::recordingDialogsProvider)) dialogs->showNoteLimitDialog(message).ignore();
    } catch (const std::exception&) {
    }
  }
  Future<bool> confirmDestructive(const std::string& title, const std::string& content, const std::string& action,
                                  const std::string& cancel) override {
    const std::optional<bool> answer =
        co_await NavigationService().showGenericDialog(action, title, content, true, false, cancel);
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
    co_await NavigationService().showBottomSheet(
        std::move(builder), {.shape = ui::BorderRadius::vertical(24, 0), .isScrollControlled = true, .useSafeArea = true});
  }
  void openRecentlyDeleted() override { NavigationService().push(Routes::recentlyDeleted); }
  void closeSheet() override { NavigationService().pop(); }
  void goBack() override { NavigationService().pop(); }
  // The first deletion of an installation introduces the recently deleted page; every other one
  // (and one that finds the run's interruption taken) says so in a banner.
  void showRecentlyDeletedFeedback() override {
    auto banner = [c = &container_, moved = movedText_, view = viewText_] {
      try {
        if (auto banners = c->read(globalNotificationManagerProvider)) {
          banners->showInfo(moved, {.actionLabel = view,
                                         .onAction = [] { NavigationService().push(Routes::recentlyDeleted); }});
        }
      } catch (const std::exception&) {
      }
    };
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
  Future<bool> refreshIdToken() override {
    std::shared_ptr<cloud::Auth> auth;
    try {
      auth = container_.read(firebaseAuthProvider);
    } catch (const std::exception&) {
    }
    if (!auth || !auth->currentUser()) co_return false;
    try {
      co_await auth->reload();
      co_await auth->getIdToken(true);
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }

 private:
  ProviderContainer& container_;
  std::string movedText_;
  std::string viewText_;
};

}  // namespace

const Provider<HomeRecordingStart> homeRecordingStartProvider([](Ref&) { return HomeRecordingStart(); },
                                                              {.name = "homeRecordingStartProvider"});

std::shared_ptr<HomePort> appHomePort(ui::BuildContext& context) {
  const AppLocalizations* l = ui::Localizations::of<AppLocalizations>(context);
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  if (!l) l = english.get();
  return std::make_shared<AppHomePort>(ui::ProviderScope::containerOf(context), l->recentlyDeleted_deleteToastMessage(),
                                       l->recentlyDeleted_deleteToastAction());
}

std::vector<Override> homeOverrides() {
  return {
      pendingNotesControllerProvider.overrideWith([](Ref& r) -> std::shared_ptr<PendingNotesController> {
        Ref ref = r;
        std::shared_ptr<PreferencesStore> prefs;
        std::filesystem::path documents;
        try {
          prefs = ref.read(sharedPrefsServiceProvider)->storePtr();
          documents = ref.read(recording::recordingDirectoryProvider);
        } catch (const std::exception&) {
          return nullptr;
        }
        auto documentsDir = [documents] { return documents; };
        auto userId = [ref]() mutable -> std::optional<std::string> { return ref.read(homeUserProvider).uid; };
        auto logEvent = [ref](const std::string& name, nlohmann::ordered_json params) mutable {
          try {
            if (auto logging = ref.read(loggingServiceProvider))
              logging->logEvent(LoggingEvent(name, std::move(params))).catchError([](std::exception_ptr) {}).ignore();
          } catch (const std::exception&) {
          }
        };
        NotesControllerDependencies notesDeps;
        notesDeps.repository = [ref]() mutable { return ref.read(notesRepositoryProvider); };
        notesDeps.currentUserId = userId;
        notesDeps.documentsDir = documentsDir;
        notesDeps.outputLocaleCode = [] { return std::string("en"); };
        notesDeps.logEvent = logEvent;
        auto notes = std::make_shared<NotesController>(std::move(notesDeps));
        PendingNotesController::Dependencies deps;
        deps.repository = std::make_shared<const PendingNotesRepository>(prefs, documentsDir);
        deps.notes = [notes]() -> NotesController& { return *notes; };
        deps.currentUserId = userId;
        deps.outputLocaleCode = [] { return std::string("en"); };
        deps.logEvent = logEvent;
        // A retry during the recovery hold fails at once with the hold's code.
        deps.activeLimitHold = recordings::recoveryLimitHoldReader(ref);
        return std::make_shared<PendingNotesController>(std::move(deps));
      }),
      recordings::attentionPendingNotesProvider.overrideWith([](Ref& r) -> std::function<ui::WidgetPtr()> {
        Ref ref = r;
        return [ref]() mutable {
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
            const std::optional<bool> answer = co_await NavigationService().showGenericDialog(action, title, message, true, false, cancel);
            co_return answer.value_or(false);
          };
          return PendingNotesSection(std::move(hooks));
        };
      }),
  };
}

}  // namespace tess::app
