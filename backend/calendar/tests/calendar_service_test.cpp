/*
 * Exercises the calendar back end from outside, over HTTP: the callables an app uses and the
 * provider's web pages, which know their user by a session cookie. The fixture starts the service
 * on the test server with its timer out of the way, so a test connects a calendar first, then adds
 * events on the provider's page or writes the .ics file itself, and steps meeting bots, auto-joins
 * and briefs on with runOnce. Results are read back through the callables, from the calendar files
 * under dir_, or straight from the documents of the "velmoro" database.
 */
#include "tess/backend/calendar/calendar_service.hpp"

#include "ics_calendar.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "wire_client.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess::backend::test {
namespace {

using nlohmann::json;

// Holds the steps the tests share. They build on each other: connect() gives the cookie that
// form() needs and the integration id that todaysEvents() and the calendar's file name need.
class CalendarServiceTest : public BackendTest {
 protected:
  // The base class goes first, since server_ and dir_ are used here and nothing in this class sets
  // them.
  void SetUp() override {
    BackendTest::SetUp();
    CalendarOptions options;
    options.dataDir = dir_;
    // With no wait between steps, each runOnce moves a bot on by one state. The tests count on
    // this: four calls take a new bot from "dispatching" to "recording".
    options.stepSeconds = 0;
    options.tick = std::chrono::hours(1);  // the tests move the clock with runOnce
    service_ = registerCalendarFunctions(*server_, options);
  }
  // Stops the service before the base class tears down, because it was registered on that class's
  // server.
  void TearDown() override {
    service_->stop();
    BackendTest::TearDown();
  }

  // Calls a function as the session's user and gives its "result", or null JSON when the reply has
  // none. A status other than 200 is recorded as a failure but the test goes on, because gtest's
  // fatal asserts work only in functions returning void.
  json ok(const std::string& name, const json& data, const Session& s) {
    int status = 0;
    json reply = call(name, data, s.idToken, &status);
    EXPECT_EQ(status, 200) << name << ": " << reply.dump();
    return reply.value("result", json());
  }
  // The counterpart of ok(): the call has to fail, and the answer is the error's status name, such
  // as "NOT_FOUND". The reply must hold an "error" object, as value() throws on anything else; an
  // error without a status gives an empty string, which matches none of the expected names.
  std::string refusal(const std::string& name, const json& data, const Session& s) {
    int status = 0;
    json reply = call(name, data, s.idToken, &status);
    EXPECT_NE(status, 200) << name;
    return reply["error"].value("status", std::string());
  }

  // The body is sent as given, so callers encode it themselves: "%40" for "@" and "+" for a space.
  // Without a cookie the header is left out altogether, which is how a visitor with no session is
  // played. Redirects come back as they are, so tests can check for 303.
  WireResponse form(const std::string& target, const std::string& body, const std::string& cookie = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return wire_->request("POST", target, body, headers);
  }

  // Connects a calendar through the consent page; answers the provider's session cookie.
  std::string connect(const Session& s, std::string* integrationId = nullptr) {
    // The consent starts as the signed-in user, and the state in the returned address ties the
    // later form post, which carries no token, to that user.
    json started = ok("calendarAuthInitiate", json{{"userId", s.uid}, {"provider", "google"}, {"platform", "mobile"}}, s);
    const std::string url = started["authUrl"];
    // The address is absolute but the wire client takes a path, so the scheme and host are cut
    // off.
    const std::string target = url.substr(url.find("/calendar-provider/"));
    EXPECT_NE(wire_->get(target).body.find("Allow"), std::string::npos);
    // Takes all that follows "state=" (6 characters), so the state has to be the address's last
    // parameter.
    const std::string state = target.substr(target.find("state=") + 6);
    auto answer = form("/calendar-provider/authorize", "state=" + state + "&email=ann%40example.com&decision=allow");
    // The page says so, and links back to the app with the outcome.
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("Google Calendar is connected"), std::string::npos);
    // The outcome is carried by a link in the page and not by a redirect, hence the 200 above. The
    // integration id is the link's last parameter, so everything after the 15 characters of
    // "integration_id=" is the id.
    const std::string location = returnLink(answer.body);
    EXPECT_EQ(location.rfind("tessivane://calendar?calendar_connection_success=true&integration_id=", 0), 0u) << location;
    if (integrationId) *integrationId = location.substr(location.find("integration_id=") + 15);
    // A consent is answered once.
    EXPECT_EQ(form("/calendar-provider/authorize", "state=" + state + "&email=a%40b.c&decision=allow").status, 400);
    // Set-Cookie has the form "name=value; attributes", and a Cookie header wants the first part
    // alone, so the text is cut at the first semicolon.
    const std::string cookie = answer.headers["Set-Cookie"];
    return cookie.substr(0, cookie.find(';'));
  }

