#pragma once
// An append-only JSON-lines record (one JSON object a line, with "time" in UTC), so a person and a
// test can read what an in-process layer received. Without a file it keeps the entries in memory.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace tess::cloud {

class JsonLines {
 public:
  JsonLines() = default;
  explicit JsonLines(std::filesystem::path file) : file_(std::move(file)) {}
  void append(nlohmann::json entry);
  std::vector<nlohmann::json> entries() const;
  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> memory_;
};

}  // namespace tess::cloud
