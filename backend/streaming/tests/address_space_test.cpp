// The back end's program under a limit of its address space: it starts, and holds no BLAS. The
// live decoder's library brings one that reserves 128 MB of address space for each core as it
// loads (1.9 GB on 15 cores), under which a back end limited to 2 GiB never started; the decoder
// now runs in a program of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string addressSpaceTestText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BackendAddressSpaceTest, TheBackEndStartsWithinTwoGigabytesAndLoadsNoBlas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no program of its build starts under a limit";
#endif
  const auto dir = std::filesystem::temp_directory_path() / ("tess-address-space-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "data");
  const std::string data = (dir / "data").string(), errors = (dir / "stderr").string();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
    setrlimit(RLIMIT_AS, &limit);
    dup2(out[1], 1);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    execl(TESS_BACKEND_BIN, TESS_BACKEND_BIN, "--data", data.c_str(), "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Its address on its first line, once it serves.
  std::string said;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 500) <= 0) continue;
    char buf[512];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, std::size_t(n));
  }
  const std::string maps = addressSpaceTestText("/proc/" + std::to_string(pid) + "/maps");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_EQ(said.rfind("http://", 0), 0u) << "the back end did not start under a 2 GiB limit; it said: " << said
                                          << addressSpaceTestText(errors);
  EXPECT_EQ(maps.find("blas"), std::string::npos) << "the back end's process loaded a BLAS";
  std::filesystem::remove_all(dir);
}

}  // namespace
