// Attacks from outside: another user's tree, the identity page's return address, sockets of deleted
// users and expired tokens, deeply nested input, and torn event lines.
#include "auth_service.hpp"
#include "crypto.hpp"
#include "wire_client.hpp"

#include <tess/runtime/uri.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace tess::backend::test {
namespace {

using nlohmann::json;

// Builds on the shared fixture, which supplies the running server, its data folder dir_, the HTTP
// client wire_ and the sign-in calls. What is added here sends one write as a chosen user, asks
// whether the server still answers, and makes a token whose expiry the test picks.
class SecurityTest : public BackendTest {
 protected:
  // The batch holds exactly one write, so the returned status is the verdict on that write alone.
  // json::array spells out the list, because bare braces around a single json value can be taken
  // for the value itself.
  WireResponse commit(const Session& s, const json& write) {
    return wire_->post("/db/velmoro/commit", json{{"writes", json::array({write})}}, s.idToken);
  }
  // Asked after hostile input: a refusal only counts if the process that gave it still serves the
  // next request.
  bool healthy() { return wire_->get("/health").status == 200; }
  // The caller's token with another expiry, signed with the server's key.
  std::string tokenExpiringAt(const Session& s, std::int64_t exp) {
    // The token is three parts joined by dots, so the first and last dot enclose the claims. For
    // "aaa.bbbb.cc", d1 is 3 and d2 is 8, and substr(4, 4) yields "bbbb".
    std::string body;
    auto d1 = s.idToken.find('.'), d2 = s.idToken.rfind('.');
    EXPECT_TRUE(crypto::base64UrlDecode(s.idToken.substr(d1 + 1, d2 - d1 - 1), body));
    json claims = json::parse(body);
    claims["exp"] = exp;
    // The head is reused as it stands, and the signature is taken over the newly encoded text. The
    // order in which dump() writes the claims therefore does not matter.
    std::string input = s.idToken.substr(0, d1) + "." + crypto::base64UrlEncode(claims.dump());
    // The key is read from the file in the server's own data folder, so the server accepts the
    // signature and the expiry is the only thing left for it to object to.
    return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(loadOrCreateKey(dir_ / "token-signing.key"), input));
  }
};

// The cases run in array order and depend on it: the second needs the first user's document to be
// absent still, while the later ones work on the document that the identity sync has created.
TEST_F(SecurityTest, AUsersTreeAndIdentityAreWrittenOnlyByThatUserAndTheServer) {
  Session a = signInWith("google.com", "ann@example.com");
  Session b = anonymous();
  struct Case {
    const char* what;
    // A reference, so the sessions must outlive the array; they are locals declared before it.
    const Session& by;
    json write;
    int status;
  } cases[] = {
      {"into another's tree, claiming it", b,
       {{"op", "set"}, {"path", "users/" + a.uid + "/notes/x"}, {"data", {{"user_id", b.uid}}}}, 403},
      {"another's user document before its first sync", b,
       {{"op", "set"}, {"path", "users/" + a.uid}, {"data", {{"user_id", b.uid}, {"name", "Mallory"}}}}, 403},
      {"an address of one's own choosing", a,
       {{"op", "set"}, {"path", "users/" + a.uid}, {"data", {{"email", "boss@example.com"}}}, {"merge", true}}, 403},
      {"a name of one's own choosing", a,
       {{"op", "update"}, {"path", "users/" + a.uid}, {"data", {{"name", "The Boss"}}}}, 403},
      {"one's own fields", a,
       {{"op", "set"}, {"path", "users/" + a.uid}, {"data", {{"fcmToken", "t"}}}, {"merge", true}}, 200},
      {"one's own tree", a, {{"op", "set"}, {"path", "users/" + a.uid + "/notes/x"}, {"data", {{"n", 1}}}}, 200},
  };
  for (const auto& c : cases) {
    // Runs just before the third case. Earlier, the document would exist before the "first sync"
    // case; later, there would be no server-written email for the third case to try to replace.
    // The std::string makes this a comparison of text, not of pointers.
    if (std::string(c.what) == "an address of one's own choosing") {
      // The identity the server copies in first.
      ASSERT_EQ(call("syncUserIdentity", json::object(), a.idToken)["result"]["success"], true);
    }
    EXPECT_EQ(commit(c.by, c.write).status, c.status) << c.what;
  }
  // Reads back what the six writes left. The synced email survived both the refused change and the
  // accepted merge, the merge added fcmToken, and the missing name shows that neither refused name
  // was stored.
  auto mine = wire_->post("/db/velmoro/get", json{{"path", "users/" + a.uid}}, a.idToken).json();
  EXPECT_EQ(mine["data"]["email"], "ann@example.com");
  EXPECT_EQ(mine["data"]["fcmToken"], "t");
  EXPECT_FALSE(mine["data"].contains("name"));
}

