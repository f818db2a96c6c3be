// A 200 MB recording uploaded the app's way on loopback (the multipart repository with its part
// records, progress map and retries, through the callable client and the part uploader), beside
// a plain `cp` of the same file, in one run. pct_of_cp is cp's mean time over ours.
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/server.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_app.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "upload_bench_env.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <unistd.h>

namespace {

using namespace tess;
namespace fs = std::filesystem;

using bench::kUploadFileBytes;
using Env = bench::UploadBenchEnv;

// Built on the first call and shared by both benchmarks: they work on the same file, and cpSeconds
// carries cp's mean from one benchmark to the other.
Env& env() {
  static Env e("tess-upload-bench");
  return e;
}

void BM_CpFile200MB(benchmark::State& state) {
  Env& e = env();
  double total = 0;
  for (auto _ : state) {
    auto s = e.timeCp();
    if (!s) {
      state.SkipWithError("cp failed");
      break;
    }
    // Both benchmarks are registered with UseManualTime, so the reported time is the one handed
    // over here, not what the loop body takes as a whole.
    state.SetIterationTime(*s);
    total += *s;
  }
  // Kept in the shared environment for pct_of_cp: copies of 0.1, 0.2 and 0.3 s store 0.2.
  e.cpSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadFileBytes));
}

void BM_AppMultipartUpload200MB(benchmark::State& state) {
  Env& e = env();
  auto quiet = DevLog::capture();  // the repository's developer lines stay out of the figures
  double total = 0;
  int run = 0;
  for (auto _ : state) {
    double seconds = 0;
    std::string r2Path;
    // Each iteration has its own loop, client and sign-in. seconds, r2Path and body are declared
    // outside the coroutine because they are read after the loop has ended.
    AsioEventLoop loop;
    Future<void> body;
    // Named, so that its captures outlive the coroutine's suspensions.
    auto upload = [&]() -> Future<void> {
        cloud::CloudOptions o;
        o.backendUrl = e.server.url();
        o.dataDir = e.dir / "client";
        fs::create_directories(o.dataDir);
        cloud::CloudApp app(o, loop.ioContext());
        auto auth = cloud::makeBackendAuth(app, nullptr);
        auto awaitedSignIn = auth->signInAnonymously();
        std::string uid = (co_await awaitedSignIn).user.uid;
        auto env = std::make_shared<app::UploadEnvironment>();
        env->functions = std::make_shared<app::FirebaseFunctionsService>(cloud::makeBackendFunctions(app, auth),
                                                                         app::FunctionsLocale{"en", ""}, [] { return "1.0.0"; });
        env->partUploader = cloud::makeHttpPartUploader(loop.ioContext());
        env->storage = cloud::makeBackendStorage(app, auth);
        env->prefs = std::make_shared<app::SharedPrefsService>(app::PreferencesStore::inMemory(), Clock::current());
        env->files = std::make_shared<app::RecordingFiles>(e.dir);
        env->flags = [] {
          app::UploadFlagValues f;
          f.useR2Upload = true;
          return f;
        };
        auto progress = std::make_shared<app::UploadProgressNotifier>();
        auto storage = std::make_shared<app::AudioUploadRepository>(env, progress);
        auto r2 = std::make_shared<app::R2UploadRepository>(env, progress, storage);
        // run counts on across the iterations, giving bench-note-1, bench-note-2 and so on, so
        // that no two uploads share a note id.
        const std::string noteId = "bench-note-" + std::to_string(++run);
        // The clock starts once the client is built and signed in, and stops when the upload's
        // future completes, so the set-up stays out of the figure.
        auto start = std::chrono::steady_clock::now();
        auto awaited = r2->uploadFileToR2("audio/mp4", e.file.string(), noteId, uid);
        co_await awaited;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Put together from the user and note ids for the removal after the loop. It has to match
        // the path the upload stores under, or the object would stay in the store during the next
        // iteration.
        r2Path = "raw-audio-uploads/" + uid + "/" + noteId + "/recording.m4a";
    };
    // The upload starts from inside the running loop, and its completion calls loop.stop(), which
    // lets loop.run() return; body is looked at only after that.
    loop.post([&] {
      body = upload();
      body.whenComplete([&] { loop.stop(); }).ignore();
    });
    loop.run();
    // A failed upload is read from the future here. SkipWithError does not leave the loop by
    // itself, hence the break.
    if (body.hasError()) {
      state.SkipWithError("the upload failed");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    e.server.objects().remove("r2-uploads", r2Path);  // as cp's copy is removed (untimed)
  }
  auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadFileBytes));
  // A mean of 0.2 s for cp and 0.5 s for the upload gives 40. The counter is left out when there
  // is no cp time or no upload time to divide by.
  if (e.cpSeconds > 0 && total > 0) state.counters["pct_of_cp"] = 100.0 * e.cpSeconds / (total / n);
}

}  // namespace

// Registered first, since benchmarks run in registration order by default and the upload's
// pct_of_cp needs the cpSeconds that this one stores.
BENCHMARK(BM_CpFile200MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppMultipartUpload200MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
