/*
 * Keeps the signed-in user as notifier state and runs the operations that change it: start-up,
 * sign-in, linking, sign-out and account deletion. The work goes to the cloud auth client, and its
 * result is copied into the state either when the uid changes or, where the uid stays but the
 * profile may differ, unconditionally. A stream subscription feeds the same state, so a sign-in
 * can be seen twice and the uid comparison makes the second sighting harmless. Sign-in methods end
 * in onSignInComplete, and provider links share finishProviderLink for their failures. The
 * coroutines hold a shared pointer to the notifier across their awaits.
 */
#include "tess/app/features/auth/auth_notifier.hpp"

#include <algorithm>
#include <cstdlib>

#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/retry_options.hpp"
#include "tess/app/features/auth/identity_providers.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/dev_log.hpp"

#ifndef TESS_WEB_APP_URL
// Build-time fallback; the build may define its own value, and a non-empty environment variable of
// the same name wins over both at run time.
#define TESS_WEB_APP_URL "https://app.tessivane.app"
#endif
#ifndef TESS_APP_BUNDLE_ID
#define TESS_APP_BUNDLE_ID "app.tessivane.ios"
#endif

namespace tess::app {

using cloud::AuthCredential;
using cloud::OAuthCredentials;
using cloud::User;
using OptUid = std::optional<std::string>;

// ---- settings ----

namespace {
// Looks the value up on each call. A variable that is set but empty counts as unset, so the build
// value is used.
std::string setting(const char* environmentName, const char* buildValue) {
  if (const char* v = std::getenv(environmentName); v && *v) return v;
  return buildValue;
}
}  // namespace

std::string SignInLinkSettings::webAppUrl() { return setting("TESS_WEB_APP_URL", TESS_WEB_APP_URL); }
std::string SignInLinkSettings::bundleId() { return setting("TESS_APP_BUNDLE_ID", TESS_APP_BUNDLE_ID); }

cloud::ActionCodeSettings SignInLinkSettings::actionCodeSettings() {
  cloud::ActionCodeSettings s;
  // Trailing slashes are stripped, however many, so that the path below is joined with exactly
  // one: a base ending in "//" loses both before "/emailSignIn" is added.
  std::string base = webAppUrl();
  while (!base.empty() && base.back() == '/') base.pop_back();
  s.url = base + "/emailSignIn";
  s.handleCodeInApp = true;
  s.iOSBundleId = bundleId();
  // The same id serves both platforms, so overriding TESS_APP_BUNDLE_ID changes the iOS and the
  // Android target together.
  s.androidPackageName = bundleId();
  s.androidMinimumVersion = "21";
  s.androidInstallApp = true;
  return s;
}

// The base class is initialised before cause_, so the message is built from the cause before the
// pointer is moved away.
SignOutFailedException::SignOutFailedException(std::exception_ptr cause)
    : std::runtime_error("Sign out failed: " + errorText(cause)), cause_(std::move(cause)) {}

// ---- providers ----

const NotifierProvider<AuthNotifier> authNotifierProvider({.name = "authNotifierProvider"});

// True while onSignInComplete is doing its work after a sign-in, and false again once that has
// ended, with or without a failure.
const StateProvider<bool> postAuthInitializingProvider([](Ref&) { return false; }, {.name = "postAuthInitializingProvider"});

// Holds the value read from the preferences; rememberAuthProvider invalidates it after a write so
// that the next read sees the new provider.
const Provider<std::optional<std::string>> lastAuthProviderProvider = Provider<std::optional<std::string>>::autoDispose(
    [](Ref& ref) { return ref.watch(sharedPrefsServiceProvider)->getLastAuthProvider(); },
    {.name = "lastAuthProviderProvider"});

// ---- helpers ----

namespace {

// No user gives no uid, so two signed-out values compare as equal and a signed-out event on a
// signed-out state changes nothing.
OptUid uidOf(const AuthUser& user) { return user ? OptUid(user->uid) : std::nullopt; }

// The start-up read and the guest sign-in: 3 attempts, 200 ms then 400 ms, every failure.
RetryOptions startupRetry() {
  RetryOptions r;
  r.maxAttempts = 3;
  r.firstDelay = std::chrono::milliseconds(200);
  r.factor = 2.0;
  // With three attempts the waits are 200 ms and 200 * 2 = 400 ms, so this cap comes into play
  // only if the attempts or the factor are raised.
  r.maxDelay = std::chrono::seconds(3);
  return r;
}

bool retryAlways(std::exception_ptr) { return true; }

// Gives a copy of the sign-in service failure, or none for any other type. The pointer must not be
// null, since it is rethrown to find its type.
std::optional<cloud::AuthException> asAuthException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const cloud::AuthException& a) {
    return a;
  } catch (...) {
  }
  return std::nullopt;
}