TEST_F(SecurityTest, TheTestIdentityPageReturnsOnlyToThisMachine) {
  struct Case {
    std::string redirect;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:5173/cb", true},
      {"http://localhost/cb?x=1", true},
      {"http://[::1]:8080/cb", true},
      {"http://127.0.0.1:@evil.example/cb", false},
      {"http://localhost:80@evil.example/cb", false},
      {"http://127.0.0.1@evil.example/cb", false},
      {"http://127.0.0.1.evil.example/cb", false},
      {"http://localhost.evil.example:80/cb", false},
      {"http://127.0.0.1\\@evil.example/cb", false},
      {"https://127.0.0.1/cb", false},
      {"//evil.example/cb", false},
  };
  for (const auto& c : cases) {
    // The address is percent-encoded, so characters such as @, = and the backslash arrive as part
    // of this one form field and the server sees exactly the text in the table.
    auto r = wire_->request("POST", "/auth/test-identity/google.com",
                            "email=ann%40example.com&name=Ann&state=s&redirect_uri=" + percentEncode(c.redirect),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(r.status, c.allowed ? 302 : 400) << c.redirect;
    if (c.allowed) {
      EXPECT_EQ(r.headers["Location"].rfind(c.redirect + "#id_token=", 0), 0u) << c.redirect;
    }
  }
}

// Covers both ways a token stops being good while a socket is open. Deletion ends listens already
// running and blocks new ones; expiry is tested by a second listen after the token's time has
// passed. The two give different codes.
TEST_F(SecurityTest, ASocketCannotListenForADeletedUserOrWithAnExpiredToken) {
  Session a = anonymous();
  Session b = anonymous();
  json query{{"collection", "users/" + a.uid + "/notes"}};
  WireSocket socket(server_->port());
  socket.send(json{{"op", "auth"}, {"token", a.idToken}});
  EXPECT_EQ(socket.receive()["type"], "auth");
  socket.send(json{{"op", "listen"}, {"id", 1}, {"query", query}});
  EXPECT_EQ(socket.receive()["type"], "snapshot");
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), a.idToken).status, 200);
  // Nothing was sent on the socket since the snapshot, so this message is pushed by the deletion
  // itself. It carries id 1, which tells the client which listen has ended.
  json dropped = socket.receive();
  EXPECT_EQ(dropped["type"], "error");
  EXPECT_EQ(dropped["id"], 1);
  EXPECT_EQ(dropped["code"], "unauthenticated");
  // The socket is still open and still answers, but the sign-in it made earlier no longer counts
  // for a new listen.
  socket.send(json{{"op", "listen"}, {"id", 2}, {"query", query}});
  EXPECT_EQ(socket.receive()["code"], "unauthenticated");

  // A token that expires while the socket is open.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  WireSocket other(server_->port());
  // The clock is cut to whole seconds, so now + 2 lies between one and two seconds ahead. At 10.9
  // the value is 10, the expiry 12, and 1.1 seconds remain for signing in and the first listen.
  other.send(json{{"op", "auth"}, {"token", tokenExpiringAt(b, now + 2)}});
  EXPECT_EQ(other.receive()["type"], "auth");
  json mine{{"collection", "users/" + b.uid + "/notes"}};
  other.send(json{{"op", "listen"}, {"id", 1}, {"query", mine}});
  EXPECT_EQ(other.receive()["type"], "snapshot");
  // 2.1 seconds is longer than the two seconds the token can last at most, so it has expired when
  // the next listen is sent, however the seconds were rounded.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  other.send(json{{"op", "listen"}, {"id", 2}, {"query", mine}});
  EXPECT_EQ(other.receive()["code"], "user-token-expired");
}

