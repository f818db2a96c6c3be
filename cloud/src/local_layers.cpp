// The in-process layers: each records what it receives in a JSON-lines file of the data folder.
#include "rest.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/app_check.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/crash_reporter.hpp"
#include "tess/cloud/json_lines.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/clock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

namespace tess::cloud {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Gives the wall-clock time in UTC with milliseconds. The count since the epoch is split in two:
// 1234 ms becomes second 1 and remainder 234, printed as 1970-01-01T00:00:01.234Z. The fixed
// widths make the stamps sort as text in time order.
std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions; the "Z" is true only
  // because gmtime_r filled the fields in UTC.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Returns two lowercase hex digits per byte, so randomHex(24) is 48 characters long.
std::string randomHex(std::size_t bytes) {
  std::random_device rd;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Keeps the low eight bits of each draw. A draw of 171 (0xab) gives index 10 for the high half
    // and 11 for the low half, which appends "ab".
    unsigned v = rd() & 0xff;
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// A value kept in a small file of the data folder (created on first use, mode 0600).
std::string keptValue(const std::optional<std::filesystem::path>& file, const std::function<std::string()>& make) {
  // Only the first line counts. A missing, unreadable or empty file falls through to make(), and
  // without a path a new value is made on each call, so callers that need a stable one must hold
  // on to it.
  if (file) {
    std::ifstream in(*file);
    std::string v;
    if (std::getline(in, v) && !v.empty()) return v;
  }
  std::string v = make();
  // The newline ends the line for getline above, which strips it again, so the value read back
  // equals the one returned here.
  if (file) detail::writePrivateFile(*file, v + "\n");
  return v;
}

// Resolves a file name inside the data folder and creates the folder on the way. No folder, or an
// empty path, gives nullopt, which the callers take as "keep nothing on disk".
std::optional<std::filesystem::path> in(const std::optional<std::filesystem::path>& dir, const char* name) {
  if (!dir || dir->empty()) return std::nullopt;
  std::filesystem::create_directories(*dir);
  return *dir / name;
}

// Falls back to a JsonLines without a file when there is no folder, so the layers can append
// without asking whether a data folder exists.
std::shared_ptr<JsonLines> linesIn(const std::optional<std::filesystem::path>& dir, const char* name) {
  auto file = in(dir, name);
  return file ? std::make_shared<JsonLines>(*file) : std::make_shared<JsonLines>();
}

// Goes through text to turn the insertion-ordered type into the plain one, so the keys of the
// result come out sorted and the order in which the caller added them is lost.
json toJson(const ordered_json& v) { return json::parse(v.dump()); }

}  // namespace

// ---- JsonLines --------------------------------------------------------------------------------

void JsonLines::append(json entry) {
  // The stamp goes in first and update() overwrites equal keys, so an entry that brings its own
  // "time" replaces it. The line is built before the lock, which then covers just the file and
  // memory_.
  json line{{"time", utcNow()}};
  line.update(entry);
  std::lock_guard lock(mutex_);
  if (file_) {
    // dump() without an indent escapes line breaks inside strings, so one entry stays on one line
    // of the file.
    std::string text = line.dump() + "\n";
    // The file is opened anew for each entry. O_APPEND puts the text at the current end,
    // O_NOFOLLOW refuses a symbolic link as the last path component, and a file created here is
    // readable by its owner alone. If the open fails, the entry is still kept in memory_.
    int fd = ::open(file_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (::write(fd, text.data(), text.size()) < 0) {
      }
      ::close(fd);
    }
  }
  memory_.push_back(std::move(line));
  // Bounds the copy in memory but not the file. The 10001st entry drops the oldest 5000 and leaves
  // 5001; cutting in blocks avoids shifting the whole vector on every append once it is full.
  if (memory_.size() > 10000) memory_.erase(memory_.begin(), memory_.begin() + 5000);
}

// Returns a copy taken under the lock, so the caller can walk it while other threads append. After
// a trim it holds just the newer entries, while the file keeps the earlier lines.
std::vector<json> JsonLines::entries() const {
  std::lock_guard lock(mutex_);
  return memory_;
}

// ---- App attestation ----------------------------------------------------------------------------

namespace {
// Hands out random tokens and caches the ordinary one for an hour. The log tells that a token was
// made but does not contain it.
class LocalAppCheck : public AppCheck {
 public:
  explicit LocalAppCheck(const std::filesystem::path& dir) : lines_(linesIn(dir, "app_check.jsonl")) {}
  Future<std::string> getToken(bool forceRefresh) override {
    auto now = std::chrono::steady_clock::now();
    // A new token is made on demand, on the first call, or once the hour is up; the exact moment
    // of expiry already counts as expired. The steady clock keeps a change of the system time from
    // stretching or cutting the hour. Calls served from the cache leave no line in the log.
    if (forceRefresh || token_.empty() || now >= expires_) {
      token_ = randomHex(24);
      expires_ = now + std::chrono::hours(1);
      lines_->append(json{{"op", "getToken"}, {"refreshed", true}});
    }
    return Future<std::string>::value(token_);
  }
  // Makes a separate token for each call and leaves token_ and expires_ alone, so it neither uses
  // up nor renews the cached one.
  Future<std::string> getLimitedUseToken() override {
    lines_->append(json{{"op", "getLimitedUseToken"}});
    return Future<std::string>::value(randomHex(24));
  }
  // The setting is only recorded; getToken() renews an expired token whatever was passed here.
  void setTokenAutoRefreshEnabled(bool enabled) override {
    lines_->append(json{{"op", "setTokenAutoRefreshEnabled"}, {"enabled", enabled}});
  }

