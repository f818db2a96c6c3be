// The Whisper network on libtorch (float32, a large model's matrices in bfloat16; CPU, inference
// mode): log-mel features, the encoder, the decoder with its key/value caches, and the decoding
// rules of the original recogniser (timestamp rules, suppressed tokens, a beam search, temperature
// fallback with several samples at each temperature, no-speech detection).
#include "tess/backend/neural/safetensors.hpp"
#include "tess/backend/speech/whisper.hpp"
#include "whisper_text.hpp"

#include <ATen/ATen.h>
#include <ATen/CPUGeneratorImpl.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

namespace tess::backend::speech {
namespace {

namespace fs = std::filesystem;
using whisper::Tokenizer;

constexpr double kTimePrecision = 0.02;  // seconds per timestamp token
constexpr double kCompressionRatioThreshold = 2.4;
constexpr double kLogprobThreshold = -1.0;
constexpr double kNoSpeechThreshold = 0.6;
constexpr double kTemperatures[] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
// The most tokens a window's audio may take, text and timestamps: fast speech is about five words
// (seven tokens) a second, a segment's timestamps two more.
constexpr double kMostTokensPerSecond = 12;
constexpr std::size_t kMostTokensBesides = 16;
constexpr double kMaxInitialTimestamp = 1.0;  // seconds
// A model whose weights would take more than this in float32 keeps its matrices in bfloat16: the
// larger multilingual models (some 3.2 GB in float32) then fit the recogniser's memory cap beside
// the default model, and the products run on the processor's bfloat16 instructions where it has
// them. The small and base models stay float32.
constexpr std::size_t kHalfWeightsBytes = std::size_t(2) << 30;

nlohmann::json readJson(const fs::path& file, bool required) {
  std::ifstream in(file);
  if (!in) {
    if (required) throw WhisperModelError(file.string() + ": cannot be read (missing or not readable)");
    return nlohmann::json::object();
  }
  try {
    nlohmann::json json = nlohmann::json::parse(in);
    if (!json.is_object()) throw WhisperModelError(file.string() + ": damaged, not a JSON object");
    return json;
  } catch (const nlohmann::json::exception& e) {
    throw WhisperModelError(file.string() + ": damaged, not JSON (" + e.what() + ")");
  }
}

int intField(const nlohmann::json& json, const fs::path& file, const char* key, std::optional<int> fallback = {}) {
  if (!json.contains(key)) {
    if (fallback) return *fallback;
    throw WhisperModelError(file.string() + ": has no " + key);
  }
  if (!json[key].is_number_integer() || json[key].get<long long>() <= 0 || json[key].get<long long>() > 1'000'000)
    throw WhisperModelError(file.string() + ": " + key + " is not a positive count");
  return json[key].get<int>();
}

std::vector<int> intList(const nlohmann::json& json, const char* key) {
  std::vector<int> out;
  if (json.contains(key) && json[key].is_array())
    for (const auto& v : json[key])
      if (v.is_number_integer()) out.push_back(v.get<int>());
  return out;
}

struct Linear {
  at::Tensor weight, bias;  // bias may be undefined; both bfloat16 in a model kept in half precision
  at::Tensor operator()(const at::Tensor& x) const {
    // Weights kept in bfloat16: the product in that type, the result back in float32 (the norms,
    // attention and the residual stream stay float32).
    if (weight.scalar_type() == at::kBFloat16) return at::linear(x.to(at::kBFloat16), weight, bias).to(at::kFloat);
    // One row (a decoding step): a matrix-vector product, several times faster than a product of
    // matrices with one row.
    if (x.dim() >= 2 && x.numel() == x.size(-1)) {
      at::Tensor row = x.reshape({-1});
      std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
      shape.back() = weight.size(0);
      return (bias.defined() ? at::addmv(bias, weight, row) : at::mv(weight, row)).view(shape);
    }
    return at::linear(x, weight, bias);
  }
};

struct LayerNorm {
  at::Tensor weight, bias;
  at::Tensor operator()(const at::Tensor& x) const {
    return at::layer_norm(x, {weight.size(0)}, weight, bias, 1e-5);
  }
};

struct Attention {
  Linear q, k, v, out;
};

struct Block {
  LayerNorm selfNorm;
  Attention self;
  LayerNorm crossNorm;  // decoder only
  Attention cross;
  LayerNorm mlpNorm;
  Linear fc1, fc2;
};

// [T, d] -> [heads, T, d / heads]
at::Tensor splitHeads(const at::Tensor& x, int heads) { return x.view({x.size(0), heads, -1}).transpose(0, 1); }

// Scaled dot-product attention of queries (already scaled) over keys and values, [heads, T, hd];
// keysTransposed: k is [heads, hd, S].
at::Tensor attend(const at::Tensor& q, const at::Tensor& k, const at::Tensor& v, const at::Tensor& mask,
                  bool keysTransposed = false) {
  at::Tensor scores = keysTransposed ? at::bmm(q, k) : at::matmul(q, k.transpose(1, 2));
  if (mask.defined()) scores.add_(mask);
  at::Tensor weights = at::softmax(scores, -1);
  at::Tensor out = at::matmul(weights, v);  // [heads, T, hd]
  return out.transpose(0, 1).reshape({q.size(1), -1});
}

// The same over long sequences (the encoder's): head by head and a block of queries at a time, so
// that each block's scores stay in the cache, with the softmax taken in place. q, k and v are
// [T, d] (q already scaled).
at::Tensor attendLong(const at::Tensor& q, const at::Tensor& k, const at::Tensor& v, int heads) {
  constexpr std::int64_t kBlock = 500;
  std::int64_t t = q.size(0), s = k.size(0), d = q.size(1);
  at::Tensor qh = q.view({t, heads, -1}).transpose(0, 1).contiguous();  // [heads, T, hd]
  at::Tensor kh = k.view({s, heads, -1}).permute({1, 2, 0}).contiguous();  // [heads, hd, S]
  at::Tensor vh = v.view({s, heads, -1}).transpose(0, 1).contiguous();  // [heads, S, hd]
  at::Tensor out = at::empty({t, heads, d / heads}, q.options());
  for (int h = 0; h < heads; ++h) {
    for (std::int64_t from = 0; from < t; from += kBlock) {
      std::int64_t n = std::min(kBlock, t - from);
      at::Tensor scores = at::mm(qh[h].narrow(0, from, n), kh[h]);
      at::_softmax_out(scores, scores, -1, false);
      out.select(1, h).narrow(0, from, n).copy_(at::mm(scores, vh[h]));
    }
  }
  return out.view({t, d});
}

struct Decoded {
  std::vector<int> tokens;  // sampled, without the end of text
  std::vector<float> logprobs;  // of each token in `tokens`
  double sumLogprob = 0;
  double avgLogprob = 0;
  double noSpeechProb = 0;
  double compressionRatio = 0;
  double temperature = 0;
  bool runaway = false;  // stopped at the most tokens the audio's length allows
};

class Whisper final : public WhisperModel {
 public:
  Whisper(const fs::path& folder, int threads) : tokenizer_(Tokenizer::load(folder)) {
    if (threads > 0) at::set_num_threads(threads);
    c10::InferenceMode guard;
    fs::path configFile = folder / "config.json", generationFile = folder / "generation_config.json",
             preprocessorFile = folder / "preprocessor_config.json";
    nlohmann::json config = readJson(configFile, true);
    nlohmann::json generation = readJson(generationFile, false);
    nlohmann::json preprocessor = readJson(preprocessorFile, true);
    d_ = intField(config, configFile, "d_model");
    encoderHeads_ = intField(config, configFile, "encoder_attention_heads");
    decoderHeads_ = intField(config, configFile, "decoder_attention_heads");
    int encoderLayers = intField(config, configFile, "encoder_layers");
    int decoderLayers = intField(config, configFile, "decoder_layers");
    int encoderFfn = intField(config, configFile, "encoder_ffn_dim");
    int decoderFfn = intField(config, configFile, "decoder_ffn_dim");
    mels_ = intField(config, configFile, "num_mel_bins");
    vocab_ = intField(config, configFile, "vocab_size");
    sourcePositions_ = intField(config, configFile, "max_source_positions");
    targetPositions_ = intField(config, configFile, "max_target_positions");
    if (d_ % encoderHeads_ != 0 || d_ % decoderHeads_ != 0)
      throw WhisperModelError(configFile.string() + ": d_model is not a multiple of the attention heads");
    if (tokenizer_.vocabularySize() > vocab_)
      throw WhisperModelError(configFile.string() + ": vocab_size is smaller than the tokenizer's vocabulary");
    if (tokenizer_.timestampBegin() >= vocab_)
      throw WhisperModelError((folder / "added_tokens.json").string() + ": the model has no timestamp tokens");

    int featureSize = intField(preprocessor, preprocessorFile, "feature_size");
    nFft_ = intField(preprocessor, preprocessorFile, "n_fft", 400);
    hop_ = intField(preprocessor, preprocessorFile, "hop_length", 160);
    int rate = intField(preprocessor, preprocessorFile, "sampling_rate", kSampleRate);
    int chunk = intField(preprocessor, preprocessorFile, "chunk_length", 30);
    windowSamples_ = intField(preprocessor, preprocessorFile, "n_samples", chunk * rate);
    windowFrames_ = intField(preprocessor, preprocessorFile, "nb_max_frames", windowSamples_ / hop_);
    if (rate != kSampleRate || featureSize != mels_ || windowFrames_ != 2 * sourcePositions_ ||
        windowSamples_ != windowFrames_ * hop_ || nFft_ < 2 || nFft_ >= windowSamples_)
      throw WhisperModelError(preprocessorFile.string() + ": its features (" + std::to_string(featureSize) + " mel bins at " +
                              std::to_string(rate) + " Hz, " + std::to_string(windowFrames_) +
                              " frames) do not fit the model in config.json");
    buildFeatures(preprocessor, preprocessorFile);

    const nlohmann::json& rules = generation.empty() ? config : generation;
    suppress_ = intList(rules.contains("suppress_tokens") ? rules : config, "suppress_tokens");
    beginSuppress_ = intList(rules.contains("begin_suppress_tokens") ? rules : config, "begin_suppress_tokens");
    if (beginSuppress_.empty()) beginSuppress_ = {tokenizer_.encode(" ").empty() ? 220 : tokenizer_.encode(" ")[0], tokenizer_.endOfText()};
    for (int id : {tokenizer_.transcribe(), tokenizer_.translate(), tokenizer_.startOfTranscript(),
                   tokenizer_.startOfPrevious(), tokenizer_.noSpeech()})
      if (id >= 0) suppress_.push_back(id);
    if (auto lm = tokenizer_.special("<|startoflm|>")) suppress_.push_back(*lm);
    std::erase_if(suppress_, [&](int id) { return id < 0 || id >= vocab_; });
    std::erase_if(beginSuppress_, [&](int id) { return id < 0 || id >= vocab_; });
    suppressIndex_ = at::tensor(std::vector<std::int64_t>(suppress_.begin(), suppress_.end()), at::kLong);
    beginSuppressIndex_ = at::tensor(std::vector<std::int64_t>(beginSuppress_.begin(), beginSuppress_.end()), at::kLong);
    std::vector<std::int64_t> languageIds;
    for (const auto& [code, id] : tokenizer_.languages()) languageIds.push_back(id);
    languageIndex_ = at::tensor(languageIds, at::kLong);

    // An English-only model's tokenizer names the language and task tokens, but its decoder is
    // never told them: its generation config says which kind it is.
    multilingual_ = whisper::isMultilingual(generation, vocab_) && !tokenizer_.languages().empty();
    name_ = modelName(folder, config);
    loadWeights(folder / "model.safetensors", encoderLayers, decoderLayers, encoderFfn, decoderFfn);
  }

