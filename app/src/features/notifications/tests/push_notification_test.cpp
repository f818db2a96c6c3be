// Push messages on a fake back end and the in-memory messaging client: the token is registered,
// fetched messages are shown and received, only an opened note message navigates, other messages
// go to the deep-link listener marked as opened or not.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notifications/push_notification_service.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using json = nlohmann::json;

struct PushRig {
  FakeEventLoop loop;
  std::vector<json> waiting;
  std::vector<std::string> calls, shown, paths, events;
  std::vector<json> streamed;
  std::shared_ptr<PushNotificationService> service;

  PushRig() {
    PushNotificationPorts p;
    p.messaging = cloud::makeFakeMessaging("device-1");
    p.call = [this](std::string name, json data) {
      calls.push_back(name + " " + data.dump());
      if (name == "takePushMessages") {
        json out{{"messages", waiting}};
        waiting.clear();
        return Future<json>::value(out);
      }
      return Future<json>::value(json{{"success", true}});
    };
    p.signedIn = [] { return true; };
    p.showOnDevice = [this](const std::string&, const std::string& title, const std::string&, const json&) { shown.push_back(title); };
    p.navigatorMounted = [] { return true; };
    p.go = [this](const std::string& path) { paths.push_back(path); };
    p.logEvent = [this](const LoggingEvent& e) { events.push_back(e.name()); };
    p.notificationData = [this](const json& d) { streamed.push_back(d); };
    service = std::make_shared<PushNotificationService>(p);
    service->initialize(std::chrono::seconds(2)).ignore();
    loop.runPending();
  }
  json message(const std::string& id, json data) {
    return json{{"messageId", id}, {"title", "Title " + id}, {"body", "Body"}, {"data", std::move(data)}};
  }
};

TEST(PushNotifications, FetchedMessagesShowAndOnlyOpenedNoteMessagesNavigate) {
  PushRig rig;
  ASSERT_FALSE(rig.calls.empty());
  EXPECT_EQ(rig.calls[0], R"(registerPushToken {"token":"device-1"})");

  const json note{{"noteId", "n1"}, {"destination", "tessivane://app/home/note/n1"}};
  rig.waiting = {rig.message("m1", note), rig.message("m2", {{"destination", "https://app.example/note/x"}})};
  rig.loop.elapse(std::chrono::seconds(2));
  EXPECT_EQ(rig.shown, (std::vector<std::string>{"Title m1", "Title m2"}));
  // Received while in use: the note message changes nothing, the other goes on unopened.
  EXPECT_TRUE(rig.paths.empty());
  ASSERT_EQ(rig.streamed.size(), 1u);
  EXPECT_FALSE(rig.streamed[0].contains("isFromNotificationOpen"));

  // The tap on the note message opens its note.
  rig.service->handleTap(rig.message("m1", note));
  rig.loop.runPending();
  EXPECT_EQ(rig.paths, std::vector<std::string>{"/home/note/n1"});
  EXPECT_NE(std::find(rig.events.begin(), rig.events.end(), "note_detail_arrived"), rig.events.end());
  rig.service->handleTap(rig.message("m2", {{"destination", "https://app.example/note/x"}}));
  rig.loop.runPending();
  ASSERT_EQ(rig.streamed.size(), 2u);
  EXPECT_EQ(rig.streamed[1]["isFromNotificationOpen"], "true");
}

TEST(PushNotifications, OnlyTheAppsOwnUnblockedDestinationsAreFollowed) {
  PushRig rig;
  struct Case {
    json data;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {{{"noteId", "n1"}}, {}},
      {{{"noteId", "n1"}, {"destination", "https://app.example/home/note/n1"}}, {}},
      {{{"noteId", ""}, {"destination", "tessivane://app/home/note/n1"}}, {}},
      {{{"noteId", "n1"}, {"destination", "tessivane://app/onboarding"}}, {}},
      {{{"noteId", "n1"}, {"destination", "tessivane://app/home/note/n1?x=1"}}, {"/home/note/n1"}},
  };
  for (const auto& c : cases) {
    rig.paths.clear();
    rig.service->handleTap(rig.message("m", c.data));
    rig.loop.runPending();
    EXPECT_EQ(rig.paths, c.paths) << c.data.dump();
  }
  EXPECT_TRUE(rig.streamed.empty());  // a note id, even empty, never reaches the listener
}

}  // namespace
}  // namespace tess::app
