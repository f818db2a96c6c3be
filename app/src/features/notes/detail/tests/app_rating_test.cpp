#include <gtest/gtest.h>

#include "tess/app/features/notes/detail/app_rating.hpp"

namespace tess::app {
namespace {

using M = AppRatingMoment;
const auto now = AppRatingClock::time_point(std::chrono::hours(24 * 1000));
AppRatingClock::time_point daysAgo(int d) { return now - std::chrono::hours(24 * d); }

TEST(AppRating, DecisionsByMoment) {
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
  for (const auto& c : cases) EXPECT_EQ(decideAppRating(c.moment, c.prefs, c.notes, now, false, false).prompt, c.prompt) << c.what;

  auto share = decideAppRating(M::share, {.shareCount = 2}, 5, now, false, false);
  EXPECT_TRUE(share.resetShareCount);
  EXPECT_EQ(share.countAtLastPrompt, 5);
  // A thumbs-up after a time reset stores the current count even when it is lower.
  EXPECT_EQ(decideAppRating(M::thumbsUp, {.lastShown = daysAgo(100), .lastShownAtCount = 9}, 5, now, false, false).countAtLastPrompt, 5);
}

TEST(AppRating, OnePromptPerRunAndTheMilestoneGivesWayToOtherInterruptions) {
  EXPECT_FALSE(decideAppRating(M::thumbsUp, {}, 4, now, true, false).prompt);
  EXPECT_FALSE(decideAppRating(M::milestone, {}, 4, now, false, true).prompt);
  EXPECT_TRUE(decideAppRating(M::share, {.shareCount = 2}, 4, now, false, true).prompt);
  EXPECT_EQ(appRatingWholeDays(now + std::chrono::hours(30), now), -1);
}

}  // namespace
}  // namespace tess::app
