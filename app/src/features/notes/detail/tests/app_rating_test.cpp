/*
 * Checks when the app asks for a rating, in two layers. The first tests call the decision function
 * with plain values, so each rule can be tried without a clock or storage; the fixture tests then
 * drive the controller and look at prompts, stored values and logged events. Each call of run()
 * builds a fresh container over the same fixture fields, so what belongs to one session starts
 * over while preferences, counters and the clock carry on.
 */
#include <gtest/gtest.h>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/detail/app_rating.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

using M = AppRatingMoment;
// A fixed moment, with daysAgo() stepping back from it in exact 24-hour days, so the rows at a
// limit don't depend on when the test runs.
const auto now = AppRatingClock::time_point(std::chrono::hours(24 * 1000));
AppRatingClock::time_point daysAgo(int d) { return now - std::chrono::hours(24 * d); }

TEST(AppRating, DecisionsByMoment) {
  // Neighbouring rows often sit on either side of a limit. With the last prompt at 4 notes, 5 is
  // one more and is refused, while 6 is two more and passes; a negative signal blocks at 6 days
  // and no longer at 7. The two rows with 16 notes differ only in the age of the last prompt, 20
  // days against 90.
  struct Case {
    const char* what;
    M moment;
    AppRatingPrefs prefs;
    std::int64_t notes;
    bool prompt;
  } cases[] = {
      {"first thumbs-up at 4 notes", M::thumbsUp, {}, 4, true},
      {"thumbs-up needs two more notes", M::thumbsUp, {.lastShown = daysAgo(20), .lastShownAtCount = 4}, 5, false},
      {"thumbs-up with two more notes", M::thumbsUp, {.lastShown = daysAgo(20), .lastShownAtCount = 4}, 6, true},
      {"share needs two shares", M::share, {.shareCount = 1}, 5, false},
      {"share with two shares", M::share, {.shareCount = 2}, 5, true},
      {"milestone 15", M::milestone, {.lastShown = daysAgo(20), .lastShownAtCount = 4}, 15, true},
      {"16 is no milestone", M::milestone, {.lastShown = daysAgo(20), .lastShownAtCount = 4}, 16, false},
      {"16 after the time reset", M::milestone, {.lastShown = daysAgo(90), .lastShownAtCount = 4}, 16, true},
      {"negative signal 6 days ago", M::thumbsUp, {.lastNegativeSignal = daysAgo(6)}, 8, false},
      {"negative signal 7 days ago", M::thumbsUp, {.lastNegativeSignal = daysAgo(7)}, 8, true},
      {"prompt 13 days ago, even at a milestone", M::milestone, {.lastShown = daysAgo(13)}, 15, false},
      {"after a review, never", M::share, {.userWroteReview = true, .shareCount = 5}, 40, false},
  };
  // The last two arguments stay false here: no prompt yet in this run, and no other interruption
  // shown. The next test turns them on one at a time. The row's description is printed when its
  // expectation fails.
  for (const auto& c : cases) EXPECT_EQ(decideAppRating(c.moment, c.prefs, c.notes, now, false, false).prompt, c.prompt) << c.what;

  auto share = decideAppRating(M::share, {.shareCount = 2}, 5, now, false, false);
  // A granted share prompt also tells the caller to start counting shares anew and which note
  // count to store.
  EXPECT_TRUE(share.resetShareCount);
  EXPECT_EQ(share.countAtLastPrompt, 5);
  // A thumbs-up after a time reset stores the current count even when it is lower.
  EXPECT_EQ(decideAppRating(M::thumbsUp, {.lastShown = daysAgo(100), .lastShownAtCount = 9}, 5, now, false, false).countAtLastPrompt, 5);
}

