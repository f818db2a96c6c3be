// The in-memory fakes behave like the real layers, on the fake loop.
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/app_check.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/crash_reporter.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/event_loop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace tess::cloud {
namespace {

using nlohmann::json;

// A place of this process's own in the temporary folder: runs of the suite side by side (other
// build folders on the same machine) never share it.
std::filesystem::path ownTempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}
using nlohmann::ordered_json;

// Runs the pending loop work before looking at the future, so a call and its expected code fit on
// one line. "no failure" is also the answer when the future is still pending after that run, and
// "other failure" when the exception is not a CloudException.
template <class T>
std::string failureCode(FakeEventLoop& loop, Future<T> f) {
  f.ignore();
  loop.runPending();
  if (!f.hasError()) return "no failure";
  try {
    f.get();
  } catch (const CloudException& e) {
    return e.code();
  }
  return "other failure";
}

// One user goes through the whole test, so order matters: the guest is upgraded with an email
// link, the refused calls leave it signed in, and the sign-out at the end gives the last state.
TEST(FakeAuthTest, StateStreamSignInMethodsAndCodes) {
  FakeEventLoop loop;
  FakeAuth auth;
  std::vector<std::optional<User>> states;
  // Listening starts before any sign-in so that the first recorded state is the signed-out one.
  auth.authStateChanges().listen([&](std::optional<User> u) { states.push_back(u); });
  auto guest = auth.signInAnonymously();
  loop.runPending();
  ASSERT_TRUE(guest.isCompleted());
  std::string uid = guest.get().user.uid;

  auth.sendSignInLinkToEmail("g@example.com", {});
  loop.runPending();
  ASSERT_EQ(auth.sentLinks.size(), 1u);
  std::string link = auth.sentLinks[0].second;
  EXPECT_TRUE(auth.isSignInWithEmailLink(link));
  // Linking attaches the email to the signed-in guest, so the uid must stay the one noted above.
  auto linked = auth.linkWithCredential(OAuthCredentials::emailLink("g@example.com", link));
  loop.runPending();
  EXPECT_EQ(linked.get().user.uid, uid);
  // The linking above used the link up, so a second sign-in with the same link is refused.
  EXPECT_EQ(failureCode(loop, auth.signInWithEmailLink("g@example.com", link)), "invalid-action-code");

  // Arms a failure for one call only: getIdToken takes it, and deleteUser below already answers
  // with a code of its own.
  auth.failNext("network-request-failed");
  EXPECT_EQ(failureCode(loop, auth.getIdToken()), "network-request-failed");
  auth.recentLogin = false;
  EXPECT_EQ(failureCode(loop, auth.deleteUser()), "requires-recent-login");
  EXPECT_EQ(failureCode(loop, auth.signInWithProvider(OAuthProvider{"microsoft.com", {}, {}})), "web-context-canceled");
  auth.signOut();
  loop.runPending();
  // Linking adds no entry, since the user keeps the same uid, and neither do the refused calls.
  ASSERT_EQ(states.size(), 3u);  // none, guest, none
  EXPECT_FALSE(states[0]);
  EXPECT_EQ(states[1]->uid, uid);
  EXPECT_FALSE(states[2]);
}

// The live query shows u's two newest notes. Each write is followed by a loop run and a check of
// the snapshot count, so both a missing and a surplus snapshot are caught.
TEST(FakeDocumentStoreTest, LiveQueryOrderLimitChangesAndFailures) {
  FakeEventLoop loop;
  FakeDocumentStore store;
  for (int i = 1; i <= 3; ++i) store.set("notes/n" + std::to_string(i), json{{"user_id", "u"}, {"created_at", i}});
  store.set("notes/x", json{{"user_id", "v"}, {"created_at", 9}});
  std::vector<QuerySnapshot> seen;
  std::vector<std::string> errors;
  store.watchQuery(Query("notes").where("user_id", "==", "u").orderBy("created_at", true).limit(2))
      .listen([&](QuerySnapshot s) { seen.push_back(s); },
              [&](std::exception_ptr e) {
                // The stream hands over an exception pointer, so it has to be rethrown to reach
                // the code.
                try {
                  std::rethrow_exception(e);
                } catch (const FirestoreException& f) {
                  errors.push_back(f.code());
                }
              });
  loop.runPending();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].docs[0].id, "n3");
  // With created_at 4 this note goes to the top: the window changes from n3, n2 to n4, n3.
  store.set("notes/n4", json{{"user_id", "u"}, {"created_at", 4}});
  loop.runPending();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].docs[0].id, "n4");
  EXPECT_EQ(seen[1].docs[1].id, "n3");
  // An update merges fields: user_id and created_at stay, so n4 remains in the window and a
  // snapshot is sent although the order is the same. The server timestamp marker must arrive as a
  // readable time.
  store.update("notes/n4", json{{"title", "t"}, {"at", serverTimestamp()}});
  loop.runPending();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(Timestamp::fromValue(seen[2].docs[0].get("at")));
  // Writes the query cannot see (another owner; a note below the window staying there) send nothing.
  store.set("notes/y", json{{"user_id", "v"}, {"created_at", 10}});
  store.update("notes/n1", json{{"title", "quiet"}});
  loop.runPending();
  EXPECT_EQ(seen.size(), 3u);
  // A batch failing at its last write writes none of it.
  WriteBatch batch;
  batch.set("notes/n5", json{{"user_id", "u"}, {"created_at", 5}}).remove("notes/n4").update("notes/none", json{{"a", 1}});
  EXPECT_EQ(failureCode(loop, store.commit(batch)), "not-found");
  // failureCode has already run the loop, so a snapshot for n5, which would have led the window
  // with created_at 5, would be counted by now.
  EXPECT_EQ(seen.size(), 3u);
  // The shown note removed: the next one moves up into the window.
  store.remove("notes/n4");
  loop.runPending();
  ASSERT_EQ(seen.size(), 4u);
  ASSERT_EQ(seen[3].docs.size(), 2u);
  EXPECT_EQ(seen[3].docs[1].id, "n2");
  // Puts n4 back so that u owns n1 to n4 again, which the count at the end relies on.
  store.set("notes/n4", json{{"user_id", "u"}, {"created_at", 4}});
  loop.runPending();
  EXPECT_EQ(failureCode(loop, store.update("notes/none", json{{"a", 1}})), "not-found");
  store.failNext("unavailable");
  EXPECT_EQ(failureCode(loop, store.get("notes/n1")), "unavailable");
  // Reads of this one path fail from here on, unlike failNext, which was spent on the single get
  // above.
  store.denyReads("notes/n1");
  EXPECT_EQ(failureCode(loop, store.get("notes/n1")), "permission-denied");
  store.breakListeners("permission-denied");
  loop.runPending();
  EXPECT_EQ(errors, std::vector<std::string>{"permission-denied"});
  // u owns n1, n2, n3 and n4, as n5 was never written; without the denied n1 that makes 3.
  auto count = store.count(Query("notes").where("user_id", "==", "u"));
  loop.runPending();
  EXPECT_EQ(count.get(), 3);  // n1 is hidden from this caller
}

