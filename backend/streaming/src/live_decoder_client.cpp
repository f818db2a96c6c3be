// The back end's side of the live decoder program: one child process per stream, started without a
// shell, bounded in memory and time, ending with the back end; its requests go through a socket on
// its standard input (a write to a child that died fails instead of raising SIGPIPE), its answers
// come back as lines on a pipe.
#include "tess/backend/streaming/sphinx_stream.hpp"

#include "child_program.hpp"
#include "live_decoder_protocol.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tess::backend {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> running{0};

// The program's answer was not a line in time, or the program is gone.
struct DecoderGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LiveDecoderChild {
 public:
  LiveDecoderChild(const LiveDecoderProgram& program, const std::string& language) : program_(program) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw RecognizerUnavailable(std::string("no socket for the live decoder: ") + std::strerror(errno));
    std::vector<std::string> args = program.args;
    args.insert(args.end(), {"--language", language});
    const int threads = program.whisperModel.empty() ? 1 : program.threads;
    if (!program.whisperModel.empty())
      args.insert(args.end(), {"--whisper", program.whisperModel, "--threads", std::to_string(threads)});
    args.insert(args.end(), {"--memory-mb", std::to_string(program.memoryMb), "--cpu-seconds",
                             std::to_string(program.cpu.count())});
    ChildEnvironment environment;
    // The decoder's threads told to the BLAS and OpenMP its libraries bring: they reserve address
    // space for each thread they may use (128 MB each), one per core unless told.
    environment.dropped = {"OMP_NUM_THREADS=", "OPENBLAS_NUM_THREADS="};
    environment.added = {"OMP_NUM_THREADS=" + std::to_string(threads), "OPENBLAS_NUM_THREADS=1"};
    environment.parentVariable = live_decoder::kParentVariable;
    try {
      child_ = startChild("live decoder", program.path, args, pair[1], environment);
    } catch (const std::exception& e) {
      close(pair[0]);
      close(pair[1]);
      throw RecognizerUnavailable(e.what());
    }
    close(pair[1]);
    input_ = pair[0];
    ++running;
    const std::string first = line(Clock::now() + program.loadTimeout, "load");
    if (first == live_decoder::kReady) return;
    end();
    if (first.rfind("error ", 0) == 0 && first != live_decoder::kNoMemory)
      throw std::runtime_error("the live decoder failed: " + first.substr(6));
    throw RecognizerUnavailable("the live decoder cannot allocate its decoder");
  }
  ~LiveDecoderChild() { end(); }
  LiveDecoderChild(const LiveDecoderChild&) = delete;
  LiveDecoderChild& operator=(const LiveDecoderChild&) = delete;

  std::vector<Recognition> ask(char kind, std::span<const std::int16_t> samples) {
    if (child_.pid < 0) throw DecoderGone("the live decoder ended before");
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    send(live_decoder::header(kind, bytes));
    send(std::string_view(reinterpret_cast<const char*>(samples.data()), bytes));
    try {
      return live_decoder::parseAnswer(line(Clock::now() + program_.answerTimeout, "answer"));
    } catch (const nlohmann::json::exception&) {
      end();
      throw DecoderGone("the live decoder answered what is not an answer");
    }
  }

 private:
  void send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(input_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end();
        throw DecoderGone("the live decoder stopped taking audio");
      }
      data.remove_prefix(std::size_t(n));
    }
  }

  // The next line of the program's answers; the program is ended and DecoderGone thrown when none
  // comes by `until` (or when it ends first, in which case an empty line is answered before a load).
  std::string line(Clock::time_point until, const char* what) {
    for (;;) {
      if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string out = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return out;
      }
      if (buffered_.size() > live_decoder::kMaxRequestBytes) break;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (wait <= 0) {
        end();
        throw DecoderGone(std::string("the live decoder's ") + what + " took too long");
      }
      pollfd fd{child_.answer, POLLIN, 0};
      const int ready = poll(&fd, 1, int(std::min<long long>(wait, 1000)));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      char buf[65536];
      const ssize_t n = read(child_.answer, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffered_.append(buf, std::size_t(n));
    }
    const bool loading = std::strcmp(what, "load") == 0;
    end();
    if (loading) return {};
    throw DecoderGone("the live decoder ended");
  }

  // Ends the program (it holds nothing worth keeping) and collects it.
  void end() {
    if (child_.pid < 0) return;
    close(input_);
    close(child_.answer);
    kill(child_.pid, SIGKILL);
    while (waitpid(child_.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_.pid = -1;
    --running;
  }

  LiveDecoderProgram program_;
  ChildProcess child_;
  int input_ = -1;
  std::string buffered_;
};

class ChildStreamingRecognizer : public StreamingRecognizer {
 public:
  ChildStreamingRecognizer(const LiveDecoderProgram& program, const std::string& language) : child_(program, language) {}
  std::vector<Recognition> feed(std::span<const std::int16_t> samples) override {
    std::vector<Recognition> out;
    const std::size_t most = live_decoder::kMaxRequestBytes / 2;
    for (std::size_t at = 0; at < samples.size(); at += most) {
      auto part = child_.ask(live_decoder::kAudio, samples.subspan(at, std::min(most, samples.size() - at)));
      out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
  }
  std::vector<Recognition> finalize() override { return child_.ask(live_decoder::kFinalize, {}); }

 private:
  LiveDecoderChild child_;
};

}  // namespace

RecognizerFactory liveDecoderRecognizers(LiveDecoderProgram program) {
  if (program.threads <= 0) {
    cpu_set_t cores;
    const bool bound = sched_getaffinity(0, sizeof cores, &cores) == 0;
    program.threads = bound && CPU_COUNT(&cores) < 2 ? 1 : 2;
  }
  if (program.path.empty()) program.path = program.whisperModel.empty() ? TESS_LIVE_DECODER_BIN : TESS_LIVE_WHISPER_BIN;
  return [program](const std::string& language) -> std::unique_ptr<StreamingRecognizer> {
    if (program.whisperModel.empty() && language != "en") return nullptr;
    return std::make_unique<ChildStreamingRecognizer>(program, language);
  };
}

std::size_t liveDecodersRunning() { return running.load(); }

StreamingSpeechOptions sphinxStreamingOptions() {
  StreamingSpeechOptions options;
  options.recognizers = liveDecoderRecognizers();
  options.languages = {"en"};
  return options;
}

StreamingSpeechOptions whisperStreamingOptions(const std::string& whisperModel) {
  StreamingSpeechOptions options;
  LiveDecoderProgram program;
  program.whisperModel = whisperModel;
  // The network's library and a model of up to Whisper's base size.
  program.memoryMb = 3072;
  options.recognizers = liveDecoderRecognizers(program);
  const bool englishOnly = whisperModel.size() > 3 && whisperModel.compare(whisperModel.size() - 3, 3, ".en") == 0;
  if (englishOnly) {
    options.languages = {"en"};
  } else {
    // The languages of Whisper's multilingual models.
    options.languages = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
                         "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
                         "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
                         "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
                         "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
                         "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
  }
  return options;
}

StreamingSpeechOptions liveStreamingOptions(const std::string& whisperModel) {
  if (whisperModel.empty() || whisperModel == "none") return sphinxStreamingOptions();
  try {
    speech::resolveWhisperModel(whisperModel);
  } catch (const speech::SpeechError&) {
    return sphinxStreamingOptions();
  }
  return whisperStreamingOptions(whisperModel);
}

std::string liveModelChoice(const std::string& named, const std::string& noteModel) {
  if (!named.empty()) return named;
  if (const char* variable = std::getenv(kLiveModelVariable); variable && *variable) return variable;
  try {
    speech::resolveWhisperModel(kDefaultLiveModel);
    return kDefaultLiveModel;
  } catch (const speech::SpeechError&) {
    return noteModel;
  }
}

}  // namespace tess::backend
