#include "auth_service.hpp"
#include "sqlite.hpp"
#include "tess/backend/api_error.hpp"
#include "wire_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tess::backend::test {
namespace {

using nlohmann::json;

class AuthWireTest : public BackendTest {
 protected:
  std::vector<std::string> outbox() {
    std::ifstream in(dir_ / "outbox.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int outboxLines() { return int(outbox().size()); }
  std::string lastOutboxLink() { return json::parse(outbox().back())["link"].get<std::string>(); }
  json emailCredential(const std::string& email, const std::string& link) {
    return json{{"providerId", "password"}, {"signInMethod", "emailLink"}, {"email", email}, {"link", link}};
  }
};

TEST_F(AuthWireTest, AnonymousSignInGivesATokenThatAuthenticates) {
  Session s = anonymous();
  ASSERT_FALSE(s.uid.empty());
  EXPECT_TRUE(s.user["isAnonymous"].get<bool>());
  auto me = wire_->get("/auth/user", s.idToken);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["uid"], s.uid);

  // A token with a changed payload, a foreign signature or none at all is refused.
  std::string tampered = s.idToken;
  tampered[tampered.find('.') + 3] ^= 1;
  EXPECT_EQ(wire_->get("/auth/user", tampered).status, 401);
  EXPECT_EQ(wire_->get("/auth/user", s.idToken.substr(0, s.idToken.rfind('.')) + ".AAAA").status, 401);
  EXPECT_EQ(wire_->get("/auth/user").status, 401);
}

// Guest accounts, accounts of the sign-in providers' stand-in and sign-in mails cost a request
// each, so each is bounded per client; a local caller picks its source address among
// 127.0.0.0/8, so every loopback source is one client. The app that runs the back end (its key)
// has a budget of its own, which no other caller spends. Past a bound the answer is 429
// "too-many-requests" and nothing is made or sent.
TEST_F(AuthWireTest, EveryLocalCallerSharesOneBudgetAndTheAppHasItsOwn) {
  const std::vector<std::pair<std::string, std::string>> appKey{{AuthService::kAppKeyHeader, server_->appKey()}},
      wrongKey{{AuthService::kAppKeyHeader, server_->appKey() + "x"}};
  auto post = [](Wire& from, const std::string& target, const json& body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto all = headers;
    all.emplace_back("Content-Type", "application/json");
    return from.request("POST", target, body.dump(), all);
  };
  Wire first(server_->port(), "127.0.0.2"), second(server_->port(), "127.0.0.3"), third(server_->port(), "127.0.0.4"),
      app(server_->port());
  for (int i = 0; i < int(AuthService::kGuestBurst); ++i) ASSERT_EQ(post(first, "/auth/anonymous", json::object()).status, 200) << i;
  auto refused = post(second, "/auth/anonymous", json::object());
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.errorCode(), "too-many-requests");
  EXPECT_EQ(post(third, "/auth/anonymous", json::object(), wrongKey).status, 429);
  for (int i = 0; i < int(AuthService::kGuestBurst); ++i)
    ASSERT_EQ(post(app, "/auth/anonymous", json::object(), appKey).status, 200) << "the app's guest " << i;

  // The stand-in's identities are free: the accounts made from them are bounded as guests are.
  auto standIn = [&](Wire& from, int i, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto identity = post(from, "/auth/test-identity/google.com/token", json{{"email", "s" + std::to_string(i) + "@example.com"}});
    return post(from, "/auth/sign-in", json{{"credential", {{"providerId", "google.com"}, {"idToken", identity.json()["idToken"]}}}},
                headers)
        .status;
  };
  for (int i = 0; i < int(AuthService::kGuestBurst); ++i) ASSERT_EQ(standIn(i % 2 ? first : second, i), 200) << i;
  EXPECT_EQ(standIn(third, 100), 429);
  EXPECT_EQ(standIn(first, 0), 200);  // an account made before signs in again
  EXPECT_EQ(standIn(app, 101, appKey), 200);

