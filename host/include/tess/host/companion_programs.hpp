#pragma once
// Runs a companion program the way the phone's system asks an extension: a process of its own,
// off the event loop, whose one JSON object on standard output is the answer.

#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tess::host {

// The JSON object the program printed; fails when it could not run, exited with an error status
// without printing one, or printed something else.
Future<nlohmann::json> runCompanion(std::string program, std::vector<std::string> args);
// The same, waiting on the calling thread.
nlohmann::json runCompanionNow(const std::string& program, const std::vector<std::string>& args);

} // namespace tess::host
