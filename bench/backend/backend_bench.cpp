// The back end's side of a live query: one commit against a listener that holds 10,000
// documents, until the change message is queued for the connection.
#include "document_service.hpp"
#include "sqlite.hpp"

#include <benchmark/benchmark.h>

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
    int i = 0;
    for (auto _ : state) {
      DocumentWrite w;
      w.kind = DocumentWrite::Kind::update;
      w.path = "notes/n" + std::to_string(i * 7 % 10000);
      w.data = json{{"created_at", 20000 + i}};
      docs.commit("velmoro", {w});
      ++i;
    }
    state.counters["messages"] = static_cast<double>(sink->messages);
    docs.clearListeners();
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_CommitToListenerOf10kDocuments)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
