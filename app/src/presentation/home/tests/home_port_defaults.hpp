#pragma once
// A home port whose members do nothing beyond what a page test asks of it: the tests' fakes
// derive from it and replace what they follow.
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app::testing {

class HomePortDefaults : public HomePort {
 public:
  ui::WidgetPtr recorderBar() override { return nullptr; }
  ui::WidgetPtr attentionBanner() override { return nullptr; }
  ui::WidgetPtr waitingRecordings() override { return nullptr; }
  void openImportFlow(const std::string& kind, std::function<void()> /*onBack*/) override { openImport(kind); }
  std::optional<std::string> noteCreationBlocked() override { return std::nullopt; }
  void refreshLimits() override {}
  void showNoteLimitDialog(const std::string& /*message*/) override {}
  Future<void> signOut() override { return Future<void>::value(); }
  void openRecentlyDeleted() override {}
  void openNewNote(const std::string& /*noteId*/, const std::optional<Note>& initialNote) override {
    if (initialNote) openNote(*initialNote);
  }
  Future<void> requestInitialNotificationPermission() override { return Future<void>::value(); }
  void requestNotificationPermissionFromUserAction() override {}
  bool notificationsGranted() override { return false; }
  Future<void> maybeShowAccountLinkingIntro() override { return Future<void>::value(); }
  Future<void> maybeShowFolderIntro(std::function<void()> /*onCta*/) override { return Future<void>::value(); }
  bool smartChatReadyDue() override { return false; }
  void showSmartChatReady(const AppLocalizations& /*l*/) override {}
  void readUsageStats() override {}
  bool isShowingNote(const std::string& /*noteId*/) override { return false; }
  void retryUploadFromLocalFile(const Note& /*note*/) override {}
  void trackNoteOutputs(const Note& /*note*/) override {}
};

}  // namespace tess::app::testing
