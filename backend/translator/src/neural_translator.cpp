/*
 * Loads a T5 model folder and translates texts with it one sentence at a time. Loading reads the
 * configuration first, since the served pairs, the tokenizer's end token and the network's shape
 * all come from it, then the vocabulary and the weights. Translation picks the pair, splits each
 * text, and sends every sentence through encoding, generation and decoding before joining the
 * results. Starting the thread pool is a separate step that needs no model.
 */
#include "tess/backend/translator/neural_translator.hpp"

#include "t5_model.hpp"
#include "t5_tokenizer.hpp"

#include <tess/backend/neural/safetensors.hpp>

#include <fstream>
#include <sstream>

namespace tess::backend::translator {

namespace {

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw NeuralTranslatorError("The model file " + file.string() + " is missing");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class T5Translator final : public NeuralTranslator {
 public:
  T5Translator(const std::filesystem::path& folder, int threads) {
    // Skips the call when the count already matches, as after startThreads with the same number.
    if (threads > 0 && torch::get_num_threads() != threads) torch::set_num_threads(threads);
    try {
      const std::string config = readText(folder / "config.json");
      pairs_ = pairsOfConfig(config);
      auto c = T5Config::fromJson(config);
      tokenizer_ = std::make_unique<T5Tokenizer>(folder / "spiece.model", c.eosTokenId);
      neural::SafetensorsFile weights(folder / "model.safetensors");
      // The callback refers to the local weights file, so it is valid only while this constructor
      // runs.
      model_ = std::make_unique<T5Model>(c, [&](const std::string& name) { return weights.tensor(name); });
    } catch (const NeuralTranslatorError&) {
      throw;
    } catch (const std::exception& e) {
      // Turns library and parsing errors into the one type that callers of load have to catch.
      throw NeuralTranslatorError(e.what());
    }
  }

  const std::vector<NeuralPair>& pairs() const override { return pairs_; }

  std::vector<std::string> translate(const std::vector<std::string>& texts, const std::string& from, const std::string& to,
                                     const NeuralTranslateOptions& options) const override {
    const NeuralPair* pair = nullptr;
    for (const auto& p : pairs_)
      if (p.from == from && p.to == to) pair = &p;
    if (!pair) throw NeuralTranslatorError("Translation from " + from + " to " + to + " is not supported");
    std::vector<std::string> out;
    for (const auto& text : texts) {
      std::string joined;
      for (const auto& sentence : sentencesOf(text)) {
        // Each sentence is encoded on its own, so each needs the prompt, and the prompt's tokens
        // count towards the input limit.
        const auto ids = tokenizer_->encode(pair->prefix + sentence, options.maxInputTokens);
        // Output length is bounded by the input's so that a short sentence cannot run on: 10
        // tokens allow 2 * 10 + 16 = 36. With the default options the fixed limit of 384 takes
        // over above 184 tokens.
        const auto answer = model_->generate(
            ids, std::min<std::int64_t>(options.maxOutputTokens, 2 * std::int64_t(ids.size()) + 16),
            options.beams > 0 ? options.beams : pair->beams);
        const std::string translated = tokenizer_->decode(answer);
        // Skipping empty results avoids doubled spaces in the joined text.
        if (translated.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += translated;
      }
      // Runs even when nothing was translated, so results line up with the input texts by index.
      out.push_back(std::move(joined));
    }
    return out;
  }

 private:
  std::vector<NeuralPair> pairs_;
  std::unique_ptr<T5Tokenizer> tokenizer_;
  std::unique_ptr<T5Model> model_;
};

}  // namespace

void NeuralTranslator::startThreads(int threads) {
  if (threads <= 0) return;
  torch::set_num_threads(threads);
  // A product large enough to be split over every thread.
  torch::InferenceMode inference;
  (void)torch::matmul(torch::ones({256, 256}), torch::ones({256, 256})).sum().item<float>();
}

std::unique_ptr<NeuralTranslator> NeuralTranslator::load(const std::filesystem::path& folder, int threads) {
  return std::make_unique<T5Translator>(folder, threads);
}

}  // namespace tess::backend::translator
