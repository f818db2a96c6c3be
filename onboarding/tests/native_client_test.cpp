#include "tess/onboarding/native_client.hpp"
#include "tess/onboarding/onboarding_host.hpp"

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tess;
using namespace tess::onboarding;

namespace {

struct NativeFixture : ::testing::Test {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  std::vector<std::string> scripts;
  bool liveWebView = true;

  NativeFixture() {
    messenger.setMockMethodCallHandler("orvi_onboarding/events", [](const std::string&, const nlohmann::json&) { return nullptr; });
    messenger.setMockMethodCallHandler("orvi_onboarding/ob3", [](const std::string&, const nlohmann::json&) { return nullptr; });
    messenger.setMockMethodCallHandler("orvi_onboarding", [this](const std::string& method, const nlohmann::json& args) -> nlohmann::json {
      if (method == "ob3Evaluate") {
        scripts.push_back(args["script"]);
        return liveWebView;
      }
      if (method == "waitForPreloadCompletion") return nullptr;
      return nullptr;
    });
    OrviOnboardingPlatform::setMessenger(&messenger);
  }
  ~NativeFixture() override { OrviOnboardingPlatform::reset(); }

  void event(const nlohmann::json& item) {
    messenger.deliverStreamEvent("orvi_onboarding/events", item);
    loop.runPending();
  }
};

}  // namespace

TEST_F(NativeFixture, PageEventsBecomeCallbacksAndLifecycleReports) {
  auto controller = std::make_shared<NativeWebViewController>();
  std::vector<int> pages;
  std::vector<std::pair<int, bool>> before;
  std::vector<OnboardingCompletionEvent> completions;
  std::vector<std::string> lifecycle, errors, logs;
  controller->onPageChanged = [&](int i) {
    pages.push_back(i);
    return Future<void>::value();
  };
  controller->onComplete = [&](const OnboardingCompletionEvent& e) {
    completions.push_back(e);
    return Future<void>::value();
  };
  controller->onLifecycleEvent = [&](const OnboardingLifecycleEvent& e) { lifecycle.push_back(name(e.type)); };
  controller->onError = [&](const OnboardingErrorEvent& e) { errors.push_back(e.message); };
  controller->onLog = [&](const std::string& l) { logs.push_back(l); };
  controller->initialize("http://127.0.0.1:9/onboarding/flow.html?lang=en");
  controller->initialize("http://127.0.0.1:9/onboarding/flow.html?lang=de");  // subscribes once

  event({{"message", "previousPage"}});
  event({{"message", "nextPage"}});
  event({{"message", "pageView"}, {"data", {{"pageIndex", "3"}}}});
  event({{"message", "beforePageChange"}, {"data", {{"isGoingBackwards", true}}}});  // no handler: nothing
  EXPECT_EQ(pages, (std::vector<int>{0, 1, 1}));
  controller->onBeforePageChange = [&](int i, bool back) {
    before.emplace_back(i, back);
    return Future<void>::value();
  };
  event({{"message", "beforePageChange"}, {"data", {{"isGoingBackwards", true}}}});
  EXPECT_EQ(before, (std::vector<std::pair<int, bool>>{{1, true}}));

  event({{"message", "webContentProcessTerminated"}});
  event({{"message", "pageStarted"}, {"data", {{"url", "u"}}}});
  event({{"message", "pageFinished"}, {"data", {{"url", "u"}}}});
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"webViewProcessRetry", "pageLoadStarted", "pageLoadFinished", "webViewProcessRecovered"}));
  for (int i = 0; i < 3; ++i) event({{"message", "webContentProcessTerminated"}});
  EXPECT_EQ(lifecycle.back(), "webViewProcessTerminated");
  EXPECT_EQ(errors.back(), "WebView content process terminated after 3 attempts (native)");
  EXPECT_EQ(messenger.log.back().method, "disableAutoReloadOnProcessTermination");

  event({{"message", "provisionalNavigationError"}, {"data", {{"description", "refused"}}}});
  EXPECT_EQ(errors.back(), "WebView error: refused");
  event(nlohmann::json::array({1}));
  EXPECT_EQ(logs.back(), "Custom/unknown event: UNKNOWN data=null");

  event({{"message", "complete"}});
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].lastPageIndex, 1);
  EXPECT_TRUE(completions[0].userData.empty());
  event({{"message", "complete"}, {"data", {{"user_type", "student"}, {"lastPageIndex", 4}}}});
  EXPECT_EQ(completions[1].lastPageIndex, 4);
  EXPECT_EQ(completions[1].userData["user_type"], "student");

  controller->dispose();
  event({{"message", "nextPage"}});
  EXPECT_EQ(pages.size(), 3u);
}

// A plug-in that takes every call and answers none.
class SilentMessenger final : public ui::BinaryMessenger {
 public:
  Future<nlohmann::json> send(const std::string&, const std::string&, const nlohmann::json&) override {
    pending.push_back(Completer<nlohmann::json>());
    return pending.back().future();
  }
  std::vector<Completer<nlohmann::json>> pending;
};

TEST(NativePreloadWait, APreloadThatNeverEndsCountsAsFailedAfterFortyFiveSeconds) {
  FakeEventLoop loop;
  SilentMessenger messenger;
  OrviOnboardingPlatform::setMessenger(&messenger);
  auto controller = std::make_shared<NativeWebViewController>();
  std::optional<bool> ready;
  controller->waitForPreloadCompletion().then([&](bool r) { ready = r; }).ignore();
  loop.elapse(std::chrono::seconds(44));
  EXPECT_FALSE(ready.has_value());
  loop.elapse(std::chrono::seconds(1));
  EXPECT_EQ(ready, false);
  OrviOnboardingPlatform::reset();
}

TEST_F(NativeFixture, TheTransportCarriesTextsBothWays) {
  std::vector<std::string> lines;
  auto transport = NativeWebViewTransport::create([&](const std::string& l, bool) { lines.push_back(l); });
  std::vector<Json> received;
  transport->listen([&](const Json& v) { received.push_back(v); });
  loop.runPending();
  EXPECT_TRUE(transport->send(Json{{"type", "set-data"}}));  // held until the page speaks
  messenger.deliverStreamEvent("orvi_onboarding/ob3", "");
  messenger.deliverStreamEvent("orvi_onboarding/ob3", "{");
  messenger.deliverStreamEvent("orvi_onboarding/ob3", 42);
  messenger.deliverStreamEvent("orvi_onboarding/ob3", R"({"v":1})");
  loop.runPending();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(lines, std::vector<std::string>{"[ob3] Ignoring a non-JSON payload on OB3Host"});
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("__ob3HostMessage(\"{\\\"type\\\":\\\"set-data\\\"}\")"), std::string::npos) << scripts[0];

  liveWebView = false;
  transport->send(Json{{"type", "resume"}});
  loop.runPending();
  EXPECT_EQ(lines.back(), "[ob3] No onboarding WebView is live; dropped \"resume\"");
  transport->close();
  messenger.deliverStreamEvent("orvi_onboarding/ob3", R"({"v":1})");
  loop.runPending();
  EXPECT_EQ(received.size(), 1u);
}
