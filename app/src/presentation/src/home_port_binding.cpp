// The home screen's port bound to the app: analytics, haptics, the router and the recording start.
#include "tess/app/presentation/home_port_binding.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/presentation/navigation_service.hpp"
#include "tess/app/presentation/routes.hpp"
#include "tess/app/presentation/shell_texts.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

namespace {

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
            [](ui::BuildContext& context) -> ui::WidgetPtr {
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
                                                          DefaultSummaryTemplateTile()}})});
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
  void openImport(const std::string&) override {}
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
  void showRecentlyDeletedFeedback() override {
    try {
      if (auto banners = container_.read(globalNotificationManagerProvider)) {
        banners->showInfo(movedText_, {.actionLabel = viewText_,
                                       .onAction = [] { NavigationService().push(Routes::recentlyDeleted); }});
      }
    } catch (const std::exception&) {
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

}  // namespace tess::app