 private:
  std::shared_ptr<JsonLines> lines_;
  std::string token_;
  std::chrono::steady_clock::time_point expires_{};
};
}  // namespace

std::shared_ptr<AppCheck> makeLocalAppCheck(const std::filesystem::path& dataDir) {
  return std::make_shared<LocalAppCheck>(dataDir);
}

// Counts the request before looking at failWith, so failed attempts show in `requests` too. The
// forceRefresh argument is ignored: the configured token comes back either way.
Future<std::string> FakeAppCheck::getToken(bool) {
  ++requests;
  if (failWith) return Future<std::string>::error(std::make_exception_ptr(CloudException("app-check", *failWith, "App attestation failed")));
  return Future<std::string>::value(token);
}
// Shares the counter, the configured failure and the token with getToken(), so a test sees both
// kinds of request in one number.
Future<std::string> FakeAppCheck::getLimitedUseToken() { return getToken(true); }

// ---- Crash reporter -------------------------------------------------------------------------------

namespace {
// The collection switch silences log() and recordError() only. User id, custom keys and the switch
// itself are recorded in either state.
class LocalCrashReporter : public CrashReporter {
 public:
  explicit LocalCrashReporter(const std::filesystem::path& dir) : lines_(linesIn(dir, "crash_reports.jsonl")) {}
  void setUserIdentifier(const std::string& id) override { lines_->append(json{{"op", "setUserIdentifier"}, {"id", id}}); }
  void log(const std::string& message) override {
    if (enabled_) lines_->append(json{{"op", "log"}, {"message", message}});
  }
  void setCustomKey(const std::string& key, const json& value) override {
    lines_->append(json{{"op", "setCustomKey"}, {"key", key}, {"value", value}});
  }
  // Completes normally even when collection is off and the report was dropped, so the caller
  // cannot tell the two cases apart from the result.
  Future<void> recordError(const ErrorReport& r) override {
    if (enabled_) {
      lines_->append(json{{"op", "recordError"}, {"exception", r.exception}, {"stack", r.stackTrace}, {"reason", r.reason},
                          {"information", r.information}, {"fatal", r.fatal}});
    }
    return Future<void>::value();
  }
  void setCollectionEnabled(bool enabled) override {
    enabled_ = enabled;
    lines_->append(json{{"op", "setCollectionEnabled"}, {"enabled", enabled}});
  }
  bool isCollectionEnabled() const override { return enabled_; }