  auto send = [&](Wire& from, const std::string& email, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return post(from, "/auth/email-link/send", json{{"email", email}, {"continueUrl", "https://x/emailSignIn"}}, headers).status;
  };
  const int perClient = int(AuthService::kLinkBurstPerClient);
  for (int i = 0; i < perClient; ++i) ASSERT_EQ(send(i % 2 ? first : second, "n" + std::to_string(i) + "@example.com"), 200) << i;
  EXPECT_EQ(send(third, "late@example.com"), 429);
  EXPECT_EQ(send(app, "late@example.com", appKey), 200);
  EXPECT_EQ(outboxLines(), perClient + 1);
}

// A stranger asking again and again for someone's sign-in link keeps the address's owner from
// nothing: an address has one live link, mailed at most once a minute, and a request while it is
// fresh and unused answers as sent, so the mailbox's latest link signs in. Once used, the next
// request mails a new link, which replaces the last.
TEST_F(AuthWireTest, AStrangersLinkRequestsLeaveTheOwnerALiveLink) {
  Wire stranger(server_->port(), "127.0.0.9");
  auto send = [](Wire& from) { return from.post("/auth/email-link/send", json{{"email", "Vic@example.com"}}).status; };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(send(stranger), 200) << i;
  EXPECT_EQ(outboxLines(), 1);
  ASSERT_EQ(send(*wire_), 200);  // the owner
  EXPECT_EQ(outboxLines(), 1);
  const std::string first = lastOutboxLink();
  auto signedIn = wire_->post("/auth/sign-in", json{{"credential", emailCredential("vic@example.com", first)}});
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;

  ASSERT_EQ(send(stranger), 200);  // the last link was used: a new one is mailed
  EXPECT_EQ(outboxLines(), 2);
  EXPECT_NE(lastOutboxLink(), first);
  EXPECT_EQ(wire_->post("/auth/sign-in", json{{"credential", emailCredential("vic@example.com", lastOutboxLink())}}).status, 200);
}

// A request past a minute of the last mail replaces the address's live link with a new one.
TEST(AuthServiceTest, ANewSignInLinkReplacesTheLiveOne) {
  auto dir = std::filesystem::temp_directory_path() / ("tess-auth-links-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Database db((dir / "db.sqlite3").string());
  AuthService auth(db, dir, "p");
  auto lastLink = [&] {
    std::ifstream in(dir / "outbox.jsonl");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return json::parse(last)["link"].get<std::string>();
  };
  auto signIn = [&](const std::string& link) {
    try {
      auth.signIn(json{{"providerId", "password"}, {"signInMethod", "emailLink"}, {"email", "vic@example.com"}, {"link", link}});
      return std::string("signed in");
    } catch (const ApiError& e) {
      return e.code();
    }
  };
  auth.linkMailSeconds = 0;  // every request mails
  auth.sendSignInLink(json{{"email", "vic@example.com"}}, "http://127.0.0.1:1", "loopback");
  const std::string older = lastLink();
  auth.sendSignInLink(json{{"email", "vic@example.com"}}, "http://127.0.0.1:1", "loopback");
  EXPECT_NE(lastLink(), older);
  EXPECT_EQ(signIn(older), "invalid-action-code");
  EXPECT_EQ(signIn(lastLink()), "signed in");
  std::filesystem::remove_all(dir);
}

TEST_F(AuthWireTest, UsersUpdateOnlyTheirOwnNameAndPhoto) {
  Session s = anonymous();
  auto named = wire_->post("/auth/update-profile", json{{"displayName", "Ada"}, {"photoURL", "https://cdn.example/a.jpg"}}, s.idToken);
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(named.json()["displayName"], "Ada");
  auto me = wire_->get("/auth/user", s.idToken).json();
  EXPECT_EQ(me["photoURL"], "https://cdn.example/a.jpg");
  EXPECT_EQ(me["displayName"], "Ada");
  // Only the given field changes; an empty text clears it.
  EXPECT_EQ(wire_->post("/auth/update-profile", json{{"photoURL", ""}}, s.idToken).json()["displayName"], "Ada");
  EXPECT_TRUE(wire_->get("/auth/user", s.idToken).json()["photoURL"].is_null());
  for (const json& bad : {json{{"photoURL", "javascript:alert(1)"}}, json{{"displayName", 3}}, json{{"displayName", std::string(300, 'a')}}})
    EXPECT_EQ(wire_->post("/auth/update-profile", bad, s.idToken).errorCode(), "invalid-argument") << bad.dump();
  EXPECT_EQ(wire_->post("/auth/update-profile", json{{"displayName", "Eve"}}).status, 401);
}

TEST_F(AuthWireTest, SigningKeyIsPrivateAndSurvivesARestart) {
  Session s = anonymous();
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "token-signing.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server_->stop();
  wire_ = std::make_unique<Wire>(server_->start(dir_, 0));
  EXPECT_EQ(wire_->get("/auth/user", s.idToken).status, 200);
}

TEST_F(AuthWireTest, EmailLinkGoesToTheOutboxAndSignsInOnce) {
  ASSERT_EQ(wire_->post("/auth/email-link/send", json{{"email", "Ana@Example.com"}, {"continueUrl", "https://x/emailSignIn"}}).status, 200);
  std::string link = lastOutboxLink();
  EXPECT_NE(link.find("mode=signIn"), std::string::npos);
  EXPECT_NE(link.find("oobCode="), std::string::npos);

  auto wrongEmail = wire_->post("/auth/sign-in", json{{"credential", emailCredential("bob@example.com", link)}});
  EXPECT_EQ(wrongEmail.errorCode(), "invalid-email");

  auto ok = wire_->post("/auth/sign-in", json{{"credential", emailCredential("ana@example.com", link)}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  Session s = sessionFrom(ok.json());
  EXPECT_EQ(s.user["email"], "ana@example.com");
  EXPECT_TRUE(s.user["emailVerified"].get<bool>());
  EXPECT_EQ(s.user["providerData"][0]["providerId"], "password");

  auto again = wire_->post("/auth/sign-in", json{{"credential", emailCredential("ana@example.com", link)}});
  EXPECT_EQ(again.errorCode(), "invalid-action-code");
  auto bogus = wire_->post("/auth/sign-in", json{{"credential", emailCredential("ana@example.com", "https://x/?oobCode=nope")}});
  EXPECT_EQ(bogus.errorCode(), "invalid-action-code");
}

// A deleted account leaves no sign-in link of its address behind, used or not; another
// address's links stay.
TEST_F(AuthWireTest, DeletingAnAccountForgetsTheSignInLinksOfItsAddress) {
  wire_->post("/auth/email-link/send", json{{"email", "Dee@Example.com"}});
  Session dee = sessionFrom(wire_->post("/auth/sign-in", json{{"credential", emailCredential("dee@example.com", lastOutboxLink())}}).json());
  wire_->post("/auth/email-link/send", json{{"email", "dee@example.com"}});
  wire_->post("/auth/email-link/send", json{{"email", "eve@example.com"}});
  auto linksOf = [&](const std::string& email) {
    Database db((dir_ / "backend.sqlite3").string());
    auto st = db.prepare("SELECT count(*) FROM email_links WHERE lower(email) = ?1");
    st.bind(1, email);
    st.step();
    return st.integer(0);
  };
  ASSERT_EQ(linksOf("dee@example.com"), 1);  // the new link replaced the used one
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), dee.idToken).status, 200);
  EXPECT_EQ(linksOf("dee@example.com"), 0);
  EXPECT_EQ(linksOf("eve@example.com"), 1);
}

TEST_F(AuthWireTest, GuestLinkingAnEmailKeepsTheUid) {
  Session guest = anonymous();
  wire_->post("/auth/email-link/send", json{{"email", "g@example.com"}});
  auto linked = wire_->post("/auth/link", json{{"credential", emailCredential("g@example.com", lastOutboxLink())}}, guest.idToken);
  ASSERT_EQ(linked.status, 200) << linked.body;
  Session s = sessionFrom(linked.json());
  EXPECT_EQ(s.uid, guest.uid);
  EXPECT_FALSE(s.user["isAnonymous"].get<bool>());
  EXPECT_EQ(s.user["email"], "g@example.com");
}

TEST_F(AuthWireTest, ProviderSignInLinkingAndTheirFailureCodes) {
  Session a = signInWith("google.com", "a@example.com");
  EXPECT_EQ(signInWith("google.com", "a@example.com").uid, a.uid);  // same identity, same user
  EXPECT_EQ(a.user["providerData"][0]["providerId"], "google.com");

  // Another user may not link an identity that already belongs to a.
  Session guest = anonymous();
  auto identity = wire_->post("/auth/test-identity/google.com/token", json{{"email", "a@example.com"}}).json();
  auto taken = wire_->post("/auth/link", json{{"credential", {{"providerId", "google.com"}, {"idToken", identity["idToken"]}}}},
                           guest.idToken);
  EXPECT_EQ(taken.errorCode(), "credential-already-in-use");
  EXPECT_EQ(taken.json()["error"]["details"]["email"], "a@example.com");

  // a links Apple, then re-authenticates with it; guest re-authenticating with a's identity is refused.
  auto apple = wire_->post("/auth/test-identity/apple.com/token", json{{"email", "a@example.com"}}).json();
  json appleCredential{{"providerId", "apple.com"}, {"idToken", apple["idToken"]}, {"accessToken", apple["accessToken"]}};
  auto linked = wire_->post("/auth/link", json{{"credential", appleCredential}}, a.idToken);
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.json()["user"]["providerData"].size(), 2u);
  EXPECT_EQ(wire_->post("/auth/reauthenticate", json{{"credential", appleCredential}}, a.idToken).status, 200);
  EXPECT_EQ(wire_->post("/auth/reauthenticate", json{{"credential", appleCredential}}, guest.idToken).errorCode(),
            "user-mismatch");

