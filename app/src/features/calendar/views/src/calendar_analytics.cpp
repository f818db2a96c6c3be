/*
 * Turns a calendar event's name and JSON parameters into a typed logging event and hands it to the
 * logging service. A table keyed by name holds one builder function per event, and the small
 * readers above it pull text, switches and integers out of the parameters without throwing on
 * absent keys. Both ways in, the sink made from a provider `Ref` and the direct call with a
 * container, look the name up first and then read the logging service. An unknown name goes to
 * error reporting instead of being thrown, so a mistyped event does not interrupt the screen that
 * logged it.
 */
#include "tess/app/features/calendar/views/calendar_analytics.hpp"

#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/calendar_events.hpp"
#include "tess/app/core/logging/events/meeting_bot_events.hpp"
#include "tess/app/core/logging/events/meeting_brief_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {

namespace calendar_analytics_detail {

using EventFields = nlohmann::json;

// Reads a parameter as text and never fails on its type: a string comes back without quotes,
// another value as its JSON text, so 5 gives "5" and true gives "true". An absent key, a null or
// parameters that are not an object give "". The `contains` check must come first, because
// indexing a const JSON object with an absent key is undefined.
std::string fieldText(const EventFields& p, const char* key) {
  if (!p.is_object() || !p.contains(key) || p[key].is_null()) return "";
  return p[key].is_string() ? p[key].get<std::string>() : p[key].dump();
}

// Keeps "not given" apart from "given but empty": an absent or null value gives none, while an
// empty string comes back as an empty string. Used for the event fields that may be left out, such
// as "error_code".
std::optional<std::string> optionalFieldText(const EventFields& p, const char* key) {
  if (!p.is_object() || !p.contains(key) || p[key].is_null()) return std::nullopt;
  return fieldText(p, key);
}

// A switch given as a boolean or as its text ("true").
bool fieldSwitch(const EventFields& p, const char* key) {
  // Text other than exactly "true" counts as off, and so do numbers and null: "True" and 1 both
  // give false.
  if (!p.is_object() || !p.contains(key)) return false;
  if (p[key].is_boolean()) return p[key].get<bool>();
  return p[key].is_string() && p[key].get<std::string>() == "true";
}

// Gives none for text, even for digits: "3" is not read as 3. A fractional number is cut to its
// whole part, so 2.7 gives 2.
std::optional<std::int64_t> optionalFieldInteger(const EventFields& p, const char* key) {
  if (!p.is_object() || !p.contains(key) || !p[key].is_number()) return std::nullopt;
  return p[key].get<std::int64_t>();
}

using EventBuilder = LoggingEvent (*)(const EventFields&);

// The table of known events. It is a local static, so it is built once, on the first call, and
// shared by later lookups. The lambdas capture nothing, which is what lets them be stored as plain
// function pointers; a builder that captures would not compile here.
const std::map<std::string, EventBuilder>& builders() {
  static const std::map<std::string, EventBuilder> table{
      {"calendar_change_confirmed", [](const EventFields& p) { return CalendarEvents::changeCalendarConfirmed(fieldText(p, "integration_id")); }},
      {"calendar_icon_dismissed", [](const EventFields&) { return CalendarEvents::calendarIconDismissed(); }},
      {"calendar_reconnect_promoted",
       [](const EventFields& p) {
         return CalendarEvents::calendarReconnectPromoted(fieldText(p, "provider"), fieldText(p, "integration_id"), fieldText(p, "source"));
       }},
      {"calendar_reconnect_promotion_skipped",
       [](const EventFields& p) {
         return CalendarEvents::calendarReconnectPromotionSkipped(fieldText(p, "provider"), fieldText(p, "reason"), fieldText(p, "source"));
       }},
      {"calendar_reminders_nudge_shown", [](const EventFields&) { return CalendarEvents::calendarRemindersNudgeShown(); }},
      {"calendar_reminders_nudge_tapped", [](const EventFields&) { return CalendarEvents::calendarRemindersNudgeTapped(); }},
      {"connect_to_provider_auth_url_failed",
       [](const EventFields& p) { return CalendarEvents::connectToProviderAuthUrlFailed(fieldText(p, "provider"), fieldText(p, "error")); }},
      {"connect_to_provider_auth_url_received",
       [](const EventFields& p) { return CalendarEvents::connectToProviderAuthUrlReceived(fieldText(p, "provider"), fieldText(p, "auth_url")); }},
      {"connect_to_provider_button_pressed",
       [](const EventFields& p) { return CalendarEvents::connectToProviderButtonPressed(fieldText(p, "provider")); }},
      {"create_button_pressed", [](const EventFields& p) { return NoteCreationEvents::createButtonPress(fieldText(p, "type")); }},
      {"disconnect_calendar_failed",
       [](const EventFields& p) { return CalendarEvents::disconnectCalendarFailed(fieldText(p, "error"), fieldText(p, "integration_id")); }},
      {"disconnect_calendar_success", [](const EventFields& p) { return CalendarEvents::disconnectCalendarSuccess(fieldText(p, "integration_id")); }},
      {"get_all_integrations_failed", [](const EventFields& p) { return CalendarEvents::getAllIntegrationsFailed(fieldText(p, "error")); }},
      {"get_all_integrations_success", [](const EventFields&) { return CalendarEvents::getAllIntegrationsSuccess(); }},
      {"get_calendar_events_failed", [](const EventFields& p) { return CalendarEvents::getCalendarEventsFailed(fieldText(p, "error")); }},
      {"get_supported_providers_failed", [](const EventFields& p) { return CalendarEvents::getSupportedProvidersFailed(fieldText(p, "error")); }},
      {"get_supported_providers_success", [](const EventFields&) { return CalendarEvents::getSupportedProvidersSuccess(); }},
      {"meeting_bot_already_active", [](const EventFields& p) { return MeetingBotEvents::meetingBotAlreadyActive(fieldText(p, "meeting_url")); }},
      {"meeting_bot_auto_join_toggle_failed",
       [](const EventFields& p) {
         // The error code is passed on as none when the caller gave none, unlike the error text,
         // which falls back to "".
         return MeetingBotEvents::meetingBotAutoJoinToggleFailed(fieldText(p, "event_id"), fieldText(p, "error"), optionalFieldText(p, "error_code"));
       }},
      {"meeting_bot_auto_join_toggled",
       [](const EventFields& p) { return MeetingBotEvents::meetingBotAutoJoinToggled(fieldText(p, "event_id"), fieldSwitch(p, "new_value")); }},
      {"meeting_bot_dismiss_button_pressed",
       [](const EventFields& p) { return MeetingBotEvents::meetingBotDismissButtonPressed(fieldText(p, "bot_id")); }},
      {"meeting_bot_dismiss_cancelled", [](const EventFields& p) { return MeetingBotEvents::meetingBotDismissCancelled(fieldText(p, "bot_id")); }},
      {"meeting_bot_dismiss_confirmed", [](const EventFields& p) { return MeetingBotEvents::meetingBotDismissConfirmed(fieldText(p, "bot_id")); }},
      {"meeting_bot_dismiss_failed",
       [](const EventFields& p) { return MeetingBotEvents::meetingBotDismissFailed(fieldText(p, "bot_id"), fieldText(p, "error")); }},
      {"meeting_bot_dismissed", [](const EventFields& p) { return MeetingBotEvents::meetingBotDismissed(fieldText(p, "bot_id")); }},
      {"meeting_bot_dispatch_failed",
       [](const EventFields& p) { return MeetingBotEvents::meetingBotDispatchFailed(fieldText(p, "error"), fieldText(p, "source")); }},
      {"meeting_bot_dispatched", [](const EventFields& p) { return MeetingBotEvents::meetingBotDispatched(fieldText(p, "bot_id"), fieldText(p, "source")); }},
      {"meeting_bot_retry_button_pressed",
       [](const EventFields& p) { return MeetingBotEvents::meetingBotRetryButtonPressed(fieldText(p, "bot_id")); }},
      {"meeting_bot_send_button_pressed", [](const EventFields& p) { return MeetingBotEvents::meetingBotSendButtonPressed(fieldText(p, "source")); }},
      {"meeting_bot_stop_button_pressed",
       [](const EventFields& p) { return MeetingBotEvents::meetingBotStopButtonPressed(fieldText(p, "bot_id"), fieldText(p, "status")); }},
      {"meeting_bot_stop_cancelled", [](const EventFields& p) { return MeetingBotEvents::meetingBotStopCancelled(fieldText(p, "bot_id")); }},
      {"meeting_bot_stop_confirmed", [](const EventFields& p) { return MeetingBotEvents::meetingBotStopConfirmed(fieldText(p, "bot_id")); }},
      {"meeting_bot_stop_failed", [](const EventFields& p) { return MeetingBotEvents::meetingBotStopFailed(fieldText(p, "bot_id"), fieldText(p, "error")); }},
      {"meeting_bot_stopped", [](const EventFields& p) { return MeetingBotEvents::meetingBotStopped(fieldText(p, "bot_id")); }},
      {"meeting_reminder_cta_tapped",
       [](const EventFields& p) { return MeetingBotEvents::meetingReminderCtaTapped(fieldText(p, "event_id"), fieldText(p, "cta")); }},
      {"meeting_reminder_fetch_failed",
       [](const EventFields& p) {
         return MeetingBotEvents::meetingReminderFetchFailed(fieldText(p, "event_id"), optionalFieldText(p, "error"), optionalFieldText(p, "error_code"));
       }},
      {"meeting_reminder_sheet_opened",
       [](const EventFields& p) {
         // The names read here must match the keys the caller puts in its parameters: a misspelt
         // key raises no error, it just yields "", false or none.
         return MeetingBotEvents::meetingReminderSheetOpened(fieldText(p, "event_id"), fieldText(p, "source"), fieldSwitch(p, "has_meeting_url"),
                                                             optionalFieldText(p, "conference_type"));
       }},
      {"mobile_meeting_brief_viewed",
       [](const EventFields& p) {
         // A brief logged without a citation count, or with one that is not a number, is reported
         // with 0 citations.
         return MeetingBriefEvents::meetingBriefViewed(fieldText(p, "event_id"), fieldSwitch(p, "has_citations"),
                                                      optionalFieldInteger(p, "citation_count").value_or(0), fieldText(p, "language"));
       }},
      {"note_detail_arrived",
       [](const EventFields& p) { return NoteEvents::noteDetailArrived(fieldText(p, "note_id"), NoteDetailArrivalSource::meetingBrief); }},
      {"set_calendar_integration_status",
       [](const EventFields& p) {
         return CalendarEvents::setCalendarIntegrationStatus(fieldSwitch(p, "integration_success"), optionalFieldText(p, "failure_reason"));
       }},
      {"settings_action_auto_join_meeting_toggle",
       [](const EventFields& p) { return SettingsEvents::autoJoinMeetingToggled(fieldSwitch(p, "enabled"), fieldSwitch(p, "is_auto_join_paused")); }},
  };
  return table;
}

}  // namespace calendar_analytics_detail

