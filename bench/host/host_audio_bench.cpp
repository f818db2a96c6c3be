// The host's recorder and merger beside the `ffmpeg` program doing the same work:
// - an hour of 16 kHz mono PCM encoded to AAC-LC at 32 kbit/s (the recorder is fed 100 ms frames,
//   as from the page's microphone, and writes its fragments, then the finished file);
// - 24 segments of 5 minutes joined into one file (`ffmpeg -f concat -c copy`).
// Each pair runs once per iteration; compare the times on adjacent lines.
#include "tess/host/audio_tools.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tess::host::AacFileWriter;

constexpr int kRate = 16000;

// Speech-like test sound: a few tones with a slow amplitude swing and some noise.
std::vector<std::int16_t> testSound(double seconds) {
  std::vector<std::int16_t> s(std::size_t(seconds * kRate));
  std::minstd_rand rng(7);
  std::uniform_int_distribution<int> noise(-300, 300);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / kRate;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
    const double v = env * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 660 * t) +
                            1500 * std::sin(2 * M_PI * 1320 * t));
    s[i] = std::int16_t(std::clamp(v + noise(rng), -32768.0, 32767.0));
  }
  return s;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("tess-host-bench-" + std::to_string(getpid()));
  std::vector<std::int16_t> hour;
  fs::path pcmFile;
  std::vector<fs::path> segments;
  fs::path concatList;

  Fixture() {
    fs::create_directories(dir);
    hour = testSound(3600);
    pcmFile = dir / "hour.pcm";
    std::ofstream(pcmFile, std::ios::binary).write(reinterpret_cast<const char*>(hour.data()), std::streamsize(hour.size() * 2));
    std::ofstream list(dir / "list.txt");
    const std::size_t five = std::size_t(300 * kRate);
    for (int i = 0; i < 24; ++i) {
      const fs::path seg = dir / ("session_b_segment_" + std::to_string(i) + ".m4a");
      AacFileWriter w(seg, {});
      const std::size_t from = std::size_t(i % 12) * five;
      for (std::size_t at = 0; at < five; at += 1600) w.write(hour.data() + from + at, 1600);
      w.finish();
      segments.push_back(seg);
      list << "file '" << seg.string() << "'\n";
    }
    concatList = dir / "list.txt";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void runProgram(std::vector<std::string> args, benchmark::State& state) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the ffmpeg program failed or is missing");
}

void BM_EncodeHour_Recorder(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    AacFileWriter w(f.dir / "recorder.m4a", {});
    for (std::size_t at = 0; at < f.hour.size(); at += 1600) w.write(f.hour.data() + at, 1600);
    w.finish();
  }
}

void BM_EncodeHour_FfmpegProgram(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    runProgram({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i", f.pcmFile.string(),
                "-c:a", "aac", "-b:a", "32k", "-ar", "16000", "-ac", "1", (f.dir / "program.m4a").string()},
               state);
}

void BM_Merge24x5min_Merger(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) tess::host::mergeAudioFiles(f.segments, f.dir / "merged.m4a");
}

void BM_Merge24x5min_FfmpegConcatCopy(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    runProgram({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", f.concatList.string(), "-c", "copy",
                (f.dir / "concat.m4a").string()},
               state);
}

BENCHMARK(BM_EncodeHour_Recorder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EncodeHour_FfmpegProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Merge24x5min_Merger)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Merge24x5min_FfmpegConcatCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
