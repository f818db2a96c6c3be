// Note processing speed as a real-time factor (seconds of audio per second), printed side by side:
// PocketSphinx alone on the whole recording (the recogniser notes had before the neural one, and
// still the live transcript's), our transcription with it (pause splitting, word times), and the
// whole job (decode, the neural model's transcript in its own process, speakers, summary, the note
// written) on the same spoken audio, with the job's time over the audio's length and over
// PocketSphinx's, and the most memory the job's recogniser and the back end held.
#include "run_program.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/speech_recognizer.hpp"

#include <benchmark/benchmark.h>
#include <pocketsphinx.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using namespace tess::backend;
namespace fs = std::filesystem;
using nlohmann::json;

const char* kText =
    "Good morning, thank you for coming to the planning meeting today. I have the numbers from the last quarter "
    "with me. How did the new store do in the first three months? Sales were better than we expected, especially "
    "on the weekends. What about the costs of the new building? The costs were a little higher, because the "
    "heating was expensive. We should look at the heating before the winter starts. I will call the company on "
    "Monday and ask for a new price.";

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("tess-processor-bench-" + std::to_string(::getpid()));
  fs::path wav = dir / "speech.wav";
  std::vector<std::int16_t> pcm;
  double seconds = 0;
  Fixture() {
    fs::create_directories(dir);
    runProgram({"espeak-ng", "-v", "en-us+klatt2", "-s", "150", "-w", wav.string(), kText}, {});
    pcm = speech::decodeToPcm16k(wav);
    seconds = double(pcm.size()) / speech::kSampleRate;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The most memory this process has held, in MB.
double ownPeakMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

void report(benchmark::State& state, double audioSeconds) {
  state.counters["audio_s"] = audioSeconds;
  state.counters["rtf"] = benchmark::Counter(audioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// PocketSphinx with the same model and its own defaults, as a program using it plainly would.
struct PlainDecoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  PlainDecoder() {
    const auto model = speech::SpeechModel::englishDefault();
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-lm", model.languageModel.c_str(),
                         "-dict", model.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    ps = ps_init(config);
  }
  ~PlainDecoder() {
    ps_free(ps);
    cmd_ln_free_r(config);
  }
  PlainDecoder(const PlainDecoder&) = delete;
  PlainDecoder& operator=(const PlainDecoder&) = delete;
  void decode(const std::vector<std::int16_t>& pcm) {
    ps_start_utt(ps);
    ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(ps);
    benchmark::DoNotOptimize(ps_get_hyp(ps, nullptr));
  }
};

void BM_PocketSphinxAlone(benchmark::State& state) {
  auto& f = fixture();
  PlainDecoder decoder;
  for (auto _ : state) decoder.decode(f.pcm);
  report(state, f.seconds);
}
BENCHMARK(BM_PocketSphinxAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Transcription(benchmark::State& state) {
  auto& f = fixture();
  speech::SpeechRecognizer recognizer;
  for (auto _ : state) benchmark::DoNotOptimize(speech::transcribePcm(recognizer, f.pcm));
  report(state, f.seconds);
}
BENCHMARK(BM_Transcription)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// From the stored upload to the completed note, one worker. Each job has a run of the recogniser
// alone on the same audio beside it (outside the timed part, before the job and after it in
// turn), and the median of the jobs' times over their neighbours' is the figure to hold: the two
// benchmarks run apart are tens of seconds apart, and on a shared machine the recogniser alone took
// from 14 to 30 s from one run of the same binary to the next, so their ratio swung with the load.
void BM_WholeJob(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto& f = fixture();
  PlainDecoder decoder;
  Server server;
  server.start(f.dir / "backend", 0);
  NoteJobProcessorOptions options;
  options.workers = 1;
  NoteJobProcessor processor(options);
  processor.start(server, f.dir / "backend");
  std::ifstream in(f.wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> ratios, jobs;
  double recogniserPeakMb = 0;
  int n = 0;
  for (auto _ : state) {
    double alone = 0;
    auto recogniserAlone = [&] {
      state.PauseTiming();
      const auto t0 = Clock::now();
      decoder.decode(f.pcm);
      alone = std::chrono::duration<double>(Clock::now() - t0).count();
      state.ResumeTiming();
    };
    const bool aloneFirst = n % 2 == 0;
    if (aloneFirst) recogniserAlone();
    const auto t0 = Clock::now();
    const std::string id = "bench" + std::to_string(n++);
    DocumentWrite w;
    w.path = "notes/" + id;
    w.data = json{{"id", id}, {"user_id", "u1"}, {"state", "UPLOADING"}, {"outputs", json::object()},
                  {"input", json{{"type", "audio_recording"}, {"local_path", "/r.wav"}}}};
    server.documents().commit("velmoro", {w});
    StoredObject o = server.objects().put("r2-uploads", "raw-audio-uploads/u1/" + id + "/r.wav", bytes, "audio/wav", json::object());
    processor.objectStored(o);
    processor.waitIdle(600);
    const double job = std::chrono::duration<double>(Clock::now() - t0).count();
    if (server.documents().get("velmoro", "notes/" + id)->data.value("state", "") != "COMPLETED")
      state.SkipWithError("the note did not complete");
    if (!aloneFirst) recogniserAlone();
    ratios.push_back(job / alone);
    jobs.push_back(job);
    recogniserPeakMb = std::max(recogniserPeakMb, processor.lastRecognitionCost().peakMb);
  }
  processor.stop();
  server.stop();
  report(state, f.seconds);
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["over_recogniser"] = ratios[ratios.size() / 2];
    state.counters["over_recogniser_min"] = ratios.front();
    state.counters["over_recogniser_max"] = ratios.back();
    std::sort(jobs.begin(), jobs.end());
    state.counters["job_s"] = jobs[jobs.size() / 2];
    state.counters["job_over_audio"] = jobs[jobs.size() / 2] / f.seconds;
  }
  state.counters["recogniser_peak_mb"] = recogniserPeakMb;
  state.counters["backend_peak_mb"] = ownPeakMb();
  state.SetLabel(processor.modelChoice());
}
BENCHMARK(BM_WholeJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