 private:
  std::shared_ptr<JsonLines> lines_;
  // Lives in memory only: a new instance starts with collection on, whatever the previous one was
  // set to.
  bool enabled_ = true;
};

// Only logEvent() obeys the collection switch; changes of user, property and switch are recorded
// regardless. The current user id is held here so that each event line can carry it.
class LocalAnalytics : public Analytics {
 public:
  explicit LocalAnalytics(const std::filesystem::path& dir) : lines_(linesIn(dir, "analytics.jsonl")) {}
  Future<void> logEvent(const std::string& name, const ordered_json& parameters) override {
    // The user id is written as it stands at this moment, or as null before setUserId() and after
    // a reset, so earlier lines are not changed by a later sign-in.
    if (enabled_) lines_->append(json{{"op", "logEvent"}, {"name", name}, {"parameters", toJson(parameters)}, {"userId", userId_ ? json(*userId_) : json()}});
    return Future<void>::value();
  }
  // nullopt clears the user and is recorded as null, which keeps a sign-out visible in the log.
  Future<void> setUserId(const std::optional<std::string>& id) override {
    userId_ = id;
    lines_->append(json{{"op", "setUserId"}, {"id", id ? json(*id) : json()}});
    return Future<void>::value();
  }
  Future<void> setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
    lines_->append(json{{"op", "setUserProperty"}, {"name", name}, {"value", value ? json(*value) : json()}});
    return Future<void>::value();
  }
  Future<void> setAnalyticsCollectionEnabled(bool enabled) override {
    enabled_ = enabled;
    lines_->append(json{{"op", "setAnalyticsCollectionEnabled"}, {"enabled", enabled}});
    return Future<void>::value();
  }
  // Forgets the user id but leaves the collection switch and the lines already recorded as they
  // are.
  Future<void> resetAnalyticsData() override {
    userId_.reset();
    lines_->append(json{{"op", "resetAnalyticsData"}});
    return Future<void>::value();
  }

 private:
  std::shared_ptr<JsonLines> lines_;
  std::optional<std::string> userId_;
  bool enabled_ = true;
};
}  // namespace

std::shared_ptr<CrashReporter> makeLocalCrashReporter(const std::filesystem::path& dataDir) {
  return std::make_shared<LocalCrashReporter>(dataDir);
}
std::shared_ptr<Analytics> makeLocalAnalytics(const std::filesystem::path& dataDir) {
  return std::make_shared<LocalAnalytics>(dataDir);
}

// ---- Messaging ----------------------------------------------------------------------------------

namespace {
// An absent title or body becomes an explicit null, so each recorded message has the same five
// keys.
json messageJson(const RemoteMessage& m) {
  return json{{"messageId", m.messageId}, {"title", m.title ? json(*m.title) : json()},
              {"body", m.body ? json(*m.body) : json()}, {"data", m.data}, {"sentTime", m.sentTimeMs}};
}

// Serves both the local and the fake messaging. With a folder the token is random and survives a
// restart in its file; with a fixed token that one is used and no token file is read. Messages
// enter through deliver() and deliverOpened(), which record them and then pass them to the
// streams.
class LocalMessaging : public Messaging {
 public:
  LocalMessaging(std::optional<std::filesystem::path> dir, std::string fixedToken, std::optional<RemoteMessage> initial)
      : lines_(linesIn(dir, "messaging.jsonl")), tokenFile_(in(dir, "messaging-token")), fixedToken_(std::move(fixedToken)),
        initial_(std::move(initial)) {}
  Future<std::string> requestPermission() override {
    lines_->append(json{{"op", "requestPermission"}});
    return Future<std::string>::value("authorized");
  }
  Future<std::optional<std::string>> getToken() override {
    if (!token_) {
      // An empty fixedToken_ means "use the kept one". After deleteToken() this picks again: a new
      // random token in the first case, the same fixed one in the second.
      token_ = fixedToken_.empty() ? keptValue(tokenFile_, [] { return randomHex(32); }) : fixedToken_;
      // Runs whenever token_ was unset, so listeners also hear of a token that was merely read
      // back from the file, not just of a new one. Later calls find token_ set and announce
      // nothing.
      tokenRefresh_.add(*token_);
    }
    lines_->append(json{{"op", "getToken"}});
    return Future<std::optional<std::string>>::value(token_);
  }
  // Both copies have to go: if the file stayed, the next getToken() would read the old token back
  // through keptValue(). The error_code overload keeps a file that is missing or cannot be removed
  // from throwing.
  Future<void> deleteToken() override {
    token_.reset();
    if (tokenFile_) {
      std::error_code ec;
      std::filesystem::remove(*tokenFile_, ec);
    }
    lines_->append(json{{"op", "deleteToken"}});
    return Future<void>::value();
  }
  Stream<std::string> onTokenRefresh() override { return tokenRefresh_.stream(); }
  Stream<RemoteMessage> onMessage() override { return messages_.stream(); }
  Stream<RemoteMessage> onMessageOpenedApp() override { return opened_.stream(); }
  // Hands the message out once; a second call gets nullopt, so the app does not act twice on the
  // message that opened it.
  Future<std::optional<RemoteMessage>> getInitialMessage() override {
    auto m = initial_;
    initial_.reset();
    return Future<std::optional<RemoteMessage>>::value(m);
  }
  // The message is written to the log before the stream gets it, so its line comes ahead of
  // whatever a listener records in response.
  void deliver(const RemoteMessage& message) override {
    lines_->append(json{{"op", "message"}, {"message", messageJson(message)}});
    messages_.add(message);
  }
  void deliverOpened(const RemoteMessage& message) override {
    lines_->append(json{{"op", "messageOpenedApp"}, {"message", messageJson(message)}});
    opened_.add(message);
  }

