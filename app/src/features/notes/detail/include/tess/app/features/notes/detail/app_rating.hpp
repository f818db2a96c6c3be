#pragma once
// When a pleased moment (a share, a thumbs-up, a milestone of finished notes) may ask for the
// system's rating prompt: rare, never after a review, paused after a bad experience.
#include <chrono>
#include <cstdint>
#include <optional>

namespace tess::app {

using AppRatingClock = std::chrono::system_clock;

// What the decision reads from the device's preferences (unreadable time stamps are absent).
struct AppRatingPrefs {
  bool userWroteReview = false;
  std::optional<AppRatingClock::time_point> lastNegativeSignal;
  std::optional<AppRatingClock::time_point> lastShown;
  std::int64_t lastShownAtCount = 0;
  std::int64_t shareCount = 0;
};

enum class AppRatingMoment { share, thumbsUp, milestone };

struct AppRatingDecision {
  bool prompt = false;
  // What to store when prompting.
  std::optional<std::int64_t> countAtLastPrompt;
  bool resetShareCount = false;
};

// Whole days since `from` (a time in the future gives 0 or fewer).
std::int64_t appRatingWholeDays(AppRatingClock::time_point from, AppRatingClock::time_point now);
bool appRatingEligible(const AppRatingPrefs& p, AppRatingClock::time_point now);
bool appRatingTimeReset(const AppRatingPrefs& p, AppRatingClock::time_point now);

// `askedThisRun`: a prompt was already asked for in this run; `interruptShown`: another
// interruption was shown in this run (only the milestone gives way to it).
AppRatingDecision decideAppRating(AppRatingMoment moment, const AppRatingPrefs& p, std::int64_t successfulNotes,
                                  AppRatingClock::time_point now, bool askedThisRun, bool interruptShown);

}  // namespace tess::app
