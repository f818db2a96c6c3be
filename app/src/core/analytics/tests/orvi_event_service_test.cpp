/*
 * Tests the service that queues events and posts them one by one to an HTTP address. Most tests
 * use a scripted transport that records requests and returns chosen statuses, while a fake loop
 * moves the flush timer. The payload test checks the JSON text without any sending. The last tests
 * use the real transport against sockets on the loopback address, where a small server runs on its
 * own thread and shares its record of requests under a mutex.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Holds the body parsed, so tests can look up fields by name. A plain json object sorts its keys,
// so the order in which they were sent is checked by the payload test instead.
struct SentRequest {
  std::string url;
  EventLoggerTransport::Headers headers;
  json body;
};

// Answers with the scripted statuses in turn (200 when the script runs out).
class ScriptedTransport : public EventLoggerTransport {
 public:
  std::vector<SentRequest> sent;
  std::vector<int> statuses;
  Future<int> post(const std::string& url, const Headers& headers, std::string body) override {
    // Recorded before the status is chosen, so failed requests count in sent too. A body that is
    // not valid JSON would throw here.
    sent.push_back({url, headers, json::parse(body)});
    const std::size_t i = sent.size() - 1;
    const int status = i < statuses.size() ? statuses[i] : 200;
    // A negative number in the script means that no HTTP answer came at all: the future fails
    // instead of carrying a status.
    if (status < 0) return Future<int>::error(std::make_exception_ptr(std::runtime_error("connection refused")));
    return Future<int>::value(status);
  }
};

// Supplies the fields that the payload lifts out to its top level, plus note_id, which it does
// not. The timestamp differs from the loop's clock, so a test can tell the event's own time from
// the one the service adds.
LoggingEvent enrichedEvent(const std::string& name) {
  ordered_json p = ordered_json::object();
  p["note_id"] = "n1";
  p["timestamp"] = "2025-01-01T13:00:00.000";
  p["app_version"] = "3.4.1";
  p["app_build_number"] = "412";
  p["device_locale"] = "de_DE";
  p["platform"] = "ios";
  return LoggingEvent(name, p);
}

class OrviEventServiceTest : public ::testing::Test {
 protected:
  FakeEventLoop loop;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // The address ends in a slash, while the expected URL below has a single slash before events, so
  // the join must not double it. Nothing connects to this address, since the transport is
  // scripted.
  std::shared_ptr<OrviEventService> service =
      OrviEventService::create(OrviEventConfig{"http://127.0.0.1:9/", "test-key"}, transport);
};

TEST_F(OrviEventServiceTest, SendsOneRequestPerEventOnTheTimerAndAtFiftyQueued) {
  // One short of the 50 that trigger a flush, so running the loop without moving time sends
  // nothing.
  for (int i = 0; i < 49; ++i) service->logEvent(enrichedEvent("e" + std::to_string(i)));
  loop.runPending();
  EXPECT_TRUE(transport->sent.empty());

  service->logEvent(enrichedEvent("e49"));
  // The fiftieth event starts the flush by itself; no time passes here. The events leave in the
  // order they were logged.
  loop.runPending();
  ASSERT_EQ(transport->sent.size(), 50u);
  EXPECT_EQ(transport->sent.front().body["event_name"], "e0");
  EXPECT_EQ(transport->sent.back().body["event_name"], "e49");
  EXPECT_EQ(service->queuedCount(), 0u);

  loop.elapse(10s);
  service->logEvent(enrichedEvent("late"));
  // The wait is not counted from the event: it is queued at 10 seconds and leaves at 30, together
  // with the timer, not at 40.
  loop.elapse(19s);
  EXPECT_EQ(transport->sent.size(), 50u);
  loop.elapse(1s);
  ASSERT_EQ(transport->sent.size(), 51u);

  const SentRequest& request = transport->sent.back();
  EXPECT_EQ(request.url, "http://127.0.0.1:9/events?appname=tessivane");
  EXPECT_EQ(request.headers, (EventLoggerTransport::Headers{{"Content-Type", "application/json"}, {"X-API-Key", "test-key"}}));
  EXPECT_EQ(request.body["platform"], "ios");
  EXPECT_EQ(request.body["build_number"], "412");
  EXPECT_EQ(request.body["environment"], "production");
  EXPECT_EQ(request.body["properties"]["note_id"], "n1");
  // The event's own timestamp stays among the properties, unchanged.
  EXPECT_EQ(request.body["properties"]["timestamp"], "2025-01-01T13:00:00.000");
  // The outer timestamp is the moment of logging, 10 seconds after the start, and not the moment
  // of sending at 30 seconds.
  EXPECT_EQ(request.body["timestamp"], "2025-01-01T12:00:10.000Z");
}

TEST_F(OrviEventServiceTest, AFailedRequestDropsThatEventAndTheFlushGoesOn) {
  // An error status, a failed connection and a success without content. The third event must still
  // go out after the first two fail.
  transport->statuses = {500, -1, 204};
  service->logEvent(enrichedEvent("a"));
  service->logEvent(enrichedEvent("b"));
  service->logEvent(enrichedEvent("c"));
  DevLog::Capture console;
  auto done = service->flush();
  loop.runPending();
  EXPECT_TRUE(done.isCompleted());
  // Failed requests do not fail the flush. They appear as two console messages, and the 204 adds
  // none.
  EXPECT_EQ(done.errorOrNull(), nullptr);
  EXPECT_EQ(transport->sent.size(), 3u);
  EXPECT_EQ(console.messages().size(), 2u);
  EXPECT_TRUE(console.contains("OrviEventService: Failed to send event: "));

  // Nothing is retried.
  service->flush().ignore();
  // Long enough for the timer to fire once more, so neither a direct flush nor the timer sends the
  // dropped events again.
  loop.elapse(30s);
  EXPECT_EQ(transport->sent.size(), 3u);
}

TEST(OrviEventServiceNoAddressTest, WithoutAnAddressNothingIsQueued) {
  FakeEventLoop loop;
  auto transport = std::make_shared<ScriptedTransport>();
  auto service = OrviEventService::create(OrviEventConfig{"", "k"}, transport);
  DevLog::Capture console;
  service->logEvent(enrichedEvent("a"));
  service->logEvent(enrichedEvent("b"));
  loop.elapse(31s);
  EXPECT_EQ(service->queuedCount(), 0u);
  EXPECT_TRUE(transport->sent.empty());
  // Two events were logged but the missing address is reported once.
  EXPECT_EQ(console.messages().size(), 1u);
}

TEST(OrviEventPayloadTest, AnEventWithoutParametersHasNullFieldsAndNoProperties) {
  // The last six digits are the fraction of the second and come out as .123456. Whole milliseconds
  // give three digits instead, as in the 10.000 of the timer test.
  const auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(1'735'732'800'123'456));
  const ordered_json body = OrviEventPayload::fromEvent(LoggingEvent("bare"), at).toJson();
  // Fields taken from parameters are written as null when absent, while properties is left out
  // entirely.
  EXPECT_EQ(body.dump(),
            R"({"event_name":"bare","platform":null,"timestamp":"2025-01-01T12:00:00.123456Z","app_version":null,)"
            R"("build_number":null,"environment":"production","device_locale":null})");
  const ordered_json full = OrviEventPayload::fromEvent(enrichedEvent("full"), at).toJson();
  std::vector<std::string> keys;
  for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"event_name", "platform", "timestamp", "app_version", "build_number",
                                            "environment", "device_locale", "properties"}));
}

// A loopback HTTP server that answers each request with the next status and keeps what it got.
class LoopbackServer {
 public:
  // Port 0 lets the system choose a free port, which is then read back for origin. The thread
  // starts in the constructor body, when the mutex and the lists it uses already exist.
  explicit LoopbackServer(std::vector<int> statuses) : statuses_(std::move(statuses)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // Set before the connection below, so that the loop sees it as soon as accept returns. In the
    // other order the thread could take the connection for a client and then wait in accept again,
    // and join would not return.
    stop_ = true;
    boost::system::error_code ignored;
    // Wake the accept with a connection of our own.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket poke(io);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    // The thread uses this object's members, so it has to end before they are destroyed;
    // destroying a std::thread that is still joinable would also terminate the program.
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, because the server thread may be adding to the list at the
  // same time.
  std::vector<boost::beast::http::request<boost::beast::http::string_body>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Handles one connection at a time and one request per connection; the socket closes when the
  // iteration ends. That keeps the statuses matched to the requests in order of arrival.
  void serve() {
    namespace http = boost::beast::http;
    std::size_t index = 0;
    while (!stop_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) break;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      // A request that cannot be read is neither recorded nor charged a status, so the next one
      // gets it.
      if (ec) continue;
      {
        // Recorded before the answer is written, so a client that has its answer will find its
        // request in received. The lock covers just this step and is not held during network
        // calls.
        std::lock_guard lock(mutex_);
        received_.push_back(request);
      }
      const int status = index < statuses_.size() ? statuses_[index] : 200;
      ++index;
      // Beast writes HTTP version 1.1 as 11.
      http::response<http::string_body> response{static_cast<http::status>(status), 11};
      response.body() = "{}";
      // Sets the content length from the body, which tells the client where the answer ends. It
      // has to follow the assignment of the body.
      response.prepare_payload();
      http::write(socket, response, ec);
    }
  }

  std::vector<int> statuses_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<boost::beast::http::request<boost::beast::http::string_body>> received_;
  std::thread thread_;
};

TEST(HttpEventLoggerTransportTest, PostsEachEventToTheConfiguredAddress) {
  FakeEventLoop loop;
  LoopbackServer server({201, 503, 200});
  auto service = OrviEventService::create(OrviEventConfig{server.origin(), "k-123"}, makeHttpEventLoggerTransport(5s));
  service->logEvent(enrichedEvent("first"));
  service->logEvent(enrichedEvent("second"));
  service->logEvent(enrichedEvent("third"));
  DevLog::Capture console;
  auto done = service->flush();
  // The answers come over real sockets, so running the pending work once would not be enough. The
  // ten seconds bound the wait if the flush never completes.
  ASSERT_TRUE(loop.runUntil([&] { return done.isCompleted(); }, 10s));
  EXPECT_EQ(done.errorOrNull(), nullptr);

  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method(), boost::beast::http::verb::post);
  EXPECT_EQ(requests[0].target(), "/events?appname=tessivane");
  EXPECT_EQ(requests[0]["X-API-Key"], "k-123");
  EXPECT_EQ(requests[0]["Content-Type"], "application/json");
  EXPECT_EQ(json::parse(requests[0].body())["event_name"], "first");
  EXPECT_EQ(json::parse(requests[2].body())["event_name"], "third");
  // The 503 was reported and dropped.
  ASSERT_EQ(console.messages().size(), 1u);
  // The message names the status, which shows that the second answer was the one reported.
  EXPECT_NE(console.messages()[0].find("503"), std::string::npos);
}

TEST(HttpEventLoggerTransportTest, AnAddressThatDoesNotAnswerFails) {
  FakeEventLoop loop;
  // A listening socket that never accepts: the request times out.
  boost::asio::io_context io;
  // The system completes the TCP connection for a listening socket even if accept is never called,
  // so connecting works and it is the missing answer that runs into the 300 ms limit.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = silent.local_endpoint().port();
  auto transport = makeHttpEventLoggerTransport(300ms);
  auto answer = transport->post("http://127.0.0.1:" + std::to_string(port) + "/events", {}, "{}");
  answer.ignore();
  ASSERT_TRUE(loop.runUntil([&] { return answer.isCompleted(); }, 10s));
  EXPECT_NE(answer.errorOrNull(), nullptr);
}

}  // namespace
}  // namespace tess::app