// Both codes mean that the address or credential already belongs to an account, which may turn out
// to be the user's own.
bool isAccountCollision(const std::string& code) { return code == "email-already-in-use" || code == "credential-already-in-use"; }

// An empty string counts the same as a missing one.
bool hasText(const std::optional<std::string>& s) { return s && !s->empty(); }

std::vector<AppleIdAuthorizationScope> appleScopes() {
  return {AppleIdAuthorizationScope::email, AppleIdAuthorizationScope::fullName};
}
std::vector<std::string> googleScopeHint() { return {"email"}; }

}  // namespace

// ---- the notifier ----

AuthUser AuthNotifier::build() {
  // Clearing listening_ along with the subscription lets a later listenToAuthStateChanges
  // subscribe again; if it stayed true, that call would return without doing anything.
  ref().onDispose([this] {
    if (subscription_) subscription_->cancel().ignore();
    subscription_.reset();
    listening_ = false;
  });
  // The state starts signed out, even if the client still has a session; checkExistingUser brings
  // the two together.
  return std::nullopt;
}

cloud::Auth& AuthNotifier::auth() { return *ref().read(firebaseAuthProvider); }

// Reads the notifier's state, not the client, so it can lag behind currentUser() until the state
// is set.
OptUid AuthNotifier::uid() const { return uidOf(state()); }

// Swallows a failure of the reporter itself. Callers report inside a catch block and then rethrow,
// and a throw from here would replace the error they mean to pass on.
void AuthNotifier::report(std::exception_ptr error, const std::string& context) {
  try {
    ref().read(authErrorReporterProvider)(error, StackTrace::current(1), context);
  } catch (...) {
  }
}

// Stores the user only when the uid differs. The stream listener applies the same test, so
// whichever of the two comes second leaves the state alone. A changed profile under the same uid
// is not stored here.
void AuthNotifier::applyIdentityRule(const AuthUser& user) {
  if (uidOf(user) != uid()) setState(user);
}

// Sets the state without comparing uids. Linking adds a provider while the uid stays the same, so
// applyIdentityRule would drop the updated user.
void AuthNotifier::putCurrentUser() { setState(auth().currentUser()); }

namespace {
// Gives a shared owner of the notifier, which a coroutine holds so that the object outlives its
// awaits. The notifier must already be owned by a shared pointer.
std::shared_ptr<AuthNotifier> keep(AuthNotifier* n) {
  return std::static_pointer_cast<AuthNotifier>(static_cast<state_detail::NotifierBase*>(n)->shared_from_this());
}
}  // namespace

void AuthNotifier::listenToAuthStateChanges() {
  // Makes repeated calls harmless: a second initialize() does not add a second subscription.
  if (listening_) return;
  listening_ = true;
  // The callback holds a weak pointer because the notifier owns the subscription; a strong one
  // would close a cycle and keep the notifier alive.
  std::weak_ptr<AuthNotifier> weak = keep(this);
  subscription_ = auth().authStateChanges().listen(
      [weak](AuthUser user) {
        auto self = weak.lock();
        if (!self || !self->mounted()) return;
        if (uidOf(user) == self->uid()) return;
        self->setState(user);
        // Must follow setState, because updateUserInfo takes the user from the state. It handles
        // its own failures, so the future can be dropped.
        self->updateUserInfo().ignore();
      },
      [](std::exception_ptr e) { devLog("Auth state stream failed: " + errorText(e), "AuthNotifier"); });
}

// Asks the backend to sync the identity, but only for a user with an e-mail address or a display
// name; a guest with neither is skipped. A failure is logged and goes no further, so a link that
// has already succeeded is not turned into an error.
Future<void> AuthNotifier::updateUserInfo() {
  auto self = keep(this);
  const AuthUser user = self->state();
  if (!user || (!hasText(user->email) && !hasText(user->displayName))) co_return;
  try {
    auto functions = self->ref().read(firebaseFunctionsProvider);
    auto pending1 = functions->syncUserIdentity();
    co_await pending1;
  } catch (...) {
    devLog("Update user info failed: " + errorText(std::current_exception()), "AuthNotifier");
  }
}