  std::string name() const override { return name_; }

  bool knowsLanguage(const std::string& code) const override {
    return multilingual_ ? tokenizer_.languages().count(code) != 0 : code == "en";
  }

  std::string detectLanguage(std::span<const std::int16_t> pcm) override {
    if (pcm.empty()) return "en";
    c10::InferenceMode guard;
    encode(pcm);
    return detectFromEncoded();
  }

  WhisperResult transcribe(std::span<const std::int16_t> pcm, const WhisperOptions& options) override {
    if (options.threads > 0) at::set_num_threads(options.threads);
    c10::InferenceMode guard;
    std::size_t count = std::min(pcm.size(), static_cast<std::size_t>(windowSamples_));
    pcm = pcm.first(count);
    double duration = static_cast<double>(count) / kSampleRate;
    WhisperResult result;
    std::string language = options.language;
    if (language == "auto") language.clear();
    if (!language.empty() && !knowsLanguage(language))
      throw SpeechError("the model " + name_ +
                        (multilingual_ ? " does not know the language \"" : " is English-only: it cannot transcribe the language \"") +
                        language + "\"");
    if (count == 0) {
      result.language = language.empty() ? "en" : language;
      return result;
    }
    encode(pcm, options.encodePadding);
    result.language = language.empty() ? detectFromEncoded() : language;
    result.segments = decodeEncoded(duration, options, result.language, options.prompt);
    return result;
  }

