// Push messages on a fake back end and the in-memory messaging client: the token is registered
// and written to the user's document, again when it is refreshed; fetched messages are received
// in the foreground and shown and recorded in the background, the recorded ones logged once when
// the app comes back; only an opened note message navigates, other messages go to the deep-link
// listener marked as opened or not.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notifications/push_notification_service.hpp"
#include "tess/cloud/messaging.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using json = nlohmann::json;

struct PushRig {
  FakeEventLoop loop;
  std::vector<json> waiting;
  std::vector<std::string> calls, shown, paths, events, tokenWrites;
  std::vector<json> streamed, logged;
  std::shared_ptr<PushNotificationService> service;
  std::shared_ptr<cloud::Messaging> messaging;
  std::shared_ptr<PreferencesStore> prefs = PreferencesStore::inMemory();
  std::optional<std::string> user = "u1";
  bool foreground = true;
  bool mounted = true;
  std::shared_ptr<Completer<bool>> navigatorCame;
  std::function<void()> resumed;

  explicit PushRig(std::shared_ptr<cloud::Messaging> m = cloud::makeFakeMessaging("device-1"), bool start = true)
      : messaging(std::move(m)) {
    PushNotificationPorts p;
    p.messaging = messaging;
    p.userId = [this] { return user; };
    p.writeToken = [this](const std::string& uid, const std::string& token) {
      tokenWrites.push_back(uid + " " + token);
      return Future<void>::value();
    };
    p.inForeground = [this] { return foreground; };
    p.watchResume = [this](std::function<void()> onResumed) -> std::shared_ptr<void> {
      resumed = std::move(onResumed);
      return std::make_shared<int>(0);
    };
    p.prefs = prefs;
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
    p.navigatorMounted = [this] { return mounted; };
    p.waitForNavigator = [this] {
      navigatorCame = std::make_shared<Completer<bool>>();
      return navigatorCame->future();
    };
    p.go = [this](const std::string& path) { paths.push_back(path); };
    p.logEvent = [this](const LoggingEvent& e) {
      events.push_back(e.name());
      logged.push_back(json{{"name", e.name()}, {"params", json(e.parametersOrEmpty())}});
    };
    p.notificationData = [this](const json& d) { streamed.push_back(d); };
    service = std::make_shared<PushNotificationService>(p);
    if (start) this->start();
  }
  void start() {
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

  EXPECT_EQ(rig.tokenWrites, std::vector<std::string>{"u1 device-1"});

  const json note{{"noteId", "n1"}, {"destination", "tessivane://app/home/note/n1"}};
  rig.waiting = {rig.message("m1", note), rig.message("m2", {{"destination", "https://app.example/note/x"}})};
  rig.loop.elapse(std::chrono::seconds(2));
  // Received while in use: no banner; the note message changes nothing, the other goes on unopened.
  EXPECT_TRUE(rig.shown.empty());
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

// A tap while the app is starting (its push service not yet started, its navigator not yet
// mounted) is not lost: the note opens once both are there.
TEST(PushNotifications, ATapWhileTheAppStartsOpensItsNoteOnceTheNavigatorIsThere) {
  PushRig rig(cloud::makeFakeMessaging("device-1"), false);
  rig.mounted = false;
  const json note{{"noteId", "n1"}, {"destination", "tessivane://app/home/note/n1"}};
  rig.service->handleTap(rig.message("m1", note));
  rig.loop.runPending();
  EXPECT_TRUE(rig.paths.empty());
  rig.start();
  EXPECT_TRUE(rig.paths.empty()) << "no navigator yet";
  ASSERT_TRUE(rig.navigatorCame);
  rig.mounted = true;
  rig.navigatorCame->complete(true);
  rig.loop.runPending();
  EXPECT_EQ(rig.paths, std::vector<std::string>{"/home/note/n1"});
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "note_detail_arrived"), 1);
  // A navigator that never comes: nothing is opened.
  rig.mounted = false;
  rig.service->handleTap(rig.message("m2", note));
  rig.loop.runPending();
  rig.navigatorCame->complete(false);
  rig.loop.runPending();
  EXPECT_EQ(rig.paths.size(), 1u);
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

// Away from the app: the device shows the message, the background handler records it (the newest
// 50 kept), and the return to the app logs each recorded delivery once, as received in the
// background.
TEST(PushNotifications, MessagesArrivingInTheBackgroundAreShownRecordedAndLoggedOnReturn) {
  PushRig rig;
  rig.foreground = false;
  rig.waiting = {rig.message("m1", {{"noteId", "n1"}, {"notification_type", "note_ready"}})};
  for (int i = 2; i <= 51; ++i) rig.waiting.push_back(rig.message("m" + std::to_string(i), {{"notification_type", "other"}}));
  rig.loop.elapse(std::chrono::seconds(2));
  EXPECT_EQ(rig.shown.size(), 51u);
  EXPECT_TRUE(rig.streamed.empty());  // not received by the running app
  const auto pending = rig.prefs->getStringList(PushNotificationService::pendingDeliveriesKey);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 50u);
  EXPECT_EQ(json::parse(pending->front())["messageId"], "m2");  // the oldest went
  const json last = json::parse(pending->back());
  EXPECT_EQ(last["data"]["notification_type"], "other");
  EXPECT_TRUE(last["sentTime"].is_string());
  // A malformed entry is skipped alone.
  auto list = *pending;
  list.push_back("not json");
  rig.prefs->setStringList(PushNotificationService::pendingDeliveriesKey, list).ignore();
  rig.loop.runPending();

