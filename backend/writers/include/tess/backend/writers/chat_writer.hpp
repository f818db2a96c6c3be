#pragma once
// The chat's answer written by a language model from the passages the search found: the model
// numbers each sentence's passage ("[2]"), and each sentence is passed on as soon as it is whole,
// with the number turned into that passage's citation, once it is checked: a sentence that names
// a person, number, date or place no passage holds, or that its passage (or another) does not
// support, is dropped. A question in parts is asked part by part, each from its own passages.
#include "tess/backend/writers/text_generator.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend::writers {

struct ChatSource {
  std::string noteId;
  std::string title;     // the note's title
  std::string text;      // the passage
  std::string citation;  // the Markdown link that cites it
};

struct ChatWritten {
  std::string text;                // all that was passed on
  std::vector<std::size_t> cited;  // the sources cited, in the order of their first citation
};

// One part of a question asked in several, and the sources found for it (indices).
struct ChatPart {
  std::string question;
  std::vector<std::size_t> sources;
};

// `onPiece` gets each checked sentence (with its citation, a blank before all but the first) and
// the sources it cites for the first time; returning false ends the answer. None when the model
// is missing or fails, or nothing it wrote held (the caller answers as without a model).
std::optional<ChatWritten> writeChatAnswer(
    TextGenerator* model, const std::string& question, const std::vector<ChatSource>& sources,
    const std::function<bool(const std::string& piece, const std::vector<std::size_t>& newlyCited)>& onPiece,
    double maxSeconds = 40);

// A question in parts: each part is answered in turn from its own sources (numbered afresh for
// it), so that one part's note never stands in for another's and the first part's sentences are
// passed on before the next is asked. A single part is the question asked whole.
std::optional<ChatWritten> writeChatAnswer(
    TextGenerator* model, const std::string& question, const std::vector<ChatPart>& parts,
    const std::vector<ChatSource>& sources,
    const std::function<bool(const std::string& piece, const std::vector<std::size_t>& newlyCited)>& onPiece,
    double maxSeconds = 40);

}  // namespace tess::backend::writers