// 100,000 levels, far under the body limits: each is refused, and the server answers on.
TEST_F(SecurityTest, DeeplyNestedInputIsRefusedEverywhere) {
  Session a = anonymous();
  const std::size_t depth = 100000;
  // Written as text, so the test itself never has to build or print a nested json value. This one
  // is 200,000 bytes; the nested objects below come to 600,001.
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  std::string deepMap;
  for (std::size_t i = 0; i < depth; ++i) deepMap += "{\"a\":";
  deepMap += "1" + std::string(depth, '}');
  auto authed = std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + a.idToken},
                                                                  {"Content-Type", "application/json"}};
  // Nesting without brackets: 100,000 names joined by dots, 199,999 bytes. As a field path in an
  // update, each dot means one level deeper, so a flat string asks for the same depth.
  std::string dotted = "a";
  for (std::size_t i = 1; i < depth; ++i) dotted += ".a";
  struct Case {
    const char* what;
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"event logger", "POST", "/events?appname=x", "{\"e\":" + deep + "}", {}},
      {"sign-in", "POST", "/auth/sign-in", "{\"credential\":" + deepMap + "}", {}},
      {"commit", "POST", "/db/velmoro/commit",
       R"({"writes":[{"op":"set","path":"users/)" + a.uid + R"(/n/x","data":{"v":)" + deep + "}}]}", authed},
      {"field path", "POST", "/db/velmoro/commit",
       R"({"writes":[{"op":"update","path":"users/)" + a.uid + R"(/n/x","data":{")" + dotted + R"(":1}}]})", authed},
      {"query filter", "POST", "/db/velmoro/query",
       R"({"query":{"collection":"users/)" + a.uid + R"(/n","where":[{"field":"v","op":"==","value":)" + deep + "}]}}",
       authed},
      {"callable arguments", "POST", "/functions/health", "{\"data\":" + deep + "}", {}},
      {"upload metadata", "POST",
       "/storage/v0/b/tessivane-local.appspot.com/o?name=profile-photos/" + a.uid + "/n/p.png", "x",
       {{"Authorization", "Bearer " + a.idToken}, {"X-Object-Metadata", std::string(7000, '[') + std::string(7000, ']')}}},
  };
  // The document is stored before the cases run, so the field path update cannot be refused merely
  // because there is nothing to update.
  ASSERT_EQ(commit(a, json{{"op", "set"}, {"path", "users/" + a.uid + "/n/x"}, {"data", {{"v", 1}}}}).status, 200);
  // The upload case nests 7,000 levels in 14,000 bytes, since its JSON travels in a header and not
  // in the body. The other cases use the full depth.
  for (const auto& c : cases) {
    auto r = wire_->request(c.method, c.target, c.body, c.headers);
    // The printed body is cut to 200 characters, so an answer that repeats its input does not
    // flood the log.
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body.substr(0, 200);
    // Stops at the first case after which the server is gone. Later cases would fail for the same
    // reason and hide which input did it.
    ASSERT_TRUE(healthy()) << c.what;
  }
  WireSocket socket(server_->port());
  socket.send(json{{"op", "auth"}, {"token", a.idToken}});
  EXPECT_EQ(socket.receive()["type"], "auth");
  for (const std::string& message :
       {R"({"op":"listen","id":1,"query":{"collection":"users/)" + a.uid + R"(/n","where":[{"field":"v","op":"==","value":)" +
            deep + "}]}}",
        R"({"op":"listen","id":2,"document":)" + deep + "}"}) {
    // Sent as raw text: the value could not be built here either.
    socket.sendText(message);
    // Both messages go over one socket, so the second answer also shows that a refused message
    // does not end the connection.
    EXPECT_EQ(socket.receive()["code"], "invalid-argument");
  }
  EXPECT_TRUE(healthy());
}

// A page elsewhere whose name was pointed at this machine names its own host, and a browser's
// socket its page's origin.
TEST_F(SecurityTest, RequestsMustNameThisMachine) {
  // Host and origin are judged separately: a right host with a foreign origin is refused, and so
  // is a wrong host with no origin at all. The port of the origin need not be the server's, as the
  // 5173 case shows.
  struct Case {
    std::string host, origin;
    int status;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(server_->port()), "", 200},
      {"localhost", "http://localhost:5173", 200},
      {"evil.example", "", 403},
      {"127.0.0.1.evil.example:80", "", 403},
      {"127.0.0.1", "http://evil.example", 403},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{{"Host", c.host}};
    // An empty origin in the table means that the header is left out, as in a request that does
    // not come from a page. Sending it empty would be a different request.
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    EXPECT_EQ(wire_->request("GET", "/health", "", headers).status, c.status) << c.host << " " << c.origin;
  }
}