 private:
  // The segments of the encoded audio (`duration` seconds), decoded in `language` after `prompt`.
  std::vector<WhisperSegment> decodeEncoded(double duration, const WhisperOptions& options, const std::string& language,
                                            const std::string& promptGiven) {
    const auto [prefix, sotIndex] = whisper::decoderPrefix(tokenizer_, multilingual_, language, promptGiven,
                                                           static_cast<std::size_t>(targetPositions_ / 2 - 1));

    Decoded decoded;
    auto budget = static_cast<std::size_t>(std::ceil(kMostTokensPerSecond * duration)) + kMostTokensBesides;
    if (options.maxTokens > 0) budget = std::min(budget, options.maxTokens);
    // When every temperature falls back, the likeliest decoding that ended by itself is kept (else
    // the likeliest of all).
    std::optional<Decoded> best;
    bool passed = false;
    for (double temperature : kTemperatures) {
      decoded = decodeWindow(prefix, sotIndex, temperature, budget, temperature == 0 ? options.beamSize : options.bestOf);
      bool fallback = decoded.compressionRatio > kCompressionRatioThreshold || decoded.avgLogprob < kLogprobThreshold ||
                      decoded.runaway;
      if (decoded.noSpeechProb > kNoSpeechThreshold && decoded.avgLogprob < kLogprobThreshold) fallback = false;  // silence
      if (!fallback || !options.temperatureFallback) {
        passed = true;
        break;
      }
      if (!best || (best->runaway && !decoded.runaway) ||
          (best->runaway == decoded.runaway && decoded.avgLogprob > best->avgLogprob))
        best = decoded;
    }
    if (!passed && best) decoded = *best;
    if (decoded.noSpeechProb > kNoSpeechThreshold && decoded.avgLogprob <= kLogprobThreshold) return {};
    return segmentsOf(decoded, duration);
  }

  static std::string modelName(const fs::path& folder, const nlohmann::json& config) {
    // A hub snapshot: .../models--org--name/snapshots/<revision>.
    std::string repo = folder.parent_path().parent_path().filename().string();
    if (folder.parent_path().filename() == "snapshots" && repo.rfind("models--", 0) == 0) {
      std::string name = repo.substr(8);
      auto at = name.find("--");
      return at == std::string::npos ? name : name.substr(0, at) + "/" + name.substr(at + 2);
    }
    if (config.contains("_name_or_path") && config["_name_or_path"].is_string() &&
        !config["_name_or_path"].get<std::string>().empty())
      return config["_name_or_path"].get<std::string>();
    return folder.filename().string();
  }

  void buildFeatures(const nlohmann::json& preprocessor, const fs::path& file) {
    int bins = nFft_ / 2 + 1;
    if (preprocessor.contains("mel_filters")) {
      const auto& rows = preprocessor["mel_filters"];
      std::vector<float> values;
      bool ok = rows.is_array() && static_cast<int>(rows.size()) == mels_;
      for (std::size_t m = 0; ok && m < rows.size(); ++m) {
        ok = rows[m].is_array() && static_cast<int>(rows[m].size()) == bins;
        for (std::size_t k = 0; ok && k < rows[m].size(); ++k) {
          ok = rows[m][k].is_number();
          if (ok) values.push_back(rows[m][k].get<float>());
        }
      }
      if (!ok)
        throw WhisperModelError(file.string() + ": damaged, mel_filters is not " + std::to_string(mels_) + " rows of " +
                                std::to_string(bins) + " numbers");
      melFilters_ = at::tensor(values, at::kFloat).view({mels_, bins});
    } else {
      melFilters_ = at::tensor(whisper::slaneyMelFilters(mels_, nFft_, kSampleRate), at::kFloat).view({mels_, bins});
    }
    // The windowed DFT as one matrix [nFft, 2 * bins]: the real parts, then the imaginary ones.
    at::Tensor n = at::arange(nFft_, at::kDouble).unsqueeze(1);
    at::Tensor k = at::arange(bins, at::kDouble).unsqueeze(0);
    at::Tensor angle = at::fmod(n * k, nFft_) * (2 * std::numbers::pi / nFft_);
    at::Tensor window = at::hann_window(nFft_, /*periodic=*/true, at::TensorOptions().dtype(at::kDouble)).unsqueeze(1);
    dft_ = at::cat({window * at::cos(angle), -window * at::sin(angle)}, 1).to(at::kFloat).contiguous();
  }

