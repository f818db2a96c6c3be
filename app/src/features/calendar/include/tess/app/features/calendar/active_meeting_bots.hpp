#pragma once
// The one live list of the signed-in user's meeting bots with its four operations (dispatch, stop,
// retry, dismiss), and the road from a pasted meeting link to a dispatched bot.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/features/calendar/meeting_bot_state.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class FirebaseFunctionsService;

class ActiveMeetingBots {
 public:
  struct Dependencies {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    std::function<void(const std::string& name, nlohmann::json params)> logEvent;
    std::function<void(const std::string& message)> showError;
    // "Couldn't dismiss the session. Please try again." in the app's language.
    std::string dismissFailedMessage = "Couldn't dismiss the session. Please try again.";
  };

  explicit ActiveMeetingBots(Dependencies deps) : deps_(std::move(deps)) {}

  // The list: newest first, without dismissed and cleanly finished bots.
  const std::vector<MeetingBotState>& bots() const { return bots_; }
  int addListener(std::function<void()> listener);
  void removeListener(int token) { listeners_.erase(token); }

  // A snapshot of the user's "meeting_bots" documents, in the query's order (newest first).
  void applySnapshot(const std::vector<nlohmann::json>& documents);
  // Signed out: the list empties at once.
  void clear();

  // The first listed bot, whatever its status, for the same meeting (query and fragment ignored).
  std::optional<MeetingBotState> botForMeetingUrl(const std::string& meetingUrl) const;

  Future<DispatchBotResult> dispatchBot(std::string title, std::string meetingUrl, std::optional<std::string> calendarEventId = {},
                                        bool force = false, std::optional<std::string> lang = {});
  Future<bool> stopBot(std::string botId);
  // A new bot for the same meeting in place of this one.
  Future<DispatchBotResult> retryBot(MeetingBotState bot);
  // Removes the bot at once; it comes back in its place when the back end refuses.
  Future<bool> dismissBot(std::string botId);

 private:
  void publish(std::vector<MeetingBotState> bots);
  void rollback(const std::string& botId, const std::optional<MeetingBotState>& remembered);
  void log(const std::string& name, nlohmann::json params);

  Dependencies deps_;
  std::vector<MeetingBotState> bots_;
  std::set<std::string> locallyDismissed_;
  std::map<int, std::function<void()>> listeners_;
  int nextToken_ = 0;
};

struct MeetingBotPreflight {
  // Whether the calling screen part is still shown.
  std::function<bool()> mounted;
  // Asks for data-protection consent for the feature key "meeting_bot"; true when given.
  std::function<Future<bool>()> requestConsent;
  // The user's output-language code.
  std::string outputLanguage;
  // The calendar event the bot is sent for, when sent from one (the bot is then linked to it).
  std::optional<std::string> calendarEventId;
  // Selects the home screen's notes tab, where the new bot's card shows.
  std::function<void()> showNotesTab;
  std::function<void(const std::string& name, nlohmann::json params)> logEvent;
};

// The one road from a meeting link to a dispatched bot: refuses a second bot for a meeting whose
// bot is still active, asks for consent, then dispatches.
Future<MeetingBotDispatchOutcome> dispatchMeetingBotWithPreflight(std::string rawText, ActiveMeetingBots& bots,
                                                                  MeetingBotPreflight preflight);

}  // namespace tess::app
