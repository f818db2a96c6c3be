// The Llama network on libtorch (CPU, inference mode): the residual stream, norms, rotary
// embeddings, attention and the key/value cache in float32; the weights' products in the form the
// options give (bfloat16 by default: the weights as published, aliasing the file's mapping).
#include "tess/backend/neural/causal_lm.hpp"
#include "tess/backend/neural/safetensors.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tess::backend::neural {

namespace fs = std::filesystem;
using nlohmann::json;

CausalLmConfig CausalLmConfig::load(const fs::path& folder) {
  const fs::path file = folder / "config.json";
  std::ifstream in(file);
  if (!in) throw ModelFileError(file.string() + ": cannot be read (missing or not readable)");
  json j;
  try {
    j = json::parse(in);
  } catch (const json::exception& e) {
    throw ModelFileError(file.string() + ": damaged, not JSON (" + e.what() + ")");
  }
  auto bad = [&](const std::string& why) { return ModelFileError(file.string() + ": " + why); };
  if (!j.is_object() || j.value("model_type", std::string()) != "llama") throw bad("not the configuration of a Llama model");
  auto count = [&](const char* key, std::optional<std::int64_t> fallback = {}) -> std::int64_t {
    if (!j.contains(key) || j[key].is_null()) {
      if (fallback) return *fallback;
      throw bad(std::string("has no ") + key);
    }
    if (!j[key].is_number_integer() || j[key].get<long long>() <= 0 || j[key].get<long long>() > 10'000'000)
      throw bad(std::string(key) + " is not a positive count");
    return j[key].get<std::int64_t>();
  };
  CausalLmConfig c;
  c.vocabSize = count("vocab_size");
  c.hidden = count("hidden_size");
  c.intermediate = count("intermediate_size");
  c.layers = count("num_hidden_layers");
  c.heads = count("num_attention_heads");
  c.kvHeads = count("num_key_value_heads", c.heads);
  c.headDim = count("head_dim", c.hidden / c.heads);
  c.maxPositions = count("max_position_embeddings", 2048);
  c.ropeTheta = j.value("rope_theta", 10000.0);
  c.rmsEps = j.value("rms_norm_eps", 1e-5);
  c.tiedEmbeddings = j.value("tie_word_embeddings", false);
  if (c.heads % c.kvHeads != 0) throw bad("num_attention_heads is not a multiple of num_key_value_heads");
  if (c.headDim % 2 != 0) throw bad("the attention heads' size is odd");
  if (j.value("hidden_act", std::string("silu")) != "silu") throw bad("its activation is not silu");
  if (j.value("attention_bias", false) || j.value("mlp_bias", false)) throw bad("its layers have biases, which Llama's do not");
  if (j.contains("rope_scaling") && !j["rope_scaling"].is_null()) throw bad("its rope_scaling is not one this model knows");
  if (j.value("rope_interleaved", false)) throw bad("its rotary embeddings are interleaved");
  if (!(c.ropeTheta > 1) || !(c.rmsEps > 0)) throw bad("its rope_theta or rms_norm_eps is not usable");
  return c;
}

