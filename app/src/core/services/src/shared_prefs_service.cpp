#include "tess/app/core/services/shared_prefs_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"

namespace tess::app {

namespace {

constexpr const char* kPendingOnboardingAnswers = "pending_onboarding_answers";
constexpr const char* kLastAuthProvider = "last_auth_provider";
constexpr const char* kDataProtectionConsent = "data_protection_consent_agreed";
constexpr const char* kProcessedWatchV2 = "processed_watch_recordings_v2";
constexpr const char* kProcessedWatchLegacy = "processed_watch_recording_ids";
constexpr const char* kUploadRetryCount = "upload_retry_count_";
constexpr const char* kUploadRetryLastAt = "upload_retry_last_at_";
constexpr const char* kUploadRetryCapLogged = "upload_retry_cap_logged_";
constexpr const char* kUploadDetectedStuckLogged = "upload_detected_stuck_logged_";
constexpr const char* kResumableUpload = "resumable_upload_";
constexpr const char* kResumableUploadIndex = "resumable_upload_note_ids";
constexpr const char* kNoteCreationMilestone = "note_creation_milestone_";
constexpr const char* kDiarizationHideSpeakers = "diarization_hide_speakers_";
constexpr const char* kNoteChatClearedSession = "note_chat_cleared_session_";
constexpr const char* kCalendarIconDismissed = "calendar_icon_dismissed";
constexpr const char* kSpeakerRenameHintDismissed = "speaker_rename_hint_dismissed";
constexpr const char* kPinnedFolders = "pinned_folders";
constexpr const char* kRecentSearches = "recent_searches";
constexpr const char* kFaqFeedbackAnswered = "faq_feedback_answered_ids";
constexpr const char* kAppLaunchCount = "app_launch_count";
constexpr const char* kPendingEmailLink = "pending_email_link";
constexpr const char* kPendingMagicLinkEmail = "pending_magic_link_email";
constexpr const char* kPendingAccountDeletionEmail = "pending_account_deletion_email";
constexpr const char* kSelectedCalendarIntegration = "selected_calendar_integration_id";
constexpr const char* kPendingCalendarConnectProvider = "pending_calendar_connect_provider";
constexpr const char* kSmartChatPendingReadyNotif = "smart_chat_pending_ready_notif";
constexpr const char* kFirstNoteId = "first_note_error_note_id";
constexpr const char* kLastShownProtipId = "last_shown_protip_id";
constexpr const char* kScreenshotShareDismissCount = "screenshot_share_prompt_dismiss_count";
constexpr const char* kShareHideTimestamps = "share_hide_timestamps";
constexpr const char* kRecentPodcasts = "recent_podcasts";
constexpr const char* kOnboardingName = "onboarding_name";

std::string key(const char* prefix, const std::string& id) { return std::string(prefix) + id; }

Future<void> allDone(std::vector<Future<bool>> writes) {
  for (auto& w : writes) co_await w;
}

}  // namespace

SharedPrefsService::SharedPrefsService(std::shared_ptr<PreferencesStore> store, const Clock& clock)
    : store_(std::move(store)), clock_(&clock) {}

std::int64_t SharedPrefsService::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->nowUtc().time_since_epoch()).count();
}

// ---- generic ----
std::optional<std::string> SharedPrefsService::getString(const std::string& k) const { return store_->getString(k); }
Future<bool> SharedPrefsService::setString(const std::string& k, std::string v) { return store_->setString(k, std::move(v)); }
std::optional<bool> SharedPrefsService::getBool(const std::string& k) const { return store_->getBool(k); }
Future<bool> SharedPrefsService::setBool(const std::string& k, bool v) { return store_->setBool(k, v); }
std::optional<std::int64_t> SharedPrefsService::getInt(const std::string& k) const { return store_->getInt(k); }
Future<bool> SharedPrefsService::setInt(const std::string& k, std::int64_t v) { return store_->setInt(k, v); }
Future<bool> SharedPrefsService::remove(const std::string& k) { return store_->remove(k); }
bool SharedPrefsService::containsKey(const std::string& k) const { return store_->containsKey(k); }
std::set<std::string> SharedPrefsService::getKeys() const { return store_->getKeys(); }