  auto unlinked = wire_->post("/auth/unlink", json{{"providerId", "apple.com"}}, a.idToken);
  ASSERT_EQ(unlinked.status, 200);
  EXPECT_EQ(unlinked.json()["user"]["providerData"].size(), 1u);
  EXPECT_EQ(wire_->post("/auth/unlink", json{{"providerId", "apple.com"}}, a.idToken).errorCode(), "no-such-provider");

  // An id token is no identity credential.
  auto forged = wire_->post("/auth/sign-in", json{{"credential", {{"providerId", "google.com"}, {"idToken", a.idToken}}}});
  EXPECT_EQ(forged.errorCode(), "invalid-credential");
}

TEST_F(AuthWireTest, RefreshRotatesAndSignOutRevokes) {
  Session s = anonymous();
  auto refreshed = wire_->post("/auth/token", json{{"refreshToken", s.refreshToken}});
  ASSERT_EQ(refreshed.status, 200);
  Session lost = sessionFrom(refreshed.json());
  EXPECT_EQ(lost.uid, s.uid);
  EXPECT_NE(lost.refreshToken, s.refreshToken);
  // A client killed before it stored the rotated token comes back with the one it has: answered
  // again, and the successor it never received stops working.
  auto again = wire_->post("/auth/token", json{{"refreshToken", s.refreshToken}});
  ASSERT_EQ(again.status, 200);
  Session next = sessionFrom(again.json());
  EXPECT_EQ(next.uid, s.uid);
  EXPECT_EQ(wire_->post("/auth/token", json{{"refreshToken", lost.refreshToken}}).errorCode(), "user-token-expired");
  // Once the successor is used, the old token is refused.
  auto used = wire_->post("/auth/token", json{{"refreshToken", next.refreshToken}});
  ASSERT_EQ(used.status, 200);
  EXPECT_EQ(wire_->post("/auth/token", json{{"refreshToken", s.refreshToken}}).errorCode(), "user-token-expired");
  Session last = sessionFrom(used.json());
  // Signing out revokes the token and an unused successor of it.
  wire_->post("/auth/sign-out", json{{"refreshToken", last.refreshToken}});
  EXPECT_EQ(wire_->post("/auth/token", json{{"refreshToken", last.refreshToken}}).errorCode(), "user-token-expired");
  Session other = anonymous();
  auto successor = wire_->post("/auth/token", json{{"refreshToken", other.refreshToken}}).json()["refreshToken"].get<std::string>();
  wire_->post("/auth/sign-out", json{{"refreshToken", other.refreshToken}});
  EXPECT_EQ(wire_->post("/auth/token", json{{"refreshToken", successor}}).errorCode(), "user-token-expired");
}

