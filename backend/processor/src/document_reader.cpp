#include "document_reader.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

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

// The most memory a running process has held, in MB (0 once it has ended).
double peakMbOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

}  // namespace

static std::string readInReaderAs(const ReaderBudget& budget, const std::string& kind, const std::filesystem::path& file,
                           const std::string& contentType, const std::string& fileName, ReaderRun* run) {
  const auto started = std::chrono::steady_clock::now();
  const double left = std::chrono::duration<double>(budget.deadline - started).count();
  const double seconds = std::max(1.0, std::min(budget.seconds, left));
  if (left <= 0) throw ReadFailure("file_too_large", "Reading the file took longer than its note may take");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("The document reader cannot be started");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // One thread: the photos of a note run side by side instead, and OpenMP's waiting threads
  // would spin on cores the others need.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OMP_", 4) != 0) env.emplace_back(*e);
  env.emplace_back("OMP_THREAD_LIMIT=1");
  env.emplace_back("OMP_NUM_THREADS=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = programOf(budget), path = file.string(), memory = std::to_string(budget.memoryMb),
                    cpu = secondsText(std::ceil(seconds));
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(kind.c_str()),
                          const_cast<char*>(path.c_str()), const_cast<char*>(contentType.c_str()),
                          const_cast<char*>(fileName.c_str()), const_cast<char*>(memory.c_str()),
                          const_cast<char*>(cpu.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("The document reader " + program + " cannot be started: " + std::strerror(rc));
  }
  const auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  std::string answer;
  bool timedOut = false, oversized = false;
  double peakMb = 0;
  char buf[65536];
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (wait <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{out[0], POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(wait, 100)));
    peakMb = std::max(peakMb, peakMbOf(pid));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswerBytes) {
      oversized = true;
      break;
    }
  }
  close(out[0]);
  if (timedOut || oversized) kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_object() && parsed.value("peakMb", json()).is_number()) peakMb = std::max(peakMb, parsed["peakMb"].get<double>());
  if (run) {
    run->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run->cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run->peakMb = peakMb;
  }
  const bool outOfTime = timedOut || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL));
  if (outOfTime) throw ReadFailure("file_too_large", "Reading the file took longer than " + secondsText(seconds) + " s");
  if (oversized) throw ReadFailure("file_too_large", "The file holds too much text");
  if (WIFSIGNALED(status)) throw ReadFailure("corrupted_file", "The file is damaged and cannot be read");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !parsed.is_object())
    throw std::runtime_error("The document reader failed (exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  if (parsed.contains("text") && parsed["text"].is_string()) return parsed["text"].get<std::string>();
  throw ReadFailure(parsed.value("errorType", std::string("corrupted_file")),
                    parsed.value("message", std::string("The file cannot be read")));
}

std::string readInReader(const ReaderBudget& budget, const std::filesystem::path& file, const std::string& contentType,
                         const std::string& fileName, ReaderRun* run) {
  return readInReaderAs(budget, "document", file, contentType, fileName, run);
}

std::string readImagesInReader(const ReaderBudget& budget, const std::vector<std::filesystem::path>& files,
                               const ReaderLimits& limits, std::vector<ReaderRun>* runs) {
  if (files.empty()) throw ReadFailure("file_empty", "The note has no image");
  if (files.size() > limits.maxImages)
    throw ReadFailure("file_too_large", "A note reads at most " + std::to_string(limits.maxImages) + " images");
  std::size_t parallel = budget.parallel;
  if (parallel == 0) parallel = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  parallel = std::max<std::size_t>(1, std::min(parallel, budget.importMemoryMb / std::max<std::size_t>(1, budget.memoryMb)));
  parallel = std::min(parallel, files.size());
  std::vector<std::string> texts(files.size());
  std::vector<ReaderRun> costs(files.size());
  std::vector<std::exception_ptr> failures(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < files.size();) {
      try {
        texts[i] = readInReaderAs(budget, "image", files[i], "", files[i].filename().string(), &costs[i]);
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

}  // namespace tess::backend::documents