namespace {

// A weight matrix, and its float32 copy for one row where the weights are mixed.
struct Weight {
  at::Tensor matrix, row;
};

struct Layer {
  at::Tensor inputNorm, postNorm;
  Weight q, k, v, o, gate, up, down;
};

class Llama final : public CausalLanguageModel {
 public:
  Llama(const fs::path& folder, const CausalLmOptions& options) : config_(CausalLmConfig::load(folder)) {
    if (options.threads > 0) at::set_num_threads(options.threads);
    c10::InferenceMode guard;
    SafetensorsFile file(folder / "model.safetensors");
    const auto& c = config_;
    const auto form = options.weights == WeightForm::float32 ? at::kFloat : at::kBFloat16;
    auto matrix = [&](const std::string& name, std::int64_t rows, std::int64_t columns) {
      at::Tensor t = file.stored(name, {rows, columns});
      Weight w{t.scalar_type() == form ? t : t.to(form), {}};
      if (options.weights == WeightForm::mixed) w.row = t.to(at::kFloat).contiguous();
      return w;
    };
    auto vector = [&](const std::string& name) { return file.stored(name, {c.hidden}).to(at::kFloat).contiguous(); };
    embed_ = matrix("model.embed_tokens.weight", c.vocabSize, c.hidden);
    head_ = c.tiedEmbeddings || !file.contains("lm_head.weight") ? embed_ : matrix("lm_head.weight", c.vocabSize, c.hidden);
    const std::int64_t qSize = c.heads * c.headDim, kvSize = c.kvHeads * c.headDim;
    for (std::int64_t i = 0; i < c.layers; ++i) {
      const std::string p = "model.layers." + std::to_string(i) + ".";
      Layer l;
      l.inputNorm = vector(p + "input_layernorm.weight");
      l.q = matrix(p + "self_attn.q_proj.weight", qSize, c.hidden);
      l.k = matrix(p + "self_attn.k_proj.weight", kvSize, c.hidden);
      l.v = matrix(p + "self_attn.v_proj.weight", kvSize, c.hidden);
      l.o = matrix(p + "self_attn.o_proj.weight", c.hidden, qSize);
      l.postNorm = vector(p + "post_attention_layernorm.weight");
      l.gate = matrix(p + "mlp.gate_proj.weight", c.intermediate, c.hidden);
      l.up = matrix(p + "mlp.up_proj.weight", c.intermediate, c.hidden);
      l.down = matrix(p + "mlp.down_proj.weight", c.hidden, c.intermediate);
      layers_.push_back(std::move(l));
    }
    finalNorm_ = vector("model.norm.weight");
    inverseFrequencies_ =
        1.0 / at::pow(c.ropeTheta, at::arange(0, c.headDim, 2, at::kLong).to(at::kFloat) / double(c.headDim));
    reset();
  }

  const CausalLmConfig& config() const override { return config_; }

  void reset() override {
    keys_.clear();
    values_.clear();
    length_ = 0;
    branchKeys_.clear();
    branchValues_.clear();
    branchLengths_.clear();
    branched_ = false;
  }

  std::size_t cached() const override { return std::size_t(length_); }

  std::vector<float> feed(const std::vector<std::int32_t>& tokens) override {
    c10::InferenceMode guard;
    if (tokens.empty()) throw std::invalid_argument("no tokens to run");
    if (branched_) throw std::logic_error("the cache is the branches' shared prefix: reset it first");
    if (length_ + std::int64_t(tokens.size()) > config_.maxPositions)
      throw std::length_error("The text is longer than the model's context of " + std::to_string(config_.maxPositions) +
                              " tokens");
    reserve(length_ + std::int64_t(tokens.size()));
    at::Tensor last;
    // A long prompt runs in blocks, so that its attention scores stay small.
    constexpr std::size_t kBlock = 256;
    for (std::size_t from = 0; from < tokens.size(); from += kBlock) {
      const std::size_t n = std::min(kBlock, tokens.size() - from);
      last = run(std::vector<std::int32_t>(tokens.begin() + std::ptrdiff_t(from), tokens.begin() + std::ptrdiff_t(from + n)));
    }
    return logitsOf(last);
  }

  std::vector<float> logitsWithoutCache(const std::vector<std::int32_t>& tokens) override {
    c10::InferenceMode guard;
    reset();
    if (tokens.empty() || std::int64_t(tokens.size()) > config_.maxPositions) throw std::length_error("no room for the tokens");
    reserve(std::int64_t(tokens.size()));
    auto out = logitsOf(run(tokens));
    reset();
    return out;
  }

  void branch(std::size_t count) override {
    branchKeys_.clear();
    branchValues_.clear();
    branchLengths_.assign(count, 0);
    branched_ = true;
  }

