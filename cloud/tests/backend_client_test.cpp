/*
 * Drives the client's sign-in, documents, callables, storage, part uploads and analytics over
 * loopback, mostly against a back end the test controls, and checks results and failure codes.
 * Test bodies are coroutines handed to runBody; newApp makes one CloudApp per simulated device,
 * and the services are built on it. Tests share dir_, with a folder per app name beside the
 * "backend" folder, as well as server_ and loop_. Snapshots and progress arrive through callbacks,
 * so bodies wait by polling with short delays. Two small TCP peers replace the back end where a
 * test needs a connection to stall, close or be reused.
 */
#include "backend_fixture.hpp"
#include "../src/live_channel.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/network_link.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <fstream>
#include "tess/runtime/regex.hpp"

namespace tess::cloud::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Callers name E and let T be deduced from the future. Only E is caught, so another kind of
// exception leaves through the returned future instead of passing for a code. Success becomes the
// text "no failure", which makes a mismatch readable in EXPECT_EQ.
template <class E, class T>
Future<std::string> codeOf(Future<T> f) {
  try {
    co_await f;
  } catch (const E& e) {
    co_return e.code();
  }
  co_return std::string("no failure");
}

// Reads the file as one JSON object per line and uses the last, so call it right after the message
// was sent. An empty file makes json::parse throw.
std::string lastOutboxLink(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return json::parse(last)["link"];
}

// A peer on loopback that takes connections and never reads from them (or closes them at once
// when told to), with a 48 MiB file to send it.
struct StalledPeer {
  // Port 0 lets the system pick a free port, which url() reads back from the acceptor. The first
  // accept is queued here and completes when the loop runs.
  StalledPeer(boost::asio::io_context& io, const std::filesystem::path& dir)
      : acceptor(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        file(dir / "large.bin") {
    accept();
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, 'x');
    // 48 blocks of 1 MiB make 50331648 bytes, far more than the socket buffers take in these
    // tests, so a sender runs out of room while nobody reads.
    for (int i = 0; i < 48; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/r2/u/1"; }

  boost::asio::ip::tcp::acceptor acceptor;
  std::filesystem::path file;
  // Keeps the accepted sockets alive. Dropping the last shared_ptr would close the connection, and
  // the sender would see a closed peer instead of a stalled one.
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> held;
  // Read at the moment a connection is accepted, so a test can change it between two uploads;
  // sockets already held are not affected.
  bool closeAtOnce = false;

 private:
  void accept() {
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(acceptor.get_executor());
    acceptor.async_accept(*socket, [this, socket](boost::system::error_code ec) {
      // Destroying the acceptor completes the pending wait with an error, possibly after this peer
      // is gone, so the handler must return before it touches a member.
      if (ec) return;
      if (closeAtOnce) {
        socket->close(ec);
      } else {
        held.push_back(socket);
      }
      // One async_accept takes one connection; without queueing the next here, later uploads would
      // never be accepted.
      accept();
    });
  }
};

TEST_F(CloudBackendTest, SignInMethodsStateStreamAndFailureCodes) {
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, makeTestIdentityPrompt(app, "ana@example.com", "Ana"));
    std::vector<std::optional<User>> states;
    // Listening starts before any sign-in, so the first state recorded is the signed-out one
    // checked at the end.
    auto sub = auth->authStateChanges().listen([&](std::optional<User> u) { states.push_back(u); });

    UserCredential guest = co_await auth->signInAnonymously();
    EXPECT_TRUE(guest.user.isAnonymous);
    EXPECT_FALSE((co_await auth->getIdToken(false)).empty());

    // A guest completes an e-mail link and keeps the uid.
    ActionCodeSettings settings;
    settings.url = "https://web.example/emailSignIn";
    co_await auth->sendSignInLinkToEmail("ana@example.com", settings);
    // The back end's outbox file takes the place of a mailbox: the link is read from there as a
    // user would open it from the message.
    std::string link = lastOutboxLink(dir_ / "backend" / "outbox.jsonl");
    EXPECT_TRUE(auth->isSignInWithEmailLink(link));
    EXPECT_FALSE(auth->isSignInWithEmailLink("https://web.example/other?x=1"));
    UserCredential linked = co_await auth->linkWithCredential(OAuthCredentials::emailLink("ana@example.com", link));
    EXPECT_EQ(linked.user.uid, guest.user.uid);
    EXPECT_FALSE(linked.user.isAnonymous);
    // The link was used up by linkWithCredential above, so a second use must be refused even with
    // the right address.
    EXPECT_EQ(co_await codeOf<AuthException>(auth->signInWithEmailLink("ana@example.com", link)), "invalid-action-code");

    // Microsoft through the local identity page, then the same identity elsewhere is in use.
    OAuthProvider microsoft{"microsoft.com", {}, {{"tenant", "common"}, {"prompt", "select_account"}}};
    UserCredential withMs = co_await auth->linkWithProvider(microsoft);
    // The two entries are the e-mail link and the Microsoft identity, both now on what began as
    // the guest account.
    EXPECT_EQ(withMs.user.providerData.size(), 2u);

    CloudApp& other = newApp("tablet");
    auto auth2 = makeBackendAuth(other, makeTestIdentityPrompt(other, "ana@example.com"));
    // This device is first signed in as a guest of its own, so linking the same Microsoft identity
    // meets an account that already owns it.
    co_await auth2->signInAnonymously();
    try {
      co_await auth2->linkWithProvider(microsoft);
      ADD_FAILURE() << "linking a used identity succeeded";
    } catch (const AuthException& e) {
      EXPECT_EQ(e.code(), "credential-already-in-use");
      EXPECT_EQ(e.email().value_or(""), "ana@example.com");
      // The exception carries the address and the credential as well as the code, so a caller can
      // tell which account is in the way and which provider was used.
      EXPECT_TRUE(e.credential());
      if (e.credential()) {
        EXPECT_EQ(e.credential()->providerId, "microsoft.com");
      }
    }
    // Signing in with it instead finds Ana's account.
    UserCredential ana = co_await auth2->signInWithProvider(microsoft);
    EXPECT_EQ(ana.user.uid, guest.user.uid);
    EXPECT_EQ(co_await codeOf<AuthException>(auth2->unlink("google.com")), "no-such-provider");

    co_await auth->signOut();
    EXPECT_FALSE(auth->currentUser());
    // Gives the loop a moment to deliver the signed-out state before the list is examined.
    co_await Future<void>::delayed(std::chrono::milliseconds(10));
    // The three sure states are signed out, the guest and signed out again. A lower bound leaves
    // room for further states while identities are linked.
    EXPECT_GE(states.size(), 3u);
    if (!states.empty()) {
      EXPECT_FALSE(states.front());  // the state at listen time
      EXPECT_FALSE(states.back());   // signed out
    }
    co_await sub.cancel();
  });
}