TEST_F(AuthWireTest, DeletedUsersTokensStopWorking) {
  Session s = anonymous();
  ASSERT_EQ(wire_->post("/auth/delete", json::object(), s.idToken).status, 200);
  EXPECT_EQ(wire_->get("/auth/user", s.idToken).status, 401);
}

TEST_F(AuthWireTest, TestIdentityPageRedirectsOnlyToThisMachine) {
  auto page = wire_->get("/auth/test-identity/microsoft.com?redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&state=s1");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<form"), std::string::npos);
  EXPECT_NE(page.body.find("http://127.0.0.1:9/cb"), std::string::npos);

  std::vector<std::pair<std::string, std::string>> form{{"Content-Type", "application/x-www-form-urlencoded"}};
  auto ok = wire_->request("POST", "/auth/test-identity/microsoft.com",
                           "email=m%40example.com&name=M&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&state=s1", form);
  ASSERT_EQ(ok.status, 302);
  EXPECT_EQ(ok.headers["Location"].rfind("http://127.0.0.1:9/cb#id_token=", 0), 0u);
  auto away = wire_->request("POST", "/auth/test-identity/microsoft.com",
                             "email=m%40example.com&redirect_uri=https%3A%2F%2Fevil.example%2F", form);
  EXPECT_EQ(away.status, 400);
}

