/*
 * Keeps accounts, their sign-in providers, sessions and mailed links in an SQL database, and
 * issues the signed tokens that tell who is calling. A sign-in resolves a credential to a provider
 * identity, finds or makes its user, and ends in a session: an expiring signed id token plus a
 * random refresh token, stored only as a hash. Later calls present the id token, and the refresh
 * token is traded for a new pair. The request methods lock one mutex around their database work,
 * while the helpers they share take no lock and count on it being held.
 */
#include <tess/runtime/uri.hpp>
#include "auth_service.hpp"

#include "crypto.hpp"
#include "sqlite.hpp"
#include "tess/backend/api_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace tess::backend {

using nlohmann::json;

namespace {

// Wall-clock time, because these values are stored and compared again after a restart. RateBound
// uses the steady clock instead, as its buckets live only in memory.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The unsigned char parameter matters: std::tolower is undefined for a negative char, which a byte
// above 0x7f may be.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Checks the shape only: one @ with something on both sides, no spaces or ASCII control
// characters, at most 254 bytes. It does not show that the mailbox exists; using a mailed link
// does.
bool plausibleEmail(const std::string& e) {
  auto at = e.find('@');
  return e.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < e.size() &&
         e.find('@', at + 1) == std::string::npos &&
         std::none_of(e.begin(), e.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool isOAuthProvider(const std::string& p) { return p == "apple.com" || p == "google.com" || p == "microsoft.com"; }

// A missing key and a JSON null both give empty text, which callers treat as not given. A value of
// another type is refused, not converted.
std::string str(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw ApiError("invalid-argument", std::string("\"") + key + "\" must be text");
  return it->get<std::string>();
}

// Returns the first parameter of that name just as it is written, without percent-decoding, and
// stops at the fragment: "?mode=signIn&oobCode=abc#x" gives "abc" for "oobCode". Empty text stands
// for both a missing and an empty parameter.
std::string queryParam(const std::string& link, const std::string& name) {
  auto q = link.find('?');
  if (q == std::string::npos) return {};
  std::size_t pos = q + 1;
  while (pos < link.size()) {
    auto amp = link.find_first_of("&#", pos);
    std::string pair = link.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (amp == std::string::npos || link[amp] == '#') break;
    pos = amp + 1;
  }
  return {};
}

}  // namespace

// Returns the 32-byte key behind the signatures made here. It has to outlive the process: with a
// new key, tokens signed earlier would be refused and issueTestIdentity would give different
// subjects.
std::string loadOrCreateKey(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    std::string key = crypto::randomBytes(32);
    // The first open can fail for reasons other than a missing file. O_EXCL then refuses to touch
    // what is already at the path, so an existing key that cannot be read leads to an error and is
    // not overwritten.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the signing key file");
    if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
      ::close(fd);
      throw std::runtime_error("cannot write the signing key file");
    }
    ::fsync(fd);
    ::close(fd);
    return key;
  }
  struct stat st {};
  ::fstat(fd, &st);
  // Takes access away from group and others: a mode of 0644 has 044 left under the mask, so it is
  // set back to 0600.
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // The buffer is larger than the key so that a file that is too long shows: 33 bytes are read as
  // 33 and refused, where a 32-byte buffer would hide the extra one.
  std::string key(64, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != 32) throw std::runtime_error("the signing key file is damaged");
  key.resize(32);
  return key;
}

AuthService::AuthService(Database& db, const std::filesystem::path& dataDir, std::string project)
    : db_(db), outbox_(dataDir / "outbox.jsonl"), project_(std::move(project)) {
  key_ = loadOrCreateKey(dataDir / "token-signing.key");
  // Made anew at each start and not written to disk here, so a key handed out by an earlier run no
  // longer matches in clientOf.
  appKey_ = crypto::base64UrlEncode(crypto::randomBytes(32));
  // Runs at every start. CREATE TABLE IF NOT EXISTS leaves the columns of an existing table alone,
  // so columns that came later are looked for and added one by one below.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS users(uid TEXT PRIMARY KEY, email TEXT, email_verified INTEGER NOT NULL,"
      " anonymous INTEGER NOT NULL, display_name TEXT, created_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS users_email ON users(email);"
      "CREATE TABLE IF NOT EXISTS user_providers(provider_id TEXT NOT NULL, provider_uid TEXT NOT NULL,"
      " uid TEXT NOT NULL, email TEXT, display_name TEXT, PRIMARY KEY(provider_id, provider_uid));"
      "CREATE INDEX IF NOT EXISTS user_providers_uid ON user_providers(uid);"
      "CREATE TABLE IF NOT EXISTS refresh_tokens(hash TEXT PRIMARY KEY, uid TEXT NOT NULL,"
      " provider TEXT NOT NULL, auth_time INTEGER NOT NULL, created_at INTEGER NOT NULL,"
      " replaced_by TEXT, replaced_at INTEGER);"
      "CREATE TABLE IF NOT EXISTS email_links(hash TEXT PRIMARY KEY, email TEXT NOT NULL,"
      " expires_at INTEGER NOT NULL, used INTEGER NOT NULL);");
  // Data folders from before rotated tokens were kept for a while.
  bool hasReplaced = false;
  auto columns = db_.prepare("PRAGMA table_info(refresh_tokens)");
  while (columns.step()) hasReplaced = hasReplaced || columns.text(1) == "replaced_at";
  if (!hasReplaced) db_.exec("ALTER TABLE refresh_tokens ADD COLUMN replaced_by TEXT; ALTER TABLE refresh_tokens ADD COLUMN replaced_at INTEGER;");
  // Data folders from before users had a photo.
  bool hasPhoto = false;
  auto userColumns = db_.prepare("PRAGMA table_info(users)");
  while (userColumns.step()) hasPhoto = hasPhoto || userColumns.text(1) == "photo_url";
  // The CREATE statement above does not name photo_url, so a new database gets the column here
  // too.
  if (!hasPhoto) db_.exec("ALTER TABLE users ADD COLUMN photo_url TEXT;");
}

