/*
 * Decides when the user may be asked to rate the app, and carries out the asking. Each trigger (a
 * share, a thumbs-up or a note-count milestone) goes through one coroutine that reads the stored
 * history and the note count and hands them to a pure decision function. On a yes it marks the run
 * as asked, calls the platform's review channel and stores when and at which count the user was
 * asked, which holds back later prompts. Shares and negative signals are recorded by separate
 * calls that only write preferences, and the next decision reads them.
 */
#include "tess/app/features/notes/detail/app_rating.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/app_rating_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/session_flags.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/providers/note_buckets.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

namespace {
// Matched exactly, not as thresholds: a count that goes from 3 straight to 5 between two checks
// does not trigger the milestone at 4.
constexpr std::int64_t kMilestones[] = {4, 15, 40, 80, 150};

constexpr const char* kWroteReview = "app_rating_user_wrote_review";
constexpr const char* kNegativeSignal = "app_rating_last_negative_signal_ts";
constexpr const char* kLastShown = "app_rating_last_shown_timestamp";
constexpr const char* kLastShownAtCount = "app_rating_last_shown_at_count";
constexpr const char* kShareCount = "app_rating_share_count";

AppRatingClock::time_point toTimePoint(const DateTime& t) {
  return AppRatingClock::time_point(std::chrono::microseconds(t.microsecondsSinceEpoch));
}

// Stored as local ISO-8601 text without a zone; an unreadable value is absent.
std::optional<AppRatingClock::time_point> readStamp(const PreferencesStore& store, const char* key) {
  auto text = store.getString(key);
  if (!text) return std::nullopt;
  auto parsed = tryParseIso8601(*text);
  if (!parsed) return std::nullopt;
  return toTimePoint(*parsed);
}

std::string nowStamp() { return DateTime::now().toLocal().toIso8601String(); }

// A reply that is not a boolean, null included, counts as false, so an unexpected answer to
// "isAvailable" means no prompt is requested.
Future<bool> askChannel(const std::string& method) {
  return ui::MethodChannel("tessivane/store_review")
      .invokeMethod(method, nlohmann::json::object())
      .then([](const nlohmann::json& r) { return r.is_boolean() && r.get<bool>(); });
}
}  // namespace

// Counts elapsed 24-hour periods, not calendar dates, and drops the remainder: 13 days and 23
// hours give 13. A stamp later than `now` gives zero or a negative number, which the eligibility
// test treats as recent.
std::int64_t appRatingWholeDays(AppRatingClock::time_point from, AppRatingClock::time_point now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - from).count();
  return micros / 86'400'000'000LL;
}

// These limits hold for all three moments and the 90-day reset does not lift them. The bounds are
// inclusive: a prompt is possible again from day 7 after a negative signal and from day 14 after
// the last prompt.
bool appRatingEligible(const AppRatingPrefs& p, AppRatingClock::time_point now) {
  if (p.userWroteReview) return false;
  if (p.lastNegativeSignal && appRatingWholeDays(*p.lastNegativeSignal, now) < 7) return false;
  if (p.lastShown && appRatingWholeDays(*p.lastShown, now) < 14) return false;
  return true;
}

// False when no prompt was ever shown, so a new user has to meet the count rules.
bool appRatingTimeReset(const AppRatingPrefs& p, AppRatingClock::time_point now) {
  return p.lastShown && appRatingWholeDays(*p.lastShown, now) >= 90;
}