  void loadWeights(const fs::path& file, int encoderLayers, int decoderLayers, int encoderFfn, int decoderFfn) {
    neural::SafetensorsFile weights(file);
    std::string prefix = weights.contains("model.encoder.conv1.weight") ? "model." : "";
    auto t = [&](const std::string& name, std::vector<std::int64_t> shape) { return weights.tensor(prefix + name, shape); };
    // A large model keeps its matrices in bfloat16, half the memory of float32 (see kHalfWeightsBytes).
    std::size_t values = 0;
    for (const auto& [name, entry] : weights.tensors())
      values += (entry.end - entry.begin) / (entry.dtype == "F32" ? 4 : entry.dtype == "F64" ? 8 : 2);
    halfWeights_ = 4 * values > kHalfWeightsBytes;
    auto matrix = [&](const std::string& name, std::vector<std::int64_t> shape) {
      if (!halfWeights_) return t(name, shape);
      at::Tensor kept = weights.stored(prefix + name, shape);
      if (kept.scalar_type() == at::kBFloat16) return kept;
      if (kept.scalar_type() != at::kHalf) return kept.to(at::kBFloat16);
      // float16 turned into bfloat16 where it lies (the file's private mapping, or its copy), a
      // piece at a time: no second copy of the weights is ever held.
      at::Tensor from = kept.view({-1}), to = from.view(at::kBFloat16);
      constexpr std::int64_t kPiece = std::int64_t(1) << 20;
      for (std::int64_t at = 0; at < from.numel(); at += kPiece) {
        const std::int64_t n = std::min(kPiece, from.numel() - at);
        to.narrow(0, at, n).copy_(from.narrow(0, at, n).to(at::kBFloat16));
      }
      return to.view(shape);
    };
    std::int64_t d = d_;
    auto linear = [&](const std::string& name, std::int64_t out, std::int64_t in, bool bias = true) {
      Linear l{matrix(name + ".weight", {out, in}), {}};
      if (bias) l.bias = matrix(name + ".bias", {out});
      return l;
    };
    auto norm = [&](const std::string& name) { return LayerNorm{t(name + ".weight", {d}), t(name + ".bias", {d})}; };
    auto attention = [&](const std::string& name) {
      return Attention{linear(name + ".q_proj", d, d), linear(name + ".k_proj", d, d, false),
                       linear(name + ".v_proj", d, d), linear(name + ".out_proj", d, d)};
    };
    // A transformer block; the decoder's blocks also attend to the encoder's output.
    auto block = [&](const std::string& at, std::int64_t ffn, bool cross) {
      Block b;
      b.selfNorm = norm(at + ".self_attn_layer_norm");
      b.self = attention(at + ".self_attn");
      if (cross) {
        b.crossNorm = norm(at + ".encoder_attn_layer_norm");
        b.cross = attention(at + ".encoder_attn");
      }
      b.mlpNorm = norm(at + ".final_layer_norm");
      b.fc1 = linear(at + ".fc1", ffn, d);
      b.fc2 = linear(at + ".fc2", d, ffn);
      return b;
    };
    conv1Weight_ = t("encoder.conv1.weight", {d, mels_, 3});
    conv1Bias_ = t("encoder.conv1.bias", {d});
    conv2Weight_ = t("encoder.conv2.weight", {d, d, 3});
    conv2Bias_ = t("encoder.conv2.bias", {d});
    encoderPositions_ = t("encoder.embed_positions.weight", {sourcePositions_, d});
    for (int i = 0; i < encoderLayers; ++i) encoder_.push_back(block("encoder.layers." + std::to_string(i), encoderFfn, false));
    encoderNorm_ = norm("encoder.layer_norm");
    tokenEmbedding_ = matrix("decoder.embed_tokens.weight", {vocab_, d});
    decoderPositions_ = t("decoder.embed_positions.weight", {targetPositions_, d});
    for (int i = 0; i < decoderLayers; ++i) decoder_.push_back(block("decoder.layers." + std::to_string(i), decoderFfn, true));
    decoderNorm_ = norm("decoder.layer_norm");
    outputProjection_ = weights.contains("proj_out.weight")
                            ? (halfWeights_ ? weights.stored("proj_out.weight", {vocab_, d}).to(at::kBFloat16)
                                            : weights.tensor("proj_out.weight", {vocab_, d}))
                            : tokenEmbedding_;
    // Scaling the queries' projection once spares a multiplication per call.
    double scale = 1.0 / std::sqrt(static_cast<double>(d_ / encoderHeads_));
    for (auto& b : encoder_) scaleQueries(b.self, scale);
    scale = 1.0 / std::sqrt(static_cast<double>(d_ / decoderHeads_));
    for (auto& b : decoder_) {
      scaleQueries(b.self, scale);
      scaleQueries(b.cross, scale);
    }
  }