std::string AuthService::sign(const std::string& message) const { return crypto::hex(crypto::hmacSha256(key_, message)); }

// The comparison takes constant time, so its duration does not tell how much of an offered
// signature was right.
bool AuthService::verifySignature(const std::string& message, const std::string& signatureHex) const {
  return crypto::constantTimeEqual(sign(message), signatureHex);
}

// The signature covers the encoded text "head.body", not the JSON. readJwt can therefore check the
// characters it received, without having to write the JSON again in the same key order.
std::string AuthService::makeJwt(const json& claims) const {
  std::string head = crypto::base64UrlEncode(json{{"alg", "HS256"}, {"typ", "JWT"}}.dump());
  std::string body = crypto::base64UrlEncode(claims.dump());
  std::string input = head + "." + body;
  return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(key_, input));
}

// Checks form and signature only. The kind of token, its audience and its expiry are left to
// verifyIdToken and resolve, because id tokens and provider identity tokens are signed with the
// same key and differ only in their claims.
json AuthService::readJwt(const std::string& token) const {
  auto d1 = token.find('.');
  auto d2 = d1 == std::string::npos ? std::string::npos : token.find('.', d1 + 1);
  if (d2 == std::string::npos || token.size() > 8192) throw ApiError("unauthenticated", "Malformed token");
  std::string input = token.substr(0, d2);
  std::string sig;
  // The signature comes before any parsing, so the JSON parser below sees only text that was
  // signed with this key.
  if (!crypto::base64UrlDecode(token.substr(d2 + 1), sig) ||
      !crypto::constantTimeEqual(sig, crypto::hmacSha256(key_, input))) {
    throw ApiError("unauthenticated", "Invalid token signature");
  }
  std::string head, body;
  if (!crypto::base64UrlDecode(token.substr(0, d1), head) || !crypto::base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), body)) {
    throw ApiError("unauthenticated", "Malformed token");
  }
  // With exceptions turned off, text that is not JSON gives a discarded value. That is no object,
  // so the test below answers it as a malformed token.
  json h = json::parse(head, nullptr, false);
  json c = json::parse(body, nullptr, false);
  if (!h.is_object() || h.value("alg", "") != "HS256" || !c.is_object()) {
    throw ApiError("unauthenticated", "Malformed token");
  }
  return c;
}

Caller AuthService::verifyIdToken(const std::string& token) {
  json c = readJwt(token);
  // The "tok" claim keeps an identity token, which carries "idp", from serving as an id token. The
  // type of "exp" is tested here so that reading it as an integer below cannot throw.
  if (c.value("tok", "") != "id" || c.value("aud", "") != project_ || !c.contains("exp") || !c["exp"].is_number_integer()) {
    throw ApiError("unauthenticated", "Not an id token");
  }
  // Expiry has its own code, which tells a client to refresh instead of signing in again. The
  // second named by "exp" is already too late: a token with exp 1000 is refused at 1000.
  if (c["exp"].get<std::int64_t>() <= nowSeconds()) throw ApiError("user-token-expired", "The id token has expired");
  // These fields show the user as of the token's issue. A provider linked since then appears only
  // in a newer token, which is why isAnonymous asks the table.
  Caller caller;
  caller.uid = c.value("sub", "");
  caller.email = c.value("email", "");
  caller.emailVerified = c.value("email_verified", false);
  caller.anonymous = c.value("anonymous", false);
  caller.signInProvider = c.value("provider", "");
  caller.authTime = c.value("auth_time", std::int64_t{0});
  std::lock_guard lock(mutex_);
  // A signed token can outlive its account. This lookup makes a deletion take effect at once, not
  // at the token's expiry.
  auto st = db_.prepare("SELECT 1 FROM users WHERE uid = ?1");
  st.bind(1, caller.uid);
  if (!st.step()) throw ApiError("unauthenticated", "The user no longer exists");
  return caller;
}

