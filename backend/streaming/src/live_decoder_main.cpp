// tessivane-live-decoder (PocketSphinx) and tessivane-live-whisper (a Whisper model, PocketSphinx
// where it cannot be loaded): one live stream's decoder, run by the back end as a child program
// (live_decoder_protocol.hpp says what it reads and writes).
//   tessivane-live-whisper [--whisper MODEL [--threads N]] [--language CODE] --memory-mb N --cpu-seconds S
// With a Whisper model (a hub name or a folder) it hears each phrase with it in the language
// (English by default), decoding with N threads (1); PocketSphinx hears English when the model
// cannot be loaded.
// It bounds itself to N MB of address space and S s of processor time before it loads the decoder,
// and ends with the back end that started it.
#include "child_program_main.hpp"
#include "live_decoder_protocol.hpp"
#include "sphinx_stream_recognizer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

namespace {

using namespace tess::backend;

// Reads exactly `n` bytes; false at the end of the input.
bool readAll(void* into, std::size_t n) {
  auto* at = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = read(0, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= std::size_t(got);
  }
  return true;
}

bool say(const std::string& line) {
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t n = write(1, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(std::size_t(n));
  }
  return true;
}

const char* valueAfter(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
  return nullptr;
}

long numberAfter(int argc, char** argv, const char* flag) {
  const char* value = valueAfter(argc, argv, flag);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!keepWithParent(live_decoder::kParentVariable)) return 0;
  const long memoryMb = numberAfter(argc, argv, "--memory-mb");
  const long cpuSeconds = numberAfter(argc, argv, "--cpu-seconds");
  if (memoryMb <= 0 || cpuSeconds <= 0) {
    std::cerr << "usage: " << argv[0] << " [--whisper MODEL [--threads N]] [--language CODE] --memory-mb N --cpu-seconds S\n";
    return 2;
  }
  limitChild(rlim_t(memoryMb), rlim_t(cpuSeconds));
  std::unique_ptr<StreamingRecognizer> recognizer;
  const char* whisper = valueAfter(argc, argv, "--whisper");
  const char* language = valueAfter(argc, argv, "--language");
  const std::string spoken = language ? language : "en";
  try {
    if (whisper && *whisper) {
#if TESS_LIVE_WHISPER
      try {
        recognizer = makeWhisperStreamingRecognizer(whisper, spoken, int(std::clamp(numberAfter(argc, argv, "--threads"), 1L, 8L)));
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        if (spoken != "en") throw;
      }
#else
      if (spoken != "en") throw std::runtime_error("this program hears no Whisper model (tessivane-live-whisper does)");
#endif
    } else if (spoken != "en") {
      throw std::runtime_error("only English is heard without a Whisper model");
    }
    if (!recognizer) recognizer = makeSphinxStreamingRecognizer();
  } catch (const std::bad_alloc&) {
    say(std::string(live_decoder::kNoMemory) + "\n");
    return 3;
  } catch (const std::exception& e) {
    std::string why = e.what();
    for (char& c : why)
      if (c == '\n') c = ' ';
    say("error " + why + "\n");
    return 4;
  }
  if (!say(std::string(live_decoder::kReady) + "\n")) return 0;
  std::vector<std::int16_t> samples;
  for (;;) {
    unsigned char head[5];
    if (!readAll(head, sizeof head)) return 0;
    const std::uint32_t bytes = live_decoder::lengthOf(head);
    if (bytes > live_decoder::kMaxRequestBytes || bytes % 2 != 0) return 5;
    samples.resize(bytes / 2);
    if (!readAll(samples.data(), bytes)) return 0;
    std::vector<Recognition> results;
    if (head[0] == live_decoder::kAudio) results = recognizer->feed(samples);
    else if (head[0] == live_decoder::kFinalize) results = recognizer->finalize();
    else return 5;
    if (!say(live_decoder::answerLine(results))) return 0;
  }
}
