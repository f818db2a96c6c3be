/*
 * Gives each span of a recording a vector of floats that stands for its voice, worked out by an
 * encoder program in a process of its own. The program's input is a line of JSON with the spans,
 * then the samples as raw bytes; its answer is JSON with a list under "voices". The model's folder
 * is looked up first, and without it no program is started. The caller gets either one vector per
 * span, in the order of the spans, or an empty list.
 */
#include "segment_voices.hpp"

#include "run_program.hpp"

#include "tess/backend/neural/safetensors.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace tess::backend {

namespace {

// A bare name is searched for in PATH, as runProgram starts it with posix_spawnp.
std::string encoderProgram() {
#ifdef TESS_VOICE_ENCODER_BIN
  return TESS_VOICE_ENCODER_BIN;
#else
  return "tessivane-voice-encoder";
#endif
}

// What one job's voices may cost: the encoder program's memory, threads and time.
constexpr int kEncoderThreads = 2;
constexpr int kEncoderMemoryMb = 4096;  // address space: libtorch's threads reserve much of it
// Serves twice: as the limit handed to the program, and as runProgram's timeout, after which the
// program is killed and its exit code is -1.
constexpr double kEncoderSeconds = 600;

// The model's folder, looked up once per process; none (said once) when it is not there.
std::optional<std::filesystem::path> encoderModel() {
  static std::mutex mutex;
  static std::optional<std::filesystem::path> folder;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (!tried) {
    // Set before the lookup, so that a failed one is remembered too and not tried again in this
    // process.
    tried = true;
    const char* named = std::getenv(speech::kWhisperModelVariable);
    const std::string model = named && *named ? named : speech::kDefaultWhisperModel;
    try {
      folder = neural::resolveHubModel(model);
    } catch (const std::exception& e) {
      std::cerr << "speakers: the voice encoder of " << model << " cannot be loaded (" << e.what()
                << "); speakers are told apart by pitch and MFCCs alone\n";
    }
  }
  return folder;
}

}  // namespace

std::vector<std::vector<float>> segmentVoices(std::span<const std::int16_t> pcm,
                                              const std::vector<diarization::TimedSpan>& spans) {
  const auto folder = encoderModel();
  if (!folder || spans.empty()) return {};
  nlohmann::json request{{"spans", nlohmann::json::array()}};
  for (const auto& s : spans) request["spans"].push_back({s.start, s.end});
  std::string input = request.dump() + "\n";
  input.reserve(input.size() + pcm.size() * 2);
  for (std::int16_t v : pcm) {
    // Low byte first, whatever this machine's byte order: -2 becomes 0xFFFE and is sent as FE FF.
    const auto u = std::uint16_t(v);
    input.push_back(char(u & 0xff));
    input.push_back(char(u >> 8));
  }
  const ProgramResult r = runProgram({encoderProgram(), folder->string(), "--threads", std::to_string(kEncoderThreads),
                                      "--memory-mb", std::to_string(kEncoderMemoryMb), "--seconds",
                                      std::to_string(int(kEncoderSeconds))},
                                     // OpenMP's (and the matrix library's) buffers for its threads, not for every core.
                                     input, kEncoderSeconds, {kSleepingThreadWaits, "OMP_NUM_THREADS=" + std::to_string(kEncoderThreads)});
  // Output that is not JSON gives a discarded value instead of an exception, and is_object() is
  // then false.
  const auto answer = nlohmann::json::parse(r.output, nullptr, false);
  std::vector<std::vector<float>> voices;
  if (r.exitCode == 0 && answer.is_object() && answer.contains("voices") && answer["voices"].is_array() &&
      answer["voices"].size() == spans.size()) {
    // An element that is not a list of numbers throws here; the voices read before it are dropped
    // and the failure is reported below.
    try {
      for (const auto& v : answer["voices"]) voices.push_back(v.get<std::vector<float>>());
      return voices;
    } catch (const std::exception&) {
    }
  }
  std::cerr << "speakers: the voice encoder failed ("
            << (answer.is_object() && answer.value("error", nlohmann::json()).is_string()
                    ? answer["error"].get<std::string>()
                    : "exit status " + std::to_string(r.exitCode))
            << "); speakers are told apart by pitch and MFCCs alone\n";
  return {};
}

}  // namespace tess::backend
