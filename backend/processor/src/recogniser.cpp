#include "recogniser.hpp"
#include "child_program.hpp"
#include "recogniser_work.hpp"
#include "run_program.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace tess::backend::recognition {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tess::backend::ChildEnd;
using tess::backend::ChildProcess;

namespace {

// The answer holds a transcript: a few MB for the longest recording a note may have.
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

std::string programOf(const RecogniserBudget& budget) {
  if (!budget.program.empty()) return budget.program;
#ifdef TESS_RECOGNISER_BIN
  return TESS_RECOGNISER_BIN;
#else
  return "tessivane-recogniser";
#endif
}

// The cores this process may run on, at most 4, unless the budget names its threads.
int threadsOf(const RecogniserBudget& budget) { return budget.threads > 0 ? budget.threads : usableCores(4); }

std::string secondsText(double s) { return std::to_string(static_cast<long long>(std::ceil(s))); }

// The request in a file of its own that no path names (its line, then the PCM), open for reading.
int requestFile(const RecognitionRequest& request, std::span<const std::int16_t> pcm) {
  std::string name = (std::filesystem::temp_directory_path() / "tess-recogniser-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("The recogniser's request cannot be written: " + std::string(std::strerror(errno)));
  unlink(name.c_str());
  const std::string line = requestLine(request) + "\n";
  auto put = [&](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int e = errno;
        close(fd);
        throw std::runtime_error("The recogniser's request cannot be written: " + std::string(std::strerror(e)));
      }
      data += n, size -= std::size_t(n);
    }
  };
  put(line.data(), line.size());
  put(reinterpret_cast<const char*>(pcm.data()), pcm.size_bytes());
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// The program started with `args`, `input` as its standard input (or none).
ChildProcess start(const RecogniserBudget& budget, const std::vector<std::string>& args, int input) {
  const int threads = threadsOf(budget);
  // Each thread's own heap would reserve address space the cap counts.
  return startChild("recogniser", programOf(budget), args, input,
                    {{"OMP_", "MALLOC_ARENA_MAX="}, {"OMP_NUM_THREADS=" + std::to_string(threads), kSleepingThreadWaits, "MALLOC_ARENA_MAX=2"},
                     kRecogniserParentVariable});
}

struct Ended {
  std::vector<json> lines;
  int status = 0;
  bool timedOut = false, oversized = false, silent = false;
  // Ended after a stretch's answer to make way for other work.
  bool madeWay = false;
  double peakMb = 0, peakVirtualMb = 0;
};

// Watches the process to its end, killing it at `until` or past the answer's bound.
Ended await(ChildProcess process, Clock::time_point started, Clock::time_point until, double startSeconds, RecogniserRun* run,
            const std::function<bool()>& makeWay = {}) {
  const auto startBound = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(startSeconds));
  // `makeWay` is asked at most this often, when the answer's last whole line is a stretch's.
  constexpr auto kMakeWayLooks = std::chrono::seconds(2);
  auto nextLook = started + kMakeWayLooks;
  // A recogniser that has said nothing long after its start is stuck loading its model (a
  // library that cannot start its threads within the memory cap waits for them for ever). The
  // memory it holds is looked at ten times a second.
  const ChildEnd end = watchChild(process, until, kMaxAnswerBytes, std::chrono::milliseconds(100), [&](const std::string& answer) {
    if (answer.empty()) return Clock::now() > startBound;
    if (!makeWay || Clock::now() < nextLook || answer.back() != '\n') return false;
    nextLook = Clock::now() + kMakeWayLooks;
    const auto lineStart = answer.rfind('\n', answer.size() - 2);
    const json last = json::parse(answer.substr(lineStart == std::string::npos ? 0 : lineStart + 1), nullptr, false);
    return last.is_object() && last.contains("stretch") && makeWay();
  });
  Ended ended;
  ended.status = end.status;
  ended.timedOut = end.timedOut, ended.oversized = end.oversized;
  ended.silent = end.stopped && end.answer.empty();
  ended.madeWay = end.stopped && !end.answer.empty();
  ended.peakMb = end.peakMb, ended.peakVirtualMb = end.peakVirtualMb;
  const std::string& answer = end.answer;
  // An answer past its bound is not read.
  for (std::size_t at = 0; !ended.oversized && at < answer.size();) {
    auto nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    json line = json::parse(answer.substr(at, nl - at), nullptr, false);
    if (line.is_object()) {
      if (line.value("peakMb", json()).is_number()) ended.peakMb = std::max(ended.peakMb, line["peakMb"].get<double>());
      ended.lines.push_back(std::move(line));
    }
    at = nl + 1;
  }
  if (run) {
    run->seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run->cpuSeconds = cpuSecondsOf(end.usage);
    run->peakMb = ended.peakMb;
  }
  return ended;
}

