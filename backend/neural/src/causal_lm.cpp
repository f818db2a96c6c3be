// The Llama network on libtorch (CPU, inference mode): the residual stream, norms, rotary
// embeddings, attention and the key/value cache in float32; the weights' products in the form the
// options give (bfloat16 by default: the weights as published, aliasing the file's mapping).
#include "tess/backend/neural/causal_lm.hpp"
#include "tess/backend/neural/safetensors.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

#define TESS_AVX512 __attribute__((target("avx512f,avx512bw")))
// GCC's own intrinsics start some vectors undefined on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 16 bfloat16 values widened to float32.
TESS_AVX512 inline __m512 widen16(const std::uint16_t* p) {
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), 16));
}

inline float widen(std::uint16_t b) {
  const std::uint32_t bits = std::uint32_t(b) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// y[r] = the dot product of row r of the bfloat16 matrix w [rows, in] with x (float32), for the
// rows [from, to): each weight widened to float32 exactly (its 16 bits are the high half of a
// float), the products summed in float32; four rows at a time, so that each load of x serves four.
TESS_AVX512 void bf16RowsAvx512(const std::uint16_t* w, const float* x, float* y, std::int64_t in, std::int64_t from,
                                std::int64_t to) {
  const std::int64_t whole = in - in % 16;
  std::int64_t r = from;
  for (; r + 4 <= to; r += 4) {
    const std::uint16_t* w0 = w + r * in;
    const std::uint16_t *w1 = w0 + in, *w2 = w1 + in, *w3 = w2 + in;
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < whole; i += 16) {
      const __m512 xv = _mm512_loadu_ps(x + i);
      a0 = _mm512_fmadd_ps(widen16(w0 + i), xv, a0);
      a1 = _mm512_fmadd_ps(widen16(w1 + i), xv, a1);
      a2 = _mm512_fmadd_ps(widen16(w2 + i), xv, a2);
      a3 = _mm512_fmadd_ps(widen16(w3 + i), xv, a3);
    }
    float s0 = _mm512_reduce_add_ps(a0), s1 = _mm512_reduce_add_ps(a1), s2 = _mm512_reduce_add_ps(a2),
          s3 = _mm512_reduce_add_ps(a3);
    for (std::int64_t i = whole; i < in; ++i) {
      s0 += widen(w0[i]) * x[i], s1 += widen(w1[i]) * x[i], s2 += widen(w2[i]) * x[i], s3 += widen(w3[i]) * x[i];
    }
    y[r] = s0, y[r + 1] = s1, y[r + 2] = s2, y[r + 3] = s3;
  }
  for (; r < to; ++r) {
    const std::uint16_t* row = w + r * in;
    __m512 a = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < whole; i += 16) a = _mm512_fmadd_ps(widen16(row + i), _mm512_loadu_ps(x + i), a);
    float sum = _mm512_reduce_add_ps(a);
    for (std::int64_t i = whole; i < in; ++i) sum += widen(row[i]) * x[i];
    y[r] = sum;
  }
}

// One query's attention scores against `count` keys (each `dim` floats, one after another).
TESS_AVX512 void dotsAvx512(const float* q, const float* keys, float* scores, std::int64_t count, std::int64_t dim) {
  const std::int64_t whole = dim - dim % 16;
  for (std::int64_t j = 0; j < count; ++j) {
    const float* k = keys + j * dim;
    __m512 a = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < whole; i += 16) a = _mm512_fmadd_ps(_mm512_loadu_ps(q + i), _mm512_loadu_ps(k + i), a);
    float sum = _mm512_reduce_add_ps(a);
    for (std::int64_t i = whole; i < dim; ++i) sum += q[i] * k[i];
    scores[j] = sum;
  }
}

// out = the sum of the `count` values (each `dim` floats) weighted by `weights`.
TESS_AVX512 void weightedAvx512(const float* weights, const float* values, float* out, std::int64_t count, std::int64_t dim) {
  const std::int64_t whole = dim - dim % 16;
  for (std::int64_t i = 0; i < dim; ++i) out[i] = 0;
  for (std::int64_t j = 0; j < count; ++j) {
    const float* v = values + j * dim;
    const __m512 w = _mm512_set1_ps(weights[j]);
    for (std::int64_t i = 0; i < whole; i += 16)
      _mm512_storeu_ps(out + i, _mm512_fmadd_ps(w, _mm512_loadu_ps(v + i), _mm512_loadu_ps(out + i)));
    for (std::int64_t i = whole; i < dim; ++i) out[i] += weights[j] * v[i];
  }
}

#pragma GCC diagnostic pop

bool hasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}

// One row x [1, in] (float32) by bfloat16 weights [out, in]: [1, out] in float32, the weights read
// once by the network's threads, each a stretch of rows. The tensor library's own product of a
// bfloat16 matrix with one row rounds the row to bfloat16 and runs at a fraction of the memory's
// speed; this one keeps the row in float32 (the products of the float32 form's matrix-vector
// product, in another order of summing) and is bound by the memory alone. None (undefined) where
// the processor lacks the instructions or the matrix is not laid out row after row.
at::Tensor bf16Row(const at::Tensor& x, const at::Tensor& weight) {
  if (!hasAvx512() || weight.scalar_type() != at::kBFloat16 || !weight.is_contiguous() || weight.dim() != 2) return {};
  const at::Tensor row = x.contiguous();
  const std::int64_t rows = weight.size(0), in = weight.size(1);
  at::Tensor out = at::empty({1, rows}, at::kFloat);
  const auto* w = reinterpret_cast<const std::uint16_t*>(weight.data_ptr<at::BFloat16>());
  const float* xs = row.data_ptr<float>();
  float* ys = out.data_ptr<float>();
  // Stretches of 64 rows at least: a thread's share of a 2048-row matrix is worth its start.
  at::parallel_for(0, rows, 64, [&](std::int64_t from, std::int64_t to) { bf16RowsAvx512(w, xs, ys, in, from, to); });
  return out;
}