  std::vector<std::vector<float>> feedBranches(const std::vector<std::vector<std::int32_t>>& tokens) override {
    c10::InferenceMode guard;
    if (!branched_ || tokens.size() != branchLengths_.size()) throw std::invalid_argument("not one list of tokens per branch");
    std::vector<std::size_t> active;
    std::int64_t longest = 0;
    bool steps = true;  // one token for each branch that runs: a decoding step
    for (std::size_t b = 0; b < tokens.size(); ++b) {
      if (tokens[b].empty()) continue;
      const std::int64_t total = branchLengths_[b] + std::int64_t(tokens[b].size());
      if (length_ + total > config_.maxPositions)
        throw std::length_error("The text is longer than the model's context of " + std::to_string(config_.maxPositions) +
                                " tokens");
      longest = std::max(longest, total);
      steps = steps && tokens[b].size() == 1;
      active.push_back(b);
    }
    std::vector<std::vector<float>> out(tokens.size());
    if (active.empty()) return out;
    reserveBranches(longest);
    if (steps) {
      const at::Tensor logits = linear(stepBranches(tokens), head_).contiguous();  // [branches, vocabulary]
      for (auto b : active) {
        const float* data = logits[std::int64_t(b)].data_ptr<float>();
        out[b].assign(data, data + logits.size(1));
      }
      return out;
    }
    const at::Tensor logits = linear(runBranches(tokens, active), head_).contiguous();  // [active, vocabulary]
    for (std::size_t a = 0; a < active.size(); ++a) {
      const float* data = logits[std::int64_t(a)].data_ptr<float>();
      out[active[a]].assign(data, data + logits.size(1));
    }
    return out;
  }

 private:
  // x [T, in] (float32) by the weight [out, in]: [T, out] in float32.
  static at::Tensor linear(const at::Tensor& x, const Weight& w) {
    const at::Tensor& weight = x.size(0) == 1 && w.row.defined() ? w.row : w.matrix;
    const at::Tensor in = x.scalar_type() == weight.scalar_type() ? x : x.to(weight.scalar_type());
    // One row (a decoding step) by float32 weights: a matrix-vector product, twice as fast as a
    // product of matrices with one row. By bfloat16 weights the product of matrices is the faster
    // (oneDNN's kernels; its matrix-vector product is not vectorised).
    const bool row = in.size(0) == 1 && weight.scalar_type() == at::kFloat;
    at::Tensor out = row ? at::mv(weight, in[0]).unsqueeze(0) : at::linear(in, weight);
    return out.scalar_type() == at::kFloat ? out : out.to(at::kFloat);
  }

  at::Tensor norm(const at::Tensor& x, const at::Tensor& weight) const {
    return x * at::rsqrt(x.pow(2).mean(-1, true) + config_.rmsEps) * weight;
  }

  // Room in the cache for `total` tokens: it grows by doubling, up to the context.
  void reserve(std::int64_t total) {
    const auto& c = config_;
    if (!keys_.empty() && keys_[0].size(1) >= total) return;
    std::int64_t capacity = keys_.empty() ? 512 : keys_[0].size(1);
    while (capacity < total) capacity *= 2;
    capacity = std::min(capacity, c.maxPositions);
    for (std::int64_t i = 0; i < c.layers; ++i) {
      at::Tensor k = at::empty({c.kvHeads, capacity, c.headDim}, at::kFloat);
      at::Tensor v = at::empty({c.kvHeads, capacity, c.headDim}, at::kFloat);
      if (std::size_t(i) < keys_.size() && length_ > 0) {
        k.narrow(1, 0, length_).copy_(keys_[std::size_t(i)].narrow(1, 0, length_));
        v.narrow(1, 0, length_).copy_(values_[std::size_t(i)].narrow(1, 0, length_));
      }
      if (std::size_t(i) < keys_.size()) {
        keys_[std::size_t(i)] = k;
        values_[std::size_t(i)] = v;
      } else {
        keys_.push_back(k);
        values_.push_back(v);
      }
    }
  }

