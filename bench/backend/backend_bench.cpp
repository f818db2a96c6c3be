// The back end's side of a live query: one commit against a listener that holds 10,000
// documents, until the message is queued for the connection. The wire carries only the changed
// documents ("changes"); beside it, what delivering the whole result after each write would cost.
#include "document_service.hpp"
#include "sqlite.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using namespace tess::backend;
using nlohmann::json;

struct CountingSink : ListenerSink {
  std::size_t messages = 0;
  std::size_t bytes = 0;
  void deliver(std::string message) override {
    ++messages;
    bytes += message.size();
  }
};

void BM_CommitToListenerOf10kDocuments(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("tess-backend-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    Database db((dir / "db.sqlite3").string());
    DocumentService docs(db);
    for (int batch = 0; batch < 20; ++batch) {
      std::vector<DocumentWrite> writes;
      for (int i = 0; i < 500; ++i) {
        int n = batch * 500 + i;
        DocumentWrite w;
        w.path = "notes/n" + std::to_string(n);
        w.data = json{{"user_id", "u"}, {"created_at", n}, {"title", "Note"}};
        writes.push_back(std::move(w));
      }
      docs.commit("velmoro", writes);
    }
    Caller caller;
    caller.uid = "u";
    auto sink = std::make_shared<CountingSink>();
    docs.listenQuery(caller, sink, 1, "velmoro",
                     json{{"collection", "notes"},
                          {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", "u"}}}},
                          {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}}});
    const bool whole = state.range(0) == 1;
    json query{{"collection", "notes"},
               {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", "u"}}}},
               {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}}};
    std::vector<double> times;
    const std::size_t firstSnapshot = sink->bytes;
    int i = 0;
    for (auto _ : state) {
      auto started = std::chrono::steady_clock::now();
      DocumentWrite w;
      w.kind = DocumentWrite::Kind::update;
      w.path = "notes/n" + std::to_string(i * 7 % 10000);
      w.data = json{{"created_at", 20000 + i}};
      docs.commit("velmoro", {w});
      if (whole) {
        // The whole ordered result as one message, as a snapshot would carry it.
        json all = json::array();
        for (const auto& d : docs.query("velmoro", query)) all.push_back(DocumentService::toWire(d));
        sink->deliver(json{{"type", "snapshot"}, {"id", 1}, {"docs", std::move(all)}}.dump());
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      ++i;
    }
    std::sort(times.begin(), times.end());
    state.counters["p99_ms"] = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["bytes_per_write"] = static_cast<double>(sink->bytes - firstSnapshot) / std::max(1, i);
    state.counters["messages"] = static_cast<double>(sink->messages);
    docs.clearListeners();
  }
  std::filesystem::remove_all(dir);
}

// whole_result: 0 = the changes only (the wire), 1 = the whole result after each write.
BENCHMARK(BM_CommitToListenerOf10kDocuments)->ArgName("whole_result")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
