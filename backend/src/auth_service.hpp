#pragma once
// Sign-in: users and their provider entries, id tokens (HMAC-SHA256 JWTs with a key kept in the
// data folder), refresh tokens (stored hashed), e-mail links (written to an outbox file) and the
// local test identities that stand in for Apple, Google and Microsoft.
#include "tess/backend/server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

namespace tess::backend {

class Database;

// At most `burst` events at once for one key, then one more every `refillSeconds`: a token
// bucket per key. Keys whose bucket is full again are forgotten, so the map stays small.
class RateBound {
 public:
  RateBound(double burst, double refillSeconds) : burst_(burst), refillSeconds_(refillSeconds) {}
  // Takes one event of `key`; false (and nothing taken) when the key is over its bound.
  bool take(const std::string& key);
  // Whether take() would succeed now.
  bool allows(const std::string& key);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point at;
  };
  double tokensOf(const std::string& key, std::chrono::steady_clock::time_point now);  // under mutex_
  double burst_;
  double refillSeconds_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

class AuthService {
 public:
  AuthService(Database& db, const std::filesystem::path& dataDir, std::string project);

  // Throws ApiError("unauthenticated" or "user-token-expired").
  Caller verifyIdToken(const std::string& token);

  // The client a request counts as for the bounds below: kAppClient for the app's own requests
  // (they carry appKey()), otherwise what clientOf() gave for its connection ("loopback" for every
  // local caller).
  static constexpr const char* kAppClient = "app";
  // A secret made at each start, which the app that started this back end in its own process
  // sends with its sign-in requests (kAppKeyHeader), so that no other local caller can spend the
  // app's budget of guest accounts and sign-in links.
  const std::string& appKey() const { return appKey_; }
  static constexpr const char* kAppKeyHeader = "X-Tessivane-App-Key";
  std::string clientOf(std::string_view offeredAppKey, const std::string& connectionClient) const;

  // A new guest account. Each client may make kGuestBurst at once, then one every
  // kGuestRefillSeconds ("too-many-requests" past that); so may it make accounts from the sign-in
  // providers' stand-in identities (signIn).
  nlohmann::json signInAnonymously(const std::string& client = {});
  // An e-mail sign-in link. An address has at most one live link: a new request replaces it and
  // mails the new one, but a request within linkMailSeconds of the last mail, whose link is still
  // unused, sends nothing and answers as sent (the mailbox's latest link is the live one): one
  // mail a minute at most, and no stranger can keep the owner from a live link. Per client:
  // kLinkBurstPerClient at once, one every kLinkRefillSecondsPerClient.
  nlohmann::json sendSignInLink(const nlohmann::json& body, const std::string& serverUrl, const std::string& client = {});

  static constexpr double kGuestBurst = 20;
  static constexpr double kGuestRefillSeconds = 3;
  static constexpr double kLinkBurstPerClient = 20;
  static constexpr double kLinkRefillSecondsPerClient = 10;
  static constexpr std::int64_t kLinkLifetimeSeconds = 3600;
  std::int64_t linkMailSeconds = 60;
  // One line of the outbox (outbox.jsonl in the data folder), where sent mail is kept.
  void appendToOutbox(nlohmann::json message);
  // `client` as for signInAnonymously: an account made from a stand-in identity counts against it.
  nlohmann::json signIn(const nlohmann::json& credential, const std::string& client = {});
  nlohmann::json link(const Caller& caller, const nlohmann::json& credential);
  nlohmann::json reauthenticate(const Caller& caller, const nlohmann::json& credential);
  nlohmann::json unlink(const Caller& caller, const std::string& providerId);
  void deleteUser(const Caller& caller);
  nlohmann::json refresh(const std::string& refreshToken);
  void signOut(const std::string& refreshToken);
  nlohmann::json user(const Caller& caller);
  // Whether the account is a guest's; false for an unknown one.
  bool isAnonymous(const std::string& uid);
  // The caller's own record: "displayName" (at most 256 characters; empty clears it) and
  // "photoURL" (an http or https address of at most 2048 characters; empty clears it).
  nlohmann::json updateProfile(const Caller& caller, const nlohmann::json& body);
  // A signed identity for the local test page of "apple.com", "google.com" or "microsoft.com".
  nlohmann::json issueTestIdentity(const std::string& providerId, const std::string& email,
                                   const std::string& displayName);

  std::int64_t idTokenLifetimeSeconds = 3600;
  std::int64_t recentLoginSeconds = 300;
  // How long a rotated refresh token still answers while its successor is unused.
  std::int64_t refreshReuseGraceSeconds = 120;

  // For presigned addresses and similar signatures.
  std::string sign(const std::string& message) const;
  bool verifySignature(const std::string& message, const std::string& signatureHex) const;

 private:
  struct Identity {
    std::string providerId;
    std::string providerUid;
    std::string email;
    bool emailVerified = false;
    std::string displayName;
  };
  Identity resolve(const nlohmann::json& credential);
  nlohmann::json session(const std::string& uid, const std::string& signInProvider, std::int64_t authTime);
  nlohmann::json userJson(const std::string& uid);
  std::string makeJwt(const nlohmann::json& claims) const;
  nlohmann::json readJwt(const std::string& token) const;  // throws on a bad signature
  std::string createUser(const Identity& identity, bool anonymous);

  Database& db_;
  std::filesystem::path outbox_;
  std::mutex outboxMutex_;
  std::string project_;
  std::string key_;
  std::mutex mutex_;
  std::string appKey_;
  RateBound guestsPerClient_{kGuestBurst, kGuestRefillSeconds};
  RateBound standInAccountsPerClient_{kGuestBurst, kGuestRefillSeconds};
  RateBound linksPerClient_{kLinkBurstPerClient, kLinkRefillSecondsPerClient};
};

// Loads the signing key, creating it (mode 0600) on first start.
std::string loadOrCreateKey(const std::filesystem::path& file);

}  // namespace tess::backend