// Every local caller shares one budget of guest accounts; the app, which holds the back end's
// key, has its own: a caller who spent the shared one leaves the app all of its guest sign-ins.
TEST_F(CloudBackendTest, TheAppsGuestSignInsHaveABudgetNoOtherCallerSpends) {
  runBody([&]() -> Future<void> {
    CloudApp& stranger = newApp("stranger");
    int refused = 0;
    // This app is made without the key, so it draws on the shared budget. The test asks for at
    // least one refusal in 25 tries and so does not depend on the exact size of that budget.
    for (int i = 0; i < 25; ++i) {
      try {
        co_await makeBackendAuth(stranger, nullptr)->signInAnonymously();
      } catch (const AuthException& e) {
        EXPECT_EQ(e.code(), "too-many-requests");
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
    // The key is what sets this app apart from the stranger. It starts after the shared budget ran
    // out, so its sign-ins can succeed only from a budget of their own.
    CloudApp& app = newApp("app", nullptr, server_.appKey());
    int admitted = 0;
    for (int i = 0; i < 20; ++i) {
      try {
        co_await makeBackendAuth(app, nullptr)->signInAnonymously();
        ++admitted;
      } catch (const AuthException&) {
      }
    }
    // Refusals are swallowed in the loop and show up here: a single one would leave admitted at
    // 19.
    EXPECT_EQ(admitted, 20);
  });
}

TEST_F(CloudBackendTest, SignInIsKeptAcrossARestartOfTheClient) {
  std::string uid;
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, nullptr);
    uid = (co_await auth->signInAnonymously()).user.uid;
    // A second auth object on the same app plays the restarted client: it has to find the session
    // the first one stored, and it has a user before any request is awaited.
    auto again = makeBackendAuth(app, nullptr);
    EXPECT_TRUE(again->currentUser());
    if (again->currentUser()) {
      EXPECT_EQ(again->currentUser()->uid, uid);
    }
    EXPECT_FALSE((co_await again->getIdToken(false)).empty());
    // Two readers right after the next restart share one refresh: the token rotates on use, and
    // a second refresh with the old one would end the session.
    auto third = makeBackendAuth(app, nullptr);
    // Both calls are made before either is awaited, so that they can overlap. Awaiting the first
    // before making the second would no longer test two readers at once.
    Future<std::string> first = third->getIdToken(false), second = third->getIdToken(false);
    const std::string a = co_await first, b = co_await second;
    EXPECT_EQ(a, b);
    EXPECT_TRUE(third->currentUser());
  });
  auto session = dir_ / "phone" / "auth-session.json";
  // Masking with perms::all and comparing for equality demands exactly owner read and write, so
  // one extra bit for the group or others fails the test.
  EXPECT_EQ(std::filesystem::status(session).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Killed after the back end rotated the refresh token and before the new one was stored, the
// client comes back with the old one and stays signed in. Its live listeners wait for its token:
// none is sent ahead of it (while the refresh cannot get through), none fails, nobody is signed out.
TEST_F(CloudBackendTest, ARestartAfterALostRotationKeepsTheSessionAndListenersWaitForTheToken) {
  runBody([&]() -> Future<void> {
    auto network = std::make_shared<NetworkLink>();
    CloudApp& phone = newApp("phone", network);
    std::string uid = (co_await makeBackendAuth(phone, nullptr)->signInAnonymously()).user.uid;
    // The same stored session refreshed elsewhere: the rotation the killed client never saw.
    CloudApp& ghost = newApp("ghost");
    // The copy has to be made before the ghost's auth object is built, so that the ghost starts
    // from the phone's session and refreshes with the same token.
    std::filesystem::copy_file(dir_ / "phone" / "auth-session.json", dir_ / "ghost" / "auth-session.json");
    // Reads the token from the file rather than from an auth object, because the file is what a
    // restarted client has to go by.
    const auto storedToken = [&](const char* app) -> std::string {
      std::ifstream in(dir_ / app / "auth-session.json");
      return json::parse(in, nullptr, false).value("refreshToken", std::string());
    };
    const std::string before = storedToken("phone");
    EXPECT_FALSE((co_await makeBackendAuth(ghost, nullptr)->getIdToken(false)).empty());
    // The ghost's refresh rotated the token. The phone's file still holds the earlier one, as if
    // the phone had been killed before storing its successor.
    EXPECT_NE(storedToken("ghost"), before);

    // The network goes down before the phone's new auth object exists, so its first refresh cannot
    // get through until the test allows it.
    network->setUp(false);
    auto auth = makeBackendAuth(phone, nullptr);
    auto store = makeBackendDocumentStore(phone, auth);
    Query mine = Query("folders").where("user_id", "==", uid);
    std::vector<std::string> errors;
    int snapshots = 0;
    // Opens one more listener on the same query. All of them add to the shared snapshots and
    // errors, so two working listeners give a count of 2.
    auto watch = [&] {
      return store->watchQuery(mine).listen([&](QuerySnapshot) { ++snapshots; },
                                            [&](std::exception_ptr e) {
                                              try {
                                                std::rethrow_exception(e);
                                              } catch (const FirestoreException& f) {
                                                errors.push_back(f.code());
                                              }
                                            });
    };
    auto first = watch();
    // The live connection is open by now and its token cannot be had yet.
    co_await Future<void>::delayed(std::chrono::milliseconds(300));
    // The first listener was there before the connection had time to open and this one joins after
    // it; both orders must wait for the token without failing.
    auto second = watch();
    co_await Future<void>::delayed(std::chrono::milliseconds(300));
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_TRUE(auth->currentUser());
    network->setUp(true);
    // Polls for at most 400 times 10 ms, about four seconds, and stops early on both snapshots or
    // on the first error, so a failure is reported quickly.
    for (int i = 0; i < 400 && snapshots < 2 && errors.empty(); ++i) co_await Future<void>::delayed(std::chrono::milliseconds(10));
    EXPECT_EQ(snapshots, 2);
    EXPECT_EQ(errors, std::vector<std::string>{});
    // The fallback text keeps the comparison from reading through an absent user and says plainly
    // what went wrong.
    EXPECT_EQ(auth->currentUser() ? auth->currentUser()->uid : std::string("signed out"), uid);
    // The new token was stored: a later start works with it.
    EXPECT_NE(storedToken("phone"), before);
    EXPECT_FALSE((co_await makeBackendAuth(phone, nullptr)->getIdToken(false)).empty());
    // The callbacks refer to locals of this coroutine, so both listeners are ended before those
    // locals go away.
    co_await first.cancel();
    co_await second.cancel();
  });
}

TEST_F(CloudBackendTest, EachListenGoesOutOncePerToken) {
  runBody([&]() -> Future<void> {
    auto network = std::make_shared<NetworkLink>();
    CloudApp& phone = newApp("phone", network);
    std::string uid = (co_await makeBackendAuth(phone, nullptr)->signInAnonymously()).user.uid;
    // A later start whose first token is still being fetched when the live connection opens: the
    // token then reaches both the opened connection and the token listener.
    network->setUp(false);
    auto auth = makeBackendAuth(phone, nullptr);
    // The channel is used directly instead of through a document store, because the test needs
    // listensSent() to count what went out.
    auto channel = std::make_shared<detail::LiveChannel>(phone, auth);
    int snapshots = 0;
    const json request{{"database", "velmoro"}, {"query", Query("folders").where("user_id", "==", uid).toWire()}};
    // The comparison adds 1 for a snapshot message and 0 for other types, so those do not disturb
    // the count.
    channel->listen(request, [&](const json& msg) { snapshots += msg.value("type", "") == "snapshot"; });
    co_await Future<void>::delayed(std::chrono::milliseconds(300));
    network->setUp(true);
    for (int i = 0; i < 400 && snapshots < 1; ++i) co_await Future<void>::delayed(std::chrono::milliseconds(10));
    // The loop above stops at the first snapshot. This further wait gives a listen sent twice the
    // time to show up as a second one.
    co_await Future<void>::delayed(std::chrono::milliseconds(500));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(channel->listensSent(), 1u);
    // A new token still goes out, with every listener after it (a token is stamped to the
    // second: one refreshed within the same second is the same token, and nothing goes again).
    co_await Future<void>::delayed(std::chrono::milliseconds(1100));
    // Passing true asks for a new token although the present one is still good. The channel must
    // then send its listen again, which brings the second snapshot and a count of 2.
    co_await auth->getIdToken(true);
    for (int i = 0; i < 400 && snapshots < 2; ++i) co_await Future<void>::delayed(std::chrono::milliseconds(10));
    EXPECT_EQ(snapshots, 2);
    EXPECT_EQ(channel->listensSent(), 2u);
  });
}

TEST_F(CloudBackendTest, LiveQuerySeesAnotherClientsWriteAndForeignReadsAreRefused) {
  runBody([&]() -> Future<void> {
    CloudApp& phone = newApp("phone");
    CloudApp& tablet = newApp("tablet");
    auto authA = makeBackendAuth(phone, makeTestIdentityPrompt(phone, "a@example.com"));
    auto authA2 = makeBackendAuth(tablet, makeTestIdentityPrompt(tablet, "a@example.com"));
    OAuthProvider google{"google.com", {"email"}, {}};
    std::string uid = (co_await authA->signInWithProvider(google)).user.uid;
    // Both prompts answer with the same address, so the two devices end up in one account and may
    // read each other's folders.
    EXPECT_EQ((co_await authA2->signInWithProvider(google)).user.uid, uid);
    auto storeA = makeBackendDocumentStore(phone, authA);
    auto storeA2 = makeBackendDocumentStore(tablet, authA2);

    Query mine = Query("folders").where("user_id", "==", uid).orderBy("created_at", true);
    std::vector<QuerySnapshot> seen;
    // Snapshots are kept in order of arrival: index 0 is the empty start, 1 follows the set and 2
    // follows the update. Later checks rely on those positions.
    auto sub = storeA->watchQuery(mine).listen([&](QuerySnapshot s) { seen.push_back(std::move(s)); });
    while (seen.empty()) co_await Future<void>::delayed(std::chrono::milliseconds(5));
    EXPECT_TRUE(seen[0].empty());

    // The write waits until the empty snapshot has arrived. Made earlier, it could be part of the
    // first result and there would be no separate change to check.
    json folder{{"user_id", uid}, {"name", "Work"}, {"created_at", serverTimestamp()}};
    co_await storeA2->set("folders/f1", folder);
    while (seen.size() < 2) co_await Future<void>::delayed(std::chrono::milliseconds(5));
    EXPECT_EQ(seen[1].size(), 1u);
    EXPECT_EQ(seen[1].docs[0].get("name"), "Work");
    // The server timestamp marker sent with the write has to come back as a real time, not as the
    // marker.
    EXPECT_TRUE(Timestamp::fromValue(seen[1].docs[0].get("created_at")));
    EXPECT_EQ(seen[1].changes[0].type, DocumentChange::Type::added);
    json rename{{"name", "Work 2"}};
    co_await storeA2->update("folders/f1", rename);
    while (seen.size() < 3) co_await Future<void>::delayed(std::chrono::milliseconds(5));
    EXPECT_EQ(seen[2].changes[0].type, DocumentChange::Type::modified);
    EXPECT_EQ(seen[2].docs[0].get("name"), "Work 2");

    // Another user can neither read the folder nor query it.
    CloudApp& stranger = newApp("stranger");
    auto authB = makeBackendAuth(stranger, nullptr);
    co_await authB->signInAnonymously();
    auto storeB = makeBackendDocumentStore(stranger, authB);
    EXPECT_EQ(co_await codeOf<FirestoreException>(storeB->get("folders/f1")), "permission-denied");
    // This query has no filter on user_id, so it covers folders of other users; it is refused as a
    // whole rather than answered with fewer documents.
    EXPECT_EQ(co_await codeOf<FirestoreException>(storeB->getQuery(Query("folders"))), "permission-denied");
    json field{{"a", 1}};
    // An update does not create a missing document, unlike the set above, which made folders/f1.
    EXPECT_EQ(co_await codeOf<FirestoreException>(storeA->update("folders/none", field)), "not-found");
    EXPECT_EQ(co_await storeA->count(mine), 1);
    // Even though the live query has just delivered this document, a read that asks for the cache
    // is refused, not answered from that snapshot.
    EXPECT_EQ(co_await codeOf<FirestoreException>(storeA->get("folders/f1", Source::cache)), "unavailable");
    co_await sub.cancel();
  });
}

// With the device offline, sign-in, callables and storage fail at once with a network error and
// nothing reaches the back end; a part under way fails when the network goes; all works again
// once it is back.
TEST_F(CloudBackendTest, RequestsFailWhileTheDeviceIsOffline) {
  // Counts the runs of the function itself, which is how the test tells whether a call made
  // offline reached the back end.
  int echoes = 0;
  server_.registerCallable("echo", [&](const backend::Caller&, const json& data) {
    ++echoes;
    return data;
  });
  StalledPeer peer(loop_->ioContext(), dir_);
  const std::string stalledUrl = peer.url();
  const auto file = peer.file;
  auto network = std::make_shared<NetworkLink>();
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone", network);
    auto auth = makeBackendAuth(app, nullptr);
    auto functions = makeBackendFunctions(app, auth);
    // The uploader is given the same NetworkLink as the app, so one setUp call switches sign-in,
    // callables and uploads together.
    auto parts = makeHttpPartUploader(loop_->ioContext(), network);

    network->setUp(false);
    const std::string signInCode = co_await codeOf<AuthException>(auth->signInAnonymously());
    EXPECT_EQ(signInCode, "network-request-failed");
    EXPECT_FALSE(auth->currentUser());
    network->setUp(true);
    co_await auth->signInAnonymously();

    network->setUp(false);
    auto start = std::chrono::steady_clock::now();
    const std::string callCode = co_await codeOf<FunctionsException>(functions->call("echo", ordered_json::object()));
    EXPECT_EQ(callCode, "unavailable");
    try {
      co_await parts->put(stalledUrl, std::make_shared<const std::string>("abc"), 0, 3);
      ADD_FAILURE() << "a part was sent while offline";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.kind(), HttpException::Kind::connectionError) << e.what();
    }
    // One limit covers both the callable and the upload since start was taken: they have to be
    // refused at once, not after a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(echoes, 0);

    network->setUp(true);
    ordered_json args;
    args["n"] = 1;
    ordered_json echoed = co_await functions->call("echo", args);
    EXPECT_EQ(echoed["n"], 1);
    // Exactly one run also shows that the call refused offline was not queued and sent later.
    EXPECT_EQ(echoes, 1);

    // The put below is stuck on a peer that does not read when this fires after 100 ms, so the
    // part is under way when the network goes. The callback holds its own reference to the link.
    Timer drop = Timer::run(std::chrono::milliseconds(100), [network] { network->setUp(false); });
    start = std::chrono::steady_clock::now();
    try {
      co_await parts->putFile(stalledUrl, file, 0, 48u << 20);
      ADD_FAILURE() << "a part survived the loss of the network";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.kind(), HttpException::Kind::connectionError) << e.what();
    }
    // The put has default options, so what is expected to end it is the lost network; the limit
    // asks that this be noticed soon.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  });
}