void AuthNotifier::rememberAuthProvider() {
  auto self = keep(this);
  std::optional<std::string> found;
  // Takes the first Apple, Google or Microsoft entry in the order of providerData. For a list of
  // "password", "google.com", "apple.com" the result is "google.com"; with no such entry, or no
  // user, an empty value is passed on to the preferences.
  if (const AuthUser& user = state()) {
    for (const auto& info : user->providerData) {
      if (info.providerId == AuthProviderIds::google || info.providerId == AuthProviderIds::apple ||
          info.providerId == AuthProviderIds::microsoft) {
        found = info.providerId;
        break;
      }
    }
  }
  // The write runs detached, so sign-in does not wait for it. The values are passed as parameters,
  // which live in the coroutine's frame; captures would belong to the temporary lambda and be gone
  // after the first suspension.
  [](std::shared_ptr<AuthNotifier> self, std::optional<std::string> provider) -> Future<void> {
    try {
      auto pending2 = self->ref().read(sharedPrefsServiceProvider)->setLastAuthProvider(provider);
      co_await pending2;
      // The notifier may have been disposed while the write was pending, so its ref is used only
      // if it is still mounted.
      if (self->mounted()) self->ref().invalidate(lastAuthProviderProvider);
    } catch (...) {
      devLog("Remember auth provider failed: " + errorText(std::current_exception()), "AuthNotifier");
    }
  }(self, found)
      .ignore();
}

// Common last step of the sign-in methods; the state must already hold the new user, since both
// the remembered provider and the crash reporter's id are taken from it.
Future<void> AuthNotifier::onSignInComplete() {
  auto self = keep(this);
  self->rememberAuthProvider();
  auto& postAuth = self->ref().read(postAuthInitializingProvider.notifier());
  postAuth.setState(true);
  std::exception_ptr failure;
  try {
    if (auto id = self->uid()) {
      if (auto reporter = crashReporter()) {
        auto pending3 = reporter->setUserIdentifier(*id);
        co_await pending3;
      }
    }
  } catch (...) {
    // Kept rather than rethrown at once, so that the initializing flag is lowered on the failure
    // path too.
    failure = std::current_exception();
  }
  self->ref().read(postAuthInitializingProvider.notifier()).setState(false);
  if (failure) std::rethrow_exception(failure);
}

// ---- start-up ----

Future<OptUid> AuthNotifier::initialize() {
  // Subscribes first, so a change that arrives while the existing user is being read is not
  // missed. On failure the state is set to signed out and the error still reaches the caller; a
  // failed read has by then been reported by checkExistingUser under its own context.
  auto self = keep(this);
  try {
    self->listenToAuthStateChanges();
    auto pending4 = self->checkExistingUser();
    co_return co_await pending4;
  } catch (...) {
    self->report(std::current_exception(), "Sign-in failed");
    self->setState(std::nullopt);
    throw;
  }
}

Future<OptUid> AuthNotifier::checkExistingUser() {
  auto self = keep(this);
  try {
    std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
    const RetryOptions retry = startupRetry();
    // Wraps the synchronous read in a future, the form that retry works with.
    std::function<Future<AuthUser>()> read = [a] { return Future<AuthUser>::sync([a] { return a->currentUser(); }); };
    Future<AuthUser> reading = retry.retry<AuthUser>(read, retryAlways);
    AuthUser user = co_await reading;
    if (uidOf(user) != self->uid()) self->setState(user);
    co_return self->uid();
  } catch (...) {
    self->report(std::current_exception(), "Check existing user failed");
    self->setState(std::nullopt);
    throw;
  }
}

// ---- sign-in methods ----

Future<OptUid> AuthNotifier::signInAnonymously() {
  auto self = keep(this);
  try {
    std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
    auto pending5 = startupRetry().retry<cloud::UserCredential>([a] { return a->signInAnonymously(); }, retryAlways);
    cloud::UserCredential c = co_await pending5;
    self->applyIdentityRule(c.user);
    auto pending6 = self->onSignInComplete();
    co_await pending6;
    co_return self->uid();
  } catch (...) {
    // Also reached when onSignInComplete fails after the guest sign-in itself went through, so the
    // state then shows no user.
    self->setState(std::nullopt);
    throw;
  }
}

