#pragma once
// The one holder of the calendar state: the user's connected calendars, which one the calendar tab
// shows and its events of today; the connect flow through the provider's consent page, the
// authorisation return, disconnecting, the supported providers and the per-event auto-join choice.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/features/calendar/calendar_records.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class FirebaseFunctionsService;

enum class CalendarIntegrationStatus { active, processing, needsReconnect, noIntegrations };

struct CalendarIntegrationState {
  CalendarIntegrationStatus status = CalendarIntegrationStatus::noIntegrations;
  std::vector<Integration> integrations;
  std::vector<CalendarEvent> events;
  bool operator==(const CalendarIntegrationState&) const = default;
};

// The preference keys of the calendar tab's choice and of the authorisation under way.
inline constexpr const char* kSelectedCalendarIntegrationKey = "selected_calendar_integration_id";
inline constexpr const char* kPendingCalendarConnectKey = "pending_calendar_connect_provider";

class CalendarController {
 public:
  struct Dependencies {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    // The signed-in user's id; none when signed out.
    std::function<std::optional<std::string>()> userId;
    // Preferences: read a key, write a value (none removes the key).
    std::function<std::optional<std::string>(const std::string& key)> readPref;
    std::function<void(const std::string& key, const std::optional<std::string>& value)> writePref;
    std::function<void(const std::string& name, nlohmann::json params)> logEvent;
    std::function<void(const std::string& message)> showSuccess;
    std::function<void(const std::string& message)> showError;
    // Opens a link in the external browser; true when it opened.
    std::function<Future<bool>(std::string url)> openExternal;
    // Asked one second after a reload that found an active calendar.
    std::function<void()> requestNotificationPermission;
    // "Now showing <name>" and the generic error text, in the app's language.
    std::function<std::string(const std::string& name)> nowShowingMessage;
    std::string generalErrorMessage = "An error occurred";
  };

  explicit CalendarController(Dependencies deps);

  // The current state; none until the first reload succeeded.
  const std::optional<CalendarIntegrationState>& state() const { return state_; }
  std::optional<std::string> selectedIntegrationId() const;
  // The user's choice of the calendar the tab shows (stored; the next reload loads its events).
  void selectIntegration(const std::string& id) { select(id); }
  std::optional<std::string> pendingProvider() const;
  // Listeners of every published state.
  int addListener(std::function<void()> listener);
  void removeListener(int token) { listeners_.erase(token); }

  // Reloads the integrations and the shown calendar's events; fails with "User not found" when
  // signed out. A failed listing keeps the state and the selection as they were.
  Future<CalendarIntegrationState> refresh();
  // Starts the authorisation with the provider; true when its consent page opened.
  Future<bool> connectToProvider(std::string provider);
  // Applies the outcome that the authorisation's return link reports.
  Future<void> setCalendarNewConnection(bool success, std::optional<std::string> failureReason,
                                        std::optional<std::string> integrationId);
  Future<bool> disconnectCalendar(std::string integrationId);
  // The ids of the current state's active integrations.
  std::set<std::string> activeIntegrationIds() const;
  // While an authorisation is under way: an active integration of the pending provider that is
  // not among `known`, once the back end lists one (asked without the listing's analytics, as
  // this is asked again and again); none while there is none, or no authorisation is under way.
  Future<std::optional<std::string>> newlyConnectedIntegration(std::set<std::string> known);
  // The providers of the first successful answer (a failed answer is asked again next time).
  Future<std::vector<CalendarProvider>> getSupportedProviders();
  // Shows the choice at once and rolls it back when the latest request for the event fails.
  Future<bool> toggleEventAutoJoin(std::string eventId, bool value);

  // The window of today's events: local midnight and exactly 24 hours later, in UTC.
  static std::pair<DateTime, DateTime> todaysWindow(DateTime now);

 private:
  Future<std::vector<CalendarEvent>> loadEvents(std::string integrationId);
  std::optional<Integration> promote(const std::vector<Integration>& active, const std::optional<std::string>& integrationId,
                                     const std::string& provider, const std::string& source);
  void select(const std::optional<std::string>& id);
  void setPending(const std::optional<std::string>& provider);
  void publish(CalendarIntegrationState state);
  void log(const std::string& name, nlohmann::json params = nlohmann::json::object());

  Dependencies deps_;
  std::optional<CalendarIntegrationState> state_;
  std::set<std::string> knownActiveIntegrationIds_;
  std::optional<std::pair<std::optional<std::string>, std::string>> deferredPromotion_;  // (integration id, provider)
  std::optional<std::vector<CalendarProvider>> supportedProviders_;
  std::map<std::string, int> autoJoinRequestCounters_;
  std::map<int, std::function<void()>> listeners_;
  int nextToken_ = 0;
};

}  // namespace tess::app
