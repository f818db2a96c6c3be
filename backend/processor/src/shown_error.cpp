#include "shown_error.hpp"

#include <cctype>

namespace tess::backend {

bool revealsServer(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`' || (c == '~' && i + 1 < text.size() && text[i + 1] == '/')) return true;
    // A slash that begins a word: "/home/…", "(/var/…", "http://…"; one within a word, as in
    // "audio/wav" or a model's name, is none.
    if (c == '/' && (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) ||
                     std::string_view("\"'(=:[<,").find(text[i - 1]) != std::string_view::npos))
      return true;
  }
  for (std::string_view command : {"hf download", "huggingface", "--whisper-model", "TESS_", "scripts/"})
    if (text.find(command) != std::string_view::npos) return true;
  return false;
}

}  // namespace tess::backend
