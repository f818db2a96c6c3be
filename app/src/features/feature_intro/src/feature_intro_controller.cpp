#include "tess/app/features/feature_intro/feature_intro_controller.hpp"

#include <nlohmann/json.hpp>

#include "intro_analytics.hpp"
#include "tess/app/core/logging/events/feature_intro_events.hpp"
#include "tess/app/core/logging/events/screen_view_events.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/feature_intro/feature_intro_sheets.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

namespace {

constexpr const char* kWebAccessSeen = "feature_intro_web_access_seen";
constexpr const char* kCalendarSeen = "feature_intro_calendar_auto_join_seen";
constexpr const char* kVocabularySeen = "feature_intro_custom_vocabulary_seen";
constexpr const char* kRecentlyDeletedSeen = "feature_intro_recently_deleted_seen";
constexpr const char* kNoteToolsSeen = "feature_intro_note_tools_seen";
constexpr const char* kFolderSeen = "feature_intro_folder_seen";
constexpr const char* kAccountLinkingLastShown = "feature_intro_account_linking_last_shown_at";

constexpr std::int64_t kFolderNoteThreshold = 10;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

FeatureIntroResult resultOf(const std::any& value) {
  if (const auto* r = std::any_cast<FeatureIntroResult>(&value)) return *r;
  return FeatureIntroResult::dismissed;
}

// An integer of the flag's payload, or its default when absent; another type is an error.
std::int64_t payloadInt(const nlohmann::json& payload, const char* key, std::int64_t fallback) {
  if (!payload.is_object() || !payload.contains(key) || payload[key].is_null()) return fallback;
  if (!payload[key].is_number_integer()) throw std::invalid_argument(std::string("account_linking_intro_store: ") + key);
  return payload[key].get<std::int64_t>();
}

}  // namespace

const NotifierProvider<FeatureIntroController> featureIntroControllerProvider({.name = "featureIntroControllerProvider"});

std::shared_ptr<FeatureIntroHost> FeatureIntroController::host() { return ref().read(featureIntroHostProvider); }

void FeatureIntroController::log(const LoggingEvent& event) { logIntroEvent(ref(), event); }

bool FeatureIntroController::seen(const char* key) {
  return ref().read(sharedPrefsServiceProvider)->store().getBool(key).value_or(false);
}

bool FeatureIntroController::tryClaimSessionInterruptSlot() {
  return ref().read(sessionInterruptShownProvider.notifier()).tryClaim();
}

bool FeatureIntroController::isAccountLinkingIntroOnCooldown(std::int64_t cooldownDays,
                                                             std::optional<std::int64_t> lastShownMs, std::int64_t nowMs) {
  if (!lastShownMs) return false;
  const std::int64_t elapsedMicros = (nowMs - *lastShownMs) * 1000;
  return elapsedMicros < cooldownDays * kMicrosPerDay;
}

Future<void> FeatureIntroController::waitUntilAppForeground() {
  auto h = host();
  auto pause = h->delay(std::chrono::milliseconds(600));
  co_await pause;
  if (h->isForeground()) co_return;
  auto resumed = h->waitForResume(std::chrono::seconds(60));
  co_await resumed;
}

