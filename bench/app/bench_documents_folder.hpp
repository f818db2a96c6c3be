#pragma once
// A documents folder of the benchmark's own, as the app installs one at start; made once per run
// and left in the temporary folder (it stays empty unless a path under it is written).

#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path benchDocumentsFolder() {
  static const std::filesystem::path folder = [] {
    auto p = std::filesystem::temp_directory_path() / ("tess-bench-documents-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
}
