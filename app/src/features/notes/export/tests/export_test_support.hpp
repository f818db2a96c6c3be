#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app::testing {

// Waits (in real time: the conversion runs on a worker thread) for a future and returns its value.
inline std::string awaitBytes(FakeEventLoop& loop, const Future<std::string>& future) {
  EXPECT_TRUE(loop.runUntil([&] { return future.isCompleted(); }, std::chrono::milliseconds(60000)));
  return future.get();
}

// A file in the test's temporary folder holding the bytes; removed with the object.
class TempFile {
 public:
  TempFile(const std::string& bytes, const std::string& extension) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("note_export_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + extension);
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Runs a command (arguments already quoted) and returns its standard output; the exit status
// goes to status.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace tess::app::testing
