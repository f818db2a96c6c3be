/*
 * Runs CalendarController against fake callables, an in-memory preference map and recorded screen
 * messages. Most tests set the integrations the back end lists, refresh, and then look at three
 * things together: the controller's state, the stored choice of calendar and the logged events.
 * Later refreshes in a test depend on what earlier ones loaded, so the order of steps within a
 * test is part of what it checks. Work started on the controller is completed by running the loop.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using CalCtlJson = nlohmann::ordered_json;

// A controller over fake callables, preferences and screen services.
struct CalendarControllerRig {
  // Declared first, so the loop exists before the controller and outlives it.
  FakeEventLoop loop;
  std::shared_ptr<cloud::FakeFunctions> fake = std::make_shared<cloud::FakeFunctions>();
  std::map<std::string, std::string> prefs;
  std::vector<std::string> events;
  std::vector<std::string> successes, errors, opened;
  // Read when a page is opened, so a test can change it between two connection attempts.
  bool launchOpens = true;
  // Resetting this signs the user out; the controller asks for the id through a callback and does
  // not get a fixed copy from the rig.
  std::optional<std::string> user = std::string("u1");
  std::unique_ptr<CalendarController> controller;

  CalendarControllerRig() {
    CalendarController::Dependencies d;
    d.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                    [](std::exception_ptr, const std::string&, nlohmann::json) {});
    d.userId = [this] { return user; };
    d.readPref = [this](const std::string& k) -> std::optional<std::string> {
      auto it = prefs.find(k);
      return it == prefs.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // An empty value removes the key, which lets tests use count() to tell a cleared preference
    // from one that was set.
    d.writePref = [this](const std::string& k, const std::optional<std::string>& v) {
      if (v) {
        prefs[k] = *v;
      } else {
        prefs.erase(k);
      }
    };
    d.logEvent = [this](const std::string& name, nlohmann::json params) { events.push_back(name + params.dump()); };
    d.showSuccess = [this](const std::string& m) { successes.push_back(m); };
    d.showError = [this](const std::string& m) { errors.push_back(m); };
    d.openExternal = [this](std::string url) {
      opened.push_back(url);
      return Future<bool>::value(launchOpens);
    };
    d.nowShowingMessage = [](const std::string& name) { return "Now showing " + name; };
    controller = std::make_unique<CalendarController>(std::move(d));
  }

  // The rows are captured by value and outlive the call. Calling this again replaces the listing
  // for the next refresh.
  void integrations(CalCtlJson rows) {
    fake->on("getAllIntegrations", [rows](const CalCtlJson&) { return CalCtlJson{{"success", true}, {"integrations", rows}}; });
  }
  // Each event id carries the id of the calendar asked for, so "ev-b" shows that b's events were
  // loaded. The second event ended in 2000 and should be filtered out.
  void eventsByIntegration() {
    fake->on("getCalendarEvents", [](const CalCtlJson& d) {
      return CalCtlJson{{"success", true},
                        {"events", CalCtlJson::array({CalCtlJson{{"id", "ev-" + d["integrationId"].get<std::string>()},
                                                                 {"endTime", "2999-01-01T00:00:00Z"}},
                                                      CalCtlJson{{"id", "ended"}, {"endTime", "2000-01-01T00:00:00Z"}}})}};
    });
  }
  // Drops the future and returns the state afterwards, so a failed refresh gives the state kept
  // from before, or a default one if nothing was loaded.
  CalendarIntegrationState refresh() {
    auto f = controller->refresh();
    loop.runPending();
    return controller->state().value_or(CalendarIntegrationState{});
  }
  // Compares the start of each entry; a test may pass just the event name or the name with its
  // full parameters.
  bool logged(const std::string& prefix) const {
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Without an email the key is left out of the row, not set to null.
CalCtlJson calRow(const char* id, const char* status, const char* provider = "google", const char* email = nullptr) {
  CalCtlJson r{{"integrationId", id}, {"status", status}, {"provider", provider}};
  if (email) r["email"] = email;
  return r;
}

TEST(CalendarControllerTest, ReloadShowsTheFirstActiveCalendarAndSelectsOneThatAppearsLater) {
  CalendarControllerRig rig;
  rig.eventsByIntegration();
  rig.prefs[kSelectedCalendarIntegrationKey] = "gone";
  // The stored choice is revoked, so the refresh must fall back to a, the first active row, and
  // not to the next one after "gone".
  rig.integrations(CalCtlJson::array({calRow("a", "active"), calRow("gone", "revoked"), calRow("b", "active")}));
  auto state = rig.refresh();
  EXPECT_EQ(state.status, CalendarIntegrationStatus::active);
  ASSERT_EQ(state.events.size(), 1u);  // the ended event is left out
  EXPECT_EQ(state.events[0].id, "ev-a");
  // Falling back does not store a as a choice. That leaves the preference empty for the next step.
  EXPECT_FALSE(rig.prefs.count(kSelectedCalendarIntegrationKey));  // the revoked choice is removed, none stored

  // a and b are known from the first load and c is new. It is picked although a comes first in the
  // list, and this time the choice is stored.
  rig.integrations(CalCtlJson::array({calRow("a", "active"), calRow("c", "active"), calRow("b", "active")}));
  state = rig.refresh();
  EXPECT_EQ(rig.prefs[kSelectedCalendarIntegrationKey], "c");
  EXPECT_EQ(state.events[0].id, "ev-c");

  // With no active calendar left, an expired one asks for a reconnect.
  rig.integrations(CalCtlJson::array({calRow("x", "expired")}));
  EXPECT_EQ(rig.refresh().status, CalendarIntegrationStatus::needsReconnect);
  // A calendar still being processed outranks an expired one, whatever the user might have to
  // reconnect.
  rig.integrations(CalCtlJson::array({calRow("x", "processing"), calRow("y", "expired")}));
  EXPECT_EQ(rig.refresh().status, CalendarIntegrationStatus::processing);
}

TEST(CalendarControllerTest, AFailedListingKeepsTheStateAndTheChosenCalendar) {
  CalendarControllerRig rig;
  rig.eventsByIntegration();
  rig.integrations(CalCtlJson::array({calRow("a", "active"), calRow("b", "active")}));
  // b is chosen on purpose because it is not the first row; falling back to the default would pick
  // a and be noticed.
  rig.prefs[kSelectedCalendarIntegrationKey] = "b";
  auto before = rig.refresh();
  // The listing itself fails here, which must not be mistaken for an empty list: that would drop
  // the events and the choice.
  rig.fake->on("getAllIntegrations", [](const CalCtlJson&) -> CalCtlJson { throw cloud::FunctionsException("internal", "offline"); });
  auto after = rig.refresh();
  EXPECT_EQ(after, before);
  EXPECT_EQ(rig.prefs[kSelectedCalendarIntegrationKey], "b");
  EXPECT_TRUE(rig.logged("get_all_integrations_failed"));

  // Without a user the refresh ends in an error instead of keeping quiet, so this case looks at
  // the future itself.
  CalendarControllerRig signedOut;
  signedOut.user.reset();
  auto f = signedOut.controller->refresh();
  signedOut.loop.runPending();
  EXPECT_TRUE(f.hasError());
}

TEST(CalendarControllerTest, AuthorisationReturnBringsTheNewCalendarForwardOrIsDeferred) {
  CalendarControllerRig rig;
  rig.eventsByIntegration();
  // The blanks around the address are deliberate; the message below expects them trimmed.
  rig.integrations(CalCtlJson::array({calRow("a", "active"), calRow("b", "active", "google", " b@x.org ")}));
  // A return before the first load is applied by that load.
  rig.prefs[kPendingCalendarConnectKey] = "google";
  // Nothing has been loaded yet, so b cannot be brought forward at this point. The pending
  // provider is used up all the same, and the connection is remembered for the next load.
  rig.controller->setCalendarNewConnection(true, std::nullopt, std::string("b")).ignore();
  rig.loop.runPending();
  EXPECT_FALSE(rig.prefs.count(kPendingCalendarConnectKey));
  auto state = rig.refresh();
  EXPECT_EQ(rig.prefs[kSelectedCalendarIntegrationKey], "b");
  EXPECT_EQ(state.events[0].id, "ev-b");
  // The source says "deferred" because the load applied the return; a return handled directly is
  // logged as "oauth_return".
  EXPECT_TRUE(rig.logged(R"(calendar_reconnect_promoted{"integration_id":"b","provider":"google","source":"deferred"})"));
  EXPECT_EQ(rig.successes, std::vector<std::string>{"Now showing b@x.org"});

  // Two Google accounts and no id: ambiguous; without a pending provider nothing is promoted.
  rig.prefs[kPendingCalendarConnectKey] = "google";
  // Both rows are Google calendars and no id says which is new, so the promotion is skipped with a
  // reason instead of guessing.
  rig.controller->setCalendarNewConnection(true, std::nullopt, std::nullopt).ignore();
  rig.loop.runPending();
  EXPECT_TRUE(rig.logged(R"(calendar_reconnect_promotion_skipped{"provider":"google","reason":"ambiguous_match","source":"oauth_return"})"));
  // Clearing the list lets the next check compare it whole and so prove that no promotion event
  // was logged.
  rig.events.clear();
  rig.controller->setCalendarNewConnection(true, std::nullopt, std::string("a")).ignore();
  rig.loop.runPending();
  EXPECT_EQ(rig.events, std::vector<std::string>{R"(set_calendar_integration_status{"integration_success":true})"});
  // Even an explicit id for a leaves the choice at b, because no connection was pending.
  EXPECT_EQ(rig.prefs[kSelectedCalendarIntegrationKey], "b");
}

TEST(CalendarControllerTest, ConnectOpensTheConsentPageAndAFailedOpeningIsAFailure) {
  CalendarControllerRig rig;
  // The state parameter holds a marker word, which the loop over the events below searches for.
  rig.fake->on("calendarAuthInitiate", [](const CalCtlJson&) {
    return CalCtlJson{{"success", true}, {"authUrl", "http://127.0.0.1:9/calendar-provider/authorize?state=secret"}};
  });
  auto ok = rig.controller->connectToProvider("google");
  rig.loop.runPending();
  EXPECT_TRUE(ok.get());
  // Remembered before the user comes back, since the return is matched against this provider.
  EXPECT_EQ(rig.prefs[kPendingCalendarConnectKey], "google");
  EXPECT_EQ(rig.opened.size(), 1u);
  // The page address may be opened but its state value must not appear in a logged event; the
  // failing entry is printed.
  for (const auto& e : rig.events) EXPECT_EQ(e.find("secret"), std::string::npos) << e;

  // The link arrives but the page does not open. That counts as a failed connection, with one
  // error shown.
  rig.launchOpens = false;
  auto failed = rig.controller->connectToProvider("google");
  rig.loop.runPending();
  EXPECT_FALSE(failed.get());
  // A leftover pending provider would let a later, unrelated return promote a calendar, so the
  // failure has to remove it.
  EXPECT_FALSE(rig.prefs.count(kPendingCalendarConnectKey));
  EXPECT_EQ(rig.errors, std::vector<std::string>{"An error occurred"});

  // An answer that claims success without a link fails as well and adds a second error.
  rig.fake->on("calendarAuthInitiate", [](const CalCtlJson&) { return CalCtlJson{{"success", true}}; });
  auto noLink = rig.controller->connectToProvider("microsoft");
  rig.loop.runPending();
  EXPECT_FALSE(noLink.get());
  EXPECT_EQ(rig.errors.size(), 2u);
}

TEST(CalendarControllerTest, ProvidersAreKeptOnlyFromASuccessfulAnswer) {
  CalendarControllerRig rig;
  int calls = 0;
  rig.fake->on("getSupportedProviders", [&](const CalCtlJson&) {
    // The first answer is a refusal. It gives an empty list, which must not be kept, or the
    // providers would stay empty.
    if (++calls == 1) return CalCtlJson{{"success", false}, {"error", "busy"}};
    return CalCtlJson{{"success", true},
                      {"providers", CalCtlJson::array({CalCtlJson{{"provider", "google"}, {"displayName", "Google"}, {"isActive", true}}})}};
  });
  auto first = rig.controller->getSupportedProviders();
  rig.loop.runPending();
  EXPECT_TRUE(first.get().empty());
  auto second = rig.controller->getSupportedProviders();
  rig.loop.runPending();
  ASSERT_EQ(second.get().size(), 1u);
  auto third = rig.controller->getSupportedProviders();
  rig.loop.runPending();
  EXPECT_EQ(third.get().size(), 1u);
  // Three requests but two calls: the refusal was asked again, and the third request was served
  // from the kept answer.
  EXPECT_EQ(calls, 2);
}

TEST(CalendarControllerTest, OnlyTheLatestAutoJoinRequestRollsBack) {
  CalendarControllerRig rig;
  rig.eventsByIntegration();
  rig.integrations(CalCtlJson::array({calRow("a", "active")}));
  // Loads ev-a first, so the toggles below have an event in the state to change.
  rig.refresh();
  int calls = 0;
  rig.fake->on("setCalendarEventAutoJoin", [&](const CalCtlJson&) {
    // The first request fails and the second succeeds, which is the case where a late rollback
    // could overwrite the newer choice.
    return ++calls == 1 ? CalCtlJson{{"success", false}, {"error", "nope"}, {"errorCode", "E1"}} : CalCtlJson{{"success", true}};
  });
  // Both toggles start before the loop runs, so the second is already the latest when the first
  // one's failure is handled.
  auto on = rig.controller->toggleEventAutoJoin("ev-a", true);
  auto off = rig.controller->toggleEventAutoJoin("ev-a", false);
  rig.loop.runPending();
  EXPECT_FALSE(on.get());
  EXPECT_TRUE(off.get());
  // The expected false comes from the second request; the first still reports failure to its
  // caller and is logged.
  EXPECT_EQ(rig.controller->state()->events[0].autoJoinMeetingBot, false);
  EXPECT_TRUE(rig.logged(R"(meeting_bot_auto_join_toggle_failed{"error":"nope","error_code":"E1","event_id":"ev-a"})"));

  // Now a single request fails with no newer one behind it, so its change is undone and the flag
  // returns to false.
  rig.fake->on("setCalendarEventAutoJoin", [](const CalCtlJson&) { return CalCtlJson{{"success", false}}; });
  auto failing = rig.controller->toggleEventAutoJoin("ev-a", true);
  rig.loop.runPending();
  EXPECT_EQ(rig.controller->state()->events[0].autoJoinMeetingBot, false);  // rolled back
}

TEST(CalendarControllerTest, DisconnectClearsTheChoiceOfThatCalendar) {
  CalendarControllerRig rig;
  rig.prefs[kSelectedCalendarIntegrationKey] = "a";
  // Only a can be disconnected; for b the answer is success false.
  rig.fake->on("disconnectIntegration", [](const CalCtlJson& d) { return CalCtlJson{{"success", d["integrationId"] == "a"}}; });
  auto other = rig.controller->disconnectCalendar("b");
  rig.loop.runPending();
  EXPECT_FALSE(other.get());
  // The failed disconnection of another calendar leaves the choice alone.
  EXPECT_EQ(rig.prefs[kSelectedCalendarIntegrationKey], "a");
  auto done = rig.controller->disconnectCalendar("a");
  rig.loop.runPending();
  EXPECT_TRUE(done.get());
  // Once a is disconnected the stored choice would point to a calendar that is gone, so the key is
  // removed.
  EXPECT_FALSE(rig.prefs.count(kSelectedCalendarIntegrationKey));
}

TEST(CalendarControllerTest, TodaysWindowIsTwentyFourHoursFromLocalMidnight) {
  auto [start, end] = CalendarController::todaysWindow(DateTime::now());
  // 24 hours times 3,600 seconds times 1,000,000 gives 86,400,000,000 microseconds. The length is
  // fixed, even on days when the local clock changes.
  EXPECT_EQ(end.microsecondsSinceEpoch - start.microsecondsSinceEpoch, 86'400'000'000LL);
  EXPECT_LE(start.microsecondsSinceEpoch, DateTime::now().microsecondsSinceEpoch);
  // The window starts at local midnight but is expressed in UTC.
  EXPECT_TRUE(start.isUtc);
}

}  // namespace
}  // namespace tess::app
