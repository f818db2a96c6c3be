/*
 * Checks auto-join and summary sharing: how the settings combine, and how the switches behave when
 * consent is refused or a write fails. The store and the functions are fakes, and results settle
 * when the test runs the event loop. The switch tests follow one pattern: load, flip, compare the
 * state with what was stored, then force a failure and expect the earlier state back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/calendar/auto_join.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using AutoJoinJson = nlohmann::json;

TEST(AutoJoinTest, EventChoiceGlobalSettingAndPauseCombine) {
  const AutoJoinMeetingState paused{false, "missed_meetings"};
  const AutoJoinMeetingState on{true, std::nullopt};
  const AutoJoinMeetingState off{false, std::nullopt};
  struct Case {
    std::optional<bool> event;
    std::optional<AutoJoinMeetingState> global;
    bool shown;
  };
  // A pause wins even over an event set to join. Otherwise the event's own choice decides, then
  // the global setting, and with neither the answer is false.
  const Case cases[] = {
      {true, paused, false}, {std::nullopt, on, true},  {false, on, false},
      {true, off, true},     {std::nullopt, off, false}, {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveAutoJoin(c.event, c.global), c.shown);
  // The reason alone, with no auto_join_meeting_bot field, is enough to read as paused.
  EXPECT_TRUE(AutoJoinMeetingState::fromUserDocument(AutoJoinJson{{"auto_join_meeting_bot_disabled_reason", "missed_meetings"}})
                  .isPausedForMissedMeetings());
  // A value that is not a boolean reads as off instead of raising an error.
  EXPECT_FALSE(AutoJoinMeetingState::fromUserDocument(AutoJoinJson{{"auto_join_meeting_bot", "yes"}}).enabled);
}

TEST(AutoJoinTest, GlobalFlipEndsAPauseAndAFailedWriteIsPutBack) {
  FakeEventLoop loop;
  auto store = std::make_shared<cloud::FakeDocumentStore>();
  // Seeds a paused user. The write settles when the loop runs, and its result is not needed, hence
  // ignore().
  store->set("users/u1", AutoJoinJson{{"auto_join_meeting_bot", false}, {"auto_join_meeting_bot_disabled_reason", "missed_meetings"}}).ignore();
  loop.runPending();
  std::vector<std::string> logged;
  int consents = 0;
  AutoJoinMeetingNotifier::Dependencies d;
  d.repository = std::make_shared<AutoJoinMeetingRepository>(store);
  d.userId = "u1";
  d.requestConsent = [&](std::string key) {
    EXPECT_EQ(key, "auto_join");
    ++consents;
    return Future<bool>::value(true);
  };
  d.logEvent = [&](const std::string& n, nlohmann::json p) { logged.push_back(n + p.dump()); };
  AutoJoinMeetingNotifier notifier(std::move(d));
  // The notifier takes its first state from the store, so it has to be given a turn of the loop
  // before the state is checked.
  loop.runPending();
  ASSERT_TRUE(notifier.state());
  EXPECT_TRUE(notifier.state()->isPausedForMissedMeetings());

  // Flipping from a pause turns the setting on and drops the reason. The event still logs
  // is_auto_join_paused as true, since it describes the state before the flip.
  auto on = notifier.toggle();
  loop.runPending();
  EXPECT_FALSE(on.hasError());
  EXPECT_EQ(notifier.state(), (AutoJoinMeetingState{true, std::nullopt}));
  EXPECT_EQ(logged, std::vector<std::string>{R"(settings_action_auto_join_meeting_toggle{"enabled":true,"is_auto_join_paused":true})"});
  auto stored = store->get("users/u1");
  loop.runPending();
  // The reason must be gone from the document too, or the next load would show the pause again.
  EXPECT_FALSE(stored.get().data().contains("auto_join_meeting_bot_disabled_reason"));

  // Makes the next write fail, so the flip to off is undone and enabled is true again.
  store->failNext("unavailable");
  auto failed = notifier.toggle();  // off: no consent asked
  loop.runPending();
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(notifier.state()->enabled, true);
  // Still one consent, from turning on; turning off did not ask.
  EXPECT_EQ(consents, 1);

  AutoJoinMeetingNotifier signedOut(AutoJoinMeetingNotifier::Dependencies{d.repository, std::nullopt, {}, {}});
  // Without a user id the default state is available at once, with no loop run in between.
  EXPECT_EQ(signedOut.state(), AutoJoinMeetingState{});
}

TEST(AutoJoinTest, EventChangeNeedsConsentToTurnOnAndIsRevertedWhenRefused) {
  FakeEventLoop loop;
  auto fake = std::make_shared<cloud::FakeFunctions>();
  int calls = 0;
  // The back end refuses each request, so the second half of the test reaches the revert path.
  fake->on("setCalendarEventAutoJoin", [&](const nlohmann::ordered_json&) {
    ++calls;
    return nlohmann::ordered_json{{"success", false}};
  });
  CalendarController::Dependencies d;
  d.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                  [](std::exception_ptr, const std::string&, nlohmann::json) {});
  d.userId = [] { return std::optional<std::string>("u1"); };
  d.readPref = [](const std::string&) { return std::optional<std::string>(); };
  d.writePref = [](const std::string&, const std::optional<std::string>&) {};
  CalendarController controller(std::move(d));
  // The consent callback reads this variable by reference, so setting it to true later changes the
  // answer of the same services object.
  bool consent = false;
  std::vector<std::string> banners;
  std::vector<std::string> steps;
  EventAutoJoinToggle services{[&](std::string) { return Future<bool>::value(consent); },
                               [&](const std::string& m) { banners.push_back(m); }};
  // Refused consent ends the change before anything is shown: there is no request and neither
  // callback runs.
  toggleEventAutoJoin(controller, services, "e1", true, [&](bool v) { steps.push_back(v ? "on" : "off"); }, [&] { steps.push_back("back"); })
      .ignore();
  loop.runPending();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(steps.empty());
  consent = true;
  toggleEventAutoJoin(controller, services, "e1", true, [&](bool v) { steps.push_back(v ? "on" : "off"); }, [&] { steps.push_back("back"); })
      .ignore();
  loop.runPending();
  EXPECT_EQ(calls, 1);
  // The order matters: the new value is shown first, and the revert follows once the back end has
  // answered with success false.
  EXPECT_EQ(steps, (std::vector<std::string>{"on", "back"}));
  EXPECT_EQ(banners, std::vector<std::string>{"Couldn't update auto-join. Please try again."});
}

TEST(AutoJoinTest, SummarySharingFlipsOneFlagMergedAndAFailedWriteIsPutBack) {
  FakeEventLoop loop;
  auto store = std::make_shared<cloud::FakeDocumentStore>();
  // Only to_attendees is set, so the missing to_self must read as off. The name field is there to
  // show that the write leaves unrelated data alone.
  store->set("users/u1", AutoJoinJson{{"auto_share_summaries", {{"to_attendees", true}}}, {"name", "Ann"}}).ignore();
  loop.runPending();
  AutoShareSummariesNotifier::Dependencies d;
  d.store = store;
  d.userId = "u1";
  std::vector<LoggingEvent> logged;
  d.logEvent = [&](const LoggingEvent& e) { logged.push_back(e); };
  AutoShareSummariesNotifier notifier(d);
  EXPECT_FALSE(notifier.state());  // loading
  loop.runPending();
  EXPECT_EQ(notifier.state(), (AutoShareSummariesState{false, true}));

  // The state is compared before the loop runs, which proves the switch does not wait for the
  // store.
  auto on = notifier.toggle(AutoShareSummaryTarget::toSelf);
  EXPECT_EQ(notifier.state(), (AutoShareSummariesState{true, true}));  // shown at once
  loop.runPending();
  EXPECT_FALSE(on.hasError());
  auto stored = store->get("users/u1");
  loop.runPending();
  // Only the flipped flag is written; the other flag and the rest of the document stay.
  EXPECT_EQ(stored.get().data()["auto_share_summaries"], (AutoJoinJson{{"to_self", true}, {"to_attendees", true}}));
  EXPECT_EQ(stored.get().data()["name"], "Ann");
  // The stored switch is logged with the target and its new value.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].name(), "settings_action_auto_share_summary_toggle");
  EXPECT_EQ(logged[0].parametersOrEmpty()["target"], "toSelf");
  EXPECT_EQ(logged[0].parametersOrEmpty()["enabled"], true);

  // This flip would turn to_attendees off. After the failed write both flags are on again, and the
  // log still holds just the first switch.
  store->failNext("unavailable");
  auto failed = notifier.toggle(AutoShareSummaryTarget::toAttendees);
  loop.runPending();
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(notifier.state(), (AutoShareSummariesState{true, true}));
  EXPECT_EQ(logged.size(), 1u) << "a switch that was not stored is not logged";

  // Signed out, the state is the default one straight away, not the empty loading state seen
  // earlier.
  AutoShareSummariesNotifier signedOut(AutoShareSummariesNotifier::Dependencies{store, std::nullopt, {}});
  EXPECT_EQ(signedOut.state(), AutoShareSummariesState{});
  // Text where a map is expected gives the default state, with both flags read as off.
  EXPECT_EQ(AutoShareSummariesState::fromUserDocument(AutoJoinJson{{"auto_share_summaries", "yes"}}), AutoShareSummariesState{});
}

}  // namespace
}  // namespace tess::app