  static void scaleQueries(Attention& a, double scale) {
    // Weights kept in bfloat16 are scaled where they lie (no copy; the scale, one over the square
    // root of a head's width, is a power of two for the models' widths of 64).
    if (a.q.weight.scalar_type() == at::kBFloat16) {
      a.q.weight.mul_(scale);
      a.q.bias.mul_(scale);
      return;
    }
    a.q.weight = a.q.weight * scale;
    a.q.bias = a.q.bias * scale;
  }

  // The log-mel features of at most one window: [mels, frames].
  at::Tensor features(std::span<const std::int16_t> pcm, int frames) const {
    at::Tensor audio = at::zeros({windowSamples_}, at::kFloat);
    at::Tensor samples = at::from_blob(const_cast<std::int16_t*>(pcm.data()), {static_cast<std::int64_t>(pcm.size())}, at::kShort);
    audio.narrow(0, 0, samples.size(0)).copy_(samples.to(at::kFloat).div_(32768.0f));
    std::int64_t half = nFft_ / 2;
    at::Tensor padded = at::reflection_pad1d(audio.view({1, 1, -1}), {half, half}).view({-1});
    at::Tensor windows = padded.unfold(0, nFft_, hop_).narrow(0, 0, frames);  // [frames, nFft]
    at::Tensor spectrum = at::matmul(windows, dft_);
    std::int64_t bins = nFft_ / 2 + 1;
    at::Tensor power = spectrum.narrow(1, 0, bins).square() + spectrum.narrow(1, bins, bins).square();
    at::Tensor mel = at::matmul(power, melFilters_.t());  // [frames, mels]
    at::Tensor logMel = at::clamp_min(mel, 1e-10).log10_();
    logMel = at::maximum(logMel, logMel.max() - 8.0);
    return logMel.add_(4.0).div_(4.0).t().contiguous();
  }

  // Runs the encoder over the audio's window and computes each decoder layer's cross-attention
  // keys and values.
  // padding: seconds of silence encoded after the audio (its length rounded up to whole seconds)
  // rather than the rest of the window; 0 encodes the whole window.
  void encode(std::span<const std::int16_t> pcm, int padding = 0) {
    std::size_t count = std::min(pcm.size(), static_cast<std::size_t>(windowSamples_));
    int frames = windowFrames_;
    if (padding > 0) {
      int perSecond = kSampleRate / hop_;
      int seconds = static_cast<int>((count + kSampleRate - 1) / kSampleRate) + padding;
      frames = std::clamp(seconds * perSecond, perSecond, windowFrames_) & ~1;  // even: the second convolution halves it
    }
    at::Tensor mel = features(pcm.first(count), frames).unsqueeze(0);
    at::Tensor x = at::gelu(at::conv1d(mel, conv1Weight_, conv1Bias_, 1, 1));
    x = at::gelu(at::conv1d(x, conv2Weight_, conv2Bias_, 2, 1));  // [1, d, frames / 2]
    x = x.squeeze(0).t();
    x = (x + encoderPositions_.narrow(0, 0, x.size(0))).contiguous();
    for (const Block& b : encoder_) {
      at::Tensor h = b.selfNorm(x);
      x = x + b.self.out(attendLong(b.self.q(h), b.self.k(h), b.self.v(h), encoderHeads_));
      x = x + b.fc2(at::gelu(b.fc1(b.mlpNorm(x))));
    }
    x = encoderNorm_(x);
    crossKeys_.clear();
    crossValues_.clear();
    for (const Block& b : decoder_) {
      crossKeys_.push_back(b.cross.k(x).view({x.size(0), decoderHeads_, -1}).permute({1, 2, 0}).contiguous());
      crossValues_.push_back(splitHeads(b.cross.v(x), decoderHeads_).contiguous());
    }
  }

  // Makes room in the self-attention caches for `batch` sequences and empties them.
  void resetCache(std::int64_t batch = 1) {
    std::int64_t hd = d_ / decoderHeads_;
    if (selfKeys_.size() != decoder_.size() || selfKeys_.front().size(0) != batch) {
      selfKeys_.clear();
      selfValues_.clear();
      for (std::size_t i = 0; i < decoder_.size(); ++i) {
        selfKeys_.push_back(at::zeros({batch, decoderHeads_, targetPositions_, hd}, at::kFloat));
        selfValues_.push_back(at::zeros({batch, decoderHeads_, targetPositions_, hd}, at::kFloat));
      }
    }
    cached_ = 0;
  }

  // The cached sequences in a new order: sequence j takes what sequence order[j] had.
  void reorderCache(const std::vector<std::int64_t>& order) {
    at::Tensor index = at::tensor(order, at::kLong);
    for (auto* caches : {&selfKeys_, &selfValues_})
      for (at::Tensor& cache : *caches) {
        at::Tensor cached = cache.narrow(2, 0, cached_);
        cached.copy_(cached.index_select(0, index));
      }
  }

  // [B, T, d] -> [B, heads, T, d / heads]
  at::Tensor batchHeads(const at::Tensor& x) const {
    return x.view({x.size(0), x.size(1), decoderHeads_, -1}).transpose(1, 2);
  }

