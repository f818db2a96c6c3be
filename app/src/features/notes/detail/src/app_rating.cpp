#include "tess/app/features/notes/detail/app_rating.hpp"

#include <algorithm>

namespace tess::app {

namespace {
constexpr std::int64_t kMilestones[] = {4, 15, 40, 80, 150};
}

std::int64_t appRatingWholeDays(AppRatingClock::time_point from, AppRatingClock::time_point now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - from).count();
  return micros / 86'400'000'000LL;
}

bool appRatingEligible(const AppRatingPrefs& p, AppRatingClock::time_point now) {
  if (p.userWroteReview) return false;
  if (p.lastNegativeSignal && appRatingWholeDays(*p.lastNegativeSignal, now) < 7) return false;
  if (p.lastShown && appRatingWholeDays(*p.lastShown, now) < 14) return false;
  return true;
}

bool appRatingTimeReset(const AppRatingPrefs& p, AppRatingClock::time_point now) {
  return p.lastShown && appRatingWholeDays(*p.lastShown, now) >= 90;
}

AppRatingDecision decideAppRating(AppRatingMoment moment, const AppRatingPrefs& p, std::int64_t notes,
                                  AppRatingClock::time_point now, bool askedThisRun, bool interruptShown) {
  AppRatingDecision no;
  if (askedThisRun) return no;
  if (moment == AppRatingMoment::milestone && interruptShown) return no;
  if (!appRatingEligible(p, now)) return no;
  const bool reset = appRatingTimeReset(p, now);
  AppRatingDecision yes{.prompt = true};
  // Share and milestone store the count only when it rises; a thumbs-up always stores it.
  if (p.lastShownAtCount < notes) yes.countAtLastPrompt = notes;
  switch (moment) {
    case AppRatingMoment::share:
      if (notes < 4 || p.shareCount < 2) return no;
      if (p.lastShownAtCount >= notes && !reset) return no;
      yes.resetShareCount = true;
      return yes;
    case AppRatingMoment::thumbsUp:
      if (notes < 4) return no;
      if (notes < p.lastShownAtCount + 2 && !reset) return no;
      yes.countAtLastPrompt = notes;
      return yes;
    case AppRatingMoment::milestone: {
      const bool milestone = std::find(std::begin(kMilestones), std::end(kMilestones), notes) != std::end(kMilestones);
      if ((!milestone || p.lastShownAtCount >= notes) && !reset) return no;
      return yes;
    }
  }
  return no;
}

}  // namespace tess::app