json AuthService::userJson(const std::string& uid) {
  // The subquery gives NULL when the user has no refresh token row, and lastSignInTime is then
  // null.
  auto st = db_.prepare(
      "SELECT email, email_verified, anonymous, display_name, photo_url, created_at,"
      " (SELECT MAX(auth_time) FROM refresh_tokens WHERE refresh_tokens.uid = users.uid) FROM users WHERE uid = ?1");
  st.bind(1, uid);
  if (!st.step()) throw ApiError("user-not-found", "No such user");
  json user{{"uid", uid},
            {"email", st.isNull(0) ? json() : json(st.text(0))},
            {"emailVerified", st.integer(1) != 0},
            {"isAnonymous", st.integer(2) != 0},
            {"displayName", st.isNull(3) ? json() : json(st.text(3))},
            {"photoURL", st.isNull(4) ? json() : json(st.text(4))},
            // Milliseconds since the epoch; the last sign-in is the newest session's sign-in time.
            {"metadata", {{"creationTime", st.integer(5) * 1000},
                          {"lastSignInTime", st.isNull(6) ? json() : json(st.integer(6) * 1000)}}}};
  json providers = json::array();
  // Ordering by rowid lists the providers in the order in which they were linked.
  auto ps = db_.prepare(
      "SELECT provider_id, provider_uid, email, display_name FROM user_providers WHERE uid = ?1 ORDER BY rowid");
  ps.bind(1, uid);
  while (ps.step()) {
    providers.push_back(json{{"providerId", ps.text(0)},
                             {"uid", ps.text(1)},
                             {"email", ps.isNull(2) ? json() : json(ps.text(2))},
                             {"displayName", ps.isNull(3) ? json() : json(ps.text(3))}});
  }
  user["providerData"] = std::move(providers);
  return user;
}

// The common end of sign-in, linking and refresh. Call it with mutex_ held and inside the caller's
// transaction, so that the refresh token row is committed together with the change that led to it.
// authTime is the moment of the sign-in, not of this call: refresh hands on the old value, so
// refreshing does not make a login recent for deleteUser.
json AuthService::session(const std::string& uid, const std::string& signInProvider, std::int64_t authTime) {
  json user = userJson(uid);
  std::int64_t now = nowSeconds();
  // A missing address goes in as empty text, not null: verifyIdToken reads the claim with a text
  // default, and the JSON library throws when it finds null there.
  json claims{{"iss", "tessivane-backend"},
              {"aud", project_},
              {"tok", "id"},
              {"sub", uid},
              {"email", user["email"].is_string() ? user["email"] : json("")},
              {"email_verified", user["emailVerified"]},
              {"anonymous", user["isAnonymous"]},
              {"provider", signInProvider},
              {"auth_time", authTime},
              {"iat", now},
              {"exp", now + idTokenLifetimeSeconds}};
  // The plain token leaves only in the answer. The table holds its SHA-256, so the stored rows
  // cannot be used to sign in, and a token is looked up by hashing it again.
  std::string refresh = crypto::base64UrlEncode(crypto::randomBytes(32));
  auto st = db_.prepare(
      "INSERT INTO refresh_tokens(hash, uid, provider, auth_time, created_at) VALUES(?1, ?2, ?3, ?4, ?5)");
  st.bind(1, crypto::sha256Hex(refresh)).bind(2, uid).bind(3, signInProvider).bind(4, authTime).bind(5, now);
  st.run();
  return json{{"idToken", makeJwt(claims)},
              {"refreshToken", refresh},
              {"expiresIn", idTokenLifetimeSeconds},
              {"authTime", authTime},
              {"user", std::move(user)}};
}