 private:
  std::shared_ptr<JsonLines> lines_;
  std::optional<std::filesystem::path> tokenFile_;
  std::string fixedToken_;
  std::optional<RemoteMessage> initial_;
  std::optional<std::string> token_;
  StreamController<std::string> tokenRefresh_{true};
  StreamController<RemoteMessage> messages_{true};
  StreamController<RemoteMessage> opened_{true};
};

// Before start(), deep links are logged but held back; start() publishes the conversion data first
// and then the held links in order of arrival. The uid is chosen once and then stays the same for
// the life of the object.
class LocalAttribution : public Attribution {
 public:
  LocalAttribution(std::optional<std::filesystem::path> dir, std::string fixedUid)
      : lines_(linesIn(dir, "attribution.jsonl")), uidFile_(in(dir, "attribution-id")), fixedUid_(std::move(fixedUid)) {}
  Future<void> start() override {
    // Set before the held links are replayed, so a link delivered by a callback during the replay
    // goes straight to the stream instead of into held_, which has already been emptied.
    started_ = true;
    lines_->append(json{{"op", "start"}});
    // Must come before uid(), since uid() creates the file that is tested here; the other way
    // round, a first launch with a data folder would report false. Without a folder there is no
    // file to find and the value is true each time.
    conversion_.add(json{{"af_status", "Organic"}, {"is_first_launch", !uidFile_ || !std::filesystem::exists(*uidFile_)}});
    uid();
    // The links that came before the start (the one that opened the app) reach the callbacks
    // registered by now.
    for (auto& link : std::exchange(held_, {})) deepLinks_.add(link);
    return Future<void>::value();
  }
  void setCustomerUserId(const std::string& id) override { lines_->append(json{{"op", "setCustomerUserId"}, {"id", id}}); }
  void setUserEmails(const std::vector<std::string>& emails) override {
    lines_->append(json{{"op", "setUserEmails"}, {"emails", emails}});
  }
  // The event is recorded in any case; the result tells whether start() had been called, so an
  // event logged too early yields false.
  Future<bool> logEvent(const std::string& name, const ordered_json& values) override {
    lines_->append(json{{"op", "logEvent"}, {"name", name}, {"values", toJson(values)}});
    return Future<bool>::value(started_);
  }
  Future<std::string> getUid() override { return Future<std::string>::value(uid()); }
  Stream<json> onDeepLink() override { return deepLinks_.stream(); }
  Stream<json> onInstallConversionData() override { return conversion_.stream(); }
  // The link is logged on arrival, even if it has to wait in held_ until start().
  void deliverDeepLink(const json& link) override {
    lines_->append(json{{"op", "deepLink"}, {"link", link}});
    if (started_) deepLinks_.add(link);
    else held_.push_back(link);
  }

