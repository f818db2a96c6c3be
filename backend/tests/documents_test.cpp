/*
 * Drives the backend's document API end to end: commits, reads, queries and counts as HTTP posts,
 * and live listeners over a socket. Data gets in by two routes. Writes sent over the wire carry a
 * caller's token and are checked against that user, while seedNote and direct calls on
 * server_->documents() name no caller, so they can set up notes that a client would be refused.
 * The listener tests read one message per receive call, so an unread or unexpected message shifts
 * the meaning of the reads after it.
 */
#include "document_index.hpp"
#include "document_service.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "wire_client.hpp"

#include <atomic>
#include <future>
#include <memory>

namespace tess::backend::test {
namespace {

using nlohmann::json;

// Request helpers shared by the tests below. They use wire_ and server_ from BackendTest, and
// "velmoro" is the database name the tests expect to exist.
class DocumentsTest : public BackendTest {
 protected:
  // Posts the writes as one batch and returns the parsed reply. A wrong status is recorded with
  // EXPECT, so the test goes on after it; pass expectStatus when a refusal is the expected result.
  json commit(const Session& s, const json& writes, int expectStatus = 200) {
    auto r = wire_->post("/db/velmoro/commit", json{{"writes", writes}}, s.idToken);
    EXPECT_EQ(r.status, expectStatus) << r.body;
    return r.json();
  }
  // Returns the reply body without checking the status, so a refused read shows up only as missing
  // fields. Tests that expect a refusal post directly to look at the status and error code.
  json get(const Session& s, const std::string& path) { return wire_->post("/db/velmoro/get", json{{"path", path}}, s.idToken).json(); }
  // Writes straight to the service with no token. The entries of extra are laid over the defaults
  // key by key at the top level, so extra can add fields or replace created_at, and seeding an id
  // again writes the same path again.
  void seedNote(const std::string& id, const std::string& owner, std::int64_t created, json extra = json::object()) {
    DocumentWrite w;
    w.path = "notes/" + id;
    w.data = json{{"user_id", owner}, {"created_at", created}, {"title", id}};
    w.data.update(extra);
    server_->documents().commit("velmoro", {w});
  }
};

TEST_F(DocumentsTest, OwnDocumentsRoundTripWithServerTimestampsMergesAndUpdates) {
  Session s = anonymous();
  std::string path = "users/" + s.uid;
  // The object {"$serverTimestamp": true} is an instruction, not data: the server puts its own
  // time in its place, which reads back as an object with a "$ts" key.
  commit(s, json::array({{{"op", "set"}, {"path", path}, {"data", {{"a", 1}, {"m", {{"x", 1}, {"y", 2}}}, {"at", {{"$serverTimestamp", true}}}}}}}));
  json doc = get(s, path);
  ASSERT_TRUE(doc["exists"].get<bool>());
  EXPECT_TRUE(doc["data"]["at"].contains("$ts"));

  // With merge, nested maps are combined instead of replaced: sending m as {y: 3} leaves m.x at 1.
  // The $delete marker takes field "a" out.
  commit(s, json::array({{{"op", "set"}, {"path", path}, {"merge", true}, {"data", {{"m", {{"y", 3}}}, {"a", {{"$delete", true}}}}}}}));
  // In an update, a dotted key names a nested field, so "m.z" adds z inside m and keeps x and y.
  commit(s, json::array({{{"op", "update"}, {"path", path}, {"data", {{"m.z", "new"}}}}}));
  doc = get(s, path);
  EXPECT_EQ(doc["data"]["m"], (json{{"x", 1}, {"y", 3}, {"z", "new"}}));
  EXPECT_FALSE(doc["data"].contains("a"));

  auto missing = wire_->post("/db/velmoro/commit",
                             json{{"writes", {{{"op", "update"}, {"path", path + "/prefs/none"}, {"data", {{"a", 1}}}}}}}, s.idToken);
  // Unlike set, an update needs the document to be there. The read after it shows that the failed
  // update did not create one.
  EXPECT_EQ(missing.errorCode(), "not-found");
  EXPECT_FALSE(get(s, path + "/prefs/none")["exists"].get<bool>());
}

TEST_F(DocumentsTest, AnotherUsersDocumentsAreRefusedAndSharedOnesAreNot) {
  // Sharing goes by e-mail address, so these users need sign-ins that carry one; anonymous
  // sessions would not do here.
  Session a = signInWith("google.com", "a@example.com");
  Session b = signInWith("google.com", "b@example.com");
  // Three notes of a: n1 is private, n2 is shared with b, and n3 is shared with b under different
  // capitals.
  seedNote("n1", a.uid, 1);
  seedNote("n2", a.uid, 2, json{{"shared_with_emails", {"b@example.com"}}});
  seedNote("n3", a.uid, 3, json{{"shared_with_emails", {"B@Example.com"}}});

  EXPECT_EQ(get(a, "notes/n1")["data"]["title"], "n1");
  auto refused = wire_->post("/db/velmoro/get", json{{"path", "notes/n1"}}, b.idToken);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.errorCode(), "permission-denied");
  EXPECT_EQ(get(b, "notes/n2")["data"]["title"], "n2");
  EXPECT_EQ(get(b, "notes/n3")["data"]["title"], "n3");  // addresses compare without case

