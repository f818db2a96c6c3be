#include "document_reader.hpp"
#include "child_program.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

namespace tess::backend::documents {

using nlohmann::json;

namespace {

// The answer of a process holds at most the text bound, escaped.
constexpr std::size_t kMaxAnswerBytes = 8u << 20;

std::string programOf(const ReaderBudget& budget) {
  if (!budget.program.empty()) return budget.program;
#ifdef TESS_DOCUMENT_READER_BIN
  return TESS_DOCUMENT_READER_BIN;
#else
  return "tessivane-document-reader";
#endif
}

std::string secondsText(double s) { return std::to_string(static_cast<long long>(s + 0.5)); }

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using tess::backend::ChildEnd;

// The time one file may take from `started`: its own bound within what is left of the job's.
double secondsFor(const ReaderBudget& budget, Clock::time_point started) {
  const double left = std::chrono::duration<double>(budget.deadline - started).count();
  if (left <= 0) throw ReadFailure("file_too_large", "Reading the file took longer than its note may take");
  return std::max(1.0, std::min(budget.seconds, left));
}

// The reader program started with `args`, its standard output the answer's pipe.
ReaderProcess startReader(const ReaderBudget& budget, const std::vector<std::string>& args) {
  // One thread: the photos of a note run side by side instead, and OpenMP's waiting threads
  // would spin on cores the others need. The reader ends with its parent; it checks that parent
  // is still this process when it starts.
  return startChild("document reader", programOf(budget), args, -1,
                    {{"OMP_"}, {"OMP_THREAD_LIMIT=1", "OMP_NUM_THREADS=1"}, kReaderParentVariable});
}

// Watches a reading process to its end, killing it past `seconds` from `started` or past the
// answer's bound, and returns its answer, or throws ReadFailure ("file_too_large" for a bound
// passed, "corrupted_file" for a reader that crashed) or, for a reader that failed, runtime_error.
json awaitReader(ReaderProcess process, Clock::time_point started, double seconds, ReaderRun* run) {
  const auto until = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const ChildEnd end = watchChild(process, until, kMaxAnswerBytes, std::chrono::milliseconds(0));
  const int status = end.status;
  double peakMb = end.peakMb;
  json parsed = json::parse(end.answer, nullptr, false);
  if (parsed.is_object() && parsed.value("peakMb", json()).is_number()) peakMb = std::max(peakMb, parsed["peakMb"].get<double>());
  if (run) {
    run->seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run->cpuSeconds = cpuSecondsOf(end.usage);
    run->peakMb = peakMb;
  }
  const bool outOfTime = end.timedOut || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL));
  if (outOfTime) throw ReadFailure("file_too_large", "Reading the file took longer than " + secondsText(seconds) + " s");
  if (end.oversized) throw ReadFailure("file_too_large", "The file holds too much text");
  if (WIFSIGNALED(status)) throw ReadFailure("corrupted_file", "The file is damaged and cannot be read");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !parsed.is_object())
    throw std::runtime_error("The document reader failed (exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  return parsed;
}

// The text of a reader's answer, or its failure thrown.
std::string textOf(const json& answer) {
  if (answer.contains("text") && answer["text"].is_string()) return answer["text"].get<std::string>();
  if (answer.contains("error") && answer["error"].is_string()) throw std::runtime_error(answer["error"].get<std::string>());
  throw ReadFailure(answer.value("errorType", std::string("corrupted_file")),
                    answer.value("message", std::string("The file cannot be read")));
}

std::string readInReaderAs(const ReaderBudget& budget, const std::string& kind, const std::filesystem::path& file,
                           const std::string& contentType, const std::string& fileName, ReaderRun* run) {
  const auto started = Clock::now();
  const double seconds = secondsFor(budget, started);
  const ReaderProcess process = startReader(budget, {kind, file.string(), contentType, fileName, std::to_string(budget.memoryMb),
                                                     secondsText(std::ceil(seconds))});
  return textOf(awaitReader(process, started, seconds, run));
}

