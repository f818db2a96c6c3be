// tessivane-recogniser: transcribes the speech of one recording in a process of its own, so that
// the limits of the operating system bound what a job may cost (memory, processor time) and a
// model or a recording that breaks the recogniser takes down only this process.
//
//   tessivane-recogniser transcribe <model folder> <memory MB> <cpu seconds> <threads>
//   tessivane-recogniser check <model folder> <memory MB> <cpu seconds> <threads>
//
// "transcribe" reads its request from standard input (a file: a line of JSON, then the PCM) and
// answers lines of JSON on standard output (recogniser.hpp). "check" loads the model and answers
// {"done": true, "model"} or {"errorType", "message"}.
#include "child_program_main.hpp"
#include "recogniser.hpp"
#include "recogniser_work.hpp"

#include "tess/backend/speech/whisper.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Why the work failed, as an answer: memory the process may not have is said so.
json failureOf(const std::string& what) {
  const bool memory = what.find("alloc") != std::string::npos || what.find("memory") != std::string::npos;
  if (memory) return json{{"errorType", "transcription_failed"}, {"outOfMemory", true},
                          {"message", "Transcribing the recording needs more memory than one job may take"}};
  return json{{"errorType", "transcription_failed"}, {"message", "The recording could not be transcribed: " + what}};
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
  } catch (const std::bad_alloc&) {
    answer(failureOf("alloc"));
    return 0;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    answer(what.find("alloc") != std::string::npos ? failureOf(what)
                                                   : json{{"errorType", "transcription_failed"},
                                                          {"message", "The speech model cannot be loaded: " + what}});
    return 0;
  }
  if (check) {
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
  } catch (const std::bad_alloc&) {
    answer(failureOf("alloc"));
  } catch (const std::exception& e) {
    answer(failureOf(e.what()));
  }
  return 0;
}