  // The app's link on a consent answer's page.
  static std::string returnLink(const std::string& page) {
    // Finds the link by its exact markup, the id before the href. A page without it gives an empty
    // string, so the caller's comparison fails.
    const std::string mark = "id=\"return\" href=\"";
    const auto at = page.find(mark);
    if (at == std::string::npos) return "";
    std::string link = page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
    // The href is HTML-escaped, so "a=1&amp;b=2" has to become "a=1&b=2" before it can be
    // compared. Each replacement shortens the text, so the loop ends.
    for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    return link;
  }

  // Asks for the events from 12 hours before now to 12 hours after. A window around now, unlike a
  // calendar day, still holds an event 90 minutes ahead when the test runs shortly before
  // midnight.
  json todaysEvents(const Session& s, const std::string& integrationId) {
    const auto now = std::chrono::system_clock::now();
    auto iso = [](std::chrono::system_clock::time_point t) {
      std::time_t secs = std::chrono::system_clock::to_time_t(t);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&secs));
      return std::string(buf);
    };
    return ok("getCalendarEvents",
              json{{"userId", s.uid}, {"integrationId", integrationId}, {"startDate", iso(now - std::chrono::hours(12))},
                   {"endDate", iso(now + std::chrono::hours(12))}, {"calendarId", nullptr}},
              s)["events"];
  }

  // Reads the bot's stored document directly, including fields that no callable used here returns.
  // The id must be one that dispatchMeetingBot gave.
  json bot(const std::string& id) { return server_->documents().get("velmoro", "meeting_bots/" + id)->data; }

  std::shared_ptr<CalendarService> service_;
};

// Follows one calendar from consent to disconnection. Changes made on the provider's page have to
// show in the callables' answers, and the auto-join choice made through a callable has to come
// back with the event.
TEST_F(CalendarServiceTest, ConsentConnectsTheCalendarAndTheProviderPageAddsEvents) {
  Session ann = anonymous();
  std::string integrationId;
  const std::string cookie = connect(ann, &integrationId);
  json integrations = ok("getAllIntegrations", json{{"userId", ann.uid}}, ann)["integrations"];
  ASSERT_EQ(integrations.size(), 1u);
  EXPECT_EQ(integrations[0]["status"], "active");
  EXPECT_EQ(integrations[0]["email"], "ann@example.com");
  EXPECT_EQ(integrations[0]["integrationId"], integrationId);

  auto added = form("/calendar-provider/calendar",
                    "action=add&title=Launch+planning&startsInMinutes=30&durationMinutes=45&attendees=bo%40x.org,+cy%40x.org&room=1",
                    cookie);
  EXPECT_EQ(added.status, 303);
  EXPECT_NE(wire_->request("GET", "/calendar-provider/calendar", "", {{"Cookie", cookie}}).body.find("Launch planning"), std::string::npos);
  json events = todaysEvents(ann, integrationId);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Launch planning");
  EXPECT_EQ(events[0]["provider"], "google");
  // Null means the user has made no choice for this event, which differs from the false that
  // setCalendarEventAutoJoin stores further down.
  EXPECT_TRUE(events[0]["autoJoinMeetingBot"].is_null());
  // The event's meeting is a Google Meet link, whose spoken meeting this back end serves in its
  // stand-in room, linked from the provider's page.
  const std::string room = events[0]["meetingUrl"];
  ASSERT_EQ(room.rfind("https://meet.google.com/", 0), 0u) << room;
  const std::string code = room.substr(24);
  EXPECT_EQ(code.size(), 12u);
  EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << code;
  EXPECT_EQ(code[3], '-');
  EXPECT_EQ(code[8], '-');
  EXPECT_NE(wire_->request("GET", "/calendar-provider/calendar", "", {{"Cookie", cookie}}).body.find("/meeting-room/" + code), std::string::npos);
  EXPECT_EQ(wire_->get("/meeting-room/" + code).status, 200);

  const std::string eventId = events[0]["id"];
  json details = ok("getCalendarEventDetails", json{{"eventId", eventId}}, ann);
  EXPECT_EQ(details["organizer"]["email"], "ann@example.com");
  ASSERT_EQ(details["attendees"].size(), 2u);
  EXPECT_EQ(details["attendees"][1]["email"], "cy@x.org");
  EXPECT_EQ(details["attendees"][1]["responseStatus"], "needsAction");

  ok("setCalendarEventAutoJoin", json{{"eventId", eventId}, {"autoJoinMeetingBot", false}}, ann);
  EXPECT_EQ(todaysEvents(ann, integrationId)[0]["autoJoinMeetingBot"], false);

  // Renamed and deleted on the provider's page.
  auto ics = calendar::readIcsFile(dir_ / "calendars" / (integrationId + ".ics"));
  // The page's edit and delete name an event by its uid, which is taken here from the calendar's
  // file, named after the integration id.
  ASSERT_EQ(ics.size(), 1u);
  form("/calendar-provider/calendar", "action=edit&uid=" + ics[0].uid + "&title=Launch+review", cookie);
  EXPECT_EQ(todaysEvents(ann, integrationId)[0]["title"], "Launch review");
  form("/calendar-provider/calendar", "action=delete&uid=" + ics[0].uid, cookie);
  EXPECT_TRUE(todaysEvents(ann, integrationId).empty());

  ok("disconnectIntegration", json{{"userId", ann.uid}, {"integrationId", integrationId}}, ann);
  EXPECT_TRUE(ok("getAllIntegrations", json{{"userId", ann.uid}}, ann)["integrations"].empty());
  // Disconnecting also ends the provider session: the cookie that worked a moment ago is now
  // answered with 401.
  EXPECT_EQ(wire_->request("GET", "/calendar-provider/calendar", "", {{"Cookie", cookie}}).status, 401);
}

