#pragma once
// The start of a program the back end runs as a child (child_program.hpp): it ends with the back
// end, and runs within the limits the back end gave it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tess::backend {

// Makes this process end with the back end that started it, whatever ends that; false when the
// back end is already gone (this process then has another parent than the one `parentVariable`
// names), and the process should end at once.
inline bool keepWithParent(const char* parentVariable) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char* parent = std::getenv(parentVariable);
  return !parent || std::strtoll(parent, nullptr, 10) == static_cast<long long>(getppid());
}

inline void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

// At most `memoryMb` of address space and `cpuSeconds` of processor time, and no core file.
inline void limitChild(rlim_t memoryMb, rlim_t cpuSeconds) {
  limit(RLIMIT_AS, memoryMb << 20);
  limit(RLIMIT_CPU, cpuSeconds);
  limit(RLIMIT_CORE, 0);
}

// The most memory this process has held, in MB, from its own pages only.
inline double ownPeakMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

}  // namespace tess::backend
