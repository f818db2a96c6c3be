// tessivane-recogniser: transcribes the speech of one recording in a process of its own, so that
// the limits of the operating system bound what a job may cost (memory, processor time) and a
// model or a recording that breaks the recogniser takes down only this process.
//
//   tessivane-recogniser transcribe <model folder> <memory MB> <cpu seconds> <threads>
//   tessivane-recogniser check <model folder> <memory MB> <cpu seconds> <threads>
//
// "transcribe" reads its request from standard input (a file: a line of JSON, then the PCM) and
// answers lines of JSON on standard output (recogniser.hpp). "check" loads the model, looks for
// weights that are not numbers and transcribes a second of a tone, and answers {"done": true,
// "model"} or {"errorType", "message", "detail"}. A failure's "message" is for the note's owner;
// its "detail" (which may name the server's files) for the back end's log.
#include "child_program_main.hpp"
#include "recogniser.hpp"
#include "recogniser_work.hpp"

#include "tess/backend/speech/whisper.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

namespace {

using nlohmann::json;
namespace recognition = tess::backend::recognition;
namespace speech = tess::backend::speech;

void answer(json line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// Reads `count` bytes at `offset` of standard input.
bool readAt(void* into, std::size_t count, std::size_t offset) {
  auto* at = static_cast<char*>(into);
  while (count > 0) {
    const ssize_t n = pread(0, at, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n, offset += std::size_t(n), count -= std::size_t(n);
  }
  return true;
}

// The request's first line, at most 16 MB.
std::string requestLine() {
  std::string line;
  char buf[65536];
  for (std::size_t offset = 0; line.size() < (16u << 20);) {
    const ssize_t n = pread(0, buf, sizeof buf, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto end = static_cast<const char*>(std::memchr(buf, '\n', std::size_t(n)));
    line.append(buf, end ? std::size_t(end - buf) : std::size_t(n));
    if (end) return line;
    offset += std::size_t(n);
  }
  throw std::invalid_argument("The request has no first line");
}

// Whether an exception is an allocation that failed: the standard library's, or the tensor
// library's allocator refusing memory (its own exception type, with this text). Any other text
// that speaks of memory or allocation (a size past a container's bound, a damaged model's
// nonsense) is no shortage of memory.
bool outOfMemory(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
  const std::string what = e.what();
  return what.find("DefaultCPUAllocator: can't allocate memory") != std::string::npos ||
         what.find("DefaultCPUAllocator: not enough memory") != std::string::npos;
}

json memoryFailure() {
  return json{{"errorType", "transcription_failed"}, {"outOfMemory", true},
              {"message", "Transcribing the recording needs more memory than one job may take"}};
}

// A failure as an answer: `message` for the note's owner, `detail` (the exception's own text,
// which may name the server's files) for the back end's log.
json failure(const std::string& message, const std::exception& e) {
  if (outOfMemory(e)) return memoryFailure();
  // (The tensor library's exceptions go on with the call stack: the first line says what failed.)
  const std::string what = e.what();
  return json{{"errorType", "transcription_failed"}, {"message", message}, {"detail", what.substr(0, what.find('\n'))}};
}

// The first tensor of the model's weights that holds a value that is not a number or is infinite
// (a file damaged in place keeps its layout): such weights make every logit NaN. Empty when there
// is none. Read a piece at a time, without the tensor library.
std::string nonFiniteWeight(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t headerSize = 0;
  if (!in.read(reinterpret_cast<char*>(&headerSize), 8) || headerSize > (100u << 20)) return {};
  std::string header(headerSize, '\0');
  if (!in.read(header.data(), std::streamsize(headerSize))) return {};
  const json tensors = json::parse(header, nullptr, false);
  if (!tensors.is_object()) return {};
  std::vector<char> buffer(1u << 20);
  for (const auto& [name, info] : tensors.items()) {
    if (!info.is_object() || !info.value("dtype", json()).is_string() || !info.value("data_offsets", json()).is_array() ||
        info["data_offsets"].size() != 2 || !info["data_offsets"][0].is_number_unsigned() || !info["data_offsets"][1].is_number_unsigned())
      continue;
    const std::string dtype = info["dtype"].get<std::string>();
    const std::size_t width = dtype == "F32" ? 4 : dtype == "F16" || dtype == "BF16" ? 2 : 0;
    if (width == 0) continue;
    const std::uint64_t begin = info["data_offsets"][0].get<std::uint64_t>(), end = info["data_offsets"][1].get<std::uint64_t>();
    in.clear();
    in.seekg(std::streamoff(8 + headerSize + begin));
    for (std::uint64_t at = begin; at < end;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size() / width * width, (end - at) / width * width));
      if (n == 0 || !in.read(buffer.data(), std::streamsize(n))) break;
      for (std::size_t i = 0; i < n; i += width) {
        // Every bit of the exponent set: infinite, or not a number.
        bool bad = false;
        if (width == 4) {
          std::uint32_t v;
          std::memcpy(&v, buffer.data() + i, 4);
          bad = (v & 0x7F800000u) == 0x7F800000u;
        } else {
          std::uint16_t v;
          std::memcpy(&v, buffer.data() + i, 2);
          bad = dtype == "F16" ? (v & 0x7C00u) == 0x7C00u : (v & 0x7F80u) == 0x7F80u;
        }
        if (bad) return name;
      }
      at += n;
    }
  }
  return {};
}

// Why the model, loaded, cannot transcribe ("" when it can): weights that are not numbers, or a
// short recording (a second of a quiet tone) that the network cannot decode into finite scores.
std::string modelFault(const std::filesystem::path& folder, speech::WhisperModel& model, int threads) {
  if (const std::string bad = nonFiniteWeight(folder / "model.safetensors"); !bad.empty())
    return "the weights of " + bad + " in " + (folder / "model.safetensors").string() + " are not numbers";
  std::vector<std::int16_t> tone(speech::kSampleRate);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(800 * std::sin(2 * M_PI * 220 * double(i) / speech::kSampleRate));
  speech::WhisperOptions options;
  options.language = "en";
  options.threads = threads;
  options.beamSize = 1;
  options.bestOf = 1;
  options.encodePadding = 1;
  const auto result = model.transcribe(tone, options);
  for (const auto& segment : result.segments)
    if (!std::isfinite(segment.avgLogprob)) return "the network's scores for a short recording are not numbers";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (!tess::backend::keepWithParent(recognition::kRecogniserParentVariable)) return 1;
  if (argc != 6 || (std::string(argv[1]) != "transcribe" && std::string(argv[1]) != "check")) {
    std::cerr << "usage: tessivane-recogniser <transcribe|check> <model folder> <memory MB> <cpu seconds> <threads>\n";
    return 2;
  }
  const bool check = std::string(argv[1]) == "check";
  tess::backend::limitChild(std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  const int threads = std::atoi(argv[5]);
  std::unique_ptr<speech::WhisperModel> model;
  try {
    model = speech::WhisperModel::load(argv[2], threads);
  } catch (const std::exception& e) {
    answer(failure("This server's speech model cannot be loaded", e));
    return 0;
  }
  if (check) {
    try {
      if (const std::string fault = modelFault(argv[2], *model, threads); !fault.empty()) {
        answer(json{{"errorType", "transcription_failed"}, {"message", "This server's speech model cannot transcribe"}, {"detail", fault}});
        return 0;
      }
    } catch (const std::exception& e) {
      answer(failure("This server's speech model cannot transcribe", e));
      return 0;
    }
    answer(json{{"done", true}, {"model", model->name()}, {"peakMb", tess::backend::ownPeakMb()}});
    return 0;
  }
  try {
    const std::string line = requestLine();
    const auto request = recognition::parseRequest(line);
    const std::size_t pcmAt = line.size() + 1;
    bool ok = true;
    recognition::transcribeStretches(
        *model, request, threads, recognition::encodePadding(),
        [&](const speech::SpeechStretch& s) {
          std::vector<std::int16_t> pcm(s.end - s.start);
          if (!readAt(pcm.data(), pcm.size() * sizeof(std::int16_t), pcmAt + s.start * sizeof(std::int16_t)))
            throw std::invalid_argument("The recording is shorter than its request says");
          return pcm;
        },
        [&](const json& j) {
          if (j.contains("errorType")) ok = false;
          answer(j);
        },
        [&](const std::string& folder) { return speech::WhisperModel::load(folder, threads); });
    if (ok) answer(json{{"done", true}, {"peakMb", tess::backend::ownPeakMb()}});
  } catch (const std::exception& e) {
    answer(failure("The recording could not be transcribed", e));
  }
  return 0;
}
