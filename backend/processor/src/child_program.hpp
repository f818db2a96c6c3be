#pragma once
// A program the back end runs as a child for one piece of work (the recogniser, the document
// reader): started with an argument list (no shell) and an environment of its own, its answer read
// from a pipe on its standard output, and watched to its end within a deadline and a bound on the
// answer's size.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tess::backend {

// A child begun: its id and the read end of its answer's pipe.
struct ChildProcess {
  pid_t pid = -1;
  int answer = -1;
};

// What the child is given beside its arguments: this process's environment without the variables
// that begin with one of `dropped`, then `added` ("NAME=value"), then `parentVariable` set to this
// process's id (the child ends at once when its parent is another one at its start).
struct ChildEnvironment {
  std::vector<std::string> dropped;
  std::vector<std::string> added;
  const char* parentVariable = nullptr;
};

// Starts `program` with `args`, `input` as its standard input (or /dev/null when it is negative)
// and its standard error discarded. Throws std::runtime_error naming the child as `what` ("The
// <what> cannot be started").
ChildProcess startChild(const std::string& what, const std::string& program, const std::vector<std::string>& args, int input,
                        const ChildEnvironment& environment);

// How a watched child ended.
struct ChildEnd {
  std::string answer;  // all it wrote (not all of it when oversized)
  int status = 0;      // as wait4 gives it
  rusage usage{};
  bool timedOut = false, oversized = false, stopped = false;
  double peakMb = 0, peakVirtualMb = 0;  // the most memory and address space it was seen to hold
};

// Reads the child's answer to its end and waits for it, killing it at `until`, past
// `maxAnswerBytes`, or when `stop` (if given) says so of the answer read so far. Its memory is
// looked at no more often than `sampleEvery`.
ChildEnd watchChild(ChildProcess process, std::chrono::steady_clock::time_point until, std::size_t maxAnswerBytes,
                    std::chrono::milliseconds sampleEvery, const std::function<bool(const std::string& answer)>& stop = {});

// The processor time of an ended child, in seconds.
double cpuSecondsOf(const rusage& usage);

// The cores this process may run on (a container's or taskset's share of the machine), from 1 to
// `atMost`: the threads a child's network is given unless told otherwise.
int usableCores(int atMost);

}  // namespace tess::backend