// The counts add up across the steps. The first socket holds 100 listens and its 101st is refused;
// the second brings the user to 200; a third socket is then refused its first one. Changing either
// limit means changing the numbers below.
TEST_F(SecurityTest, ListensAreCappedPerSocketAndPerUser) {
  Session a = anonymous();
  Session b = anonymous();
  // Signs the socket in, then opens listens one by one, waiting for each answer before the next.
  // The result is the number that succeeded and the last answer: "100 resource-exhausted" means
  // ids 0 to 99 got snapshots and id 100 was refused.
  auto listenAll = [&](WireSocket& socket, const Session& s, int from, int count) {
    socket.send(json{{"op", "auth"}, {"token", s.idToken}});
    EXPECT_EQ(socket.receive()["type"], "auth");
    std::string last;
    for (int i = from; i < from + count; ++i) {
      // The sockets reuse the same ids, so this also relies on an id being the socket's own and
      // not shared by the user's other sockets.
      socket.send(json{{"op", "listen"}, {"id", i}, {"query", {{"collection", "users/" + s.uid + "/notes"}}}});
      json m = socket.receive();
      last = m["type"] == "error" ? m["code"].get<std::string>() : m["type"].get<std::string>();
      if (last != "snapshot") return std::to_string(i - from) + " " + last;
    }
    return std::to_string(count) + " " + last;
  };
  WireSocket first(server_->port()), second(server_->port()), third(server_->port()), other(server_->port());
  EXPECT_EQ(listenAll(first, a, 0, 101), "100 resource-exhausted");   // per socket
  EXPECT_EQ(listenAll(second, a, 0, 100), "100 snapshot");
  EXPECT_EQ(listenAll(third, a, 0, 1), "0 resource-exhausted");       // per user
  EXPECT_EQ(listenAll(other, b, 0, 1), "1 snapshot");                 // others are not affected
  first.send(json{{"op", "unlisten"}, {"id", 0}});  // unanswered: give it a moment
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One listen was given up, so the user is at 199 and there is room for exactly one more. The
  // third socket signs in a second time here, which is answered like the first.
  EXPECT_EQ(listenAll(third, a, 0, 1), "1 snapshot");
}

