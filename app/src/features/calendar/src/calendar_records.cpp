#include "tess/app/features/calendar/calendar_records.hpp"

#include <exception>
#include <iostream>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

using CalJson = nlohmann::ordered_json;

void (*debugSink)(const std::string&, const std::string&) = nullptr;

CalJson orNull(const std::optional<std::string>& value) { return value ? CalJson(*value) : CalJson(nullptr); }
CalJson orNull(const std::optional<bool>& value) { return value ? CalJson(*value) : CalJson(nullptr); }

constexpr EnumTable<IntegrationStatus, 6> kIntegrationStatuses{{
    {IntegrationStatus::pending, "pending"},
    {IntegrationStatus::processing, "processing"},
    {IntegrationStatus::active, "active"},
    {IntegrationStatus::revoked, "revoked"},
    {IntegrationStatus::failed, "failed"},
    {IntegrationStatus::expired, "expired"},
}};

struct FailureReasonRow {
  CalendarConnectionFailureReason reason;
  const char* param;
};
constexpr FailureReasonRow kFailureReasons[] = {
    {CalendarConnectionFailureReason::calendarNotEnabled, "calendar_not_enabled"},
    {CalendarConnectionFailureReason::workspaceRestriction, "workspace_restriction"},
    {CalendarConnectionFailureReason::permissionsNotGranted, "permissions_not_granted"},
    {CalendarConnectionFailureReason::noCalendars, "no_calendars"},
    {CalendarConnectionFailureReason::mailboxNotProvisioned, "mailbox_not_provisioned"},
    {CalendarConnectionFailureReason::authRejected, "auth_rejected"},
    {CalendarConnectionFailureReason::adminConsentRequired, "admin_consent_required"},
    {CalendarConnectionFailureReason::unknown, "unknown"},
};

}  // namespace

void setCalendarDebugLog(void (*sink)(const std::string&, const std::string&)) { debugSink = sink; }

void calendarDebugLog(const std::string& logName, const std::string& line) {
  if (debugSink) return debugSink(logName, line);
  std::clog << "[" << logName << "] " << line << "\n";
}

// ---- events ----

bool CalendarEvent::hasStarted() const {
  auto start = tryParseIso8601(startTime);
  return start && start->microsecondsSinceEpoch <= DateTime::now().microsecondsSinceEpoch;
}

bool CalendarEvent::isEventEnded() const {
  auto end = tryParseIso8601(endTime);
  return end && end->microsecondsSinceEpoch < DateTime::now().microsecondsSinceEpoch;
}

CalendarEvent CalendarEvent::copyWith(std::optional<bool> autoJoin) const {
  CalendarEvent copy = *this;
  copy.autoJoinMeetingBot = autoJoin;
  return copy;
}

CalendarEvent CalendarEvent::fromJson(const CalJson& json) {
  constexpr const char* k = "CalendarEvent";
  requireObject(json, k);
  CalendarEvent e;
  e.id = readStringOr(json, "id", k, "");
  e.title = readStringOr(json, "title", k, "Untitled Event");
  e.startTime = readStringOr(json, "startTime", k, "");
  e.endTime = readStringOr(json, "endTime", k, "");
  e.provider = readOptionalString(json, "provider", k);
  e.meetingUrl = readOptionalString(json, "meetingUrl", k);
  e.autoJoinMeetingBot = readOptionalBool(json, "autoJoinMeetingBot", k);
  return e;
}

CalJson CalendarEvent::toJson() const {
  return CalJson{{"id", id},
              {"title", title},
              {"startTime", startTime},
              {"endTime", endTime},
              {"provider", orNull(provider)},
              {"meetingUrl", orNull(meetingUrl)},
              {"autoJoinMeetingBot", orNull(autoJoinMeetingBot)}};
}

