// A stand-in for tessivane-live-decoder that speaks its protocol and fails as told by its first
// argument:
//   hello      hears "hello" in every half second of audio (a partial), all of it on finalize
//   crash      ready, then aborts at the first audio, as a decoder whose allocation failed does
//   no-memory  answers "error memory" instead of loading
//   exit       ends before it is ready, as the decoder's library does when its allocation fails
#include "child_program_main.hpp"
#include "live_decoder_protocol.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace tess::backend;

namespace {

bool readAll(void* into, std::size_t n) {
  auto* at = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = read(0, at, n);
    if (got <= 0) return false;
    at += got;
    n -= std::size_t(got);
  }
  return true;
}

void say(const std::string& line) {
  if (write(1, line.data(), line.size()) != ssize_t(line.size())) std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!keepWithParent(live_decoder::kParentVariable)) return 0;
  const std::string mode = argc > 1 ? argv[1] : "hello";
  if (mode == "no-memory") {
    say(std::string(live_decoder::kNoMemory) + "\n");
    return 3;
  }
  if (mode == "exit") return 255;
  say(std::string(live_decoder::kReady) + "\n");
  std::size_t heard = 0;
  std::vector<RecognizedWord> words;
  std::vector<char> payload;
  for (;;) {
    unsigned char head[5];
    if (!readAll(head, sizeof head)) return 0;
    payload.resize(live_decoder::lengthOf(head));
    if (!readAll(payload.data(), payload.size())) return 0;
    std::vector<Recognition> results;
    if (head[0] == live_decoder::kAudio) {
      if (mode == "crash") std::abort();
      const std::size_t before = heard / 8000;
      heard += payload.size() / 2;
      for (std::size_t k = before; k < heard / 8000; ++k) words.push_back({"hello", double(k) * 0.5, double(k) * 0.5 + 0.4, 0.9});
      if (heard / 8000 != before) results.push_back({words, false, std::nullopt});
    } else if (!words.empty()) {
      results.push_back({std::move(words), true, std::nullopt});
      words.clear();
    }
    say(live_decoder::answerLine(results));
  }
}
