#pragma once

#include <array>
#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class PreferencesStore;
struct DateTime;

// The app's one store of small local settings and markers. Reads are synchronous (from the
// store's in-memory copy); writes return a future that completes when the store has taken them.
// Times are stored as milliseconds since the epoch, read from the given clock.
class SharedPrefsService {
 public:
  // Keys that survive clearUserData, in this order. Onboarding answers not yet written outlive a
  // sign-out; a buffer bound to one account is dropped, unwritten, when another one signs in.
  static constexpr std::array<std::string_view, 6> keysKeptOnClear = {
      "theme_mode", "selected_locale", "selected_output_locale", "notes_sort_mode", "pending_onboarding_answers",
      "last_auth_provider"};

  static constexpr std::size_t maxRecentSearches = 5;
  static constexpr std::size_t maxFaqFeedbackAnsweredIds = 500;
  static constexpr std::size_t maxRecentPodcasts = 8;
  static constexpr std::chrono::seconds processedWatchRetention{2592000};  // 30 days

  SharedPrefsService(std::shared_ptr<PreferencesStore> store, const Clock& clock);

  PreferencesStore& store() const { return *store_; }
  const std::shared_ptr<PreferencesStore>& storePtr() const { return store_; }

  // Generic operations.
  std::optional<std::string> getString(const std::string& key) const;
  Future<bool> setString(const std::string& key, std::string value);
  std::optional<bool> getBool(const std::string& key) const;
  Future<bool> setBool(const std::string& key, bool value);
  std::optional<std::int64_t> getInt(const std::string& key) const;
  Future<bool> setInt(const std::string& key, std::int64_t value);
  Future<bool> remove(const std::string& key);
  bool containsKey(const std::string& key) const;
  std::set<std::string> getKeys() const;

  // Onboarding answers not yet uploaded.
  Future<bool> setPendingOnboardingAnswers(std::string encoded);
  std::optional<std::string> getPendingOnboardingAnswers() const;
  Future<bool> clearPendingOnboardingAnswers();

  // Sign-in method used last (nothing removes the key).
  Future<bool> setLastAuthProvider(std::optional<std::string> provider);
  std::optional<std::string> getLastAuthProvider() const;

  Future<bool> setDataProtectionConsentAgreed();
  bool getDataProtectionConsentAgreed() const;

  // Watch recordings already turned into notes (kept 30 days).
  Future<void> markWatchRecordingProcessed(const std::string& recordingId);
  std::set<std::string> getProcessedWatchRecordingIds() const;

  // Upload retry bookkeeping per note.
  Future<void> setUploadRetryCount(const std::string& noteId, std::int64_t count);
  std::int64_t getUploadRetryCount(const std::string& noteId) const;
  std::optional<DateTime> getUploadRetryLastAt(const std::string& noteId) const;
  Future<void> removeUploadRetryCount(const std::string& noteId);
  Future<bool> markRetryCapReachedLogged(const std::string& noteId);
  Future<bool> clearRetryCapReachedLogged(const std::string& noteId);
  bool hasLoggedRetryCapReached(const std::string& noteId) const;
  Future<bool> markDetectedStuckLogged(const std::string& noteId);
  bool hasLoggedDetectedStuck(const std::string& noteId) const;

  // Resumable multipart upload state per note, with the index of notes that have one.
  Future<void> saveResumableUploadState(const std::string& noteId, std::string stateJson);
  std::optional<std::string> getResumableUploadState(const std::string& noteId) const;
  Future<void> removeResumableUploadState(const std::string& noteId);
  std::vector<std::string> getResumableUploadNoteIds() const;

  // milestone: "first" or "second".
  Future<bool> setNoteCreationMilestoneReported(const std::string& milestone, const std::string& userId);
  bool getNoteCreationMilestoneReported(const std::string& milestone, const std::string& userId) const;

  Future<bool> setDiarizationHideSpeakers(const std::string& noteId, bool hide);
  bool getDiarizationHideSpeakers(const std::string& noteId) const;

  Future<bool> setNoteChatClearedSessionId(const std::string& scopeId, std::string sessionId);
  std::optional<std::string> getNoteChatClearedSessionId(const std::string& scopeId) const;

  Future<bool> setCalendarIconDismissed();
  bool getCalendarIconDismissed() const;
  Future<bool> setSpeakerRenameHintDismissed();
  bool getSpeakerRenameHintDismissed() const;

  Future<bool> setPinnedFolders(std::vector<std::string> folderIds);
  std::vector<std::string> getPinnedFolders() const;

  // Keeps the first five.
  Future<bool> setRecentSearches(std::vector<std::string> searches);
  std::vector<std::string> getRecentSearches() const;

  // Oldest first, at most 500.
  Future<bool> markFaqFeedbackAnswered(const std::string& articleId);
  std::vector<std::string> getFaqFeedbackAnsweredIds() const;

  Future<bool> incrementAppLaunchCount();
  std::int64_t getAppLaunchCount() const;

  Future<bool> setPendingEmailLink();
  bool getPendingEmailLink() const;
  Future<bool> clearPendingEmailLink();

  Future<bool> setPendingMagicLinkEmail(std::string email);
  std::optional<std::string> getPendingMagicLinkEmail() const;
  Future<bool> clearPendingMagicLinkEmail();

  Future<bool> setPendingAccountDeletionEmail(std::string email);
  std::optional<std::string> getPendingAccountDeletionEmail() const;
  Future<bool> clearPendingAccountDeletionEmail();

  Future<bool> setSelectedCalendarIntegrationId(std::string id);
  std::optional<std::string> getSelectedCalendarIntegrationId() const;
  Future<bool> clearSelectedCalendarIntegrationId();

  Future<bool> setPendingCalendarConnectProvider(std::string provider);
  std::optional<std::string> getPendingCalendarConnectProvider() const;
  Future<bool> clearPendingCalendarConnectProvider();

  Future<bool> setSmartChatPendingReadyNotif(bool pending);
  bool getSmartChatPendingReadyNotif() const;

  Future<bool> setFirstNoteId(std::string noteId);
  std::optional<std::string> getFirstNoteId() const;

  Future<bool> setLastShownProtipId(std::string protipId);
  std::optional<std::string> getLastShownProtipId() const;

  std::int64_t getScreenshotSharePromptDismissCount() const;
  Future<bool> incrementScreenshotSharePromptDismissCount();
  Future<bool> resetScreenshotSharePromptDismissCount();

  Future<bool> setShareHideTimestamps(bool hide);
  bool getShareHideTimestamps() const;

  // A podcast object ("id", "title", "imageUrl", "itunesAuthor", "description", "feedUrl");
  // newest first, one per "feedUrl", at most 8. Without a non-empty "feedUrl" nothing is stored.
  Future<void> addRecentPodcast(const nlohmann::json& podcast);
  std::vector<nlohmann::json> getRecentPodcasts() const;

  Future<bool> setOnboardingName(std::string name);
  std::optional<std::string> getOnboardingName() const;

  // Erases everything but keysKeptOnClear (sign-out and account deletion).
  Future<void> clearUserData();

 private:
  std::int64_t nowMs() const;
  std::map<std::string, std::int64_t> readProcessedWatchMap() const;

  std::shared_ptr<PreferencesStore> store_;
  const Clock* clock_;
};

}  // namespace tess::app