Future<FeatureIntroResult> FeatureIntroController::showSheet(Intro intro, std::optional<std::string> source,
                                                             std::function<ui::WidgetPtr(ui::BuildContext&)> sheet) {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  auto h = host();
  PreferencesStore& store = ref().read(sharedPrefsServiceProvider)->store();
  std::string key;
  switch (intro) {
    case Intro::calendarAutoJoin:
      calendarAutoJoin_ = true;
      key = "calendar_auto_join";
      break;
    case Intro::customVocabulary:
      customVocabulary_ = true;
      key = "custom_vocabulary";
      break;
    case Intro::recentlyDeleted:
      recentlyDeleted_ = true;
      key = "recently_deleted";
      break;
    case Intro::noteTools:
      noteTools_ = true;
      key = "note_tools";
      break;
    case Intro::folder:
      folderShown_ = true;
      key = "folder";
      break;
    case Intro::accountLinking:
      accountLinking_ = true;
      key = "account_linking";
      break;
    case Intro::webAccess:
      key = "web_access";
      break;
  }
  if (intro == Intro::accountLinking) {
    auto write = store.setInt(kAccountLinkingLastShown, h->nowMs());
    co_await write;
  } else {
    auto write = store.setBool("feature_intro_" + key + "_seen", true);
    co_await write;
  }
  self->log(FeatureIntroEvents::introShown(key, source));
  auto closed = h->showSheet(std::move(sheet));
  const FeatureIntroResult result = resultOf(co_await closed);
  self->log(FeatureIntroEvents::introDismissed(key, result == FeatureIntroResult::ctaTapped ? "cta_tap" : "drag"));
  if (result == FeatureIntroResult::ctaTapped) self->log(FeatureIntroEvents::introCtaTapped(key, source));
  co_return result;
}

Future<void> FeatureIntroController::maybeShowWebAccessIntro(bool isSampleNote, std::string source) {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (webAccess_ || isSampleNote) co_return;
  auto h = host();
  if (!h->flagOn(FeatureIntroFlag::webAccess)) co_return;
  if (seen(kWebAccessSeen)) co_return;
  // The run's one attempt is used up here, whatever happens next.
  webAccess_ = true;
  auto foreground = waitUntilAppForeground();
  co_await foreground;
  // Still in the background after the wait: the one-shot drawer is not spent where nobody sees it.
  if (!h->isForeground()) co_return;
  if (!self->tryClaimSessionInterruptSlot()) co_return;
  auto write = ref().read(sharedPrefsServiceProvider)->store().setBool(kWebAccessSeen, true);
  co_await write;
  self->log(FeatureIntroEvents::introShown("web_access", source));
  nlohmann::ordered_json properties{{"source", "webAccessIntro"}};
  self->log(ScreenViewEvents::screenView("mac_app_drawer", &properties));
  auto tapped = std::make_shared<bool>(false);
  auto drawer = h->showMacAppDrawer([self, tapped, source] {
    *tapped = true;
    self->log(FeatureIntroEvents::introCtaTapped("web_access", source));
  });
  co_await drawer;
  self->log(FeatureIntroEvents::introDismissed("web_access", *tapped ? "cta_tap" : "drag"));
}

Future<void> FeatureIntroController::maybeShowCalendarAutoJoinIntro() {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (calendarAutoJoin_) co_return;
  auto h = host();
  if (!h->flagOn(FeatureIntroFlag::calendarAutoJoin)) co_return;
  if (h->calendarActiveOrProcessing().value_or(false)) co_return;
  if (seen(kCalendarSeen)) co_return;
  if (!tryClaimSessionInterruptSlot()) co_return;
  auto shown = showSheet(Intro::calendarAutoJoin, std::nullopt, [](ui::BuildContext&) { return CalendarAutoJoinIntroBottomSheet(); });
  if (co_await shown == FeatureIntroResult::ctaTapped) h->selectCalendarTab();
}

Future<void> FeatureIntroController::maybeShowCustomVocabularyIntro(std::function<Future<void>()> onCta) {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (customVocabulary_) co_return;
  auto h = host();
  if (!h->flagOn(FeatureIntroFlag::customVocabulary)) co_return;
  if (seen(kVocabularySeen)) co_return;
  if (!tryClaimSessionInterruptSlot()) co_return;
  auto shown = showSheet(Intro::customVocabulary, std::nullopt, [](ui::BuildContext&) { return CustomVocabularyIntroBottomSheet(); });
  if (co_await shown == FeatureIntroResult::ctaTapped && onCta) {
    auto action = onCta();
    co_await action;
  }
}