// An empty address or name is stored as NULL, which link relies on: its COALESCE fills a NULL but
// would keep an empty text. The address is lowered because later lookups compare it with lowered
// text. The caller holds mutex_ and an open transaction.
std::string AuthService::createUser(const Identity& identity, bool anonymous) {
  std::string uid = crypto::base64UrlEncode(crypto::randomBytes(21));
  auto st = db_.prepare(
      "INSERT INTO users(uid, email, email_verified, anonymous, display_name, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  st.bind(1, uid);
  if (identity.email.empty()) st.bindNull(2); else st.bind(2, lower(identity.email));
  st.bind(3, std::int64_t{identity.emailVerified}).bind(4, std::int64_t{anonymous});
  if (identity.displayName.empty()) st.bindNull(5); else st.bind(5, identity.displayName);
  st.bind(6, nowSeconds());
  st.run();
  return uid;
}

// A token bucket worked out on demand, with no timer: the count at the last take plus the time
// since, capped at burst_. With refillSeconds_ at 60, a bucket left at 0 holds 0.5 after 30
// seconds. An unknown key has a full bucket. The caller holds mutex_.
double RateBound::tokensOf(const std::string& key, std::chrono::steady_clock::time_point now) {
  auto refilled = [&](const Bucket& b) {
    return std::min(burst_, b.tokens + std::chrono::duration<double>(now - b.at).count() / refillSeconds_);
  };
  // Past 4096 keys the full buckets are dropped. Nothing is lost, since an unknown key counts as
  // full as well. Buckets still refilling stay, so the map can remain above that size.
  if (buckets_.size() > 4096) std::erase_if(buckets_, [&](const auto& e) { return refilled(e.second) >= burst_; });
  auto it = buckets_.find(key);
  return it == buckets_.end() ? burst_ : refilled(it->second);
}

bool RateBound::take(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  const double tokens = tokensOf(key, now);
  // A fraction is not enough: 0.9 is refused. A refusal writes nothing, so repeated attempts do
  // not delay the refill.
  if (tokens < 1) return false;
  // Count and time have to be stored together. With the old time kept, the refill already included
  // in the count would be added again.
  buckets_[key] = Bucket{tokens - 1, now};
  return true;
}

// Looks without spending. Another thread may take the last token right after, so the result of
// take is the one that decides.
bool RateBound::allows(const std::string& key) {
  std::lock_guard lock(mutex_);
  return tokensOf(key, std::chrono::steady_clock::now()) >= 1;
}

json AuthService::signInAnonymously(const std::string& client) {
  // Asked before the lock and the transaction, so a refused client costs no database work.
  if (!guestsPerClient_.take(client))
    throw ApiError("too-many-requests", "Too many guest accounts were made from this device. Try again later.");
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  std::string uid = createUser(Identity{}, true);
  json s = session(uid, "anonymous", nowSeconds());
  tx.commit();
  return s;
}

// Whoever offers the app key is counted as one shared client in the rate bounds; others are
// counted by their connection. An empty key is ruled out before the comparison.
std::string AuthService::clientOf(std::string_view offeredAppKey, const std::string& connectionClient) const {
  if (!offeredAppKey.empty() && crypto::constantTimeEqual(offeredAppKey, appKey_)) return kAppClient;
  return connectionClient;
}

// Answers with the same empty object whether a new link was written or a recent one still stands,
// and does not say whether the address has an account.
json AuthService::sendSignInLink(const json& body, const std::string& serverUrl, const std::string& client) {
  std::string email = lower(str(body, "email"));
  if (!plausibleEmail(email)) throw ApiError("invalid-email", "The e-mail address is badly formatted.");
  std::string continueUrl = str(body, "continueUrl");
  if (continueUrl.size() > 2048) throw ApiError("invalid-continue-uri", "The continue address is too long.");
  std::lock_guard lock(mutex_);
  const std::int64_t now = nowSeconds();
  {
    // The address's live link, when it was mailed less than linkMailSeconds ago, stands: the
    // mailbox's latest mail holds it. (One already used was used by the mailbox's owner.)
    auto last = db_.prepare("SELECT expires_at FROM email_links WHERE email = ?1 AND used = 0 ORDER BY expires_at DESC LIMIT 1");
    last.bind(1, email);
    // The table holds no mailing time, so it is derived from the expiry. If links lived 3600
    // seconds, an expires_at of 5000 would mean mailed at 1400.
    if (last.step() && now - (last.integer(0) - kLinkLifetimeSeconds) < linkMailSeconds) return json::object();
  }
  // Comes after the check for a recent link, so asking again for the same address too early does
  // not use up the client's allowance.
  if (!linksPerClient_.take(client))
    throw ApiError("too-many-requests", "Too many sign-in links were asked for. Try again later.");
  // Only the hash of the code is stored, so an earlier link cannot be rebuilt from its row and
  // mailed again; a later request needs a fresh code.
  std::string code = crypto::base64UrlEncode(crypto::randomBytes(24));
  std::string link = serverUrl + "/auth/action?mode=signIn&oobCode=" + code + "&apiKey=local";
  // Encoded so that an & or # inside the address does not end the parameter early.
  if (!continueUrl.empty()) link += "&continueUrl=" + percentEncode(continueUrl);
  Transaction tx(db_);
  auto drop = db_.prepare("DELETE FROM email_links WHERE email = ?1");  // the new link replaces the address's last
  drop.bind(1, email);
  drop.run();
  auto st = db_.prepare("INSERT INTO email_links(hash, email, expires_at, used) VALUES(?1, ?2, ?3, 0)");
  st.bind(1, crypto::sha256Hex(code)).bind(2, email).bind(3, now + kLinkLifetimeSeconds);
  st.run();
  // Written before the commit: if the outbox cannot be written, the exception skips the commit and
  // the old link's removal is not committed either.
  appendToOutbox(json{{"time", now}, {"to", email}, {"subject", "Sign in to Tessivane"}, {"link", link}});
  tx.commit();
  return json::object();
}

void AuthService::appendToOutbox(json message) {
  if (!message.contains("time")) message["time"] = nowSeconds();
  // dump() without indentation escapes line breaks inside texts, so each message stays on one
  // line. It goes out in a single appending write, and a short write is reported as a failure.
  std::string line = message.dump() + "\n";
  // A separate mutex, because sendSignInLink arrives here with mutex_ held. The order is mutex_
  // first, then this one, so code holding this one must not ask for mutex_.
  std::lock_guard lock(outboxMutex_);
  int fd = ::open(outbox_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (fd < 0) throw ApiError("internal", "Cannot write the outbox");
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) throw ApiError("internal", "Cannot write the outbox");
}

// Turns a credential into a provider identity, or throws. It can use up a mailed link, so it
// belongs inside the caller's transaction: when the caller throws later on, the link's use is not
// committed. The caller also holds mutex_.
AuthService::Identity AuthService::resolve(const json& credential) {
  if (!credential.is_object()) throw ApiError("invalid-credential", "A credential must be a map");
  std::string providerId = str(credential, "providerId");
  if (isOAuthProvider(providerId)) {
    std::string token = str(credential, "idToken");
    json c;
    try {
      c = readJwt(token);
    } catch (const ApiError&) {
      // The code is changed on purpose: "unauthenticated" maps to 401, which speaks of the
      // caller's own session, while a bad credential gives 400.
      throw ApiError("invalid-credential", "The supplied credential is malformed or has expired.");
    }
    // The audience must be the provider the credential names, so an identity made for google.com
    // does not pass as one from apple.com.
    if (c.value("tok", "") != "idp" || c.value("aud", "") != providerId || !c.contains("exp") ||
        !c["exp"].is_number_integer() || c["exp"].get<std::int64_t>() <= nowSeconds()) {
      throw ApiError("invalid-credential", "The supplied credential is malformed or has expired.");
    }
    return Identity{providerId, c.value("sub", ""), c.value("email", ""), true, c.value("name", "")};
  }
  if (providerId == "password") {
    std::string method = str(credential, "signInMethod");
    if (method != "emailLink") throw ApiError("operation-not-allowed", "Only e-mail link sign-in is enabled.");
    std::string email = lower(str(credential, "email"));
    if (!plausibleEmail(email)) throw ApiError("invalid-email", "The e-mail address is badly formatted.");
    std::string code = str(credential, "oobCode");
    // A client may send the bare code or the whole link it was opened with.
    if (code.empty()) code = queryParam(str(credential, "link"), "oobCode");
    if (code.empty()) throw ApiError("invalid-action-code", "The action code is invalid.");
    auto st = db_.prepare("SELECT email, expires_at, used FROM email_links WHERE hash = ?1");
    st.bind(1, crypto::sha256Hex(code));
    // Unknown, used and expired codes get one answer, so the reply does not tell them apart.
    if (!st.step() || st.integer(2) != 0 || st.integer(1) <= nowSeconds()) {
      throw ApiError("invalid-action-code", "The action code is invalid. It may be malformed, expired or already used.");
    }
    // Tested before the link is marked as used, so a mistyped address does not spend it.
    if (st.text(0) != email) throw ApiError("invalid-email", "The e-mail address does not match the link.");
    auto used = db_.prepare("UPDATE email_links SET used = 1 WHERE hash = ?1");
    used.bind(1, crypto::sha256Hex(code));
    used.run();
    // The lowered address doubles as the provider's user id, so one mailbox is one identity
    // however it was typed.
    return Identity{"password", email, email, true, ""};
  }
  throw ApiError("invalid-credential", "Unsupported provider \"" + providerId + "\"");
}

// A known identity leads straight to its user. An unknown one joins the account with the same
// address if it came by mailed link, and otherwise gets a new account. Everything up to the new
// session is one transaction.
json AuthService::signIn(const json& credential, const std::string& client) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Identity id = resolve(credential);
  std::string uid;
  auto st = db_.prepare("SELECT uid FROM user_providers WHERE provider_id = ?1 AND provider_uid = ?2");
  st.bind(1, id.providerId).bind(2, id.providerUid);
  if (st.step()) {
    uid = st.text(0);
  } else {
    std::string existing;
    if (!id.email.empty()) {
      auto byEmail = db_.prepare("SELECT uid FROM users WHERE email = ?1");
      byEmail.bind(1, lower(id.email));
      if (byEmail.step()) existing = byEmail.text(0);
    }
    // An equal address is not enough to let an OAuth identity into an existing account; its owner
    // has to sign in and use link. A mailed link passes, since it was opened from that mailbox.
    if (!existing.empty() && id.providerId != "password") {
      throw ApiError("account-exists-with-different-credential",
                     "An account already exists with the same e-mail address but different sign-in credentials.",
                     json{{"email", id.email}});
    }
    // A stand-in identity costs nothing to make: the accounts made from them are bounded as
    // guests are. (An e-mail link's account needs its mailbox.)
    if (existing.empty() && id.providerId != "password" && !standInAccountsPerClient_.take(client))
      throw ApiError("too-many-requests", "Too many accounts were made from this device. Try again later.");
    uid = existing.empty() ? createUser(id, false) : existing;
    auto ins = db_.prepare(
        "INSERT INTO user_providers(provider_id, provider_uid, uid, email, display_name) VALUES(?1, ?2, ?3, ?4, ?5)");
    ins.bind(1, id.providerId).bind(2, id.providerUid).bind(3, uid).bind(4, lower(id.email)).bind(5, id.displayName);
    ins.run();
    // Only a mailed link gets here with an existing account, and it has just shown that the
    // address is the user's.
    if (!existing.empty()) {
      auto upd = db_.prepare("UPDATE users SET email_verified = 1 WHERE uid = ?1");
      upd.bind(1, uid);
      upd.run();
    }
  }
  json s = session(uid, id.providerId, nowSeconds());
  tx.commit();
  return s;
}