 private:
  std::string uid() {
    // Chosen on first use: a fixed uid wins and never touches the file, otherwise the kept one is
    // read or created. An empty uid_ stands for "not chosen yet".
    if (uid_.empty()) uid_ = fixedUid_.empty() ? keptValue(uidFile_, [] { return randomHex(16); }) : fixedUid_;
    return uid_;
  }
  std::shared_ptr<JsonLines> lines_;
  std::optional<std::filesystem::path> uidFile_;
  std::string fixedUid_, uid_;
  bool started_ = false;
  std::vector<json> held_;
  StreamController<json> deepLinks_{true};
  StreamController<json> conversion_{true};
};
}  // namespace

std::shared_ptr<Messaging> makeLocalMessaging(const std::filesystem::path& dataDir) {
  // The empty token makes getToken() use the one kept in the data folder.
  return std::make_shared<LocalMessaging>(dataDir, "", std::nullopt);
}
std::shared_ptr<Messaging> makeFakeMessaging(std::string token, std::optional<RemoteMessage> initialMessage) {
  // With no folder the log stays in memory and nothing is kept on disk. An empty token here leads
  // to a random one, held until deleteToken().
  return std::make_shared<LocalMessaging>(std::nullopt, std::move(token), std::move(initialMessage));
}
std::shared_ptr<Attribution> makeLocalAttribution(const std::filesystem::path& dataDir) {
  return std::make_shared<LocalAttribution>(dataDir, "");
}
std::shared_ptr<Attribution> makeFakeAttribution(std::string uid) {
  // As with the fake messaging, no folder means no files; the given uid is returned as it is
  // unless it is empty, in which case a random one is made.
  return std::make_shared<LocalAttribution>(std::nullopt, std::move(uid));
}

// ---- Product analytics ----------------------------------------------------------------------------

