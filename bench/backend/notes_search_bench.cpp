// The back end's note search over 10,000 realistic notes of one user (beside 10,000 of another):
// the full-text index against the same search as a full scan of the stored JSON, and a write to
// one note reaching a live query over the user's 10,000 notes. Each prints its median and p99.
// Beside them, the home list's first page (the query and the live listen the app opens) for users
// owning 0, 1,000 and 10,000 notes, and its live update while one note after another is renamed.
//
// The library comes from the seed tool's generator; one note in a hundred carries the word
// searched for in its title.
#include "document_service.hpp"
#include "sqlite.hpp"

#include "note_seed.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>
#include <memory>

namespace {

using namespace tess::backend;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kWord = "zeppelin";
constexpr int kNotes = 10000;

struct Library {
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<DocumentService> docs;
  std::vector<std::string> notesOfA;
  double firstQueryMs = 0;
  ~Library() {
    docs.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Library& library() {
  static std::unique_ptr<Library> lib = [] {
    auto owned = std::make_unique<Library>();
    Library& l = *owned;
    l.dir = std::filesystem::temp_directory_path() / ("tess-search-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(l.dir);
    l.db = std::make_unique<Database>((l.dir / "db.sqlite3").string());
    l.docs = std::make_unique<DocumentService>(*l.db);
    const std::int64_t now = 1'800'000'000'000'000;
    for (const auto& [uid, seed] : {std::pair{"userA", 1}, std::pair{"userB", 2}, std::pair{"userC", 3}}) {
      tess::bench::SeedOptions o;
      o.uid = uid;
      o.notes = std::string(uid) == "userC" ? 1000 : kNotes;
      o.seed = static_cast<std::uint64_t>(seed);
      o.nowMicros = now;
      o.marker = kWord;
      o.markerEvery = 100;
      auto documents = tess::bench::makeSeedDocuments(o);
      tess::bench::writeSeedDocuments(*l.docs, documents);
      if (std::string(uid) == "userA") {
        for (const auto& d : documents) {
          if (d.path.rfind("notes/", 0) == 0) l.notesOfA.push_back(d.path);
        }
      }
    }
    // The first query after start: the store reads what it needs of the 30,000 stored notes.
    auto start = Clock::now();
    l.docs->query("velmoro", json{{"collection", "notes"},
                                  {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", "userD"}},
                                             {{"field", "state"}, {"op", "in"}, {"value", {"COMPLETED", "UPLOADING", "ERROR"}}}}},
                                  {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}},
                                  {"limit", 11}});
    l.firstQueryMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return owned;
  }();
  return *lib;
}

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// The callable's work: the index gives the page and its 20 result cards.
void BM_SearchIndexed(benchmark::State& state) {
  Library& lib = library();
  NoteSearchQuery q;
  q.userId = "userA";
  q.text = kWord;
  std::vector<double> ms;
  std::int64_t total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    NoteSearchResult r = lib.docs->searchNotes("velmoro", q);
    benchmark::DoNotOptimize(r.cards);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    total = r.total;
  }
  state.counters["matches"] = static_cast<double>(total);
  percentiles(state, ms);
}

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string searchable(const json& note) {
  std::string text = note.value("title", "") + "\n";
  const json input = note.value("input", json::object());
  if (input.is_object()) text += input.value("content", "") + "\n";
  const json outputs = note.value("outputs", json::object());
  if (outputs.contains("SUMMARY") && outputs["SUMMARY"].value("data", json()).is_object()) {
    text += outputs["SUMMARY"]["data"].value("summary", "") + "\n";
  }
  if (outputs.contains("TRANSCRIPT") && outputs["TRANSCRIPT"].value("data", json()).is_object()) {
    for (const auto& s : outputs["TRANSCRIPT"]["data"].value("segments", json::array())) {
      if (s.is_object()) text += s.value("text", "") + "\n";
    }
  }
  return lowered(text);
}

// The same search as a full scan: every stored note of the user read, parsed and matched (the
// search before the index).
void BM_SearchFullScan(benchmark::State& state) {
  Library& lib = library();
  const json query{{"collection", "notes"}, {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", "userA"}}})}};
  std::vector<double> ms;
  std::size_t total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<Document> matches;
    for (Document& d : lib.docs->query("velmoro", query)) {
      if (d.data.value("state", "") == "ARCHIVED") continue;
      if (searchable(d.data).find(kWord) != std::string::npos) matches.push_back(std::move(d));
    }
    std::sort(matches.begin(), matches.end(), [](const Document& a, const Document& b) { return a.createTime > b.createTime; });
    if (matches.size() > 20) matches.resize(20);
    benchmark::DoNotOptimize(matches);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    total = matches.size();
  }
  state.counters["page"] = static_cast<double>(total);
  percentiles(state, ms);
}

struct Sink : ListenerSink {
  std::size_t messages = 0;
  void deliver(std::string) override { ++messages; }
};

// Renames one note per iteration (a different one each time) and times each commit; `heard`
// tells whether the commit reached whoever listens.
// `pathOf` picks the note of the i-th rename (default: spread over all of userA's notes).
void timeRenames(benchmark::State& state, const std::string& prefix, const std::function<bool()>& heard,
                 const std::function<std::string(std::size_t)>& pathOf = nullptr) {
  Library& lib = library();
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::update;
    w.path = pathOf ? pathOf(i) : lib.notesOfA[(i * 7919) % lib.notesOfA.size()];
    w.data = json{{"title", prefix + std::to_string(i)}};
    auto start = Clock::now();
    lib.docs->commit("velmoro", {w});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!heard()) state.SkipWithError("the live query heard nothing");
    ++i;
  }
  percentiles(state, ms);
}

