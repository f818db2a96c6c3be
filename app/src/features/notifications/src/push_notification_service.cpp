#include "tess/app/features/notifications/push_notification_service.hpp"

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/notification_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::app {

using json = nlohmann::json;

namespace {

void log(const std::string& line) { devLog(line, "NotificationService"); }

// The message as the analytics builders take it.
nlohmann::ordered_json messageMap(const cloud::RemoteMessage& m) {
  nlohmann::ordered_json out;
  out["data"] = m.data;
  out["messageId"] = m.messageId;
  if (m.title || m.body) out["notification"] = {{"title", m.title.value_or("")}, {"body", m.body.value_or("")}};
  out["sentTime"] = m.sentTimeMs;
  return out;
}

// A message as the back end or the device hands it over; none without an id.
std::optional<cloud::RemoteMessage> messageOf(const json& j) {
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

std::string textOf(const json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

PushNotificationService::~PushNotificationService() {
  if (poller_) poller_->cancel();
  if (received_) received_->cancel().ignore();
  if (opened_) opened_->cancel().ignore();
}

Future<void> PushNotificationService::initialize(Duration poll) {
  auto self = shared_from_this();
  if (!self->ports_.messaging || self->received_) co_return;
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
  auto initial = self->ports_.messaging->getInitialMessage();
  if (auto launched = co_await initial) {
    if (self->ports_.logEvent)
      self->ports_.logEvent(NotificationEvents::notificationPressed(messageMap(*launched), NotificationSource::terminated));
    self->route(*launched, true);
  }
  try {
    auto syncing = self->syncToken();
    co_await syncing;
  } catch (...) {
    log("Push token not registered: " + exceptionMessage(std::current_exception()));
  }
  self->poller_.emplace(Timer::periodic(poll, [weak](Timer&) {
    if (auto s = weak.lock()) s->fetch().ignore();
  }));
}

Future<void> PushNotificationService::syncToken() {
  auto self = shared_from_this();
  if (!self->ports_.messaging || !self->ports_.call || (self->ports_.signedIn && !self->ports_.signedIn())) co_return;
  auto getting = self->ports_.messaging->getToken();
  const auto token = co_await getting;
  if (!token) co_return;
  auto registering = self->ports_.call("registerPushToken", json{{"token", *token}});
  co_await registering;
  self->registeredToken_ = token;
}

Future<void> PushNotificationService::fetch() {
  auto self = shared_from_this();
  if (self->fetching_ || !self->ports_.call || (self->ports_.signedIn && !self->ports_.signedIn())) co_return;
  self->fetching_ = true;
  try {
    // A user who signed in since (or another user) registers this device first.
    if (!self->registeredToken_) {
      auto syncing = self->syncToken();
      co_await syncing;
    }
    if (self->registeredToken_) {
      auto taking = self->ports_.call("takePushMessages", json{{"token", *self->registeredToken_}});
      const json answer = co_await taking;
      const json messages = answer.is_object() ? answer.value("messages", json::array()) : json::array();
      for (const json& j : messages) {
        auto m = messageOf(j);
        if (!m) continue;
        if (self->ports_.showOnDevice) {
          self->ports_.showOnDevice(m->messageId, m->title.value_or(""), m->body.value_or(""),
                                    json{{"messageId", m->messageId}, {"title", m->title.value_or("")},
                                         {"body", m->body.value_or("")}, {"data", m->data}});
        }
        self->ports_.messaging->deliver(*m);
      }
    }
  } catch (...) {
    // The token may belong to another user now: register again on the next round.
    self->registeredToken_.reset();
    log("Push messages not fetched: " + exceptionMessage(std::current_exception()));
  }
  self->fetching_ = false;
}

void PushNotificationService::handleTap(const json& payload) {
  auto m = messageOf(payload);
  if (!m || !ports_.messaging) return;
  ports_.messaging->deliverOpened(*m);
}

void PushNotificationService::route(const cloud::RemoteMessage& message, bool opened) {
  json data = message.data.is_object() ? message.data : json::object();
  if (opened) data["isFromNotificationOpen"] = "true";
  if (!data.contains("noteId")) {
    if (ports_.notificationData) ports_.notificationData(data);
    return;
  }
  const std::string noteId = textOf(data, "noteId");
  if (noteId.empty() || textOf(data, "isFromNotificationOpen") != "true") return;
  const std::string destination = textOf(data, "destination");
  if (handleNotificationNavigation(destination) && destination.find("/note/") != std::string::npos && ports_.logEvent)
    ports_.logEvent(NoteEvents::noteDetailArrived(noteId, NoteDetailArrivalSource::notificationTap));
}

bool PushNotificationService::handleNotificationNavigation(const std::string& destination) {
  if (destination.rfind("tessivane://", 0) != 0) return false;
  const auto link = AppLink::parse(destination);
  if (!link) return false;
  if (blockedRouteForPath(link->path)) return false;
  if (ports_.navigatorMounted && !ports_.navigatorMounted()) return false;
  if (!ports_.go) return false;
  ports_.go(link->path);
  return true;
}

const Provider<std::shared_ptr<PushNotificationService>> pushNotificationServiceProvider(
    [](Ref&) { return std::make_shared<PushNotificationService>(PushNotificationPorts{}); },
    {.name = "pushNotificationServiceProvider"});

}  // namespace tess::app
