/*
 * Checks SharedPrefsService over an in-memory store with a fake clock: defaults, linked keys that
 * change together, capped lists, expiry by age, and what survives clearing the user's data. Values
 * are mostly written through the service and read back through its getters. Where old or malformed
 * data is needed, the raw value is put under its key first. Time stands still unless a test
 * advances the clock, so stored times can be compared exactly.
 */
#include "tess/app/core/services/shared_prefs_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;

class SharedPrefsServiceTest : public ::testing::Test {
 protected:
  // One drain of the loop has to be enough here, since no file is involved; completion is checked
  // rather than waited for.
  template <class T>
  T settle(Future<T> f) {
    loop.runPending();
    EXPECT_TRUE(f.isCompleted());
    return f.get();
  }
  // A separate overload for void. ASSERT_TRUE can be used here because it returns from the
  // function without a value, which the template above could not do. The final get rethrows a
  // failure of the call.
  void settle(Future<void> f) {
    loop.runPending();
    ASSERT_TRUE(f.isCompleted());
    f.get();
  }
  // The fake clock's time in milliseconds since the epoch, the unit in which the service stores
  // its times.
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.nowUtc().time_since_epoch()).count();
  }

  FakeEventLoop loop;
  FakeClock clock;
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  // Has to stay below store and clock: members are initialised in order of declaration, and this
  // one takes both.
  SharedPrefsService prefs{store, clock};
};

TEST_F(SharedPrefsServiceTest, TypedGettersGiveDefaultsAndGenericOnesNothing) {
  EXPECT_EQ(prefs.getUploadRetryCount("n1"), 0);
  EXPECT_FALSE(prefs.getDataProtectionConsentAgreed());
  EXPECT_TRUE(prefs.getRecentSearches().empty());
  EXPECT_EQ(prefs.getOnboardingName(), std::nullopt);
  EXPECT_EQ(prefs.getUploadRetryLastAt("n1"), std::nullopt);
  // The generic getters tell "never written" from 0 or false, which the typed getters above hide
  // behind their defaults.
  EXPECT_EQ(prefs.getInt("app_launch_count"), std::nullopt);
  EXPECT_EQ(prefs.getBool("data_protection_consent_agreed"), std::nullopt);

  settle(prefs.incrementAppLaunchCount());
  EXPECT_EQ(prefs.getInt("app_launch_count"), 1);
  settle(prefs.incrementScreenshotSharePromptDismissCount());
  settle(prefs.incrementScreenshotSharePromptDismissCount());
  EXPECT_EQ(prefs.getScreenshotSharePromptDismissCount(), 2);
  // A reset removes the key instead of storing 0, as does setting the auth provider to nullopt
  // further down.
  settle(prefs.resetScreenshotSharePromptDismissCount());
  EXPECT_FALSE(prefs.containsKey("screenshot_share_prompt_dismiss_count"));

  settle(prefs.setLastAuthProvider(std::string("apple.com")));
  EXPECT_EQ(prefs.getLastAuthProvider(), "apple.com");
  settle(prefs.setLastAuthProvider(std::nullopt));
  EXPECT_FALSE(prefs.containsKey("last_auth_provider"));

  // Milestone and user are both part of the key, so reporting "first" for u1 says nothing about
  // "second".
  settle(prefs.setNoteCreationMilestoneReported("first", "u1"));
  EXPECT_TRUE(prefs.containsKey("note_creation_milestone_first_u1"));
  EXPECT_TRUE(prefs.getNoteCreationMilestoneReported("first", "u1"));
  EXPECT_FALSE(prefs.getNoteCreationMilestoneReported("second", "u1"));
}

TEST_F(SharedPrefsServiceTest, UploadRetryBookkeeping) {
  settle(prefs.setUploadRetryCount("n1", 2));
  EXPECT_EQ(prefs.getUploadRetryCount("n1"), 2);
  // Setting the count also stamps the time of the retry under a second key, without a separate
  // call.
  EXPECT_EQ(prefs.getInt("upload_retry_last_at_n1"), nowMs());
  EXPECT_EQ(prefs.getUploadRetryLastAt("n1")->millisecondsSinceEpoch(), nowMs());
  EXPECT_FALSE(prefs.getUploadRetryLastAt("n1")->isUtc);
  settle(prefs.markRetryCapReachedLogged("n1"));
  settle(prefs.markDetectedStuckLogged("n1"));
  EXPECT_TRUE(prefs.hasLoggedRetryCapReached("n1"));
  EXPECT_TRUE(prefs.hasLoggedDetectedStuck("n1"));
  // One call removes the whole set for the note: the count, its time and both "logged" marks. A
  // new per-note retry key has to be removed here too, or it outlives the upload.
  settle(prefs.removeUploadRetryCount("n1"));
  EXPECT_TRUE(prefs.getKeys().empty());
}