// Obtains the Apple credential from the prompt, then exchanges it with the auth client. Failures,
// a dismissed page included, go to the caller without a report, and the state is untouched if
// either of these two steps fails.
Future<OptUid> AuthNotifier::signInWithApple() {
  auto self = keep(this);
  SignInWithApple apple(self->ref().read(identityPromptProvider));
  auto pending7 = apple.getAppleIDCredential(appleScopes());
  AppleIdCredential apl = co_await pending7;
  auto pending8 = self->auth().signInWithCredential(OAuthCredentials::apple(apl.identityToken, apl.authorizationCode));
  cloud::UserCredential c = co_await pending8;
  self->applyIdentityRule(c.user);
  auto pending9 = self->onSignInComplete();
  co_await pending9;
  co_return self->uid();
}

Future<OptUid> AuthNotifier::signInWithGoogle() {
  auto self = keep(this);
  GoogleSignIn google(self->ref().read(identityPromptProvider));
  auto pending10 = google.initialize();
  co_await pending10;
  auto pending11 = google.authenticate(googleScopeHint());
  GoogleSignInAccount account = co_await pending11;
  auto pending12 = self->auth().signInWithCredential(OAuthCredentials::google(account.idToken));
  cloud::UserCredential c = co_await pending12;
  self->applyIdentityRule(c.user);
  auto pending13 = self->onSignInComplete();
  co_await pending13;
  co_return self->uid();
}

Future<OptUid> AuthNotifier::signInWithMicrosoft() {
  auto self = keep(this);
  auto pending14 = self->auth().signInWithProvider(microsoftProvider());
  cloud::UserCredential c = co_await pending14;
  self->applyIdentityRule(c.user);
  auto pending15 = self->onSignInComplete();
  co_await pending15;
  co_return self->uid();
}

Future<void> AuthNotifier::sendMagicLink(const std::string& email, bool recordOnError) {
  auto self = keep(this);
  // A reference parameter of a coroutine still refers to the caller's string, which may be gone
  // after an await, so a copy is taken first.
  std::string address = email;
  try {
    auto pending16 = self->auth().sendSignInLinkToEmail(address, SignInLinkSettings::actionCodeSettings());
    co_await pending16;
  } catch (...) {
    // reauthenticateCurrentUser passes false here, so the failure is then only raised to its
    // caller.
    if (recordOnError) self->report(std::current_exception(), "Send magic link failed");
    throw;
  }
}

Future<OptUid> AuthNotifier::signInWithEmailLink(const std::string& email, const std::string& link) {
  auto self = keep(this);
  std::string address = email;
  std::string url = link;
  try {
    const AuthUser current = self->state();
    // With no user, or with one who is not a guest, the link is an ordinary sign-in and may change
    // the uid. Only a guest takes the linking branch.
    if (!current || !current->isAnonymous) {
      auto pending17 = self->auth().signInWithEmailLink(address, url);
      cloud::UserCredential c = co_await pending17;
      self->applyIdentityRule(c.user);
    } else {
      // A guest keeps its uid and its notes: the address is linked to the guest account.
      auto pending18 = self->auth().linkWithCredential(OAuthCredentials::emailLink(address, url));
      co_await pending18;
      // A guest "u1" is still "u1" after linking, so the state has to be replaced without the uid
      // test. It also has to happen before updateUserInfo, which reads the newly gained address
      // from the state.
      self->putCurrentUser();
      auto pending19 = self->updateUserInfo();
      co_await pending19;
    }
    auto pending20 = self->onSignInComplete();
    co_await pending20;
    co_return self->uid();
  } catch (...) {
    self->report(std::current_exception(), "Email link sign-in failed");
    throw;
  }
}

bool AuthNotifier::isSignInWithEmailLink(const std::string& link) { return auth().isSignInWithEmailLink(link); }

// Reloads the profile, forces a new token and then replaces the state. False covers both a missing
// user and a failure; the failure is reported, not raised.
Future<bool> AuthNotifier::refreshIdToken() {
  auto self = keep(this);
  try {
    std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
    if (!a->currentUser()) co_return false;
    auto pending21 = a->reload();
    co_await pending21;
    auto pending22 = a->getIdToken(true);
    co_await pending22;
    self->setState(a->currentUser());
    co_return true;
  } catch (...) {
    self->report(std::current_exception(), "Refresh ID token failed");
    co_return false;
  }
}

