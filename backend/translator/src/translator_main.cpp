// tessivane-translator: translates texts with a neural model, one process per request, so that a
// crash or an exhausted memory ends only that request.
//
//   tessivane-translator MODEL_FOLDER [--threads N] [--memory-mb N] [--seconds N] [--beams N]
//
// Reads {"from": "en", "to": "fr", "texts": [...]} on its standard input (at most 8 MB) and writes
// {"texts": [...]} on its standard output, or {"error": "..."} with exit status 2.
#include "tess/backend/translator/neural_translator.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kMaxInput = std::size_t(8) << 20;

int fail(const std::string& message) {
  std::cout << nlohmann::json{{"error", message}}.dump() << std::endl;
  return 2;
}

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the back end that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2) return fail("usage: tessivane-translator MODEL_FOLDER [--threads N] [--memory-mb N] [--seconds N] [--beams N]");
  const std::string folder = argv[1];
  int threads = 2;
  long memoryMb = 3072;
  long seconds = 600;
  tess::backend::translator::NeuralTranslateOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) return fail("bad value for " + name);
    if (name == "--threads") threads = int(value);
    else if (name == "--memory-mb") memoryMb = value;
    else if (name == "--seconds") seconds = value;
    else if (name == "--beams" && value <= 16) options.beams = value;
    else return fail("unknown option " + name);
  }
  tess::backend::translator::NeuralTranslator::startThreads(threads);
  limit(RLIMIT_AS, rlim_t(memoryMb) << 20);
  limit(RLIMIT_CPU, rlim_t(seconds) * rlim_t(threads));
  limit(RLIMIT_CORE, 0);

  std::string input;
  char buffer[65536];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    input.append(buffer, std::size_t(std::cin.gcount()));
    if (input.size() > kMaxInput) return fail("the request is too large");
  }
  const auto request = nlohmann::json::parse(input, nullptr, false);
  if (!request.is_object() || !request.contains("texts") || !request["texts"].is_array() ||
      !request.value("from", nlohmann::json()).is_string() || !request.value("to", nlohmann::json()).is_string())
    return fail("the request is not readable");
  std::vector<std::string> texts;
  for (const auto& t : request["texts"]) {
    if (!t.is_string()) return fail("the request is not readable");
    texts.push_back(t.get<std::string>());
  }
  try {
    auto translator = tess::backend::translator::NeuralTranslator::load(folder, threads);
    auto out = translator->translate(texts, request["from"].get<std::string>(), request["to"].get<std::string>(), options);
    std::cout << nlohmann::json{{"texts", out}}.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
