/*
 * Plays an authentication service in memory, with accounts, sign-in, linking, tokens and injected
 * failures. The methods that return futures do their work through run(), which executes it at
 * once. State sits in Impl: the accounts, the uid of the current one, and two lists of stream
 * controllers, one for user changes and one for token changes. An operation checks for an injected
 * failure first, then changes the state and emits where listeners should hear of it.
 */
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::cloud {

struct FakeAuth::Impl {
  struct Account {
    User user;
    std::vector<std::pair<std::string, std::string>> identities;  // (provider, key)
  };
  // Pointers and references from the lookups below point into this vector, so a push_back or erase
  // ends them.
  std::vector<Account> accounts;
  // A uid and not a pointer, so it survives growth of the vector.
  std::optional<std::string> currentUid;
  std::optional<std::pair<std::string, std::optional<std::string>>> failNext;
  std::vector<std::shared_ptr<StreamController<std::optional<User>>>> state, tokens;
  // Shared by anonymous and credential sign-ins; the first new account is fake-uid-1.
  int nextUid = 1;
  int nextLink = 1;
  std::vector<std::string> usedLinks;

  Account* byUid(const std::string& uid) {
    for (auto& a : accounts) {
      if (a.user.uid == uid) return &a;
    }
    return nullptr;
  }
  Account* byIdentity(const std::string& provider, const std::string& key) {
    for (auto& a : accounts) {
      for (auto& [p, k] : a.identities) {
        if (p == provider && k == key) return &a;
      }
    }
    return nullptr;
  }
  std::optional<User> current() {
    if (!currentUid) return std::nullopt;
    Account* a = byUid(*currentUid);
    return a ? std::optional<User>(a->user) : std::nullopt;
  }
  // Clears the failure before throwing, so it hits one call and the next goes through.
  void checkFailure() {
    if (failNext) {
      auto f = *failNext;
      failNext.reset();
      throw AuthException(f.first, "Injected failure", f.second);
    }
  }
  // A user change is also a token change, so token listeners hear it too; emitToken() alone leaves
  // the state listeners quiet.
  void emitState() {
    for (auto& c : state) c->add(current());
    emitToken();
  }
  void emitToken() {
    for (auto& c : tokens) c->add(current());
  }
  // Gives each subscriber its own controller with the current user as first event. The cancel
  // handler finds it by raw address, because a shared_ptr in the controller's own closure would
  // keep it alive. list must be a member of Impl, as its address is kept.
  Stream<std::optional<User>> listen(std::vector<std::shared_ptr<StreamController<std::optional<User>>>>& list) {
    auto c = std::make_shared<StreamController<std::optional<User>>>();
    c->add(current());
    list.push_back(c);
    auto* raw = c.get();
    auto* l = &list;
    c->onCancel([raw, l] { std::erase_if(*l, [raw](const auto& p) { return p.get() == raw; }); });
    return c->stream();
  }
  // (provider, key, e-mail) of a credential.
  std::tuple<std::string, std::string, std::string> identify(const AuthCredential& c) {
    // A link must carry the fake-link: prefix and works once. The key is the e-mail, so a new link
    // for the same address finds the same account.
    if (c.providerId == "password") {
      std::string link = c.emailLink.value_or("");
      if (link.rfind("fake-link:", 0) != 0 || std::find(usedLinks.begin(), usedLinks.end(), link) != usedLinks.end()) {
        throw AuthException("invalid-action-code", "The action code is invalid.");
      }
      usedLinks.push_back(link);
      return {"password", c.email.value_or(""), c.email.value_or("")};
    }
    if (!c.idToken || c.idToken->empty()) throw AuthException("invalid-credential", "The credential is malformed.");
    // The token text doubles as key and e-mail, so the same token finds the same account.
    return {c.providerId, *c.idToken, *c.idToken};
  }
  UserCredential signIn(const AuthCredential& c) {
    checkFailure();
    auto [provider, key, email] = identify(c);
    Account* a = byIdentity(provider, key);
    bool isNew = !a;
    if (!a) {
      Account n;
      n.user.uid = "fake-uid-" + std::to_string(nextUid++);
      // A token without an @ is no address, and the account then gets no e-mail.
      if (email.find('@') != std::string::npos) n.user.email = email;
      n.user.emailVerified = true;
      n.user.providerData.push_back(UserInfo{provider, key, n.user.email, std::nullopt});
      n.identities.emplace_back(provider, key);
      accounts.push_back(n);
      // Taken after the push, which may move the vector's elements.
      a = &accounts.back();
    }
    // Signing in again as the current user counts as a token change alone. With nobody signed in,
    // the empty optional differs from the uid, so the state event goes out.
    bool changed = currentUid != a->user.uid;
    currentUid = a->user.uid;
    if (changed) emitState(); else emitToken();
    return UserCredential{a->user, provider, isNew};
  }
  Account& requireCurrent() {
    if (!currentUid || !byUid(*currentUid)) throw AuthException("no-current-user", "No user is signed in.");
    return *byUid(*currentUid);
  }
};

// Runs f before returning, so its state changes and events have already happened; the result
// follows in a microtask. This is why the callers may capture by reference. An exception becomes a
// failed future.
template <class T, class F>
static Future<T> run(F&& f) {
  try {
    if constexpr (std::is_void_v<T>) {
      f();
      return Future<T>::microtask([] {});
    } else {
      T v = f();
      return Future<T>::microtask([v] { return v; });
    }
  } catch (...) {
    return Future<T>::error(std::current_exception());
  }
}

FakeAuth::FakeAuth() : impl_(std::make_shared<Impl>()) {}
FakeAuth::~FakeAuth() = default;

std::optional<User> FakeAuth::currentUser() const { return impl_->current(); }
Stream<std::optional<User>> FakeAuth::authStateChanges() { return impl_->listen(impl_->state); }
Stream<std::optional<User>> FakeAuth::idTokenChanges() { return impl_->listen(impl_->tokens); }

Future<UserCredential> FakeAuth::signInAnonymously() {
  return run<UserCredential>([&] {
    impl_->checkFailure();
    Impl::Account a;
    a.user.uid = "fake-uid-" + std::to_string(impl_->nextUid++);
    a.user.isAnonymous = true;
    impl_->accounts.push_back(a);
    impl_->currentUid = a.user.uid;
    impl_->emitState();
    return UserCredential{a.user, "anonymous", true};
  });
}

Future<void> FakeAuth::sendSignInLinkToEmail(const std::string& email, const ActionCodeSettings&) {
  return run<void>([&] {
    impl_->checkFailure();
    // No mail goes out. The first link is fake-link:1?mode=signIn&oobCode=x, which satisfies both
    // isSignInWithEmailLink() and identify().
    sentLinks.emplace_back(email, "fake-link:" + std::to_string(impl_->nextLink++) + "?mode=signIn&oobCode=x");
  });
}

// Looks for the two parameters; the prefix and earlier use are judged at sign-in.
bool FakeAuth::isSignInWithEmailLink(const std::string& link) const {
  return link.find("mode=signIn") != std::string::npos && link.find("oobCode=") != std::string::npos;
}

Future<UserCredential> FakeAuth::signInWithEmailLink(const std::string& email, const std::string& link) {
  return signInWithCredential(OAuthCredentials::emailLink(email, link));
}

Future<UserCredential> FakeAuth::signInWithCredential(const AuthCredential& credential) {
  return run<UserCredential>([&] { return impl_->signIn(credential); });
}

// A provider without an entry in providerEmails counts as a sign-in that the user cancelled. That
// error returns before checkFailure(), so an injected failure stays pending.
Future<UserCredential> FakeAuth::signInWithProvider(const OAuthProvider& provider) {
  auto it = providerEmails.find(provider.providerId);
  if (it == providerEmails.end()) {
    return Future<UserCredential>::error(std::make_exception_ptr(AuthException("web-context-canceled", "The sign-in was cancelled.")));
  }
  return signInWithCredential(AuthCredential{provider.providerId, provider.providerId, it->second, std::nullopt, std::nullopt, std::nullopt});
}

Future<void> FakeAuth::reload() {
  return run<void>([&] {
    impl_->checkFailure();
    impl_->requireCurrent();
  });
}

// Changes the account without an event; currentUser() shows the new name at once.
Future<void> FakeAuth::updateDisplayName(const std::string& displayName) {
  return run<void>([&] {
    impl_->checkFailure();
    impl_->requireCurrent().user.displayName = displayName;
  });
}

Future<void> FakeAuth::updatePhotoURL(const std::string& photoURL) {
  return run<void>([&] {
    impl_->checkFailure();
    impl_->requireCurrent().user.photoURL = photoURL;
  });
}

// The flag is ignored, and the token depends on the uid alone. tokenRequests counts a call even
// when nobody is signed in, but not one stopped by an injected failure.
Future<std::string> FakeAuth::getIdToken(bool) {
  return run<std::string>([&] {
    impl_->checkFailure();
    ++tokenRequests;
    return "fake-id-token-" + impl_->requireCurrent().user.uid;
  });
}

// Adds the credential to the current account, which keeps its uid and stops being anonymous. A
// credential of another account is refused, and the error carries the e-mail and a copy of the
// credential.
Future<UserCredential> FakeAuth::linkWithCredential(const AuthCredential& credential) {
  return run<UserCredential>([&] {
    impl_->checkFailure();
    auto& me = impl_->requireCurrent();
    auto [provider, key, email] = impl_->identify(credential);
    Impl::Account* other = impl_->byIdentity(provider, key);
    if (other && other->user.uid != me.user.uid) {
      throw AuthException("credential-already-in-use", "This credential is already associated with a different user account.",
                          email, std::make_shared<AuthCredential>(credential));
    }
    me.identities.emplace_back(provider, key);
    me.user.isAnonymous = false;
    // An e-mail already there is kept; the linked one fills an empty field.
    if (!me.user.email && email.find('@') != std::string::npos) me.user.email = email;
    me.user.providerData.push_back(UserInfo{provider, key, me.user.email, std::nullopt});
    impl_->emitToken();
    return UserCredential{me.user, provider, false};
  });
}

Future<UserCredential> FakeAuth::linkWithProvider(const OAuthProvider& provider) {
  auto it = providerEmails.find(provider.providerId);
  if (it == providerEmails.end()) {
    return Future<UserCredential>::error(std::make_exception_ptr(AuthException("web-context-canceled", "The sign-in was cancelled.")));
  }
  return linkWithCredential(AuthCredential{provider.providerId, provider.providerId, it->second, std::nullopt, std::nullopt, std::nullopt});
}

Future<User> FakeAuth::unlink(const std::string& providerId) {
  return run<User>([&] {
    impl_->checkFailure();
    auto& me = impl_->requireCurrent();
    auto before = me.user.providerData.size();
    std::erase_if(me.user.providerData, [&](const UserInfo& i) { return i.providerId == providerId; });
    // The identity has to go as well, or the credential would still sign in to this account.
    std::erase_if(me.identities, [&](const auto& i) { return i.first == providerId; });
    if (before == me.user.providerData.size()) throw AuthException("no-such-provider", "User was not linked to this provider.");
    impl_->emitToken();
    return me.user;
  });
}

// A credential that matches no account is refused here, whereas signIn() would create one. Success
// sets recentLogin, which deleteUser() demands of users who are not anonymous.
Future<UserCredential> FakeAuth::reauthenticateWithCredential(const AuthCredential& credential) {
  return run<UserCredential>([&] {
    impl_->checkFailure();
    auto& me = impl_->requireCurrent();
    auto [provider, key, email] = impl_->identify(credential);
    Impl::Account* who = impl_->byIdentity(provider, key);
    if (!who || who->user.uid != me.user.uid) throw AuthException("user-mismatch", "The credential is for another user.");
    recentLogin = true;
    return UserCredential{me.user, provider, false};
  });
}

Future<UserCredential> FakeAuth::reauthenticateWithProvider(const OAuthProvider& provider) {
  auto it = providerEmails.find(provider.providerId);
  if (it == providerEmails.end()) {
    return Future<UserCredential>::error(std::make_exception_ptr(AuthException("web-context-canceled", "The sign-in was cancelled.")));
  }
  return reauthenticateWithCredential(AuthCredential{provider.providerId, provider.providerId, it->second, std::nullopt, std::nullopt, std::nullopt});
}

Future<void> FakeAuth::deleteUser() {
  return run<void>([&] {
    impl_->checkFailure();
    auto& me = impl_->requireCurrent();
    if (!me.user.isAnonymous && !recentLogin) {
      throw AuthException("requires-recent-login", "This operation requires recent authentication.");
    }
    // Copied because me refers into the vector whose elements erase_if moves.
    std::string uid = me.user.uid;
    std::erase_if(impl_->accounts, [&](const auto& a) { return a.user.uid == uid; });
    impl_->currentUid.reset();
    impl_->emitState();
  });
}

Future<void> FakeAuth::signOut() {
  return run<void>([&] {
    impl_->checkFailure();
    // Signing out with nobody signed in emits nothing.
    bool had = impl_->currentUid.has_value();
    impl_->currentUid.reset();
    if (had) impl_->emitState();
  });
}

// Replaces a failure that is still pending.
void FakeAuth::failNext(std::string code, std::optional<std::string> email) { impl_->failNext = std::make_pair(std::move(code), std::move(email)); }

// An account already known by its uid keeps its identities; a new one starts with none, so a
// credential sign-in will not find it. An empty user signs out. The event goes out even when
// nothing changed.
void FakeAuth::setUser(std::optional<User> user) {
  if (user) {
    if (Impl::Account* a = impl_->byUid(user->uid)) {
      a->user = *user;
    } else {
      impl_->accounts.push_back(Impl::Account{*user, {}});
    }
    impl_->currentUid = user->uid;
  } else {
    impl_->currentUid.reset();
  }
  impl_->emitState();
}

}  // namespace tess::cloud