  rig.foreground = true;
  ASSERT_TRUE(rig.resumed);
  rig.logged.clear();
  rig.resumed();
  rig.resumed();  // a second return while the first flush runs logs nothing more
  rig.loop.runPending();
  rig.resumed();
  rig.loop.runPending();
  ASSERT_EQ(rig.logged.size(), 50u);
  for (const auto& e : rig.logged) {
    EXPECT_EQ(e["name"], "notification_received");
    EXPECT_EQ(e["params"]["source"], "background");
  }
  EXPECT_FALSE(rig.prefs->containsKey(PushNotificationService::pendingDeliveriesKey));
}

// A messaging client whose token never comes (no device token from the system yet).
class TokenlessMessaging : public cloud::Messaging {
 public:
  int asked = 0;
  Future<std::string> requestPermission() override { return Future<std::string>::value("authorized"); }
  Future<std::optional<std::string>> getToken() override {
    ++asked;
    return Future<std::optional<std::string>>::value(std::nullopt);
  }
  Future<void> deleteToken() override { return Future<void>::value(); }
  Stream<std::string> onTokenRefresh() override { return refresh.stream(); }
  Stream<cloud::RemoteMessage> onMessage() override { return messages.stream(); }
  Stream<cloud::RemoteMessage> onMessageOpenedApp() override { return opened.stream(); }
  Future<std::optional<cloud::RemoteMessage>> getInitialMessage() override {
    return Future<std::optional<cloud::RemoteMessage>>::value(std::nullopt);
  }
  void deliver(const cloud::RemoteMessage& m) override { messages.add(m); }
  void deliverOpened(const cloud::RemoteMessage& m) override { opened.add(m); }
  StreamController<std::string> refresh{true};
  StreamController<cloud::RemoteMessage> messages{true}, opened{true};
};

TEST(PushNotifications, TheTokenIsWrittenForItsUserAndTriedFiveTimesAfterAGrant) {
  auto tokenless = std::make_shared<TokenlessMessaging>();
  PushRig rig(tokenless);
  const int atStart = tokenless->asked;
  EXPECT_TRUE(rig.tokenWrites.empty());
  // After a grant: five attempts a second apart, about five seconds, nothing written.
  auto syncing = rig.service->syncTokenForCurrentUser();
  rig.loop.elapse(std::chrono::milliseconds(4900));
  EXPECT_FALSE(syncing.isCompleted());
  rig.loop.elapse(std::chrono::milliseconds(200));
  EXPECT_TRUE(syncing.isCompleted());
  EXPECT_EQ(tokenless->asked - atStart, 5);
  EXPECT_TRUE(rig.tokenWrites.empty());
  // The token comes later through the refresh stream: it goes to the user of the last attempt.
  tokenless->refresh.add("late-token");
  rig.loop.runPending();
  EXPECT_EQ(rig.tokenWrites, std::vector<std::string>{"u1 late-token"});
  // Signed out: a refresh writes nothing, and nothing is tried.
  rig.user.reset();
  tokenless->refresh.add("after-sign-out");
  rig.loop.runPending();
  EXPECT_EQ(rig.tokenWrites.size(), 1u);
  tokenless->asked = 0;
  rig.service->syncTokenForCurrentUser().ignore();
  rig.loop.elapse(std::chrono::seconds(6));
  EXPECT_EQ(tokenless->asked, 0);
}

}  // namespace
}  // namespace tess::app