// ---- sign-in and onboarding hand-over ----
Future<bool> SharedPrefsService::setPendingOnboardingAnswers(std::string encoded) {
  return store_->setString(kPendingOnboardingAnswers, std::move(encoded));
}
std::optional<std::string> SharedPrefsService::getPendingOnboardingAnswers() const {
  return store_->getString(kPendingOnboardingAnswers);
}
Future<bool> SharedPrefsService::clearPendingOnboardingAnswers() { return store_->remove(kPendingOnboardingAnswers); }

Future<bool> SharedPrefsService::setLastAuthProvider(std::optional<std::string> provider) {
  if (!provider) return store_->remove(kLastAuthProvider);
  return store_->setString(kLastAuthProvider, std::move(*provider));
}
std::optional<std::string> SharedPrefsService::getLastAuthProvider() const { return store_->getString(kLastAuthProvider); }

Future<bool> SharedPrefsService::setDataProtectionConsentAgreed() { return store_->setBool(kDataProtectionConsent, true); }
bool SharedPrefsService::getDataProtectionConsentAgreed() const {
  return store_->getBool(kDataProtectionConsent).value_or(false);
}

// ---- processed watch recordings ----
std::map<std::string, std::int64_t> SharedPrefsService::readProcessedWatchMap() const {
  std::map<std::string, std::int64_t> map;
  if (auto text = store_->getString(kProcessedWatchV2)) {
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_object()) {
      for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_number_integer()) map[it.key()] = it.value().get<std::int64_t>();
    }
  }
  const std::int64_t now = nowMs();
  if (auto legacy = store_->getStringList(kProcessedWatchLegacy)) {
    for (const auto& id : *legacy) map.emplace(id, now);
  }
  const std::int64_t cutoff =
      now - std::chrono::duration_cast<std::chrono::milliseconds>(processedWatchRetention).count();
  std::erase_if(map, [cutoff](const auto& entry) { return entry.second < cutoff; });
  return map;
}

std::set<std::string> SharedPrefsService::getProcessedWatchRecordingIds() const {
  std::set<std::string> ids;
  for (const auto& [id, at] : readProcessedWatchMap()) ids.insert(id);
  return ids;
}

Future<void> SharedPrefsService::markWatchRecordingProcessed(const std::string& recordingId) {
  auto map = readProcessedWatchMap();
  map[recordingId] = nowMs();
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [id, at] : map) doc[id] = at;
  auto store = store_;
  co_await store->setString(kProcessedWatchV2, doc.dump());
  if (store->containsKey(kProcessedWatchLegacy)) co_await store->remove(kProcessedWatchLegacy);
}

// ---- upload retries ----
Future<void> SharedPrefsService::setUploadRetryCount(const std::string& noteId, std::int64_t count) {
  return allDone({store_->setInt(key(kUploadRetryCount, noteId), count),
                  store_->setInt(key(kUploadRetryLastAt, noteId), nowMs())});
}
std::int64_t SharedPrefsService::getUploadRetryCount(const std::string& noteId) const {
  return store_->getInt(key(kUploadRetryCount, noteId)).value_or(0);
}
std::optional<DateTime> SharedPrefsService::getUploadRetryLastAt(const std::string& noteId) const {
  auto ms = store_->getInt(key(kUploadRetryLastAt, noteId));
  if (!ms) return std::nullopt;
  return DateTime::fromMillisecondsSinceEpoch(*ms, false);
}
Future<void> SharedPrefsService::removeUploadRetryCount(const std::string& noteId) {
  return allDone({store_->remove(key(kUploadRetryCount, noteId)), store_->remove(key(kUploadRetryCapLogged, noteId)),
                  store_->remove(key(kUploadDetectedStuckLogged, noteId)),
                  store_->remove(key(kUploadRetryLastAt, noteId))});
}
Future<bool> SharedPrefsService::markRetryCapReachedLogged(const std::string& noteId) {
  return store_->setBool(key(kUploadRetryCapLogged, noteId), true);
}
Future<bool> SharedPrefsService::clearRetryCapReachedLogged(const std::string& noteId) {
  return store_->remove(key(kUploadRetryCapLogged, noteId));
}
bool SharedPrefsService::hasLoggedRetryCapReached(const std::string& noteId) const {
  return store_->getBool(key(kUploadRetryCapLogged, noteId)).value_or(false);
}
Future<bool> SharedPrefsService::markDetectedStuckLogged(const std::string& noteId) {
  return store_->setBool(key(kUploadDetectedStuckLogged, noteId), true);
}
bool SharedPrefsService::hasLoggedDetectedStuck(const std::string& noteId) const {
  return store_->getBool(key(kUploadDetectedStuckLogged, noteId)).value_or(false);
}

