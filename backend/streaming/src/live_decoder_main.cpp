// tessivane-live-decoder: one live stream's decoder, run by the back end as a child program
// (live_decoder_protocol.hpp says what it reads and writes).
//   tessivane-live-decoder --memory-mb N --cpu-seconds S
// It bounds itself to N MB of address space and S s of processor time before it loads the decoder,
// and ends with the back end that started it.
#include "child_program_main.hpp"
#include "live_decoder_protocol.hpp"
#include "sphinx_stream_recognizer.hpp"

#include <unistd.h>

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

long numberAfter(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!keepWithParent(live_decoder::kParentVariable)) return 0;
  const long memoryMb = numberAfter(argc, argv, "--memory-mb");
  const long cpuSeconds = numberAfter(argc, argv, "--cpu-seconds");
  if (memoryMb <= 0 || cpuSeconds <= 0) {
    std::cerr << "usage: tessivane-live-decoder --memory-mb N --cpu-seconds S\n";
    return 2;
  }
  limitChild(rlim_t(memoryMb), rlim_t(cpuSeconds));
  std::unique_ptr<StreamingRecognizer> recognizer;
  try {
    recognizer = makeSphinxStreamingRecognizer();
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