  // Runs the decoder over the next n tokens of each of `batch` sequences (after the cached ones;
  // `tokens` holds them sequence by sequence); returns the final hidden states [batch, n, d].
  at::Tensor decodeTokens(const std::vector<int>& tokens, std::int64_t batch = 1) {
    auto n = static_cast<std::int64_t>(tokens.size()) / batch;
    at::Tensor ids = at::tensor(std::vector<std::int64_t>(tokens.begin(), tokens.end()), at::kLong);
    at::Tensor x = tokenEmbedding_.index_select(0, ids).to(at::kFloat).view({batch, n, d_}) + decoderPositions_.narrow(0, cached_, n);
    std::int64_t total = cached_ + n;
    at::Tensor mask;
    if (n > 1)  // each new token sees the cached ones and the new ones up to itself
      mask = at::full({n, total}, -std::numeric_limits<float>::infinity(), at::kFloat).triu_(cached_ + 1);
    for (std::size_t i = 0; i < decoder_.size(); ++i) {
      const Block& b = decoder_[i];
      at::Tensor h = b.selfNorm(x);
      // The cache may hold more sequences than are decoded (a prefix decoded once for all).
      at::Tensor keys = selfKeys_[i].narrow(0, 0, batch), values = selfValues_[i].narrow(0, 0, batch);
      keys.narrow(2, cached_, n).copy_(batchHeads(b.self.k(h)));
      values.narrow(2, cached_, n).copy_(batchHeads(b.self.v(h)));
      at::Tensor q = batchHeads(b.self.q(h));
      at::Tensor scores = at::matmul(q, keys.narrow(2, 0, total).transpose(2, 3));  // [B, heads, n, total]
      if (mask.defined()) scores.add_(mask);
      at::Tensor attended = at::matmul(at::softmax(scores, -1), values.narrow(2, 0, total));
      x = x + b.self.out(attended.transpose(1, 2).reshape({batch, n, d_}));
      // Every sequence attends to the same audio: their queries go side by side, [heads, B * n, hd].
      h = b.crossNorm(x);
      at::Tensor cq = b.cross.q(h).view({batch * n, decoderHeads_, -1}).transpose(0, 1);
      at::Tensor cross = attend(cq, crossKeys_[i], crossValues_[i], at::Tensor(), true);  // [B * n, d]
      x = x + b.cross.out(cross.view({batch, n, d_}));
      x = x + b.fc2(at::gelu(b.fc1(b.mlpNorm(x))));
    }
    cached_ = total;
    return decoderNorm_(x);
  }

  // The logits of hidden states [..., d]: [..., vocab].
  at::Tensor logitsOf(const at::Tensor& hidden) const {
    if (outputProjection_.scalar_type() == at::kBFloat16)
      return at::linear(hidden.to(at::kBFloat16), outputProjection_).to(at::kFloat);
    if (hidden.dim() == 1) return at::mv(outputProjection_, hidden);
    return at::linear(hidden, outputProjection_);
  }

  std::string detectFromEncoded() {
    if (!multilingual_) return "en";
    resetCache();
    at::Tensor logits = logitsOf(decodeTokens({tokenizer_.startOfTranscript()})[0][0]);
    at::Tensor languageLogits = logits.index_select(0, languageIndex_);
    auto best = languageIndex_[languageLogits.argmax().item<std::int64_t>()].item<std::int64_t>();
    for (const auto& [code, id] : tokenizer_.languages())
      if (id == best) return code;
    return "en";
  }

  // Masks the logits of the next token as the decoding rules say.
  void applyRules(at::Tensor& logits, const std::vector<int>& sampled) const {
    const float inf = std::numeric_limits<float>::infinity();
    int tsBegin = tokenizer_.timestampBegin(), eot = tokenizer_.endOfText();
    std::int64_t vocab = logits.size(0);
    if (sampled.empty()) logits.index_fill_(0, beginSuppressIndex_, -inf);
    logits.index_fill_(0, suppressIndex_, -inf);
    logits[tokenizer_.noTimestamps()] = -inf;

    bool lastWasTimestamp = !sampled.empty() && sampled.back() >= tsBegin;
    bool penultimateWasTimestamp = sampled.size() < 2 || sampled[sampled.size() - 2] >= tsBegin;
    if (lastWasTimestamp) {
      if (penultimateWasTimestamp)
        logits.narrow(0, tsBegin, vocab - tsBegin).fill_(-inf);  // a pair is closed: text or the end next
      else
        logits.narrow(0, 0, eot).fill_(-inf);  // a segment is open: a timestamp or the end next
    }
    int lastTimestamp = -1;
    for (int id : sampled)
      if (id >= tsBegin) lastTimestamp = id;
    if (lastTimestamp >= 0) {
      // Timestamps never go back, and a segment has a length.
      int from = lastWasTimestamp && !penultimateWasTimestamp ? lastTimestamp : lastTimestamp + 1;
      logits.narrow(0, tsBegin, std::min<std::int64_t>(from, vocab) - tsBegin).fill_(-inf);
    }
    if (sampled.empty()) {
      logits.narrow(0, 0, tsBegin).fill_(-inf);  // the first token is a timestamp ...
      auto lastAllowed = static_cast<std::int64_t>(tsBegin + std::lround(kMaxInitialTimestamp / kTimePrecision));
      if (lastAllowed + 1 < vocab) logits.narrow(0, lastAllowed + 1, vocab - lastAllowed - 1).fill_(-inf);  // ... early on
    }
    // A timestamp when all of them together are likelier than any one text token.
    at::Tensor logprobs = at::log_softmax(logits, 0);
    double timestamps = logprobs.narrow(0, tsBegin, vocab - tsBegin).logsumexp(0).item<float>();
    double text = logprobs.narrow(0, 0, tsBegin).max().item<float>();
    if (timestamps > text) logits.narrow(0, 0, tsBegin).fill_(-inf);
  }