  // Room in the branches' own caches (per layer [branches, KV, capacity, hd], one capacity for
  // all) for `total` tokens, grown by doubling.
  void reserveBranches(std::int64_t total) {
    const auto& c = config_;
    if (!branchKeys_.empty() && branchKeys_[0].size(2) >= total) return;
    std::int64_t capacity = branchKeys_.empty() ? 64 : branchKeys_[0].size(2);
    while (capacity < total) capacity *= 2;
    const auto count = std::int64_t(branchLengths_.size());
    const std::int64_t kept = branchKeys_.empty() ? 0 : branchKeys_[0].size(2);
    for (std::int64_t i = 0; i < c.layers; ++i) {
      // Zeros, not whatever the memory held: a step's product reads the keys past a branch's own
      // length too (masked), and a NaN there would not be.
      at::Tensor k = at::zeros({count, c.kvHeads, capacity, c.headDim}, at::kFloat);
      at::Tensor v = at::zeros({count, c.kvHeads, capacity, c.headDim}, at::kFloat);
      if (kept > 0) {
        k.narrow(2, 0, kept).copy_(branchKeys_[std::size_t(i)]);
        v.narrow(2, 0, kept).copy_(branchValues_[std::size_t(i)]);
        branchKeys_[std::size_t(i)] = k;
        branchValues_[std::size_t(i)] = v;
      } else {
        branchKeys_.push_back(k);
        branchValues_.push_back(v);
      }
    }
  }

  // A decoding step of every branch at once, one row each (a branch given no token runs token 0
  // at its next place, where nothing reads what it writes, and its row is not kept), so that the
  // attention of all of them over their own keys is one product, the keys past a branch's place
  // masked. The hidden states [branches, d].
  at::Tensor stepBranches(const std::vector<std::vector<std::int32_t>>& tokens) {
    const auto& c = config_;
    const auto count = std::int64_t(tokens.size());
    std::vector<std::int64_t> ids, places;
    std::int64_t longest = 0;
    for (std::size_t b = 0; b < tokens.size(); ++b) {
      const std::int32_t id = tokens[b].empty() ? 0 : tokens[b][0];
      if (id < 0 || id >= c.vocabSize) throw std::invalid_argument("a token id outside the vocabulary");
      ids.push_back(id);
      places.push_back(std::min(branchLengths_[b], branchKeys_[0].size(2) - 1));
      longest = std::max(longest, places.back() + 1);
    }
    const std::int64_t prefix = length_, group = c.heads / c.kvHeads;
    at::Tensor x = embed_.matrix.index_select(0, at::tensor(ids, at::kLong)).to(at::kFloat);  // [B, d]
    const at::Tensor place = at::tensor(places, at::kLong);
    const at::Tensor angles = at::outer((place + prefix).to(at::kFloat), inverseFrequencies_);
    const at::Tensor full = at::cat({angles, angles}, -1);
    const at::Tensor cos = full.cos().unsqueeze(1), sin = full.sin().unsqueeze(1);  // [B, 1, hd]
    // Branch b's row sees its own keys up to its place.
    const at::Tensor mask = at::zeros({count, longest}, at::kFloat)
                                .masked_fill_(at::arange(longest, at::kLong).unsqueeze(0) > place.unsqueeze(1),
                                              -std::numeric_limits<float>::infinity())
                                .view({count, 1, 1, longest});
    const at::Tensor rows = at::arange(count, at::kLong);
    const double scale = 1.0 / std::sqrt(double(c.headDim));
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      const Layer& l = layers_[i];
      at::Tensor h = norm(x, l.inputNorm);
      at::Tensor q = linear(h, l.q).view({count, c.heads, c.headDim});
      at::Tensor k = linear(h, l.k).view({count, c.kvHeads, c.headDim});
      at::Tensor v = linear(h, l.v).view({count, c.kvHeads, c.headDim});
      q = (rotate(q, cos, sin) * scale).contiguous();
      k = rotate(k, cos, sin);
      branchKeys_[i].index_put_({rows, at::indexing::Slice(), place}, k);
      branchValues_[i].index_put_({rows, at::indexing::Slice(), place}, v);
      const at::Tensor ownKeys = branchKeys_[i].narrow(2, 0, longest).reshape({count * c.kvHeads, longest, c.headDim});
      const at::Tensor ownValues = branchValues_[i].narrow(2, 0, longest).reshape({count * c.kvHeads, longest, c.headDim});
      const at::Tensor queries = q.view({count * c.kvHeads, group, c.headDim});  // heads h = kv * group + g
      at::Tensor scores = at::bmm(queries, ownKeys.transpose(1, 2)).view({count, c.kvHeads, group, longest}) + mask;
      if (prefix > 0) {
        // Every row's scores over the prefix's keys in one product: [B, KV, group, prefix].
        const at::Tensor byHead =
            q.view({count, c.kvHeads, group, c.headDim}).permute({1, 2, 0, 3}).reshape({c.kvHeads, group * count, c.headDim});
        const at::Tensor prefixScores = at::bmm(byHead, keys_[i].narrow(1, 0, prefix).transpose(1, 2))
                                            .view({c.kvHeads, group, count, prefix})
                                            .permute({2, 0, 1, 3});
        scores = at::cat({prefixScores, scores}, -1);
      }
      const at::Tensor probs = at::softmax(scores, -1);  // [B, KV, group, prefix + own]
      at::Tensor attended = at::bmm(probs.narrow(-1, prefix, longest).reshape({count * c.kvHeads, group, longest}), ownValues)
                                .view({count, c.kvHeads, group, c.headDim});
      if (prefix > 0) {
        const at::Tensor prefixProbs = probs.narrow(-1, 0, prefix).permute({1, 2, 0, 3}).reshape({c.kvHeads, group * count, prefix});
        attended = attended + at::bmm(prefixProbs, values_[i].narrow(1, 0, prefix))
                                  .view({c.kvHeads, group, count, c.headDim})
                                  .permute({2, 0, 1, 3});
      }
      x = x + linear(attended.reshape({count, c.heads * c.headDim}), l.o);
      h = norm(x, l.postNorm);
      x = x + linear(at::silu(linear(h, l.gate)) * linear(h, l.up), l.down);
    }
    for (std::size_t b = 0; b < tokens.size(); ++b)
      if (!tokens[b].empty()) ++branchLengths_[b];
    return norm(x, finalNorm_);
  }