TEST_F(CloudBackendTest, CallableFailuresArriveWithEachCode) {
  server_.registerCallable("fail", [](const backend::Caller&, const json& data) -> json {
    // Fails with the code named in the request and a fixed message and details, so one function
    // serves the whole list of codes below.
    throw backend::ApiError(data["code"].get<std::string>(), "no", json{{"error_code", "rate_limit"}, {"wait_minutes", 12.7}});
  });
  server_.registerCallable("echo", [](const backend::Caller& c, const json& data) { return json{{"uid", c.uid}, {"data", data}}; });
  server_.registerCallable("slow", [](const backend::Caller&, const json&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return json(true);
  });
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, nullptr);
    std::string uid = (co_await auth->signInAnonymously()).user.uid;
    auto functions = makeBackendFunctions(app, auth);
    ordered_json args;
    args["b"] = 1;
    args["a"] = 2;
    ordered_json echo = co_await functions->call("echo", args);
    // The uid in the answer is the one the back end saw for the caller, so this checks that the
    // call carried the user's identity.
    EXPECT_EQ(echo["uid"], uid);
    EXPECT_EQ(echo["data"]["a"], 2);
    // These sixteen names are the gRPC status codes other than OK. Each must reach the caller
    // unchanged, with the message and details beside it.
    for (const char* code : {"cancelled", "unknown", "invalid-argument", "deadline-exceeded", "not-found", "already-exists",
                             "permission-denied", "resource-exhausted", "failed-precondition", "aborted", "out-of-range",
                             "unimplemented", "internal", "unavailable", "data-loss", "unauthenticated"}) {
      try {
        ordered_json data;
        data["code"] = code;
        co_await functions->call("fail", data);
        ADD_FAILURE() << code << " did not fail";
      } catch (const FunctionsException& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), "no");
        EXPECT_EQ(e.details()["error_code"], "rate_limit");
      }
    }
    CallableOptions quick;
    // The function sleeps for 300 ms and the caller waits 50 ms, so the time-out comes well before
    // the answer.
    quick.timeout = std::chrono::milliseconds(50);
    EXPECT_EQ(co_await codeOf<FunctionsException>(functions->call("slow", ordered_json::object(), quick)), "deadline-exceeded");
    // No function is registered under this name, so here the code comes without a function having
    // thrown it.
    EXPECT_EQ(co_await codeOf<FunctionsException>(functions->call("missing", ordered_json::object())), "not-found");
  });
}

