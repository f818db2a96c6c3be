#pragma once
// When a pleased moment (a share, a thumbs-up, a milestone of finished notes) may ask for the
// system's rating prompt: rare, never after a review, paused after a bad experience.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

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

struct Note;
// The finished notes of a list as the home list groups them: completed and not failed.
std::int64_t successfulNoteCount(const std::vector<Note>& notes);

// The platform's store-review facility: its own prompt (shown or not at its discretion) and the
// app's store page.
struct StoreReviewFacility {
  std::function<Future<bool>()> isAvailable;
  std::function<Future<void>()> requestReview;
  std::function<Future<void>()> openStoreListing;
};
// By default the device's "tessivane/store_review" channel.
extern const Provider<StoreReviewFacility> storeReviewFacilityProvider;
// The number of finished notes in the home list as loaded (the app binds it to the list).
extern const Provider<std::function<std::int64_t()>> appRatingSuccessfulNotesProvider;

// Asks for the rating prompt at pleased moments and keeps what the decision needs in the device's
// preferences. Its state: a prompt was asked for in this run.
class SimpleAppRatingController : public Notifier<bool> {
 public:
  bool build() override { return false; }

  // source: "note_share" or "learning_content_share".
  Future<void> requestRatingAfterShareIfEligible(std::string source);
  // source: "thumbs_up_summary", "thumbs_up_transcript" or "thumbs_up_diarization".
  Future<void> requestRatingAfterThumbsUpIfEligible(std::string source);
  Future<void> requestRatingAtMilestoneIfEligible();
  Future<void> recordSuccessfulShare();
  Future<void> recordNegativeSignal();
  Future<void> openStoreListingFromSettings();

  // The stored values (unreadable time stamps count as absent).
  AppRatingPrefs storedPrefs();

 private:
  Future<void> request(AppRatingMoment moment, std::string source);
  void askSystemPrompt();
};
extern const NotifierProvider<SimpleAppRatingController> simpleAppRatingControllerProvider;

}  // namespace tess::app