namespace {
// Events go to the local log, while feature flags are fetched from the back end through app_.
// reloadFeatureFlags() calls shared_from_this(), so an instance must be owned by a shared_ptr.
class LocalProductAnalytics : public ProductAnalytics, public std::enable_shared_from_this<LocalProductAnalytics> {
 public:
  // An empty dataDir is turned into nullopt, so the log stays in memory and each instance gets a
  // new anonymous id instead of the kept one.
  explicit LocalProductAnalytics(CloudApp& app)
      : app_(app),
        lines_(linesIn(app.options().dataDir.empty() ? std::nullopt : std::optional(app.options().dataDir), "product_analytics.jsonl")),
        idFile_(in(app.options().dataDir.empty() ? std::nullopt : std::optional(app.options().dataDir), "product-analytics-id")) {
    // Anonymous ids have the shape the analytics service expects of them: a v4 UUID.
    distinctId_ = keptValue(idFile_, [] { return Uuid::v4(); });
  }
  Future<void> capture(const std::string& event, const ordered_json& properties) override {
    // A "$screen" event is dropped without an error; screen views are recorded by screen() alone.
    if (event == "$screen") return Future<void>::value();
    // Works on a copy, so the event's own properties do not leak into the registered ones. On
    // equal keys the event wins: a registered "plan": "a" and an event's "plan": "b" are recorded
    // as "b".
    json props = superProperties_;
    props.update(toJson(properties));
    lines_->append(json{{"op", "capture"}, {"event", event}, {"distinct_id", distinctId_}, {"properties", props}});
    return Future<void>::value();
  }
  Future<void> screen(const std::string& name, const ordered_json& properties) override {
    lines_->append(json{{"op", "screen"}, {"name", name}, {"distinct_id", distinctId_}, {"properties", toJson(properties)}});
    return Future<void>::value();
  }
  Future<void> identify(const std::string& distinctId, const ordered_json& set, const ordered_json& setOnce) override {
    // Taken before the id is overwritten, so the line ties the earlier events to the new id. The
    // change is in memory only: the id file still holds the anonymous id, and a new instance
    // starts from that.
    std::string previous = distinctId_;
    distinctId_ = distinctId;
    lines_->append(json{{"op", "identify"}, {"distinct_id", distinctId}, {"previous_distinct_id", previous},
                        {"$set", toJson(set)}, {"$set_once", toJson(setOnce)}});
    return Future<void>::value();
  }
  Future<void> setPersonProperties(const ordered_json& set, const ordered_json& setOnce) override {
    lines_->append(json{{"op", "setPersonProperties"}, {"distinct_id", distinctId_}, {"$set", toJson(set)}, {"$set_once", toJson(setOnce)}});
    return Future<void>::value();
  }
  Future<void> alias(const std::string& alias) override {
    lines_->append(json{{"op", "alias"}, {"distinct_id", distinctId_}, {"alias", alias}});
    return Future<void>::value();
  }
  // Starts over as a new anonymous person. The new id replaces the one in the file, or the next
  // instance would go back to the old one. The loaded flags stay until the next reload.
  Future<void> reset() override {
    distinctId_ = Uuid::v4();
    if (idFile_) detail::writePrivateFile(*idFile_, distinctId_ + "\n");
    superProperties_ = json::object();
    lines_->append(json{{"op", "reset"}, {"distinct_id", distinctId_}});
    return Future<void>::value();
  }
  // Changes the set that capture() merges into later events. It is neither logged nor kept on
  // disk, and screen() and captureException() do not add it.
  Future<void> registerProperty(const std::string& key, const json& value) override {
    superProperties_[key] = value;
    return Future<void>::value();
  }
  Future<void> unregisterProperty(const std::string& key) override {
    superProperties_.erase(key);
    return Future<void>::value();
  }
  Future<void> captureException(const std::string& type, const std::string& message, const ordered_json& properties) override {
    lines_->append(json{{"op", "captureException"}, {"distinct_id", distinctId_}, {"type", type}, {"message", message},
                        {"properties", toJson(properties)}});
    return Future<void>::value();
  }
  // Has nothing to do, because each call above has already appended its line when it returns.
  Future<void> flush() override { return Future<void>::value(); }
  std::string distinctId() const override { return distinctId_; }
  // An unknown key, or a call before the first reload, gives null rather than an exception;
  // isFeatureEnabled() counts that as off.
  json getFeatureFlag(const std::string& key) const override { return flags_.value(key, json()); }
  json getFeatureFlagPayload(const std::string& key) const override { return payloads_.value(key, json()); }
  bool isFeatureEnabled(const std::string& key) const override {
    json v = getFeatureFlag(key);
    // A flag is on when it is true or names a variant: true and "blue" are on, while false, an
    // empty string, null and numbers are off.
    return (v.is_boolean() && v.get<bool>()) || (v.is_string() && !v.get<std::string>().empty());
  }
  Future<void> reloadFeatureFlags() override {
    // Held in the coroutine so the object outlives the wait for the reply, even if the caller lets
    // go of it. This is why the code after the co_await goes through self.
    auto self = shared_from_this();
    detail::RestReply r;
    try {
      r = co_await detail::requestJson(self->app_, "GET", "/flags", std::nullopt, "", std::chrono::seconds(10));
    } catch (const HttpException& e) {
      // Callers meet a CloudException for transport failures as for bad replies, told apart by the
      // code "network-error" or "bad-response".
      throw CloudException("product-analytics", "network-error", e.what());
    }
    // Thrown before anything is assigned, so a failed reload leaves the previous flags and
    // payloads in use.
    if (!r.ok() || !r.body.is_object()) throw CloudException("product-analytics", "bad-response", "Flags could not be loaded");
    // A good reply replaces both sets as a whole: a flag missing from it is gone, and a missing
    // "flags" or "payloads" key empties that set.
    self->flags_ = r.body.value("flags", json::object());
    self->payloads_ = r.body.value("payloads", json::object());
    self->lines_->append(json{{"op", "flagsLoaded"}, {"count", self->flags_.size()}});
    // Comes last, so a listener that asks for a payload finds the one that belongs to the new
    // flags.
    self->loaded_.add(self->flags_);
  }
  Stream<json> onFeatureFlags() override { return loaded_.stream(); }

