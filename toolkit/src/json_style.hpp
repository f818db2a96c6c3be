/*
 * Declares one toJson overload per style type, so callers write the same call whatever the value;
 * some enum conversions return plain C strings, and describeDecoration() writes into the caller's
 * props instead of returning a value.
 */
#pragma once
// Style values as render-protocol JSON.

#include <nlohmann/json.hpp>

#include <tess/toolkit/style.hpp>

namespace tess::ui {

nlohmann::json toJson(const EdgeInsets& e);
nlohmann::json toJson(const BorderRadius& r);
nlohmann::json toJson(const Border& b);
nlohmann::json toJson(const Gradient& g);
nlohmann::json toJson(const std::vector<BoxShadow>& shadows);
nlohmann::json toJson(const TextStyle& s);
nlohmann::json toJson(Alignment a);
const char* toJson(TextAlign a);
const char* toJson(TextOverflow o);
const char* toJson(TextDirection d);
const char* toJson(BoxFit f);
void describeDecoration(const BoxDecoration& d, nlohmann::json& props);

}  // namespace tess::ui
