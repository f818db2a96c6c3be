// Push messages over the wire: a user's message reaches each of their devices once, a device
// takes only its own messages, and a token that changes hands leaves its old messages behind.
#include "tess/backend/functions/push_functions.hpp"

#include "wire_client.hpp"

namespace tess::backend::test {
namespace {

using nlohmann::json;

class PushFunctionsTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    registerPushFunctions(*server_);
  }
  json result(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["result"]; }
  json error(const std::string& f, const json& d, const Session& s) { return call(f, d, s.idToken)["error"]; }
};

TEST_F(PushFunctionsTest, MessagesReachTheSendersDevicesOnceAndNoOtherDevice) {
  Session me = anonymous();
  Session other = anonymous();
  result("registerPushToken", json{{"token", "phone"}}, me);
  result("registerPushToken", json{{"token", "tablet"}}, me);
  result("registerPushToken", json{{"token", "theirs"}}, other);

  json sent = result("sendPushMessage", json{{"title", "Note ready"}, {"body", "Open it"}, {"data", {{"noteId", "n1"}}}}, me);
  EXPECT_EQ(sent["sent"], 2);
  json taken = result("takePushMessages", json{{"token", "phone"}}, me)["messages"];
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["title"], "Note ready");
  EXPECT_EQ(taken[0]["data"], (json{{"noteId", "n1"}}));
  EXPECT_TRUE(result("takePushMessages", json{{"token", "phone"}}, me)["messages"].empty());
  EXPECT_EQ(result("takePushMessages", json{{"token", "tablet"}}, me)["messages"].size(), 1u);
  EXPECT_TRUE(result("takePushMessages", json{{"token", "theirs"}}, other)["messages"].empty());

  // Another user cannot read a device that is not theirs, nor send with bad data.
  EXPECT_EQ(error("takePushMessages", json{{"token", "phone"}}, other)["status"], "PERMISSION_DENIED");
  EXPECT_EQ(error("sendPushMessage", json{{"data", {{"noteId", 5}}}}, me)["status"], "INVALID_ARGUMENT");
  EXPECT_EQ(error("registerPushToken", json::object(), me)["status"], "INVALID_ARGUMENT");

  // The phone signs in as the other user: what was queued for the first stays unread.
  result("sendPushMessage", json{{"title", "Private"}}, me);
  result("registerPushToken", json{{"token", "phone"}}, other);
  EXPECT_TRUE(result("takePushMessages", json{{"token", "phone"}}, other)["messages"].empty());
}

}  // namespace
}  // namespace tess::backend::test
