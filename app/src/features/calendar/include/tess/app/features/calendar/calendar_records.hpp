#pragma once
// The calendar's records, read from the answers of the calendar callables (the back-end client's
// calendar_responses.hpp): today's events, the connected calendar accounts ("integrations"), the
// supported providers, an event's full details, and the reason an authorisation return names when
// a connection failed. Unless a reader says otherwise, a present value of the wrong type fails
// the read with RecordReadError.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/calendar_responses.hpp"
#include "tess/app/core/note_models/note_input.hpp"

namespace tess::app {

class AppLocalizations;

struct CalendarEvent {
  std::string id;
  std::string title = "Untitled Event";
  std::string startTime;
  std::string endTime;
  std::optional<std::string> provider;
  std::optional<std::string> meetingUrl;
  std::optional<bool> autoJoinMeetingBot;  // none: no choice made for this event

  bool operator==(const CalendarEvent&) const = default;

  bool hasMeetingUrl() const { return meetingUrl && !meetingUrl->empty(); }
  // Compared with the record clock at the moment of the call; an unreadable time gives false.
  bool hasStarted() const;
  bool isEventEnded() const;
  // A copy with another auto-join choice (none clears it).
  CalendarEvent copyWith(std::optional<bool> autoJoin) const;

  static CalendarEvent fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// Today's events of an events answer; one element that cannot be read fails the whole answer.
std::vector<CalendarEvent> calendarEventsOf(const GetCalendarEventsResponse& response);

enum class IntegrationStatus { pending, processing, active, revoked, failed, expired };
const char* integrationStatusName(IntegrationStatus status);

// One calendar account the user connected, with its status read into a member.
struct Integration {
  std::string integrationId;
  std::optional<std::string> provider;
  IntegrationStatus status = IntegrationStatus::failed;
  std::optional<std::string> email;
  bool operator==(const Integration&) const = default;

  // "invalid_grant" reads `revoked`; a text naming no member reads `failed` with a debug line;
  // no text reads `failed` silently.
  static IntegrationStatus parseStatus(const std::optional<std::string>& value);
  static Integration of(const CalendarIntegration& row);
  nlohmann::ordered_json toJson() const;
};
// The answer's rows (the client already skipped the unreadable ones), in order.
std::vector<Integration> integrationsOf(const AllIntegrationsResponse& response);

struct CalendarProvider {
  std::string provider;
  std::string displayName;
  bool isActive = false;
  bool operator==(const CalendarProvider&) const = default;
  static CalendarProvider fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};
// The answer's providers; one element that cannot be read fails the whole answer.
std::vector<CalendarProvider> calendarProvidersOf(const GetSupportedProvidersResponse& response);

struct ConferenceData {
  std::optional<std::string> type;
  std::optional<std::string> uri;
  std::optional<std::string> conferenceId;
  bool operator==(const ConferenceData&) const = default;
  static ConferenceData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct EventOrganizer {
  std::string email;
  std::optional<std::string> displayName;
  bool operator==(const EventOrganizer&) const = default;
  static EventOrganizer fromJson(const nlohmann::ordered_json& json);
};

struct EventAttendee {
  std::string email;
  std::optional<std::string> displayName;
  AttendeeResponseStatus responseStatus = AttendeeResponseStatus::needsAction;  // any other text reads needsAction
  bool operator==(const EventAttendee&) const = default;
  static EventAttendee fromJson(const nlohmann::ordered_json& json);
};

// The full details of one event: the details answer with its organizer, attendees (those with an
// e-mail) and conference data read into records.
struct CalendarEventDetails {
  bool success = true;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::string startTime;
  std::string endTime;
  bool isAllDay = false;
  std::optional<std::string> timezone;
  std::optional<std::string> meetingUrl;
  std::optional<ConferenceData> conferenceData;
  std::optional<bool> autoJoinMeetingBot;
  std::optional<EventOrganizer> organizer;
  std::vector<EventAttendee> attendees;
  bool operator==(const CalendarEventDetails&) const = default;
  static CalendarEventDetails of(const GetCalendarEventDetailsResponse& response);
  nlohmann::ordered_json toJson() const;
};

enum class CalendarConnectionFailureReason {
  calendarNotEnabled,
  workspaceRestriction,
  permissionsNotGranted,
  noCalendars,
  mailboxNotProvisioned,
  authRejected,
  adminConsentRequired,
  unknown,
};
// The text by which an authorisation return names the reason.
const char* calendarConnectionFailureParam(CalendarConnectionFailureReason reason);
CalendarConnectionFailureReason calendarConnectionFailureFromParam(const std::optional<std::string>& param);
std::string calendarConnectionFailureMessage(CalendarConnectionFailureReason reason, const AppLocalizations& l);
// The provider to offer for a new attempt, if any.
std::optional<std::string> calendarConnectionReconnectProvider(CalendarConnectionFailureReason reason);

// Where the calendar records write their debug lines (stderr until set; tests capture them).
void setCalendarDebugLog(void (*sink)(const std::string& logName, const std::string& line));
void calendarDebugLog(const std::string& logName, const std::string& line);

}  // namespace tess::app
