/*
 * Registers the device for push messages, receives them and turns taps into navigation. A periodic
 * fetch takes waiting messages from the back end: in the foreground they go to the messaging port,
 * otherwise they are shown by the device and stored in preferences, to be logged at the next start
 * or resume. Received and tapped messages meet in one routing step, which opens a destination only
 * for taps. Token syncs, fetches and flushes are coroutines that hold the service alive while they
 * wait, and share flags that tell the next round whether to register again.
 */
#include "tess/app/features/notifications/push_notification_service.hpp"

#include <stdexcept>
#include <utility>

#include <cstdio>
#include <ctime>

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/notification_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::app {

using json = nlohmann::json;

namespace {

void log(const std::string& line) { devLog(line, "NotificationService"); }

// The message as the analytics builders take it.
nlohmann::ordered_json messageMap(const cloud::RemoteMessage& m) {
  // The notification part is present when the message has a title or a body; the one that is
  // missing becomes an empty text.
  nlohmann::ordered_json out;
  out["data"] = m.data;
  out["messageId"] = m.messageId;
  if (m.title || m.body) out["notification"] = {{"title", m.title.value_or("")}, {"body", m.body.value_or("")}};
  out["sentTime"] = m.sentTimeMs;
  return out;
}

// A message as the back end or the device hands it over; none without an id.
std::optional<cloud::RemoteMessage> messageOf(const json& j) {
  // Each field is tested for its type before it is read, because get() throws on a mismatch. A
  // field of the wrong type is treated as absent, and without a usable id the whole message is
  // refused.
  if (!j.is_object()) return std::nullopt;
  cloud::RemoteMessage m;
  if (auto id = j.find("messageId"); id != j.end() && id->is_string()) m.messageId = id->get<std::string>();
  if (m.messageId.empty()) return std::nullopt;
  if (auto t = j.find("title"); t != j.end() && t->is_string()) m.title = t->get<std::string>();
  if (auto b = j.find("body"); b != j.end() && b->is_string()) m.body = b->get<std::string>();
  if (auto d = j.find("data"); d != j.end() && d->is_object()) m.data = *d;
  if (auto s = j.find("sentTime"); s != j.end() && s->is_number_integer()) m.sentTimeMs = s->get<std::int64_t>();
  return m;
}

// A moment as an ISO-8601 text in UTC with milliseconds.
std::string isoOf(std::int64_t ms) {
  // The division gives whole seconds and the remainder the milliseconds: 1500 becomes 1 and 500,
  // printed as 1970-01-01T00:00:01.500Z.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return out;
}

// A missing key and a value that is not a string both give an empty text, which the routing treats
// as not set.
std::string textOf(const json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Stops the timer and the subscriptions. Their callbacks hold weak references, so one that still
// arrives finds no service and returns.
PushNotificationService::~PushNotificationService() {
  if (poller_) poller_->cancel();
  if (received_) received_->cancel().ignore();
  if (opened_) opened_->cancel().ignore();
  if (tokenRefresh_) tokenRefresh_->cancel().ignore();
}

// Subscribes before anything is awaited, then handles the launch message and early taps, syncs the
// token, flushes stored deliveries and starts the poller last.
Future<void> PushNotificationService::initialize(Duration poll) {
  auto self = shared_from_this();
  // An existing subscription marks the service as started, so a second call does nothing.
  if (!self->ports_.messaging || self->received_) co_return;
  // The service owns the subscriptions and the timer, so callbacks holding a strong reference
  // would keep it alive forever and its destructor would not run.
  std::weak_ptr<PushNotificationService> weak = self;
  self->received_ = self->ports_.messaging->onMessage().listen([weak](cloud::RemoteMessage m) {
    auto s = weak.lock();
    if (!s) return;
    if (s->ports_.logEvent) s->ports_.logEvent(NotificationEvents::notificationReceived(messageMap(m), NotificationSource::foreground));
    s->route(m, false);
  });
  self->opened_ = self->ports_.messaging->onMessageOpenedApp().listen([weak](cloud::RemoteMessage m) {
    auto s = weak.lock();
    if (!s) return;
    if (s->ports_.logEvent) s->ports_.logEvent(NotificationEvents::notificationPressed(messageMap(m), NotificationSource::background));
    s->route(m, true);
  });
  // A new token from the push service goes to the user of the last sync, when there was one.
  self->tokenRefresh_ = self->ports_.messaging->onTokenRefresh().listen([weak](std::string token) {
    auto s = weak.lock();
    if (!s) return;
    // Signed out since: the user is forgotten, nothing is written.
    if (s->ports_.userId && !s->ports_.userId()) s->syncedUser_.reset();
    // A sync under way writes the token it is given.
    if (!s->syncedUser_ || s->syncing_ > 0 || token == s->writingToken_) return;
    // The token is already known here, so it is written directly instead of being asked for again.
    s->writeToken(*s->syncedUser_, std::move(token)).ignore();
  });
  if (self->ports_.watchResume)
    self->resumeWatch_ = self->ports_.watchResume([weak] {
      if (auto s = weak.lock()) s->flushBackgroundDeliveries().ignore();
    });
  // The message whose tap launched the app does not come through the streams above; it is fetched
  // once and handled as a tap.
  auto initial = self->ports_.messaging->getInitialMessage();
  if (auto launched = co_await initial) {
    if (self->ports_.logEvent)
      self->ports_.logEvent(NotificationEvents::notificationPressed(messageMap(*launched), NotificationSource::terminated));
    self->route(*launched, true);
  }
  // Taps that came while the service was starting are opened now, in their order.
  for (const auto& tapped : std::exchange(self->earlyTaps_, {})) self->handleTap(tapped);
  // A failed sync, as when offline, is logged and does not keep the flush and the poller from
  // starting.
  try {
    auto syncing = self->syncToken();
    co_await syncing;
  } catch (...) {
    log("Push token not registered: " + exceptionMessage(std::current_exception()));
  }
  auto flushing = self->flushBackgroundDeliveries();
  co_await flushing;
  self->poller_.emplace(Timer::periodic(poll, [weak](Timer&) {
    // A tick during a running fetch returns at once, so a slow round does not pile up others
    // behind it.
    if (auto s = weak.lock()) s->fetch().ignore();
  }));
}

Future<void> PushNotificationService::syncToken() {
  auto self = shared_from_this();
  if (!self->ports_.messaging || (self->ports_.signedIn && !self->ports_.signedIn())) co_return;
  // Without a userId port the user is an empty text: the device is still registered for pushes,
  // but writeToken() skips the per-user store. A port that returns no user ends the sync.
  const auto user = self->ports_.userId ? self->ports_.userId() : std::optional<std::string>(std::string());
  if (!user) co_return;
  auto syncing = self->syncTokenFor(*user);
  co_await syncing;
}

// Returns whether a token was available. An error while getting or registering it is passed on to
// the caller.
Future<bool> PushNotificationService::syncTokenFor(std::string userId) {
  auto self = shared_from_this();
  // Remembered before the first wait, since the refresh listener writes new tokens for this user
  // and fetch() compares it with the current one.
  self->syncedUser_ = userId;
  if (!self->ports_.messaging) co_return false;
  // A counter and not a flag, because syncs may overlap; the refresh listener stays out until the
  // last one is done.
  ++self->syncing_;
  std::optional<std::string> token;
  try {
    auto getting = self->ports_.messaging->getToken();
    token = co_await getting;
    if (token) {
      // Kept after the sync as well, so a refresh event that repeats this token does not write it
      // a second time.
      self->writingToken_ = *token;
      auto writing = self->writeToken(std::move(userId), *token);
      co_await writing;
    }
  } catch (...) {
    // The count has to drop on this way out too, or the refresh listener would ignore later
    // tokens.
    --self->syncing_;
    throw;
  }
  --self->syncing_;
  if (!token) log("No push token yet, skipping its sync");
  co_return token.has_value();
}

Future<void> PushNotificationService::writeToken(std::string userId, std::string token) {
  auto self = shared_from_this();
  // The push stand-in addresses devices by the token it was given.
  if (self->ports_.call) {
    // Not registered (offline, say): the next fetch tries again.
    self->registrationLost_ = true;
    auto registering = self->ports_.call("registerPushToken", json{{"token", token}});
    co_await registering;
    // Set only after the back end accepted the token, as fetch() uses it as the address to take
    // messages from.
    self->registeredToken_ = token;
    self->registrationLost_ = false;
  }
  if (self->ports_.writeToken && !userId.empty()) {
    // Unlike a failed registration, a failure in the per-user store is reported and swallowed:
    // messages can still be fetched with the registered token.
    try {
      auto writing = self->ports_.writeToken(userId, token);
      co_await writing;
    } catch (...) {
      recordError(std::current_exception(), StackTrace{}, "FcmTokenRepository.updateFcmToken", nlohmann::ordered_json{{"userId", userId}});
    }
  }
}

// Makes up to five tries with a second's wait after each, for a push service that has no token
// yet. An exception is not retried and ends the loop.
Future<void> PushNotificationService::syncTokenForCurrentUser() {
  auto self = shared_from_this();
  // A missing userId port means no user here, so nothing is done, unlike in syncToken().
  const auto user = self->ports_.userId ? self->ports_.userId() : std::optional<std::string>();
  if (!user) co_return;
  const auto delay = self->ports_.delay ? self->ports_.delay : [](Duration d) { return Future<void>::delayed(d); };
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto syncing = self->syncTokenFor(*user);
    if (co_await syncing) co_return;
    auto waiting = delay(std::chrono::seconds(1));
    co_await waiting;
  }
}

Future<void> PushNotificationService::recordBackgroundDelivery(const cloud::RemoteMessage& message) {
  auto self = shared_from_this();
  if (!self->ports_.prefs) co_return;
  try {
    // A message without a send time is stored with the current time instead of 1970.
    const std::int64_t sent = message.sentTimeMs > 0 ? message.sentTimeMs
                                                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::current().nowUtc().time_since_epoch())
                                                           .count();
    // Uses the same keys as messageMap(), so the flush can hand the entry to the same event
    // builder; the time is a text here, not a number.
    json entry{{"data", message.data.is_object() ? message.data : json::object()},
               {"messageId", message.messageId.empty() ? json(nullptr) : json(message.messageId)},
               {"sentTime", isoOf(sent)}};
    auto list = self->ports_.prefs->getStringList(pendingDeliveriesKey).value_or(PreferencesStore::StringList{});
    list.push_back(entry.dump());
    // Drops entries from the front, where the oldest are: one entry over the limit removes exactly
    // one, and the newest stay.
    if (list.size() > maxPendingDeliveries) list.erase(list.begin(), list.end() - maxPendingDeliveries);
    auto writing = self->ports_.prefs->setStringList(pendingDeliveriesKey, std::move(list));
    co_await writing;
  } catch (...) {
    // The error ends here so that the loop in fetch() goes on with the messages after this one.
    log("Failed to record background notification delivery");
  }
}

Future<void> PushNotificationService::flushBackgroundDeliveries() {
  auto self = shared_from_this();
  if (self->flushing_ || !self->ports_.prefs) co_return;
  // Start and resume can both ask for a flush. The flag is set before the wait, so a second call
  // cannot read the same list before it is removed.
  self->flushing_ = true;
  try {
    auto list = self->ports_.prefs->getStringList(pendingDeliveriesKey).value_or(PreferencesStore::StringList{});
    if (!list.empty()) {
      // Removed before anything is logged: each delivery is logged once.
      auto removing = self->ports_.prefs->remove(pendingDeliveriesKey);
      co_await removing;
      for (const auto& text : list) {
        // With exceptions switched off, a damaged text gives a discarded value, which is not an
        // object and is skipped without losing the other entries.
        const auto entry = nlohmann::ordered_json::parse(text, nullptr, false);
        if (!entry.is_object()) continue;
        if (self->ports_.logEvent) self->ports_.logEvent(NotificationEvents::notificationReceived(entry, NotificationSource::background));
      }
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Failed to flush background notification deliveries");
  }
  // Reached after errors as well, since the catch block does not rethrow; otherwise no later flush
  // would run.
  self->flushing_ = false;
}

// One polling round: registers the device again if needed, takes the waiting messages and hands
// each one to the app or to the device.
Future<void> PushNotificationService::fetch() {
  auto self = shared_from_this();
  if (self->fetching_ || !self->ports_.call || (self->ports_.signedIn && !self->ports_.signedIn())) co_return;
  self->fetching_ = true;
  try {
    // A user who signed in since (or another user) registers this device first.
    const auto user = self->ports_.userId ? self->ports_.userId() : std::optional<std::string>();
    if (self->registrationLost_ || (user && user != self->syncedUser_)) {
      // Cleared before the sync because writeToken() sets it again and clears it only on success,
      // so a failed registration is tried again in a later round.
      self->registrationLost_ = false;
      auto syncing = self->syncToken();
      co_await syncing;
    }
    // Only writeToken() sets this token, and the paths leading there have a messaging port, which
    // is why the port is used below without a test.
    if (self->registeredToken_) {
      auto taking = self->ports_.call("takePushMessages", json{{"token", *self->registeredToken_}});
      const json answer = co_await taking;
      // An answer that is not an object, or has no messages, counts as an empty list.
      const json messages = answer.is_object() ? answer.value("messages", json::array()) : json::array();
      for (const json& j : messages) {
        auto m = messageOf(j);
        if (!m) continue;
        // In use, the app receives it without a banner (pushes in the foreground only sound);
        // away, the device shows it and the background handler records it.
        if (!self->ports_.inForeground || self->ports_.inForeground()) {
          self->ports_.messaging->deliver(*m);
          continue;
        }
        if (self->ports_.showOnDevice) {
          // The payload carries the whole message under the keys messageOf() reads, so handleTap()
          // can rebuild it from the tapped notification.
          self->ports_.showOnDevice(m->messageId, m->title.value_or(""), m->body.value_or(""),
                                    json{{"messageId", m->messageId}, {"title", m->title.value_or("")},
                                         {"body", m->body.value_or("")}, {"data", m->data}});
        }
        auto recording = self->recordBackgroundDelivery(*m);
        // Awaited message by message, because recording reads the stored list, appends and writes
        // it back; two at once could lose an entry.
        co_await recording;
      }
    }
  } catch (...) {
    // The token may belong to another user now: register again on the next round.
    self->registeredToken_.reset();
    // With the same user still signed in, this flag is what makes the next round register;
    // dropping the token alone would just skip the fetch.
    self->registrationLost_ = true;
    log("Push messages not fetched: " + exceptionMessage(std::current_exception()));
  }
  self->fetching_ = false;
}

void PushNotificationService::handleTap(const json& payload) {
  auto m = messageOf(payload);
  if (!m || !ports_.messaging) return;
  // Without the subscription nobody listens for opened messages yet, so the tap is kept for
  // initialize() to replay.
  if (!opened_) {
    earlyTaps_.push_back(payload);
    return;
  }
  ports_.messaging->deliverOpened(*m);
}

// Data without a note goes to the notificationData port, tapped or not. Data with a note leads to
// navigation, and only when it is marked as opened.
void PushNotificationService::route(const cloud::RemoteMessage& message, bool opened) {
  json data = message.data.is_object() ? message.data : json::object();
  // Written as the text "true" and not as a boolean, since textOf() reads strings only and the
  // check below compares with that text.
  if (opened) data["isFromNotificationOpen"] = "true";
  if (!data.contains("noteId")) {
    if (ports_.notificationData) ports_.notificationData(data);
    return;
  }
  const std::string noteId = textOf(data, "noteId");
  // A note message that arrives while the app is in use stops here, so the user is not moved away
  // from the current screen.
  if (noteId.empty() || textOf(data, "isFromNotificationOpen") != "true") return;
  const std::string destination = textOf(data, "destination");
  std::function<void()> arrived;
  // The arrival event is handed on as a callback because navigation may have to wait for the
  // navigator; it captures copies and does not depend on the message or the service.
  if (destination.find("/note/") != std::string::npos && ports_.logEvent)
    arrived = [log = ports_.logEvent, noteId] { log(NoteEvents::noteDetailArrived(noteId, NoteDetailArrivalSource::notificationTap)); };
  handleNotificationNavigation(destination, std::move(arrived));
}

// Returns true when the destination was opened or its opening is waiting for the navigator, and
// false when it was refused. The arrived callback runs after the navigation and not at all on a
// refusal.
bool PushNotificationService::handleNotificationNavigation(const std::string& destination, std::function<void()> arrived) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the scheme appearing later in the text does not count.
  if (destination.rfind("tessivane://", 0) != 0) return false;
  const auto link = AppLink::parse(destination);
  if (!link) return false;
  // Checked before the wait for the navigator, so a blocked path is refused at once and is not
  // queued.
  if (blockedRouteForPath(link->path)) return false;
  if (!ports_.go) return false;
  if (ports_.navigatorMounted && !ports_.navigatorMounted()) {
    if (!ports_.waitForNavigator) return false;
    // The app is starting: the tap is followed once its navigator is there.
    std::weak_ptr<PushNotificationService> weak = weak_from_this();
    // The path is copied into the callback because the parsed link is gone by the time the
    // navigator appears, and the weak reference lets the service end during the wait.
    ports_.waitForNavigator()
        .then([weak, path = link->path, arrived](bool mounted) {
          auto s = weak.lock();
          if (!s || !mounted) {
            log("Notification destination not opened: no navigator");
            return;
          }
          s->ports_.go(path);
          if (arrived) arrived();
        })
        .catchError([](std::exception_ptr) {})
        .ignore();
    // The tap is accepted but not yet followed; if no navigator appears, that is only logged.
    return true;
  }
  ports_.go(link->path);
  if (arrived) arrived();
  return true;
}

// The app builds the service with its ports; a container that does not fails here.
const Provider<std::shared_ptr<PushNotificationService>> pushNotificationServiceProvider(
    [](Ref&) -> std::shared_ptr<PushNotificationService> { throw std::logic_error("pushNotificationServiceProvider has no binding in this container"); },
    {.name = "pushNotificationServiceProvider"});

}  // namespace tess::app
