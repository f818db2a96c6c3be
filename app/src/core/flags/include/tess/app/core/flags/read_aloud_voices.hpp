#pragma once
// The voices offered for read-aloud, from the remote flag "read_aloud_voices".

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

struct ReadAloudVoice {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> gender;
  // Lower-cased language code and sample address, in the order the configuration lists them (a
  // code listed again replaces its address in place).
  std::vector<std::pair<std::string, std::string>> languages;
  bool operator==(const ReadAloudVoice&) const = default;
};

struct ReadAloudVoicesConfig {
  // Accepts {"voices": [...]} or a bare list; anything else gives the empty list. Elements that
  // are not objects with a non-blank text "id" are skipped. Never throws.
  static std::vector<ReadAloudVoice> parse(const nlohmann::json& payload);
};

}  // namespace tess::app
