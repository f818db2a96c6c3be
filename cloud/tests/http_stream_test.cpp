/*
 * Runs streamHttp against a scripted TCP peer on the loopback address, with both sides driven by
 * the same event loop. run() subscribes, turns the loop until the stream is done or a timer stops
 * it, and returns an Outcome that the tests judge. The peer must be built on that loop's
 * io_context before run() is called, since run() takes its URL from the peer.
 */
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/http_stream.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace tess::cloud::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A peer that reads one request head and writes a scripted answer: each step is a pause and then
// bytes, or (with empty bytes) a close.
struct ScriptedPeer {
  struct Step {
    int pauseMs;
    std::string bytes;
  };
  // Port 0 lets the system choose a free port, which url() reads back. The accept is only queued
  // here and completes once the loop runs. The handlers hold `this`, so the peer must stay in
  // place while the loop runs.
  ScriptedPeer(net::io_context& io, std::deque<Step> script)
      : acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), socket(io), timer(io), steps(std::move(script)) {
    acceptor.async_accept(socket, [this](boost::system::error_code ec) {
      if (ec) return;
      net::async_read_until(socket, in, "\r\n\r\n", [this](boost::system::error_code e, std::size_t) {
        if (!e) next();
      });
    });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/chat"; }
  // Plays one step, and the write's completion calls it again, so at most one pause or write is
  // pending. When the script runs out the socket stays open: the peer falls silent and does not
  // hang up.
  void next() {
    if (steps.empty()) return;
    Step step = steps.front();
    steps.pop_front();
    timer.expires_after(std::chrono::milliseconds(step.pauseMs));
    timer.async_wait([this, step](boost::system::error_code ec) {
      if (ec) return;
      if (step.bytes.empty()) {
        socket.close(ec);
        return;
      }
      // async_write does not copy the bytes, so they live in a member until its handler has run.
      out = step.bytes;
      net::async_write(socket, net::buffer(out), [this](boost::system::error_code e, std::size_t) {
        if (e) {
          writeFailed = true;
          return;
        }
        next();
      });
    });
  }
  tcp::acceptor acceptor;
  tcp::socket socket;
  net::steady_timer timer;
  net::streambuf in;
  std::deque<Step> steps;
  std::string out;
  bool writeFailed = false;
};

// Frames one HTTP chunk with its size in hex: the 10 bytes of "data: one\n" become "a\r\ndata:
// one\n\r\n". An empty string would give the chunk that ends the body.
std::string chunk(const std::string& s) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", s.size());
  return std::string(size) + "\r\n" + s + "\r\n";
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Outcome {
  std::vector<std::string> pieces;
  std::exception_ptr error;
  bool done = false;
};

Outcome run(AsioEventLoop& loop, ScriptedPeer& peer, Duration receiveTimeout, int cancelAfterPieces = -1) {
  Outcome o;
  HttpStreamRequest r;
  r.url = peer.url();
  r.body = "{}";
  r.receiveTimeout = receiveTimeout;
  StreamSubscription<std::string> sub;
  loop.post([&] {
    sub = streamHttp(loop.ioContext(), r)
              .listen(
                  [&](std::string piece) {
                    o.pieces.push_back(piece);
                    // The default of -1 never matches, as the count is at least 1 here.
                    if (static_cast<int>(o.pieces.size()) == cancelAfterPieces) {
                      sub.cancel().ignore();
                      // The loop runs on for 300 ms after the cancel, so that the peer can try
                      // more writes and notice the closed connection.
                      Timer::run(std::chrono::milliseconds(300), [&] { loop.stop(); });
                    }
                  },
                  [&](std::exception_ptr e) { o.error = e; },
                  [&] {
                    o.done = true;
                    loop.stop();
                  });
  });
  // Keeps a stream that never ends from hanging the test run.
  Timer guard = Timer::run(std::chrono::seconds(10), [&] { loop.stop(); });
  loop.run();
  guard.cancel();
  return o;
}

std::string joined(const Outcome& o) {
  std::string s;
  for (auto& p : o.pieces) s += p;
  return s;
}

TEST(HttpStreamTest, PiecesArriveAsTheyAreSentAndTheStreamEndsWithTheBody) {
  AsioEventLoop loop;
  ScriptedPeer peer(loop.ioContext(), {{0, kHead + chunk("data: one\n")}, {150, chunk("data: two\n")}, {0, "0\r\n\r\n"}});
  Outcome o = run(loop, peer, std::chrono::seconds(5));
  EXPECT_TRUE(o.done);
  EXPECT_FALSE(o.error);
  EXPECT_GE(o.pieces.size(), 2u);  // the second chunk came after a pause: a piece of its own
  EXPECT_EQ(joined(o), "data: one\ndata: two\n");
}

TEST(HttpStreamTest, FailuresEndTheStreamWithTheClientsError) {
  struct Case {
    const char* name;
    std::deque<ScriptedPeer::Step> script;
    HttpException::Kind kind;
    int status;
  } cases[] = {
      {"status 401",
       {{0, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}"}},
       HttpException::Kind::badResponse,
       401},
      {"body cut short", {{0, kHead + chunk("data: one\n")}, {50, ""}}, HttpException::Kind::connectionError, 0},
      {"silent past the time-out", {{0, kHead + chunk("data: one\n")}, {2000, chunk("late")}}, HttpException::Kind::receiveTimeout, 0},
  };
  for (auto& c : cases) {
    AsioEventLoop loop;
    ScriptedPeer peer(loop.ioContext(), c.script);
    // The 400 ms limit lies between the 50 ms pause before the close and the 2000 ms silence, so
    // only the last case can time out.
    Outcome o = run(loop, peer, std::chrono::milliseconds(400));
    // Must stop the test here, because rethrowing a null exception_ptr is not allowed.
    ASSERT_TRUE(o.error) << c.name;
    try {
      std::rethrow_exception(o.error);
    } catch (const HttpException& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
      EXPECT_EQ(e.status(), c.status) << c.name;
    }
    if (c.status == 401) {
      EXPECT_TRUE(o.pieces.empty());
    }
  }
}

TEST(HttpStreamTest, CancellingTheListenerDropsTheConnection) {
  AsioEventLoop loop;
  std::deque<ScriptedPeer::Step> script{{0, kHead + chunk("data: one\n")}};
  // Twenty writes 30 ms apart last about 600 ms, longer than run() waits after the cancel. Several
  // are needed, since a first write to a closed connection can still succeed locally.
  for (int i = 0; i < 20; ++i) script.push_back({30, chunk("data: more\n")});
  ScriptedPeer peer(loop.ioContext(), script);
  Outcome o = run(loop, peer, std::chrono::seconds(5), 1);
  EXPECT_FALSE(o.done);
  EXPECT_EQ(o.pieces.size(), 1u);
  EXPECT_TRUE(peer.writeFailed);  // the peer's next writes found the connection gone
}

}  // namespace
}  // namespace tess::cloud::test