AppRatingDecision decideAppRating(AppRatingMoment moment, const AppRatingPrefs& p, std::int64_t notes,
                                  AppRatingClock::time_point now, bool askedThisRun, bool interruptShown) {
  AppRatingDecision no;
  if (askedThisRun) return no;
  if (moment == AppRatingMoment::milestone && interruptShown) return no;
  // The cheap refusals come first; what follows may assume that no quiet period is running.
  if (!appRatingEligible(p, now)) return no;
  const bool reset = appRatingTimeReset(p, now);
  AppRatingDecision yes{.prompt = true};
  // Share and milestone store the count only when it rises; a thumbs-up always stores it.
  if (p.lastShownAtCount < notes) yes.countAtLastPrompt = notes;
  switch (moment) {
    case AppRatingMoment::share:
      // The reset does not waive these minimums; it only lifts the next test, that the note count
      // has grown since the last prompt.
      if (notes < 4 || p.shareCount < 2) return no;
      if (p.lastShownAtCount >= notes && !reset) return no;
      yes.resetShareCount = true;
      return yes;
    case AppRatingMoment::thumbsUp:
      if (notes < 4) return no;
      // At least two more notes are needed since the last prompt: with 6 stored, 7 notes are
      // refused (7 < 8) and 8 pass.
      if (notes < p.lastShownAtCount + 2 && !reset) return no;
      // May lower the stored count when notes have gone since. It also guarantees a value, which
      // the thumbs-up branch of `request` dereferences without a check.
      yes.countAtLastPrompt = notes;
      return yes;
    case AppRatingMoment::milestone: {
      const bool milestone = std::find(std::begin(kMilestones), std::end(kMilestones), notes) != std::end(kMilestones);
      // With 15 notes and 4 stored the prompt is due; once 15 is stored, the same milestone stays
      // quiet. After a reset neither half matters, so a count such as 23 passes too.
      if ((!milestone || p.lastShownAtCount >= notes) && !reset) return no;
      return yes;
    }
  }
  return no;
}

// ---- the controller ----

std::int64_t successfulNoteCount(const std::vector<Note>& notes) {
  return std::int64_t(groupIntoBuckets(notes, DateTime::now()).successfulCount());
}

const Provider<StoreReviewFacility> storeReviewFacilityProvider(
    [](Ref&) {
      return StoreReviewFacility{
          .isAvailable = [] { return askChannel("isAvailable"); },
          .requestReview = [] { return askChannel("requestReview").then([](bool) {}); },
          .openStoreListing = [] { return askChannel("openStoreListing").then([](bool) {}); },
      };
    },
    {.name = "storeReviewFacilityProvider"});

// The default count of 0 keeps share and thumbs-up prompts off, since both need 4 notes, until the
// provider is overridden.
const Provider<std::function<std::int64_t()>> appRatingSuccessfulNotesProvider(
    [](Ref&) -> std::function<std::int64_t()> { return [] { return std::int64_t(0); }; },
    {.name = "appRatingSuccessfulNotesProvider"});

const NotifierProvider<SimpleAppRatingController> simpleAppRatingControllerProvider(
    {.name = "simpleAppRatingControllerProvider"});

AppRatingPrefs SimpleAppRatingController::storedPrefs() {
  const PreferencesStore& store = ref().read(sharedPrefsServiceProvider)->store();
  return AppRatingPrefs{.userWroteReview = store.getBool(kWroteReview).value_or(false),
                        .lastNegativeSignal = readStamp(store, kNegativeSignal),
                        .lastShown = readStamp(store, kLastShown),
                        .lastShownAtCount = store.getInt(kLastShownAtCount).value_or(0),
                        .shareCount = store.getInt(kShareCount).value_or(0)};
}

// Fire and forget: callers go on without learning whether a prompt appeared. Failures are reported
// in both forms, thrown during the call or delivered through the future, so none reaches the
// caller.
void SimpleAppRatingController::askSystemPrompt() {
  const StoreReviewFacility facility = ref().read(storeReviewFacilityProvider);
  auto report = [](std::exception_ptr e) { recordError(e, {}, "Failed to request the system rating prompt"); };
  try {
    facility.isAvailable()
        .then([facility](bool available) { return available ? facility.requestReview() : Future<void>::value(); })
        .catchError(report)
        .ignore();
  } catch (...) {
    report(std::current_exception());
  }
}

