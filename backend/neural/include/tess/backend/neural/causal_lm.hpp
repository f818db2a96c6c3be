#pragma once
// A generative language model of the Llama architecture (decoder-only transformer: RMS norms,
// rotary position embeddings, grouped-query attention, SiLU-gated feed-forward layers), as the
// SmolLM2 models of the Hugging Face hub are: config.json and model.safetensors of the hub's layout,
// run on libtorch on the CPU with a key/value cache; and the decoding of a reply (greedy, or
// sampled at a temperature) up to the end of the model's turn, a stop text, a count of tokens or a
// deadline.
//
//   auto model = CausalLanguageModel::load(folder, {.threads = 4});
//   auto tokenizer = BpeTokenizer::load(folder);
//   auto chat = ChatTemplate::load(folder);
//   GenerationSettings settings;
//   settings.endTokens = endOfTurnTokens(folder, tokenizer, chat);
//   auto reply = generateReply(*model, tokenizer, chat.encode(tokenizer, turns), settings,
//                              [](std::string_view text) { std::cout << text; return true; });
//
// This header stays free of the tensor library's headers.
#include "tess/backend/neural/bpe_tokenizer.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tess::backend::neural {

struct CausalLmConfig {
  std::int64_t vocabSize = 0, hidden = 0, intermediate = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0;
  std::int64_t maxPositions = 2048;
  double ropeTheta = 10000, rmsEps = 1e-5;
  bool tiedEmbeddings = true;
  // config.json's; throws ModelFileError naming the file when it is not a Llama model's.
  static CausalLmConfig load(const std::filesystem::path& folder);
};

// The form the weights are computed in: as float32, as bfloat16 (the form the SmolLM2 models are
// published in, mapped from the file; their products in bfloat16 on processors that have the
// instructions), or both: bfloat16 for a prompt's rows (products of matrices, twice as fast as in
// float32), float32 for a decoding step's one row (a matrix-vector product, a quarter faster than
// in bfloat16), at the memory of both.
enum class WeightForm { float32, bfloat16, mixed };

struct CausalLmOptions {
  int threads = 0;  // the network's threads; 0: libtorch's choice
  WeightForm weights = WeightForm::bfloat16;
};

class CausalLanguageModel {
 public:
  // Loads the model of a folder of the hub's layout. Throws ModelFileError for a missing or damaged
  // file, a configuration it cannot run, or weights of another shape.
  static std::unique_ptr<CausalLanguageModel> load(const std::filesystem::path& folder, const CausalLmOptions& options = {});
  virtual ~CausalLanguageModel() = default;

  virtual const CausalLmConfig& config() const = 0;
  // Empties the key/value cache.
  virtual void reset() = 0;
  // The tokens in the cache.
  virtual std::size_t cached() const = 0;
  // Runs `tokens` after those in the cache (adding them to it) and returns the logits of the token
  // that follows the last one. Throws std::length_error past the model's context.
  virtual std::vector<float> feed(const std::vector<std::int32_t>& tokens) = 0;
  // The same without the cache: the logits after `tokens` from a run over all of them at once
  // (tests compare it with the cached runs).
  virtual std::vector<float> logitsWithoutCache(const std::vector<std::int32_t>& tokens) = 0;

  // Branches decoded side by side after a shared start: branch(n) starts `n` branches after the
  // tokens in the cache (their shared prefix, kept as it is while they run; feed() is refused
  // until reset()). feedBranches runs tokens[i] after the prefix and branch i's own earlier
  // tokens, every branch's rows through the layers at once (the weights read once for all of
  // them), each row's attention over the prefix and its own branch; it returns the logits after
  // each branch's last token, none for a branch given no tokens. Throws std::length_error past the
  // model's context.
  virtual void branch(std::size_t count) = 0;
  virtual std::vector<std::vector<float>> feedBranches(const std::vector<std::vector<std::int32_t>>& tokens) = 0;
};

struct GenerationSettings {
  std::size_t maxNewTokens = 512;
  double temperature = 0;      // 0: greedy
  // Above 1: the logits of the tokens the reply has already written are made that much less likely
  // (divided when positive, multiplied when negative), which keeps a small model from writing one
  // line over and over. The prompt's tokens are not counted, so names and numbers of the note stay
  // as likely as the model makes them. 1: none.
  double repetitionPenalty = 1;
  std::uint64_t seed = 0;      // of the sampling
  std::vector<std::int32_t> endTokens;  // the model's end of turn (not part of the reply)
  std::vector<std::string> stopTexts;   // the reply ends before the first of them
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

enum class StopReason { endOfTurn, stopText, maxTokens, deadline, caller };

struct GeneratedReply {
  std::string text;
  std::vector<std::int32_t> tokens;  // the reply's, without the end of turn
  std::size_t promptTokens = 0, newTokens = 0;
  StopReason reason = StopReason::endOfTurn;
  bool finiteLogits = true;  // false: the model gave a NaN or an infinity (damaged weights), and the reply ended
  double promptSeconds = 0, generationSeconds = 0;  // the prompt's run; the new tokens'
};

// The model's reply after `prompt` (the cache is emptied first). `onText` receives the reply's
// text as it is written, in whole characters, never a part of a stop text; returning false from
// it ends the reply. Throws std::length_error when the prompt leaves no room in the context.
GeneratedReply generateReply(CausalLanguageModel& model, const BpeTokenizer& tokenizer, const std::vector<std::int32_t>& prompt,
                             const GenerationSettings& settings,
                             const std::function<bool(std::string_view)>& onText = {});

// The model's replies after each of `prompts`, decoded side by side: the tokens all of them begin
// with are read once, then every prompt's own rest and every step of the replies run as one batch
// (a reply that has ended drops out). Each reply is the one generateReply gives its prompt (at a
// temperature, each its own draw); the settings, and their deadline, hold for all. `onText`
// receives a reply's index and its text as it is written; returning false ends that reply.
// promptSeconds is the reading of all the prompts, generationSeconds up to the last reply's end.
std::vector<GeneratedReply> generateReplies(CausalLanguageModel& model, const BpeTokenizer& tokenizer,
                                            const std::vector<std::vector<std::int32_t>>& prompts, const GenerationSettings& settings,
                                            const std::function<bool(std::size_t, std::string_view)>& onText = {});

}  // namespace tess::backend::neural
