#include "tess/onboarding/native_client.hpp"
#include "tess/onboarding/remote_onboarding.hpp"

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tess;
using namespace tess::onboarding;

namespace {

// A scripted plug-in and an in-memory completion flag.
struct FacadeFixture : ::testing::Test {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  std::vector<std::string> preloads, shows, scripts;
  int dismissals = 0;
  std::vector<bool> waits{true};  // answers of waitForPreloadCompletion, in order (the last repeats)
  bool ready = false;
  std::optional<bool> protocolEnabled;
  std::optional<bool> stored;
  bool storeFails = false;
  std::vector<bool> announced;
  std::vector<std::string> lifecycle, errors;
  std::shared_ptr<OnboardingStatusManager> manager;
  std::optional<StreamSubscription<bool>> statusSubscription;

  FacadeFixture() {
    for (const char* channel : {"orvi_onboarding/events", "orvi_onboarding/ob3"})
      messenger.setMockMethodCallHandler(channel, [](const std::string&, const nlohmann::json&) { return nullptr; });
    messenger.setMockMethodCallHandler("orvi_onboarding", [this](const std::string& method, const nlohmann::json& args) -> nlohmann::json {
      if (method == "ob3SetEnabled") protocolEnabled = args["enabled"].get<bool>();
      if (method == "preloadOnboarding") preloads.push_back(args["url"]);
      if (method == "showOnboarding") shows.push_back(args["url"]);
      if (method == "dismissOnboarding") ++dismissals;
      if (method == "isPreloadReady") return ready;
      if (method == "waitForPreloadCompletion") {
        const bool answer = waits.front();
        if (waits.size() > 1) waits.erase(waits.begin());
        return answer;
      }
      if (method == "ob3Evaluate") {
        scripts.push_back(args["script"]);
        return true;
      }
      return nullptr;
    });
    OrviOnboardingPlatform::setMessenger(&messenger);
    RemoteOnboarding::setLogger([](const std::string&, bool) {});
    manager = OnboardingStatusManager::create(
        OnboardingStatusStore{[this] { return Future<std::optional<bool>>::value(stored); },
                              [this](bool v) -> Future<void> {
                                if (storeFails) return Future<void>::error(std::make_exception_ptr(std::runtime_error("disk full")));
                                stored = v;
                                return Future<void>::value();
                              }},
        [this](const std::string& context, std::exception_ptr) { errors.push_back(context); });
    statusSubscription = manager->onboardingStatusStream().listen([this](bool v) { announced.push_back(v); });
    loop.runPending();
  }
  ~FacadeFixture() override {
    RemoteOnboarding::resetForTesting();
    RemoteOnboarding::setLogger(nullptr);
    OrviOnboardingPlatform::reset();
  }

  RemoteOnboardingConfig config(bool protocol) {
    RemoteOnboardingConfig c;
    c.contentSource = ContentSource::remote("http://127.0.0.1:7/onboarding/flow.html");
    c.statusManager = manager;
    c.onError = [this](const OnboardingErrorEvent& e) { errors.push_back(e.eventName() + ": " + e.message); };
    c.onLifecycleEvent = [this](const OnboardingLifecycleEvent& e) { lifecycle.push_back(name(e.type)); };
    if (protocol) {
      auto delegate = std::make_shared<OnboardingHostDelegate>();
      delegate->onComplete([](const Json&) {});
      c.hostDelegate = delegate;
    }
    return c;
  }
  void page(const std::string& text) {
    messenger.deliverStreamEvent("orvi_onboarding/ob3", text);
    loop.runPending();
  }
  void event(const nlohmann::json& item) {
    messenger.deliverStreamEvent("orvi_onboarding/events", item);
    loop.runPending();
  }
  std::optional<std::string> show() {
    std::optional<std::string> failure;
    bool done = false;
    RemoteOnboarding::showOnboarding(ShowCallbacks{})
        .then([&] { done = true; })
        .catchError([&](std::exception_ptr e) { failure = describeError(e); })
        .ignore();
    loop.runPending();
    EXPECT_TRUE(done || failure);
    return failure;
  }
};

}  // namespace

