/*
 * Finds the folder of a model on the local disk, given a folder path or a hub name. An existing
 * folder wins over a hub name of the same spelling; otherwise the name is turned into a repository
 * folder in the hub cache and one of its snapshots is chosen. Nothing is downloaded: a model not
 * found ends in a ModelFileError that says what was missing.
 */
#include "tess/backend/neural/safetensors.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tess::backend::neural {

// HF_HUB_CACHE names the cache itself, while HF_HOME names its parent. A variable set to empty
// text counts as unset.
std::filesystem::path hubCacheFolder() {
  if (const char* cache = std::getenv("HF_HUB_CACHE"); cache && *cache) return cache;
  if (const char* home = std::getenv("HF_HOME"); home && *home) return std::filesystem::path(home) / "hub";
  const char* user = std::getenv("HOME");
  return std::filesystem::path(user && *user ? user : ".") / ".cache" / "huggingface" / "hub";
}

std::filesystem::path resolveHubModel(const std::string& nameOrFolder) {
  namespace fs = std::filesystem;
  // With ec passed, a file query that fails answers false instead of throwing, so such a path is
  // treated like a missing one.
  std::error_code ec;
  if (nameOrFolder.empty()) throw ModelFileError("no model named");
  fs::path asPath = nameOrFolder;
  if (nameOrFolder.rfind("~/", 0) == 0)
    if (const char* home = std::getenv("HOME")) asPath = fs::path(home) / nameOrFolder.substr(2);
  if (fs::is_directory(asPath, ec)) {
    if (fs::is_regular_file(asPath / "config.json", ec)) return fs::absolute(asPath, ec);
    throw ModelFileError("model folder " + asPath.string() + " holds no config.json");
  }
  // A hub name is "org/name" (or a bare name) of letters, digits, '.', '-' and '_'.
  auto slash = nameOrFolder.find('/');
  // Looks for a second slash: "a/b" has none after index 2 and passes, "a/b/c" does not. For a
  // bare name the search starts at npos and finds nothing.
  bool hubName = nameOrFolder.find('/', slash == std::string::npos ? slash : slash + 1) == std::string::npos &&
                 nameOrFolder.front() != '.' && nameOrFolder.front() != '/' && nameOrFolder.back() != '/' &&
                 nameOrFolder.find("..") == std::string::npos &&
                 std::all_of(nameOrFolder.begin(), nameOrFolder.end(), [](char c) {
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_';
                 });
  if (!hubName) throw ModelFileError("model folder " + nameOrFolder + " does not exist");

  fs::path cache = hubCacheFolder();
  // "org/name" becomes "models--org--name", a single folder name.
  std::string folderName = "models--" + nameOrFolder;
  for (std::size_t at = folderName.find('/'); at != std::string::npos; at = folderName.find('/', at))
    folderName.replace(at, 1, "--");
  fs::path repo = cache / folderName;
  auto notThere = [&](const std::string& why) {
    return ModelFileError("model " + nameOrFolder + " is not in the model cache " + cache.string() + " (" + why +
                          "): fetch it with `hf download " + nameOrFolder + "`, or name a folder that holds its files");
  };
  if (!fs::is_directory(repo / "snapshots", ec)) throw notThere("no " + folderName + "/snapshots");
  fs::path snapshot;
  std::ifstream ref(repo / "refs" / "main");
  std::string revision;
  if (ref && std::getline(ref, revision)) {
    while (!revision.empty() && std::isspace(static_cast<unsigned char>(revision.back()))) revision.pop_back();
    // The revision must be one path component. If its folder is missing, the search below takes
    // over.
    if (!revision.empty() && revision.find('/') == std::string::npos && fs::is_directory(repo / "snapshots" / revision, ec))
      snapshot = repo / "snapshots" / revision;
  }
  if (snapshot.empty()) {
    fs::file_time_type newest{};
    for (const auto& entry : fs::directory_iterator(repo / "snapshots", ec)) {
      if (!entry.is_directory(ec)) continue;
      auto when = entry.last_write_time(ec);
      // The first folder is taken whatever its time, since file times may lie before the epoch
      // that newest starts at.
      if (snapshot.empty() || when > newest) {
        snapshot = entry.path();
        newest = when;
      }
    }
  }
  if (snapshot.empty()) throw notThere("no snapshot");
  if (!fs::is_regular_file(snapshot / "config.json", ec)) throw notThere("its snapshot has no config.json");
  return snapshot;
}

}  // namespace tess::backend::neural