  // Decodes one window after `prefix`: at temperature 0 a beam search of `candidates` beams, above
  // it `candidates` independent samples; of the sequences that ended, the likeliest by its
  // log-probability over its length is kept. budget: the most tokens the audio's length allows
  // (0: the text context's half).
  Decoded decodeWindow(const std::vector<int>& prefix, int sotIndex, double temperature, std::size_t budget, int candidates) {
    const bool beam = temperature == 0;
    const auto width = static_cast<std::int64_t>(std::max(1, candidates));
    resetCache(width);
    // The prefix once, its cache then given to every candidate.
    at::Tensor hidden = decodeTokens(prefix)[0];
    double noSpeech = 0;
    if (tokenizer_.noSpeech() >= 0)
      noSpeech = at::softmax(logitsOf(hidden[sotIndex]), 0)[tokenizer_.noSpeech()].item<float>();
    for (auto* caches : {&selfKeys_, &selfValues_})
      for (at::Tensor& cache : *caches)
        if (width > 1) cache.narrow(0, 1, width - 1).narrow(2, 0, cached_).copy_(cache.narrow(0, 0, 1).narrow(2, 0, cached_));
    at::Tensor logits = logitsOf(hidden[hidden.size(0) - 1]).unsqueeze(0).expand({width, -1}).contiguous();
    auto generator = at::detail::createCPUGenerator(static_cast<std::uint64_t>(temperature * 1000) + 1);
    std::size_t sampleLimit = static_cast<std::size_t>(targetPositions_ / 2);
    // More tokens than anyone says in the audio's time is a decoder stuck repeating itself.
    if (budget > 0) sampleLimit = std::min(sampleLimit, budget);
    sampleLimit = std::min(sampleLimit, static_cast<std::size_t>(targetPositions_) - prefix.size());

    struct Sequence {
      std::vector<int> tokens;
      std::vector<float> logprobs;
      double sumLogprob = 0;
      bool ended = false;
    };
    // A beam search starts from one sequence: the others would only repeat it.
    std::vector<Sequence> live(beam ? 1 : static_cast<std::size_t>(width));
    std::vector<Sequence> finished;
    const int eot = tokenizer_.endOfText();
    for (std::size_t step = 0;; ++step) {
      std::vector<std::int64_t> order;
      std::vector<int> next;
      if (beam) {
        // Each beam's likeliest continuations, one more than the beams so that an ending does not
        // starve them; the best ones go on, an ending one is finished.
        struct Candidate {
          double score;
          std::size_t from;
          int token;
          float logprob;
        };
        std::vector<Candidate> pool;
        for (std::size_t j = 0; j < live.size(); ++j) {
          at::Tensor row = logits[static_cast<std::int64_t>(j)];
          applyRules(row, live[j].tokens);
          at::Tensor logprobs = at::log_softmax(row, 0);
          auto [values, indices] = at::topk(logprobs, width + 1);
          auto v = values.accessor<float, 1>();
          auto ix = indices.accessor<std::int64_t, 1>();
          for (std::int64_t k = 0; k < values.size(0); ++k)
            if (std::isfinite(v[k])) pool.push_back({live[j].sumLogprob + v[k], j, static_cast<int>(ix[k]), v[k]});
        }
        std::stable_sort(pool.begin(), pool.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        std::vector<Sequence> kept;
        std::vector<Sequence> ending;
        for (const Candidate& c : pool) {
          Sequence s{live[c.from].tokens, live[c.from].logprobs, c.score, c.token == eot};
          if (s.ended) {
            ending.push_back(std::move(s));
          } else {
            s.tokens.push_back(c.token);
            s.logprobs.push_back(c.logprob);
            kept.push_back(std::move(s));
            order.push_back(static_cast<std::int64_t>(c.from));
            next.push_back(c.token);
          }
          if (static_cast<std::int64_t>(kept.size()) == width) break;
        }
        for (auto& s : ending)
          if (static_cast<std::int64_t>(finished.size()) < width) finished.push_back(std::move(s));
        live = std::move(kept);
        if (static_cast<std::int64_t>(finished.size()) >= width || live.empty()) break;
      } else {
        bool open = false;
        for (std::size_t j = 0; j < live.size(); ++j) {
          order.push_back(static_cast<std::int64_t>(j));
          if (live[j].ended) {
            next.push_back(eot);
            continue;
          }
          at::Tensor row = logits[static_cast<std::int64_t>(j)];
          applyRules(row, live[j].tokens);
          at::Tensor logprobs = at::log_softmax(row, 0);
          at::Tensor probs = at::softmax(row / temperature, 0);
          auto token = at::multinomial(probs, 1, false, generator).item<std::int64_t>();
          const float logprob = logprobs[token].item<float>();
          live[j].sumLogprob += logprob;
          if (token == eot) live[j].ended = true;
          else live[j].tokens.push_back(static_cast<int>(token)), live[j].logprobs.push_back(logprob), open = true;
          next.push_back(static_cast<int>(token));
        }
        if (!open) break;
      }
      if (step + 1 >= sampleLimit) break;
      // The sequences that go on, each with its own cache, all but the last step's in one batch.
      while (static_cast<std::int64_t>(next.size()) < width) {
        order.push_back(order.back());
        next.push_back(next.back());
      }
      if (beam) reorderCache(order);
      logits = logitsOf(decodeTokens(next, width).select(1, 0));
    }
    // Sequences cut at the budget count only when none ended.
    bool runaway = false;
    if (beam) {
      if (finished.empty()) {
        finished = live;
        runaway = budget > 0;
      }
    } else {
      std::vector<Sequence> ended;
      for (const auto& s : live)
        if (s.ended) ended.push_back(s);
      if (ended.empty()) runaway = budget > 0;
      finished = ended.empty() ? live : ended;
    }
    if (finished.empty()) finished.push_back({});  // no token could follow the prefix
    auto rank = [](const Sequence& s) { return s.sumLogprob / static_cast<double>(std::max<std::size_t>(1, s.tokens.size())); };
    const Sequence& chosen =
        *std::max_element(finished.begin(), finished.end(), [&](const Sequence& a, const Sequence& b) { return rank(a) < rank(b); });
    Decoded out;
    out.temperature = temperature;
    out.noSpeechProb = noSpeech;
    out.tokens = chosen.tokens;
    out.logprobs = chosen.logprobs;
    out.sumLogprob = chosen.sumLogprob;
    out.runaway = runaway;
    out.avgLogprob = out.sumLogprob / static_cast<double>(out.tokens.size() + 1);
    out.compressionRatio = whisper::compressionRatio(tokenizer_.decode(out.tokens));
    return out;
  }

  // How sure the decoder was of a segment's text tokens (their log-probabilities): their mean, and
  // the probability of its least likely word (the product over a word's tokens; a token that is
  // only punctuation counts for no word).
  void confidenceOf(const std::vector<int>& text, const std::vector<float>& logprobs, double temperature,
                    WhisperSegment& s) const {
    double sum = 0, word = 0, lowest = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const float lp = i < logprobs.size() ? logprobs[i] : 0.0F;
      sum += lp;
      const std::string piece = tokenizer_.tokenText(text[i]);
      const bool punctuation = std::none_of(piece.begin(), piece.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
      });
      if (punctuation) continue;
      const bool starts = !inWord || (!piece.empty() && piece[0] == ' ');
      if (starts && inWord) lowest = std::min(lowest, word);
      word = starts ? lp : word + lp;
      inWord = true;
    }
    if (inWord) lowest = std::min(lowest, word);
    s.tokens = text.size();
    s.avgLogprob = text.empty() ? 0 : sum / static_cast<double>(text.size());
    s.lowestWordProb = std::exp(lowest);
    s.temperature = temperature;
  }

