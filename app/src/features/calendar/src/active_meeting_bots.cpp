/*
 * Holds the list of meeting bots the cards show, and changes it from two sides: document snapshots
 * replace it, while the user's dismissals and successful retries take a bot out ahead of them.
 * Both sides end in publish, which swaps the list and calls the listeners. They share
 * locallyDismissed_: each snapshot is filtered by its ids, so a bot hidden here stays hidden until
 * a rollback takes its id out. The back-end calls turn standard exceptions into result values. The
 * free function at the end puts the duplicate check and the consent question before a dispatch.
 */
#include "tess/app/features/calendar/active_meeting_bots.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/app_actions.hpp"

namespace tess::app {

// The counter is raised before use, so a new listener gets its own key even after earlier ones
// were removed.
int ActiveMeetingBots::addListener(std::function<void()> listener) {
  listeners_[++nextToken_] = std::move(listener);
  return nextToken_;
}

void ActiveMeetingBots::publish(std::vector<MeetingBotState> bots) {
  bots_ = std::move(bots);
  // Iterates over a copy because a listener may add or remove listeners while it runs. One removed
  // during the round is still called in that round.
  auto listeners = listeners_;
  for (auto& [token, listener] : listeners) listener();
}

void ActiveMeetingBots::log(const std::string& name, nlohmann::json params) {
  if (deps_.logEvent) deps_.logEvent(name, std::move(params));
}

void ActiveMeetingBots::applySnapshot(const std::vector<nlohmann::json>& documents) {
  publish(liveMeetingBots(documents, std::vector<std::string>(locallyDismissed_.begin(), locallyDismissed_.end())));
}

// The locally dismissed ids stay, so the next snapshot is still filtered by them.
void ActiveMeetingBots::clear() { publish({}); }

// Returns the first match in list order whatever its status; a caller that cares only about
// running bots must check that itself.
std::optional<MeetingBotState> ActiveMeetingBots::botForMeetingUrl(const std::string& meetingUrl) const {
  for (const auto& bot : bots_) {
    if (meetingUrlsMatch(bot.meetingUrl, meetingUrl)) return bot;
  }
  return std::nullopt;
}

Future<DispatchBotResult> ActiveMeetingBots::dispatchBot(std::string title, std::string meetingUrl,
                                                         std::optional<std::string> calendarEventId, bool force,
                                                         std::optional<std::string> lang) {
  const std::string source = calendarEventId ? "calendar" : "ad_hoc";
  log("meeting_bot_send_button_pressed", {{"source", source}});
  try {
    auto pending = deps_.functions->dispatchMeetingBot(meetingUrl, title, calendarEventId, lang, force);
    DispatchMeetingBotResponse answer = co_await pending;
    // Success without a bot id does not count: it falls through and, with no error or code, is
    // logged as "Unknown error" and returned as failed.
    if (answer.success && answer.botId) {
      log("meeting_bot_dispatched", {{"bot_id", *answer.botId}, {"source", source}});
      co_return DispatchBotResult::success;
    }
    if (answer.errorCode == "already-exists") {
      // A meeting link's query can carry its passcode.
      log("meeting_bot_already_active", {{"meeting_url", meetingUrlWithoutQuery(meetingUrl)}});
      co_return DispatchBotResult::duplicate;
    }
    const std::string error = answer.error ? *answer.error : answer.errorCode ? *answer.errorCode : "Unknown error";
    log("meeting_bot_dispatch_failed", {{"error", error}, {"source", source}});
    // The result follows the code alone, while the log prefers the error text: an answer with both
    // logs the text and still gives limitReached.
    co_return answer.errorCode == "TIER_LIMIT_REACHED" ? DispatchBotResult::limitReached : DispatchBotResult::failed;
  } catch (const std::exception& e) {
    log("meeting_bot_dispatch_failed", {{"error", e.what()}, {"source", source}});
  }
  co_return DispatchBotResult::failed;
}

// Leaves bots_ untouched; the card changes with the next snapshot.
Future<bool> ActiveMeetingBots::stopBot(std::string botId) {
  try {
    auto pending = deps_.functions->stopMeetingBot(botId);
    NoteOperationResponse answer = co_await pending;
    if (answer.success) log("meeting_bot_stopped", {{"bot_id", botId}});
    co_return answer.success;
  } catch (const std::exception& e) {
    log("meeting_bot_stop_failed", {{"bot_id", botId}, {"error", e.what()}});
  }
  co_return false;
}

Future<DispatchBotResult> ActiveMeetingBots::retryBot(MeetingBotState bot) {
  const std::string url = bot.meetingUrl.value_or("");
  if (url.find_first_not_of(" \t\r\n") == std::string::npos) co_return DispatchBotResult::failed;
  log("meeting_bot_retry_button_pressed", {{"bot_id", bot.id}});
  auto pending = dispatchBot(bot.meetingTitle.value_or(""), url, bot.calendarEventId, true);
  const DispatchBotResult result = co_await pending;
  // Any other result keeps the old card, so the user can retry again.
  if (result == DispatchBotResult::success) {
    locallyDismissed_.insert(bot.id);
    std::vector<MeetingBotState> rest;
    // Reads bots_ after the await, as a snapshot may have replaced it meanwhile.
    for (const auto& b : bots_)
      if (b.id != bot.id) rest.push_back(b);
    publish(std::move(rest));
  }
  co_return result;
}

void ActiveMeetingBots::rollback(const std::string& botId, const std::optional<MeetingBotState>& remembered) {
  // Comes before the early returns, so later snapshots can show the bot again even when there is
  // nothing to put back.
  locallyDismissed_.erase(botId);
  if (!remembered) return;
  for (const auto& b : bots_)
    if (b.id == botId) return;  // a snapshot brought it back already
  auto bots = bots_;
  bots.push_back(*remembered);
  std::stable_sort(bots.begin(), bots.end(), [](const MeetingBotState& a, const MeetingBotState& b) {
    // Newest first; a bot without a creation time counts as the oldest. Times 300, none, 500
    // become 500, 300, none.
    const auto at = a.createdAt ? a.createdAt->microsecondsSinceEpoch : std::numeric_limits<std::int64_t>::min();
    const auto bt = b.createdAt ? b.createdAt->microsecondsSinceEpoch : std::numeric_limits<std::int64_t>::min();
    return at > bt;
  });
  publish(std::move(bots));
}

Future<bool> ActiveMeetingBots::dismissBot(std::string botId) {
  std::optional<MeetingBotState> remembered;
  std::vector<MeetingBotState> rest;
  for (const auto& b : bots_) {
    if (b.id == botId && !remembered) {
      remembered = b;
    } else {
      rest.push_back(b);
    }
  }
  // Must precede the call: a snapshot arriving while it runs would otherwise bring the card back.
  locallyDismissed_.insert(botId);
  publish(std::move(rest));
  std::string error;
  try {
    auto pending = deps_.functions->dismissMeetingBot(botId);
    NoteOperationResponse answer = co_await pending;
    if (answer.success) {
      log("meeting_bot_dismissed", {{"bot_id", botId}});
      co_return true;
    }
    error = "dismissMeetingBot returned success=false";
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reached by a refusal and by an exception alike.
  rollback(botId, remembered);
  log("meeting_bot_dismiss_failed", {{"bot_id", botId}, {"error", error}});
  if (deps_.showError) deps_.showError(deps_.dismissFailedMessage);
  co_return false;
}

// `bots` is used again after the consent question, so it must outlive the whole run.
Future<MeetingBotDispatchOutcome> dispatchMeetingBotWithPreflight(std::string rawText, ActiveMeetingBots& bots,
                                                                  MeetingBotPreflight preflight) {
  const std::string link = extractMeetingUrl(rawText);
  auto existing = bots.botForMeetingUrl(link);
  // A failed or finished bot with the same link does not block a new one.
  if (existing && isActiveSession(existing->status)) {
    if (preflight.logEvent) preflight.logEvent("meeting_bot_already_active", {{"meeting_url", meetingUrlWithoutQuery(link)}});
    co_return MeetingBotDispatchOutcome::duplicate;
  }
  if (preflight.mounted && !preflight.mounted()) co_return MeetingBotDispatchOutcome::consentDenied;
  if (preflight.requestConsent) {
    auto asking = preflight.requestConsent();
    const bool given = co_await asking;
    if (!given) co_return MeetingBotDispatchOutcome::consentDenied;
  }
  if (preflight.logEvent) preflight.logEvent("create_button_pressed", {{"type", "meeting_bot"}});
  // Sent without force, so the back end can still report a duplicate that the local list did not
  // hold.
  auto pending = bots.dispatchBot(meetingBotDefaultTitle(link), link, preflight.calendarEventId, false, preflight.outputLanguage);
  const DispatchBotResult result = co_await pending;
  switch (result) {
    case DispatchBotResult::success:
      if (preflight.showNotesTab) preflight.showNotesTab();
      co_return MeetingBotDispatchOutcome::success;
    case DispatchBotResult::limitReached: co_return MeetingBotDispatchOutcome::limitReached;
    case DispatchBotResult::duplicate: co_return MeetingBotDispatchOutcome::duplicate;
    case DispatchBotResult::failed: break;
  }
  co_return MeetingBotDispatchOutcome::failed;
}

}  // namespace tess::app