// The back end comes back signing with another key: the id token the client holds is refused, and
// a call is sent once more with a fresh one rather than failing; the session stays.
TEST_F(CloudBackendTest, ACallableRefusedForItsTokenIsSentAgainWithAFreshOne) {
  // Atomic, so that the count holds whichever thread the function runs on.
  std::atomic<int> calls = 0;
  server_.registerCallable("whoami", [&](const backend::Caller& c, const json&) {
    ++calls;
    return json{{"uid", c.uid}};
  });
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, nullptr);
    const std::string uid = (co_await auth->signInAnonymously()).user.uid;
    auto functions = makeBackendFunctions(app, auth);
    // Shows that the call works with the present id token, which leaves the client holding one
    // signed with the first key.
    EXPECT_EQ((co_await functions->call("whoami", ordered_json::object()))["uid"], uid);

    // Remembered before the stop, because the app keeps the address it was made with and the
    // restarted back end must answer there.
    const std::uint16_t port = server_.port();
    server_.stop();
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir_ / "backend")) {
      // Only the signing key goes. The rest of the folder stays, so the account and its session
      // are still known after the restart and the client can get a fresh token.
      if (f.path().filename() == "token-signing.key") std::filesystem::remove(f.path());
    }
    server_.start(dir_ / "backend", port);
    // Forgets the run made before the restart, so the check below counts the repeated call alone.
    calls = 0;
    EXPECT_EQ((co_await functions->call("whoami", ordered_json::object()))["uid"], uid);
    EXPECT_EQ(calls, 1);  // the refused attempt never reached the function
    EXPECT_EQ(auth->currentUser() ? auth->currentUser()->uid : std::string("signed out"), uid);
  });
}

