// The chat function over one user's 10,000 notes (made by the seed tool's generator, beside 10,000
// of another user): the time from sending a question to the first streamed piece of the answer
// and to the end of the stream, over a loopback socket, without the pause between pieces. Prints
// p50 and p99 of each for cross-note questions and for questions about one note.
#include "bench_http.hpp"
#include "tess/backend/chat/chat_function.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/server.hpp"

#include "note_seed.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace net = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One HTTP exchange on a fresh connection; returns the answer's whole text.
using tess::bench::bodyOf;
using tess::bench::httpExchange;
using tess::bench::httpPost;

// Sorts its own copy and takes the sample at the rounded position p * (n - 1), without
// interpolating. With the 50 samples kept per round, p50 is index 25 (24.5 + 0.5) and p99 is index
// 49 (48.51 + 0.5, cut), the slowest answer. The samples must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("tess-chat-bench-" + std::to_string(::getpid()));
  tess::backend::Server server;
  tess::backend::ChatOptions options;
  options.dataDir = dir;
  options.pieceDelay = std::chrono::milliseconds(0);
  tess::backend::registerChatFunctions(server, options);
  // Port 0 lets the system pick a free port; start returns the one to connect to.
  const std::uint16_t port = server.start(dir, 0);

  json signIn = bodyOf(httpExchange(port, httpPost("/auth/anonymous", "{}", "")));
  const std::string token = signIn.value("idToken", "");
  // value() throws on anything but an object, so a null user is caught by is_object() and ends in
  // the message below.
  const json user = signIn.value("user", json::object());
  const std::string uid = user.is_object() ? user.value("uid", "") : "";
  if (token.empty() || uid.empty()) {
    std::fprintf(stderr, "chat_bench: no anonymous sign-in: %s\n", signIn.dump().c_str());
    return 1;
  }
  const auto seedStart = Clock::now();
  std::string someNote;
  // Sign-in comes before the seeding because the first set of notes must belong to the uid whose
  // token asks the questions. The two users get different generator seeds, and nowMicros is a
  // constant, so the generated notes do not depend on the day of the run.
  for (const auto& [who, seed] : {std::pair{uid, 1}, std::pair{std::string("someone-else"), 2}}) {
    tess::bench::SeedOptions o;
    o.uid = who;
    o.notes = 10000;
    o.seed = static_cast<std::uint64_t>(seed);
    o.nowMicros = 1'800'000'000'000'000;
    auto documents = tess::bench::makeSeedDocuments(o);
    tess::bench::writeSeedDocuments(server.documents(), documents);
    if (who == uid) {
      for (const auto& d : documents) {
        // A starts-with test; the first note's id, the path without its 6-character prefix,
        // becomes the scope of the one-note round.
        if (d.path.rfind("notes/", 0) == 0) {
          someNote = d.path.substr(6);
          break;
        }
      }
    }
  }
  std::printf("seeded 2 x 10,000 notes in %.1f s\n", std::chrono::duration<double>(Clock::now() - seedStart).count());

  const std::vector<std::string> questions{"What did we decide about the budget?", "When is the product launch?",
                                           "Who owns the marketing plan?", "What were the action items from the team meeting?",
                                           "What did the customer say about pricing?"};
  for (const bool scoped : {false, true}) {
    std::vector<double> first, end;
    std::size_t pieces = 0;
    // The five questions take turns, so each is asked twelve times, of which ten count.
    for (int run = 0; run < 60; ++run) {
      json body{{"message", questions[static_cast<std::size_t>(run) % questions.size()]}};
      if (scoped) body["scopeNoteId"] = someNote;
      const auto start = Clock::now();
      double firstMs = -1;
      // firstMs stays at -1 until a text event shows up in the received text, and the test on it
      // keeps later pieces from overwriting the first time.
      std::string answer = httpExchange(port, httpPost(tess::backend::kChatFunctionPath, body.dump(), token), [&](const std::string& all) {
        if (firstMs < 0 && all.find("\"type\":\"text\"") != std::string::npos) {
          firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
      });
      const double endMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // An answer without its done event ends the program, in the warm-up too, so a broken stream
      // can't pass for a fast one.
      if (answer.find("\"type\":\"done\"") == std::string::npos) {
        std::fprintf(stderr, "chat_bench: an answer did not finish: %s\n", answer.substr(0, 300).c_str());
        return 1;
      }
      if (run < 10) continue;  // warm-up
      first.push_back(firstMs);
      end.push_back(endMs);
      // Stepping one past each match finds the next one. Warm-up answers were skipped above, so
      // the total divides by the same 50 answers as the times: 600 pieces print as 12.0.
      for (std::size_t at = 0; (at = answer.find("\"type\":\"text\"", at)) != std::string::npos; ++at) ++pieces;
    }
    std::printf("%-10s first piece p50 %6.1f ms  p99 %6.1f ms | end of stream p50 %6.1f ms  p99 %6.1f ms | %.1f pieces per answer\n",
                scoped ? "one note" : "all notes", percentile(first, 0.5), percentile(first, 0.99), percentile(end, 0.5),
                percentile(end, 0.99), static_cast<double>(pieces) / static_cast<double>(first.size()));
  }
  server.stop();
  // With an error code, remove_all does not throw, so a failed clean-up leaves the result of the
  // finished run alone.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