TEST(AuthServiceTest, ExpiredTokensAndStaleLoginsAreRefused) {
  auto dir = std::filesystem::temp_directory_path() / "tess-auth-unit";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Database db((dir / "db.sqlite3").string());
  AuthService auth(db, dir, "p");
  auth.idTokenLifetimeSeconds = -1;
  json expired = auth.signInAnonymously();
  try {
    auth.verifyIdToken(expired["idToken"]);
    FAIL() << "expired token accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code(), "user-token-expired");
  }
  auth.idTokenLifetimeSeconds = 3600;
  // A rotated refresh token reused past its grace is refused, though its successor is unused.
  auth.refreshReuseGraceSeconds = 0;
  json fresh = auth.signInAnonymously();
  auth.refresh(fresh["refreshToken"]);
  try {
    auth.refresh(fresh["refreshToken"]);
    FAIL() << "a rotated refresh token was accepted past its grace";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code(), "user-token-expired");
  }
  json identity = auth.issueTestIdentity("google.com", "x@example.com", "X");
  json s = auth.signIn(json{{"providerId", "google.com"}, {"idToken", identity["idToken"]}});
  Caller caller = auth.verifyIdToken(s["idToken"]);
  auth.recentLoginSeconds = -1;
  try {
    auth.deleteUser(caller);
    FAIL() << "stale login deleted the account";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code(), "requires-recent-login");
  }
  auth.recentLoginSeconds = 300;
  auth.deleteUser(caller);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::backend::test