TEST_F(SharedPrefsServiceTest, ResumableStateKeepsItsIndexInStep) {
  settle(prefs.saveResumableUploadState("a", R"({"part":1})"));
  settle(prefs.saveResumableUploadState("b", "{}"));
  // Saving "a" again replaces its state but leaves the index alone: no duplicate entry, and "a"
  // keeps its place before "b".
  settle(prefs.saveResumableUploadState(std::string("a"), R"({"part":2})"));
  EXPECT_EQ(prefs.getResumableUploadNoteIds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(prefs.getResumableUploadState("a"), R"({"part":2})");
  settle(prefs.removeResumableUploadState(std::string("a")));
  EXPECT_EQ(prefs.getResumableUploadNoteIds(), std::vector<std::string>{"b"});
  EXPECT_EQ(prefs.getResumableUploadState("a"), std::nullopt);
}

TEST_F(SharedPrefsServiceTest, ListsKeepTheirCaps) {
  // Seven go in and the first five stay, so callers put the newest search first.
  settle(prefs.setRecentSearches({"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(prefs.getRecentSearches(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  for (int i = 0; i < 500; ++i) prefs.markFaqFeedbackAnswered("faq" + std::to_string(i)).ignore();
  // The list is full with faq0 to faq499. An id already in it changes nothing: the size stays 500
  // and faq0 is not pushed out.
  settle(prefs.markFaqFeedbackAnswered("faq10"));
  EXPECT_EQ(prefs.getFaqFeedbackAnsweredIds().size(), 500u);
  EXPECT_EQ(prefs.getFaqFeedbackAnsweredIds().front(), "faq0");
  // A new id at the cap drops the oldest from the front and is appended at the back.
  settle(prefs.markFaqFeedbackAnswered("faq500"));
  EXPECT_EQ(prefs.getFaqFeedbackAnsweredIds().size(), 500u);
  EXPECT_EQ(prefs.getFaqFeedbackAnsweredIds().front(), "faq1");
  EXPECT_EQ(prefs.getFaqFeedbackAnsweredIds().back(), "faq500");
}

TEST_F(SharedPrefsServiceTest, RecentPodcastsAreUniqueByFeedNewestFirstAtMostEight) {
  // The feed address is derived from i, so the same i means the same feed and counts as a
  // duplicate.
  auto podcast = [](int i) {
    return nlohmann::json{{"id", std::to_string(i)}, {"title", "P" + std::to_string(i)}, {"imageUrl", ""},
                          {"itunesAuthor", "A"},     {"description", ""},               {"feedUrl", "https://f/" + std::to_string(i)}};
  };
  for (int i = 0; i < 8; ++i) settle(prefs.addRecentPodcast(podcast(i)));
  // The list was 7, 6, 5, 4, 3, 2, 1, 0. Adding 3 again moves it to the front, giving 3, 7, 6, 5,
  // 4, 2, 1, 0, still eight entries. Adding 8 next pushes out 0 and leaves 1 last.
  settle(prefs.addRecentPodcast(podcast(3)));
  auto list = prefs.getRecentPodcasts();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0]["id"], "3");
  EXPECT_EQ(list[1]["id"], "7");
  settle(prefs.addRecentPodcast(podcast(8)));
  list = prefs.getRecentPodcasts();
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0]["id"], "8");
  EXPECT_EQ(list.back()["id"], "1");  // "0" was the oldest

  // The feed address is the identity of an entry, so a podcast with an empty or missing one is not
  // added, and 8 stays in front.
  settle(prefs.addRecentPodcast(nlohmann::json{{"id", "x"}, {"feedUrl", ""}}));
  settle(prefs.addRecentPodcast(nlohmann::json{{"id", "y"}}));
  EXPECT_EQ(prefs.getRecentPodcasts()[0]["id"], "8");

  // Written past the service to plant bad entries: broken JSON and an array are skipped, and the
  // one object still comes through.
  settle(store->setStringList("recent_podcasts", {"{bad", "[1]", R"({"id":"ok","feedUrl":"f"})"}));
  EXPECT_EQ(prefs.getRecentPodcasts().size(), 1u);
}