// Adds an identity to the caller's account. The uid stays the same, so a guest becomes a lasting
// user without losing what is stored under that uid.
json AuthService::link(const Caller& caller, const json& credential) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Identity id = resolve(credential);
  auto st = db_.prepare("SELECT uid FROM user_providers WHERE provider_id = ?1 AND provider_uid = ?2");
  st.bind(1, id.providerId).bind(2, id.providerUid);
  if (st.step()) {
    if (st.text(0) == caller.uid) throw ApiError("provider-already-linked", "This provider is already linked.");
    throw ApiError("credential-already-in-use", "This credential is already associated with a different user account.",
                   json{{"email", id.email}, {"providerId", id.providerId}});
  }
  // The table's key would allow two identities of one provider for a user. This check keeps it to
  // one, which unlink relies on when it deletes by provider alone.
  auto mine = db_.prepare("SELECT 1 FROM user_providers WHERE uid = ?1 AND provider_id = ?2");
  mine.bind(1, caller.uid).bind(2, id.providerId);
  if (mine.step()) throw ApiError("provider-already-linked", "A provider of this kind is already linked.");
  if (!id.email.empty()) {
    // The index on users.email is not unique, so this query is what stops a link from giving two
    // accounts the same address. signIn takes the first match by address.
    auto other = db_.prepare("SELECT uid FROM users WHERE email = ?1 AND uid <> ?2");
    other.bind(1, lower(id.email)).bind(2, caller.uid);
    if (other.step()) {
      throw ApiError("email-already-in-use", "The e-mail address is already in use by another account.",
                     json{{"email", id.email}});
    }
  }
  auto ins = db_.prepare(
      "INSERT INTO user_providers(provider_id, provider_uid, uid, email, display_name) VALUES(?1, ?2, ?3, ?4, ?5)");
  ins.bind(1, id.providerId).bind(2, id.providerUid).bind(3, caller.uid).bind(4, lower(id.email)).bind(5, id.displayName);
  ins.run();
  // Fills gaps and overwrites nothing: a guest takes over the identity's address as verified,
  // while a user with a different address keeps both it and its verified mark. SQLite evaluates
  // these expressions on the old row, so the test for a NULL email is not affected by the new one.
  auto upd = db_.prepare(
      "UPDATE users SET anonymous = 0, email = COALESCE(email, ?2), email_verified = CASE WHEN email IS NULL OR email = ?2"
      " THEN 1 ELSE email_verified END, display_name = COALESCE(display_name, NULLIF(?3, '')) WHERE uid = ?1");
  upd.bind(1, caller.uid);
  if (id.email.empty()) upd.bindNull(2); else upd.bind(2, lower(id.email));
  upd.bind(3, id.displayName);
  upd.run();
  // The tokens the caller already has still say what was true before, so a new session carries the
  // changed claims.
  json s = session(caller.uid, id.providerId, nowSeconds());
  tx.commit();
  return s;
}

