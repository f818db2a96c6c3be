/*
 * Checks how stored meeting bot documents become MeetingBotState, which bots the live list shows,
 * and which texts and links the screens get from them. Documents are plain JSON, with times in the
 * "$ts" form that botStamp builds. Status texts depend on the record clock, so the fixture can fix
 * it, and it resets both the clock and the error reporter after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/features/calendar/meeting_bot_state.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {
namespace {

using BotTestJson = nlohmann::json;

BotTestJson botStamp(std::int64_t seconds) { return BotTestJson{{"$ts", {{"seconds", seconds}, {"nanos", 0}}}}; }

class MeetingBotStateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setRecordClock(nullptr);
    setRecordErrorReporter(nullptr);
  }
  static void clockAtSeconds(std::int64_t seconds) {
    setRecordClock([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
  }
};

TEST_F(MeetingBotStateTest, ReadsTheStoredFieldsAndStatuses) {
  // Shows the lenient side of reading: 3600.7 is cut to 3600, not rounded to 3601, a title of
  // spaces is kept but not meaningful, and "NOT ADMITTED" is found inside a longer message
  // whatever its case. The stamp of 1000 seconds becomes 1,000,000,000 microseconds.
  auto bot = MeetingBotState::fromFirestore(BotTestJson{{"id", "b1"},
                                                 {"status", "in_waiting_room"},
                                                 {"meeting_url", "https://meet.google.com/abc"},
                                                 {"meeting_title", "  "},
                                                 {"created_at", botStamp(1000)},
                                                 {"recording_timeout", 3600.7},
                                                 {"error_message", "Bot was NOT ADMITTED"}});
  EXPECT_EQ(bot.id, "b1");
  EXPECT_EQ(bot.status, MeetingBotStatus::inWaitingRoom);
  EXPECT_EQ(bot.createdAt->microsecondsSinceEpoch, 1'000'000'000);
  EXPECT_EQ(bot.recordingTimeout, 3600);
  EXPECT_FALSE(bot.hasMeaningfulTitle());
  EXPECT_TRUE(bot.isNotAdmittedError());
  EXPECT_FALSE(bot.hitRecordingTimeout());
  EXPECT_EQ(MeetingBotState::fromFirestore(BotTestJson::object()).id, "");
  // Unknown, empty and differently cased statuses all map to failed without throwing; "Recording"
  // is not "recording".
  for (const char* text : {"cancelled", "", "Recording", "whatever"}) {
    EXPECT_EQ(meetingBotStatusFromString(text), MeetingBotStatus::failed) << text;
  }
  // A wrong type for a flag or a time throws, in contrast to an unknown status text.
  EXPECT_THROW(MeetingBotState::fromFirestore(BotTestJson{{"dismissed", "yes"}}), RecordReadError);
  EXPECT_THROW(MeetingBotState::fromFirestore(BotTestJson{{"created_at", "yesterday"}}), RecordReadError);
}

TEST_F(MeetingBotStateTest, LiveListHidesDismissedAndCleanlyFinishedBotsAndSkipsUnreadableOnes) {
  int reported = 0;
  setRecordErrorReporter([&](std::exception_ptr, std::string, nlohmann::json) { ++reported; });
  // Survivors keep their input order. "b" finished without an error and is hidden, while "c"
  // finished with one and stays; "d" is dismissed in its document, and "e" through the id set
  // passed below. The numeric status of "f" makes it unreadable, so it is skipped and reported
  // once without losing the others.
  std::vector<BotTestJson> docs = {
      BotTestJson{{"id", "a"}, {"status", "recording"}},
      BotTestJson{{"id", "b"}, {"status", "finished"}},
      BotTestJson{{"id", "c"}, {"status", "finished"}, {"error_message", "timeout_exceeded_in_call_recording"}},
      BotTestJson{{"id", "d"}, {"status", "joining"}, {"dismissed", true}},
      BotTestJson{{"id", "e"}, {"status", "failed"}},
      BotTestJson{{"id", "f"}, {"status", 7}},
      BotTestJson{{"id", "g"}, {"status", "booting"}},
  };
  auto live = liveMeetingBots(docs, {"e"});
  std::vector<std::string> ids;
  for (const auto& b : live) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "g"}));
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(live[1].hitRecordingTimeout());
}

TEST_F(MeetingBotStateTest, StuckJoiningTextsFromTwoMinutes) {
  auto l = lookupAppLocalizations(LocaleTag("en"));
  // This is second 1000, so the clocks below stand 119 and 120 seconds after creation; the limit
  // itself already counts as stuck.
  const auto created = DateTime::fromMicrosecondsSinceEpoch(1'000'000'000);
  clockAtSeconds(1000 + 119);
  EXPECT_EQ(meetingBotStatusTitle(MeetingBotStatus::joining, created, *l), "Joining the Meeting");
  clockAtSeconds(1000 + 120);
  EXPECT_EQ(meetingBotStatusTitle(MeetingBotStatus::joining, created, *l), "Still Trying to Join");
  // The clock still stands at 120 seconds, and booting gets the stuck text just as joining does.
  EXPECT_EQ(meetingBotStatusDescription(MeetingBotStatus::booting, created, *l),
            "The host may need to admit Tessivane Duzidevev from the waiting room.");
  EXPECT_EQ(meetingBotStatusTitle(MeetingBotStatus::inWaitingRoom, created, *l), "In the Waiting Room");
  // Without a creation time no wait can be measured, so the normal title stays.
  EXPECT_EQ(meetingBotStatusTitle(MeetingBotStatus::joining, std::nullopt, *l), "Joining the Meeting");
  EXPECT_EQ(meetingBotStatusTitle(MeetingBotStatus::processing, created, *l), "We're Almost There");
  EXPECT_EQ(meetingBotStatusTitle(MeetingBotStatus::finished, created, *l), "Meeting bot failed");
  EXPECT_TRUE(isActiveSession(MeetingBotStatus::recording));
  EXPECT_FALSE(isActiveSession(MeetingBotStatus::stopping));
}

TEST_F(MeetingBotStateTest, ExtractsTheMeetingLinkOfAText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Hi all,\nmeet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
      {"https://acme.zoom.us/j/123?pwd=x", "https://acme.zoom.us/j/123?pwd=x"},
      {"https://a.b.zoom.us/j/1", "https://a.b.zoom.us/j/1"},  // two labels: not a link, first line kept
      {"HTTP://teams.microsoft.com/l/meetup-join/1", "https://teams.microsoft.com/l/meetup-join/1"},
      {"http://example.com/x", "http://example.com/x"},
      {"  first line  \r\nsecond", "first line"},
      {"", ""},
      {"Join: https://meet.google.com/abc", "Join: https://meet.google.com/abc"},
      {"notes\r\nTEAMS.LIVE.COM/meet/9 trailing", "https://TEAMS.LIVE.COM/meet/9 trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractMeetingUrl(c.text), c.expected) << c.text;
}

TEST_F(MeetingBotStateTest, DefaultTitles) {
  // The code is the last part of the path, with the query left off; Zoom and Teams titles carry no
  // code.
  EXPECT_EQ(meetingBotDefaultTitle("https://meet.google.com/abc-defg-hij?authuser=0"), "Google Meet - abc-defg-hij");
  EXPECT_EQ(meetingBotDefaultTitle("https://us02web.zoom.us/any/path"), "Zoom Meeting");
  EXPECT_EQ(meetingBotDefaultTitle("https://teams.live.com/meet/1"), "Teams Meeting");
  EXPECT_EQ(meetingBotDefaultTitle("not a link"), "Google Meet - ");
  // Cuts from the query on, so the fragment goes as well.
  EXPECT_EQ(meetingUrlWithoutQuery("https://zoom.us/j/1?pwd=secret#x"), "https://zoom.us/j/1");
}

}  // namespace
}  // namespace tess::app
