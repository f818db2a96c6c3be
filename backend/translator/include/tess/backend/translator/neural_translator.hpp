#pragma once
// Machine translation by a text-to-text network (a T5 model from the Hugging Face hub's cache,
// such as google-t5/t5-small), run on libtorch with the model's SentencePiece vocabulary. The
// pairs a model serves are those its config.json names ("translation_en_to_fr" with its prompt).
// This header stays free of the inference library's headers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend::translator {

struct NeuralTranslatorError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One pair a model translates: primary language codes and the prompt put before each text.
struct NeuralPair {
  std::string from;
  std::string to;
  std::string prefix;  // "translate English to French: "
  std::int64_t beams = 1;  // the beam search the model's configuration asks ("num_beams"), at most 8
  bool operator==(const NeuralPair&) const = default;
};

// The pairs named in the text of a model's config.json; none for a model without them or an
// unreadable text. Needs no inference library (the back end asks it without loading the model).
std::vector<NeuralPair> pairsOfConfig(const std::string& configJson);
// The same for a model folder (its config.json); none when the file is missing.
std::vector<NeuralPair> pairsOfModel(const std::filesystem::path& folder);

// Bounds of one translation.
struct NeuralTranslateOptions {
  std::int64_t maxInputTokens = 256;  // of one sentence; longer ones are cut
  std::int64_t maxOutputTokens = 384;  // of one sentence
  std::int64_t beams = 0;              // hypotheses of the beam search (1: greedy; 0: the pair's own)
};

class NeuralTranslator {
 public:
  // A model folder with config.json, model.safetensors and spiece.model; threads 0 keeps the
  // library's default. Throws NeuralTranslatorError when a file is missing or damaged.
  static std::unique_ptr<NeuralTranslator> load(const std::filesystem::path& folder, int threads = 0);
  // Sets the library's threads and starts them now: a process that then bounds its address space
  // has its threads already (a thread pool that cannot start its threads waits for ever).
  static void startThreads(int threads);
  virtual ~NeuralTranslator() = default;

  virtual const std::vector<NeuralPair>& pairs() const = 0;
  // Each text translated, sentence by sentence (line breaks become spaces); throws
  // NeuralTranslatorError for a pair the model does not serve.
  virtual std::vector<std::string> translate(const std::vector<std::string>& texts, const std::string& from,
                                             const std::string& to, const NeuralTranslateOptions& options = {}) const = 0;
};

// The sentences of a text, each with its closing marks, split after ".", "?" or "!" (with any
// closing quotes or brackets) before a space; spaces between them are dropped.
std::vector<std::string> sentencesOf(const std::string& text);

}  // namespace tess::backend::translator