// Parts go from memory (put) and straight from a file (putFile); either way a part cancelled
// halfway is sent again and the object holds exactly the file's bytes.
TEST_F(CloudBackendTest, MultipartUploadWithOnePartRetried) {
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, nullptr);
    co_await auth->signInAnonymously();
    auto functions = makeBackendFunctions(app, auth);
    auto parts = makeHttpPartUploader(app.io());
    // 20 MiB and 5 bytes, 20971525 in all. With a part size of whole mebibytes the last part is
    // shorter than the others.
    auto bytes = std::make_shared<std::string>(20 * 1024 * 1024 + 5, '\0');
    // The bytes begin 0, 16, 32, 49, so neighbours differ and data shifted by a few bytes no
    // longer matches.
    for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<char>((i * 131) >> 3);
    auto file = dir_ / "recording_1.m4a";
    {
      // The inner scope closes the stream, which flushes it, before a part is read from this file.
      std::ofstream out(file, std::ios::binary);
      out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }

    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "from the file" : "from memory");
      std::string note = fromFile ? "note-file" : "note-memory";
      // Hides where the bytes come from, so the steps below run unchanged for memory and for the
      // file. Progress and cancel may be left out.
      auto send = [&](const std::string& url, std::size_t offset, std::size_t length,
                      std::function<void(std::uint64_t, std::uint64_t)> progress = nullptr,
                      std::shared_ptr<CancelToken> cancel = nullptr) {
        if (fromFile) return parts->putFile(url, file, offset, length, {}, std::move(progress), std::move(cancel));
        return parts->put(url, bytes, offset, length, {}, std::move(progress), std::move(cancel));
      };
      ordered_json init;
      init["noteId"] = note;
      init["fileName"] = "recording_1.m4a";
      init["contentType"] = "audio/mp4";
      init["fileSize"] = bytes->size();
      init["isYoutubeUpload"] = false;
      // The answer supplies what the rest needs: the part size and upload addresses for the puts,
      // and r2Path with uploadId for the completion.
      ordered_json started = co_await functions->call("initiateR2MultipartUpload", init);
      std::size_t partSize = started["partSize"];
      ordered_json done = ordered_json::array();
      bool retried = false;
      for (const auto& p : started["parts"]) {
        std::size_t n = p["partNumber"];
        // Part numbers start at 1, so part 1 begins at byte 0 and part 2 at partSize.
        std::size_t offset = (n - 1) * partSize;
        // Full parts take partSize; the last takes what is left, so the put never asks for bytes
        // beyond the end.
        std::size_t length = std::min(partSize, bytes->size() - offset);
        std::string url = p["uploadUrl"];
        if (n == 2 && !retried) {
          // The first try is cancelled halfway; the part goes again.
          auto cancel = std::make_shared<CancelToken>();
          std::uint64_t lastSent = 0;
          bool cancelledMidway = false;
          auto progress = [&](std::uint64_t sent, std::uint64_t) {
            lastSent = sent;
            // Cancels from inside the progress callback once more than half the part is reported.
            // The check for an earlier cancel keeps further reports from cancelling again.
            if (sent > length / 2 && !cancel->isCancelled()) cancel->cancel("interrupted");
          };
          Future<PartPutResponse> first = send(url, offset, length, progress, cancel);
          try {
            co_await first;
          } catch (const HttpException& e) {
            cancelledMidway = e.kind() == HttpException::Kind::cancelled;
            EXPECT_EQ(std::string(e.what()).find("signature"), std::string::npos);  // no address in the text
          }
          // Stays false if the put succeeds or fails for another reason, so this also catches a
          // cancel that came too late.
          EXPECT_TRUE(cancelledMidway);
          EXPECT_LT(lastSent, length);
          retried = true;
        }
        // Reached for every part, including the cancelled one, which goes again in full from its
        // own offset and not from where the first try stopped.
        Future<PartPutResponse> put = send(url, offset, length);
        PartPutResponse r = co_await put;
        ordered_json part;
        part["partNumber"] = n;
        // The completion lists every part by number and entity tag, so the tag is taken from the
        // try that succeeded.
        part["etag"] = r.etag();
        done.push_back(part);
      }
      // Also shows that the upload had a second part; with a single one the retry would never have
      // been exercised.
      EXPECT_TRUE(retried);
      ordered_json complete;
      complete["noteId"] = note;
      complete["r2Path"] = started["r2Path"];
      complete["uploadId"] = started["uploadId"];
      complete["parts"] = done;
      complete["fileSize"] = bytes->size();
      complete["contentType"] = "audio/mp4";
      complete["isYoutubeUpload"] = false;
      ordered_json finished = co_await functions->call("completeR2MultipartUpload", complete);
      EXPECT_EQ(finished["success"], true);
      auto stored = server_.objects().stat("r2-uploads", started["r2Path"]);
      EXPECT_TRUE(stored);
      if (stored) {
        std::ifstream in(stored->file, std::ios::binary);
        std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Compared inside EXPECT_TRUE, so a mismatch does not print some 20 MiB of data.
        EXPECT_TRUE(onDisk == *bytes);
      }
      // A bad response is classified with its status.
      try {
        // This address worked before the upload was completed. Now the server answers with an
        // error status, which must be told apart from a lost connection.
        Future<PartPutResponse> late = send(started["parts"][0]["uploadUrl"], 0, 10);
        co_await late;
        ADD_FAILURE() << "a put to a completed upload succeeded";
      } catch (const HttpException& e) {
        EXPECT_EQ(e.kind(), HttpException::Kind::badResponse);
        EXPECT_GE(e.status(), 400);
      }
    }

    // A file that is missing or shorter than the part fails before anything is sent.
    std::string url = server_.url() + "/r2/none/1";
    // The first file does not exist. The second is asked for 10 bytes starting 5 before its end,
    // so only 5 are there.
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> outside{{dir_ / "missing.m4a", 0}, {file, bytes->size() - 5}};
    for (const auto& [path, offset] : outside) {
      try {
        Future<PartPutResponse> bad = parts->putFile(url, path, offset, 10);
        co_await bad;
        ADD_FAILURE() << "a part outside the file was sent";
      } catch (const HttpException& e) {
        // The fault lies in the local file, so the kind is neither a connection error nor a bad
        // response.
        EXPECT_EQ(e.kind(), HttpException::Kind::unknown) << e.what();
      }
    }
  });
}

