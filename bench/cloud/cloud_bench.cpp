// Client against the back end on loopback:
//  - a 200 MB file uploaded by the multipart protocol, beside a plain `cp` of the same file
//    (target: at least half of cp's throughput), one part at a time as the app sends them and four
//    side by side; pct_of_cp compares the median times of five runs each, cpu_ms is what client and back end spent;
//    every timed run starts with the disk's write-back drained (sync), so that what the benchmarks
//    before wrote is not flushed inside one of the two measurements and not the other;
//  - a live query over 10,000 documents: time from another client's write to the listener's
//    snapshot (target: p99 under 10 ms).
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/server.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_app.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"
#include "upload_bench_env.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include <time.h>
#include <unistd.h>

namespace {

using namespace tess;
using namespace tess::cloud;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

using bench::kUploadFileBytes;
using Env = bench::UploadBenchEnv;

Env& env() {
  static Env e("tess-cloud-bench");
  return e;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double processCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs one coroutine body on a fresh loop until it finishes.
void runOnLoop(const std::function<Future<void>(AsioEventLoop&)>& body) {
  AsioEventLoop loop;
  Future<void> f;
  loop.post([&] {
    f = body(loop);
    f.whenComplete([&] { loop.stop(); }).ignore();
  });
  loop.run();
  f.get();
}

void BM_CpFile200MB(benchmark::State& state) {
  Env& e = env();
  std::vector<double> times;
  for (auto _ : state) {
    ::sync();
    auto s = e.timeCp();
    if (!s) {
      state.SkipWithError("cp failed");
      break;
    }
    state.SetIterationTime(*s);
    times.push_back(*s);
  }
  e.cpSeconds = median(times);  // of the last cp run's iterations
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadFileBytes));
}

// state.range(0): parts in flight. The app sends one part at a time, each part's bytes read from
// the file as its PUT sends them, over the connection the part before used; 4 shows what the
// protocol allows.
void BM_MultipartUpload200MB(benchmark::State& state) {
  Env& e = env();
  const auto inFlight = static_cast<std::size_t>(state.range(0));
  double initiateMs = 0, partsMs = 0, completeMs = 0, cpuMs = 0;
  std::vector<double> times;
  for (auto _ : state) {
    double seconds = 0;
    ::sync();
    runOnLoop([&](AsioEventLoop& loop) -> Future<void> {
      CloudOptions o;
      o.backendUrl = e.server.url();
      o.dataDir = e.dir / "client";
      fs::create_directories(o.dataDir);
      CloudApp app(o, loop.ioContext());
      auto auth = makeBackendAuth(app, nullptr);
      co_await auth->signInAnonymously();
      auto functions = makeBackendFunctions(app, auth);
      auto parts = makeHttpPartUploader(loop.ioContext());
      auto start = std::chrono::steady_clock::now();
      double cpuStart = processCpuMs();
      ordered_json init;
      init["noteId"] = "bench-note";
      init["fileName"] = "recording.m4a";
      init["contentType"] = "audio/mp4";
      init["fileSize"] = kUploadFileBytes;
      init["isYoutubeUpload"] = false;
      ordered_json started = co_await functions->call("initiateR2MultipartUpload", init);
      auto sending = std::chrono::steady_clock::now();
      std::size_t partSize = started["partSize"];
      std::vector<ordered_json> urls(started["parts"].begin(), started["parts"].end());
      std::vector<std::string> etags(urls.size());
      std::size_t next = 0;
      auto worker = [&]() -> Future<void> {
        while (next < urls.size()) {
          std::size_t i = next++;
          std::size_t offset = i * partSize;
          std::size_t length = std::min(partSize, kUploadFileBytes - offset);
          std::string url = urls[i]["uploadUrl"];
          PartPutResponse r = co_await parts->putFile(url, e.file, offset, length);
          etags[i] = r.etag();
        }
      };
      std::vector<Future<void>> workers;
      for (std::size_t w = 0; w < inFlight; ++w) workers.push_back(worker());
      for (auto& w : workers) co_await w;
      ordered_json list = ordered_json::array();
      for (std::size_t i = 0; i < etags.size(); ++i) {
        ordered_json p;
        p["partNumber"] = i + 1;
        p["etag"] = etags[i];
        list.push_back(p);
      }
      ordered_json complete;
      complete["noteId"] = "bench-note";
      complete["r2Path"] = started["r2Path"];
      complete["uploadId"] = started["uploadId"];
      complete["parts"] = list;
      complete["fileSize"] = kUploadFileBytes;
      complete["contentType"] = "audio/mp4";
      complete["isYoutubeUpload"] = false;
      CallableOptions longer;
      longer.timeout = std::chrono::seconds(120);
      auto completing = std::chrono::steady_clock::now();
      co_await functions->call("completeR2MultipartUpload", complete, longer);
      auto end = std::chrono::steady_clock::now();
      using Ms = std::chrono::duration<double, std::milli>;
      initiateMs += Ms(sending - start).count();
      partsMs += Ms(completing - sending).count();
      completeMs += Ms(end - completing).count();
      cpuMs += processCpuMs() - cpuStart;
      seconds = std::chrono::duration<double>(end - start).count();
      // As cp's copy is removed after each run, so is the object (untimed).
      e.server.objects().remove("r2-uploads", started["r2Path"].get<std::string>());
    });
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  // Means over the iterations; the share of cp's throughput is cp's median time over ours (one slow
  // run, the disk busy with something else, moves a mean of five a long way).
  auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadFileBytes));
  state.counters["initiate_ms"] = initiateMs / n;
  state.counters["parts_ms"] = partsMs / n;
  state.counters["complete_ms"] = completeMs / n;
  // Client and back end together (one process): what the upload costs apart from waiting.
  state.counters["cpu_ms"] = cpuMs / n;
  if (e.cpSeconds > 0) state.counters["pct_of_cp"] = 100.0 * e.cpSeconds / median(times);
}