Future<bool> FeatureIntroController::maybeShowRecentlyDeletedIntro() {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (recentlyDeleted_) co_return false;
  recentlyDeleted_ = true;
  if (seen(kRecentlyDeletedSeen)) co_return false;
  if (!tryClaimSessionInterruptSlot()) co_return false;
  auto h = host();
  auto shown = showSheet(Intro::recentlyDeleted, std::nullopt, [](ui::BuildContext&) { return RecentlyDeletedIntroBottomSheet(); });
  if (co_await shown == FeatureIntroResult::ctaTapped) h->pushRoute("recently-deleted");
  co_return true;
}

Future<void> FeatureIntroController::maybeShowNoteToolsIntro(bool isSampleNote, std::string noteId,
                                                             std::function<Future<void>(const std::string&)> openNoteTools) {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (noteTools_ || isSampleNote) co_return;
  auto h = host();
  if (!h->flagOn(FeatureIntroFlag::noteTools)) co_return;
  if (seen(kNoteToolsSeen)) co_return;
  if (!tryClaimSessionInterruptSlot()) co_return;
  auto shown = showSheet(Intro::noteTools, std::nullopt, [](ui::BuildContext&) { return NoteToolsIntroBottomSheet(); });
  if (co_await shown != FeatureIntroResult::ctaTapped) co_return;
  // The page that asked gives its tools sheet; without one the introduction only introduces.
  if (!openNoteTools) openNoteTools = h->openNoteTools;
  if (!openNoteTools) co_return;
  auto open = openNoteTools(noteId);
  co_await open;
}

Future<void> FeatureIntroController::maybeShowFolderIntro(std::function<Future<void>()> onCta) {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (folderShown_ || folderCheckInProgress_) co_return;
  folderCheckInProgress_ = true;
  struct ClearOnExit {
    std::shared_ptr<FeatureIntroController> self;
    ~ClearOnExit() { self->folderCheckInProgress_ = false; }
  } clear{self};
  if (seen(kFolderSeen)) co_return;
  auto h = host();
  // Statistics or folders that cannot be read mean no introduction, quietly.
  try {
    auto counted = h->notesCreated();
    if (co_await counted < kFolderNoteThreshold) co_return;
    auto folders = h->hasFolders();
    if (co_await folders) co_return;
  } catch (...) {
    co_return;
  }
  if (!tryClaimSessionInterruptSlot()) co_return;
  auto shown = showSheet(Intro::folder, std::string("home_load"), [](ui::BuildContext&) { return FolderIntroBottomSheet(); });
  if (co_await shown == FeatureIntroResult::ctaTapped && onCta) {
    auto action = onCta();
    co_await action;
  }
}

Future<void> FeatureIntroController::maybeShowAccountLinkingIntro() {
  [[maybe_unused]] auto self = std::static_pointer_cast<FeatureIntroController>(shared_from_this());
  if (accountLinking_) co_return;
  auto h = host();
  const std::optional<bool> anonymous = h->signedInAnonymous();
  if (!anonymous || !*anonymous) co_return;
  const nlohmann::json payload = h->accountLinkingStore();
  if (payload.is_object() && payload.contains("enabled") && !payload["enabled"].is_null()) {
    if (!payload["enabled"].is_boolean()) throw std::invalid_argument("account_linking_intro_store: enabled");
    if (!payload["enabled"].get<bool>()) co_return;
  }
  const std::int64_t cooldownDays = payloadInt(payload, "cooldown_days", 7);
  const std::int64_t minSessions = payloadInt(payload, "min_sessions", 2);
  if (h->appLaunchCount() < minSessions) co_return;
  const std::optional<std::int64_t> last =
      ref().read(sharedPrefsServiceProvider)->store().getInt(kAccountLinkingLastShown);
  if (isAccountLinkingIntroOnCooldown(cooldownDays, last, h->nowMs())) co_return;
  if (!tryClaimSessionInterruptSlot()) co_return;
  auto shown = showSheet(Intro::accountLinking, std::string("home_load"),
                         [](ui::BuildContext&) { return AccountLinkingIntroBottomSheet(); });
  if (co_await shown == FeatureIntroResult::ctaTapped) {
    auto link = h->showLinkAccount();
    co_await link;
  }
}

}  // namespace tess::app