// A peer that takes the connection but stops reading: a file part waiting for room in the socket
// fails with send-timeout once no byte moves for the send time-out, or at once when cancelled.
// A peer that closes fails it with connection-error (and no SIGPIPE stops the process).
TEST_F(CloudBackendTest, AFilePartToAPeerThatStopsReadingTimesOutOrIsCancelled) {
  StalledPeer peer(loop_->ioContext(), dir_);
  const auto file = peer.file;
  const std::string url = peer.url();
  runBody([&]() -> Future<void> {
    auto parts = makeHttpPartUploader(loop_->ioContext());
    PartPutOptions quick;
    // A short limit keeps the test quick; the cancelled and the closed upload further down use
    // default options instead.
    quick.sendTimeout = std::chrono::milliseconds(200);
    std::uint64_t sent = 0;
    auto progress = [&](std::uint64_t s, std::uint64_t) { sent = s; };
    auto start = std::chrono::steady_clock::now();
    Future<PartPutResponse> stalled = parts->putFile(url, file, 0, 48u << 20, quick, progress);
    try {
      co_await stalled;
      ADD_FAILURE() << "a part to a peer that does not read was sent";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.kind(), HttpException::Kind::sendTimeout) << e.what();
    }
    // Some bytes went into the socket buffers and the rest did not, so the part stalled midway and
    // did not fail before it began.
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 48u << 20);
    // The limit counts from the last byte that moved, so the whole put takes at least 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    auto cancel = std::make_shared<CancelToken>();
    // Fires while the put waits for room in the socket, when no progress is there to notice a
    // cancel.
    Timer later = Timer::run(std::chrono::milliseconds(100), [cancel] { cancel->cancel(); });
    start = std::chrono::steady_clock::now();
    Future<PartPutResponse> cancelled = parts->putFile(url, file, 0, 48u << 20, {}, nullptr, cancel);
    try {
      co_await cancelled;
      ADD_FAILURE() << "a cancelled part was sent";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.kind(), HttpException::Kind::cancelled) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Has to be set before the next put connects, as the peer looks at it when it accepts.
    peer.closeAtOnce = true;
    Future<PartPutResponse> closed = parts->putFile(url, file, 0, 48u << 20);
    try {
      co_await closed;
      ADD_FAILURE() << "a part to a closed connection was sent";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.kind(), HttpException::Kind::connectionError) << e.what();
    }
  });
  // The timed-out and the cancelled upload left one held socket each, so neither was tried again
  // on another connection. The last one was closed, not held.
  EXPECT_EQ(peer.held.size(), 2u);
}