// ---- resumable uploads ----
Future<void> SharedPrefsService::saveResumableUploadState(const std::string& noteIdRef, std::string stateJson) {
  const std::string noteId = noteIdRef;  // used after the first wait
  auto store = store_;
  co_await store->setString(key(kResumableUpload, noteId), std::move(stateJson));
  auto ids = store->getStringList(kResumableUploadIndex).value_or(std::vector<std::string>{});
  if (std::find(ids.begin(), ids.end(), noteId) == ids.end()) {
    ids.push_back(noteId);
    co_await store->setStringList(kResumableUploadIndex, std::move(ids));
  }
}
std::optional<std::string> SharedPrefsService::getResumableUploadState(const std::string& noteId) const {
  return store_->getString(key(kResumableUpload, noteId));
}
Future<void> SharedPrefsService::removeResumableUploadState(const std::string& noteIdRef) {
  const std::string noteId = noteIdRef;  // used after the first wait
  auto store = store_;
  co_await store->remove(key(kResumableUpload, noteId));
  auto ids = store->getStringList(kResumableUploadIndex).value_or(std::vector<std::string>{});
  std::erase(ids, noteId);
  co_await store->setStringList(kResumableUploadIndex, std::move(ids));
}
std::vector<std::string> SharedPrefsService::getResumableUploadNoteIds() const {
  return store_->getStringList(kResumableUploadIndex).value_or(std::vector<std::string>{});
}

// ---- per-item flags ----
Future<bool> SharedPrefsService::setNoteCreationMilestoneReported(const std::string& milestone,
                                                                  const std::string& userId) {
  return store_->setBool(std::string(kNoteCreationMilestone) + milestone + "_" + userId, true);
}
bool SharedPrefsService::getNoteCreationMilestoneReported(const std::string& milestone,
                                                          const std::string& userId) const {
  return store_->getBool(std::string(kNoteCreationMilestone) + milestone + "_" + userId).value_or(false);
}
Future<bool> SharedPrefsService::setDiarizationHideSpeakers(const std::string& noteId, bool hide) {
  return store_->setBool(key(kDiarizationHideSpeakers, noteId), hide);
}
bool SharedPrefsService::getDiarizationHideSpeakers(const std::string& noteId) const {
  return store_->getBool(key(kDiarizationHideSpeakers, noteId)).value_or(false);
}
Future<bool> SharedPrefsService::setNoteChatClearedSessionId(const std::string& scopeId, std::string sessionId) {
  return store_->setString(key(kNoteChatClearedSession, scopeId), std::move(sessionId));
}
std::optional<std::string> SharedPrefsService::getNoteChatClearedSessionId(const std::string& scopeId) const {
  return store_->getString(key(kNoteChatClearedSession, scopeId));
}

// ---- hints ----
Future<bool> SharedPrefsService::setCalendarIconDismissed() { return store_->setBool(kCalendarIconDismissed, true); }
bool SharedPrefsService::getCalendarIconDismissed() const { return store_->getBool(kCalendarIconDismissed).value_or(false); }
Future<bool> SharedPrefsService::setSpeakerRenameHintDismissed() {
  return store_->setBool(kSpeakerRenameHintDismissed, true);
}
bool SharedPrefsService::getSpeakerRenameHintDismissed() const {
  return store_->getBool(kSpeakerRenameHintDismissed).value_or(false);
}