// A refusal also ends on a page that links back to the app, with a reason in place of an
// integration id. A state the server did not issue gets a 400 instead.
TEST_F(CalendarServiceTest, RefusedConsentReturnsTheProvidersReason) {
  Session ann = anonymous();
  json started = ok("calendarAuthInitiate", json{{"userId", ann.uid}, {"provider", "microsoft"}}, ann);
  const std::string url = started["authUrl"];
  auto answer = form("/calendar-provider/authorize", "state=" + url.substr(url.find("state=") + 6) + "&decision=deny");
  EXPECT_NE(answer.body.find("Outlook Calendar was not connected"), std::string::npos);
  EXPECT_EQ(returnLink(answer.body), "tessivane://calendar?calendar_connection_success=false&calendar_connection_reason=auth_rejected");
  EXPECT_EQ(wire_->get("/calendar-provider/authorize?state=forged").status, 400);
}

// Two kinds of refusal are told apart. Naming another user's uid gives PERMISSION_DENIED. Naming
// one's own uid, or none, with another user's calendar, event or bot gives NOT_FOUND, the same
// answer as for an id that names nothing, so the reply does not reveal that the object exists.
TEST_F(CalendarServiceTest, EveryCallIsCheckedAgainstTheSignedInUser) {
  Session ann = anonymous();
  Session bob = anonymous();
  std::string integrationId;
  const std::string cookie = connect(ann, &integrationId);
  form("/calendar-provider/calendar", "action=add&title=Private&startsInMinutes=5&room=1", cookie);
  const std::string eventId = todaysEvents(ann, integrationId)[0]["id"];

  EXPECT_EQ(refusal("getAllIntegrations", json{{"userId", ann.uid}}, bob), "PERMISSION_DENIED");
  EXPECT_EQ(refusal("calendarAuthInitiate", json{{"userId", ann.uid}, {"provider", "google"}}, bob), "PERMISSION_DENIED");
  // Bob gives his own uid and a range of twenty years, so the calendar's owner is the one thing
  // that can cause the refusal.
  EXPECT_EQ(refusal("getCalendarEvents",
                    json{{"userId", bob.uid}, {"integrationId", integrationId}, {"startDate", "2020-01-01T00:00:00Z"},
                         {"endDate", "2040-01-01T00:00:00Z"}},
                    bob),
            "NOT_FOUND");
  EXPECT_EQ(refusal("getCalendarEventDetails", json{{"eventId", eventId}}, bob), "NOT_FOUND");
  EXPECT_EQ(refusal("setCalendarEventAutoJoin", json{{"eventId", eventId}, {"autoJoinMeetingBot", true}}, bob), "NOT_FOUND");
  EXPECT_EQ(refusal("disconnectIntegration", json{{"userId", bob.uid}, {"integrationId", integrationId}}, bob), "NOT_FOUND");
  EXPECT_EQ(refusal("getCalendarEventDetails", json{{"eventId", "../../etc"}}, ann), "NOT_FOUND");
  EXPECT_EQ(wire_->get("/calendar-provider/calendar").status, 401);
  EXPECT_EQ(form("/calendar-provider/calendar", "action=add&title=x", "tess_calendar_session=forged").status, 401);

  json sent = ok("dispatchMeetingBot", json{{"meetingUrl", server_->url() + "/meeting-room/abc-1"}, {"meetingTitle", "T"}}, ann);
  EXPECT_EQ(refusal("stopMeetingBot", json{{"botId", sent["botId"]}}, bob), "NOT_FOUND");
  EXPECT_EQ(refusal("dismissMeetingBot", json{{"botId", sent["botId"]}}, bob), "NOT_FOUND");
  // The room differs from the one Ann's bot is in, so the refusal comes from the event id and not
  // from a meeting that already has a bot.
  EXPECT_EQ(refusal("dispatchMeetingBot",
                    json{{"meetingUrl", server_->url() + "/meeting-room/abc-2"}, {"meetingTitle", "T"}, {"calendarEventId", eventId}}, bob),
            "NOT_FOUND");

  // The calendar's documents are the server's to write: a calendar, setting, bot or brief a client
  // wrote could name another account (a calendar of Ann's whose page Bob holds the session of, an
  // auto-join for Ann's event).
  const std::string briefId = ann.uid + "_" + eventId;
  // Each document names Bob as its user_id, so a rule that compared only that field with the
  // caller would let the write through. The 403 therefore has to come from the collection itself.
  const struct {
    const char* path;
    json data;
  } forged[] = {
      {"calendar_integrations/forged",
       {{"user_id", bob.uid}, {"owner_uid", ann.uid}, {"provider", "google"}, {"status", "active"}, {"email", "bob@x.org"}}},
      {"calendar_event_settings/", {{"user_id", bob.uid}, {"owner_uid", ann.uid}, {"auto_join", {{eventId, true}}}}},
      {"meeting_bots/forged", {{"user_id", bob.uid}, {"status", "stopping"}, {"meeting_url", server_->url() + "/meeting-room/x"}}},
      {"meeting_briefs/", {{"user_id", bob.uid}, {"event_id", eventId}}},
  };
  for (const auto& f : forged) {
    std::string path = f.path;
    // A path ending in "/" is completed with an id known only at run time: the brief's id (Ann's
    // uid, "_", the event id) for "meeting_briefs/", the integration id for the settings.
    if (path.back() == '/') path += path.rfind("meeting_briefs", 0) == 0 ? briefId : integrationId;
    const json write{{"op", "set"}, {"path", path}, {"data", f.data}};
    EXPECT_EQ(wire_->post("/db/velmoro/commit", json{{"writes", json::array({write})}}, bob.idToken).status, 403) << path;
  }
  // The refused writes must leave no trace: Ann still has one calendar, and the auto_join of true
  // that Bob tried to store for her event does not show.
  EXPECT_EQ(ok("getAllIntegrations", json{{"userId", ann.uid}}, ann)["integrations"].size(), 1u);
  EXPECT_TRUE(todaysEvents(ann, integrationId)[0]["autoJoinMeetingBot"].is_null());
}