// `self` keeps the controller alive while the coroutine is suspended. `state()` tells whether this
// run has already asked.
Future<void> SimpleAppRatingController::request(AppRatingMoment moment, std::string source) {
  auto self = std::static_pointer_cast<SimpleAppRatingController>(shared_from_this());
  auto& interrupt = ref().read(sessionInterruptShownProvider.notifier());
  const std::int64_t notes = ref().read(appRatingSuccessfulNotesProvider)();
  const AppRatingDecision decision =
      decideAppRating(moment, storedPrefs(), notes, toTimePoint(DateTime::now()), state(), ref().read(sessionInterruptShownProvider));
  // A refusal leaves no trace: nothing is stored or logged, and the run's one prompt is still
  // available.
  if (!decision.prompt) co_return;
  // The run's one prompt is taken before any write: a second pleased moment while the writes
  // are pending sees it and stays quiet.
  setState(true);
  interrupt.markShown();
  auto sink = ref().read(noteDetailEventSinkProvider);
  auto prefs = ref().read(sharedPrefsServiceProvider);
  PreferencesStore& store = prefs->store();
  // Here both writes finish before the prompt is requested, so a write that throws prevents both
  // the event and the prompt. The other moments ask first and store afterwards.
  if (moment == AppRatingMoment::thumbsUp) {
    auto count = store.setInt(kLastShownAtCount, *decision.countAtLastPrompt);
    co_await count;
    auto stamp = store.setString(kLastShown, nowStamp());
    co_await stamp;
    sink(AppRatingEvents::ratingPromptRequested(source));
    self->askSystemPrompt();
    co_return;
  }
  if (moment == AppRatingMoment::share) sink(AppRatingEvents::shareTriggered(source));
  askSystemPrompt();
  sink(AppRatingEvents::ratingPromptRequested(source));
  if (decision.countAtLastPrompt) {
    auto count = store.setInt(kLastShownAtCount, *decision.countAtLastPrompt);
    co_await count;
  }
  // Stored even if the platform had no prompt available, so the 14-day pause runs from the
  // request.
  auto stamp = store.setString(kLastShown, nowStamp());
  co_await stamp;
  // The next share prompt then needs two newly recorded shares.
  if (decision.resetShareCount) {
    auto reset = store.setInt(kShareCount, 0);
    co_await reset;
  }
}

Future<void> SimpleAppRatingController::requestRatingAfterShareIfEligible(std::string source) {
  return request(AppRatingMoment::share, std::move(source));
}

Future<void> SimpleAppRatingController::requestRatingAfterThumbsUpIfEligible(std::string source) {
  return request(AppRatingMoment::thumbsUp, std::move(source));
}

Future<void> SimpleAppRatingController::requestRatingAtMilestoneIfEligible() {
  return request(AppRatingMoment::milestone, "note_detail_page");
}

// Asking for a rating after a share does not count that share; this call does, and its write must
// land first for the share to be included.
Future<void> SimpleAppRatingController::recordSuccessfulShare() {
  PreferencesStore& store = ref().read(sharedPrefsServiceProvider)->store();
  return store.setInt(kShareCount, store.getInt(kShareCount).value_or(0) + 1).then([](bool) {});
}

// Replaces the earlier stamp, so the quiet period restarts: signals on day 0 and day 5 hold
// prompts back until day 12.
Future<void> SimpleAppRatingController::recordNegativeSignal() {
  return ref().read(sharedPrefsServiceProvider)->store().setString(kNegativeSignal, nowStamp()).then([](bool) {});
}

Future<void> SimpleAppRatingController::openStoreListingFromSettings() {
  ref().read(noteDetailEventSinkProvider)(SettingsEvents::rateAppClicked());
  auto prefs = ref().read(sharedPrefsServiceProvider);
  const StoreReviewFacility facility = ref().read(storeReviewFacilityProvider);
  // Written before the listing opens, so `appRatingEligible` refuses every later prompt even if
  // the opening fails.
  auto wrote = prefs->store().setBool(kWroteReview, true);
  co_await wrote;
  try {
    auto opening = facility.openStoreListing();
    co_await opening;
  } catch (...) {
    recordError(std::current_exception(), {}, "Failed to open the store listing from Settings");
  }
}

}  // namespace tess::app