TEST(AppRating, OnePromptPerRunAndTheMilestoneGivesWayToOtherInterruptions) {
  // The same moment, preferences and count prompt in the table above, so only the flag for an
  // earlier prompt in this run can cause the refusal.
  EXPECT_FALSE(decideAppRating(M::thumbsUp, {}, 4, now, true, false).prompt);
  EXPECT_FALSE(decideAppRating(M::milestone, {}, 4, now, false, true).prompt);
  // Shares ignore the other interruption; the same flag stops the milestone in the line before.
  EXPECT_TRUE(decideAppRating(M::share, {.shareCount = 2}, 4, now, false, true).prompt);
  // A time 30 hours ahead is -1.25 days, and the result is cut towards zero to -1, not rounded
  // down to -2.
  EXPECT_EQ(appRatingWholeDays(now + std::chrono::hours(30), now), -1);
}

// The controller against in-memory preferences, a counting review facility and a fixed clock;
// each container is one run of the app.
class AppRatingControllerTest : public ::testing::Test {
 protected:
  AppRatingControllerTest() {
    // The app's clock reads the fixture's field at each call, so a test moves time simply by
    // adding to clock.
    setRecordClock([this] { return clock; });
  }
  // The clock hook is global and captures this fixture, so it must be taken out before the object
  // goes away.
  ~AppRatingControllerTest() override { setRecordClock(nullptr); }

  // The overrides capture this and read the fields when called, so a test may change notes or
  // facilityFails after the container is built. The container must not outlive the fixture.
  std::unique_ptr<ProviderContainer> run() {
    return std::make_unique<ProviderContainer>(std::vector<Override>{
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(store, Clock::current())),
        appRatingSuccessfulNotesProvider.overrideWithValue(std::function<std::int64_t()>([this] { return notes; })),
        noteDetailEventSinkProvider.overrideWithValue(
            std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events.push_back(e.name()); })),
        storeReviewFacilityProvider.overrideWithValue(StoreReviewFacility{
            .isAvailable = [] { return Future<bool>::value(true); },
            .requestReview = [this] {
              // Thrown before the counter moves and straight from the call, not through a failed
              // future, so prompts counts only requests that went through.
              if (facilityFails) throw std::runtime_error("no review facility");
              ++prompts;
              return Future<void>::value();
            },
            .openStoreListing = [this] {
              ++storePages;
              return Future<void>::value();
            }}),
    });
  }
  void settle(Future<void> f) {
    // Queued work is run first, so that get() finds the future finished.
    loop.runPending();
    f.get();
  }
  // Reads the notifier, whose methods the tests call; reading the provider itself gives the
  // controller's state, a bool.
  SimpleAppRatingController& rating(ProviderContainer& c) { return c.read(simpleAppRatingControllerProvider.notifier()); }

  // Declared first and therefore destroyed last, after the other fields.
  FakeEventLoop loop;
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  std::int64_t notes = 4;
  int prompts = 0;
  int storePages = 0;
  bool facilityFails = false;
  std::vector<std::string> events;
};