TEST_F(CalendarServiceTest, BotMovesThroughItsStatesAndLeavesAMeetingNote) {
  Session ann = anonymous();
  const std::string room = server_->url() + "/meeting-room/plan-1";
  json sent = ok("dispatchMeetingBot", json{{"meetingUrl", room}, {"meetingTitle", "Planning"}, {"lang", "en"}}, ann);
  const std::string id = sent["botId"];
  EXPECT_EQ(bot(id)["status"], "dispatching");
  EXPECT_EQ(bot(id)["user_id"], ann.uid);
  // The query is not part of a meeting's identity, so "?again=1" names the room the first bot is
  // already bound for.
  EXPECT_EQ(refusal("dispatchMeetingBot", json{{"meetingUrl", room + "?again=1"}, {"meetingTitle", "T"}}, ann), "ALREADY_EXISTS");

  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    service_->runOnce();
    seen.push_back(bot(id)["status"]);
  }
  // The list starts at "booting" because "dispatching" was read before the first step.
  EXPECT_EQ(seen, (std::vector<std::string>{"booting", "joining", "in_waiting_room", "recording"}));
  EXPECT_TRUE(bot(id).contains("recording_started_at"));
  // Stopping takes effect over the next steps: "stopping" after one, "processing" after two. The
  // note is already stored at "processing", one step before "finished", so note_id can be read
  // there.
  ok("stopMeetingBot", json{{"botId", id}}, ann);
  service_->runOnce();
  EXPECT_EQ(bot(id)["status"], "stopping");
  service_->runOnce();
  EXPECT_EQ(bot(id)["status"], "processing");
  const std::string noteId = bot(id)["note_id"];
  auto note = server_->documents().get("velmoro", "notes/" + noteId);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->data["user_id"], ann.uid);
  EXPECT_EQ(note->data["input"]["type"], "meeting_recording");
  EXPECT_EQ(note->data["title"], "Planning");
  // The note names its audio by a download address of this server, as an upload's note does: the
  // app plays and shares it from there.
  const std::string address = note->data["input"]["external_path"];
  const std::string base = server_->url() + "/storage/v0/b/";
  ASSERT_EQ(address.rfind(base, 0), 0u) << address;
  // The wire client wants a path, so the server's own address is cut off the front. The size check
  // below makes sure that real audio was stored and not just a file header.
  const auto heard = wire_->get(address.substr(server_->url().size()));
  EXPECT_EQ(heard.status, 200);
  EXPECT_GT(heard.body.size(), 100000u);
  service_->runOnce();
  EXPECT_EQ(bot(id)["status"], "finished");
  // A finished bot no longer blocks the room; dismissing marks the document.
  ok("dispatchMeetingBot", json{{"meetingUrl", room}, {"meetingTitle", "Again"}}, ann);
  ok("dismissMeetingBot", json{{"botId", id}}, ann);
  EXPECT_EQ(bot(id)["dismissed"], true);
}