  // A query must be limited to the caller's own documents.
  auto open = wire_->post("/db/velmoro/query", json{{"query", {{"collection", "notes"}}}}, b.idToken);
  // The query is refused as a whole, even though b may read n2 and n3: the server does not quietly
  // drop the documents b may not see.
  EXPECT_EQ(open.errorCode(), "permission-denied");
  auto foreign = wire_->post("/db/velmoro/query",
                             json{{"query", {{"collection", "notes"}, {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", a.uid}}}}}}},
                             b.idToken);
  EXPECT_EQ(foreign.errorCode(), "permission-denied");
  auto shared = wire_->post(
      "/db/velmoro/query",
      json{{"query", {{"collection", "notes"}, {"where", {{{"field", "shared_with_emails"}, {"op", "array-contains"}, {"value", "b@example.com"}}}}}}},
      b.idToken);
  ASSERT_EQ(shared.status, 200) << shared.body;
  ASSERT_EQ(shared.json()["docs"].size(), 1u);

  // Writing someone else's note, or handing one's own to someone else, is refused.
  commit(b, json::array({{{"op", "set"}, {"path", "notes/n1"}, {"data", {{"user_id", b.uid}}}}}), 403);
  // Here the caller does own the note, so the refusal must come from the owner that the write
  // would leave behind.
  commit(a, json::array({{{"op", "update"}, {"path", "notes/n1"}, {"data", {{"user_id", b.uid}}}}}), 403);
  EXPECT_EQ(get(a, "notes/n1")["data"]["user_id"], a.uid);
}

// A user's documents stay clear of another user's: no write below another user's document, no
// new document above one; one's own document below another's may still be removed.
TEST_F(DocumentsTest, NoDocumentIsWrittenBelowOrCreatedAboveAnotherUsersDocument) {
  Session a = anonymous();
  Session b = anonymous();
  seedNote("na", a.uid, 1);
  // Builds a batch of one set whose user_id names the owner, so that each case below differs just
  // in path and user.
  auto set = [](const std::string& path, const std::string& uid) {
    return json::array({{{"op", "set"}, {"path", path}, {"data", {{"user_id", uid}}}}});
  };
  // Nothing is stored at shared5/parentX itself, so a's write on the next line would create a new
  // document above this one.
  commit(b, set("shared5/parentX/sub/childY", b.uid));
  commit(a, set("shared5/parentX", a.uid), 403);                 // above b's document
  commit(b, set("notes/na/comments/c1", b.uid), 403);            // below a's note
  commit(b, set("notes/na/comments/c1/deeper/d1", b.uid), 403);  // further below
  commit(a, set("notes/na/comments/c1", a.uid));                 // a's own, below its note
  commit(a, set("shared5/other", a.uid));                        // beside b's, not above it
  // Asks the service directly, so a read rule cannot hide a document that a refused write had
  // stored after all.
  EXPECT_FALSE(server_->documents().get("velmoro", "shared5/parentX"));
  EXPECT_FALSE(server_->documents().get("velmoro", "notes/na/comments/c1/deeper/d1"));

  // A document the server let stand below another user's: its owner may remove it, not change it.
  server_->documents().commit("velmoro", {DocumentWrite{DocumentWrite::Kind::set, "notes/na/comments/old", json{{"user_id", b.uid}}}});
  commit(b, set("notes/na/comments/old", b.uid), 403);
  commit(b, json::array({{{"op", "delete"}, {"path", "notes/na/comments/old"}}}));
  EXPECT_FALSE(server_->documents().get("velmoro", "notes/na/comments/old"));
}

TEST_F(DocumentsTest, QueriesFilterOrderLimitPageAndCount) {
  Session a = anonymous();
  for (int i = 1; i <= 5; ++i) seedNote("n" + std::to_string(i), a.uid, i, json{{"is_favorite", i % 2 == 1}});
  // With created_at 9 this note would come first in descending order, so a leak from another user
  // would show at once on page one.
  seedNote("x", "someone-else", 9);
  json base{{"collection", "notes"}, {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", a.uid}}}},
            {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}}, {"limit", 2}};
  auto page1 = wire_->post("/db/velmoro/query", json{{"query", base}}, a.idToken).json()["docs"];
  ASSERT_EQ(page1.size(), 2u);
  EXPECT_EQ(page1[0]["id"], "n5");
  EXPECT_EQ(page1[1]["id"], "n4");
  json next = base;
  // The cursor names the last document of page one by its sort value and its path. The page starts
  // after it: from 5, 4, 3, 2, 1 with limit 2, the second page is n3 and n2.
  next["startAfter"] = {4, "notes/n4"};
  auto page2 = wire_->post("/db/velmoro/query", json{{"query", next}}, a.idToken).json()["docs"];
  ASSERT_EQ(page2.size(), 2u);
  EXPECT_EQ(page2[0]["id"], "n3");

  json favourites = base;
  // The page limit of 2 is lower than the count expected here, so it is taken out first.
  favourites.erase("limit");
  favourites["where"].push_back({{"field", "is_favorite"}, {"op", "=="}, {"value", true}});
  auto count = wire_->post("/db/velmoro/count", json{{"query", favourites}}, a.idToken);
  // Odd numbers are favourites, which gives n1, n3 and n5.
  EXPECT_EQ(count.json()["count"], 3);
}

TEST_F(DocumentsTest, AWriteHeldToTheVersionReadFailsWholeOnceTheDocumentChanged) {
  Session s = anonymous();
  Session other = anonymous();
  const std::string user = "users/" + s.uid, prefs = user + "/preferences/jargon";
  // Builds a merging set that is valid only while the document's updateTime still equals the one
  // passed in; 0 stands for a document that must not exist yet.
  const auto setAt = [](const std::string& path, json data, std::int64_t read) {
    return json{{"op", "set"}, {"path", path}, {"merge", true}, {"data", std::move(data)}, {"updateTime", read}};
  };
  // Both documents as read: the user's (written once) and the preferences (not there yet: 0).
  commit(s, json::array({{{"op", "set"}, {"path", user}, {"data", {{"terms", {"A"}}}}}}));
  const std::int64_t read = get(s, user)["updateTime"].get<std::int64_t>();
  // Both conditions hold, so both writes land. From here on "read" is out of date for the user
  // document, and 0 no longer fits the preferences, which now exist.
  commit(s, json::array({setAt(user, {{"terms", {"A", "B"}}}, read), setAt(prefs, {{"terms", {"B"}}}, 0)}));
  EXPECT_EQ(get(s, user)["data"]["terms"], json({"A", "B"}));

  // A second writer that read the same versions is refused, and neither document changes.
  auto late = wire_->post("/db/velmoro/commit",
                          json{{"writes", {setAt(user, {{"terms", {"A", "C"}}}, read), setAt(prefs, {{"terms", {"C"}}}, 0)}}}, s.idToken);
  EXPECT_EQ(late.status, 409) << late.body;
  EXPECT_EQ(late.errorCode(), "aborted");
  EXPECT_EQ(get(s, user)["data"]["terms"], json({"A", "B"}));
  EXPECT_EQ(get(s, prefs)["data"]["terms"], json({"B"}));

  // The check tells another user nothing: a write they may not make is refused for that first.
  auto foreign = wire_->post("/db/velmoro/commit", json{{"writes", {setAt(user, {{"x", 1}}, 1)}}}, other.idToken);
  EXPECT_EQ(foreign.errorCode(), "permission-denied");
  // Starts from a well-formed write and spoils just updateTime, so the refusal points to its type.
  // A number that did not match would give "aborted" instead.
  json untyped = setAt(user, {{"x", 1}}, 0);
  untyped["updateTime"] = "now";
  auto typed = wire_->post("/db/velmoro/commit", json{{"writes", {untyped}}}, s.idToken);
  EXPECT_EQ(typed.errorCode(), "invalid-argument");
}

TEST_F(DocumentsTest, BadInputIsRefusedAndWritesNothing) {
  Session s = anonymous();
  std::string path = "users/" + s.uid;
  // Each case is a whole writes array, and its name goes into the failure message. The collection
  // case has a path of one segment, whereas document paths come in pairs of collection and id,
  // such as users/<uid>.
  struct Case {
    const char* name;
    json writes;
  } cases[] = {
      {"dot-dot path", json::array({{{"op", "set"}, {"path", "users/" + s.uid + "/../x/y"}, {"data", json::object()}}})},
      {"collection path", json::array({{{"op", "set"}, {"path", "users"}, {"data", json::object()}}})},
      {"reserved field", json::array({{{"op", "set"}, {"path", path}, {"data", {{"$x", 1}}}}})},
      {"data not a map", json::array({{{"op", "set"}, {"path", path}, {"data", 3}}})},
      {"unknown op", json::array({{{"op", "upsert"}, {"path", path}, {"data", json::object()}}})},
      // The second write fails, so the first must not be applied either.
      {"partly bad batch", json::array({{{"op", "set"}, {"path", path}, {"data", {{"a", 1}}}},
                                        {{"op", "set"}, {"path", path + "/p/q"}, {"data", {{"$bad", 1}}}}})},
  };
  for (const auto& c : cases) {
    auto r = wire_->post("/db/velmoro/commit", json{{"writes", c.writes}}, s.idToken);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_EQ(r.errorCode(), "invalid-argument") << c.name;
  }
  // One check covers the whole table, since no case may leave anything at this path. It matters
  // most for the partly bad batch, whose first write is valid by itself.
  EXPECT_FALSE(get(s, path)["exists"].get<bool>());

  // The body is cut off in the middle of the array, so it goes out through request as raw text,
  // with the headers set by hand.
  auto malformed = wire_->request("POST", "/db/velmoro/commit", "{\"writes\": [",
                                  {{"Authorization", "Bearer " + s.idToken}, {"Content-Type", "application/json"}});
  EXPECT_EQ(malformed.errorCode(), "invalid-argument");
  // The string alone is 5 << 20 = 5,242,880 characters, in an otherwise valid write, so size is
  // the reason for the refusal.
  std::string huge = json{{"writes", {{{"op", "set"}, {"path", path}, {"data", {{"t", std::string(5 << 20, 'x')}}}}}}}.dump();
  auto oversized = wire_->request("POST", "/db/velmoro/commit", huge,
                                  {{"Authorization", "Bearer " + s.idToken}, {"Content-Type", "application/json"}});
  EXPECT_EQ(oversized.status, 400);
  EXPECT_FALSE(get(s, path)["exists"].get<bool>());
  // The token is good but the database name is unknown, which is reported as not-found.
  EXPECT_EQ(wire_->post("/db/other/get", json{{"path", path}}, s.idToken).errorCode(), "not-found");
}

// Adds the opening steps of a live query to the document helpers.
class LiveQueryTest : public DocumentsTest {
 protected:
  // Signs in on the socket, starts a listen on the user's own notes, newest first, and returns the
  // first reply, normally the snapshot. Call it on a fresh socket: it takes the next message as
  // the auth reply, so one still waiting there would be mistaken for it.
  json listenQuery(WireSocket& ws, const Session& s, int id, json extra = json::object()) {
    ws.send(json{{"op", "auth"}, {"token", s.idToken}});
    EXPECT_EQ(ws.receive()["type"], "auth");
    json q{{"collection", "notes"}, {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", s.uid}}}},
           {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}}};
    // Replaces or adds top-level query keys, such as limit; passing "where" would drop the filter
    // on the user's own notes.
    q.update(extra);
    ws.send(json{{"op", "listen"}, {"id", id}, {"database", "velmoro"}, {"query", q}});
    return ws.receive();
  }
};

TEST_F(LiveQueryTest, ListenerSeesAnotherClientsWritesInCommitOrder) {
  Session a = anonymous();
  seedNote("n1", a.uid, 1);
  WireSocket ws(server_->port());
  json first = listenQuery(ws, a, 7);
  ASSERT_EQ(first["type"], "snapshot");
  ASSERT_EQ(first["docs"].size(), 1u);

  // A second client (same user, another connection) writes.
  auto other = sessionFrom(wire_->post("/auth/token", json{{"refreshToken", a.refreshToken}}).json());
  commit(other, json::array({{{"op", "set"}, {"path", "notes/n2"}, {"data", {{"user_id", a.uid}, {"created_at", 2}}}}}));
  json added = ws.receive();
  ASSERT_EQ(added["type"], "changes") << added.dump();
  EXPECT_EQ(added["changes"][0]["type"], "added");
  // The order is created_at descending, so n2 with 2 goes ahead of n1 with 1.
  EXPECT_EQ(added["changes"][0]["newIndex"], 0);

  commit(other, json::array({{{"op", "update"}, {"path", "notes/n1"}, {"data", {{"created_at", 3}}}}}));
  // Committed before the message for the previous update is read. The two changes must still
  // arrive as separate messages, in the order of the commits.
  commit(other, json::array({{{"op", "delete"}, {"path", "notes/n2"}}}));
  json moved = ws.receive();
  EXPECT_EQ(moved["changes"][0]["type"], "modified");
  // Raising created_at from 1 to 3 takes n1 past n2, from index 1 to index 0. A change of position
  // is reported as "modified" with both indexes.
  EXPECT_EQ(moved["changes"][0]["oldIndex"], 1);
  EXPECT_EQ(moved["changes"][0]["newIndex"], 0);
  json removed = ws.receive();
  EXPECT_EQ(removed["changes"][0]["type"], "removed");
  EXPECT_EQ(removed["changes"][0]["path"], "notes/n2");
  // The size is that of the result after the change: n1 alone is left.
  EXPECT_EQ(removed["size"], 1);

  // Documents of other users never reach the listener.
  seedNote("foreign", "someone-else", 10);
  // A discarded JSON value means that no message came within the wait.
  EXPECT_TRUE(ws.receive(200).is_discarded());
}

TEST_F(LiveQueryTest, LimitedWindowShiftsAndCursorsHold) {
  Session a = anonymous();
  for (int i = 1; i <= 3; ++i) seedNote("n" + std::to_string(i), a.uid, i);
  WireSocket ws(server_->port());
  // The window of two holds n3 and n2, while n1 matches the query but lies outside.
  json first = listenQuery(ws, a, 1, json{{"limit", 2}});
  ASSERT_EQ(first["docs"].size(), 2u);
  seedNote("n4", a.uid, 4);
  json shift = ws.receive();
  // One commit gives one message with two changes: the window goes from n3, n2 to n4, n3. The
  // removal is listed before the addition.
  ASSERT_EQ(shift["changes"].size(), 2u) << shift.dump();
  EXPECT_EQ(shift["changes"][0]["type"], "removed");
  EXPECT_EQ(shift["changes"][0]["path"], "notes/n2");
  EXPECT_EQ(shift["changes"][1]["type"], "added");
  EXPECT_EQ(shift["changes"][1]["doc"]["id"], "n4");
  // Deleting a document inside the window pulls the next one in.
  DocumentWrite del;
  del.kind = DocumentWrite::Kind::remove;
  del.path = "notes/n4";
  server_->documents().commit("velmoro", {del});
  json pull = ws.receive();
  ASSERT_EQ(pull["changes"].size(), 2u) << pull.dump();
  // With n4 gone the window is n3, n2 again, so n2 comes back at index 1 although nobody wrote to
  // it.
  EXPECT_EQ(pull["changes"][1]["doc"]["id"], "n2");
  EXPECT_EQ(pull["changes"][1]["newIndex"], 1);
}

// A client that sends several listens at once (the app does at start) gets each snapshot as soon
// as it is made: here the second listen's query waits for the user's notes to be read into the
// index, which is held, and the first snapshot, too large for the socket to take at once, must
// not wait with it.
TEST_F(LiveQueryTest, SnapshotIsSentWhileTheNextListensQueryStillRuns) {
  // The sign-in carries an address because the second listen asks for notes shared with it.
  Session a = signInWith("google.com", "a@example.com");
  // Notes with long transcripts: a snapshot larger than what the socket takes at once.
  for (int i = 0; i < 8; ++i) seedNote("mine" + std::to_string(i), a.uid, i, json{{"transcript", std::string(900 << 10, 'x')}});
  seedNote("theirs", "someone-else", 100, json{{"shared_with_emails", {"a@example.com"}}});
  std::promise<void> released;
  auto held = std::make_shared<std::atomic<bool>>(false);
  // The hook must be in place before the socket opens, so that it catches the load. The cast gives
  // access to the index and throws std::bad_cast if the server runs another kind of service. The
  // lambda keeps its own copies of the shared future and the flag, since it may run on another
  // thread.
  dynamic_cast<DocumentService&>(server_->documents()).index().beforeBackgroundLoad =
      [gate = released.get_future().share(), held] {
        *held = true;
        // Blocks the load until released.set_value(). A shared future stays ready after that, so
        // later loads pass straight through.
        gate.wait();
      };
  WireSocket ws(server_->port());
  ws.send(json{{"op", "auth"}, {"token", a.idToken}});
  ASSERT_EQ(ws.receive()["type"], "auth");
  // The limit of 11 is above the eight notes seeded, so the snapshot carries all eight transcripts
  // of 921,600 characters, over seven million in total.
  json own{{"collection", "notes"}, {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", a.uid}}}},
           {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}}, {"limit", 11}};
  json shared{{"collection", "notes"},
              {"where", {{{"field", "shared_with_emails"}, {"op", "array-contains"}, {"value", "a@example.com"}}}}};
  ws.send(json{{"op", "listen"}, {"id", 1}, {"database", "velmoro"}, {"query", own}});
  // Sent without reading the first reply, so both listens are waiting at the server together.
  ws.send(json{{"op", "listen"}, {"id", 2}, {"database", "velmoro"}, {"query", shared}});
  json first = ws.receive(3000);
  // Read before the release: true means that the load had started and was still blocked when the
  // first snapshot arrived. Without this check the test could pass with nothing held at all.
  const bool stillHeld = *held;
  // The second snapshot depends on the held load, so the gate has to open before that message can
  // be awaited.
  released.set_value();
  ASSERT_FALSE(first.is_discarded()) << "the first snapshot waited for the second listen's query";
  EXPECT_TRUE(stillHeld);
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(first["docs"].size(), 8u);
  json second = ws.receive();
  ASSERT_FALSE(second.is_discarded());
  EXPECT_EQ(second["id"], 2);
  // The failure text is cut to 200 characters because a wrong result could contain the huge
  // transcripts.
  ASSERT_EQ(second["docs"].size(), 1u) << second.dump().substr(0, 200);
  EXPECT_EQ(second["docs"][0]["id"], "theirs");
}

TEST_F(LiveQueryTest, DocumentListenerEndsWhenAccessIsWithdrawn) {
  Session a = signInWith("google.com", "a@example.com");
  Session b = signInWith("google.com", "b@example.com");
  seedNote("s", a.uid, 1, json{{"shared_with_emails", {"b@example.com"}}});
  WireSocket ws(server_->port());
  // A listen before auth is answered with an error, but the connection stays usable: the same
  // socket signs in next.
  ws.send(json{{"op", "listen"}, {"id", 1}, {"database", "velmoro"}, {"document", "notes/s"}});
  EXPECT_EQ(ws.receive()["code"], "unauthenticated");
  ws.send(json{{"op", "auth"}, {"token", b.idToken}});
  // Takes the auth reply off the socket, so that the next receive gets the answer to the listen.
  ws.receive();
  ws.send(json{{"op", "listen"}, {"id", 2}, {"database", "velmoro"}, {"document", "notes/s"}});
  EXPECT_EQ(ws.receive()["doc"]["exists"], true);
  // Writes the note again with nobody in the shared list. The listener b started while access was
  // allowed must now end with an error instead of passing on the new content.
  seedNote("s", a.uid, 1, json{{"shared_with_emails", json::array()}});
  json ended = ws.receive();
  EXPECT_EQ(ended["type"], "error");
  EXPECT_EQ(ended["code"], "permission-denied");
  // The end of listener 2 does not close the socket. A document that does not exist can be
  // listened to, and its first message says so with exists set to false.
  ws.send(json{{"op", "listen"}, {"id", 3}, {"database", "velmoro"}, {"document", "notes/missing"}});
  EXPECT_EQ(ws.receive()["doc"]["exists"], false);
}

}  // namespace
}  // namespace tess::backend::test
