#pragma once
// Runs a program with an argument list (no shell), feeding input on its standard input and
// collecting its standard output.
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend {

struct ProgramResult {
  int exitCode = -1;  // -1 when it could not start or was killed
  std::string output;
};

// `environment` ("NAME=value" each) is added to this process's, in place of any of the same names.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input, double timeoutSeconds = 120,
                         const std::vector<std::string>& environment = {});

// This process's environment ("NAME=value" each) without the variables that start with any of
// `dropped` (a name with its "=", or a prefix such as "OMP_") or that `added` names, then `added`.
std::vector<std::string> environmentWith(const std::vector<std::string>& dropped, const std::vector<std::string>& added);

// For a program whose network runs on OpenMP threads: its threads sleep while they wait for work
// instead of spinning. Spinning threads of two such programs on the same cores take the cores from
// each other's working threads (two recognisers on two cores: 290 s each, against 21 s).
inline constexpr const char* kSleepingThreadWaits = "OMP_WAIT_POLICY=PASSIVE";

}  // namespace tess::backend