TEST_F(SharedPrefsServiceTest, ProcessedWatchRecordingsArePrunedAfterThirtyDaysAndLegacyIdsMigrate) {
  settle(prefs.markWatchRecordingProcessed("old"));
  // 31 days is just past the limit of 30, so "old" is gone once "new" has been marked.
  clock.advance(std::chrono::hours(24 * 31));
  settle(prefs.markWatchRecordingProcessed("new"));
  EXPECT_EQ(prefs.getProcessedWatchRecordingIds(), (std::set<std::string>{"new"}));

  // The legacy form is a plain list of ids without times. Until it is migrated, reading merges it
  // with the timed map, and "new", present in both, appears once.
  settle(store->setStringList("processed_watch_recording_ids", {"legacy", "new"}));
  EXPECT_EQ(prefs.getProcessedWatchRecordingIds(), (std::set<std::string>{"legacy", "new"}));
  // The extra day separates the two cases below: "new" must keep its earlier time, 86,400,000 ms
  // ago, while "legacy" has none and receives the current one.
  clock.advance(std::chrono::hours(24));
  settle(prefs.markWatchRecordingProcessed("later"));
  // Marking a recording moves the legacy ids into the map and removes the old list, so the
  // migration happens once.
  EXPECT_FALSE(prefs.containsKey("processed_watch_recording_ids"));
  const auto map = nlohmann::json::parse(*prefs.getString("processed_watch_recordings_v2"));
  EXPECT_EQ(map["legacy"], nowMs());  // counted from the mark that migrated it
  EXPECT_EQ(map["new"], nowMs() - 24 * 3600 * 1000);
  EXPECT_EQ(prefs.getProcessedWatchRecordingIds(), (std::set<std::string>{"later", "legacy", "new"}));

  // Only whole-number times count: the entries with 1.5 and "x" are ignored, while "c" is still
  // read.
  settle(prefs.setString("processed_watch_recordings_v2", R"({"a": 1.5, "b": "x", "c": )" + std::to_string(nowMs()) + "}"));
  EXPECT_EQ(prefs.getProcessedWatchRecordingIds(), (std::set<std::string>{"c"}));
  settle(prefs.setString("processed_watch_recordings_v2", "not json"));
  EXPECT_TRUE(prefs.getProcessedWatchRecordingIds().empty());
}

TEST_F(SharedPrefsServiceTest, ClearUserDataKeepsOnlyTheDeviceSettings) {
  settle(prefs.setString("theme_mode", "dark"));
  settle(prefs.setString("selected_locale", "pt_BR"));
  // Stored as an integer directly, to show that clearing does not turn kept values into strings.
  settle(store->setInt("notes_sort_mode", 2));
  settle(prefs.setLastAuthProvider(std::string("google.com")));
  settle(prefs.setPendingOnboardingAnswers(R"({"role":"student"})"));
  settle(prefs.setDataProtectionConsentAgreed());
  settle(prefs.setPendingMagicLinkEmail("me@example.com"));
  settle(store->setInt("action_count_meeting_prep_tips", 2));
  // Eight keys are set at this point. Five stay; the consent, the pending e-mail and the action
  // count go. The exact set below means that a new key meant to survive has to be added to the
  // kept ones deliberately.
  settle(prefs.clearUserData());
  EXPECT_EQ(prefs.getKeys(),
            (std::set<std::string>{"last_auth_provider", "notes_sort_mode", "pending_onboarding_answers", "selected_locale", "theme_mode"}));
  EXPECT_EQ(store->getInt("notes_sort_mode"), 2);  // type kept
  EXPECT_EQ(prefs.getString("theme_mode"), "dark");
  EXPECT_EQ(prefs.getLastAuthProvider(), "google.com");
  EXPECT_EQ(prefs.getPendingOnboardingAnswers(), R"({"role":"student"})");  // not yet written: kept
  // This key was not set before, and clearing must not create it.
  EXPECT_FALSE(prefs.containsKey("selected_output_locale"));
}

TEST(SharedPrefsProviderTest, MustBeOverriddenAtTheRoot) {
  // Declared first, so it is destroyed after both containers and the service.
  FakeEventLoop loop;
  ProviderContainer bare;
  // The provider has no default of its own: a root container without the override fails at the
  // first read instead of working on some other store.
  EXPECT_THROW(bare.read(sharedPrefsServiceProvider), UnimplementedError);
  auto service = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  ProviderContainer app({sharedPrefsServiceProvider.overrideWithValue(service)});
  // Compares pointers: the container hands out the very instance it was given.
  EXPECT_EQ(app.read(sharedPrefsServiceProvider), service);
}

}  // namespace
}  // namespace tess::app
