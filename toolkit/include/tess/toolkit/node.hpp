#pragma once
// The description of one render node and the events the page sends to it. Included by code that
// defines its own render widgets; it pulls in the whole JSON library, so screens should not need it.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tess::ui {

struct NodeDescription {
  nlohmann::json props = nlohmann::json::object();
  std::vector<std::string> events;
  void addEvent(const char* name) {
    for (auto& e : events)
      if (e == name) return;
    events.emplace_back(name);
  }
};

struct UiEvent {
  int nodeId = 0;
  std::string name;
  nlohmann::json data = nlohmann::json::object();

  double number(const char* key, double fallback = 0) const {
    auto it = data.find(key);
    return it != data.end() && it->is_number() ? it->get<double>() : fallback;
  }
  std::string text(const char* key) const {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  bool flag(const char* key, bool fallback = false) const {
    auto it = data.find(key);
    return it != data.end() && it->is_boolean() ? it->get<bool>() : fallback;
  }
};

}  // namespace tess::ui
