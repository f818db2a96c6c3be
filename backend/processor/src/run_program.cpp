#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <chrono>

extern char** environ;

namespace tess::backend {

std::vector<std::string> environmentWith(const std::vector<std::string>& dropped, const std::vector<std::string>& added) {
  std::vector<std::string> starts = dropped;
  for (const auto& a : added) starts.push_back(a.substr(0, a.find('=') + 1));
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(starts.begin(), starts.end(), [&](const std::string& s) { return entry.substr(0, s.size()) == s; }))
      out.emplace_back(entry);
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input, double timeoutSeconds,
                         const std::vector<std::string>& environment) {
  ProgramResult result;
  if (argv.empty()) return result;
  std::vector<std::string> env = environmentWith({}, environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process stays open in the program: a listening socket it kept would hold
  // the port of a back end that was stopped, and its clients' connections with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]), close(out[0]);
    return result;
  }
  // A program that stops reading before its input ends (it failed, or needs no more) must not end
  // this process by SIGPIPE: the signal is held in this thread while writing (after the spawn, so
  // the program does not inherit it held) and a pending one is taken before it is let through.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  // Write and read together, so a large output never blocks the writer.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) close(inFd), inFd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  char buf[65536];
  bool timedOut = false;
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, inFd >= 0 ? 2 : 1, int(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
    if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += std::size_t(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) close(inFd), inFd = -1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) result.output.append(buf, std::size_t(n));
      else if (n == 0 || errno != EINTR) break;
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  if (!sigismember(&before, SIGPIPE)) {
    sigset_t pending;
    const timespec now{0, 0};
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) sigtimedwait(&pipeSignal, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tess::backend