 private:
  // Held by reference: the app must outlive this object and a reload still under way.
  CloudApp& app_;
  std::shared_ptr<JsonLines> lines_;
  std::optional<std::filesystem::path> idFile_;
  std::string distinctId_;
  json superProperties_ = json::object();
  json flags_ = json::object();
  json payloads_ = json::object();
  StreamController<json> loaded_{true};
};
}  // namespace

std::shared_ptr<ProductAnalytics> makeLocalProductAnalytics(CloudApp& app) {
  return std::make_shared<LocalProductAnalytics>(app);
}

// The fake stores events in order for a test to inspect. It drops "$screen" like the local layer,
// but leaves the registered properties out of the event.
Future<void> FakeProductAnalytics::capture(const std::string& event, const ordered_json& properties) {
  if (event != "$screen") events.push_back(Event{event, properties});
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::screen(const std::string& name, const ordered_json& properties) {
  // The name becomes part of the event, so a screen called Home is found as "$screen:Home".
  events.push_back(Event{"$screen:" + name, properties});
  return Future<void>::value();
}
// The new id is not part of the stored event; it is kept in distinctId_ alone.
Future<void> FakeProductAnalytics::identify(const std::string& distinctId, const ordered_json& set, const ordered_json& setOnce) {
  distinctId_ = distinctId;
  events.push_back(Event{"$identify", ordered_json{{"$set", set}, {"$set_once", setOnce}}});
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::setPersonProperties(const ordered_json& set, const ordered_json& setOnce) {
  events.push_back(Event{"$set", ordered_json{{"$set", set}, {"$set_once", setOnce}}});
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::alias(const std::string& a) {
  events.push_back(Event{"$create_alias", ordered_json{{"alias", a}}});
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::reset() {
  // Built from the number of events before "$reset" is added: after three events the id is
  // "anonymous-fake-3". The "$reset" itself raises the count, so the next reset gives a different
  // id as long as the list is not cleared.
  distinctId_ = "anonymous-fake-" + std::to_string(events.size());
  superProperties = json::object();
  events.push_back(Event{"$reset", ordered_json::object()});
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::registerProperty(const std::string& key, const json& value) {
  superProperties[key] = value;
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::unregisterProperty(const std::string& key) {
  superProperties.erase(key);
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::captureException(const std::string& type, const std::string& message, const ordered_json& properties) {
  ordered_json p = properties;
  // Set after the copy, so the type and message given as arguments win over properties of the same
  // name.
  p["$exception_type"] = type;
  p["$exception_message"] = message;
  events.push_back(Event{"$exception", p});
  return Future<void>::value();
}
Future<void> FakeProductAnalytics::flush() { return Future<void>::value(); }
json FakeProductAnalytics::getFeatureFlag(const std::string& key) const { return flags_.value(key, json()); }
json FakeProductAnalytics::getFeatureFlagPayload(const std::string& key) const { return payloads_.value(key, json()); }
// Follows the same rule as the local layer, so a test sees a flag on or off as the app would.
bool FakeProductAnalytics::isFeatureEnabled(const std::string& key) const {
  json v = getFeatureFlag(key);
  return (v.is_boolean() && v.get<bool>()) || (v.is_string() && !v.get<std::string>().empty());
}
// Makes remoteFlags and remotePayloads current, so a test's change to them stays unseen until a
// reload. The attempt is counted even if it fails, and a failure leaves the earlier flags in
// place.
Future<void> FakeProductAnalytics::reloadFeatureFlags() {
  ++reloads;
  if (failReload) return Future<void>::error(std::make_exception_ptr(CloudException("product-analytics", "network-error", "offline")));
  flags_ = remoteFlags;
  payloads_ = remotePayloads;
  flagsLoaded_.add(flags_);
  return Future<void>::value();
}

}  // namespace tess::cloud