void BM_LiveQuery10kWriteToSnapshot(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state) {
    std::vector<double> latencies;
    runOnLoop([&](AsioEventLoop& loop) -> Future<void> {
      CloudOptions o1, o2;
      o1.backendUrl = o2.backendUrl = e.server.url();
      o1.dataDir = e.dir / "listener";
      o2.dataDir = e.dir / "writer";
      fs::create_directories(o1.dataDir);
      fs::create_directories(o2.dataDir);
      CloudApp listenerApp(o1, loop.ioContext());
      CloudApp writerApp(o2, loop.ioContext());
      auto auth = makeBackendAuth(listenerApp, nullptr);
      std::string uid = (co_await auth->signInAnonymously()).user.uid;
      // The writer is the same user on another device.
      auto writerAuth = makeBackendAuth(writerApp, nullptr);
      fs::copy_file(o1.dataDir / "auth-session.json", o2.dataDir / "auth-session.json", fs::copy_options::overwrite_existing);
      writerAuth = makeBackendAuth(writerApp, nullptr);
      for (int batch = 0; batch < 20; ++batch) {
        std::vector<backend::DocumentWrite> writes;
        for (int i = 0; i < 500; ++i) {
          int n = batch * 500 + i;
          backend::DocumentWrite w;
          w.path = "notes/n" + std::to_string(n);
          w.data = json{{"user_id", uid}, {"created_at", n}, {"title", "Note " + std::to_string(n)}, {"state", "COMPLETED"}};
          writes.push_back(std::move(w));
        }
        e.server.documents().commit("velmoro", writes);
      }
      auto listener = makeBackendDocumentStore(listenerApp, auth);
      auto writer = makeBackendDocumentStore(writerApp, writerAuth);
      std::size_t snapshots = 0;
      std::size_t lastSize = 0;
      auto sub = listener->watchQuery(Query("notes").where("user_id", "==", uid).orderBy("created_at", true))
                     .listen([&](QuerySnapshot s) {
                       ++snapshots;
                       lastSize = s.size();
                     });
      while (snapshots == 0) co_await Future<void>::delayed(std::chrono::milliseconds(1));
      if (lastSize != 10000) throw std::runtime_error("the first snapshot does not hold 10,000 documents");
      for (int i = 0; i < 300; ++i) {
        std::size_t before = snapshots;
        auto start = std::chrono::steady_clock::now();
        json fields{{"title", "Edited " + std::to_string(i)}, {"created_at", 20000 + i}};
        Future<void> write = writer->update("notes/n" + std::to_string(i * 7 % 10000), fields);
        while (snapshots == before) co_await Future<void>::delayed(std::chrono::microseconds(50));
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        co_await write;
      }
      co_await sub.cancel();
    });
    std::sort(latencies.begin(), latencies.end());
    double median = latencies[latencies.size() / 2];
    double p99 = latencies[latencies.size() * 99 / 100];
    state.SetIterationTime(median / 1000.0);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
  }
}

BENCHMARK(BM_CpFile200MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultipartUpload200MB)->ArgName("in_flight")->Arg(1)->Arg(4)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveQuery10kWriteToSnapshot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
