/*
 * Checks ActiveMeetingBots, and the preflight in front of its dispatch, against fake cloud
 * functions and an event loop that runs only when a test asks. Each test registers answers by
 * function name, starts an operation and then runs the loop. The gap between start and run lets a
 * test see what changes before the back end has answered. Logged events and shown errors are
 * collected in the rig for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using BotsJson = nlohmann::ordered_json;
using BotDoc = nlohmann::json;

// The loop is the first member, so it is built before the bots and destroyed after them. The
// callbacks capture this rig, which must therefore stay where it was built.
struct BotsRig {
  FakeEventLoop loop;
  std::shared_ptr<cloud::FakeFunctions> fake = std::make_shared<cloud::FakeFunctions>();
  std::vector<std::string> events, errors;
  std::unique_ptr<ActiveMeetingBots> bots;
  BotsRig() {
    ActiveMeetingBots::Dependencies d;
    d.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                    [](std::exception_ptr, const std::string&, nlohmann::json) {});
    // Name and parameters are joined into one string, so a single comparison covers both.
    d.logEvent = [this](const std::string& n, nlohmann::json p) { events.push_back(n + p.dump()); };
    d.showError = [this](const std::string& m) { errors.push_back(m); };
    bots = std::make_unique<ActiveMeetingBots>(std::move(d));
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& b : bots->bots()) out.push_back(b.id);
    return out;
  }
  // Runs the queued work before reading the result; get() relies on the future having finished by
  // then.
  template <class T>
  T run(Future<T> f) {
    loop.runPending();
    return f.get();
  }
};

// The creation time uses the store's own form, a $ts map with seconds and nanos, since the reader
// rejects other kinds.
BotDoc botDoc(const char* id, const char* status, std::int64_t createdSeconds, const char* url = "https://meet.google.com/abc-defg-hij") {
  return BotDoc{{"id", id}, {"status", status}, {"meeting_url", url}, {"created_at", {{"$ts", {{"seconds", createdSeconds}, {"nanos", 0}}}}}};
}

TEST(ActiveMeetingBotsTest, DispatchMapsTheBackEndsAnswers) {
  BotsRig rig;
  struct Case {
    BotsJson answer;
    DispatchBotResult expected;
    const char* logged;
  };
  // Success without a botId is treated as a failure and logged as "Unknown error", because there
  // is no bot to refer to. A known error code has its own result.
  const Case cases[] = {
      {BotsJson{{"success", true}, {"botId", "b1"}}, DispatchBotResult::success, R"(meeting_bot_dispatched{"bot_id":"b1","source":"calendar"})"},
      {BotsJson{{"success", true}}, DispatchBotResult::failed, R"(meeting_bot_dispatch_failed{"error":"Unknown error","source":"calendar"})"},
      {BotsJson{{"success", false}, {"errorCode", "TIER_LIMIT_REACHED"}}, DispatchBotResult::limitReached,
       R"(meeting_bot_dispatch_failed{"error":"TIER_LIMIT_REACHED","source":"calendar"})"},
  };
  for (const auto& c : cases) {
    rig.events.clear();
    // Registered anew in each round, because the handler returns that round's answer by reference
    // to the loop variable.
    rig.fake->on("dispatchMeetingBot", [&](const BotsJson& d) {
      EXPECT_EQ(d["calendarEventId"], "ev1");
      EXPECT_EQ(d["force"], true);
      return c.answer;
    });
    EXPECT_EQ(rig.run(rig.bots->dispatchBot("T", "https://zoom.us/j/1?pwd=secret", std::string("ev1"), true)), c.expected);
    EXPECT_EQ(rig.events.back(), c.logged);
  }
  // Without the optional arguments, the request must leave both keys out altogether instead of
  // sending null or false.
  rig.fake->on("dispatchMeetingBot", [](const BotsJson& d) -> BotsJson {
    EXPECT_FALSE(d.contains("force"));
    EXPECT_FALSE(d.contains("calendarEventId"));
    throw cloud::FunctionsException("already-exists", "busy");
  });
  EXPECT_EQ(rig.run(rig.bots->dispatchBot("T", "https://zoom.us/j/1?pwd=secret")), DispatchBotResult::duplicate);
  // The link is logged without its query, so the pwd value stays out of the events.
  EXPECT_EQ(rig.events.back(), R"(meeting_bot_already_active{"meeting_url":"https://zoom.us/j/1"})");
}

TEST(ActiveMeetingBotsTest, AFailedDismissalPutsTheBotBackInItsPlace) {
  BotsRig rig;
  // The failing bot sits in the middle, so putting it back at either end would show up in the
  // order below.
  rig.bots->applySnapshot({botDoc("new", "recording", 300), botDoc("mid", "failed", 200), botDoc("old", "joining", 100)});
  rig.fake->on("dismissMeetingBot", [](const BotsJson&) -> BotsJson { throw cloud::FunctionsException("internal", "offline"); });
  auto f = rig.bots->dismissBot("mid");
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{"new", "old"}));  // gone at once
  EXPECT_FALSE(rig.run(f));
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_EQ(rig.errors, std::vector<std::string>{"Couldn't dismiss the session. Please try again."});

  rig.fake->on("dismissMeetingBot", [](const BotsJson&) { return BotsJson{{"success", true}}; });
  EXPECT_TRUE(rig.run(rig.bots->dismissBot("mid")));
  // The snapshot still holds "mid" as undismissed, as one taken before the back end's change
  // would; the local dismissal has to hide it. "old" is gone because the snapshot no longer lists
  // it.
  rig.bots->applySnapshot({botDoc("new", "recording", 300), botDoc("mid", "failed", 200)});
  EXPECT_EQ(rig.ids(), std::vector<std::string>{"new"});  // kept out of later snapshots
}

TEST(ActiveMeetingBotsTest, RetryReplacesTheFailedBotAndNeedsALink) {
  BotsRig rig;
  rig.bots->applySnapshot({botDoc("f1", "failed", 100)});
  int calls = 0;
  rig.fake->on("dispatchMeetingBot", [&](const BotsJson& d) {
    ++calls;
    EXPECT_EQ(d["force"], true);
    return BotsJson{{"success", true}, {"botId", "f2"}};
  });
  MeetingBotState noLink;
  noLink.id = "x";
  // A link of blanks counts as none: the retry fails before a request is made, which the call
  // counter confirms.
  noLink.meetingUrl = "  ";
  EXPECT_EQ(rig.run(rig.bots->retryBot(noLink)), DispatchBotResult::failed);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rig.run(rig.bots->retryBot(rig.bots->bots()[0])), DispatchBotResult::success);
  // The failed bot leaves the list once its replacement is dispatched; f2 is not added by the
  // retry itself and would come with a snapshot.
  EXPECT_TRUE(rig.bots->bots().empty());
}

TEST(ActiveMeetingBotsTest, PreflightRefusesAnActiveMeetingBeforeAskingForConsent) {
  BotsRig rig;
  // One meeting has a bot at work, the other a failed one. Only the first may block a new
  // dispatch.
  rig.bots->applySnapshot({botDoc("r", "recording", 100, "https://meet.google.com/abc-defg-hij"),
                           botDoc("f", "failed", 90, "https://meet.google.com/xyz-abcd-efg")});
  int consents = 0;
  bool consent = true;
  bool notesTab = false;
  std::vector<BotsJson> sent;
  rig.fake->on("dispatchMeetingBot", [&](const BotsJson& d) {
    sent.push_back(d);
    return BotsJson{{"success", true}, {"botId", "n"}};
  });
  auto preflight = [&] {
    MeetingBotPreflight p;
    p.mounted = [] { return true; };
    // Captures consent by reference, so the changes made between the calls below take effect
    // without a new setup.
    p.requestConsent = [&] {
      ++consents;
      return Future<bool>::value(consent);
    };
    p.outputLanguage = "de";
    p.showNotesTab = [&] { notesTab = true; };
    return p;
  };
  // The typed link lacks a scheme and has a query, yet must be recognised as the recorded meeting.
  // The user is not asked for consent to something that would be refused anyway.
  EXPECT_EQ(rig.run(dispatchMeetingBotWithPreflight("meet.google.com/abc-defg-hij?authuser=1", *rig.bots, preflight())),
            MeetingBotDispatchOutcome::duplicate);
  EXPECT_EQ(consents, 0);
  consent = false;
  // The failed bot does not block this meeting, so the call gets as far as the consent question,
  // and a refusal sends nothing.
  EXPECT_EQ(rig.run(dispatchMeetingBotWithPreflight("https://meet.google.com/xyz-abcd-efg", *rig.bots, preflight())),
            MeetingBotDispatchOutcome::consentDenied);
  EXPECT_TRUE(sent.empty());
  consent = true;
  // The greeting line is passed over, the link below it gets https, and the title is derived from
  // its code.
  EXPECT_EQ(rig.run(dispatchMeetingBotWithPreflight("Hi!\nmeet.google.com/xyz-abcd-efg", *rig.bots, preflight())),
            MeetingBotDispatchOutcome::success);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["meetingUrl"], "https://meet.google.com/xyz-abcd-efg");
  EXPECT_EQ(sent[0]["meetingTitle"], "Google Meet - xyz-abcd-efg");
  EXPECT_EQ(sent[0]["lang"], "de");
  EXPECT_TRUE(notesTab);
}

}  // namespace
}  // namespace tess::app
