#pragma once
// Machine translation: Apertium for the language pairs installed with the back end, and a neural
// model from the Hugging Face hub's cache (google-t5/t5-small: English to French, German and
// Romanian) for the pairs its configuration names, run in a program of its own
// (tessivane-translator), one process per request.
#include <functional>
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
// The neural model: a hub name or a folder, from TESS_TRANSLATION_MODEL, else the default.
inline constexpr const char* kDefaultTranslationModel = "google-t5/t5-small";
inline constexpr const char* kTranslationModelVariable = "TESS_TRANSLATION_MODEL";
// Whether the neural model (when it is in the cache) translates the pair of primary languages.
bool neuralPair(const std::string& from, const std::string& to);
// Whether either translator has the pair.
bool supported(const std::string& from, const std::string& to);
// Says, while a translator runs, whether its work is no longer wanted: the translator's process
// is then ended at once and TranslationCancelled thrown.
using Cancelled = std::function<bool()>;
struct TranslationCancelled : TranslationError {
  TranslationCancelled() : TranslationError("The translation is no longer wanted") {}
};
// Translates each text (one per line, line breaks inside a text become spaces). Throws
// TranslationError for an unsupported pair or a failed run.
std::vector<std::string> translate(const std::vector<std::string>& texts, const std::string& from, const std::string& to,
                                   const Cancelled& cancelled = {});
// Segments of a transcript, each first restored to a written sentence when the transcript is
// English (the recogniser writes lower case without punctuation, and the translator takes an
// uncapitalised "friday" or "february" for an unknown word).
std::vector<std::string> translateTranscript(const std::vector<std::string>& texts, const std::string& from,
                                             const std::string& to, const Cancelled& cancelled = {});
// A Markdown text, line by line, keeping list marks and headings.
std::string translateMarkdown(const std::string& markdown, const std::string& from, const std::string& to);

}  // namespace tess::backend::translation
