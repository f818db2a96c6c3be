#pragma once
// Sign-in: the current user, sign-in state and id-token streams, and every sign-in method App uses.
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::cloud {

class CloudApp;

struct UserInfo {
  std::string providerId;  // "apple.com", "google.com", "microsoft.com", "password"
  std::string uid;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  bool operator==(const UserInfo&) const = default;
};

struct User {
  std::string uid;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  bool emailVerified = false;
  bool isAnonymous = false;
  std::vector<UserInfo> providerData;
  std::optional<std::string> photoURL;
  bool operator==(const User&) const = default;
};

struct AuthCredential {
  std::string providerId;    // "apple.com", "google.com", "microsoft.com", "password"
  std::string signInMethod;  // provider id, or "emailLink"
  std::optional<std::string> idToken;
  std::optional<std::string> accessToken;  // Apple: the authorisation code
  std::optional<std::string> email;
  std::optional<std::string> emailLink;
};

struct OAuthCredentials {
  static AuthCredential apple(std::string idToken, std::optional<std::string> authorizationCode = std::nullopt);
  static AuthCredential google(std::string idToken, std::optional<std::string> accessToken = std::nullopt);
  static AuthCredential microsoft(std::string idToken);
  static AuthCredential emailLink(std::string email, std::string link);
};

// An interactive provider sign-in ("microsoft.com" with custom parameters).
struct OAuthProvider {
  std::string providerId;
  std::vector<std::string> scopes;
  std::map<std::string, std::string> customParameters;
};

struct UserCredential {
  User user;
  std::string providerId;
  bool isNewUser = false;
};

struct ActionCodeSettings {
  std::string url;
  bool handleCodeInApp = true;
  std::string iOSBundleId;
  std::string androidPackageName;
  bool androidInstallApp = false;
  std::string androidMinimumVersion;
};

class Auth {
 public:
  virtual ~Auth() = default;

  virtual std::optional<User> currentUser() const = 0;
  // Each listener first gets the current state, then every change.
  virtual Stream<std::optional<User>> authStateChanges() = 0;
  virtual Stream<std::optional<User>> idTokenChanges() = 0;

  virtual Future<UserCredential> signInAnonymously() = 0;
  virtual Future<void> sendSignInLinkToEmail(const std::string& email, const ActionCodeSettings& settings) = 0;
  virtual bool isSignInWithEmailLink(const std::string& link) const = 0;
  virtual Future<UserCredential> signInWithEmailLink(const std::string& email, const std::string& link) = 0;
  virtual Future<UserCredential> signInWithCredential(const AuthCredential& credential) = 0;
  virtual Future<UserCredential> signInWithProvider(const OAuthProvider& provider) = 0;

  // Operations on the current user; without one they fail with "no-current-user".
  virtual Future<void> reload() = 0;
  // The user's own record: a display name and a photo address (http or https).
  virtual Future<void> updateDisplayName(const std::string& displayName) = 0;
  virtual Future<void> updatePhotoURL(const std::string& photoURL) = 0;
  virtual Future<std::string> getIdToken(bool forceRefresh = false) = 0;
  virtual Future<UserCredential> linkWithCredential(const AuthCredential& credential) = 0;
  virtual Future<UserCredential> linkWithProvider(const OAuthProvider& provider) = 0;
  virtual Future<User> unlink(const std::string& providerId) = 0;
  virtual Future<UserCredential> reauthenticateWithCredential(const AuthCredential& credential) = 0;
  virtual Future<UserCredential> reauthenticateWithProvider(const OAuthProvider& provider) = 0;
  virtual Future<void> deleteUser() = 0;
  virtual Future<void> signOut() = 0;
};

// Obtains an identity from a provider's sign-in page (the host opens the back end's local test
// identity page); the result is a credential for that provider.
class IdentityPrompt {
 public:
  virtual ~IdentityPrompt() = default;
  virtual Future<AuthCredential> obtain(const OAuthProvider& provider) = 0;
};

// Signs in at the back end over HTTP; keeps the session in the data folder (mode 0600) so a
// restart stays signed in.
std::shared_ptr<Auth> makeBackendAuth(CloudApp& app, std::shared_ptr<IdentityPrompt> prompt);
// A prompt that fills the local test identity page with a fixed address (tests, tools).
std::shared_ptr<IdentityPrompt> makeTestIdentityPrompt(CloudApp& app, std::string email, std::string displayName = "");

}  // namespace tess::cloud

namespace tess::cloud {

// In memory, for tests. Credentials identify a user by (provider, idToken or e-mail); e-mail links
// sent are kept in `sentLinks` and are valid once. Any operation can be made to fail.
class FakeAuth : public Auth {
 public:
  FakeAuth();
  ~FakeAuth() override;
  std::optional<User> currentUser() const override;
  Stream<std::optional<User>> authStateChanges() override;
  Stream<std::optional<User>> idTokenChanges() override;
  Future<UserCredential> signInAnonymously() override;
  Future<void> sendSignInLinkToEmail(const std::string& email, const ActionCodeSettings& settings) override;
  bool isSignInWithEmailLink(const std::string& link) const override;
  Future<UserCredential> signInWithEmailLink(const std::string& email, const std::string& link) override;
  Future<UserCredential> signInWithCredential(const AuthCredential& credential) override;
  Future<UserCredential> signInWithProvider(const OAuthProvider& provider) override;
  Future<void> reload() override;
  Future<void> updateDisplayName(const std::string& displayName) override;
  Future<void> updatePhotoURL(const std::string& photoURL) override;
  Future<std::string> getIdToken(bool forceRefresh = false) override;
  Future<UserCredential> linkWithCredential(const AuthCredential& credential) override;
  Future<UserCredential> linkWithProvider(const OAuthProvider& provider) override;
  Future<User> unlink(const std::string& providerId) override;
  Future<UserCredential> reauthenticateWithCredential(const AuthCredential& credential) override;
  Future<UserCredential> reauthenticateWithProvider(const OAuthProvider& provider) override;
  Future<void> deleteUser() override;
  Future<void> signOut() override;

  // The next operation fails with this code (and e-mail, for the linking codes).
  void failNext(std::string code, std::optional<std::string> email = std::nullopt);
  // Signs a user in directly.
  void setUser(std::optional<User> user);
  // What signInWithProvider/linkWithProvider obtain: the identity's e-mail per provider id.
  std::map<std::string, std::string> providerEmails;
  std::vector<std::pair<std::string, std::string>> sentLinks;  // (e-mail, link)
  bool recentLogin = true;  // false: deleteUser fails with "requires-recent-login"
  int tokenRequests = 0;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tess::cloud
