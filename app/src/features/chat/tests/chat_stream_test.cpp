// The chat stream: the event record's strict reading, the line splitting and "data:" lines, the
// request, and the service's failures.
#include "chat_test_support.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {
namespace {

using namespace chat_testing;
using OJson = nlohmann::ordered_json;

TEST(ChatEventTest, ReadsPresentFieldsStrictlyAndWritesThemBackInOrder) {
  // The input is deliberately out of order, and the output follows the record's own field order.
  // The count 3.9 is cut to 3, not rounded.
  auto e = CrossNoteChatEvent::fromJson(OJson::parse(
      R"({"outputs":{"directive":"navigate"},"type":"tool_call_result","toolName":"noteActions.x","messageCount":3.9,"ok":true})"));
  EXPECT_EQ(e.type, "tool_call_result");
  EXPECT_EQ(e.messageCount, 3);
  EXPECT_EQ(e.toJson().dump(),
            R"({"type":"tool_call_result","messageCount":3,"toolName":"noteActions.x","ok":true,"outputs":{"directive":"navigate"}})");
  // Refused are a missing type, a field of the wrong JSON type, and a document that is no object.
  // A wrong field fails the whole event and is not treated as absent.
  for (const char* bad : {R"({"delta":"x"})", R"({"type":1})", R"({"type":"text","delta":5})", R"({"type":"x","args":[1]})",
                          R"({"type":"x","ok":"yes"})", R"([1])"}) {
    EXPECT_THROW(CrossNoteChatEvent::fromJson(OJson::parse(bad)), std::invalid_argument) << bad;
  }
  // Missing counts become 0, and 2.7 is cut to 2.
  EXPECT_EQ(BackfillResult::fromJson(OJson::parse(R"({"total":3,"embedded":2.7,"durationMs":12})")),
            (BackfillResult{3, 2, 0, 0, 12}));
}

TEST(ChatSseLinesTest, SplitsAtEveryLineBreakAcrossPiecesAndChecksUtf8) {
  ChatSseLineSplitter s;
  std::vector<std::string> all;
  // The pieces break at the awkward places: "\r" and "\n" of one line break arrive apart and must
  // not give an empty line, while "\n\n" after "c" must give one. The two bytes of "\xC3\xA9" are
  // split as well and have to be joined again.
  for (std::string piece : {"a\r", "\nb\rc", "\n\nd\xC3", "\xA9\r\n", "tail"}) {
    for (auto& l : s.feed(piece)) all.push_back(l);
  }
  // "tail" has no line break after it, so it comes out when the input is declared finished.
  for (auto& l : s.finish()) all.push_back(l);
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c", "", "d\xC3\xA9", "tail"}));

  // Byte sequences that UTF-8 forbids outright: an overlong form, a surrogate, a lead byte beyond
  // the Unicode range, and a lead byte without its continuation. None can be mended by later
  // input, so feed() throws at once.
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF5", "\xE2\x28"}) {
    ChatSseLineSplitter t;
    EXPECT_THROW(t.feed(bad), std::invalid_argument);
  }
  ChatSseLineSplitter cut;
  // These two bytes start a three-byte character, which the next piece could complete, so feed()
  // accepts them and finish() is the one to throw.
  cut.feed("\xE2\x82");
  EXPECT_THROW(cut.finish(), std::invalid_argument);
}

TEST(ChatSseLinesTest, DataLinesOnly) {
  // The field name has to stand at the very start in lower case. White space after the colon is
  // dropped, including tabs and the wide Unicode spaces, and a line with nothing else counts as
  // having no data. "[DONE]" is passed on like any other data.
  struct Case {
    std::string line;
    std::optional<std::string> data;
  } cases[] = {
      {"data: {\"type\":\"x\"}", "{\"type\":\"x\"}"},
      {"data:{\"type\":\"x\"}", "{\"type\":\"x\"}"},
      {"data:\t\xC2\xA0\xE3\x80\x80{}", "{}"},
      {"data:   ", std::nullopt},
      {" data: {}", std::nullopt},
      {": keep-alive", std::nullopt},
      {"event: message", std::nullopt},
      {"id: 4", std::nullopt},
      {"Data: {}", std::nullopt},
      {"data: [DONE]", "[DONE]"},
  };
  for (auto& c : cases) EXPECT_EQ(chatSseData(c.line), c.data) << c.line;
}

TEST(ChatSseLinesTest, RequestBodyNamesOnlyWhatIsGiven) {
  // The arguments are client tools, message, scope note and session, which is not the order in
  // which the body writes them.
  EXPECT_EQ(CrossNoteChatSseService::requestBody(std::nullopt, "hi", std::nullopt, std::nullopt), R"({"message":"hi"})");
  EXPECT_EQ(CrossNoteChatSseService::requestBody("mobileV1", "hi", "n1", "s1"),
            R"({"message":"hi","sessionId":"s1","scopeNoteId":"n1","clientTools":"mobileV1"})");
}

