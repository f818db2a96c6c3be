#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <cstdint>
#include <optional>
#include <string>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {
namespace {

constexpr std::int64_t kCalendarMinute = 60'000'000;
constexpr std::int64_t kCalendarSecond = 1'000'000;

std::string iso(std::int64_t micros) { return DateTime::fromMicrosecondsSinceEpoch(micros, true).toIso8601String(); }

TEST(CalendarViewsTest, AFailedConnectionOffersReconnectOnlyWhereAProviderCanBeAskedAgain) {
  const auto l = lookupAppLocalizations(LocaleTag("en"));
  using R = CalendarConnectionFailureReason;
  struct Case {
    R reason;
    const char* action;
    bool cancel;
  };
  for (const Case& c : {Case{R::authRejected, "Reconnect", true}, Case{R::permissionsNotGranted, "Reconnect", true},
                        Case{R::noCalendars, "OK", false}, Case{R::unknown, "OK", false}}) {
    const GenericDialogRequest d = calendarConnectionFailureDialog(c.reason, *l);
    EXPECT_EQ(d.title, "Couldn't Connect Calendar");
    EXPECT_EQ(d.content, calendarConnectionFailureMessage(c.reason, *l));
    EXPECT_EQ(d.actionText, c.action);
    EXPECT_EQ(d.secondaryActionText.has_value(), c.cancel);
    EXPECT_FALSE(d.isDestructive);
  }
  EXPECT_EQ(calendarConnectionFailureDialog(R::authRejected, *l).content,
            "Microsoft denied access to your calendar. Please reconnect and allow the requested permissions.");
}

TEST(CalendarViewsTest, MeetingTimeLabelFollowsTheClock) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  const std::int64_t now = 1'780'000'000LL * kCalendarSecond;
  struct Case {
    std::int64_t startOffset;  // start minus now
    std::optional<std::int64_t> endOffset;
    std::string label;
  };
  const Case cases[] = {
      {59 * kCalendarMinute + 59 * kCalendarSecond, std::nullopt, "Starts in 59 minutes"},
      {60 * kCalendarMinute, std::nullopt, "Starts in 1 hour"},
      {150 * kCalendarMinute, std::nullopt, "Starts in 2 hours"},
      {30 * kCalendarSecond, std::nullopt, "Starting now"},
      {-30 * kCalendarSecond, std::nullopt, "Starting now"},
      {-61 * kCalendarSecond, std::nullopt, "Started 1 minute ago"},
      {-2000 * kCalendarMinute, std::nullopt, "Started 999 minutes ago"},
      {-40 * kCalendarMinute, -10 * kCalendarMinute, "Ended"},
      {1 * kCalendarMinute, 30 * kCalendarMinute, "Starts in 1 minute"},
  };
  for (const auto& c : cases) {
    const std::string end = c.endOffset ? iso(now + *c.endOffset) : "";
    EXPECT_EQ(upcomingMeetingTimeLabel(iso(now + c.startOffset), end, now, *l), c.label) << c.startOffset;
  }
  EXPECT_EQ(upcomingMeetingTimeLabel("", "", now, *l), "");
  EXPECT_EQ(upcomingMeetingTimeLabel("soon", "", now, *l), "");
}

TEST(CalendarViewsTest, SessionLinkIsHostAndPathOnly) {
  EXPECT_EQ(sessionCardMeetingUrl(std::nullopt), std::nullopt);
  EXPECT_EQ(sessionCardMeetingUrl("https://meet.google.com/abc-defg-hij?pwd=secret#x"), "meet.google.com/abc-defg-hij");
  EXPECT_EQ(sessionCardMeetingUrl("https://zoom.us/j/123"), "zoom.us/j/123");
  EXPECT_EQ(sessionCardMeetingUrl("not a link"), "not a link");
}

TEST(CalendarViewsTest, EventTimeRangeNeedsBothTimes) {
  EXPECT_EQ(calendarEventTimeRange("2026-01-05T09:00:00Z", "later"), "");
  EXPECT_EQ(calendarEventTimeRange("", "2026-01-05T09:00:00Z"), "");
  const std::string range = calendarEventTimeRange("2026-01-05T09:00:00Z", "2026-01-05T09:30:00Z");
  ASSERT_EQ(range.size(), std::string("09:00 – 09:30").size());
  EXPECT_NE(range.find(" – "), std::string::npos);
}

// The local time of day of an ISO instant as a 12-hour ("9:05 AM") or 24-hour ("09:05") clock.
std::string localClock(const std::string& isoText, bool twelveHour) {
  std::time_t seconds = static_cast<std::time_t>(tryParseIso8601(isoText)->microsecondsSinceEpoch / kCalendarSecond);
  std::tm local{};
  localtime_r(&seconds, &local);
  if (!twelveHour) return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{}:{:02} {}", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

TEST(CalendarViewsTest, SheetTimeRangeFollowsTheLocaleClock) {
  const std::string start = "2026-01-05T09:05:00Z", end = "2026-01-05T22:30:00Z";
  struct Case {
    const char* locale;
    bool twelveHour;
  };
  for (const Case& c : {Case{"en_US", true}, Case{"en_GB", false}, Case{"de_DE", false}}) {
    EXPECT_EQ(meetingSheetTimeRange(start, end, c.locale), localClock(start, c.twelveHour) + " - " + localClock(end, c.twelveHour))
        << c.locale;
  }
  EXPECT_EQ(meetingSheetTimeRange(start, "", "en_US"), localClock(start, true));
  EXPECT_EQ(meetingSheetTimeRange(start, "later", "en_GB"), localClock(start, false));
  EXPECT_EQ(meetingSheetTimeRange("", end, "en_US"), "");
  EXPECT_EQ(meetingSheetTimeRange("soon", end, "en_US"), "");
}

}  // namespace
}  // namespace tess::app