// Unlike signIn, this makes no account: an unknown identity is refused just like another user's.
// The new session carries the present time as its sign-in time, which deleteUser asks for.
json AuthService::reauthenticate(const Caller& caller, const json& credential) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Identity id = resolve(credential);
  auto st = db_.prepare("SELECT uid FROM user_providers WHERE provider_id = ?1 AND provider_uid = ?2");
  st.bind(1, id.providerId).bind(2, id.providerUid);
  if (!st.step() || st.text(0) != caller.uid) {
    throw ApiError("user-mismatch", "The supplied credentials do not correspond to the signed-in user.");
  }
  json s = session(caller.uid, id.providerId, nowSeconds());
  tx.commit();
  return s;
}

json AuthService::unlink(const Caller& caller, const std::string& providerId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  auto del = db_.prepare("DELETE FROM user_providers WHERE uid = ?1 AND provider_id = ?2");
  del.bind(1, caller.uid).bind(2, providerId);
  del.run();
  // No row deleted means that the provider was not linked. This must directly follow the DELETE,
  // as changes() speaks of the latest statement.
  if (db_.changes() == 0) throw ApiError("no-such-provider", "User was not linked to an account with the given provider.");
  // A session that began with the removed provider can no longer name it, so it goes on as
  // "custom"; one from another provider keeps its name.
  json s = session(caller.uid, caller.signInProvider == providerId ? std::string("custom") : caller.signInProvider,
                   nowSeconds());
  tx.commit();
  return s;
}