// The failure an ended process gives, if any; the lines it answered otherwise.
void throwIfFailed(const Ended& e, const RecogniserBudget& budget) {
  const auto startSeconds = static_cast<long long>(budget.startSeconds + 0.5);
  for (const auto& line : e.lines)
    if (line.contains("errorType"))
      throw RecognitionFailure(line.value("errorType", std::string("transcription_failed")),
                               line.value("message", std::string("The recording could not be transcribed")),
                               line.value("detail", json()).is_string() ? line["detail"].get<std::string>() : std::string());
  // (Ended by us after a stretch's answer: what it answered stands.)
  if (e.madeWay) return;
  if (e.oversized) throw RecognitionFailure("transcription_failed", "The recogniser's answer is larger than a transcript may be");
  if (e.silent)
    throw RecognitionFailure("transcription_failed", "The speech recogniser could not start within " +
                                                         std::to_string(startSeconds) + " s (its model would not load)");
  const bool outOfTime = e.timedOut || (WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGXCPU);
  if (outOfTime) throw RecognitionFailure("transcription_failed", "Transcribing the recording took longer than its note may take");
  if (WIFSIGNALED(e.status)) {
    // An allocation the address-space cap refused may end the process before it can answer; a
    // kill that was not ours is the system's, short of memory.
    if (e.peakVirtualMb >= 0.9 * double(budget.memoryMb) || WTERMSIG(e.status) == SIGKILL)
      throw RecognitionFailure("transcription_failed", "Transcribing the recording needs more memory than one job may take (" +
                                                           std::to_string(budget.memoryMb) + " MB)");
    throw RecognitionFailure("transcription_failed", std::string("The speech recogniser crashed (") + strsignal(WTERMSIG(e.status)) +
                                                         ") while transcribing the recording");
  }
  const bool done = !e.lines.empty() && e.lines.back().value("done", false);
  if (!WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0 || !done)
    throw RecognitionFailure("transcription_failed", "The speech recogniser failed (exit " +
                                                         std::to_string(WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1) +
                                                         ") before it had transcribed the recording");
}

Clock::time_point untilOf(const RecogniserBudget& budget, Clock::time_point started, double& seconds) {
  seconds = std::chrono::duration<double>(budget.deadline - started).count();
  if (seconds <= 0) throw RecognitionFailure("transcription_failed", "Transcribing the recording took longer than its note may take");
  return budget.deadline;
}

std::vector<std::string> argsFor(const RecogniserBudget& budget, const char* kind, double seconds) {
  // Processor time for each of the network's threads over the whole wall time, and a second more.
  return {kind, budget.model.string(), std::to_string(budget.memoryMb), secondsText(seconds * threadsOf(budget) + 1),
          std::to_string(threadsOf(budget))};
}

}  // namespace