// ---- lists ----
Future<bool> SharedPrefsService::setPinnedFolders(std::vector<std::string> folderIds) {
  return store_->setStringList(kPinnedFolders, std::move(folderIds));
}
std::vector<std::string> SharedPrefsService::getPinnedFolders() const {
  return store_->getStringList(kPinnedFolders).value_or(std::vector<std::string>{});
}
Future<bool> SharedPrefsService::setRecentSearches(std::vector<std::string> searches) {
  if (searches.size() > maxRecentSearches) searches.resize(maxRecentSearches);
  return store_->setStringList(kRecentSearches, std::move(searches));
}
std::vector<std::string> SharedPrefsService::getRecentSearches() const {
  return store_->getStringList(kRecentSearches).value_or(std::vector<std::string>{});
}
Future<bool> SharedPrefsService::markFaqFeedbackAnswered(const std::string& articleId) {
  auto ids = getFaqFeedbackAnsweredIds();
  if (std::find(ids.begin(), ids.end(), articleId) != ids.end()) return Future<bool>::value(true);
  ids.push_back(articleId);
  if (ids.size() > maxFaqFeedbackAnsweredIds) {
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ids.size() - maxFaqFeedbackAnsweredIds));
  }
  return store_->setStringList(kFaqFeedbackAnswered, std::move(ids));
}
std::vector<std::string> SharedPrefsService::getFaqFeedbackAnsweredIds() const {
  return store_->getStringList(kFaqFeedbackAnswered).value_or(std::vector<std::string>{});
}

// ---- counters ----
Future<bool> SharedPrefsService::incrementAppLaunchCount() {
  return store_->setInt(kAppLaunchCount, getAppLaunchCount() + 1);
}
std::int64_t SharedPrefsService::getAppLaunchCount() const { return store_->getInt(kAppLaunchCount).value_or(0); }
std::int64_t SharedPrefsService::getScreenshotSharePromptDismissCount() const {
  return store_->getInt(kScreenshotShareDismissCount).value_or(0);
}
Future<bool> SharedPrefsService::incrementScreenshotSharePromptDismissCount() {
  return store_->setInt(kScreenshotShareDismissCount, getScreenshotSharePromptDismissCount() + 1);
}
Future<bool> SharedPrefsService::resetScreenshotSharePromptDismissCount() {
  return store_->remove(kScreenshotShareDismissCount);
}

// ---- pending sign-in and calendar values ----
Future<bool> SharedPrefsService::setPendingEmailLink() { return store_->setBool(kPendingEmailLink, true); }
bool SharedPrefsService::getPendingEmailLink() const { return store_->getBool(kPendingEmailLink).value_or(false); }
Future<bool> SharedPrefsService::clearPendingEmailLink() { return store_->remove(kPendingEmailLink); }
Future<bool> SharedPrefsService::setPendingMagicLinkEmail(std::string email) {
  return store_->setString(kPendingMagicLinkEmail, std::move(email));
}
std::optional<std::string> SharedPrefsService::getPendingMagicLinkEmail() const {
  return store_->getString(kPendingMagicLinkEmail);
}
Future<bool> SharedPrefsService::clearPendingMagicLinkEmail() { return store_->remove(kPendingMagicLinkEmail); }
Future<bool> SharedPrefsService::setPendingAccountDeletionEmail(std::string email) {
  return store_->setString(kPendingAccountDeletionEmail, std::move(email));
}
std::optional<std::string> SharedPrefsService::getPendingAccountDeletionEmail() const {
  return store_->getString(kPendingAccountDeletionEmail);
}
Future<bool> SharedPrefsService::clearPendingAccountDeletionEmail() {
  return store_->remove(kPendingAccountDeletionEmail);
}
Future<bool> SharedPrefsService::setSelectedCalendarIntegrationId(std::string id) {
  return store_->setString(kSelectedCalendarIntegration, std::move(id));
}
std::optional<std::string> SharedPrefsService::getSelectedCalendarIntegrationId() const {
  return store_->getString(kSelectedCalendarIntegration);
}
Future<bool> SharedPrefsService::clearSelectedCalendarIntegrationId() {
  return store_->remove(kSelectedCalendarIntegration);
}
Future<bool> SharedPrefsService::setPendingCalendarConnectProvider(std::string provider) {
  return store_->setString(kPendingCalendarConnectProvider, std::move(provider));
}
std::optional<std::string> SharedPrefsService::getPendingCalendarConnectProvider() const {
  return store_->getString(kPendingCalendarConnectProvider);
}
Future<bool> SharedPrefsService::clearPendingCalendarConnectProvider() {
  return store_->remove(kPendingCalendarConnectProvider);
}