// Reads the present state, not the token's claim. An unknown uid gives false.
bool AuthService::isAnonymous(const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT anonymous FROM users WHERE uid = ?1");
  st.bind(1, uid);
  return st.step() && st.integer(0) != 0;
}

void AuthService::deleteUser(const Caller& caller) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT anonymous FROM users WHERE uid = ?1");
  st.bind(1, caller.uid);
  if (!st.step()) throw ApiError("user-not-found", "No such user");
  bool anonymous = st.integer(0) != 0;
  // A guest has no credential to sign in with again, so the age of the login is asked only of
  // other users. If recentLoginSeconds were 300, a sign-in at 1000 would do until 1300 and be
  // refused from 1301.
  if (!anonymous) {
    // The sign-in behind the caller's token must be recent.
    if (nowSeconds() - caller.authTime > recentLoginSeconds) {
      throw ApiError("requires-recent-login",
                     "This operation is sensitive and requires recent authentication. Log in again before retrying.");
    }
  }
  Transaction tx(db_);
  // The sign-in links sent to the user's addresses go with the account (read before the rows
  // that name the addresses).
  for (const char* sql : {"DELETE FROM email_links WHERE lower(email) IN (SELECT lower(email) FROM users WHERE uid = ?1"
                          " AND email IS NOT NULL UNION SELECT lower(email) FROM user_providers WHERE uid = ?1 AND email IS NOT NULL)",
                          "DELETE FROM user_providers WHERE uid = ?1", "DELETE FROM refresh_tokens WHERE uid = ?1",
                          "DELETE FROM users WHERE uid = ?1"}) {
    auto d = db_.prepare(sql);
    d.bind(1, caller.uid);
    d.run();
  }
  tx.commit();
}

// Refresh tokens rotate on use. The used token is kept, marked with its successor, for
// refreshReuseGraceSeconds and only while that successor has not been used: a client that died
// before it stored the successor can still come back with the token it has. Its second answer
// replaces the successor it never received. Past the grace, or once the successor was used, the
// old token is refused.
json AuthService::refresh(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = nowSeconds();
  const std::string hash = crypto::sha256Hex(refreshToken);
  Transaction tx(db_);
  // Cleared first, so a token past its grace is simply not found below. With a grace of 60
  // seconds, one replaced at 1000 goes from 1060 on.
  auto stale = db_.prepare("DELETE FROM refresh_tokens WHERE replaced_at IS NOT NULL AND replaced_at + ?1 <= ?2");
  stale.bind(1, refreshReuseGraceSeconds).bind(2, now);
  stale.run();
  auto st = db_.prepare("SELECT uid, provider, auth_time, replaced_by FROM refresh_tokens WHERE hash = ?1");
  st.bind(1, hash);
  if (refreshToken.empty() || !st.step()) throw ApiError("user-token-expired", "The refresh token is no longer valid.");
  std::string uid = st.text(0), provider = st.text(1);
  std::int64_t authTime = st.integer(2);
  if (!st.isNull(3)) {
    // Reused within the grace: only while its successor is still unused.
    const std::string successor = st.text(3);
    // Deletes the successor only while it is unused, and the count of deleted rows gives the
    // answer: 0 means it was used or is gone, so the old token is refused. The deletion also keeps
    // one old token from having two live successors.
    auto unused = db_.prepare("DELETE FROM refresh_tokens WHERE hash = ?1 AND replaced_at IS NULL");
    unused.bind(1, successor);
    unused.run();
    if (db_.changes() == 0) throw ApiError("user-token-expired", "The refresh token is no longer valid.");
  }
  json s = session(uid, provider, authTime);
  // replaced_by moves to the newest successor, but COALESCE keeps the first replaced_at. A token
  // used at 1000 and again at 1030 still counts its grace from 1000, so reuse cannot stretch it.
  auto mark = db_.prepare("UPDATE refresh_tokens SET replaced_by = ?2, replaced_at = COALESCE(replaced_at, ?3) WHERE hash = ?1");
  mark.bind(1, hash).bind(2, crypto::sha256Hex(s["refreshToken"].get<std::string>())).bind(3, now);
  mark.run();
  tx.commit();
  return s;
}