// Three events separate the conditions: "Soon" is due and allowed, "Later" is 90 minutes away, and
// "Opted out" is due but refused by its own setting. Only the first may get a bot.
TEST_F(CalendarServiceTest, AutoJoinSendsOneBotToAnEventAboutToStartByTheUsersSetting) {
  Session ann = anonymous();
  std::string integrationId;
  const std::string cookie = connect(ann, &integrationId);
  form("/calendar-provider/calendar", "action=add&title=Soon&startsInMinutes=1&room=1", cookie);
  form("/calendar-provider/calendar", "action=add&title=Later&startsInMinutes=90&room=1", cookie);
  form("/calendar-provider/calendar", "action=add&title=Opted+out&startsInMinutes=1&room=1", cookie);
  json events = todaysEvents(ann, integrationId);
  ASSERT_EQ(events.size(), 3u);
  // "Soon" and "Opted out" both start in a minute, so either can come first, while "Later" is
  // expected last. If index 1 is not "Opted out", index 0 must be.
  ok("setCalendarEventAutoJoin", json{{"eventId", events[1]["title"] == "Opted out" ? events[1]["id"] : events[0]["id"]}, {"autoJoinMeetingBot", false}}, ann);
  auto botsOf = [&] {
    return server_->documents().query("velmoro", json{{"collection", "meeting_bots"},
                                                      {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", ann.uid}}})}});
  };
  service_->runOnce();
  EXPECT_TRUE(botsOf().empty());  // the setting is off

  DocumentWrite setting;
  setting.kind = DocumentWrite::Kind::set;
  // Merging adds the one field and keeps whatever else the user's document holds.
  setting.merge = true;
  setting.path = "users/" + ann.uid;
  setting.data = json{{"auto_join_meeting_bot", true}};
  server_->documents().commit("velmoro", {setting});
  service_->runOnce();
  // The second run finds the same event still due and must not send another bot; the count of one
  // below checks this.
  service_->runOnce();
  auto bots = botsOf();
  ASSERT_EQ(bots.size(), 1u);
  EXPECT_EQ(bots[0].data["meeting_title"], "Soon");
  EXPECT_TRUE(bots[0].data["calendar_event_id"].is_string());
}

TEST_F(CalendarServiceTest, BriefsComeFromEarlierNotesAndHandPlacedCalendarFiles) {
  Session ann = anonymous();
  std::string integrationId;
  connect(ann, &integrationId);
  DocumentWrite note;
  note.path = "notes/budgetnote1";
  // The note's title shares the word "Budget" with the event's title below, which is what lets the
  // brief cite it.
  note.data = json{{"id", "budgetnote1"}, {"user_id", ann.uid}, {"title", "Budget forecast"}, {"state", "COMPLETED"},
                   {"input", {{"type", "text"}}}};
  server_->documents().commit("velmoro", {note});

  calendar::IcsEvent e;
  e.uid = "hand-placed@example.com";
  e.summary = "Budget review";
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Times are in microseconds: the event starts in one hour (3,600 s) and lasts half an hour
  // (1,800 s).
  e.startMicros = now + 3'600'000'000LL;
  e.endMicros = e.startMicros + 1'800'000'000LL;
  e.attendees.push_back({"dee@x.org", "Dee", "accepted"});
  // Written straight to the calendar's file, bypassing the provider's page, as someone placing a
  // file by hand would do.
  calendar::writeIcsFile(dir_ / "calendars" / (integrationId + ".ics"), {e});

  json events = todaysEvents(ann, integrationId);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Budget review");
  service_->runOnce();
  // A brief's document id is the user's uid and the event's id joined by "_", so it can be fetched
  // without a query.
  auto brief = server_->documents().get("velmoro", "meeting_briefs/" + ann.uid + "_" + events[0]["id"].get<std::string>());
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->data["user_id"], ann.uid);
  ASSERT_EQ(brief->data["citations"].size(), 1u);
  EXPECT_EQ(brief->data["citations"][0]["kind"], "note");
  EXPECT_EQ(brief->data["citations"][0]["noteId"], "budgetnote1");
  EXPECT_NE(brief->data["narrative"]["text"].get<std::string>().find("Budget forecast"), std::string::npos);
}

// The current time in the unit of IcsEvent's fields: microseconds since 1970, UTC.
std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `count` events of the next hours, each with a description of `descriptionBytes`.
std::vector<calendar::IcsEvent> upcoming(int count, std::size_t descriptionBytes = 0, const std::string& title = "Planning") {
  std::vector<calendar::IcsEvent> events;
  for (int i = 0; i < count; ++i) {
    calendar::IcsEvent e;
    e.uid = "e" + std::to_string(i) + "@example.com";
    e.summary = title;
    // The first event starts in 10 minutes and each later one a second after the one before, so
    // order by start equals order in the file. Even the last of 500 starts 1,099 s from now, well
    // inside the window of todaysEvents(). The index in the uid keeps the events distinct, so
    // deleting by uid removes a single one.
    e.startMicros = nowMicros() + 600'000'000LL + i * 1'000'000LL;
    e.endMicros = e.startMicros + 1'800'000'000LL;
    e.description = std::string(descriptionBytes, 'd');
    events.push_back(std::move(e));
  }
  return events;
}

// Each calendar is read and written under a lock of its own: while one user's calendar file is
// being read (here a pipe that gives its text only when the test writes it), another user's
// events answer and their calendar changes. A calendar changed by hand, renamed over or written
// in place, is read again.
TEST_F(CalendarServiceTest, ReadingOneUsersCalendarHoldsNoOtherUsersCalendar) {
  Session ann = anonymous(), bo = anonymous();
  std::string annId, boId;
  connect(ann, &annId);
  const std::string boCookie = connect(bo, &boId);
  const auto annFile = dir_ / "calendars" / (annId + ".ics");
  std::filesystem::remove(annFile);
  // Opening a pipe to read blocks until a writer opens it, and reading blocks until the writer
  // sends text or closes. That lets the test hold Ann's read for as long as it likes. The file is
  // removed first because mkfifo fails on a name that exists.
  ASSERT_EQ(::mkfifo(annFile.c_str(), 0600), 0);
  // launch::async forces a thread of its own; the default policy may put the call off until get(),
  // and then nobody would open the pipe.
  auto annEvents = std::async(std::launch::async, [&] { return todaysEvents(ann, annId); });
  // A writer can open the pipe once Ann's call has opened it to read.
  int writer = -1;
  for (int i = 0; i < 3000 && writer < 0; ++i) {
    // With O_NONBLOCK this open fails at once while the pipe has no reader, so success proves that
    // Ann's call is inside its read. The loop tries for about 30 s (3000 times 10 ms). Nothing is
    // written yet, so her read stays blocked.
    writer = ::open(annFile.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(writer, 0) << "Ann's calendar was never read";

  struct BoSaw {
    json before;
    int added = 0;
    json after;
  };
  auto boWork = std::async(std::launch::async, [&] {
    BoSaw saw;
    saw.before = todaysEvents(bo, boId);
    saw.added = form("/calendar-provider/calendar", "action=add&title=Standup&startsInMinutes=30&durationMinutes=15", boCookie).status;
    saw.after = todaysEvents(bo, boId);
    return saw;
  });
  // Bo's calls take milliseconds; the wait only keeps a failure from hanging the test.
  const bool boAnswered = boWork.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(boAnswered) << "Bo's calendar waited for Ann's";
  // A wait of zero seconds only looks at the state. "timeout" shows that Ann's read was still
  // blocked when Bo's calls had been answered, so they did not merely run after it.
  EXPECT_EQ(annEvents.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "Ann's calendar is still being read";

  // Ann's calendar is written: a file in the pipe's place, and its text through the pipe.
  const std::string text = calendar::formatIcs(upcoming(1, 0, "Budget review"));
  // The rename puts a regular file under the name, while the pipe lives on through its open
  // descriptors. Ann's blocked read therefore still gets its text from the pipe, and later reads
  // find the file.
  calendar::writeIcsText(annFile, text);
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(writer);
  // Closing the writer gave the reader its end of file; without that, this get() would not return.
  const json annSaw = annEvents.get();
  ASSERT_EQ(annSaw.size(), 1u);
  EXPECT_EQ(annSaw[0]["title"], "Budget review");
  const BoSaw boSaw = boWork.get();
  EXPECT_TRUE(boSaw.before.empty());
  EXPECT_EQ(boSaw.added, 303);
  ASSERT_EQ(boSaw.after.size(), 1u);
  EXPECT_EQ(boSaw.after[0]["title"], "Standup");

  // Written again in place: the new text is read.
  {
    // Truncating keeps the same file, unlike the rename above, so this covers the other way a
    // calendar changes. The inner block closes the stream, and so flushes it, before the next
    // read.
    std::ofstream out(annFile, std::ios::binary | std::ios::trunc);
    out << calendar::formatIcs(upcoming(2, 0, "Roadmap"));
  }
  const json again = todaysEvents(ann, annId);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]["title"], "Roadmap");
}

// A calendar holds at most 500 events and 1 MB of text, an event's description at most 4000
// bytes; the provider's page refuses an event past them and says why, and the calendar is kept
// as it was. Deleting is always allowed.
TEST_F(CalendarServiceTest, TheProviderPageRefusesEventsPastACalendarsBounds) {
  Session ann = anonymous();
  std::string integrationId;
  const std::string cookie = connect(ann, &integrationId);
  const auto file = dir_ / "calendars" / (integrationId + ".ics");
  // The description goes into the form body unencoded, so it must consist of plain letters.
  auto add = [&](const std::string& description) {
    return form("/calendar-provider/calendar", "action=add&title=One+more&startsInMinutes=30&description=" + description, cookie);
  };

  // Tries both sides of the limit: 4001 bytes are refused and 4000 accepted. The file then holds
  // one event, so the refused one left nothing behind.
  auto refused = add(std::string(4001, 'd'));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("A description holds at most 4000 bytes of text."), std::string::npos) << refused.body;
  EXPECT_EQ(add(std::string(4000, 'd')).status, 303);
  ASSERT_EQ(calendar::readIcsFile(file).size(), 1u);
  EXPECT_EQ(calendar::readIcsFile(file)[0].description.size(), 4000u);

  // Each case passes one bound and stays under the other. 250 descriptions of 4000 bytes make
  // 1,000,000 bytes, and the other fields and the line folding take the text over 1024 KB
  // (1,048,576 bytes) with half the allowed events. The 500 events without descriptions are far
  // smaller.
  const struct {
    const char* name;
    std::vector<calendar::IcsEvent> events;
  } full[] = {
      {"more than 1 MB of text", upcoming(250, 4000)},
      {"500 events", upcoming(500)},
  };
  for (const auto& c : full) {
    SCOPED_TRACE(c.name);
    // Writing the file directly skips the page's checks, which is how the calendar gets to or past
    // its bounds.
    calendar::writeIcsFile(file, c.events);
    refused = add("");
    // A full calendar is a conflict with its present state, 409, whereas an overlong description
    // is a bad request, 400.
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("A calendar holds at most 500 events and 1024 KB of text."), std::string::npos) << refused.body;
    EXPECT_EQ(calendar::readIcsFile(file).size(), c.events.size()) << "the calendar is kept as it was";
    EXPECT_EQ(form("/calendar-provider/calendar", "action=delete&uid=" + c.events[0].uid, cookie).status, 303);
    EXPECT_EQ(calendar::readIcsFile(file).size(), c.events.size() - 1);
  }
  // The loop's last case left 499 events, so this one makes 500: the limit itself is still
  // allowed.
  EXPECT_EQ(add("").status, 303) << "499 events of a few bytes";
}

TEST(IcsCalendarTest, ReadsEventsWithZonesAttendeesAndSkipsWhatIsNotACalendar) {
  // The second event has no DTSTART, so one event is expected from the two.
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:one\r\nSUMMARY:Standup\r\n"
      "DTSTART:20260105T090000Z\r\nDTEND:20260105T091500Z\r\nURL:http://127.0.0.1/meeting-room/a\r\n"
      "ORGANIZER;CN=Ann:mailto:ann@x.org\r\nATTENDEE;CN=Bo;PARTSTAT=ACCEPTED:mailto:bo@x.org\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:nostart\r\nSUMMARY:No start\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  auto events = calendar::parseIcs(text);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].summary, "Standup");
  // 2026-01-05 09:00:00 UTC is 1,767,603,600 s after 1970, here in microseconds. The end at 09:15
  // makes the difference below 900 s.
  EXPECT_EQ(events[0].startMicros, 1767603600LL * 1'000'000);
  EXPECT_EQ(events[0].endMicros - events[0].startMicros, 900LL * 1'000'000);
  EXPECT_EQ(events[0].organizerName, "Ann");
  ASSERT_EQ(events[0].attendees.size(), 1u);
  EXPECT_EQ(events[0].attendees[0].email, "bo@x.org");
  // The file's upper-case PARTSTAT becomes the lower-case status of IcsAttendee, just as "mailto:"
  // is taken off the addresses.
  EXPECT_EQ(events[0].attendees[0].status, "accepted");
  // Formatting and parsing again must keep the link, which shows that the writer and the reader
  // agree on the URL property.
  EXPECT_EQ(calendar::parseIcs(calendar::formatIcs(events))[0].url, "http://127.0.0.1/meeting-room/a");
  EXPECT_TRUE(calendar::parseIcs("not a calendar").empty());
}

// The bot joins the meeting links of the services the app recognises, one meeting per link
// whatever its query, and refuses the pages of those hosts that are not meetings.
TEST_F(CalendarServiceTest, TheBotJoinsTheMeetingLinksTheAppRecognises) {
  Session ann = anonymous();
  // The second spelling differs in letter case, query, fragment or a trailing slash, none of which
  // makes it another meeting.
  const struct {
    const char* link;
    const char* again;  // the same meeting written otherwise
  } joinable[] = {
      {"https://meet.google.com/abc-defg-hij", "HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ?authuser=1"},
      {"https://zoom.us/j/123456789?pwd=secret", "https://zoom.us/j/123456789"},
      {"https://acme-corp.zoom.us/j/987654321", "https://ACME-CORP.zoom.us/j/987654321#start"},
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x/0", "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x/0/"},
      {"https://teams.live.com/meet/9384756", "https://teams.live.com/meet/9384756?p=abc"},
  };
  for (const auto& j : joinable) {
    // This bot has to be accepted first, since it is what makes the second spelling a duplicate.
    // No runOnce follows, so it stays active.
    EXPECT_FALSE(ok("dispatchMeetingBot", json{{"meetingUrl", j.link}, {"meetingTitle", "T"}}, ann).value("botId", "").empty()) << j.link;
    EXPECT_EQ(refusal("dispatchMeetingBot", json{{"meetingUrl", j.again}, {"meetingTitle", "T"}}, ann), "ALREADY_EXISTS") << j.again;
  }
  // The room page of a Meet code is that meeting.
  EXPECT_EQ(refusal("dispatchMeetingBot", json{{"meetingUrl", server_->url() + "/meeting-room/abc-defg-hij"}, {"meetingTitle", "T"}}, ann),
            "ALREADY_EXISTS");
  // These cover other pages on the right hosts, a host with one label too many, plain http, a room
  // page on another server and a bare code. Matching only the end of the host would let
  // evilzoom.us in, and matching only its beginning would let meet.google.com.evil.example in.
  for (const char* refused : {"https://meet.google.com/lookup/abc", "https://meet.google.com/getalink", "https://zoom.us/rec/play/x",
                              "https://zoom.us/launch/chat", "https://a.b.zoom.us/j/1", "https://meet.google.com/", "http://meet.google.com/abc",
                              "https://evilzoom.us/j/1", "https://meet.google.com.evil.example/abc", "https://example.com/meet",
                              "http://127.0.0.1:1/meeting-room/x", "plan-1"}) {
    EXPECT_EQ(refusal("dispatchMeetingBot", json{{"meetingUrl", refused}, {"meetingTitle", "T"}}, ann), "INVALID_ARGUMENT") << refused;
  }
}

TEST_F(CalendarServiceTest, ABotSentFromAnEventIsNamedAfterTheEvent) {
  Session ann = anonymous();
  std::string integrationId;
  const std::string cookie = connect(ann, &integrationId);
  form("/calendar-provider/calendar", "action=add&title=Team+sync&startsInMinutes=0&room=1&attendees=bo%40x.org", cookie);
  const json event = todaysEvents(ann, integrationId)[0];
  // The title sent is a generic one. Because calendarEventId is given, the event's own title has
  // to replace it on the bot and later on the note.
  json sent = ok("dispatchMeetingBot",
                 json{{"meetingUrl", event["meetingUrl"]}, {"meetingTitle", "Google Meet - abc-defg-hij"}, {"calendarEventId", event["id"]}}, ann);
  EXPECT_EQ(bot(sent["botId"])["meeting_title"], "Team sync");
  EXPECT_EQ(bot(sent["botId"])["calendar_event_id"], event["id"]);
  // Four steps bring the bot to "recording"; the stop and two more steps bring it to "processing",
  // where note_id is set.
  for (int i = 0; i < 4; ++i) service_->runOnce();
  ok("stopMeetingBot", json{{"botId", sent["botId"]}}, ann);
  service_->runOnce();
  service_->runOnce();
  auto note = server_->documents().get("velmoro", "notes/" + bot(sent["botId"])["note_id"].get<std::string>());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->data["title"], "Team sync");
  // The note knows its event and the event's people, the account itself marked.
  EXPECT_EQ(note->data["input"]["calendar_event_id"], event["id"]);
  // The whole array is compared, so order counts and an extra field would fail. Ann was not named
  // in the form: she is listed first as the organizer, already accepted, and "self" appears on her
  // entry alone.
  EXPECT_EQ(note->data["input"]["attendees"],
            json::parse(R"([{"email": "ann@example.com", "response_status": "accepted", "self": true},
                            {"email": "bo@x.org", "response_status": "needsAction"}])"));
}

}  // namespace
}  // namespace tess::backend::test
