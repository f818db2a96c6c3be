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
  // A status that is not a text is kept as none (read later as a failed integration), not refused.
  std::optional<std::string> status;
  if (const Json* v = field(j, "status"); v && v->is_string()) status = v->get<std::string>();
  return {requiredText(j, "integrationId"), optText(j, "provider"), std::move(status), optText(j, "email")};
}

AllIntegrationsResponse AllIntegrationsResponse::fromJson(const Json& j) {
  AllIntegrationsResponse r;
  if (const Json* rows = field(j, "integrations"); rows && rows->is_array()) {
    for (const Json& row : *rows) {
      if (!row.is_object()) continue;  // not a row at all: left out without a word
      try {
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

namespace {

// The text form of any value: a text as it is, a number as its decimal text; "" when absent.
std::string anyText(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

}  // namespace

PodcastSearchResult PodcastSearchResult::fromJson(const Json& j) {
  PodcastSearchResult r;
  r.id = anyText(j, "id");
  r.title = anyText(j, "title");
  r.imageUrl = anyText(j, "imageUrl");
  r.itunesAuthor = anyText(j, "itunesAuthor");
  r.description = anyText(j, "description");
  r.feedUrl = anyText(j, "feedUrl");
  r.popularityScore = optTruncated(j, "popularityScore").value_or(0);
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
  // Only a list is read; its elements that are not maps are left out.
  if (const Json* v = field(j, "results"); v && v->is_array()) {
    std::vector<PodcastSearchResult> results;
    for (const Json& e : *v)
      if (e.is_object()) results.push_back(PodcastSearchResult::fromJson(e));
    r.results = std::move(results);
  }
  r.total = optInteger(j, "total");
  return r;
}

}  // namespace tess::app
