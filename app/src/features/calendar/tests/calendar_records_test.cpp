/*
 * Checks how calendar JSON answers become records, what a malformed field costs, and how records
 * judge time and connection failures. JSON literals pass through a type's fromJson, and for lists
 * through a helper such as calendarEventsOf, before the fields are compared. The fixture installs
 * a capturing debug log for each test, lets a test fix the clock, and resets both afterwards.
 * Strictness differs by list: a bad event or provider fails the whole answer, while a bad attendee
 * or integration row is dropped or defaulted alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/features/calendar/calendar_records.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {
namespace {

using CalTestJson = nlohmann::ordered_json;

// A function-local static, so the logger installed in SetUp reaches it without capturing anything.
// Its contents survive from one test to the next, which is why SetUp clears it first.
std::vector<std::pair<std::string, std::string>>& capturedCalendarLines() {
  static std::vector<std::pair<std::string, std::string>> lines;
  return lines;
}

class CalendarRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturedCalendarLines().clear();
    setCalendarDebugLog([](const std::string& name, const std::string& line) { capturedCalendarLines().emplace_back(name, line); });
  }
  // Both hooks are set through free functions and outlive the fixture object; without the reset, a
  // clock fixed by one test would still decide hasStarted and isEventEnded in the next.
  void TearDown() override {
    setCalendarDebugLog(nullptr);
    setRecordClock(nullptr);
  }
  // Parses once and captures the number by value, so time stands still until the next call. A test
  // may call it again to move the clock forwards or back.
  static void fixClockAt(const std::string& iso) {
    const auto micros = parseIso8601(iso).microsecondsSinceEpoch;
    setRecordClock([micros] { return std::chrono::system_clock::time_point(std::chrono::microseconds(micros)); });
  }
};

TEST_F(CalendarRecordsTest, EmptyEventReadsDefaultsAndIsNeitherStartedNorEnded) {
  auto e = CalendarEvent::fromJson(CalTestJson::object());
  EXPECT_EQ(e.id, "");
  EXPECT_EQ(e.title, "Untitled Event");
  EXPECT_EQ(e.startTime, "");
  // These fields are optionals, so the condition asks whether a value is present, not whether the
  // join choice is true.
  EXPECT_FALSE(e.provider || e.meetingUrl || e.autoJoinMeetingBot);
  EXPECT_FALSE(e.hasStarted());
  EXPECT_FALSE(e.isEventEnded());
  EXPECT_FALSE(e.hasMeetingUrl());
  // An absent title takes the default, but one of the wrong type is an error and not a reason to
  // fall back.
  EXPECT_THROW(CalendarEvent::fromJson(CalTestJson{{"title", 3}}), RecordReadError);
}

TEST_F(CalendarRecordsTest, StartAtNowHasStartedButEndAtNowHasNotEnded) {
  fixClockAt("2026-03-01T10:00:00Z");
  // Start and end share one instant to set the two bounds apart: an event has started once now >=
  // start, but has ended only once now > end. At 10:00:00 it has started and not ended; one
  // microsecond later it has ended.
  auto e = CalendarEvent::fromJson(CalTestJson{{"startTime", "2026-03-01T10:00:00Z"}, {"endTime", "2026-03-01T10:00:00Z"}});
  EXPECT_TRUE(e.hasStarted());
  EXPECT_FALSE(e.isEventEnded());
  fixClockAt("2026-03-01T10:00:00.000001Z");
  EXPECT_TRUE(e.isEventEnded());
  fixClockAt("2026-03-01T09:59:59Z");
  EXPECT_FALSE(e.hasStarted());
}

TEST_F(CalendarRecordsTest, CopyWithChangesOnlyTheAutoJoinChoiceAndCanClearIt) {
  auto e = CalendarEvent::fromJson(CalTestJson{{"id", "e1"}, {"autoJoinMeetingBot", true}, {"meetingUrl", "https://x/"}});
  // Here nullopt is a new value, not "leave as it is": it clears the stored true.
  auto cleared = e.copyWith(std::nullopt);
  EXPECT_FALSE(cleared.autoJoinMeetingBot);
  EXPECT_EQ(cleared.meetingUrl, e.meetingUrl);
  // An optional holding false equals false and an empty one does not, so this tells a chosen "no"
  // from no choice, which EXPECT_FALSE on the field could not.
  EXPECT_EQ(e.copyWith(false).autoJoinMeetingBot, false);
  EXPECT_EQ(CalendarEvent::fromJson(e.toJson()), e);
}

TEST_F(CalendarRecordsTest, EventsListAbsentOrNullIsEmptyButANonMapElementFailsTheAnswer) {
  EXPECT_TRUE(calendarEventsOf(GetCalendarEventsResponse::fromJson(CalTestJson{{"events", nullptr}})).empty());
  EXPECT_TRUE(calendarEventsOf(GetCalendarEventsResponse::fromJson(CalTestJson::object())).empty());
  // The first element is readable, yet the 3 after it fails the whole call; no partial list comes
  // back.
  EXPECT_THROW(calendarEventsOf(GetCalendarEventsResponse::fromJson(CalTestJson{{"events", CalTestJson::array({CalTestJson::object(), 3})}})),
               RecordReadError);
  auto ok = GetCalendarEventsResponse::fromJson(
      CalTestJson{{"success", true}, {"events", CalTestJson::array({CalTestJson{{"id", "a"}, {"provider", "google"}}})}});
  auto events = calendarEventsOf(ok);
  // ASSERT stops the test here, so the index below cannot run on an empty vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].provider, "google");
}

TEST_F(CalendarRecordsTest, IntegrationStatusReading) {
  struct Case {
    std::optional<std::string> status;
    IntegrationStatus expected;
    bool logged;
  };
  // Matching is by exact case: "ACTIVE" is unknown, so it reads as failed and logs a line. An
  // absent status also reads as failed, but without a line.
  const Case cases[] = {
      {"invalid_grant", IntegrationStatus::revoked, false}, {"expired", IntegrationStatus::expired, false},
      {"ACTIVE", IntegrationStatus::failed, true},          {std::nullopt, IntegrationStatus::failed, false},
  };
  for (const auto& c : cases) {
    capturedCalendarLines().clear();
    EXPECT_EQ(Integration::parseStatus(c.status), c.expected) << c.status.value_or("none");
    EXPECT_EQ(capturedCalendarLines().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(capturedCalendarLines()[0].first, "calendar.integration");
      // rfind from position 0 can match only at the start, so a result of 0 means the line begins
      // with this text, whatever follows it.
      EXPECT_EQ(capturedCalendarLines()[0].second.rfind("Integration.status: unknown value \"ACTIVE\"", 0), 0u);
    }
  }
  // A row that is not a map is left out silently; a numeric status keeps its row as failed, also
  // silently; a row without an id is left out with a line.
  DevLog::Capture console;
  capturedCalendarLines().clear();
  // Of the five elements, "a" and "b" survive: the 3 and "row" are not maps, and the third element
  // has no id.
  auto rows = integrationsOf(AllIntegrationsResponse::fromJson(CalTestJson{
      {"integrations", CalTestJson::array({3, CalTestJson{{"integrationId", "a"}, {"status", "active"}}, CalTestJson{{"status", "active"}},
                                           CalTestJson{{"integrationId", "b"}, {"status", 7}}, "row"})}}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, IntegrationStatus::active);
  EXPECT_EQ(rows[0].toJson()["status"], "active");
  EXPECT_EQ(rows[1].integrationId, "b");
  EXPECT_EQ(rows[1].status, IntegrationStatus::failed);
  // The line for the row without an id goes to DevLog, not to the hook from setCalendarDebugLog,
  // so the two sinks are checked apart.
  EXPECT_TRUE(capturedCalendarLines().empty());
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0].name, "calendar.integration");
  EXPECT_EQ(console.lines()[0].message.rfind("Integration.fromJson failed, skipping row: ", 0), 0u);
}

TEST_F(CalendarRecordsTest, DetailsReadOrganizerAndDropAttendeesWithoutEmail) {
  // Four attendees go in and two come out: the empty email and the bare string are dropped, and
  // the order of the rest is kept. A conferenceData that is not a map reads as absent.
  auto d = CalendarEventDetails::of(GetCalendarEventDetailsResponse::fromJson(CalTestJson{
      {"id", "e"},
      {"conferenceData", "not a map"},
      {"organizer", CalTestJson{{"email", "o@x"}}},
      {"attendees", CalTestJson::array({CalTestJson{{"email", ""}, {"responseStatus", "accepted"}}, "skip me",
                                        CalTestJson{{"email", "b@x"}, {"responseStatus", "maybe"}},
                                        CalTestJson{{"email", "c@x"}, {"responseStatus", "tentative"}}})}}));
  // The input has no "success" field, so this is the value an absent one takes.
  EXPECT_TRUE(d.success);
  EXPECT_FALSE(d.conferenceData);
  ASSERT_EQ(d.attendees.size(), 2u);
  EXPECT_EQ(d.attendees[0].email, "b@x");
  // The unknown "maybe" keeps its attendee and falls back to needsAction; toJson then writes the
  // fallback, not the original text.
  EXPECT_EQ(d.attendees[0].responseStatus, AttendeeResponseStatus::needsAction);
  EXPECT_EQ(d.attendees[1].responseStatus, AttendeeResponseStatus::tentative);
  auto json = d.toJson();
  EXPECT_EQ(json["attendees"][0]["responseStatus"], "needsAction");
  EXPECT_FALSE(json["attendees"][0].contains("displayName"));
  EXPECT_EQ(json["organizer"], (CalTestJson{{"email", "o@x"}}));
  EXPECT_FALSE(CalendarEventDetails{}.toJson().contains("attendees"));
  EXPECT_FALSE(CalendarEventDetails{}.toJson().contains("organizer"));
  // Unlike attendees, providers are read strictly: an entry with nothing but "provider" fails the
  // whole list.
  EXPECT_THROW(calendarProvidersOf(GetSupportedProvidersResponse::fromJson(
                   CalTestJson{{"success", true}, {"providers", CalTestJson::array({CalTestJson{{"provider", "google"}}})}})),
               RecordReadError);
}

TEST_F(CalendarRecordsTest, FailureReasonsByParam) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  auto rejected = calendarConnectionFailureFromParam("auth_rejected");
  EXPECT_EQ(rejected, CalendarConnectionFailureReason::authRejected);
  EXPECT_EQ(calendarConnectionReconnectProvider(rejected), "microsoft");
  EXPECT_EQ(calendarConnectionReconnectProvider(CalendarConnectionFailureReason::permissionsNotGranted), "google");
  auto absent = calendarConnectionFailureFromParam(std::nullopt);
  EXPECT_EQ(absent, CalendarConnectionFailureReason::unknown);
  EXPECT_FALSE(calendarConnectionReconnectProvider(absent));
  EXPECT_EQ(calendarConnectionFailureMessage(absent, *l), "We couldn't connect your calendar. Please try again.");
  // The parameter is matched by exact case, so a known reason in other letters counts as unknown.
  EXPECT_EQ(calendarConnectionFailureFromParam("Auth_Rejected"), CalendarConnectionFailureReason::unknown);
  EXPECT_EQ(calendarConnectionFailureMessage(CalendarConnectionFailureReason::adminConsentRequired, *l),
            "Your work account needs an admin to approve calendar access. Ask your IT admin, or connect Google Calendar instead.");
}

}  // namespace
}  // namespace tess::app