TEST_F(FacadeFixture, AProtocolRunIsPreparedShownCompletedAndDismissed) {
  EXPECT_EQ(show(), "RemoteOnboarding SDK is not initialized");
  RemoteOnboarding::initialize(config(true)).ignore();
  loop.runPending();
  EXPECT_EQ(protocolEnabled, true);
  EXPECT_EQ(preloads, std::vector<std::string>{"http://127.0.0.1:7/onboarding/flow.html?lang=en"});
  ASSERT_TRUE(RemoteOnboarding::activeHost());
  RemoteOnboarding::activeHost()->setData("is_signed_in", true);

  ready = true;
  EXPECT_EQ(show(), std::nullopt);
  EXPECT_EQ(shows, preloads);
  EXPECT_EQ(lifecycle.back(), "onboardingDisplayed");

  page(R"({"v":1,"id":"p1","type":"handshake","payload":{"flowId":"f"}})");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("handshake-ack"), std::string::npos);
  EXPECT_NE(scripts[1].find("is_signed_in"), std::string::npos);
  page(R"({"v":1,"id":"p2","type":"complete","payload":{"data":{"user_type":"student"}}})");
  EXPECT_EQ(stored, true);
  EXPECT_EQ(announced.back(), true);
  EXPECT_EQ(dismissals, 1);
}

TEST_F(FacadeFixture, AFailedPreloadFallsBackOnceToThePackagedPage) {
  waits = {false, false, true};  // the preparation's preload, the show's wait, the fallback's preload
  RemoteOnboarding::initialize(config(true)).ignore();
  loop.runPending();
  EXPECT_EQ(show(), std::nullopt);
  EXPECT_EQ(shows, std::vector<std::string>{"assets/onboarding/tessivane-fallback-14.3.html?lang=en"});
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "fallbackTriggered"), 1);
  // The host keeps serving the plug-in's channel for the fallback page.
  page(R"({"v":1,"id":"p1","type":"complete","payload":{"data":{}}})");
  EXPECT_EQ(stored, true);
}

TEST_F(FacadeFixture, NothingLoadableFailsTheShowSoThePageCanSkipIt) {
  waits = {false};
  RemoteOnboarding::initialize(config(false)).ignore();
  loop.runPending();
  EXPECT_EQ(protocolEnabled, false);
  EXPECT_FALSE(RemoteOnboarding::activeHost());
  EXPECT_EQ(show(), "Failed to preload WebView content with fallback");
  EXPECT_TRUE(shows.empty());
}

TEST_F(FacadeFixture, ACompletedOnboardingBuildsNoWebView) {
  stored = true;
  RemoteOnboarding::initialize(config(true)).ignore();
  loop.runPending();
  EXPECT_TRUE(RemoteOnboarding::initialized());
  EXPECT_TRUE(preloads.empty());
  EXPECT_FALSE(RemoteOnboarding::activeHost());
}

TEST_F(FacadeFixture, AStoreThatFailsStillLetsTheUserThroughForThisRun) {
  RemoteOnboarding::initialize(config(true)).ignore();
  loop.runPending();
  ready = true;
  show();
  storeFails = true;
  page(R"({"v":1,"id":"p1","type":"complete","payload":{"data":{}}})");
  EXPECT_EQ(stored, std::nullopt);
  EXPECT_EQ(announced.back(), true);
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Error marking onboarding as completed"), 2);
}

TEST_F(FacadeFixture, TheOlderChannelMarksCompletionTwoSecondsAfterTheAppsCallback) {
  RemoteOnboarding::initialize(config(false)).ignore();
  loop.runPending();
  ready = true;
  std::vector<OnboardingCompletionEvent> completions;
  std::vector<int> pages;
  RemoteOnboarding::showOnboarding(ShowCallbacks{[&](const OnboardingCompletionEvent& e) {
                                                   completions.push_back(e);
                                                   return Future<void>::value();
                                                 },
                                                 [&](int i) {
                                                   pages.push_back(i);
                                                   return Future<void>::value();
                                                 },
                                                 nullptr})
      .ignore();
  loop.runPending();
  event({{"message", "nextPage"}});
  event({{"message", "complete"}, {"data", {{"occupation", "sales"}}}});
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].lastPageIndex, 1);
  EXPECT_EQ(pages, std::vector<int>{1});
  EXPECT_EQ(stored, std::nullopt);
  loop.elapse(std::chrono::seconds(2));
  EXPECT_EQ(stored, true);
  EXPECT_EQ(dismissals, 1);
}

TEST_F(FacadeFixture, ABlockingErrorOnScreenSwitchesToTheFallbackOnce) {
  RemoteOnboarding::initialize(config(true)).ignore();
  loop.runPending();
  ready = true;
  show();
  event({{"message", "webResourceError"}, {"data", {{"description", "gone"}}}});
  event({{"message", "webResourceError"}, {"data", {{"description", "gone again"}}}});
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(shows.back(), "assets/onboarding/tessivane-fallback-14.3.html?lang=en");
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "fallbackTriggered"), 1);
}
