#pragma once
// What the upload benchmarks share: a back end on loopback with its data in a temporary folder,
// a 200 MB file of random bytes (as incompressible as a recording) to send, and the time `cp`
// takes to copy that file, the yardstick of their throughput.

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <unistd.h>

#include "tess/backend/server.hpp"

namespace tess::bench {

constexpr std::size_t kUploadFileBytes = 200u << 20;

struct UploadBenchEnv {
  std::filesystem::path dir;
  backend::Server server;
  std::filesystem::path file;
  double cpSeconds = 0;  // cp's time for the file, as the benchmark that runs cp measured it

  // `name` keeps this benchmark's folder apart from another's.
  explicit UploadBenchEnv(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    server.start(dir / "backend", 0);
    file = dir / "recording.m4a";
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 gen(7);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < kUploadFileBytes / block.size(); ++i) {
      for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
        auto v = gen();
        std::memcpy(block.data() + j, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~UploadBenchEnv() {
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  UploadBenchEnv(const UploadBenchEnv&) = delete;
  UploadBenchEnv& operator=(const UploadBenchEnv&) = delete;

  // Copies the file once with cp: its time in seconds, or nothing when cp failed. The copy is
  // removed afterwards, untimed.
  std::optional<double> timeCp() const {
    std::filesystem::path copy = dir / "copy.m4a";
    auto start = std::chrono::steady_clock::now();
    std::string cmd = "cp '" + file.string() + "' '" + copy.string() + "'";
    bool copied = std::system(cmd.c_str()) == 0;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    if (!copied) return std::nullopt;
    return seconds;
  }
};

}  // namespace tess::bench