// ---- linking ----

Future<bool> AuthNotifier::resolveCollisionAsSelfLink(const std::string& providerId) {
  // Decides whether a collision is with the user's own account: after a reload, the provider is
  // looked for among the user's entries. The state is refreshed even when the answer is no. An
  // error here also answers no, which leaves the original collision as the failure to show.
  auto self = keep(this);
  std::string id = providerId;
  try {
    std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
    if (!a->currentUser()) co_return false;
    auto pending23 = a->reload();
    co_await pending23;
    self->setState(a->currentUser());
    co_return hasLinkedProvider(a->currentUser(), id);
  } catch (...) {
    co_return false;
  }
}

Future<AccountLinkOutcome> AuthNotifier::finishProviderLink(std::exception_ptr failure, const std::string& providerId,
                                                            std::optional<std::string> providerEmail, bool fillEmail) {
  // Ends a failed link in one of three ways: a failure that is not a collision is rethrown
  // unchanged, a collision with the user's own account becomes alreadyLinked, and another
  // collision is raised to the caller.
  auto self = keep(this);
  std::string id = providerId;
  std::optional<cloud::AuthException> authFailure = asAuthException(failure);
  if (!authFailure || !isAccountCollision(authFailure->code())) std::rethrow_exception(failure);
  Future<bool> resolving = self->resolveCollisionAsSelfLink(id);
  if (co_await resolving) co_return AccountLinkOutcome::alreadyLinked;
  // Adds the address from the provider's sign-in only when the failure carries none; code, message
  // and credential are kept. Microsoft linking passes no address and false, so its failure goes on
  // unchanged.
  if (fillEmail && !hasText(authFailure->email()) && hasText(providerEmail)) {
    throw cloud::AuthException(authFailure->code(), authFailure->message(), providerEmail, authFailure->credential());
  }
  std::rethrow_exception(failure);
}

Future<AccountLinkOutcome> AuthNotifier::linkWithApple() {
  auto self = keep(this);
  std::optional<std::string> providerEmail;
  std::exception_ptr failure;
  try {
    SignInWithApple apple(self->ref().read(identityPromptProvider));
    auto pending24 = apple.getAppleIDCredential(appleScopes());
    AppleIdCredential apl = co_await pending24;
    // Stored before the link is tried, because a collision is raised by the link and
    // finishProviderLink may need the address then.
    providerEmail = apl.email;
    auto pending25 = self->auth().linkWithCredential(OAuthCredentials::apple(apl.identityToken, apl.authorizationCode));
    co_await pending25;
  } catch (...) {
    // The failure is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and finishing the link has to await.
    failure = std::current_exception();
  }
  if (failure) {
    Future<AccountLinkOutcome> finishing = self->finishProviderLink(failure, AuthProviderIds::apple, providerEmail, true);
    co_return co_await finishing;
  }
  // Replace the state first: updateUserInfo reads the user from there and would otherwise see the
  // one from before the link.
  self->putCurrentUser();
  auto pending26 = self->updateUserInfo();
  co_await pending26;
  co_return AccountLinkOutcome::linked;
}

Future<AccountLinkOutcome> AuthNotifier::linkWithGoogle() {
  auto self = keep(this);
  std::optional<std::string> providerEmail;
  std::exception_ptr failure;
  try {
    GoogleSignIn google(self->ref().read(identityPromptProvider));
    auto pending27 = google.initialize();
    co_await pending27;
    auto pending28 = google.authenticate(googleScopeHint());
    GoogleSignInAccount account = co_await pending28;
    providerEmail = account.email;
    auto pending29 = self->auth().linkWithCredential(OAuthCredentials::google(account.idToken));
    co_await pending29;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Future<AccountLinkOutcome> finishing = self->finishProviderLink(failure, AuthProviderIds::google, providerEmail, true);
    co_return co_await finishing;
  }
  self->putCurrentUser();
  auto pending30 = self->updateUserInfo();
  co_await pending30;
  co_return AccountLinkOutcome::linked;
}

// The client handles page and link in one call, so no provider address is available here for a
// collision.
Future<AccountLinkOutcome> AuthNotifier::linkWithMicrosoft() {
  auto self = keep(this);
  std::exception_ptr failure;
  try {
    auto pending31 = self->auth().linkWithProvider(microsoftProvider());
    co_await pending31;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Future<AccountLinkOutcome> finishing = self->finishProviderLink(failure, AuthProviderIds::microsoft, std::nullopt, false);
    co_return co_await finishing;
  }
  self->putCurrentUser();
  auto pending32 = self->updateUserInfo();
  co_await pending32;
  co_return AccountLinkOutcome::linked;
}