class ChatSseServiceTest : public ChatFixture {
 protected:
  struct Received {
    std::vector<CrossNoteChatEvent> events;
    std::exception_ptr error;
    bool done = false;
  };
  std::shared_ptr<Received> listen(Stream<CrossNoteChatEvent> stream) {
    // The callbacks share ownership of the record, so events written after listen() has returned
    // still show up in the caller's copy of the pointer.
    auto r = std::make_shared<Received>();
    sub = stream.listen([r](CrossNoteChatEvent e) { r->events.push_back(e); }, [r](std::exception_ptr e) { r->error = e; },
                        [r] { r->done = true; }, true);
    loop.runPending();
    return r;
  }
  StreamSubscription<CrossNoteChatEvent> sub;
};

TEST_F(ChatSseServiceTest, EachDataLineIsAnEventAndBadLinesAreSkipped) {
  auto service = container->read(crossNoteChatSseServiceProvider);
  auto stream = service->sendMessage(std::nullopt, "hello", std::nullopt, std::nullopt);
  EXPECT_TRUE(requests.empty());  // nothing before a listener
  auto r = listen(stream);
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0]->request;
  EXPECT_EQ(req.url, "http://127.0.0.1:1/functions/chatCrossNoteV2");
  EXPECT_EQ(req.body, R"({"message":"hello"})");
  EXPECT_EQ(req.receiveTimeout, std::chrono::seconds(210));
  ASSERT_EQ(req.headers.size(), 3u);
  EXPECT_EQ(req.headers[0].first, "Authorization");
  // Just the scheme is checked, since the token itself is up to the fake sign-in.
  EXPECT_EQ(req.headers[0].second.rfind("Bearer ", 0), 0u);
  EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"Accept", "text/event-stream"}));

  // The text is cut in the middle of "type":"text" to show that an event may span pieces. Skipped
  // without ending the stream are "[DONE]", which is no JSON, the object without a type, and the
  // event spread over two data lines, which are read separately and not joined. Session, text and
  // done remain.
  lines(": ping\ndata: {\"type\":\"session\",\"sessionId\":\"s1\"}\r\ndata:{\"type\":\"te");
  lines("xt\",\"delta\":\"Hi\"}\ndata: [DONE]\ndata: {\"no\":1}\ndata: {\"type\":\"text\",");
  lines("\ndata: \"delta\":\"x\"}\ndata: {\"type\":\"done\"}");
  end();
  ASSERT_EQ(r->events.size(), 3u);
  EXPECT_EQ(r->events[0].sessionId, "s1");
  EXPECT_EQ(r->events[1].delta, "Hi");
  EXPECT_EQ(r->events[2].type, "done");  // the last line needs no line break
  EXPECT_TRUE(r->done);
  EXPECT_FALSE(r->error);
}

TEST_F(ChatSseServiceTest, FailuresEndTheStream) {
  auto service = container->read(crossNoteChatSseServiceProvider);
  // A refused request: the client's error, and no event.
  auto refused = listen(service->sendMessage(std::nullopt, "q", std::nullopt, std::nullopt));
  // The refusal arrives as an error on the body stream, because the scripted client has already
  // handed that stream out.
  requests.back()->body->addError(cloud::HttpException(cloud::HttpException::Kind::badResponse, "HTTP status 401", 401));
  loop.runPending();
  ASSERT_TRUE(refused->error);
  EXPECT_TRUE(refused->events.empty());
  // Malformed UTF-8 fails the stream with the decoder's error.
  auto broken = listen(service->sendMessage(std::nullopt, "q", std::nullopt, std::nullopt));
  lines("data: {\"type\":\"text\",\"delta\":\"\xFF\"}\n");
  EXPECT_THROW(std::rethrow_exception(broken->error), std::invalid_argument);
  // After the decoding error the service also lets go of the request, which would otherwise stay
  // open with nobody reading it.
  EXPECT_TRUE(requests.back()->cancelled);
  // Signed out: a state error and no request.
  const auto made = requests.size();
  auth->signOut().ignore();
  loop.runPending();
  auto out = listen(service->sendMessage(std::nullopt, "q", std::nullopt, std::nullopt));
  ASSERT_TRUE(out->error);
  // An error of another type is not caught here and fails the test by escaping.
  try {
    std::rethrow_exception(out->error);
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "sendMessage called while signed out");
  }
  EXPECT_EQ(requests.size(), made);
}

}  // namespace
}  // namespace tess::app