// An unknown token deletes nothing and raises no error, so signing out twice does no harm.
void AuthService::signOut(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  // With the token goes a successor issued for it and not used yet.
  const std::string hash = crypto::sha256Hex(refreshToken);
  Transaction tx(db_);
  auto next = db_.prepare("SELECT replaced_by FROM refresh_tokens WHERE hash = ?1 AND replaced_by IS NOT NULL");
  next.bind(1, hash);
  if (next.step()) {
    // A successor that was already used has replaced_at set and is left in place, along with the
    // tokens that followed it.
    auto successor = db_.prepare("DELETE FROM refresh_tokens WHERE hash = ?1 AND replaced_at IS NULL");
    successor.bind(1, next.text(0));
    successor.run();
  }
  auto del = db_.prepare("DELETE FROM refresh_tokens WHERE hash = ?1");
  del.bind(1, hash);
  del.run();
  tx.commit();
}

json AuthService::user(const Caller& caller) {
  std::lock_guard lock(mutex_);
  return userJson(caller.uid);
}

// A missing key leaves its field as it is, while an empty text clears it, through the NULLIF
// below. A JSON null is refused because it is not text. The limits count bytes, not characters.
json AuthService::updateProfile(const Caller& caller, const json& body) {
  if (!body.is_object()) throw ApiError("invalid-argument", "Expected a map");
  auto textOf = [&](const char* key, std::size_t limit) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (!it->is_string() || it->get_ref<const std::string&>().size() > limit) {
      throw ApiError("invalid-argument", std::string("\"") + key + "\" must be a text of at most " + std::to_string(limit) + " bytes");
    }
    return it->get<std::string>();
  };
  // Both fields are checked before the first write, so a bad photo address does not leave a
  // changed name behind.
  const auto name = textOf("displayName", 256);
  const auto photo = textOf("photoURL", 2048);
  // rfind with position 0 looks only at the start of the text, which makes it a prefix test.
  if (photo && !photo->empty() && photo->rfind("https://", 0) != 0 && photo->rfind("http://", 0) != 0) {
    throw ApiError("invalid-argument", "\"photoURL\" must be an http or https address");
  }
  std::lock_guard lock(mutex_);
  auto set = [&](const char* column, const std::string& value) {
    // A column name cannot be bound as a parameter, so it is joined into the statement. Only the
    // two literals below reach it; the user's text is bound.
    auto st = db_.prepare(std::string("UPDATE users SET ") + column + " = NULLIF(?2, '') WHERE uid = ?1");
    st.bind(1, caller.uid).bind(2, value);
    st.run();
  };
  if (name) set("display_name", *name);
  if (photo) set("photo_url", *photo);
  return userJson(caller.uid);
}

json AuthService::issueTestIdentity(const std::string& providerId, const std::string& email,
                                    const std::string& displayName) {
  if (!isOAuthProvider(providerId)) throw ApiError("invalid-argument", "Unknown identity provider");
  if (!plausibleEmail(email)) throw ApiError("invalid-email", "The e-mail address is badly formatted.");
  std::int64_t now = nowSeconds();
  // The subject is stable per provider and address, as a real provider's would be.
  std::string subject = sign(providerId + "\n" + lower(email)).substr(0, 24);
  // The identity lasts 600 seconds; from then on resolve refuses it as expired.
  json claims{{"iss", "tessivane-test-identity"}, {"aud", providerId}, {"tok", "idp"}, {"sub", subject},
              {"email", lower(email)}, {"name", displayName}, {"iat", now}, {"exp", now + 600}};
  // The access token is random and kept nowhere here; resolve reads only the id token.
  return json{{"providerId", providerId},
              {"idToken", makeJwt(claims)},
              {"accessToken", crypto::base64UrlEncode(crypto::randomBytes(16))}};
}

}  // namespace tess::backend
