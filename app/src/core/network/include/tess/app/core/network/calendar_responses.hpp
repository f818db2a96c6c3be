#pragma once
// Reply records of the calendar callables and of the podcast search. The calendar feature and the
// podcast import read them; events, providers, attendees and conference data stay as the back end
// sent them until those features give them records of their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::app {

// One connected calendar account of the user.
struct CalendarIntegration {
  std::string integrationId;
  std::optional<std::string> provider;
  std::optional<std::string> status;  // "active", "expired", … as the back end names it
  std::optional<std::string> email;
  bool operator==(const CalendarIntegration&) const = default;
  static CalendarIntegration fromJson(const nlohmann::ordered_json& json);
};

struct AllIntegrationsResponse {
  static constexpr std::string_view typeName = "AllIntegrationsResponse";
  // Rows that are not maps are skipped; rows that cannot be read are skipped and logged.
  std::vector<CalendarIntegration> integrations;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const AllIntegrationsResponse&) const = default;
  static AllIntegrationsResponse fromJson(const nlohmann::ordered_json& json);
};

struct CalendarAuthInitiateResponse {
  static constexpr std::string_view typeName = "CalendarAuthInitiateResponse";
  std::optional<std::string> authUrl;  // the provider's authorisation address, opened in the browser
  std::optional<std::string> integrationId;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const CalendarAuthInitiateResponse&) const = default;
  static CalendarAuthInitiateResponse fromJson(const nlohmann::ordered_json& json);
};

struct DisconnectCalendarResponse {
  static constexpr std::string_view typeName = "DisconnectCalendarResponse";
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const DisconnectCalendarResponse&) const = default;
  static DisconnectCalendarResponse fromJson(const nlohmann::ordered_json& json);
};

struct GetCalendarEventDetailsResponse {
  static constexpr std::string_view typeName = "GetCalendarEventDetailsResponse";
  bool success = true;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::optional<std::string> id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::string startTime;
  std::string endTime;
  bool isAllDay = false;
  std::optional<std::string> timezone;
  std::optional<std::string> meetingUrl;
  std::optional<nlohmann::ordered_json> conferenceData;  // only when a map
  std::optional<bool> autoJoinMeetingBot;
  std::optional<nlohmann::ordered_json> organizer;  // only when a map
  std::vector<nlohmann::ordered_json> attendees;    // map elements only
  bool operator==(const GetCalendarEventDetailsResponse&) const = default;
  static GetCalendarEventDetailsResponse fromJson(const nlohmann::ordered_json& json);
};

struct GetCalendarEventsResponse {
  static constexpr std::string_view typeName = "GetCalendarEventsResponse";
  std::vector<nlohmann::ordered_json> events;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const GetCalendarEventsResponse&) const = default;
  static GetCalendarEventsResponse fromJson(const nlohmann::ordered_json& json);
};

struct GetSupportedProvidersResponse {
  static constexpr std::string_view typeName = "GetSupportedProvidersResponse";
  std::vector<nlohmann::ordered_json> providers;
  std::optional<std::string> error;
  bool success = false;
  bool operator==(const GetSupportedProvidersResponse&) const = default;
  static GetSupportedProvidersResponse fromJson(const nlohmann::ordered_json& json);
};

struct SetCalendarEventAutoJoinResponse {
  static constexpr std::string_view typeName = "SetCalendarEventAutoJoinResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::optional<std::string> eventId;
  std::optional<bool> autoJoinMeetingBot;
  bool operator==(const SetCalendarEventAutoJoinResponse&) const = default;
  static SetCalendarEventAutoJoinResponse fromJson(const nlohmann::ordered_json& json);
};

struct PodcastSearchResult {
  std::string id;
  std::string title;
  std::string imageUrl;
  std::string itunesAuthor;
  std::string description;
  std::string feedUrl;
  std::int64_t popularityScore = 0;  // any number, cut toward zero
  std::optional<double> relevanceScore;
  bool operator==(const PodcastSearchResult&) const = default;
  static PodcastSearchResult fromJson(const nlohmann::ordered_json& json);
};

struct PodcastSearchResponse {
  static constexpr std::string_view typeName = "PodcastSearchResponse";
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::vector<PodcastSearchResult>> results;
  std::optional<std::int64_t> total;
  bool operator==(const PodcastSearchResponse&) const = default;
  static PodcastSearchResponse fromJson(const nlohmann::ordered_json& json);
};

}  // namespace tess::app
