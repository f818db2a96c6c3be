#pragma once
// Feature flags and their payloads from "flags.json" in the data folder, re-read whenever the file
// changes, so a person can edit it while the back end runs. The file maps a flag key either to its
// value or to {"value": ..., "payload": ...}.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>

namespace tess::backend {

class FlagsService {
 public:
  explicit FlagsService(std::filesystem::path file);
  // {"flags": {key: value}, "payloads": {key: payload}} from the newest readable version of the file.
  nlohmann::json current();
  // The flags with "{{backend}}" at the start of any text of a payload replaced by the back end's
  // own address, so that a flag can name a page this back end serves.
  static nlohmann::json withBackendAddress(nlohmann::json flags, const std::string& origin);

 private:
  std::filesystem::path file_;
  std::filesystem::file_time_type loadedAt_{};
  std::uintmax_t loadedSize_ = 0;
  nlohmann::json cached_;
  std::mutex mutex_;
};

}  // namespace tess::backend
