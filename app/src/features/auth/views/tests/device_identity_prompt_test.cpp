#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tess/cloud/auth.hpp>
#include <tess/cloud/cloud_error.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>

#include "tess/app/features/auth/views/device_identity_prompt.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

class DeviceIdentityPromptTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::setDefaultMessenger(&messenger); }
  void TearDown() override { ui::setDefaultMessenger(nullptr); }

  // The outcome of one sign-in page: the credential, or the failure's code.
  std::variant<cloud::AuthCredential, std::string> obtain(const std::string& providerId) {
    auto prompt = makeDeviceIdentityPrompt("http://127.0.0.1:4321/");
    auto future = prompt->obtain(cloud::OAuthProvider{.providerId = providerId});
    loop.flushMicrotasks();
    try {
      return future.get();
    } catch (const cloud::AuthException& e) {
      return e.code();
    }
  }

  FakeEventLoop loop;
  ui::FakeMessenger messenger;
};

TEST_F(DeviceIdentityPromptTest, AnswerOfThePageBecomesTheProvidersCredential) {
  messenger.setMockMethodCallHandler("tessivane/identity", [](const std::string& method, const json& args) -> json {
    EXPECT_EQ(method, "signIn");
    EXPECT_EQ(args["url"], "http://127.0.0.1:4321/auth/test-identity/google.com");
    return json{{"providerId", "google.com"}, {"idToken", "idt"}, {"accessToken", "acc"}, {"state", args["state"]}};
  });
  auto result = obtain("google.com");
  ASSERT_TRUE(std::holds_alternative<cloud::AuthCredential>(result));
  const auto& c = std::get<cloud::AuthCredential>(result);
  EXPECT_EQ(c.providerId, "google.com");
  EXPECT_EQ(c.idToken, std::optional<std::string>("idt"));
  EXPECT_EQ(c.accessToken, std::optional<std::string>("acc"));
}

TEST_F(DeviceIdentityPromptTest, ClosedOrForeignAnswersFail) {
  struct Case {
    std::function<json(const json&)> page;
    std::string code;
  };
  const std::vector<Case> cases{
      {[](const json&) -> json { throw ui::PlatformException("canceled", "closed"); }, "web-context-cancelled"},
      {[](const json&) -> json { return json{{"providerId", "google.com"}, {"idToken", "idt"}, {"state", "other"}}; },
       "invalid-credential"},
      {[](const json& a) -> json { return json{{"providerId", "apple.com"}, {"idToken", "idt"}, {"state", a["state"]}}; },
       "invalid-credential"},
      {[](const json& a) -> json { return json{{"providerId", "google.com"}, {"idToken", ""}, {"state", a["state"]}}; },
       "invalid-credential"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto page = cases[i].page;
    messenger.setMockMethodCallHandler("tessivane/identity",
                                       [page](const std::string&, const json& args) { return page(args); });
    auto result = obtain("google.com");
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << i;
    EXPECT_EQ(std::get<std::string>(result), cases[i].code) << i;
  }
  EXPECT_EQ(std::get<std::string>(obtain("facebook.com")), "operation-not-allowed");
}

}  // namespace
}  // namespace tess::app