// A keep-alive HTTP peer on the test's loop: answers every request with its body's size as the
// entity tag, and counts the connections it took.
struct KeepAlivePeer {
  // keepOpen goes on reading after an answer and closeAfterAnswer closes once the answer is
  // written. dropSecondRequest reads a second request to its end and then closes without
  // answering.
  enum class Mode { keepOpen, closeAfterAnswer, dropSecondRequest };
  using tcp = boost::asio::ip::tcp;
  // The handlers share ownership of this object, because the socket, buffer, parser and response
  // must stay in place until the asynchronous operation using them completes.
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
    // A Beast parser takes one message, so serve() puts a new one here for each request.
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    boost::beast::http::response<boost::beast::http::string_body> response;
    // Counted per connection: the one that replaces a dropped connection starts at 0 again, so the
    // part sent over it is answered.
    int answered = 0;
  };

  KeepAlivePeer(boost::asio::io_context& io, Mode m)
      : io(io), acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), mode(m) {
    accept();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/r2/u/1"; }

  void accept() {
    auto c = std::make_shared<Connection>(io);
    acceptor.async_accept(c->socket, [this, c](boost::system::error_code ec) {
      // Returns before using a member, as the handler may run with an error after the peer has
      // been destroyed.
      if (ec) return;
      ++connections;
      serve(c);
      accept();
    });
  }
  void serve(const std::shared_ptr<Connection>& c) {
    namespace http = boost::beast::http;
    c->parser.emplace();
    // Beast's default limit for a request body is about 1 MB, less than the 2 MiB part these tests
    // send.
    c->parser->body_limit(64u << 20);
    http::async_read(c->socket, c->buffer, *c->parser, [this, c](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      if (mode == Mode::dropSecondRequest && c->answered == 1) {
        c->socket.close(ec);
        return;
      }
      c->response = {http::status::ok, 11};
      // Echoing the size lets the test see that the whole body arrived: a part of 2 MiB is
      // answered with "2097152", quotes included.
      c->response.set(http::field::etag, "\"" + std::to_string(c->parser->get().body().size()) + "\"");
      c->response.keep_alive(true);
      // Sets the length of the empty body, so the client knows where the answer ends while the
      // connection stays open.
      c->response.prepare_payload();
      http::async_write(c->socket, c->response, [this, c](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        ++c->answered;
        if (mode == Mode::closeAfterAnswer) {
          c->socket.close(ec);
          return;
        }
        // Waits for the next request on the same socket. The buffer is kept, since it may already
        // hold bytes that follow the last request.
        serve(c);
      });
    });
  }

  boost::asio::io_context& io;
  tcp::acceptor acceptor;
  Mode mode;
  int connections = 0;
};