// Looks up the builder and runs it. None means that the name is unknown; missing parameters do not
// lead to none, as the builders fill them with the readers' defaults. A new event therefore needs
// an entry in the table before it can be logged by name.
std::optional<LoggingEvent> calendarCatalogueEvent(const std::string& name, const nlohmann::json& params) {
  const auto& builders = calendar_analytics_detail::builders();
  auto it = builders.find(name);
  if (it == builders.end()) return std::nullopt;
  return it->second(params);
}

// The sink keeps its own copy of `ref` and reads the logging service anew for each event, not once
// when the sink is made.
CalendarEventSink calendarAnalyticsSink(Ref ref) {
  return [ref](const std::string& name, const nlohmann::json& params) mutable {
    std::optional<LoggingEvent> event = calendarCatalogueEvent(name, params);
    if (!event) {
      // The exception object is made without being thrown; it just carries the message with the
      // unknown name to the error report.
      recordError(std::make_exception_ptr(std::invalid_argument("no catalogue event \"" + name + "\"")), StackTrace{},
                  "CalendarAnalytics");
      return;
    }
    // With no logging service the event is dropped silently. Logging is not waited for, and its
    // result is ignored.
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(*event).ignore();
  };
}

// The same steps as the sink, for callers that hold a container instead of a `Ref`, such as the
// sheets' button handlers.
void logCalendarEvent(ProviderContainer& container, const std::string& name, const nlohmann::json& params) {
  std::optional<LoggingEvent> event = calendarCatalogueEvent(name, params);
  if (!event) {
    recordError(std::make_exception_ptr(std::invalid_argument("no catalogue event \"" + name + "\"")), StackTrace{},
                "CalendarAnalytics");
    return;
  }
  if (auto logging = container.read(loggingServiceProvider)) logging->logEvent(*event).ignore();
}

}  // namespace tess::app