// Photos read side by side by a budget: half the cores, at most 4, within the import's memory.
std::size_t parallelOf(const ReaderBudget& budget, std::size_t files) {
  std::size_t parallel = budget.parallel;
  if (parallel == 0) parallel = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  parallel = std::max<std::size_t>(1, std::min(parallel, budget.importMemoryMb / std::max<std::size_t>(1, budget.memoryMb)));
  return std::min(parallel, files);
}

void checkImages(std::size_t files, const ReaderLimits& limits) {
  if (files == 0) throw ReadFailure("file_empty", "The note has no image");
  if (files > limits.maxImages)
    throw ReadFailure("file_too_large", "A note reads at most " + std::to_string(limits.maxImages) + " images");
}

}  // namespace

std::string readInReader(const ReaderBudget& budget, const std::filesystem::path& file, const std::string& contentType,
                         const std::string& fileName, ReaderRun* run) {
  return readInReaderAs(budget, "document", file, contentType, fileName, run);
}

std::string readEachInProcess(const ReaderBudget& budget, std::size_t count, std::size_t parallel, const ReaderLimits& limits,
                              std::vector<ReaderRun>* runs, const ReaderStart& start) {
  parallel = std::max<std::size_t>(1, std::min(parallel, count));
  std::vector<std::string> texts(count);
  std::vector<ReaderRun> costs(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < count;) {
      try {
        const auto started = Clock::now();
        const double seconds = secondsFor(budget, started);
        texts[i] = textOf(awaitReader(start(i, seconds), started, seconds, &costs[i]));
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < parallel; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (runs) *runs = costs;
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
  std::string out;
  std::size_t total = 0;
  for (const auto& t : texts) {
    total += t.size();
    if (total > limits.maxTextBytes) throw ReadFailure("file_too_large", "The images hold too much text");
    if (!t.empty()) out += t + (t.back() == '\n' ? "" : "\n");
  }
  return out;
}

std::string readImagesInReader(const ReaderBudget& budget, const std::vector<std::filesystem::path>& files,
                               const ReaderLimits& limits, std::vector<ReaderRun>* runs) {
  checkImages(files.size(), limits);
  const std::size_t parallel = parallelOf(budget, files.size());
  if (files.size() == 1)
    return readEachInProcess(budget, 1, 1, limits, runs, [&](std::size_t, double seconds) {
      return startReader(budget, {"image", files[0].string(), "", files[0].filename().string(), std::to_string(budget.memoryMb),
                                  secondsText(std::ceil(seconds))});
    });
  // Several photos: one reader starts text recognition once and reads each photo in a process
  // of its own forked from it, within the bounds of one file each. The reader itself may take
  // each round of photos' time and one more for the engine's start.
  const auto started = Clock::now();
  const double perFile = secondsFor(budget, started);
  const double rounds = std::ceil(double(files.size()) / double(parallel)) + 1;
  ReaderBudget whole = budget;
  whole.seconds = perFile * rounds;
  const double seconds = secondsFor(whole, started);
  std::vector<std::string> args{"images", std::to_string(budget.memoryMb), secondsText(std::ceil(perFile)),
                                std::to_string(parallel), secondsText(std::floor(seconds))};
  for (const auto& f : files) args.push_back(f.string());
  const json answer = awaitReader(startReader(budget, args), started, seconds, nullptr);
  if (runs) {
    runs->assign(files.size(), {});
    if (answer.contains("runs") && answer["runs"].is_array())
      for (std::size_t i = 0; i < files.size() && i < answer["runs"].size(); ++i) {
        const json& r = answer["runs"][i];
        if (!r.is_object()) continue;
        (*runs)[i].seconds = r.value("seconds", 0.0);
        (*runs)[i].cpuSeconds = r.value("cpuSeconds", 0.0);
        (*runs)[i].peakMb = r.value("peakMb", 0.0);
      }
  }
  std::string text = textOf(answer);
  if (text.size() > limits.maxTextBytes) throw ReadFailure("file_too_large", "The images hold too much text");
  return text;
}

}  // namespace tess::backend::documents