// Parts go over the connection the part before used; a connection the server closed after its
// answer, or that it drops before answering the next part, is replaced by a new one, and the
// progress told never goes back.
TEST_F(CloudBackendTest, PartsReuseTheConnectionAndReplaceOneTheServerClosed) {
  auto file = dir_ / "two-parts.bin";
  {
    std::ofstream out(file, std::ios::binary);
    // 3 MiB and 3 bytes, which the two parts cover exactly: 2097152 bytes and then 1048579.
    std::string bytes((3u << 20) + 3, 'p');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  struct Case {
    const char* name;
    KeepAlivePeer::Mode mode;
    int connections;
  };
  // The last number is how many connections two parts may take: one when the peer keeps it open,
  // two when the first is closed or dropped and has to be replaced.
  const Case cases[] = {{"kept open", KeepAlivePeer::Mode::keepOpen, 1},
                        {"closed after each answer", KeepAlivePeer::Mode::closeAfterAnswer, 2},
                        {"second request dropped unanswered", KeepAlivePeer::Mode::dropSecondRequest, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case starts the connection count at zero.
    KeepAlivePeer peer(loop_->ioContext(), c.mode);
    runBody([&]() -> Future<void> {
      auto parts = makeHttpPartUploader(loop_->ioContext());
      Future<PartPutResponse> first = parts->putFile(peer.url(), file, 0, 2u << 20);
      EXPECT_EQ((co_await first).etag(), "\"" + std::to_string(2u << 20) + "\"");
      std::vector<std::uint64_t> told;
      auto progress = [&](std::uint64_t sent, std::uint64_t) { told.push_back(sent); };
      const std::size_t length = (1u << 20) + 3;
      Future<PartPutResponse> second = parts->putFile(peer.url(), file, 2u << 20, length, {}, progress);
      EXPECT_EQ((co_await second).etag(), "\"" + std::to_string(length) + "\"");
      // Equal neighbours pass but a step back does not. This matters for the dropped request,
      // whose part is sent a second time from its beginning.
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      // The last report must be the full length of the part, and an empty list counts as 0 and
      // fails.
      EXPECT_EQ(told.empty() ? 0 : told.back(), length);
    });
    EXPECT_EQ(peer.connections, c.connections);
  }
}

TEST_F(CloudBackendTest, StorageUploadResumesAfterTheConnectionDropsWithNoByteLost) {
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto auth = makeBackendAuth(app, nullptr);
    std::string uid = (co_await auth->signInAnonymously()).user.uid;
    // The last argument is the chunk size, 1 MiB here, which the pause below depends on.
    auto storage = makeBackendStorage(app, auth, 1 << 20);
    // 5 MiB and 77 bytes give five full chunks and a last one of 77 bytes.
    auto bytes = std::make_shared<std::string>(5 * (1 << 20) + 77, '\0');
    // The second term grows by one every 2048 bytes: byte 0 is 0 and byte 2048 is 1. Neighbouring
    // 2 KiB blocks therefore differ, and losing one shows in the comparison.
    for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<char>(i * 7 + (i >> 11));
    std::string path = "raw-audio-uploads/" + uid + "/note-2/recording_2.m4a";
    SettableMetadata meta{"audio/mp4", {{"noteId", "note-2"}}};
    auto task = storage->putData(path, bytes, meta);
    std::vector<TaskState> states;
    std::uint64_t lastBytes = 0;
    bool pausedOnce = false;
    auto sub = task->snapshotEvents().listen([&](TaskSnapshot s) {
      states.push_back(s.state);
      lastBytes = s.bytesTransferred;
      // Drop the connection in the middle of the third chunk.
      if (!pausedOnce && s.state == TaskState::running && s.bytesTransferred > (2u << 20) + 300000) {
        pausedOnce = true;
        task->pause();
        Timer::run(std::chrono::milliseconds(50), [task] { task->resume(); });
      }
    }, [](std::exception_ptr) {});
    // The result stays pending through the pause and completes after the resumed upload has ended.
    TaskSnapshot final = co_await task->result();
    EXPECT_EQ(final.state, TaskState::success);
    EXPECT_TRUE(pausedOnce);
    // Shows that the pause really took effect and was reported, so the upload did not just run
    // through.
    EXPECT_NE(std::find(states.begin(), states.end(), TaskState::paused), states.end());
    EXPECT_EQ(final.bytesTransferred, bytes->size());
    auto stored = server_.objects().stat("tessivane-local.appspot.com", path);
    EXPECT_TRUE(stored);
    if (stored) {
      std::ifstream in(stored->file, std::ios::binary);
      std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A chunk resumed from the wrong offset would repeat or skip bytes, which the byte count
      // alone might not reveal.
      EXPECT_TRUE(onDisk == *bytes);
      EXPECT_EQ(stored->customMetadata["noteId"], "note-2");
    }
    std::string url = co_await storage->getDownloadURL(path);
    // rfind with position 0 can match only at the start, so this checks that the address begins
    // with the back end's own.
    EXPECT_EQ(url.rfind(server_.url() + "/storage/v0/b/", 0), 0u);
    co_await storage->deleteObject(path);
    EXPECT_EQ(co_await codeOf<StorageException>(storage->getMetadata(path)), "object-not-found");
    // Cancel ends the task with "canceled"; a foreign path is refused.
    auto cancelled = storage->putData(path, bytes, meta);
    co_await cancelled->cancel();
    EXPECT_EQ(co_await codeOf<StorageException>(cancelled->result()), "canceled");
    // The path names another user's folder. putData itself returns a task, and the refusal arrives
    // through its result.
    auto foreign = storage->putData("raw-audio-uploads/someone-else/n/x.m4a", bytes, meta);
    EXPECT_EQ(co_await codeOf<StorageException>(foreign->result()), "unauthorized");
    co_await sub.cancel();
  });
}

TEST_F(CloudBackendTest, FlagsComeFromTheEditableFile) {
  {
    std::ofstream out(dir_ / "backend" / "flags.json");
    // Shows both forms a flag can take: a plain value, or an object with a value and a payload.
    out << R"({"third_party_auth_store": true, "welcome_page_variant": {"value": "single_page", "payload": {"a": 1}}})";
  }
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("phone");
    auto analytics = makeLocalProductAnalytics(app);
    // Nothing has been loaded yet, so the flag is null although the file already has it; the
    // values appear after the reload.
    EXPECT_TRUE(analytics->getFeatureFlag("third_party_auth_store").is_null());
    co_await analytics->reloadFeatureFlags();
    EXPECT_TRUE(analytics->isFeatureEnabled("third_party_auth_store"));
    EXPECT_EQ(analytics->getFeatureFlag("welcome_page_variant"), "single_page");
    EXPECT_EQ(analytics->getFeatureFlagPayload("welcome_page_variant")["a"], 1);
    ordered_json props{{"provider", "google.com"}};
    co_await analytics->capture("auth_sign_in", props);
  });
  // Read from the app's own folder after the body has finished, when the awaited capture has
  // written its event.
  std::ifstream in(dir_ / "phone" / "product_analytics.jsonl");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("auth_sign_in"), std::string::npos);
}

TEST_F(CloudBackendTest, AnonymousProductAnalyticsIdsAreUuids) {
  // The analytics service resets any anonymous id that is not a v4 UUID, so a fresh device and a
  // reset must both hand out one.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  runBody([&]() -> Future<void> {
    CloudApp& app = newApp("uuid-phone");
    auto analytics = makeLocalProductAnalytics(app);
    const std::string first = analytics->distinctId();
    // regex_match has to cover the whole id. The third group must start with 4, the UUID version,
    // and the fourth with 8, 9, a or b, the variant.
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_EQ(makeLocalProductAnalytics(app)->distinctId(), first);  // kept across starts
    co_await analytics->reset();
    EXPECT_TRUE(std::regex_match(analytics->distinctId(), uuid)) << analytics->distinctId();
    // A reset must hand out another id, since keeping the old one would tie later events to the
    // earlier user.
    EXPECT_NE(analytics->distinctId(), first);
  });
}

}  // namespace
}  // namespace tess::cloud::test