TEST_F(SecurityTest, AnEventLineTornByAKillStaysOnItsOwnLine) {
  {
    // The block closes the stream, so the torn bytes are in the file before the server appends to
    // it.
    std::ofstream torn(dir_ / "events.jsonl", std::ios::binary);
    torn << R"({"time":1,"appname":"x","event":{"a":)";  // no newline: the kill came mid-line
  }
  ASSERT_EQ(wire_->post("/events?appname=x", json{{"event_name", "after"}}).status, 200);
  ASSERT_EQ(wire_->post("/events?appname=x", json{{"event_name", "next"}}).status, 200);
  std::ifstream in(dir_ / "events.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three lines means the break was added once. Without it the first event would be glued to the
  // torn text, leaving two lines; a break before each event would add an empty line.
  ASSERT_EQ(lines.size(), 3u);
  // With exceptions turned off, parse returns a discarded value for broken text, which is what the
  // torn line has to stay.
  EXPECT_TRUE(json::parse(lines[0], nullptr, false).is_discarded());
  EXPECT_EQ(json::parse(lines[1])["event"]["event_name"], "after");
  EXPECT_EQ(json::parse(lines[2])["event"]["event_name"], "next");
}

// Access requests carry the requester's verified identity and shared videos point at notes whose
// owners turned their links on: only the server writes them, whoever the document names.
TEST_F(SecurityTest, AccessRequestsAndSharedVideosAreWrittenByTheServerOnly) {
  Session owner = signInWith("google.com", "owner@example.com");
  Session forger = signInWith("google.com", "forger@example.com");
  Session third = anonymous();
  const std::string note = "n1";
  // The note really exists and belongs to the owner, so the refusals below cannot come from a
  // missing note.
  ASSERT_EQ(commit(owner, {{"op", "set"}, {"path", "notes/" + note}, {"data", {{"user_id", owner.uid}}}}).status, 200);
  // The user_id names the forger, who also sends it. In the other cases too user_id is the
  // sender's own, so a rule that only compares that field with the caller would let them all
  // through.
  const json forged{{"note_id", note}, {"owner_id", owner.uid}, {"requesterUid", third.uid},
                    {"requesterEmail", "forger@example.com"}, {"requesterName", "Carol (finance)"},
                    {"status", "pending"}, {"user_id", forger.uid}};
  struct Case {
    const char* what;
    const Session& by;
    json write;
  } cases[] = {
      {"a request in a third user's name", forger,
       {{"op", "set"}, {"path", "note_access_requests/" + note + "_" + third.uid}, {"data", forged}}},
      {"a request in one's own name", forger,
       {{"op", "set"}, {"path", "note_access_requests/" + note + "_" + forger.uid}, {"data", forged}}},
      {"a request by the note's owner", owner,
       {{"op", "set"}, {"path", "note_access_requests/" + note + "_" + third.uid}, {"data", {{"user_id", owner.uid}}}}},
      {"a shared video pointing at another's note", forger,
       {{"op", "set"}, {"path", "shared_videos/abc"}, {"data", {{"note_id", note}, {"user_id", forger.uid}}}}},
  };
  // None of these writes is stored, so the read that follows asks for a document that is not
  // there, and still has to answer 200.
  for (const auto& c : cases) EXPECT_EQ(commit(c.by, c.write).status, 403) << c.what;
  // Reading one's own request stays allowed (the app watches it).
  EXPECT_EQ(wire_->post("/db/velmoro/get", json{{"path", "note_access_requests/" + note + "_" + forger.uid}}, forger.idToken).status, 200);
}

// The video site's files are opened inside its folder without following links: a thumbnail or
// record that links to the token-signing key (or any file elsewhere) is not found.
TEST_F(SecurityTest, TheVideoSiteServesNoFileThroughALink) {
  anonymous();  // the key exists once a token was signed
  const auto site = dir_ / "video_site";
  std::filesystem::create_directories(site);
  // Each target is linked under both endings, because the site looks up a thumbnail as .jpg and a
  // record as .json. The key stands for a secret; outside.json is valid JSON with a title, so it
  // would pass as a record if the link were followed.
  std::filesystem::create_symlink(dir_ / "token-signing.key", site / "leak.jpg");
  std::filesystem::create_symlink(dir_ / "token-signing.key", site / "leak.json");
  // The unnamed stream is closed at the end of the statement, so the text is on disk before any
  // request.
  std::ofstream(dir_ / "outside.json") << R"({"title": "outside the folder"})";
  std::filesystem::create_symlink(dir_ / "outside.json", site / "out.json");
  std::filesystem::create_symlink(dir_ / "outside.json", site / "out.jpg");
  std::ofstream(site / "real.jpg") << "JPEGDATA";
  std::ofstream(site / "real.json") << R"({"title": "real"})";
  for (const char* target : {"/video-site/vi/leak/hqdefault.jpg", "/video-site/videos/leak", "/video-site/videos/out",
                             "/video-site/vi/out/hqdefault.jpg"}) {
    auto r = wire_->get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << target;
  }
  // Plain files in the same folder are served, so the refusals above come from the links and not
  // from a folder the server cannot find.
  EXPECT_EQ(wire_->get("/video-site/vi/real/hqdefault.jpg").body, "JPEGDATA");
  EXPECT_EQ(wire_->get("/video-site/videos/real").json()["title"], "real");
}

// A part list names each part at most once: a request of a few bytes per number cannot make the
// back end sign and send a part address for every repetition (megabytes of answer per request).
TEST_F(SecurityTest, PartAddressesAreRefreshedOncePerPart) {
  Session a = anonymous();
  // 8 MiB plus 10 bytes is just over one part, which gives two: a full one and one of 10 bytes.
  json init = call("initiateR2MultipartUpload",
                   json{{"noteId", "n1"}, {"fileName", "rec.m4a"}, {"contentType", "audio/mp4"},
                        {"fileSize", (std::int64_t{8} << 20) + 10}, {"isYoutubeUpload", false}},
                   a.idToken)["result"];
  ASSERT_EQ(init["parts"].size(), 2u) << init.dump();
  auto refresh = [&](json numbers) {
    int status = 0;
    json r = call("refreshR2MultipartPartUrls",
                  json{{"noteId", "n1"}, {"uploadId", init["uploadId"]}, {"r2Path", init["r2Path"]}, {"partNumbers", numbers}},
                  a.idToken, &status);
    return std::make_pair(status, r);
  };
  // Asked for as 2, 1 and answered in that order, so the result follows the request and is not
  // sorted.
  auto [status, both] = refresh(json::array({2, 1}));
  ASSERT_EQ(status, 200) << both.dump();
  ASSERT_EQ(both["result"]["parts"].size(), 2u);
  EXPECT_EQ(both["result"]["parts"][0]["partNumber"], 2);
  json repeated = json::array();
  // Ten thousand times the same valid number, about 20 KB of request. The whole call is refused;
  // the repeats are not quietly dropped.
  for (int i = 0; i < 10000; ++i) repeated.push_back(1);
  auto [refused, answer] = refresh(repeated);
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(answer["error"]["status"], "INVALID_ARGUMENT");
  EXPECT_FALSE(answer.contains("result"));
  // A single repeat among otherwise good numbers is enough for a refusal.
  EXPECT_EQ(refresh(json::array({1, 2, 1})).first, 400);
}

// A stored object's type and bytes are its uploader's: its download address must never show it as
// a page of the API's origin, where it could read another user's pages here (a victim opening a
// download address someone shared). Inert types are shown inline, everything else is a download,
// and every answer is sandboxed and never sniffed.
TEST_F(SecurityTest, DownloadsNeverRunAsPagesOfTheApi) {
  Session a = anonymous();
  const std::string bucket = "tessivane-local.appspot.com";
  struct Case {
    const char* name;
    const char* type;
    const char* servedType;
    bool inlineShown;
  } cases[] = {
      {"x.html", "text/html", "text/html", false},
      {"rec.m4a", "text/html", "text/html", false},  // the name does not matter, the type does
      {"logo.svg", "image/svg+xml", "image/svg+xml", false},
      {"feed.xml", "application/xml", "application/xml", false},
      {"app.js", "Text/JavaScript; charset=utf-8", "Text/JavaScript; charset=utf-8", false},
      {"odd.bin", "text/html, image/png", "application/octet-stream", false},
      {"none.bin", "", "application/octet-stream", false},
      {"voice.m4a", "audio/mp4", "audio/mp4", true},
      {"clip.mp4", "video/mp4", "video/mp4", true},
      {"photo.png", "image/png", "image/png", true},
      {"minutes.pdf", "application/pdf", "application/pdf", true},
      {"notes.txt", "text/plain; charset=utf-8", "text/plain; charset=utf-8", true},
  };
  // The bytes are the same script in each case, so the declared type alone decides between inline
  // and download. A list of two types, or none, is served as application/octet-stream.
  for (const auto& c : cases) {
    const std::string path = "document-uploads/" + a.uid + "/n1/" + c.name;
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + a.idToken}};
    // An empty type means the header is not sent, which differs from sending it empty.
    if (*c.type) headers.emplace_back("Content-Type", c.type);
    auto up = wire_->request("POST", "/storage/v0/b/" + bucket + "/o?name=" + path,
                             "<script>fetch('/calendar')</script>", headers);
    ASSERT_EQ(up.status, 200) << c.name << " " << up.body;
    auto meta = wire_->get("/storage/v0/b/" + bucket + "/o/" + percentEncode(path), a.idToken);
    ASSERT_EQ(meta.status, 200) << meta.body;
    const std::string url = meta.json()["downloadUrl"];
    const std::string address = url.substr(url.find('/', std::string("http://").size()));
    // HEAD must give the same headers as GET, so a client that only asks about the file is told
    // the same thing.
    for (const char* method : {"GET", "HEAD"}) {
      auto r = wire_->request(method, address);
      ASSERT_EQ(r.status, 200) << c.name << " " << method;
      EXPECT_EQ(r.headers["Content-Type"], c.servedType) << c.name;
      EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff") << c.name << " " << method;
      EXPECT_EQ(r.headers["Content-Security-Policy"], "sandbox") << c.name << " " << method;
      EXPECT_EQ(r.headers["Content-Disposition"],
                c.inlineShown ? std::string("inline")
                              : std::string("attachment; filename=\"") + c.name + "\"; filename*=UTF-8''" + c.name)
          << c.name << " " << method;
    }
  }
}

}  // namespace
}  // namespace tess::backend::test
