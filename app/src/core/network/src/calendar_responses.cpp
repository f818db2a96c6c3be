#include "tess/app/core/network/calendar_responses.hpp"

#include <exception>

#include "record_fields.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

using namespace record_fields;

namespace {

// The map elements of a list field, others skipped; absent or not a list reads empty.
std::vector<Json> mapElements(const Json& j, const char* key) {
  std::vector<Json> out;
  const Json* v = field(j, key);
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

std::vector<Json> listOrEmpty(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return {};
  if (!v->is_array()) wrongKind(key, *v, "List");
  return std::vector<Json>(v->begin(), v->end());
}

std::optional<Json> mapOnly(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

std::string textOrEmpty(const Json& j, const char* key) { return optText(j, key).value_or(""); }

}  // namespace

CalendarIntegration CalendarIntegration::fromJson(const Json& j) {
  return {requiredText(j, "integrationId"), optText(j, "provider"), optText(j, "status"), optText(j, "email")};
}

AllIntegrationsResponse AllIntegrationsResponse::fromJson(const Json& j) {
  AllIntegrationsResponse r;
  if (const Json* rows = field(j, "integrations"); rows && rows->is_array()) {
    for (const Json& row : *rows) {
      try {
        if (!row.is_object()) throw CallableTypeError("Expected a map but got " + kindName(row));
        r.integrations.push_back(CalendarIntegration::fromJson(row));
      } catch (const std::exception& e) {
        devLog(std::string("Integration.fromJson failed, skipping row: ") + e.what(), "calendar.integration");
      }
    }
  }
  r.success = boolOr(j, "success", false);
  r.error = optText(j, "error");
  return r;
}

CalendarAuthInitiateResponse CalendarAuthInitiateResponse::fromJson(const Json& j) {
  CalendarAuthInitiateResponse r;
  r.authUrl = optText(j, "authUrl");
  r.integrationId = optText(j, "integrationId");
  r.success = requiredBool(j, "success");
  r.error = optText(j, "error");
  return r;
}

DisconnectCalendarResponse DisconnectCalendarResponse::fromJson(const Json& j) {
  return {requiredBool(j, "success"), optText(j, "error")};
}

GetCalendarEventDetailsResponse GetCalendarEventDetailsResponse::fromJson(const Json& j) {
  GetCalendarEventDetailsResponse r;
  r.success = boolOr(j, "success", true);
  r.error = optText(j, "error");
  r.errorCode = optText(j, "errorCode");
  r.id = optText(j, "id");
  r.title = textOrEmpty(j, "title");
  r.description = optText(j, "description");
  r.location = optText(j, "location");
  r.startTime = textOrEmpty(j, "startTime");
  r.endTime = textOrEmpty(j, "endTime");
  r.isAllDay = boolOr(j, "isAllDay", false);
  r.timezone = optText(j, "timezone");
  r.meetingUrl = optText(j, "meetingUrl");
  r.conferenceData = mapOnly(j, "conferenceData");
  r.autoJoinMeetingBot = optBool(j, "autoJoinMeetingBot");
  r.organizer = mapOnly(j, "organizer");
  r.attendees = mapElements(j, "attendees");
  return r;
}

GetCalendarEventsResponse GetCalendarEventsResponse::fromJson(const Json& j) {
  GetCalendarEventsResponse r;
  r.events = listOrEmpty(j, "events");
  r.success = boolOr(j, "success", false);
  r.error = optText(j, "error");
  return r;
}

GetSupportedProvidersResponse GetSupportedProvidersResponse::fromJson(const Json& j) {
  GetSupportedProvidersResponse r;
  r.providers = listOrEmpty(j, "providers");
  r.error = optText(j, "error");
  r.success = requiredBool(j, "success");
  return r;
}

SetCalendarEventAutoJoinResponse SetCalendarEventAutoJoinResponse::fromJson(const Json& j) {
  return {boolOr(j, "success", false), optText(j, "error"), optText(j, "errorCode"), optText(j, "eventId"),
          optBool(j, "autoJoinMeetingBot")};
}

PodcastSearchResult PodcastSearchResult::fromJson(const Json& j) {
  PodcastSearchResult r;
  r.id = textOrEmpty(j, "id");
  r.title = textOrEmpty(j, "title");
  r.imageUrl = textOrEmpty(j, "imageUrl");
  r.itunesAuthor = textOrEmpty(j, "itunesAuthor");
  r.description = textOrEmpty(j, "description");
  r.feedUrl = textOrEmpty(j, "feedUrl");
  r.popularityScore = optInteger(j, "popularityScore");
  if (const Json* v = field(j, "relevanceScore")) {
    if (!v->is_number()) wrongKind("relevanceScore", *v, "double");
    r.relevanceScore = v->get<double>();
  }
  return r;
}

PodcastSearchResponse PodcastSearchResponse::fromJson(const Json& j) {
  PodcastSearchResponse r;
  r.success = boolOr(j, "success", false);
  r.error = optText(j, "error");
  if (const Json* v = field(j, "results")) {
    if (!v->is_array()) wrongKind("results", *v, "List");
    std::vector<PodcastSearchResult> results;
    for (const Json& e : *v) results.push_back(PodcastSearchResult::fromJson(e));
    r.results = std::move(results);
  }
  r.total = optInteger(j, "total");
  return r;
}

}  // namespace tess::app