Future<void> AuthNotifier::linkWithEmailLink(const std::string& email, const std::string& link) {
  auto self = keep(this);
  std::string address = email;
  std::string url = link;
  try {
    std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
    auto pending33 = a->linkWithCredential(OAuthCredentials::emailLink(address, url));
    co_await pending33;
    auto pending34 = a->reload();
    co_await pending34;
    // The uid is unchanged by the link, so the reloaded user is stored without comparing.
    self->setState(a->currentUser());
    auto pending35 = self->updateUserInfo();
    co_await pending35;
  } catch (...) {
    self->report(std::current_exception(), "Link with email failed");
    throw;
  }
}

Future<void> AuthNotifier::unlink(const std::string& providerId) {
  auto self = keep(this);
  std::string id = providerId;
  try {
    std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
    if (!a->currentUser()) {
      // With no user in the client there is nothing to unlink; the state is brought into line and
      // the call ends without an error.
      self->setState(std::nullopt);
      co_return;
    }
    auto pending36 = a->unlink(id);
    User user = co_await pending36;
    self->setState(user);
  } catch (...) {
    self->report(std::current_exception(), "Unlink from " + id + " failed");
    throw;
  }
}

// Confirms the identity only: the state stays as it is and a failure goes to the caller without a
// report.
Future<void> AuthNotifier::reauthenticateWithEmailLink(const std::string& email, const std::string& link) {
  auto self = keep(this);
  auto pending37 = self->auth().reauthenticateWithCredential(OAuthCredentials::emailLink(email, link));
  co_await pending37;
}

// Returns false when the user has been re-authenticated on the spot, and true when a link was
// mailed and the deletion must wait for it. The checks run Apple, Google, Microsoft, then
// password, whatever the order of providerData: entries "password" and "google.com" lead to
// Google.
Future<bool> AuthNotifier::reauthenticateCurrentUser(const User& user) {
  auto self = keep(this);
  const User u = user;
  std::vector<std::string> ids;
  for (const auto& info : u.providerData) {
    // Repeated ids are dropped while the order is kept, which matters for the list in the error
    // message below.
    if (std::find(ids.begin(), ids.end(), info.providerId) == ids.end()) ids.push_back(info.providerId);
  }
  auto has = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
  if (has(AuthProviderIds::apple)) {
    SignInWithApple apple(self->ref().read(identityPromptProvider));
    auto pending38 = apple.getAppleIDCredential(appleScopes());
    AppleIdCredential apl = co_await pending38;
    auto pending39 = a->reauthenticateWithCredential(OAuthCredentials::apple(apl.identityToken, apl.authorizationCode));
    co_await pending39;
    co_return false;
  }
  if (has(AuthProviderIds::google)) {
    GoogleSignIn google(self->ref().read(identityPromptProvider));
    auto pending40 = google.initialize();
    co_await pending40;
    auto pending41 = google.authenticate(googleScopeHint());
    GoogleSignInAccount account = co_await pending41;
    auto pending42 = a->reauthenticateWithCredential(OAuthCredentials::google(account.idToken));
    co_await pending42;
    co_return false;
  }
  if (has(AuthProviderIds::microsoft)) {
    auto pending43 = a->reauthenticateWithProvider(microsoftProvider());
    co_await pending43;
    co_return false;
  }
  if (has(AuthProviderIds::password) && hasText(u.email)) {
    // The mail goes out before the pending deletion is stored, so a failed send leaves no deletion
    // waiting for a link that was never sent.
    auto pending44 = self->sendMagicLink(*u.email, false);
    co_await pending44;
    auto pending45 = self->ref().read(sharedPrefsServiceProvider)->setPendingAccountDeletionEmail(*u.email);
    co_await pending45;
    co_return true;
  }
  // Ids "a" and "b" give "a, b". A password entry without an e-mail address also ends up here, and
  // a user with no entries gives an empty list.
  std::string joined;
  for (const auto& id : ids) joined += (joined.empty() ? "" : ", ") + id;
  throw std::runtime_error("Cannot re-authenticate with provider: " + joined);
}

