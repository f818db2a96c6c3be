/*
 * Runs a helper program with its standard output tied to a pipe, then gathers that output under a
 * deadline and a size bound. startChild hands back the process id and the pipe's read end, and
 * watchChild takes both over: it closes the pipe and reaps the process, so a ChildProcess is good
 * for one watch. The resource usage collected at the reaping is what cpuSecondsOf turns into
 * seconds.
 */
#include "child_program.hpp"
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>


namespace tess::backend {

using Clock = std::chrono::steady_clock;

ChildProcess startChild(const std::string& what, const std::string& program, const std::vector<std::string>& args, int input,
                        const ChildEnvironment& environment) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("The " + what + " cannot be started");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 loses O_CLOEXEC, so descriptor 1 survives the exec while both original
  // pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process stays open in the child: a listening socket it kept would hold
  // the port of a back end that was stopped (a host killed while a recording was transcribed could
  // not listen on its port again until the recogniser ended).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> added = environment.added;
  if (environment.parentVariable) added.push_back(std::string(environment.parentVariable) + "=" + std::to_string(getpid()));
  std::vector<std::string> env = environmentWith(environment.dropped, added);
  std::vector<char*> envp;
  // These pointers reach into the strings of env, which must stay unchanged until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end too, reading the answer would never reach its end.
  close(out[1]);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("The " + what + " " + program + " cannot be started: " + std::strerror(rc));
  }
  return {pid, out[0]};
}

namespace {

// The memory ("VmHWM:") and address space ("VmPeak:") a process has held at most, in MB; 0 once it
// has ended.
void samplePeaks(pid_t pid, double& peakMb, double& peakVirtualMb) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // strtod skips the blanks and stops at the unit: "VmHWM: 204800 kB" gives 200 MB.
    if (line.rfind("VmHWM:", 0) == 0) peakMb = std::max(peakMb, std::strtod(line.c_str() + 6, nullptr) / 1024.0);
    else if (line.rfind("VmPeak:", 0) == 0) peakVirtualMb = std::max(peakVirtualMb, std::strtod(line.c_str() + 7, nullptr) / 1024.0);
  }
}

}  // namespace

ChildEnd watchChild(ChildProcess process, Clock::time_point until, std::size_t maxAnswerBytes, std::chrono::milliseconds sampleEvery,
                    const std::function<bool(const std::string& answer)>& stop) {
  ChildEnd ended;
  char buf[65536];
  // The earliest time makes the first pass take a sample at once.
  auto sampled = Clock::time_point::min();
  for (;;) {
    // Whole milliseconds only: with 0.9 ms left this is 0, and the child counts as timed out.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (wait <= 0) {
      ended.timedOut = true;
      break;
    }
    if (stop && stop(ended.answer)) {
      ended.stopped = true;
      break;
    }
    pollfd fd{process.answer, POLLIN, 0};
    // Waiting 100 ms at most lets stop and the memory sampling have their turn while the child is
    // silent.
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(wait, 100)));
    if (Clock::now() >= sampled + sampleEvery) {
      samplePeaks(process.pid, ended.peakMb, ended.peakVirtualMb);
      sampled = Clock::now();
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(process.answer, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ended.answer.append(buf, static_cast<std::size_t>(n));
    // An answer of exactly maxAnswerBytes passes; an oversized one may hold up to one buffer more
    // than the bound.
    if (ended.answer.size() > maxAnswerBytes) {
      ended.oversized = true;
      break;
    }
  }
  close(process.answer);
  // The child is not yet reaped here, so its id cannot have passed to another process.
  if (ended.timedOut || ended.oversized || ended.stopped) kill(process.pid, SIGKILL);
  while (wait4(process.pid, &ended.status, 0, &ended.usage) < 0 && errno == EINTR) {
  }
  return ended;
}

double cpuSecondsOf(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int usableCores(int atMost) {
  cpu_set_t cores;
  const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : int(std::thread::hardware_concurrency());
  // hardware_concurrency may give 0, which becomes 1; the inner max keeps the bounds in order when
  // atMost is below 1.
  return std::clamp(usable, 1, std::max(1, atMost));
}

}  // namespace tess::backend