// The user with this many notes (userD has none).
const char* ownerOf(std::int64_t notes) { return notes == 0 ? "userD" : notes == 1000 ? "userC" : "userA"; }

json homeListQuery(const std::string& uid) {
  return json{{"collection", "notes"},
              {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", uid}},
                         {{"field", "state"}, {"op", "in"}, {"value", {"COMPLETED", "UPLOADING", "ERROR"}}}}},
              {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}},
              {"limit", 11}};
}

// The home list's first page as the app reads it (answer as sent on the wire), by notes owned.
void BM_HomeListFirstPage(benchmark::State& state) {
  Library& lib = library();
  Caller caller;
  caller.uid = ownerOf(state.range(0));
  const json query = homeListQuery(caller.uid);
  std::vector<double> ms;
  std::size_t page = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    json answer = lib.docs->queryFor(caller, "velmoro", query);
    benchmark::DoNotOptimize(answer);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    page = answer["docs"].size();
  }
  state.counters["page"] = static_cast<double>(page);
  state.counters["first_query_after_start_ms"] = lib.firstQueryMs;
  percentiles(state, ms);
}

// The live listen of the home list: its first snapshot, by notes owned.
void BM_HomeListListen(benchmark::State& state) {
  Library& lib = library();
  Caller caller;
  caller.uid = ownerOf(state.range(0));
  const json query = homeListQuery(caller.uid);
  auto sink = std::make_shared<Sink>();
  std::vector<double> ms;
  std::int64_t id = 100;
  for (auto _ : state) {
    auto start = Clock::now();
    lib.docs->listenQuery(caller, sink, ++id, "velmoro", query);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    lib.docs->unlisten(sink.get(), id);
  }
  percentiles(state, ms);
}

// Renames notes while a live query of userA listens; `heard` checks each write reached it.
void renameWhileListening(benchmark::State& state, const std::string& prefix, const json& query, bool everyWriteHeard,
                          const std::function<std::string(std::size_t)>& pathOf = nullptr) {
  Library& lib = library();
  Caller caller;
  caller.uid = "userA";
  auto sink = std::make_shared<Sink>();
  lib.docs->listenQuery(caller, sink, 2, "velmoro", query);
  std::size_t seen = sink->messages;
  timeRenames(state, prefix, [&] { return !everyWriteHeard || std::exchange(seen, sink->messages) != sink->messages; }, pathOf);
  lib.docs->unlisten(sink.get(), 2);
}

// One note after another renamed while the home list of the user's 10,000 notes listens: commit
// to the change queued for the listener. Most renamed notes lie outside its first page.
void BM_WriteToLiveHomeListOf10k(benchmark::State& state) {
  renameWhileListening(state, "Listed rename ", homeListQuery("userA"), false);
}

// The newest note renamed again and again: every write changes the listened first page.
void BM_WriteToShownNoteOfLiveHomeList(benchmark::State& state) {
  const std::string newest = library().docs->query("velmoro", homeListQuery("userA")).at(0).path;
  renameWhileListening(state, "Shown rename ", homeListQuery("userA"), true, [&](std::size_t) { return newest; });
}

// One note renamed; the change is queued for a live query over the user's 10,000 notes.
void BM_WriteToLiveQueryOf10k(benchmark::State& state) {
  renameWhileListening(state, "Renamed ",
                       json{{"collection", "notes"},
                            {"where", {{{"field", "user_id"}, {"op", "=="}, {"value", "userA"}}}},
                            {"orderBy", {{{"field", "created_at"}, {"direction", "desc"}}}}},
                       true);
}

// The same write with nobody listening: the commit itself (document, index row and result card).
void BM_WriteOneNoteNoListener(benchmark::State& state) {
  timeRenames(state, "Quiet rename ", [] { return true; });
}

}  // namespace

BENCHMARK(BM_HomeListFirstPage)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_HomeListListen)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_WriteToLiveHomeListOf10k)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_WriteToShownNoteOfLiveHomeList)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SearchIndexed)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SearchFullScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteToLiveQueryOf10k)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_WriteOneNoteNoListener)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_MAIN();