std::vector<CalendarEvent> calendarEventsOf(const GetCalendarEventsResponse& response) {
  std::vector<CalendarEvent> events;
  for (const auto& entry : response.events) {
    if (!entry.is_object()) throwWrongKind("GetCalendarEventsResponse", "events", "list of maps", entry);
    events.push_back(CalendarEvent::fromJson(entry));
  }
  return events;
}

// ---- integrations ----

const char* integrationStatusName(IntegrationStatus status) { return kIntegrationStatuses.toWire(status).data(); }

IntegrationStatus Integration::parseStatus(const std::optional<std::string>& value) {
  if (!value) return IntegrationStatus::failed;
  if (*value == "invalid_grant") return IntegrationStatus::revoked;
  if (auto status = kIntegrationStatuses.fromWire(*value)) return *status;
  calendarDebugLog("calendar.integration",
                   "Integration.status: unknown value \"" + *value + "\" names no status; mapped to failed");
  return IntegrationStatus::failed;
}

Integration Integration::of(const CalendarIntegration& row) {
  return Integration{row.integrationId, row.provider, parseStatus(row.status), row.email};
}

CalJson Integration::toJson() const {
  return CalJson{{"integrationId", integrationId},
                 {"provider", orNull(provider)},
                 {"status", integrationStatusName(status)},
                 {"email", orNull(email)}};
}

std::vector<Integration> integrationsOf(const AllIntegrationsResponse& response) {
  std::vector<Integration> out;
  for (const auto& row : response.integrations) out.push_back(Integration::of(row));
  return out;
}

// ---- providers ----

CalendarProvider CalendarProvider::fromJson(const CalJson& json) {
  constexpr const char* k = "CalendarProvider";
  requireObject(json, k);
  return CalendarProvider{readString(json, "provider", k), readString(json, "displayName", k), readBool(json, "isActive", k)};
}

CalJson CalendarProvider::toJson() const {
  return CalJson{{"provider", provider}, {"displayName", displayName}, {"isActive", isActive}};
}

std::vector<CalendarProvider> calendarProvidersOf(const GetSupportedProvidersResponse& response) {
  std::vector<CalendarProvider> out;
  for (const auto& entry : response.providers) out.push_back(CalendarProvider::fromJson(entry));
  return out;
}

// ---- event details ----

ConferenceData ConferenceData::fromJson(const CalJson& json) {
  constexpr const char* k = "ConferenceData";
  return ConferenceData{readOptionalString(json, "type", k), readOptionalString(json, "uri", k),
                        readOptionalString(json, "conferenceId", k)};
}

CalJson ConferenceData::toJson() const {
  return CalJson{{"type", orNull(type)}, {"uri", orNull(uri)}, {"conferenceId", orNull(conferenceId)}};
}

EventOrganizer EventOrganizer::fromJson(const CalJson& json) {
  constexpr const char* k = "EventOrganizer";
  return EventOrganizer{readStringOr(json, "email", k, ""), readOptionalString(json, "displayName", k)};
}

EventAttendee EventAttendee::fromJson(const CalJson& json) {
  constexpr const char* k = "EventAttendee";
  EventAttendee a;
  a.email = readStringOr(json, "email", k, "");
  a.displayName = readOptionalString(json, "displayName", k);
  const CalJson* status = findField(json, "responseStatus");
  if (status && status->is_string()) {
    const auto& text = status->get_ref<const std::string&>();
    if (text == "accepted") a.responseStatus = AttendeeResponseStatus::accepted;
    if (text == "declined") a.responseStatus = AttendeeResponseStatus::declined;
    if (text == "tentative") a.responseStatus = AttendeeResponseStatus::tentative;
  }
  return a;
}

