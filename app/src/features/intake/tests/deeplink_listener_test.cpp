// The deep-link listener's routing of opened links, on fake ports: where each kind of link goes,
// what waits for onboarding and a user, what is refused, and the attribution callback's shapes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/appsflyer_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/app/features/intake/share_extension_service.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/cloud/attribution.hpp"

namespace tess::app {
namespace {

// The ports capture this, so a rig must not be copied or moved once built. They read the flags at
// call time, which lets a test flip onboarded or signedIn between two calls on the same service.
// The loop is declared first and so is destroyed last, after the service.
struct DeeplinkRig {
  FakeEventLoop loop;
  bool onboarded = true;
  bool signedIn = true;
  bool mounted = true;
  std::vector<std::string> locations;
  std::vector<std::string> events;
  std::vector<std::string> recordings;
  std::vector<std::string> actions;
  std::optional<Future<void>> actionRunning;  // what the next action returns (done by default)
  std::vector<std::string> calendar;
  std::shared_ptr<DeeplinkListenerService> service;

  DeeplinkRig() {
    DeeplinkPorts p;
    p.onboardingComplete = [this] { return onboarded; };
    p.signedIn = [this] { return signedIn; };
    p.navigatorMounted = [this] { return mounted; };
    p.go = [this](const std::string& l) { locations.push_back(l); };
    p.logEvent = [this](const LoggingEvent& e) {
      // An event is stored as its name, followed by a space and the parameters as JSON if it has
      // any, so tests can search or compare plain text.
      events.push_back(e.name() + (e.parameters() ? " " + e.parameters()->dump() : ""));
    };
    p.recordingLink = [this](std::string url) {
      recordings.push_back(url);
      return Future<void>::value();
    };
    p.appAction = [this](std::string url) {
      actions.push_back(url);
      // The stored future is not used up: once set, each later action returns the same one.
      return actionRunning ? *actionRunning : Future<void>::value();
    };
    p.calendarReturn = [this](bool ok, std::optional<std::string> reason, std::optional<std::string> id) {
      // A missing reason or id is written as "-", which keeps it apart from an empty string.
      calendar.push_back(std::string(ok ? "ok" : "failed") + "|" + reason.value_or("-") + "|" + id.value_or("-"));
      return Future<void>::value();
    };
    // The callback is discarded, so work deferred to the next frame does not run in these tests.
    p.afterNextFrame = [](std::function<void()>) {};
    // The first host is the share host, where "/note/<id>" means a shared note. On the hosts in
    // the list "/note/<id>" is the user's own note and "/s/<id>" the shared one.
    service = std::make_shared<DeeplinkListenerService>(
        p, DeeplinkHosts{"share.example", {"app.example", "web.example", "dev.example"}});
  }
  // Drops the returned future and drains the loop, so the effects of the link can be checked as
  // soon as this returns.
  void open(const std::string& url) {
    service->handleDeeplink(url).ignore();
    loop.runPending();
  }
};

TEST(DeeplinkListenerRouting, EachLinkKindReachesItsLocation) {
  struct Case {
    const char* link;
    std::vector<std::string> locations;
  };
  // An empty list means the link must not navigate at all. The src query survives the rewrite to a
  // shared-note route, still encoded as it was given.
  const std::vector<Case> cases{
      {"https://share.example/note/n1", {"/home/shared-note/n1"}},
      {"https://app.example/s/n2?src=email", {"/home/shared-note/n2?src=email"}},
      {"tessivane://open?importNote=n3&src=a%20b", {"/home/shared-note/n3?src=a%20b"}},
      {"https://web.example/note/n4?panel=share", {"/home/note/n4?panel=share"}},
      {"https://dev.example/note/n5", {"/home/note/n5"}},
      // A value never adds path segments or a query to the route.
      {"tessivane://x?importTube=abc%2F..%3Fq%3D1", {"/home/import-tube/abc%2F..%3Fq%3D1"}},
      {"tessivane://app/home/settings", {"/home/settings"}},
      // Hosts are compared exactly; a foreign host's "/note/<id>" is only a path.
      {"https://evil.example/note/n6", {"/note/n6"}},
      {"https://share.example/note/n7/extra", {"/note/n7/extra"}},
      {"tessivane://", {}},
      {"tessivane://app/", {}},
      {"not a link", {}},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case keeps the locations of one link out of the next comparison.
    DeeplinkRig rig;
    rig.open(c.link);
    EXPECT_EQ(rig.locations, c.locations) << c.link;
  }
}

// The back end serving this device's note pages hands out "/s/<id>" on its own host and port:
// such a link opens the shared note; the same path on another port is a foreign link.
TEST(DeeplinkListenerRouting, TheServingBackEndsShareLinkOpensTheSharedNote) {
  // The served origin is static state shared by the whole process. It is cleared again as soon as
  // the hosts have been read, so later tests do not see it; the copy in hosts keeps it, as the
  // first check shows.
  DeeplinkHosts::setServedWebOrigin("http://127.0.0.1:7762");
  const DeeplinkHosts hosts = DeeplinkHosts::configured();
  DeeplinkHosts::setServedWebOrigin("");
  // The parse result is dereferenced unchecked, so only links that parse belong in this helper.
  auto shared = [&](const char* url) { return extractSharedNoteId(*AppLink::parse(url), hosts); };
  EXPECT_EQ(shared("http://127.0.0.1:7762/s/n1"), "n1");
  EXPECT_EQ(shared("http://127.0.0.1:9999/s/n1"), std::nullopt);
  // The right origin is not enough: the path must also have the "/s/<id>" form.
  EXPECT_EQ(shared("http://127.0.0.1:7762/web/notes/n1"), std::nullopt);
  EXPECT_EQ(shared("https://web.tessivane.app/s/n2"), "n2") << "the configured hosts stay";
  // This entry point takes raw text, and the spaces around the link must not stop it from being
  // recognised.
  EXPECT_EQ(extractTessivaneId(" http://127.0.0.1:7762/s/n3 ", hosts), "n3") << "a link shared into the app";
}

TEST(DeeplinkListenerRouting, WebAppNoteLogsItsArrivalAndBlockedRoutesAreIgnored) {
  DeeplinkRig rig;
  rig.open("https://app.example/note/n9?panel=share");
  // An assert rather than an expect, because the lines below index into the list.
  ASSERT_EQ(rig.events.size(), 2u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the parameters open.
  EXPECT_EQ(rig.events[0].rfind("deeplink_received", 0), 0u);
  EXPECT_NE(rig.events[1].find("note_detail_arrived"), std::string::npos);
  EXPECT_NE(rig.events[1].find("\"share_management_deeplink\""), std::string::npos);

  // A second rig, since the first has already navigated and its locations would not be empty.
  DeeplinkRig blocked;
  blocked.open("tessivane://app/onboarding");
  EXPECT_TRUE(blocked.locations.empty());
}

// An action that opens a sheet ends when the sheet closes; the link is taken as soon as it started,
// and a failure after that is reported, not lost.
TEST(DeeplinkListenerRouting, AnActionLinkIsTakenOnceItsActionHasStarted) {
  DeeplinkRig rig;
  Completer<void> sheetClosed;
  // The action stays unfinished until the completer is used, like a sheet that is still open.
  rig.actionRunning = sheetClosed.future();
  // Empty until the route answers, so a route that is still waiting for the action can be told
  // from one that answered false.
  std::optional<bool> taken;
  rig.service->route("tessivane://sheet/meeting-link?url=x").then([&](bool t) { taken = t; }).ignore();
  rig.loop.runPending();
  EXPECT_EQ(rig.actions.size(), 1u);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  // The route's future has already completed by now, so the failure can no longer reach its caller
  // and has to show up as an event.
  sheetClosed.completeError(std::make_exception_ptr(std::runtime_error("sheet failed")));
  rig.loop.runPending();
  EXPECT_TRUE(std::any_of(rig.events.begin(), rig.events.end(), [](const std::string& e) { return e.find("sheet failed") != std::string::npos; }));
}

TEST(DeeplinkListenerRouting, RecordingActionAndCalendarLinksGoToTheirHandlers) {
  DeeplinkRig rig;
  rig.open("tessivanewidget://app/home/recording?action=start");
  rig.open("tessivane://navigate?route=note-detail&id=n1");
  // The success flag arrives as the text "false" and must reach the port as a bool. The route that
  // follows is "/home" without the calendar query.
  rig.open("tessivane://app/home?calendar_connection_success=false&reason=auth_rejected&integration_id=i1");
  EXPECT_EQ(rig.recordings, std::vector<std::string>{"tessivanewidget://app/home/recording?action=start"});
  EXPECT_EQ(rig.actions, std::vector<std::string>{"tessivane://navigate?route=note-detail&id=n1"});
  EXPECT_EQ(rig.calendar, std::vector<std::string>{"failed|auth_rejected|i1"});
  // The calendar return is also routed.
  EXPECT_EQ(rig.locations, std::vector<std::string>{"/home"});
  // Only the presence of the event is checked, not its position, because the other two links may
  // log events as well.
  bool logged = false;
  for (const auto& e : rig.events) logged = logged || e.find("calendar_oauth_redirect_returned") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Only one shared note is held at a time. A retry delivers it when onboarding is complete and a
// user is signed in, and otherwise leaves it in place.
TEST(DeeplinkListenerRouting, SharedNoteWaitsForOnboardingAndAUserOtherLinksAreDropped) {
  DeeplinkRig rig;
  rig.onboarded = false;
  rig.signedIn = false;
  rig.open("https://app.example/note/mine");  // dropped before onboarding
  rig.open("https://share.example/note/first");
  rig.open("https://share.example/note/second?src=qr");  // replaces the first
  EXPECT_TRUE(rig.locations.empty());
  EXPECT_TRUE(rig.service->hasBufferedSharedNote());
  rig.onboarded = true;
  // Onboarding is done but nobody is signed in, so this retry must keep the note instead of losing
  // it.
  rig.service->retryPendingSharedNote();
  EXPECT_TRUE(rig.locations.empty());  // nobody signed in yet
  rig.signedIn = true;
  rig.service->retryPendingSharedNote();
  // The second retry shows that delivery empties the buffer: the list below still holds one
  // location, not two.
  rig.service->retryPendingSharedNote();
  EXPECT_EQ(rig.locations, std::vector<std::string>{"/home/shared-note/second?src=qr"});
  EXPECT_FALSE(rig.service->hasBufferedSharedNote());
}

TEST(DeeplinkListenerRouting, AttributionResultsAreReadByTheirKeys) {
  DeeplinkRig rig;
  auto client = cloud::makeFakeAttribution();
  AppsflyerService attribution(client);
  // Registered before the client starts; the link that opened the app waits for the start.
  rig.service->initialize(attribution).ignore();
  // Delivered after the listener registered but before the service was initialised, so it must be
  // held, not lost.
  client->deliverDeepLink(nlohmann::json{{"link", "https://share.example/note/launch"}});
  rig.loop.runPending();
  EXPECT_TRUE(rig.locations.empty());
  // Initialising the service releases the held link, which then takes the usual route to the
  // shared note.
  attribution.initialize("dev-key", std::nullopt).ignore();
  rig.loop.runPending();
  EXPECT_EQ(rig.locations, std::vector<std::string>{"/home/shared-note/launch"});

  rig.locations.clear();
  // When both keys are present deep_link_value wins, so this opens "a" and "b" must not appear.
  client->deliverDeepLink(nlohmann::json{{"deep_link_value", "https://share.example/note/a"}, {"link", "https://share.example/note/b"}});
  client->deliverDeepLink(nlohmann::json{{"link", "https://share.example/note/c"}});
  // The next three deliveries, a null value, an unknown key and a bare string instead of an
  // object, must each open nothing and must not throw.
  client->deliverDeepLink(nlohmann::json{{"deep_link_value", nullptr}});
  client->deliverDeepLink(nlohmann::json{{"other", "https://share.example/note/d"}});
  client->deliverDeepLink(nlohmann::json("https://share.example/note/e"));
  rig.loop.runPending();
  // Comparing the whole list proves the order as well as the absence of "b", "d" and "e".
  EXPECT_EQ(rig.locations, (std::vector<std::string>{"/home/shared-note/a", "/home/shared-note/c"}));
}

// The deciding key is isFromNotificationOpen, carried as the string "true". Without it the same
// data may arrive while the user is doing something else and must not navigate.
TEST(DeeplinkListenerRouting, PushDataMovesTheUserOnlyWhenOpened) {
  DeeplinkRig rig;
  const nlohmann::json received{{"destination", "https://share.example/note/a"}, {"app_action", "tessivane://navigate?route=x"}};
  // Holds both an action and a destination, so neither may run for a push that only arrived.
  rig.service->onNotificationData(received);
  rig.service->onNotificationData({{"destination", "https://share.example/note/b"}});
  rig.loop.runPending();
  EXPECT_TRUE(rig.locations.empty());
  EXPECT_TRUE(rig.actions.empty());

  rig.service->onNotificationData({{"app_action", "tessivane://navigate?route=x"}, {"isFromNotificationOpen", "true"}});
  // A recording destination goes to the recording handler, not to go, and the event title is added
  // to it as the noteTitle parameter.
  rig.service->onNotificationData(
      {{"destination", "tessivane://app/home/recording"}, {"eventTitle", "Stand-up"}, {"isFromNotificationOpen", "true"}});
  rig.service->onNotificationData({{"destination", "https://share.example/note/c"}, {"isFromNotificationOpen", "true"}});
  rig.loop.runPending();
  EXPECT_EQ(rig.actions, std::vector<std::string>{"tessivane://navigate?route=x"});
  EXPECT_EQ(rig.recordings, std::vector<std::string>{"tessivane://app/home/recording?noteTitle=Stand-up"});
  // Only the shared note is here, which also shows that the recording link was not routed a second
  // time.
  EXPECT_EQ(rig.locations, std::vector<std::string>{"/home/shared-note/c"});
}

TEST(DeeplinkListenerRouting, AnOpenedPushActionWaitsForOnboardingAndIsDroppedWhenSignedOut) {
  DeeplinkRig rig;
  rig.onboarded = false;
  const nlohmann::json opened{{"app_action", "tessivane://navigate?route=x"}, {"isFromNotificationOpen", "true"}};
  rig.service->onNotificationData(opened);
  // Checked without draining the loop, as are the later counts: the action port is called directly
  // inside the service call or the retry.
  EXPECT_TRUE(rig.actions.empty());
  rig.onboarded = true;
  rig.service->retryPendingSharedNote();
  // Repeating the retry must not run the action again, because the first one took it out of the
  // buffer.
  rig.service->retryPendingSharedNote();
  EXPECT_EQ(rig.actions, std::vector<std::string>{"tessivane://navigate?route=x"});

  rig.signedIn = false;
  rig.service->onNotificationData(opened);
  rig.service->retryPendingSharedNote();
  // The count is still the one from the first half, so the signed-out push ran nothing.
  EXPECT_EQ(rig.actions.size(), 1u);
}

TEST(DeeplinkListenerRouting, AnOpenedReminderOfAnEndedEventSaysSoAndGoesHome) {
  DeeplinkRig rig;
  int expired = 0;
  // Only three ports are set. The expired path must work with these alone, without asking about
  // onboarding or sign-in.
  DeeplinkPorts p;
  p.go = [&rig](const std::string& l) { rig.locations.push_back(l); };
  // Records the name only, so the comparison below does not depend on the parameters.
  p.logEvent = [&rig](const LoggingEvent& e) { rig.events.push_back(e.name()); };
  p.showEventExpired = [&expired] { ++expired; };
  rig.service->setPorts(p);
  // Not opened, or an end time that is not a date: nothing of the kind.
  rig.service->onNotificationData({{"eventEndTime", "2000-01-01T10:00:00Z"}, {"eventId", "e1"}});
  rig.service->onNotificationData({{"eventEndTime", "soon"}, {"isFromNotificationOpen", "true"}});
  EXPECT_EQ(expired, 0);
  rig.service->onNotificationData(
      {{"eventEndTime", "2000-01-01T10:00:00Z"}, {"eventId", "e1"}, {"eventTitle", "Retro"}, {"isFromNotificationOpen", "true"}});
  rig.loop.runPending();
  // One notice for three deliveries: the one without the open flag and the one with an unreadable
  // end time did not count.
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(rig.locations, std::vector<std::string>{"/home"});
  EXPECT_EQ(rig.events, std::vector<std::string>{"expired_calendar_notification_tapped"});
  // The far-future date keeps this check independent of the day the test runs.
  EXPECT_FALSE(isEventExpired("9999-01-01T10:00:00Z"));
}

// Walks one reminder through its states on a single rig: shown at once, held and replaced before
// onboarding, dropped when signed out, and ignored when it was not opened. The flags and lists
// carry over between the steps, so their order matters.
TEST(DeeplinkListenerRouting, AnOpenedMeetingReminderOpensItsSheetOnceTheAppCanShowIt) {
  DeeplinkRig rig;
  std::vector<std::string> sheets;
  DeeplinkPorts p;
  p.onboardingComplete = [&rig] { return rig.onboarded; };
  p.signedIn = [&rig] { return rig.signedIn; };
  p.navigatorMounted = [&rig] { return rig.mounted; };
  p.go = [&rig](const std::string& l) { rig.locations.push_back(l); };
  // Keeps just the name and event_id, enough to tell which reminder was dropped.
  p.logEvent = [&rig](const LoggingEvent& e) {
    rig.events.push_back(e.name() + (e.parameters() ? " " + e.parameters()->value("event_id", "") : ""));
  };
  // The end time comes before the start time here. Both are strings, so a swap would still
  // compile; the joined text is what catches it.
  p.openUpcomingMeeting = [&sheets](const std::string& id, const std::string& end, const std::string& start, const std::string& title) {
    sheets.push_back(id + "|" + end + "|" + start + "|" + title);
  };
  rig.service->setPorts(p);
  // Carries a destination too, so the checks can show that the sheet takes precedence over the
  // link. The year 9999 keeps the event from counting as ended.
  const nlohmann::json reminder{{"eventId", "e1"},
                                {"eventTitle", "Design review"},
                                {"eventStartTime", "9999-01-01T10:00:00Z"},
                                {"eventEndTime", "9999-01-01T11:00:00Z"},
                                {"destination", "https://share.example/note/x"},
                                {"isFromNotificationOpen", "true"}};
  rig.service->onNotificationData(reminder);
  rig.loop.runPending();
  EXPECT_EQ(sheets, std::vector<std::string>{"e1|9999-01-01T11:00:00Z|9999-01-01T10:00:00Z|Design review"});
  EXPECT_TRUE(rig.locations.empty());  // the sheet, not the destination

  // Before onboarding the reminder waits (a newer one replaces it); it opens once onboarding is done.
  sheets.clear();
  rig.onboarded = false;
  rig.service->onNotificationData(reminder);
  nlohmann::json newer = reminder;
  newer["eventId"] = "e2";
  rig.service->onNotificationData(newer);
  // A retry before onboarding must leave the reminder buffered, which the next two checks confirm.
  rig.service->retryPendingSharedNote();
  EXPECT_TRUE(sheets.empty());
  EXPECT_TRUE(rig.service->hasBufferedMeetingReminder());
  rig.onboarded = true;
  rig.service->retryPendingSharedNote();
  rig.service->retryPendingSharedNote();
  EXPECT_EQ(sheets.size(), 1u);
  // The "e2" prefix proves that the newer reminder replaced the older one instead of queuing
  // behind it.
  EXPECT_EQ(sheets.front().substr(0, 3), "e2|");

  // Signed out once the app could show it: dropped and said so in analytics.
  sheets.clear();
  rig.signedIn = false;
  rig.service->onNotificationData(reminder);
  rig.service->retryPendingSharedNote();
  EXPECT_TRUE(sheets.empty());
  EXPECT_FALSE(rig.service->hasBufferedMeetingReminder());
  // The whole list is compared, so this also shows that the reminders handled earlier logged
  // nothing through this port.
  EXPECT_EQ(rig.events, std::vector<std::string>{"meeting_reminder_dropped_no_auth e1"});

  // A reminder that merely arrived moves nobody.
  rig.signedIn = true;
  // Works on a copy without the open flag; everything else, including the destination, stays, so
  // the flag alone makes the difference.
  nlohmann::json arrived = reminder;
  arrived.erase("isFromNotificationOpen");
  rig.service->onNotificationData(arrived);
  rig.loop.runPending();
  EXPECT_TRUE(sheets.empty());
  EXPECT_TRUE(rig.locations.empty());
}

TEST(DeeplinkListenerRouting, AFailingHandlerIsReportedNotThrown) {
  DeeplinkRig rig;
  // Throws directly from the call instead of returning a failed future, the case that an error
  // handler on the future alone would miss.
  rig.service->setEntry([](std::string) -> Future<void> { throw std::runtime_error("boom"); });
  rig.open("tessivane://app/home");
  // Must stop the test when no event was logged, since back() on an empty vector is undefined.
  ASSERT_FALSE(rig.events.empty());
  EXPECT_EQ(rig.events.back(), R"(deeplink_processing_error {"error":"boom"})");
}

}  // namespace
}  // namespace tess::app
