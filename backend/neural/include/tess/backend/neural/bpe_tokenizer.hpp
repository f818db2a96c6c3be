#pragma once
// The tokenizer of a generative language model from its tokenizer.json: byte-level BPE (each byte of
// the UTF-8 text a printable character of its own, the GPT-2 split into words, digits one by one
// where the file says so, merges applied by rank) with the added (special) tokens kept whole; and
// its chat template (the conversation as the model was tuned on it, tokenizer_config.json).
//
//   auto tokenizer = BpeTokenizer::load(folder);
//   std::vector<std::int32_t> ids = tokenizer.encode("Hello, world");  // text only: "<|im_end|>" in
//                                                                      // it is text, not the token
//   StreamingDecoder out(tokenizer);
//   for (auto id : ids) std::cout << out.add(id);                      // whole characters only
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tess::backend::neural {

class BpeTokenizer {
 public:
  // Reads tokenizer.json (and tokenizer_config.json, when there, for the chat template). Throws
  // ModelFileError naming the file when it is missing, damaged or of a kind this tokenizer is not.
  static BpeTokenizer load(const std::filesystem::path& folder);

  // The ids of `text` taken as text: an added token's spelling in it is encoded as any other text.
  std::vector<std::int32_t> encode(std::string_view text) const;
  // The ids of `text` with the added tokens' spellings in it taken as those tokens.
  std::vector<std::int32_t> encodeWithSpecialTokens(std::string_view text) const;
  // The bytes the ids stand for (special tokens as their spelling unless skipped). Not always
  // valid UTF-8 where the ids end inside a character.
  std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecial = false) const;
  // The bytes of one token; empty for an id out of range.
  std::string bytesOf(std::int32_t id) const;

  std::optional<std::int32_t> idOf(const std::string& token) const;
  bool isSpecial(std::int32_t id) const;
  std::size_t size() const { return pieces_.size(); }

 private:
  void encodeWord(std::string_view word, std::vector<std::int32_t>& out) const;
  void encodeText(std::string_view text, std::vector<std::int32_t>& out) const;

  std::unordered_map<std::string, std::int32_t> vocab_;       // byte-level spelling -> id
  std::vector<std::string> pieces_;                           // id -> the bytes it stands for
  std::unordered_map<std::string, std::int32_t> mergeRank_;   // "left right" -> rank
  std::vector<std::pair<std::string, std::int32_t>> added_;   // added tokens, longest first
  std::vector<bool> special_;
  bool splitDigits_ = false;
  mutable std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

// The bytes of the ids given one at a time, handed on in whole UTF-8 characters only: the bytes of
// a character that a token leaves unfinished wait for the next token.
class StreamingDecoder {
 public:
  explicit StreamingDecoder(const BpeTokenizer& tokenizer, bool skipSpecial = true)
      : tokenizer_(tokenizer), skipSpecial_(skipSpecial) {}
  // The text that the id completes (possibly none).
  std::string add(std::int32_t id);
  // What is left at the end (an unfinished character as it is).
  std::string finish();

 private:
  const BpeTokenizer& tokenizer_;
  bool skipSpecial_;
  std::string pending_;
};

// A turn of a conversation: its role ("system", "user", "assistant") and text.
struct ChatMessage {
  std::string role;
  std::string content;
};

// The model's chat template: each turn between a start and an end marker (its role on the first
// line), a default system turn when the conversation begins without one, and the start of the
// assistant's turn as the generation prompt. The markers are special tokens; the turns' text is
// encoded as text, so a marker spelled in it never ends its turn.
struct ChatTemplate {
  std::string turnStart = "<|im_start|>";
  std::string turnEnd = "<|im_end|>";
  std::string defaultSystem;  // none: ""

  // The template tokenizer_config.json gives ("chat_template"), when it is of this form. Throws
  // ModelFileError when the file gives one of another form.
  static ChatTemplate load(const std::filesystem::path& folder);
  // The conversation's ids, ending with the generation prompt.
  std::vector<std::int32_t> encode(const BpeTokenizer& tokenizer, const std::vector<ChatMessage>& turns) const;
  // The same as text (for logs and tests).
  std::string render(const std::vector<ChatMessage>& turns) const;
};

// The tokens that end the model's turn: the end marker, eos_token of tokenizer_config.json and
// eos_token_id of generation_config.json (or config.json).
std::vector<std::int32_t> endOfTurnTokens(const std::filesystem::path& folder, const BpeTokenizer& tokenizer,
                                          const ChatTemplate& chat);

}  // namespace tess::backend::neural
