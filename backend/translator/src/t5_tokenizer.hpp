#pragma once
// The SentencePiece vocabulary of a T5 model (spiece.model): text to ids ending with the
// end-of-sequence id, and ids back to text without the special ones. SentencePiece runs in a
// module loaded apart (spm_module.cpp says why).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tess::backend::translator {

class T5Tokenizer {
 public:
  // Throws std::runtime_error when the module or the file cannot be loaded.
  explicit T5Tokenizer(const std::filesystem::path& spieceModel, std::int64_t eosId = 1);
  ~T5Tokenizer();
  T5Tokenizer(const T5Tokenizer&) = delete;
  T5Tokenizer& operator=(const T5Tokenizer&) = delete;

  // The ids of a text, at most maxTokens before the end-of-sequence id that closes them.
  std::vector<std::int64_t> encode(const std::string& text, std::int64_t maxTokens) const;
  // The text of ids; padding, end and unknown ids and ids beyond the vocabulary (the sentinel
  // tokens) are left out.
  std::string decode(const std::vector<std::int64_t>& ids) const;
  std::int64_t size() const;

  struct Module;  // the module's functions

 private:
  std::shared_ptr<const Module> module_;
  void* handle_ = nullptr;
  std::int64_t eos_;
};

// The module's file: $TESS_SPM_MODULE, else the one built with the translator, else
// libtess_spm.so beside the running program.
std::filesystem::path sentencePieceModule();

}  // namespace tess::backend::translator