TEST_F(AppRatingControllerTest, ThumbsUpPromptsOncePerRunAndTheStoredValuesCarryToTheNextRun) {
  {
    // The container lives to the end of this block, and its end is the end of the run.
    auto c = run();
    settle(rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_summary"));
    EXPECT_EQ(prompts, 1);
    // Two separate marks are left by a prompt: the controller's own state, and the session flag
    // shared with other interruptions, which a milestone has to respect.
    EXPECT_TRUE(c->read(simpleAppRatingControllerProvider));
    EXPECT_TRUE(c->read(sessionInterruptShownProvider));
    EXPECT_EQ(store->getInt("app_rating_last_shown_at_count"), 4);
    // Local time without a zone, read back as the same moment.
    const auto stamp = store->getString("app_rating_last_shown_timestamp");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->find('Z'), std::string::npos);
    // Comparing with clock shows that writing and reading agree on the time zone, although the
    // text names none.
    EXPECT_EQ(rating(*c).storedPrefs().lastShown, clock);
    EXPECT_EQ(events, std::vector<std::string>{"rating_prompt_requested"});

    // Two quick thumbs-ups in one run ask once.
    notes = 10;
    // Both requests are started before either is settled, so they overlap as two quick taps would.
    auto a = rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_transcript");
    auto b = rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_diarization");
    settle(std::move(a));
    settle(std::move(b));
    EXPECT_EQ(prompts, 1);
  }
  // Twenty days later, in a new run: 5 notes are not 2 more than 4; 6 are.
  clock += std::chrono::hours(24 * 20);
  notes = 5;
  {
    auto c = run();
    settle(rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_summary"));
    EXPECT_EQ(prompts, 1);
    // The refusal at 5 notes neither used up this run's prompt nor moved the stored count: had it
    // been stored, 6 would be only one more.
    notes = 6;
    settle(rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_summary"));
    EXPECT_EQ(prompts, 2);
  }
}

TEST_F(AppRatingControllerTest, SharesCountUpAndAPromptFromASharePutsTheCountBack) {
  notes = 5;
  auto c = run();
  settle(rating(*c).recordSuccessfulShare());
  // One share is on record, one below the two that are needed, so asking changes nothing.
  settle(rating(*c).requestRatingAfterShareIfEligible("note_share"));
  EXPECT_EQ(prompts, 0);
  settle(rating(*c).recordSuccessfulShare());
  EXPECT_EQ(store->getInt("app_rating_share_count"), 2);
  settle(rating(*c).requestRatingAfterShareIfEligible("note_share"));
  EXPECT_EQ(prompts, 1);
  // The prompt has used the two shares up; the next one takes two new ones.
  EXPECT_EQ(store->getInt("app_rating_share_count"), 0);
  EXPECT_EQ(store->getInt("app_rating_last_shown_at_count"), 5);
  // Recording shares and the refused request leave no event; both entries come from the one
  // granted prompt.
  EXPECT_EQ(events, (std::vector<std::string>{"app_rating_share_triggered", "rating_prompt_requested"}));
}

TEST_F(AppRatingControllerTest, PausesAndStopsAfterBadExperiencesAndReviews) {
  // A thumbs-down six days ago pauses every request; a garbled prompt time counts as absent.
  store->setString("app_rating_last_shown_timestamp", "not a time").ignore();
  {
    auto c = run();
    // The signal is stamped with the current clock, and the 6 and 7 days below count from it.
    settle(rating(*c).recordNegativeSignal());
  }
  clock += std::chrono::hours(24 * 6);
  {
    auto c = run();
    settle(rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_summary"));
    EXPECT_EQ(prompts, 0);
  }
  // Now seven days after the signal, so the pause is over and the thumbs-up below gets as far as
  // the review facility.
  clock += std::chrono::hours(24);
  {
    // Another interruption was shown first: the milestone gives way to it.
    auto c = run();
    c->read(sessionInterruptShownProvider.notifier()).markShown();
    settle(rating(*c).requestRatingAtMilestoneIfEligible());
    EXPECT_EQ(prompts, 0);
    // A failing review facility is reported, and the request still completes with its writes.
    facilityFails = true;
    // The thumbs-up goes ahead although an interruption is marked, since only the milestone yields
    // to one.
    settle(rating(*c).requestRatingAfterThumbsUpIfEligible("thumbs_up_summary"));
    EXPECT_EQ(prompts, 0);
    // The count was stored although the facility threw, which shows that a failure there doesn't
    // undo or skip the writes.
    EXPECT_EQ(store->getInt("app_rating_last_shown_at_count"), 4);
  }
  facilityFails = false;
  // A hundred days puts the earlier prompt and the signal well behind their waiting times, so
  // neither can explain the refusal at 15 notes below; the review flag does.
  clock += std::chrono::hours(24 * 100);
  {
    auto c = run();
    settle(rating(*c).openStoreListingFromSettings());
    EXPECT_EQ(storePages, 1);
    // Opening the store listing from the settings is taken as having written a review, which ends
    // the prompts for good.
    EXPECT_EQ(store->getBool("app_rating_user_wrote_review"), true);
    notes = 15;
    settle(rating(*c).requestRatingAtMilestoneIfEligible());
    EXPECT_EQ(prompts, 0);
    // The settings click is still the last event, so the refused milestone logged nothing.
    EXPECT_EQ(events.back(), "settings_action_rate_app_click");
  }
}

}  // namespace
}  // namespace tess::app
