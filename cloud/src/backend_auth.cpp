/*
 * Signs users in through the back end's /auth endpoints and keeps the session: the user, a
 * short-lived id token and the refresh token that renews it. BackendAuth sends its requests
 * through call, which adds the id token where needed and turns failures into AuthException.
 * Replies that carry a session go to applySession, which stores it, writes it to disk and then
 * tells the listeners; clear undoes all of that. Coroutines hold a shared_ptr to the object across
 * each wait. No lock guards the session fields, so calls must not run on several threads at once.
 */
#include "rest.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"

#include <fstream>

namespace tess::cloud {

using nlohmann::json;
using detail::RestReply;

// The braces fill AuthCredential by position, and several neighbours are optional strings, so a
// swapped pair would still compile. The authorization code takes the slot that Google's access
// token uses and thus reaches the back end as "accessToken".
AuthCredential OAuthCredentials::apple(std::string idToken, std::optional<std::string> authorizationCode) {
  return AuthCredential{"apple.com", "apple.com", std::move(idToken), std::move(authorizationCode), std::nullopt, std::nullopt};
}
AuthCredential OAuthCredentials::google(std::string idToken, std::optional<std::string> accessToken) {
  return AuthCredential{"google.com", "google.com", std::move(idToken), std::move(accessToken), std::nullopt, std::nullopt};
}
AuthCredential OAuthCredentials::microsoft(std::string idToken) {
  return AuthCredential{"microsoft.com", "microsoft.com", std::move(idToken), std::nullopt, std::nullopt, std::nullopt};
}
// The provider is "password" although no password is involved; the sign-in method "emailLink" is
// what marks this kind of credential.
AuthCredential OAuthCredentials::emailLink(std::string email, std::string link) {
  return AuthCredential{"password", "emailLink", std::nullopt, std::nullopt, std::move(email), std::move(link)};
}

namespace {

// Treats a missing key, a null and a value of another type alike, as no value. nlohmann's value()
// would throw on a null that is present, and userToJson writes null for each absent optional.
std::optional<std::string> optText(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads both the back end's replies and the saved session file, so its keys must stay in step with
// userToJson. A missing uid becomes an empty string and missing flags become false.
User userFromJson(const json& j) {
  User u;
  u.uid = j.value("uid", "");
  u.email = optText(j, "email");
  u.displayName = optText(j, "displayName");
  u.emailVerified = j.value("emailVerified", false);
  u.isAnonymous = j.value("isAnonymous", false);
  u.photoURL = optText(j, "photoURL");
  if (j.contains("providerData") && j["providerData"].is_array()) {
    for (const auto& p : j["providerData"]) {
      u.providerData.push_back(UserInfo{p.value("providerId", ""), p.value("uid", ""), optText(p, "email"), optText(p, "displayName")});
    }
  }
  return u;
}

// Absent optionals are written as null and come back from userFromJson as nullopt, so a saved user
// survives the round trip.
json userToJson(const User& u) {
  json providers = json::array();
  for (const auto& p : u.providerData) {
    providers.push_back(json{{"providerId", p.providerId}, {"uid", p.uid}, {"email", p.email ? json(*p.email) : json()},
                             {"displayName", p.displayName ? json(*p.displayName) : json()}});
  }
  return json{{"uid", u.uid},
              {"email", u.email ? json(*u.email) : json()},
              {"displayName", u.displayName ? json(*u.displayName) : json()},
              {"emailVerified", u.emailVerified},
              {"isAnonymous", u.isAnonymous},
              {"photoURL", u.photoURL ? json(*u.photoURL) : json()},
              {"providerData", providers}};
}

// Leaves absent fields out of the object, unlike userToJson, which writes them as null. The link
// is sent under "link", not under its member's name.
json credentialJson(const AuthCredential& c) {
  json j{{"providerId", c.providerId}, {"signInMethod", c.signInMethod}};
  if (c.idToken) j["idToken"] = *c.idToken;
  if (c.accessToken) j["accessToken"] = *c.accessToken;
  if (c.email) j["email"] = *c.email;
  if (c.emailLink) j["link"] = *c.emailLink;
  return j;
}

// Returns the raw value, without percent-decoding, and an empty string both for a missing
// parameter and for an empty one. For "a?mode=signIn&oobCode=ab#f" and the name "oobCode", the
// first pair does not match, pos moves past the '&', and the second pair ends at '#', giving "ab".
std::string queryParam(const std::string& link, const std::string& name) {
  auto q = link.find('?');
  if (q == std::string::npos) return {};
  std::size_t pos = q + 1;
  while (pos < link.size()) {
    auto amp = link.find_first_of("&#", pos);
    std::string pair = link.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    // A '#' starts the fragment, so a pair that stands after it does not count as a query
    // parameter.
    if (amp == std::string::npos || link[amp] == '#') break;
    pos = amp + 1;
  }
  return {};
}

// Must be owned by a shared_ptr, as makeBackendAuth arranges: nearly every operation calls
// shared_from_this, which throws on an object without one. The CloudApp is held by reference and
// has to outlive this object and its pending calls.
class BackendAuth : public Auth, public std::enable_shared_from_this<BackendAuth> {
 public:
  BackendAuth(CloudApp& app, std::shared_ptr<IdentityPrompt> prompt) : app_(app), prompt_(std::move(prompt)) {
    if (!app_.options().dataDir.empty()) {
      sessionFile_ = app_.options().dataDir / "auth-session.json";
      std::ifstream in(sessionFile_);
      // With exceptions turned off, a missing, empty or damaged file gives a discarded value,
      // which is not an object, so the app simply starts signed out.
      json saved = json::parse(in, nullptr, false);
      if (saved.is_object() && saved.contains("user") && saved.contains("refreshToken")) {
        user_ = userFromJson(saved["user"]);
        // Only the refresh token is restored. The id token stays empty, so the first authenticated
        // call after a start renews the session before it sends anything.
        refreshToken_ = saved.value("refreshToken", "");
      }
    }
  }

  std::optional<User> currentUser() const override { return user_; }

  Stream<std::optional<User>> authStateChanges() override { return listen(stateListeners_); }
  Stream<std::optional<User>> idTokenChanges() override { return listen(tokenListeners_); }

  Future<UserCredential> signInAnonymously() override {
    auto self = shared_from_this();
    // Sent without an id token, since there may be no session yet. The same holds for the other
    // calls that pass false.
    RestReply r = co_await self->call("POST", "/auth/anonymous", json::object(), false);
    co_return self->applySession(r.body, "anonymous");
  }

  Future<void> sendSignInLinkToEmail(const std::string& email, const ActionCodeSettings& settings) override {
    auto self = shared_from_this();
    json body{{"email", email}, {"continueUrl", settings.url}, {"handleCodeInApp", settings.handleCodeInApp},
              {"iOSBundleId", settings.iOSBundleId}, {"androidPackageName", settings.androidPackageName},
              {"androidInstallApp", settings.androidInstallApp}, {"androidMinimumVersion", settings.androidMinimumVersion}};
    co_await self->call("POST", "/auth/email-link/send", body, false);
  }

  bool isSignInWithEmailLink(const std::string& link) const override {
    // Looks only at the shape of the link and asks no server. Whether the code is still accepted
    // shows when signInWithEmailLink sends it.
    return queryParam(link, "mode") == "signIn" && !queryParam(link, "oobCode").empty();
  }

  Future<UserCredential> signInWithEmailLink(const std::string& email, const std::string& link) override {
    return signInWithCredential(OAuthCredentials::emailLink(email, link));
  }

  Future<UserCredential> signInWithCredential(const AuthCredential& credential) override {
    auto self = shared_from_this();
    // Copied into the coroutine's frame because the caller's object, such as the temporary made in
    // signInWithEmailLink, may be gone once the coroutine has been suspended.
    AuthCredential c = credential;
    json body{{"credential", credentialJson(c)}};
    RestReply r = co_await self->call("POST", "/auth/sign-in", body, false, &c);
    co_return self->applySession(r.body, c.providerId);
  }

  Future<UserCredential> signInWithProvider(const OAuthProvider& provider) override {
    auto self = shared_from_this();
    AuthCredential c = co_await self->obtain(provider);
    co_return co_await self->signInWithCredential(c);
  }

  Future<void> reload() override {
    auto self = shared_from_this();
    RestReply r = co_await self->call("GET", "/auth/user", std::nullopt, true);
    // Replaces the user and saves it but keeps the tokens and emits on neither stream; code that
    // shows the profile has to read currentUser again after this completes.
    self->user_ = userFromJson(r.body);
    self->persist();
  }

  Future<void> updateDisplayName(const std::string& displayName) override {
    return updateProfile(json{{"displayName", displayName}});
  }

  Future<void> updatePhotoURL(const std::string& photoURL) override { return updateProfile(json{{"photoURL", photoURL}}); }

  // Shared by the name and photo setters, each of which sends just its own field. The whole user
  // is then replaced from the reply, so the back end's answer decides what is kept.
  Future<void> updateProfile(json body) {
    auto self = shared_from_this();
    if (!self->user_) throw AuthException("no-current-user", "No user is signed in.");
    RestReply r = co_await self->call("POST", "/auth/update-profile", body, true);
    self->user_ = userFromJson(r.body);
    self->persist();
  }

  Future<std::string> getIdToken(bool forceRefresh) override {
    auto self = shared_from_this();
    if (!self->user_) throw AuthException("no-current-user", "No user is signed in.");
    // The 60 seconds keep a token from expiring on its way to the server. With expiresAt_ at
    // 10000, the cached token is handed out up to second 9939; from 9940 on it is renewed.
    if (!forceRefresh && !self->idToken_.empty() && self->expiresAt_ > detail::unixSeconds() + 60) co_return self->idToken_;
    // One refresh at a time: the back end rotates the refresh token on use, so a second refresh
    // sent with the same token would be refused and sign the user out.
    if (!self->refreshing_ || self->refreshing_->isCompleted()) self->refreshing_ = self->refreshSession();
    // Waits on a copy of the Future, because refreshing_ may be given a newer one while this
    // caller is suspended. A failed refresh counts as completed too, so the next caller starts a
    // new one.
    Future<std::string> refreshing = *self->refreshing_;
    co_return co_await refreshing;
  }

  Future<std::string> refreshSession() {
    auto self = shared_from_this();
    const std::string used = self->refreshToken_;
    json body{{"refreshToken", used}};
    RestReply r;
    try {
      // Must stay unauthenticated: an authenticated call asks getIdToken for a token, which would
      // wait for this very refresh.
      r = co_await self->call("POST", "/auth/token", body, false);
    } catch (const AuthException& e) {
      // Only the refresh token's own refusal ends the session (not one replaced meanwhile).
      if (e.code() == "user-token-expired" && self->refreshToken_ == used) self->clear();
      // Rethrown in every case, so all callers sharing this refresh see the failure. Errors other
      // than the refusal, such as a lost network, leave the session in place for a later attempt.
      throw;
    }
    // The rotated token is on disk (applySession) before anything uses the new id token.
    self->applySession(r.body, self->provider_);
    co_return self->idToken_;
  }

  Future<UserCredential> linkWithCredential(const AuthCredential& credential) override {
    auto self = shared_from_this();
    AuthCredential c = credential;
    json body{{"credential", credentialJson(c)}};
    // Needs a signed-in user, because the id token tells the back end which account gets the
    // credential. The reply is applied as a full session, so the tokens it carries replace the
    // current ones.
    RestReply r = co_await self->call("POST", "/auth/link", body, true, &c);
    co_return self->applySession(r.body, c.providerId);
  }

  Future<UserCredential> linkWithProvider(const OAuthProvider& provider) override {
    auto self = shared_from_this();
    AuthCredential c = co_await self->obtain(provider);
    co_return co_await self->linkWithCredential(c);
  }

  Future<User> unlink(const std::string& providerId) override {
    auto self = shared_from_this();
    json body{{"providerId", providerId}};
    RestReply r = co_await self->call("POST", "/auth/unlink", body, true);
    // A reply without an id token leaves the cached one empty, and the next authenticated call
    // then renews it. A reply without a refresh token keeps the present one.
    co_return self->applySession(r.body, self->provider_).user;
  }

  Future<UserCredential> reauthenticateWithCredential(const AuthCredential& credential) override {
    auto self = shared_from_this();
    AuthCredential c = credential;
    json body{{"credential", credentialJson(c)}};
    RestReply r = co_await self->call("POST", "/auth/reauthenticate", body, true, &c);
    co_return self->applySession(r.body, c.providerId);
  }

  Future<UserCredential> reauthenticateWithProvider(const OAuthProvider& provider) override {
    auto self = shared_from_this();
    AuthCredential c = co_await self->obtain(provider);
    co_return co_await self->reauthenticateWithCredential(c);
  }

  Future<void> deleteUser() override {
    auto self = shared_from_this();
    co_await self->call("POST", "/auth/delete", json::object(), true);
    // Reached only when the back end has confirmed the deletion; after a failure that leaves the
    // account known, the user stays signed in and can try again.
    self->clear();
  }

  Future<void> signOut() override {
    auto self = shared_from_this();
    // Taken before clear, which empties the member; the revocation request below still needs it.
    std::string refresh = self->refreshToken_;
    self->clear();
    if (!refresh.empty()) {
      // Revoking is best effort: the local sign-out has happened.
      try {
        json body{{"refreshToken", refresh}};
        co_await self->call("POST", "/auth/sign-out", body, false);
      } catch (const std::exception&) {
      }
    }
  }

 private:
  using Listeners = std::vector<std::shared_ptr<StreamController<std::optional<User>>>>;

  // Gives each subscriber its own controller and puts the current user in it first, so a new
  // listener learns the present state without waiting for a change.
  Stream<std::optional<User>> listen(Listeners& list) {
    auto c = std::make_shared<StreamController<std::optional<User>>>();
    c->add(user_);
    list.push_back(c);
    std::weak_ptr<BackendAuth> weak = weak_from_this();
    auto* raw = c.get();
    Listeners* listPtr = &list;
    c->onCancel([weak, raw, listPtr] {
      // The weak pointer keeps a subscription from holding the auth object alive, and locking it
      // proves that the list behind listPtr still exists. The raw pointer is only compared, never
      // followed; a shared_ptr here would make the controller own itself through its callback.
      if (auto self = weak.lock()) std::erase_if(*listPtr, [raw](const auto& p) { return p.get() == raw; });
    });
    return c->stream();
  }

  static void emit(Listeners& list, const std::optional<User>& u) {
    for (auto& c : list) c->add(u);
  }

  Future<AuthCredential> obtain(const OAuthProvider& provider) {
    // Reported through the Future instead of thrown, as this is no coroutine and a throw would
    // leave the function directly.
    if (!prompt_) return Future<AuthCredential>::error(AuthException("operation-not-allowed", "No sign-in page is available."));
    return prompt_->obtain(provider);
  }

  // Takes its text and body by value because they are used again after suspension, on the second
  // attempt too. Returns only replies whose ok() holds; anything else ends as an AuthException.
  Future<RestReply> call(std::string method, std::string target, std::optional<json> body, bool authenticated,
                         const AuthCredential* credential = nullptr) {
    auto self = shared_from_this();
    std::optional<AuthCredential> cred;
    if (credential) cred = *credential;
    std::optional<std::string> text;
    if (body) text = body->dump();
    for (int attempt = 0;; ++attempt) {
      std::string token;
      // Outside the try below, so an AuthException from the renewal reaches the caller unchanged.
      // The first pass accepts a cached token; the second forces a new one, since the server has
      // just refused the old.
      if (authenticated) token = co_await self->getIdToken(attempt > 0);
      RestReply r;
      try {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!self->app_.options().appKey.empty()) headers.emplace_back("X-Tessivane-App-Key", self->app_.options().appKey);
        r = co_await detail::requestJson(self->app_, method, target, text, token, std::chrono::seconds(60), std::move(headers));
      } catch (const HttpException& e) {
        throw AuthException("network-request-failed", "A network error has occurred: " + std::string(e.what()));
      }
      if (r.ok()) co_return r;
      std::string code = r.errorCode();
      // An id token refused (expired, or from before a restart of the back end) is renewed and
      // the call sent once more; the session ends only when the refresh token is refused.
      if (authenticated && attempt == 0 && (code == "unauthenticated" || code == "user-token-expired")) continue;
      // Ends the local session whichever request got this answer, in addition to the refusal of
      // the refresh token handled in refreshSession.
      if (code == "user-not-found") self->clear();
      json details = r.errorDetails();
      std::optional<std::string> email;
      if (details.is_object() && details.contains("email") && details["email"].is_string()) email = details["email"].get<std::string>();
      // The exception carries the email from the error details and the credential that was tried,
      // so the caller can go on with both without asking the user again.
      throw AuthException(code, r.errorMessage(), email, cred ? std::make_shared<AuthCredential>(*cred) : nullptr);
    }
  }

  // The single way a new session gets in. A reply without a user is refused before any member
  // changes, so the old session stays whole.
  UserCredential applySession(const json& reply, const std::string& provider) {
    if (!reply.is_object() || !reply.contains("user")) throw AuthException("internal-error", "Unexpected reply from sign-in");
    // Decides who is notified. A refresh for the same uid reaches only the token listeners; a
    // first sign-in or another uid reaches the state listeners first and then the token listeners.
    bool changedUser = !user_ || user_->uid != reply["user"].value("uid", "");
    bool wasNone = !user_;
    User u = userFromJson(reply["user"]);
    bool isNew = wasNone || changedUser;
    user_ = u;
    idToken_ = reply.value("idToken", "");
    refreshToken_ = reply.value("refreshToken", refreshToken_);
    // The server sends a lifetime, kept here as an absolute time: a reply at second 5000 without
    // "expiresIn" gives 8600.
    expiresAt_ = detail::unixSeconds() + reply.value("expiresIn", std::int64_t{3600});
    provider_ = provider;
    // Saved before the listeners run, so whatever they start already finds the new refresh token
    // on disk.
    persist();
    if (changedUser) emit(stateListeners_, user_);
    emit(tokenListeners_, user_);
    return UserCredential{u, provider, isNew};
  }

  // May be called twice, for instance by call and then by signOut: the second time there is no
  // user left, so no second event goes out. The members are emptied before the listeners run, so
  // currentUser is already empty for them.
  void clear() {
    bool had = user_.has_value();
    user_.reset();
    idToken_.clear();
    refreshToken_.clear();
    expiresAt_ = 0;
    if (!sessionFile_.empty()) {
      std::error_code ec;
      // The error_code form keeps a failed removal from throwing, which would skip the
      // notifications below.
      std::filesystem::remove(sessionFile_, ec);
    }
    if (had) {
      emit(stateListeners_, std::nullopt);
      emit(tokenListeners_, std::nullopt);
    }
  }

  void persist() {
    // Without a data directory the path is empty and the session lives in memory only.
    if (sessionFile_.empty() || !user_) return;
    detail::writePrivateFile(sessionFile_, json{{"user", userToJson(*user_)}, {"refreshToken", refreshToken_}}.dump());
  }

  CloudApp& app_;
  std::shared_ptr<IdentityPrompt> prompt_;
  std::filesystem::path sessionFile_;
  std::optional<User> user_;
  std::string idToken_;
  std::string refreshToken_;
  std::optional<Future<std::string>> refreshing_;
  // Not part of the session file, so it is empty after a restart until a sign-in, link or
  // reauthentication sets it.
  std::string provider_;
  std::int64_t expiresAt_ = 0;
  Listeners stateListeners_;
  Listeners tokenListeners_;
};

// Stands in for a provider's sign-in page: it asks the back end's test endpoint for tokens in the
// name of a fixed email and name, with no user interaction.
class TestIdentityPrompt : public IdentityPrompt {
 public:
  TestIdentityPrompt(CloudApp& app, std::string email, std::string name) : app_(app), email_(std::move(email)), name_(std::move(name)) {}
  Future<AuthCredential> obtain(const OAuthProvider& provider) override {
    std::string providerId = provider.providerId;
    RestReply r;
    try {
      std::string body = json{{"email", email_}, {"name", name_}}.dump();
      r = co_await detail::requestJson(app_, "POST", "/auth/test-identity/" + providerId + "/token", body, "");
    } catch (const HttpException& e) {
      throw AuthException("network-request-failed", e.what());
    }
    if (!r.ok()) throw AuthException(r.errorCode(), r.errorMessage());
    // Tokens missing from the reply become empty strings, not nullopt, so credentialJson still
    // sends both fields.
    AuthCredential c{providerId, providerId, r.body.value("idToken", ""), r.body.value("accessToken", ""), std::nullopt, std::nullopt};
    co_return c;
  }

 private:
  CloudApp& app_;
  std::string email_, name_;
};

}  // namespace

// The prompt may be null; sign-in, linking and reauthentication through a provider then fail with
// "operation-not-allowed", while the calls that take a ready credential still work.
std::shared_ptr<Auth> makeBackendAuth(CloudApp& app, std::shared_ptr<IdentityPrompt> prompt) {
  return std::make_shared<BackendAuth>(app, std::move(prompt));
}

std::shared_ptr<IdentityPrompt> makeTestIdentityPrompt(CloudApp& app, std::string email, std::string displayName) {
  return std::make_shared<TestIdentityPrompt>(app, std::move(email), std::move(displayName));
}

}  // namespace tess::cloud
