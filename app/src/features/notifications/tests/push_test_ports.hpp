#pragma once
// The push service's ports for tests: every slot filled with a fake (the in-memory messaging
// client, nobody signed in, nothing shown), and the service provider built with them.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/platform/port_slots.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notifications/push_notification_service.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app::push_testing {

TESS_EVERY_SLOT_NAMED_BEGIN

inline PushNotificationPorts fakePushNotificationPorts() {
  using Json = nlohmann::json;
  return PushNotificationPorts{
      .messaging = cloud::makeFakeMessaging("test-device"),
      .call = [](std::string, Json) { return Future<Json>::value(Json::object()); },
      .signedIn = [] { return false; },
      .userId = [] { return std::optional<std::string>(); },
      .writeToken = [](const std::string&, const std::string&) { return Future<void>::value(); },
      .inForeground = [] { return true; },
      .watchResume = [](std::function<void()>) { return std::shared_ptr<void>(); },
      .prefs = PreferencesStore::inMemory(),
      .delay = [](Duration) { return Future<void>::value(); },
      .showOnDevice = [](const std::string&, const std::string&, const std::string&, const Json&) {},
      .navigatorMounted = [] { return false; },
      .waitForNavigator = [] { return Future<bool>::value(false); },
      .go = [](const std::string&) {},
      .logEvent = [](const LoggingEvent&) {},
      .notificationData = [](const Json&) {}};
}

TESS_EVERY_SLOT_NAMED_END

inline Override fakePushService() {
  return pushNotificationServiceProvider.overrideWith(
      [](Ref&) { return std::make_shared<PushNotificationService>(fakePushNotificationPorts()); });
}

}  // namespace tess::app::push_testing
