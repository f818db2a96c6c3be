#include "tess/onboarding/protocol.hpp"
#include "tess/onboarding/transport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tess::onboarding;

namespace {

Json parse(const std::string& text) { return Json::parse(text); }

}  // namespace

// Each raw page value and the failure the parser gives (code and message), in the order of checks.
TEST(ProtocolParsing, RefusesEachDefectWithItsCodeAndWords) {
  struct Case {
    const char* raw;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases{
      {R"([1,2])", "malformed", "a message must be an object"},
      {R"({"extra":1,"v":1,"id":"a","type":"close","payload":{}})", "malformed", "unknown envelope key \"extra\""},
      {R"({"id":"a","type":"nope","payload":{}})", "malformed", "\"v\" must be an integer protocol version"},
      {R"({"v":1.5,"id":"a","type":"close","payload":{}})", "malformed", "\"v\" must be an integer protocol version"},
      {R"({"v":"1","id":"a","type":"close","payload":{}})", "malformed", "\"v\" must be an integer protocol version"},
      {R"({"v":2,"id":"","type":"close","payload":{}})", "version-mismatch", "message is protocol v2; this end speaks v1"},
      {R"({"v":1,"id":"","type":"close","payload":{}})", "malformed", "\"id\" must be a non-empty string"},
      {R"({"v":1,"id":"a","type":3,"payload":{}})", "malformed", "\"type\" must be a non-empty string"},
      {R"({"v":1,"id":"a","type":"close"})", "malformed", "every message carries a payload, even an empty one"},
      {R"({"v":1,"id":"a","type":"close","payload":{},"replyTo":""})", "malformed",
       "\"replyTo\" must be a non-empty string when present"},
      {R"({"v":1,"id":"a","type":"handshake-ack","payload":{}})", "misdirected",
       "\"handshake-ack\" is a host\u2192page message; a host does not receive it"},
      {R"({"v":1,"id":"a","type":"dance","payload":{}})", "unknown-type", "\"dance\" is not a page\u2192host message in protocol v1"},
      {R"({"v":1,"id":"a","type":"close","payload":{},"replyTo":"x"})", "malformed",
       "\"close\" is not a reply and must not carry \"replyTo\""},
      {R"({"v":1,"id":"a","type":"close","payload":{"k":1}})", "invalid-payload", "close: unknown key \"k\""},
      {R"({"v":1,"id":"a","type":"close","payload":[]})", "invalid-payload", "close: payload must be an object"},
      {R"({"v":1,"id":"a","type":"request-rating","payload":{"style":"loud"}})", "invalid-payload",
       "request-rating: \"style\" must be one of in-app | external"},
      {R"({"v":1,"id":"a","type":"track","payload":{"event":"e","properties":null}})", "invalid-payload",
       "track: \"properties\" must be an object of JSON values"},
      {R"({"v":1,"id":"a","type":"handshake","payload":{"zzz":1}})", "invalid-payload",
       "handshake: missing required key \"flowId\""},
      {R"({"v":1,"id":"a","type":"complete","payload":{"data":{"q":["text"]}}})", "invalid-payload",
       "complete: \"data\" must be a map of datapoints to answers"},
      {R"({"v":1,"id":"a","type":"complete","payload":{"data":{"q":{"value":"a","copy":"b","x":1}}}})", "invalid-payload",
       "complete: \"data\" must be a map of datapoints to answers"},
      {R"({"v":1,"id":"a","type":"open-url","payload":{"url":"","target":"popup"}})", "invalid-payload",
       "open-url: \"url\" must be a non-empty url string"},
  };
  for (const auto& c : cases) {
    auto r = parsePageToHost(parse(c.raw));
    ASSERT_FALSE(r.ok) << c.raw;
    EXPECT_EQ(r.failure->code, c.code) << c.raw;
    EXPECT_EQ(r.failure->message, c.message) << c.raw;
    EXPECT_EQ(r.failure->supported.has_value(), std::string(c.code) == "version-mismatch") << c.raw;
  }
}

TEST(ProtocolParsing, AcceptsValidMessagesAndDecodesTheirPayloads) {
  auto r = parsePageToHost(parse(R"({"v":1.0,"id":"p1","type":"handshake","payload":{"flowId":"main"},"replyTo":null})"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::get<HandshakePayload>(r.value->payload).flowId, "main");
  EXPECT_EQ(r.value->toString(), "PageToHostMessage(handshake #p1)");

  auto complete = parsePageToHost(parse(
      R"({"v":1,"id":"p2","type":"complete","payload":{"data":{"user_type":[{"value":"student","copy":null}],"n":3,"none":null,"l":[]}}})"));
  ASSERT_TRUE(complete.ok);
  EXPECT_EQ(std::get<CompletePayload>(complete.value->payload).data["user_type"][0]["value"], "student");

  auto auth = parsePageToHost(parse(R"({"v":1,"id":"p3","type":"authenticate","payload":{"action":"sign-in"}})"));
  ASSERT_TRUE(auth.ok);
  EXPECT_FALSE(std::get<AuthenticatePayload>(auth.value->payload).provider.has_value());
  EXPECT_EQ(payloadToJson(auth.value->payload).dump(), R"({"action":"sign-in"})");
}

TEST(ProtocolParsing, RecognisesProtocolLikeValuesAndIds) {
  EXPECT_FALSE(looksLikeProtocolMessage(parse(R"({"v":"1","type":"x"})")));
  EXPECT_TRUE(looksLikeProtocolMessage(parse(R"({"v":7,"type":"x"})")));
  EXPECT_FALSE(looksLikeProtocolMessage(parse(R"({"v":1})")));
  EXPECT_EQ(readMessageId(parse(R"({"id":"m"})")), "m");
  EXPECT_EQ(readMessageId(parse(R"({"id":""})")), std::nullopt);
}

TEST(ProtocolParsing, PageTextsAreBoundedBeforeTheyAreRead) {
  EXPECT_FALSE(decodePageText("").has_value());
  EXPECT_FALSE(decodePageText("{").has_value());
  EXPECT_FALSE(decodePageText(std::string(100, '[') + std::string(100, ']')).has_value());
  EXPECT_FALSE(decodePageText("\"" + std::string(kMaxPageMessageBytes, 'a') + "\"").has_value());
  EXPECT_TRUE(decodePageText(R"({"v":1})").has_value());
}

TEST(ProtocolMessages, HostMessagesWriteTheirKeysInOrder) {
  HostContext context;
  context.data["platform"] = "ios";
  auto ack = hostResponse("h0", "p1", "handshake-ack",
                          HandshakeAckPayload{HostDescriptor{}, Capabilities{{"complete"}, {"microphone"}, std::nullopt}, context});
  EXPECT_EQ(ack.toJson().dump(),
            R"({"v":1,"id":"h0","type":"handshake-ack","replyTo":"p1","payload":{"host":{"id":"orvi-onboarding-tessivane","platform":"ios","os":"ios"},"capabilities":{"verbs":["complete"],"permissions":["microphone"]},"context":{"user":null,"data":{"platform":"ios"}}}})");
  EXPECT_EQ(ack.toString(), "HostToPageMessage(handshake-ack #h0 \u2192p1)");
  auto result = hostResponse("h1", "p2", "callback-result", CallbackResultPayload{true, false, std::nullopt});
  EXPECT_EQ(result.toJson()["payload"].dump(), R"({"ok":true,"incomplete":false,"data":null})");
  auto error = hostError("h2", ErrorPayload{"version-mismatch", "m", 1}, std::nullopt);
  EXPECT_EQ(error.toJson().dump(), R"({"v":1,"id":"h2","type":"error","payload":{"code":"version-mismatch","message":"m","supported":1}})");
  EXPECT_EQ((Choice{"a", std::nullopt}).toJson().dump(), R"({"value":"a"})");
  EXPECT_FALSE(Choice::fromJson(parse(R"({"value":1})")).has_value());
}

TEST(ProtocolScripts, MessagesReachThePageAsGuardedLiterals) {
  Json message = Json::object();
  message["type"] = "set-data";
  message["value"] = "a\u2028b\u2029c";
  const std::string script = inboundScript(message);
  EXPECT_EQ(script.rfind("if (typeof __ob3HostMessage === \"function\") { __ob3HostMessage(\"", 0), 0u);
  EXPECT_NE(script.find("a\\u2028b\\u2029c"), std::string::npos) << script;
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(jsStringLiteral("x\u2029"), "\"x\\u2029\"");

  EXPECT_EQ(JsMessage::decode(R"({"message":3})").message, R"({"message":3})");
  auto parsed = JsMessage::decode(R"({"message":"pageView","data":{"pageIndex":2}})");
  EXPECT_EQ(parsed.message, "pageView");
  EXPECT_EQ((*parsed.data)["pageIndex"], 2);
  EXPECT_EQ(JsMessage::decode("complete").message, "complete");
}
