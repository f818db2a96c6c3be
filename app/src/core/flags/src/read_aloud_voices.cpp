/*
 * Parses a list of voices, given as a bare array or under "voices", and skips malformed elements
 * instead of failing. A voice needs a non-blank id, and a language entry needs a non-blank code
 * and url. Payloads of another shape give an empty list.
 */
#include "tess/app/core/flags/read_aloud_voices.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

using nlohmann::json;

std::string trimmed(const std::string& text) {
  const char* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

// The text under key when it is a text that is not blank.
std::optional<std::string> nonBlankText(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (trimmed(text).empty()) return std::nullopt;
  // Returned untrimmed: blankness is tested on a trimmed copy, so a caller that wants clean edges
  // has to trim, as parse does for the id.
  return text;
}

// Unlike nonBlankText this accepts an empty or blank text, so a name of "" is kept as "".
std::optional<std::string> text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<ReadAloudVoice> ReadAloudVoicesConfig::parse(const json& payload) {
  const json* list = nullptr;
  if (payload.is_array()) {
    list = &payload;
  } else if (payload.is_object()) {
    auto it = payload.find("voices");
    if (it != payload.end() && it->is_array()) list = &*it;
  }
  std::vector<ReadAloudVoice> voices;
  if (!list) return voices;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto id = nonBlankText(element, "id");
    if (!id) continue;
    ReadAloudVoice voice;
    voice.id = trimmed(*id);
    voice.name = text(element, "name");
    voice.gender = text(element, "gender");
    auto languages = element.find("languages");
    if (languages != element.end() && languages->is_array()) {
      for (const auto& language : *languages) {
        if (!language.is_object()) continue;
        auto lang = nonBlankText(language, "lang");
        auto url = nonBlankText(language, "url");
        if (!lang || !url) continue;
        std::string code = *lang;
        // The lambda takes unsigned char because std::tolower is undefined for negative values
        // other than EOF, which a plain char may hold.
        std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
        auto same = std::find_if(voice.languages.begin(), voice.languages.end(),
                                 [&](const auto& entry) { return entry.first == code; });
        // Codes are compared after lowercasing, so "EN" followed by "en" leaves one entry, in the
        // first one's position with the last one's url.
        if (same != voice.languages.end()) same->second = *url;
        else voice.languages.emplace_back(code, *url);
      }
    }
    // A voice is kept even when no language entry survived.
    voices.push_back(std::move(voice));
  }
  return voices;
}

}  // namespace tess::app
