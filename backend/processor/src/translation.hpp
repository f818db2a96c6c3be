#pragma once
// Machine translation with Apertium for the language pairs installed with the back end.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend::translation {

struct TranslationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The primary language of a tag: "en_US" and "en-us" give "en"; "", "auto", "unknown" give "".
std::string primaryLanguage(const std::string& tag);
// The Apertium mode for a pair of primary languages, or none when the pair is not installed.
std::optional<std::string> modeFor(const std::string& from, const std::string& to);
// Translates each text (one per line, line breaks inside a text become spaces). Throws
// TranslationError for an unsupported pair or a failed run.
std::vector<std::string> translate(const std::vector<std::string>& texts, const std::string& from, const std::string& to);
// Segments of a transcript, each first restored to a written sentence when the transcript is
// English (the recogniser writes lower case without punctuation, and the translator takes an
// uncapitalised "friday" or "february" for an unknown word).
std::vector<std::string> translateTranscript(const std::vector<std::string>& texts, const std::string& from,
                                             const std::string& to);
// A Markdown text, line by line, keeping list marks and headings.
std::string translateMarkdown(const std::string& markdown, const std::string& from, const std::string& to);

}  // namespace tess::backend::translation