// ---- single values ----
Future<bool> SharedPrefsService::setSmartChatPendingReadyNotif(bool pending) {
  return store_->setBool(kSmartChatPendingReadyNotif, pending);
}
bool SharedPrefsService::getSmartChatPendingReadyNotif() const {
  return store_->getBool(kSmartChatPendingReadyNotif).value_or(false);
}
Future<bool> SharedPrefsService::setFirstNoteId(std::string noteId) { return store_->setString(kFirstNoteId, std::move(noteId)); }
std::optional<std::string> SharedPrefsService::getFirstNoteId() const { return store_->getString(kFirstNoteId); }
Future<bool> SharedPrefsService::setLastShownProtipId(std::string protipId) {
  return store_->setString(kLastShownProtipId, std::move(protipId));
}
std::optional<std::string> SharedPrefsService::getLastShownProtipId() const {
  return store_->getString(kLastShownProtipId);
}
Future<bool> SharedPrefsService::setShareHideTimestamps(bool hide) { return store_->setBool(kShareHideTimestamps, hide); }
bool SharedPrefsService::getShareHideTimestamps() const { return store_->getBool(kShareHideTimestamps).value_or(false); }
Future<bool> SharedPrefsService::setOnboardingName(std::string name) {
  return store_->setString(kOnboardingName, std::move(name));
}
std::optional<std::string> SharedPrefsService::getOnboardingName() const { return store_->getString(kOnboardingName); }

// ---- recent podcasts ----
Future<void> SharedPrefsService::addRecentPodcast(const nlohmann::json& podcast) {
  if (!podcast.is_object()) co_return;
  auto feed = podcast.find("feedUrl");
  if (feed == podcast.end() || !feed->is_string() || feed->get<std::string>().empty()) co_return;
  const std::string feedUrl = feed->get<std::string>();
  std::vector<nlohmann::json> list = getRecentPodcasts();
  std::erase_if(list, [&](const nlohmann::json& p) {
    auto f = p.find("feedUrl");
    return f != p.end() && f->is_string() && f->get<std::string>() == feedUrl;
  });
  list.insert(list.begin(), podcast);
  if (list.size() > maxRecentPodcasts) list.resize(maxRecentPodcasts);
  std::vector<std::string> texts;
  for (const auto& p : list) texts.push_back(p.dump());
  auto store = store_;
  co_await store->setStringList(kRecentPodcasts, std::move(texts));
}

std::vector<nlohmann::json> SharedPrefsService::getRecentPodcasts() const {
  std::vector<nlohmann::json> out;
  for (const auto& text : store_->getStringList(kRecentPodcasts).value_or(std::vector<std::string>{})) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) out.push_back(std::move(doc));
  }
  return out;
}

// ---- clean-up ----
Future<void> SharedPrefsService::clearUserData() {
  auto store = store_;
  std::vector<std::pair<std::string, PreferencesStore::Value>> kept;
  for (auto k : keysKeptOnClear) {
    if (auto v = store->get(std::string(k))) kept.emplace_back(std::string(k), std::move(*v));
  }
  co_await store->clear();
  for (auto& [k, v] : kept) co_await store->set(k, std::move(v));
}

}  // namespace tess::app
