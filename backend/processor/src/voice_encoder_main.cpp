// tessivane-voice-encoder: the voices of a recording's segments as a Whisper model's encoder hears
// them (VoiceEncoder), for the speaker step, one process per job, so that a crash or an exhausted
// memory ends only that job's voices and the back end never loads the network.
//
//   tessivane-voice-encoder MODEL_FOLDER [--threads N] [--memory-mb N] [--seconds N]
//
// Reads one line of JSON, {"spans": [[start, end], ...]} in seconds, then the recording as 16 kHz
// mono 16-bit little-endian samples up to the end of its standard input; writes {"voices": [[...],
// ...]} (one per span, empty for one too short to carry a voice), or {"error": "..."} with exit
// status 2.
#include "child_program_main.hpp"
#include "voice_embedding.hpp"

#include <nlohmann/json.hpp>

#include <sys/prctl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Four hours of audio, beyond the longest recording the back end takes.
constexpr std::size_t kMaxInput = std::size_t(4) * 3600 * 16000 * 2 + (std::size_t(16) << 20);

int fail(const std::string& message) {
  std::cout << nlohmann::json{{"error", message}}.dump() << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the back end that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2) return fail("usage: tessivane-voice-encoder MODEL_FOLDER [--threads N] [--memory-mb N] [--seconds N]");
  const std::string folder = argv[1];
  int threads = 2;
  long memoryMb = 4096;
  long seconds = 600;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) return fail("bad value for " + name);
    if (name == "--threads") threads = int(value);
    else if (name == "--memory-mb") memoryMb = value;
    else if (name == "--seconds") seconds = value;
    else return fail("unknown option " + name);
  }
  tess::backend::limitChild(rlim_t(memoryMb), rlim_t(seconds) * rlim_t(threads));

  std::string header;
  if (!std::getline(std::cin, header) || header.size() > (std::size_t(16) << 20)) return fail("the request is not readable");
  const auto request = nlohmann::json::parse(header, nullptr, false);
  if (!request.is_object() || !request.contains("spans") || !request["spans"].is_array()) return fail("the request is not readable");
  std::vector<std::pair<double, double>> spans;
  for (const auto& s : request["spans"]) {
    if (!s.is_array() || s.size() != 2 || !s[0].is_number() || !s[1].is_number()) return fail("the request is not readable");
    spans.emplace_back(s[0].get<double>(), s[1].get<double>());
  }
  std::string bytes;
  char buffer[65536];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    bytes.append(buffer, std::size_t(std::cin.gcount()));
    if (bytes.size() > kMaxInput) return fail("the recording is too long");
  }
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) | std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8);
  bytes.clear();
  bytes.shrink_to_fit();
  try {
    auto encoder = tess::backend::diarization::VoiceEncoder::load(folder, 0, threads);
    nlohmann::json voices = nlohmann::json::array();
    for (const auto& [start, end] : spans) voices.push_back(encoder->embed(pcm, start, end));
    std::cout << nlohmann::json{{"voices", voices}}.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
