#pragma once
// One-shot introductions of features, each shown once per installation at the moment its feature
// becomes relevant, and never more than one interruption per app run.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BuildContext;
class WidgetPtr;
}  // namespace tess::ui

namespace tess::app {

// How an introduction sheet closed. A sheet closed without a value counts as dismissed.
enum class FeatureIntroResult { ctaTapped, dismissed };

// The remote switches of the introductions (each read once per attempt).
enum class FeatureIntroFlag { webAccess, calendarAutoJoin, customVocabulary, noteTools };

// What the introductions reach outside themselves. The default one is built from the app's
// providers; screens of features that are not here yet open their stand-ins.
struct FeatureIntroHost {
  // Opens a scroll-controlled sheet on a transparent background; completes with the value it
  // was closed with (empty when swiped away).
  std::function<Future<std::any>(std::function<ui::WidgetPtr(ui::BuildContext&)>)> showSheet;
  // Pushes a route by its name ("recently-deleted", "custom-vocabulary").
  std::function<void(const std::string& routeName)> pushRoute;
  std::function<bool(FeatureIntroFlag)> flagOn;
  // The payload of "account_linking_intro_store".
  std::function<nlohmann::json()> accountLinkingStore;
  // Whether the app is in the foreground; and a one-shot wait for its next resume that gives up
  // after `limit` (completes either way).
  std::function<bool()> isForeground;
  std::function<Future<void>(std::chrono::milliseconds limit)> waitForResume;
  std::function<Future<void>(std::chrono::milliseconds)> delay;
  // The calendar integration: none while not loaded, else whether it is active or processing.
  std::function<std::optional<bool>()> calendarActiveOrProcessing;
  std::function<void()> selectCalendarTab;
  // The user's usage count of created notes, and whether the user has a folder (first list).
  std::function<Future<std::int64_t>()> notesCreated;
  std::function<Future<bool>()> hasFolders;
  // The signed-in user: none when signed out, else whether it is a guest.
  std::function<std::optional<bool>()> signedInAnonymous;
  std::function<std::int64_t()> appLaunchCount;
  std::function<std::int64_t()> nowMs;
  // Sheets of other features.
  std::function<Future<void>()> showLinkAccount;
  // The same sheet asked for on the way to the web app (it reports its own "…tessivane_for_web…" events).
  std::function<Future<void>()> showLinkAccountForWeb;
  // The web-app drawer; `onCta` runs when its share action is tapped.
  std::function<Future<void>(std::function<void()> onCta)> showMacAppDrawer;
  std::function<Future<void>(const std::string& noteId)> openNoteTools;
};
extern const Provider<std::shared_ptr<FeatureIntroHost>> featureIntroHostProvider;
// The host the provider gives by default; the app shell starts from it and binds the parts that
// live in its own screens (the home tabs, the folders list).
std::shared_ptr<FeatureIntroHost> makeFeatureIntroHost(Ref ref);

// Decides, shows and records the introductions. One instance lives for the app run; each entry
// point tries at most once per run after its first decisive attempt.
class FeatureIntroController : public Notifier<std::monostate> {
 public:
  std::monostate build() override { return {}; }

  Future<void> maybeShowWebAccessIntro(bool isSampleNote, std::string source);
  Future<void> maybeShowCalendarAutoJoinIntro();
  Future<void> maybeShowCustomVocabularyIntro(std::function<Future<void>()> onCta);
  // True when the sheet was shown (after it closed).
  Future<bool> maybeShowRecentlyDeletedIntro();
  // `openNoteTools` replaces the host's note tools sheet when given (the note page has its own).
  Future<void> maybeShowNoteToolsIntro(bool isSampleNote, std::string noteId,
                                       std::function<Future<void>(const std::string&)> openNoteTools = {});
  Future<void> maybeShowFolderIntro(std::function<Future<void>()> onCta);
  Future<void> maybeShowAccountLinkingIntro();

  // The account-linking introduction waits `cooldownDays` after it was last shown; a time in the
  // future counts as still cooling down.
  static bool isAccountLinkingIntroOnCooldown(std::int64_t cooldownDays, std::optional<std::int64_t> lastShownMs,
                                              std::int64_t nowMs);

 private:
  enum class Intro { webAccess, calendarAutoJoin, customVocabulary, recentlyDeleted, noteTools, folder, accountLinking };
  bool tryClaimSessionInterruptSlot();
  Future<void> waitUntilAppForeground();
  // Steps 2 to 7 of a sheet introduction, once its checks passed and the slot was claimed.
  Future<FeatureIntroResult> showSheet(Intro intro, std::optional<std::string> source,
                                       std::function<ui::WidgetPtr(ui::BuildContext&)> sheet);
  void log(const class LoggingEvent& event);
  std::shared_ptr<FeatureIntroHost> host();
  bool seen(const char* key);

  bool noteTools_ = false;
  bool calendarAutoJoin_ = false;
  bool webAccess_ = false;
  bool customVocabulary_ = false;
  bool recentlyDeleted_ = false;
  bool accountLinking_ = false;
  bool folderShown_ = false;
  bool folderCheckInProgress_ = false;
};
extern const NotifierProvider<FeatureIntroController> featureIntroControllerProvider;

}  // namespace tess::app