  // Runs each active branch's tokens after the prefix and its own cached tokens (room reserved):
  // the rows of all of them through each layer's products at once; a row's attention over the
  // prefix's keys (one product for every row) and its branch's own, softmaxed together. The last
  // row of each active branch's hidden state, [active, d].
  at::Tensor runBranches(const std::vector<std::vector<std::int32_t>>& tokens, const std::vector<std::size_t>& active) {
    const auto& c = config_;
    std::vector<std::int64_t> ids, positions, starts, counts, lastRows;
    for (auto b : active) {
      starts.push_back(std::int64_t(ids.size()));
      counts.push_back(std::int64_t(tokens[b].size()));
      for (std::size_t j = 0; j < tokens[b].size(); ++j) {
        if (tokens[b][j] < 0 || tokens[b][j] >= c.vocabSize) throw std::invalid_argument("a token id outside the vocabulary");
        ids.push_back(tokens[b][j]);
        positions.push_back(length_ + branchLengths_[b] + std::int64_t(j));
      }
      lastRows.push_back(std::int64_t(ids.size()) - 1);
    }
    const std::int64_t rows = std::int64_t(ids.size()), prefix = length_;
    at::Tensor x = embed_.matrix.index_select(0, at::tensor(ids, at::kLong)).to(at::kFloat);  // [R, d]
    const at::Tensor angles = at::outer(at::tensor(positions, at::kLong).to(at::kFloat), inverseFrequencies_);
    const at::Tensor full = at::cat({angles, angles}, -1);
    const at::Tensor cos = full.cos().unsqueeze(1), sin = full.sin().unsqueeze(1);  // [R, 1, hd]
    const std::int64_t group = c.heads / c.kvHeads;
    const double scale = 1.0 / std::sqrt(double(c.headDim));
    // Within a branch, query j (at its own position past + j) sees its own keys up to its own.
    std::vector<at::Tensor> masks;
    for (std::size_t a = 0; a < active.size(); ++a)
      masks.push_back(counts[a] > 1 ? at::full({counts[a], branchLengths_[active[a]] + counts[a]},
                                               -std::numeric_limits<float>::infinity(), at::kFloat)
                                          .triu(branchLengths_[active[a]] + 1)
                                    : at::Tensor());
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      const Layer& l = layers_[i];
      at::Tensor h = norm(x, l.inputNorm);
      at::Tensor q = linear(h, l.q).view({rows, c.heads, c.headDim});
      at::Tensor k = linear(h, l.k).view({rows, c.kvHeads, c.headDim});
      at::Tensor v = linear(h, l.v).view({rows, c.kvHeads, c.headDim});
      q = rotate(q, cos, sin) * scale;
      k = rotate(k, cos, sin);
      // The query heads that share a key head side by side: [KV, group, R, hd].
      const at::Tensor grouped = q.transpose(0, 1).reshape({c.kvHeads, group, rows, c.headDim}).contiguous();
      at::Tensor prefixScores, prefixProbs;
      if (prefix > 0) {
        prefixScores = at::bmm(grouped.view({c.kvHeads, group * rows, c.headDim}), keys_[i].narrow(1, 0, prefix).transpose(1, 2))
                           .view({c.kvHeads, group, rows, prefix});
        prefixProbs = at::empty_like(prefixScores);
      }
      at::Tensor attended = at::empty({c.kvHeads, group, rows, c.headDim}, at::kFloat);
      for (std::size_t a = 0; a < active.size(); ++a) {
        const std::size_t b = active[a];
        const std::int64_t from = starts[a], t = counts[a], past = branchLengths_[b], total = past + t;
        const at::Tensor branchKeys = branchKeys_[i][std::int64_t(b)], branchValues = branchValues_[i][std::int64_t(b)];
        branchKeys.narrow(1, past, t).copy_(k.narrow(0, from, t).transpose(0, 1));
        branchValues.narrow(1, past, t).copy_(v.narrow(0, from, t).transpose(0, 1));
        const at::Tensor ownKeys = branchKeys.narrow(1, 0, total), ownValues = branchValues.narrow(1, 0, total);
        const at::Tensor queries = grouped.narrow(2, from, t).reshape({c.kvHeads, group * t, c.headDim});
        at::Tensor own = at::bmm(queries, ownKeys.transpose(1, 2)).view({c.kvHeads, group, t, total});
        if (masks[a].defined()) own.add_(masks[a]);
        const at::Tensor probs = at::softmax(prefix > 0 ? at::cat({prefixScores.narrow(2, from, t), own}, -1) : own, -1);
        const at::Tensor ownProbs = probs.narrow(-1, prefix, total).reshape({c.kvHeads, group * t, total});
        attended.narrow(2, from, t).copy_(at::bmm(ownProbs, ownValues).view({c.kvHeads, group, t, c.headDim}));
        if (prefix > 0) prefixProbs.narrow(2, from, t).copy_(probs.narrow(-1, 0, prefix));
      }
      if (prefix > 0)
        attended.add_(at::bmm(prefixProbs.view({c.kvHeads, group * rows, prefix}), values_[i].narrow(1, 0, prefix))
                          .view({c.kvHeads, group, rows, c.headDim}));
      attended = attended.view({c.heads, rows, c.headDim}).transpose(0, 1).reshape({rows, c.heads * c.headDim});
      x = x + linear(attended, l.o);
      h = norm(x, l.postNorm);
      x = x + linear(at::silu(linear(h, l.gate)) * linear(h, l.up), l.down);
    }
    for (std::size_t a = 0; a < active.size(); ++a) branchLengths_[active[a]] += counts[a];
    return norm(x.index_select(0, at::tensor(lastRows, at::kLong)), finalNorm_);
  }

  // x [heads, T, hd] turned by the angles of its positions.
  static at::Tensor rotate(const at::Tensor& x, const at::Tensor& cos, const at::Tensor& sin) {
    const auto half = x.size(-1) / 2;
    const at::Tensor rotated = at::cat({-x.narrow(-1, half, half), x.narrow(-1, 0, half)}, -1);
    return x * cos + rotated * sin;
  }

  // Runs the tokens after those cached (room reserved); the last position's hidden state [d].
  at::Tensor run(const std::vector<std::int32_t>& tokens) {
    const auto& c = config_;
    const std::int64_t t = std::int64_t(tokens.size()), past = length_, total = past + t;
    std::vector<std::int64_t> ids(tokens.begin(), tokens.end());
    for (auto id : ids)
      if (id < 0 || id >= c.vocabSize) throw std::invalid_argument("a token id outside the vocabulary");
    at::Tensor x = embed_.matrix.index_select(0, at::tensor(ids, at::kLong)).to(at::kFloat);  // [T, d]
    const at::Tensor positions = at::arange(past, total, at::kLong).to(at::kFloat);
    const at::Tensor angles = at::outer(positions, inverseFrequencies_);  // [T, hd/2]
    const at::Tensor full = at::cat({angles, angles}, -1);
    const at::Tensor cos = full.cos().unsqueeze(0), sin = full.sin().unsqueeze(0);  // [1, T, hd]
    at::Tensor mask;
    if (t > 1) {
      // Query i (at past + i) sees the keys up to its own position.
      mask = at::full({t, total}, -std::numeric_limits<float>::infinity(), at::kFloat).triu(past + 1);
    }
    const std::int64_t group = c.heads / c.kvHeads;
    const double scale = 1.0 / std::sqrt(double(c.headDim));
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      const Layer& l = layers_[i];
      at::Tensor h = norm(x, l.inputNorm);
      at::Tensor q = linear(h, l.q).view({t, c.heads, c.headDim}).transpose(0, 1);    // [H, T, hd]
      at::Tensor k = linear(h, l.k).view({t, c.kvHeads, c.headDim}).transpose(0, 1);  // [KV, T, hd]
      at::Tensor v = linear(h, l.v).view({t, c.kvHeads, c.headDim}).transpose(0, 1);
      q = rotate(q, cos, sin) * scale;
      k = rotate(k, cos, sin);
      keys_[i].narrow(1, past, t).copy_(k);
      values_[i].narrow(1, past, t).copy_(v);
      const at::Tensor keys = keys_[i].narrow(1, 0, total), values = values_[i].narrow(1, 0, total);
      // The query heads that share a key head side by side: [KV, group * T, hd].
      const at::Tensor grouped = q.reshape({c.kvHeads, group * t, c.headDim});
      at::Tensor scores = at::bmm(grouped, keys.transpose(1, 2));  // [KV, group * T, total]
      if (mask.defined()) scores.view({c.kvHeads, group, t, total}).add_(mask);
      at::Tensor attended = at::bmm(at::softmax(scores, -1), values);  // [KV, group * T, hd]
      attended = attended.view({c.heads, t, c.headDim}).transpose(0, 1).reshape({t, c.heads * c.headDim});
      x = x + linear(attended, l.o);
      h = norm(x, l.postNorm);
      x = x + linear(at::silu(linear(h, l.gate)) * linear(h, l.up), l.down);
    }
    length_ = total;
    return norm(x.narrow(0, t - 1, 1), finalNorm_);  // [1, d]
  }

  std::vector<float> logitsOf(const at::Tensor& hidden) const {
    const at::Tensor logits = linear(hidden, head_).reshape({-1}).contiguous();
    const float* data = logits.data_ptr<float>();
    return std::vector<float>(data, data + logits.numel());
  }

  CausalLmConfig config_;
  Weight embed_, head_;
  at::Tensor finalNorm_, inverseFrequencies_;
  std::vector<Layer> layers_;
  std::vector<at::Tensor> keys_, values_;  // per layer [KV, capacity, hd]
  std::int64_t length_ = 0;
  // Per layer [branches, KV, capacity, hd]: the branches' own tokens after the shared prefix.
  std::vector<at::Tensor> branchKeys_, branchValues_;
  std::vector<std::int64_t> branchLengths_;
  bool branched_ = false;
};

}  // namespace

std::unique_ptr<CausalLanguageModel> CausalLanguageModel::load(const fs::path& folder, const CausalLmOptions& options) {
  return std::make_unique<Llama>(folder, options);
}

}  // namespace tess::backend::neural
