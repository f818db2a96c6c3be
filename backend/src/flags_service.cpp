/*
 * Answers flag requests from a parsed copy of the file, parsing again under the mutex only when
 * the file's time or size has changed. Address replacement works on the caller's own copy, so the
 * cache keeps the token and can serve different origins.
 */
#include "flags_service.hpp"

#include "default_flags.hpp"

#include <fstream>
#include <iostream>

namespace tess::backend {

using nlohmann::json;

FlagsService::FlagsService(std::filesystem::path file) : file_(std::move(file)) {
  // Gives current() a well-formed answer until a first parse succeeds.
  cached_ = json{{"flags", json::object()}, {"payloads", json::object()}};
  if (!std::filesystem::exists(file_)) {
    std::ofstream(file_) << defaultFlagsText();
  }
}

json FlagsService::current() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(file_, ec);
  auto size = ec ? 0 : std::filesystem::file_size(file_, ec);
  // A file that cannot be examined, such as a deleted one, also leaves the cached flags in force.
  if (ec || (mtime == loadedAt_ && size == loadedSize_)) return cached_;
  std::ifstream in(file_);
  json doc = json::parse(in, nullptr, false);
  if (!doc.is_object()) {
    // Keep serving the last good version while a person is mid-edit.
    std::cerr << "tessivane-backend: flags.json is not a JSON object; keeping the previous flags\n";
    // The stored time and size stay old, so the next call parses the file again.
    return cached_;
  }
  json flags = json::object(), payloads = json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const json& v = it.value();
    // An object without "value" is itself the flag's value.
    if (v.is_object() && v.contains("value")) {
      flags[it.key()] = v["value"];
      if (v.contains("payload")) payloads[it.key()] = v["payload"];
    } else {
      flags[it.key()] = v;
    }
  }
  cached_ = json{{"flags", std::move(flags)}, {"payloads", std::move(payloads)}};
  loadedAt_ = mtime;
  loadedSize_ = size;
  return cached_;
}

namespace {

void replaceOrigin(json& value, const std::string& origin) {
  static const std::string token = "{{backend}}";
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.compare(0, token.size(), token) == 0) text = origin + text.substr(token.size());
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) replaceOrigin(item, origin);
  }
}

}  // namespace

json FlagsService::withBackendAddress(json flags, const std::string& origin) {
  if (origin.empty() || !flags.is_object() || !flags.contains("payloads")) return flags;
  replaceOrigin(flags["payloads"], origin);
  return flags;
}

}  // namespace tess::backend