// A decoding step's attention: one query per head q [heads, hd] over the first `total` keys and
// values of the cache [kvHeads, capacity, hd] (each key head shared by `group` query heads), each
// head on a thread of the network: [1, heads * hd]. The tensor library's batched products of one
// row pack the cache's keys anew at every step, which took a long reply a third more time than a
// short one. None (undefined) without the instructions.
at::Tensor decodingAttention(const at::Tensor& q, const at::Tensor& keys, const at::Tensor& values, std::int64_t total,
                             std::int64_t group) {
  if (!hasAvx512() || !keys.is_contiguous() || !values.is_contiguous()) return {};
  const at::Tensor query = q.contiguous();
  const std::int64_t heads = query.size(0), dim = query.size(-1), capacity = keys.size(1);
  at::Tensor scores = at::empty({heads, total}, at::kFloat);
  const float* qs = query.data_ptr<float>();
  const float* ks = keys.data_ptr<float>();
  const float* vs = values.data_ptr<float>();
  float* ss = scores.data_ptr<float>();
  at::parallel_for(0, heads, 1, [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t h = from; h < to; ++h)
      dotsAvx512(qs + h * dim, ks + (h / group) * capacity * dim, ss + h * total, total, dim);
  });
  const at::Tensor weights = at::softmax(scores, -1).contiguous();
  at::Tensor out = at::empty({1, heads * dim}, at::kFloat);
  const float* ws = weights.data_ptr<float>();
  float* os = out.data_ptr<float>();
  at::parallel_for(0, heads, 1, [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t h = from; h < to; ++h)
      weightedAvx512(ws + h * total, vs + (h / group) * capacity * dim, os + h * dim, total, dim);
  });
  return out;
}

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
  }

  std::size_t cached() const override { return std::size_t(length_); }

  std::vector<float> feed(const std::vector<std::int32_t>& tokens) override {
    c10::InferenceMode guard;
    if (tokens.empty()) throw std::invalid_argument("no tokens to run");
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

 private:
  // x [T, in] (float32) by the weight [out, in]: [T, out] in float32.
  static at::Tensor linear(const at::Tensor& x, const Weight& w) {
    const at::Tensor& weight = x.size(0) == 1 && w.row.defined() ? w.row : w.matrix;
    if (x.size(0) == 1 && x.scalar_type() == at::kFloat && weight.scalar_type() == at::kBFloat16)
      if (at::Tensor out = bf16Row(x, weight); out.defined()) return out;
    const at::Tensor in = x.scalar_type() == weight.scalar_type() ? x : x.to(weight.scalar_type());
    // One row (a decoding step) by float32 weights: a matrix-vector product, twice as fast as a
    // product of matrices with one row. By bfloat16 weights without bf16Row the product of
    // matrices is the faster (oneDNN's kernels; its matrix-vector product is not vectorised).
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
      at::Tensor attended = t == 1 ? decodingAttention(q, keys_[i], values_[i], total, group) : at::Tensor();
      if (!attended.defined()) attended = attention(q, keys_[i].narrow(1, 0, total), values_[i].narrow(1, 0, total), mask);
      x = x + linear(attended, l.o);
      h = norm(x, l.postNorm);
      x = x + linear(at::silu(linear(h, l.gate)) * linear(h, l.up), l.down);
    }
    length_ = total;
    return norm(x.narrow(0, t - 1, 1), finalNorm_);  // [1, d]
  }

  // Attention of the queries q [H, T, hd] over keys and values [KV, total, hd], the mask added to
  // the scores where given: [T, H * hd].
  at::Tensor attention(const at::Tensor& q, const at::Tensor& keys, const at::Tensor& values, const at::Tensor& mask) const {
    const auto& c = config_;
    const std::int64_t t = q.size(1), total = keys.size(1), group = c.heads / c.kvHeads;
    // The query heads that share a key head side by side: [KV, group * T, hd].
    const at::Tensor grouped = q.reshape({c.kvHeads, group * t, c.headDim});
    at::Tensor scores = at::bmm(grouped, keys.transpose(1, 2));  // [KV, group * T, total]
    if (mask.defined()) scores.view({c.kvHeads, group, t, total}).add_(mask);
    at::Tensor attended = at::bmm(at::softmax(scores, -1), values);  // [KV, group * T, hd]
    return attended.view({c.heads, t, c.headDim}).transpose(0, 1).reshape({t, c.heads * c.headDim});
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
};

}  // namespace

std::unique_ptr<CausalLanguageModel> CausalLanguageModel::load(const fs::path& folder, const CausalLmOptions& options) {
  return std::make_unique<Llama>(folder, options);
}

}  // namespace tess::backend::neural
