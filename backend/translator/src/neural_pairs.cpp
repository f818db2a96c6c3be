// The parts of the neural translator that need no inference library: the pairs a model names
// and the sentences of a text.
#include "tess/backend/translator/neural_translator.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tess::backend::translator {

std::vector<NeuralPair> pairsOfConfig(const std::string& configJson) {
  std::vector<NeuralPair> out;
  // Parses without exceptions and allows comments; broken text gives a discarded value, which the
  // object check below turns into an empty list.
  const auto j = nlohmann::json::parse(configJson, nullptr, false, true);
  if (!j.is_object() || !j.contains("task_specific_params") || !j["task_specific_params"].is_object()) return out;
  for (const auto& [task, params] : j["task_specific_params"].items()) {
    // "translation_en_to_fr"
    static const std::string head = "translation_";
    if (task.rfind(head, 0) != 0 || !params.is_object()) continue;
    const std::string rest = task.substr(head.size());
    const auto to = rest.find("_to_");
    // For "translation_en_to_fr" the rest is "en_to_fr" and the separator is at 2, giving "en"
    // and, from 6, "fr". An empty code on either side, as in "en_to_", is skipped.
    if (to == std::string::npos || to == 0 || to + 4 >= rest.size()) continue;
    const auto prefix = params.find("prefix");
    if (prefix == params.end() || !prefix->is_string()) continue;
    const auto beams = params.find("num_beams");
    // An absent or non-integer beam count means 1, and the clamp below turns 0 into 1 and 20 into
    // 8.
    const std::int64_t n = beams != params.end() && beams->is_number_integer() ? beams->get<std::int64_t>() : 1;
    out.push_back({rest.substr(0, to), rest.substr(to + 4), prefix->get<std::string>(), std::clamp<std::int64_t>(n, 1, 8)});
  }
  return out;
}

std::vector<NeuralPair> pairsOfModel(const std::filesystem::path& folder) {
  std::ifstream in(folder / "config.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return pairsOfConfig(text.str());
}

std::vector<std::string> sentencesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    // Trims the ends and drops pieces made only of spaces, so no empty sentence is ever returned.
    const auto a = current.find_first_not_of(' ');
    if (a != std::string::npos) {
      const auto b = current.find_last_not_of(' ');
      out.push_back(current.substr(a, b - a + 1));
    }
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    current += c;
    if (c == '.' || c == '?' || c == '!') {
      std::size_t j = i + 1;
      while (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == ')' || text[j] == ']')) current += text[j++];
      // A mark ends a sentence only before a space, a newline or the end of the text, so "3.14"
      // stays whole and "Wait... what" splits after the last dot. A newline without a mark does
      // not split.
      if (j >= text.size() || text[j] == ' ' || text[j] == '\n') {
        flush();
        // The closing quotes and brackets are already copied, so the loop's increment must resume
        // at j or they would appear twice.
        i = j - 1;
        continue;
      }
      i = j - 1;
    }
  }
  // Keeps a last sentence that has no closing mark; after a marked one there is nothing left to
  // add.
  flush();
  return out;
}

}  // namespace tess::backend::translator