Recognition recogniseInProcess(const RecogniserBudget& budget, std::span<const std::int16_t> pcm,
                               const std::vector<speech::SpeechStretch>& stretches, const std::string& language,
                               const std::vector<std::string>& vocabulary, RecogniserRun* run, const RecognitionCarry& from,
                               const std::function<bool()>& makeWay) {
  const auto started = Clock::now();
  double seconds = 0;
  const auto until = untilOf(budget, started, seconds);
  // The samples the stretches span, the stretches' offsets from the first one's start.
  const std::size_t first = stretches.empty() ? 0 : std::min(stretches.front().start, pcm.size());
  const std::size_t last = stretches.empty() ? 0 : std::clamp(stretches.back().end, first, pcm.size());
  std::vector<speech::SpeechStretch> sent;
  for (const auto& s : stretches) sent.push_back({s.start - std::min(s.start, first), s.end - std::min(s.end, first)});
  const auto span = pcm.subspan(first, last - first);
  RecognitionRequest request{language, vocabulary, sent, span.size()};
  request.heardBefore = from.heardBefore;
  request.lastWords = from.lastWords;
  // Each language's model at the recogniser's threads, where it has been fetched.
  for (const auto& row : speech::kLanguageModels) {
    const auto folder = budget.languageModels.find(speech::languageModel(row.language, threadsOf(budget)));
    request.languageModels[row.language] = folder == budget.languageModels.end() ? std::string() : folder->second.string();
  }
  const int input = requestFile(request, span);
  ChildProcess process;
  try {
    process = start(budget, argsFor(budget, "transcribe", seconds), input);
  } catch (...) {
    close(input);
    throw;
  }
  close(input);
  const Ended ended = await(process, started, until, budget.startSeconds, run, makeWay);
  throwIfFailed(ended, budget);
  Recognition out;
  out.stretches.resize(stretches.size());
  std::vector<bool> answered(stretches.size());
  std::vector<RecognitionCarry> carries(stretches.size());
  for (const auto& line : ended.lines) {
    if (line.contains("language") && line["language"].is_string()) out.language = line["language"].get<std::string>();
    if (line.contains("model") && line["model"].is_string()) out.model = line["model"].get<std::string>();
    RecognitionCarry carry;
    if (line.contains("carry") && line["carry"].is_object()) {
      carry.heardBefore = line["carry"].value("heardBefore", json()).is_string() ? line["carry"]["heardBefore"].get<std::string>() : "";
      carry.lastWords = line["carry"].value("lastWords", json()).is_string() ? line["carry"]["lastWords"].get<std::string>() : "";
      if (!line.contains("stretch")) out.carry = carry;
    }
    if (!line.contains("stretch") || !line["stretch"].is_number_unsigned()) continue;
    const auto i = line["stretch"].get<std::size_t>();
    if (i >= stretches.size() || !line.value("segments", json()).is_array()) continue;
    carries[i] = carry;
    const double origin = double(stretches[i].start) / speech::kSampleRate;
    const double length = double(stretches[i].end - stretches[i].start) / speech::kSampleRate;
    answered[i] = true;
    for (const auto& s : line["segments"]) {
      if (!s.is_object() || !s.value("text", json()).is_string()) continue;
      // Times within the stretch, as the model gives them (a timestamp past its end is its end). A
      // segment that begins where the stretch's audio ends was heard in the silence the model's
      // window is filled with: a model of few words goes on "hearing" after a short stretch.
      if (!s.value("start", json()).is_number() || s["start"].get<double>() >= length - 0.05) continue;
      const double a = std::clamp(s["start"].get<double>(), 0.0, length), b = std::clamp(s.value("end", length), a, length);
      out.stretches[i].push_back({origin + a, origin + b, s["text"].get<std::string>()});
    }
  }
  out.answered = std::size_t(std::find(answered.begin(), answered.end(), false) - answered.begin());
  if (ended.madeWay && out.answered > 0) {
    out.stretches.resize(out.answered);
    out.carry = carries[out.answered - 1];
    return out;
  }
  if (out.answered < stretches.size())
    throw RecognitionFailure("transcription_failed", "The speech recogniser left stretches of the recording untranscribed");
  return out;
}

std::string checkModelInProcess(const RecogniserBudget& budget, double seconds) {
  const auto started = Clock::now();
  RecogniserBudget bounded = budget;
  bounded.deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  try {
    const ChildProcess process = start(bounded, argsFor(bounded, "check", seconds), -1);
    throwIfFailed(await(process, started, bounded.deadline, bounded.startSeconds, nullptr), bounded);
    return {};
  } catch (const RecognitionFailure& f) {
    return f.detail.empty() ? std::string(f.what()) : std::string(f.what()) + ": " + f.detail;
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::vector<speech::SpeechStretch> stretchesForModel(std::span<const std::int16_t> pcm) {
  // findSpeechStretches cuts speech longer than half a minute at its quietest moment, which may lie
  // inside a word: such pieces are joined again (the recogniser cuts them at sentence ends).
  // Past a slice's length they are left apart where they were cut.
  const auto longest = static_cast<std::size_t>(kSliceSeconds * speech::kSampleRate);
  std::vector<speech::SpeechStretch> out;
  for (auto s : speech::findSpeechStretches(pcm, kModelPauseSeconds)) {
    if (!out.empty() && s.start <= out.back().end) {
      if (std::max(out.back().end, s.end) - out.back().start <= longest) {
        out.back().end = std::max(out.back().end, s.end);
        continue;
      }
      s.start = out.back().end;
      if (s.start >= s.end) continue;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> slicesOf(const std::vector<speech::SpeechStretch>& stretches, double seconds) {
  const auto length = static_cast<std::size_t>(std::max(1.0, seconds * speech::kSampleRate));
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t begin = 0, held = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    held += stretches[i].end - stretches[i].start;
    if (held >= length) {
      out.push_back({begin, i + 1});
      begin = i + 1, held = 0;
    }
  }
  if (begin < stretches.size()) out.push_back({begin, stretches.size()});
  return out;
}

bool whisperLanguage(const std::string& code) {
  static const std::array<const char*, 100> kCodes{
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi",
      "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk",
      "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
      "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo",
      "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  if (code.empty() || code == "auto") return true;
  return std::find_if(kCodes.begin(), kCodes.end(), [&](const char* c) { return code == c; }) != kCodes.end();
}

}  // namespace tess::backend::recognition