// ---- sign-out and deletion ----

Future<void> AuthNotifier::cleanupLocalData() {
  auto self = keep(this);
  try {
    auto pending46 = self->ref().read(localDataCleanupProvider)->run();
    co_await pending46;
  } catch (...) {
    self->report(std::current_exception(), "Local clean-up failed");
  }
}

// Used by account deletion but not by sign-out. A failure is reported and not raised, because the
// account is already gone by then and the sign-out and restart still have to follow.
Future<void> AuthNotifier::removeUserFiles() {
  auto self = keep(this);
  try {
    auto removing = self->ref().read(userFilesRemovalProvider)();
    co_await removing;
  } catch (...) {
    self->report(std::current_exception(), "Delete user files failed");
  }
}

Future<void> AuthNotifier::signOut() {
  auto self = keep(this);
  // Runs while the session still exists; one of its steps deletes the push token from the user's
  // document.
  auto pending47 = self->cleanupLocalData();
  co_await pending47;
  std::exception_ptr failure;
  try {
    auto pending48 = self->auth().signOut();
    co_await pending48;
    self->setState(std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The local data is gone but the user is still signed in: the caller must not report a
    // successful sign-out.
    self->report(failure, "Sign out failed");
    throw SignOutFailedException(failure);
  }
  // Reached only after the client has signed out and the state is empty; a failed sign-out throws
  // before this.
  self->ref().read(appExitHookProvider)(0);
}

// Tries the deletion, re-authenticates once if the service asks for it, and tries again. Local
// data is cleared only after the account is deleted, so a failed or waiting deletion leaves it in
// place. With no signed-in user it answers AccountDeleted at once, without clean-up or exit hook.
Future<DeleteAccountResult> AuthNotifier::deleteAccount(std::optional<AuthAnalytics> analytics) {
  auto self = keep(this);
  std::optional<AuthAnalytics> log = std::move(analytics);
  std::shared_ptr<cloud::Auth> a = self->ref().read(firebaseAuthProvider);
  AuthUser user = a->currentUser();
  if (!user) co_return DeleteAccountResult::AccountDeleted;

  std::exception_ptr failure;
  try {
    auto pending49 = a->deleteUser();
    co_await pending49;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto authFailure = asAuthException(failure);
    // Only "requires-recent-login" can be helped by signing in again; other failures go to the
    // caller unchanged.
    if (!authFailure || authFailure->code() != "requires-recent-login") std::rethrow_exception(failure);
    devLog("Account deletion asks for a recent sign-in: re-authenticating", "AuthNotifier");
    auto pending50 = self->reauthenticateCurrentUser(*user);
    bool pendingEmail = co_await pending50;
    if (pendingEmail) {
      devLog("Account deletion waits for the confirmation mail's link", "AuthNotifier");
      // The account, the session and the local data all stay at this point; just the event is sent
      // before returning.
      if (log) {
        auto pending51 = log->logEvent(SettingsEvents::deleteAccountCompleted("pending_email"));
        co_await pending51;
        auto pending52 = log->flush();
        co_await pending52;
      }
      co_return DeleteAccountResult::AccountDeletionPendingEmail;
    }
    // The second and last try: a failure here is raised to the caller before anything local is
    // removed.
    auto pending53 = a->deleteUser();
    co_await pending53;
  }
  if (log) {
    auto pending54 = log->logEvent(SettingsEvents::deleteAccountCompleted("deleted"));
    co_await pending54;
    // Flushed now, because the clean-up, the sign-out and the exit hook follow and the app may
    // restart.
    auto pending55 = log->flush();
    co_await pending55;
  }
  auto pending56 = self->cleanupLocalData();
  co_await pending56;
  // Comes after the clean-up, whose steps delete the recordings and chat folders they know of;
  // this removes what else remains of the user's files.
  auto removing = self->removeUserFiles();
  co_await removing;
  auto pending57 = a->signOut();
  co_await pending57;
  self->setState(std::nullopt);
  self->ref().read(appExitHookProvider)(0);
  co_return DeleteAccountResult::AccountDeleted;
}

// The address that reauthenticateCurrentUser stored after mailing the confirmation link, or none.
std::optional<std::string> AuthNotifier::pendingAccountDeletionEmail() {
  return ref().read(sharedPrefsServiceProvider)->getPendingAccountDeletionEmail();
}

}  // namespace tess::app