  // The segments between the timestamp tokens: each pair <|a|> <|b|> closes one and opens the next.
  std::vector<WhisperSegment> segmentsOf(const Decoded& decoded, double duration) const {
    const std::vector<int>& tokens = decoded.tokens;
    int tsBegin = tokenizer_.timestampBegin();
    std::vector<WhisperSegment> segments;
    std::vector<float> textLogprobs;  // of the tokens in `text`
    auto add = [&](double start, double end, const std::vector<int>& text) {
      // A segment that starts in the silence encoded after the audio was never said.
      if (start >= duration) return;
      WhisperSegment s;
      s.start = std::clamp(start, 0.0, duration);
      s.end = std::clamp(end, s.start, duration);
      s.text = whisper::withoutRepeatedSentences(tokenizer_.decode(text));
      s.text.erase(0, s.text.find_first_not_of(" \t\n"));
      s.text.erase(s.text.find_last_not_of(" \t\n") + 1);
      if (s.text.empty()) return;
      // The decoder saying the segment before it again.
      if (!segments.empty() && whisper::sameWords(s.text, segments.back().text)) return;
      if (!segments.empty() && s.start < segments.back().end) s.start = std::min(segments.back().end, s.end);
      s.words = whisper::spreadWords(s.text, s.start, s.end);
      confidenceOf(text, textLogprobs, decoded.temperature, s);
      segments.push_back(std::move(s));
    };
    double start = 0;
    bool open = false;
    std::vector<int> text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      int id = tokens[i];
      if (id < tsBegin) {
        text.push_back(id);
        textLogprobs.push_back(i < decoded.logprobs.size() ? decoded.logprobs[i] : 0.0F);
        continue;
      }
      double time = (id - tsBegin) * kTimePrecision;
      if (!open) {
        start = time;
        open = true;
        if (!text.empty()) {  // text before any timestamp belongs to the start of the audio
          add(0, time, text);
          text.clear(), textLogprobs.clear();
        }
      } else {
        add(start, time, text);
        text.clear(), textLogprobs.clear();
        open = false;
        // A following timestamp opens the next segment; a lone one leaves it at this time.
        start = time;
      }
    }
    if (!text.empty()) add(open ? start : (segments.empty() ? 0 : segments.back().end), duration, text);
    return segments;
  }

  Tokenizer tokenizer_;
  std::string name_;
  bool multilingual_ = true;
  int d_ = 0, encoderHeads_ = 0, decoderHeads_ = 0, mels_ = 0, vocab_ = 0, sourcePositions_ = 0, targetPositions_ = 0;
  int nFft_ = 400, hop_ = 160, windowSamples_ = 0, windowFrames_ = 0;
  at::Tensor melFilters_, dft_;
  at::Tensor conv1Weight_, conv1Bias_, conv2Weight_, conv2Bias_, encoderPositions_;
  std::vector<Block> encoder_, decoder_;
  LayerNorm encoderNorm_, decoderNorm_;
  at::Tensor tokenEmbedding_, decoderPositions_, outputProjection_;
  bool halfWeights_ = false;  // the blocks' matrices in bfloat16 (kHalfWeightsBytes)
  std::vector<int> suppress_, beginSuppress_;
  at::Tensor suppressIndex_, beginSuppressIndex_, languageIndex_;
  std::vector<at::Tensor> crossKeys_, crossValues_, selfKeys_, selfValues_;
  std::int64_t cached_ = 0;
};

}  // namespace

std::unique_ptr<WhisperModel> WhisperModel::load(const fs::path& folder, int threads) {
  try {
    return std::make_unique<Whisper>(folder, threads);
  } catch (const WhisperModelError&) {
    throw;
  } catch (const neural::ModelFileError& e) {
    throw WhisperModelError(e.what());
  } catch (const c10::Error& e) {
    throw WhisperModelError(folder.string() + ": the model cannot be set up (" + e.what_without_backtrace() + ")");
  }
}

}  // namespace tess::backend::speech