CalendarEventDetails CalendarEventDetails::of(const GetCalendarEventDetailsResponse& r) {
  CalendarEventDetails d;
  d.success = r.success;
  d.error = r.error;
  d.errorCode = r.errorCode;
  d.id = r.id.value_or("");
  d.title = r.title;
  d.description = r.description;
  d.location = r.location;
  d.startTime = r.startTime;
  d.endTime = r.endTime;
  d.isAllDay = r.isAllDay;
  d.timezone = r.timezone;
  d.meetingUrl = r.meetingUrl;
  if (r.conferenceData) d.conferenceData = ConferenceData::fromJson(*r.conferenceData);
  d.autoJoinMeetingBot = r.autoJoinMeetingBot;
  if (r.organizer) d.organizer = EventOrganizer::fromJson(*r.organizer);
  for (const auto& entry : r.attendees) {
    auto attendee = EventAttendee::fromJson(entry);
    if (!attendee.email.empty()) d.attendees.push_back(std::move(attendee));
  }
  return d;
}

CalJson CalendarEventDetails::toJson() const {
  CalJson j{{"success", success},
         {"error", orNull(error)},
         {"errorCode", orNull(errorCode)},
         {"id", id},
         {"title", title},
         {"description", orNull(description)},
         {"location", orNull(location)},
         {"startTime", startTime},
         {"endTime", endTime},
         {"isAllDay", isAllDay},
         {"timezone", orNull(timezone)},
         {"meetingUrl", orNull(meetingUrl)},
         {"conferenceData", conferenceData ? conferenceData->toJson() : CalJson(nullptr)},
         {"autoJoinMeetingBot", orNull(autoJoinMeetingBot)}};
  if (organizer) {
    CalJson o{{"email", organizer->email}};
    if (organizer->displayName) o["displayName"] = *organizer->displayName;
    j["organizer"] = std::move(o);
  }
  if (!attendees.empty()) {
    CalJson list = CalJson::array();
    for (const auto& a : attendees) {
      CalJson entry{{"email", a.email}};
      if (a.displayName) entry["displayName"] = *a.displayName;
      entry["responseStatus"] = std::string(wireString(a.responseStatus));
      list.push_back(std::move(entry));
    }
    j["attendees"] = std::move(list);
  }
  return j;
}

// ---- connection failures ----

const char* calendarConnectionFailureParam(CalendarConnectionFailureReason reason) {
  for (const auto& row : kFailureReasons) {
    if (row.reason == reason) return row.param;
  }
  return "unknown";
}

CalendarConnectionFailureReason calendarConnectionFailureFromParam(const std::optional<std::string>& param) {
  if (param) {
    for (const auto& row : kFailureReasons) {
      if (*param == row.param) return row.reason;
    }
  }
  return CalendarConnectionFailureReason::unknown;
}

std::string calendarConnectionFailureMessage(CalendarConnectionFailureReason reason, const AppLocalizations& l) {
  switch (reason) {
    case CalendarConnectionFailureReason::calendarNotEnabled: return l.calendarConnect_failedCalendarNotEnabled();
    case CalendarConnectionFailureReason::workspaceRestriction: return l.calendarConnect_failedWorkspaceRestriction();
    case CalendarConnectionFailureReason::permissionsNotGranted: return l.calendarConnect_failedPermissionsNotGranted();
    case CalendarConnectionFailureReason::noCalendars: return l.calendarConnect_failedNoCalendars();
    case CalendarConnectionFailureReason::mailboxNotProvisioned: return l.calendarConnect_failedMailboxNotProvisioned();
    case CalendarConnectionFailureReason::authRejected: return l.calendarConnect_failedAuthRejected();
    case CalendarConnectionFailureReason::adminConsentRequired: return l.calendarConnect_failedAdminConsent();
    case CalendarConnectionFailureReason::unknown: break;
  }
  return l.calendarConnect_failedGeneric();
}

std::optional<std::string> calendarConnectionReconnectProvider(CalendarConnectionFailureReason reason) {
  if (reason == CalendarConnectionFailureReason::permissionsNotGranted) return "google";
  if (reason == CalendarConnectionFailureReason::authRejected) return "microsoft";
  return std::nullopt;
}

}  // namespace tess::app
