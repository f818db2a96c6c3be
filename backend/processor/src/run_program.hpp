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

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input, double timeoutSeconds = 120);

}  // namespace tess::backend