// Pages after a cursor, ties broken by the document name, and writes that move a document within
// the order or out of the query: each read is what filtering and sorting every document gives.
TEST(FakeDocumentStoreTest, OrderedPagesFollowCursorsAndWrites) {
  // A plain map mirrors the store, and every query result is compared with a filter and sort over
  // that map, so the expected pages are computed apart from the store's own query code.
  FakeEventLoop loop;
  FakeDocumentStore store;
  std::map<std::string, json> docs;
  // Writes go to both the map and the store; a write to just one of them would make the comparison
  // meaningless.
  auto put = [&](const std::string& id, json data) {
    docs["notes/" + id] = data;
    store.set("notes/" + id, data);
  };
  // Every third note (n0, n3, n6, n9) belongs to v, and i / 2 gives neighbours the same time: n4
  // and n5 both get 2, which creates the ties to be broken by name.
  for (int i = 0; i < 12; ++i) put("n" + std::to_string(i), json{{"user_id", i % 3 ? "u" : "v"}, {"created_at", i / 2}});
  // Without created_at the note has no place in the order, so an ordered query leaves it out.
  put("untimed", json{{"user_id", "u"}});
  // Deliberately kept out of the map: a document in a nested collection must not show up in a
  // query on "notes", though its fields would match.
  store.set("notes/n1/parts/p", json{{"user_id", "u"}, {"created_at", 0}});
  // The paths of u's notes in the order asked, after the cursor (values then name) if any.
  auto expected = [&](bool desc, std::optional<std::pair<int, std::string>> after, std::size_t limit) {
    std::vector<std::pair<int, std::string>> keys;
    for (const auto& [path, d] : docs) {
      if (d["user_id"] == "u" && d.contains("created_at")) keys.emplace_back(d["created_at"].get<int>(), path);
    }
    std::sort(keys.begin(), keys.end());
    // Reversing whole pairs turns the name order round as well, so among ties n5 comes before n4
    // when descending.
    if (desc) std::reverse(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (const auto& k : keys) {
      // The cursor itself is excluded. After (2, notes/n4) the ascending page starts at n5, while
      // the descending one first continues with n2, since n3 is v's.
      if (after && (desc ? k >= *after : k <= *after)) continue;
      if (out.size() < limit) out.push_back(k.second);
    }
    return out;
  };
  auto read = [&](bool desc, std::optional<std::pair<int, std::string>> after, std::size_t limit) {
    Query q("notes");
    q.where("user_id", "==", "u").orderBy("created_at", desc).limit(static_cast<std::int64_t>(limit));
    if (after) q.startAfter({after->first, after->second});
    auto f = store.getQuery(q);
    loop.runPending();
    std::vector<std::string> out;
    for (const auto& d : f.get().docs) out.push_back(d.path);
    return out;
  };
  auto check = [&](const std::string& when) {
    for (bool desc : {true, false}) {
      // The cursors are none, each half of the tie at 2, and a position past every note, which
      // gives an empty page ascending and the full list descending. After the later writes n4 and
      // n5 no longer sit at 2, so a cursor must work as a position without a matching document.
      for (std::optional<std::pair<int, std::string>> after :
           {std::optional<std::pair<int, std::string>>{}, std::optional(std::pair(2, std::string("notes/n4"))),
            std::optional(std::pair(2, std::string("notes/n5"))), std::optional(std::pair(9, std::string("notes/x")))}) {
        // A limit of 3 cuts the list short; 20 is more than there are notes, so it shows the whole
        // rest.
        for (std::size_t limit : {3u, 20u}) {
          EXPECT_EQ(read(desc, after, limit), expected(desc, after, limit))
              << when << (desc ? " desc" : " asc") << " after " << (after ? after->second : "none") << " limit " << limit;
        }
      }
    }
  };
  check("as written");
  put("n4", json{{"user_id", "u"}, {"created_at", 7}});  // moves to the end
  put("n5", json{{"user_id", "v"}, {"created_at", 2}});  // leaves u's notes
  // n3 was v's until now. It becomes u's in the same write, so only the missing created_at keeps
  // it out.
  put("n3", json{{"user_id", "u"}});                      // loses its order field
  // Enters the query at 2, level with the cursor on n5; its name sorts later, so the ascending
  // page after that cursor starts with it.
  put("untimed", json{{"user_id", "u"}, {"created_at", 2}});
  store.remove("notes/n7");
  // put covers writes only, so a removal has to be repeated in the map by hand.
  docs.erase("notes/n7");
  check("after writes");
}

TEST(FakeFunctionsTest, HandlersAndRecordedCalls) {
  FakeEventLoop loop;
  FakeFunctions functions;
  functions.on("createNote", [](const ordered_json& data) { return ordered_json{{"noteId", data["type"]}}; });
  // An exception thrown in a handler reaches the caller as the failure of the call's future, with
  // its code kept.
  functions.on("busy", [](const ordered_json&) -> ordered_json { throw FunctionsException("unavailable", "try later"); });
  ordered_json args;
  args["type"] = "text";
  args["content"] = "hi";
  auto r = functions.call("createNote", args, CallableOptions{std::chrono::seconds(60)});
  loop.runPending();
  EXPECT_EQ(r.get()["noteId"], "text");
  EXPECT_EQ(failureCode(loop, functions.call("busy", ordered_json::object())), "unavailable");
  EXPECT_EQ(failureCode(loop, functions.call("unknown", ordered_json::object())), "not-found");
  // Calls are recorded whatever their outcome: the successful one, the throwing one and the one
  // without a handler.
  ASSERT_EQ(functions.calls().size(), 3u);
  // ordered_json keeps insertion order, so "type" comes first; plain json would sort "content"
  // ahead of it.
  EXPECT_EQ(functions.calls()[0].data.dump(), R"({"type":"text","content":"hi"})");
  EXPECT_EQ(functions.calls()[0].timeout, std::chrono::seconds(60));
  EXPECT_EQ(callableCodeFromStatus("RESOURCE_EXHAUSTED"), "resource-exhausted");
  EXPECT_EQ(callableCodeFromStatus("TEAPOT"), "internal");
}

// An upload moves only when the test drives it through storage.tasks, which lists the tasks in the
// order of the putData calls.
TEST(FakeStorageTest, TasksStallPauseFailAndSucceedOnRequest) {
  FakeEventLoop loop;
  FakeStorage storage;
  auto task = storage.putData("raw-audio-uploads/u/n/a.m4a", std::make_shared<std::string>(1000, 'x'), {"audio/mp4", {}});
  std::vector<TaskSnapshot> seen;
  task->snapshotEvents().listen([&](TaskSnapshot s) { seen.push_back(s); }, [](std::exception_ptr) {});
  loop.runPending();
  EXPECT_TRUE(seen.empty());  // stalled until driven
  storage.tasks[0]->progress(500);
  EXPECT_TRUE(task->pause());
  EXPECT_FALSE(task->pause());
  EXPECT_TRUE(task->resume());
  storage.tasks[0]->succeed();
  loop.runPending();
  // Progress, pause, resume and success give one snapshot each; the second pause returned false
  // and gives none.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].state, TaskState::paused);
  EXPECT_EQ(seen.back().state, TaskState::success);
  EXPECT_EQ(task->result().get().bytesTransferred, 1000u);

  auto second = storage.putData("p/u/n/b", std::make_shared<std::string>("y"), {});
  second->cancel();
  EXPECT_EQ(failureCode(loop, second->result()), "canceled");
  auto third = storage.putData("p/u/n/c", std::make_shared<std::string>("z"), {});
  // Index 2, because the cancelled task keeps its place in the list.
  storage.tasks[2]->fail("unauthorized");
  EXPECT_EQ(failureCode(loop, third->result()), "unauthorized");
  // A failed upload leaves no object behind, so there is nothing to give a URL for.
  EXPECT_EQ(failureCode(loop, storage.getDownloadURL("p/u/n/c")), "object-not-found");
}

TEST(FakePartUploaderTest, ClassifiesStatusAndCancellation) {
  FakeEventLoop loop;
  FakePartUploader parts;
  int tries = 0;
  // The answer carries the size of the body as its etag, so the test can tell that the handler got
  // the 10-byte range and not all 100 bytes.
  parts.handler = [&](const std::string&, std::string_view body) {
    if (++tries == 1) return PartPutResponse{503, {}, ""};
    return PartPutResponse{200, {{"etag", "\"" + std::to_string(body.size()) + "\""}}, ""};
  };
  auto bytes = std::make_shared<std::string>(100, 'a');
  // The 503 comes back as a failure at once. A retry inside put would have met the 200 of the
  // second try and hidden it.
  EXPECT_EQ(failureCode(loop, parts.put("http://127.0.0.1:1/r2/x/1", bytes, 0, 10)), "bad-response");
  auto ok = parts.put("http://127.0.0.1:1/r2/x/1", bytes, 0, 10);
  loop.runPending();
  EXPECT_EQ(ok.get().etag(), "\"10\"");
  auto cancel = std::make_shared<CancelToken>();
  // Cancelled before the upload starts, so put must notice a token that is already set.
  cancel->cancel("note deleted");
  EXPECT_EQ(failureCode(loop, parts.put("http://127.0.0.1:1/r2/x/2", bytes, 10, 10, {}, nullptr, cancel)), "cancelled");
  EXPECT_EQ(cancel->reason(), "note deleted");

  // From a file: the handler gets the range; a range outside the file never reaches it.
  auto file = ownTempPath("tess-fake-part.bin");
  {
    // The inner block closes the stream, so all 16 bytes are written out before putFile reads
    // them.
    std::ofstream out(file, std::ios::binary);
    out << "0123456789abcdef";
  }
  std::string seen;
  parts.handler = [&](const std::string&, std::string_view body) {
    seen = body;
    return PartPutResponse{200, {{"etag", "\"f\""}}, ""};
  };
  auto fromFile = parts.putFile("http://127.0.0.1:1/r2/x/3", file, 4, 6);
  loop.runPending();
  EXPECT_EQ(fromFile.get().etag(), "\"f\"");
  EXPECT_EQ(seen, "456789");
  // Cleared so that an empty value at the end shows the handler was not reached by either failing
  // call.
  seen.clear();
  // 10 + 7 is 17, one byte past the end of the 16-byte file.
  EXPECT_EQ(failureCode(loop, parts.putFile("http://127.0.0.1:1/r2/x/3", file, 10, 7)), "unknown");
  EXPECT_EQ(failureCode(loop, parts.putFile("http://127.0.0.1:1/r2/x/3", file.string() + ".missing", 0, 1)), "unknown");
  EXPECT_TRUE(seen.empty());
  std::filesystem::remove(file);
}

TEST(InProcessLayersTest, WriteWhatTheyReceiveToJsonLines) {
  FakeEventLoop loop;
  auto dir = ownTempPath("tess-cloud-lines");
  // The token and uid are kept in this folder, so leftovers of an earlier run with the same
  // process id must go first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto crash = makeLocalCrashReporter(dir);
  crash->setUserIdentifier("u1");
  crash->recordError(ErrorReport{"StateError: x", "#0 f", "while saving", {"Code: 1"}, false});
  auto analytics = makeLocalAnalytics(dir);
  analytics->logEvent("note_uploaded", ordered_json{{"note_id", "n"}});
  auto messaging = makeLocalMessaging(dir);
  auto token = messaging->getToken();
  auto attribution = makeLocalAttribution(dir);
  auto uid = attribution->getUid();
  auto check = makeLocalAppCheck(dir);
  auto checkToken = check->getToken();
  loop.runPending();
  ASSERT_TRUE(token.get());
  // A second instance on the same folder stands for a restart and must find the stored token
  // instead of making a new one.
  EXPECT_EQ(makeLocalMessaging(dir)->getToken().get(), token.get());  // kept across restarts
  EXPECT_EQ(makeLocalAttribution(dir)->getUid().get(), uid.get());
  auto read = [&](const char* name) {
    std::ifstream in(dir / name);
    std::vector<json> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
  };
  auto crashes = read("crash_reports.jsonl");
  // Setting the user identifier writes a line of its own, so the error report is the second one,
  // at index 1.
  ASSERT_EQ(crashes.size(), 2u);
  EXPECT_EQ(crashes[1]["reason"], "while saving");
  EXPECT_EQ(read("analytics.jsonl")[0]["name"], "note_uploaded");
  EXPECT_EQ(read("app_check.jsonl")[0].dump().find(checkToken.get()), std::string::npos);  // no secret in the record
  EXPECT_EQ(std::filesystem::status(dir / "messaging-token").permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
  std::filesystem::remove_all(dir);
}

TEST(InProcessLayersTest, FakesRecordAndFail) {
  FakeEventLoop loop;
  FakeProductAnalytics product;
  product.remoteFlags = json{{"dark_mode_store", true}};
  product.remotePayloads = json{{"limits", {{"daily_max_notes", 20}}}};
  int loads = 0;
  product.onFeatureFlags().listen([&](json) { ++loads; });
  product.capture("$screen", ordered_json::object());
  product.capture("expected_error", ordered_json{{"reason", "r"}});
  // The remote flags were set above but are not visible until a reload has completed, and the
  // listener count of 1 below comes from that reload alone.
  EXPECT_TRUE(product.getFeatureFlag("dark_mode_store").is_null());
  product.reloadFeatureFlags();
  loop.runPending();
  EXPECT_TRUE(product.isFeatureEnabled("dark_mode_store"));
  EXPECT_EQ(product.getFeatureFlagPayload("limits")["daily_max_notes"], 20);
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(product.events.size(), 1u);  // "$screen" is dropped
  product.failReload = true;
  EXPECT_EQ(failureCode(loop, product.reloadFeatureFlags()), "network-error");

  FakeAppCheck check;
  check.failWith = "throttled";
  EXPECT_EQ(failureCode(loop, check.getToken()), "throttled");
  // The message given here is the one that getInitialMessage returns; it does not appear on the
  // opened stream, which carries only m2.
  auto messaging = makeFakeMessaging("tok", RemoteMessage{"m1", "Ready", "Your note is ready", json{{"noteId", "n"}}, 0});
  std::vector<std::string> opened;
  messaging->onMessageOpenedApp().listen([&](RemoteMessage m) { opened.push_back(m.messageId); });
  messaging->deliverOpened(RemoteMessage{"m2"});
  auto initial = messaging->getInitialMessage();
  loop.runPending();
  EXPECT_EQ(opened, std::vector<std::string>{"m2"});
  EXPECT_EQ(initial.get()->data["noteId"], "n");
}

}  // namespace
}  // namespace tess::cloud
