/*
 * Reads a T5 configuration and its weights and turns one sequence of token ids into another, on
 * libtorch. The constructor fetches the tensors through the lookup and checks their shapes, so the
 * forward passes rely on sizes that agree with the configuration. generate runs encode once over
 * the input, then feeds the decoder one position per step, keeping the keys and values of earlier
 * positions in a cache local to the call. With one beam it follows the likeliest token; with more,
 * it keeps the rows of the cache in step with the surviving hypotheses. The model's members stay
 * unchanged after construction.
 */
#include "t5_model.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace tess::backend::translator {

using torch::indexing::Slice;

T5Config T5Config::fromJson(const std::string& text) {
  // Comments in the JSON are accepted; malformed text throws nlohmann's own parse error here,
  // before the model type is looked at.
  const auto j = nlohmann::json::parse(text, nullptr, true, true);
  if (!j.is_object() || j.value("model_type", std::string()) != "t5")
    throw std::runtime_error("The model is not a T5 model");
  T5Config c;
  // A missing key leaves the struct's default in place, while a key holding another type, null
  // included, makes value() throw.
  c.vocabSize = j.value("vocab_size", c.vocabSize);
  c.dModel = j.value("d_model", c.dModel);
  c.dKv = j.value("d_kv", c.dKv);
  c.dFf = j.value("d_ff", c.dFf);
  c.numLayers = j.value("num_layers", c.numLayers);
  // Falls back to the encoder's layer count when the key is absent or null. Going through value()
  // would throw on a null.
  c.numDecoderLayers = j.contains("num_decoder_layers") && j["num_decoder_layers"].is_number_integer()
                           ? j["num_decoder_layers"].get<std::int64_t>()
                           : c.numLayers;
  c.numHeads = j.value("num_heads", c.numHeads);
  c.numBuckets = j.value("relative_attention_num_buckets", c.numBuckets);
  c.maxDistance = j.value("relative_attention_max_distance", c.maxDistance);
  c.layerNormEpsilon = j.value("layer_norm_epsilon", c.layerNormEpsilon);
  const std::string proj = j.value("feed_forward_proj", std::string("relu"));
  // The name sets two independent flags: gated adds the second input matrix, gelu picks the
  // activation. Plain relu leaves both false, and an unknown name throws rather than running with
  // the wrong activation.
  if (proj == "relu") {
  } else if (proj == "gated-gelu") {
    c.gated = c.gelu = true;
  } else if (proj == "gated-relu") {
    c.gated = true;
  } else if (proj == "gelu") {
    c.gelu = true;
  } else {
    throw std::runtime_error("Unknown feed-forward kind \"" + proj + "\"");
  }
  c.tiedEmbeddings = j.value("tie_word_embeddings", true);
  c.decoderStartTokenId = j.value("decoder_start_token_id", c.decoderStartTokenId);
  c.eosTokenId = j.value("eos_token_id", c.eosTokenId);
  c.padTokenId = j.value("pad_token_id", c.padTokenId);
  if (c.dModel <= 0 || c.dKv <= 0 || c.numHeads <= 0 || c.numLayers <= 0 || c.numDecoderLayers <= 0 || c.vocabSize <= 0 ||
      c.numBuckets <= 1)
    throw std::runtime_error("The model's configuration is not usable");
  return c;
}

// Small distances get a bucket each, larger ones share buckets that widen logarithmically. With 32
// buckets, a maximum of 128 and both directions, each side has 16, of which 8 are exact: +3 gives
// 16 + 3 = 19 and -3 gives 3. For -20, log(20/8) / log(128/8) * 8 is about 2.6, cut to 2, so the
// bucket is 8 + 2 = 10.
torch::Tensor relativePositionBucket(const torch::Tensor& relativePosition, bool bidirectional, std::int64_t numBuckets,
                                     std::int64_t maxDistance) {
  auto buckets = torch::zeros_like(relativePosition);
  torch::Tensor n;
  if (bidirectional) {
    numBuckets /= 2;
    buckets = buckets + (relativePosition > 0).to(torch::kLong) * numBuckets;
    n = relativePosition.abs();
  } else {
    // One-sided: a position 5 back gives 5, and anything ahead collapses to distance 0. All the
    // buckets then serve the past.
    n = -torch::min(relativePosition, torch::zeros_like(relativePosition));
  }
  const std::int64_t maxExact = numBuckets / 2;
  const auto isSmall = n < maxExact;
  // Computed for every element, also where n is 0 and the logarithm is minus infinity; the where
  // below takes n itself for those, so the meaningless value is dropped.
  auto large = maxExact + (torch::log(n.to(torch::kFloat) / double(maxExact)) / std::log(double(maxDistance) / double(maxExact)) *
                           double(numBuckets - maxExact))
                              .to(torch::kLong);
  // At the maximum distance the formula lands one past the end: 8 + 8 = 16 where the last bucket
  // of that side is 15. All farther distances share that last bucket.
  large = torch::clamp_max(large, numBuckets - 1);
  return buckets + torch::where(isSmall, n, large);
}

namespace {

// Gives the tensor as contiguous 32-bit floats, whatever type the lookup returned. One that
// already is so comes back as it is, sharing its storage with the lookup's tensor. The exact shape
// is required, so a configuration that doesn't match the weights fails at load and not in a later
// product.
torch::Tensor weight(const WeightLookup& weights, const std::string& name, std::initializer_list<std::int64_t> shape) {
  torch::Tensor t = weights(name);
  if (!t.defined()) throw std::runtime_error("The model lacks " + name);
  t = t.to(torch::kFloat).contiguous();
  if (t.sizes() != c10::IntArrayRef(shape)) throw std::runtime_error("The model's " + name + " has another shape");
  return t;
}

}  // namespace

// Reads through config_, since the parameter has been moved from. The width of the attention,
// heads times d_kv, is kept apart from d_model and need not equal it.
T5Model::T5Model(T5Config config, const WeightLookup& weights) : config_(std::move(config)) {
  torch::NoGradGuard noGrad;
  const auto& c = config_;
  const std::int64_t inner = c.numHeads * c.dKv;
  shared_ = weight(weights, "shared.weight", {c.vocabSize, c.dModel});
  // When tied, both members refer to one tensor and lm_head.weight is not asked for.
  lmHead_ = c.tiedEmbeddings ? shared_ : weight(weights, "lm_head.weight", {c.vocabSize, c.dModel});
  // Only block 0 of each stack has the relative bias. encode and generate read it there and add it
  // to the self-attention scores of every block, so the other blocks leave it undefined.
  auto attention = [&](const std::string& prefix, bool withBias) {
    Attention a;
    a.q = weight(weights, prefix + "q.weight", {inner, c.dModel});
    a.k = weight(weights, prefix + "k.weight", {inner, c.dModel});
    a.v = weight(weights, prefix + "v.weight", {inner, c.dModel});
    a.o = weight(weights, prefix + "o.weight", {c.dModel, inner});
    if (withBias) a.relativeBias = weight(weights, prefix + "relative_attention_bias.weight", {c.numBuckets, c.numHeads});
    return a;
  };
  auto feedForward = [&](const std::string& prefix) {
    FeedForward f;
    // In the gated form wi_0 goes through the activation and wi_1 stays linear; feedForward
    // multiplies the two.
    if (c.gated) {
      f.wi = weight(weights, prefix + "wi_0.weight", {c.dFf, c.dModel});
      f.wi1 = weight(weights, prefix + "wi_1.weight", {c.dFf, c.dModel});
    } else {
      f.wi = weight(weights, prefix + "wi.weight", {c.dFf, c.dModel});
    }
    f.wo = weight(weights, prefix + "wo.weight", {c.dModel, c.dFf});
    return f;
  };
  auto normWeight = [&](const std::string& name) { return weight(weights, name, {c.dModel}); };
  for (std::int64_t i = 0; i < c.numLayers; ++i) {
    const std::string p = "encoder.block." + std::to_string(i) + ".layer.";
    EncoderBlock b;
    b.self = attention(p + "0.SelfAttention.", i == 0);
    b.selfNorm = normWeight(p + "0.layer_norm.weight");
    b.ff = feedForward(p + "1.DenseReluDense.");
    b.ffNorm = normWeight(p + "1.layer_norm.weight");
    encoder_.push_back(std::move(b));
  }
  encoderFinalNorm_ = normWeight("encoder.final_layer_norm.weight");
  // A decoder block has cross-attention as sublayer 1, which moves its feed-forward to sublayer 2,
  // where the encoder has it at 1.
  for (std::int64_t i = 0; i < c.numDecoderLayers; ++i) {
    const std::string p = "decoder.block." + std::to_string(i) + ".layer.";
    DecoderBlock b;
    b.self = attention(p + "0.SelfAttention.", i == 0);
    b.selfNorm = normWeight(p + "0.layer_norm.weight");
    b.cross = attention(p + "1.EncDecAttention.", false);
    b.crossNorm = normWeight(p + "1.layer_norm.weight");
    b.ff = feedForward(p + "2.DenseReluDense.");
    b.ffNorm = normWeight(p + "2.layer_norm.weight");
    decoder_.push_back(std::move(b));
  }
  decoderFinalNorm_ = normWeight("decoder.final_layer_norm.weight");
}

// T5's layer norm: scaled by the root mean square only (no mean subtracted, no bias).
torch::Tensor T5Model::norm(const torch::Tensor& x, const torch::Tensor& w) const {
  // Keeping the last dimension lets the result broadcast over both [n, d] in the encoder and
  // [beams, 1, d] in the decoder.
  const auto variance = x.pow(2).mean(-1, true);
  return x * torch::rsqrt(variance + config_.layerNormEpsilon) * w;
}

// Matrices are stored as [out, in], hence the transposes: each product is a linear layer without
// bias.
torch::Tensor T5Model::feedForward(const FeedForward& ff, const torch::Tensor& x) const {
  auto act = [&](const torch::Tensor& t) { return config_.gelu ? torch::gelu(t, "tanh") : torch::relu(t); };
  torch::Tensor h = act(torch::matmul(x, ff.wi.t()));
  if (config_.gated) h = h * torch::matmul(x, ff.wi1.t());
  return torch::matmul(h, ff.wo.t());
}

torch::Tensor T5Model::heads(const torch::Tensor& x) const {
  return x.view({x.size(0), config_.numHeads, config_.dKv}).transpose(0, 1);
}

// The transpose leaves the memory out of order, and view needs it contiguous to join the heads
// again.
torch::Tensor T5Model::unheads(const torch::Tensor& x) const {
  return x.transpose(0, 1).contiguous().view({x.size(1), config_.numHeads * config_.dKv});
}

// Handles a single unpadded sequence, so no attention mask is needed. The input must not be empty;
// generate returns before calling it in that case.
torch::Tensor T5Model::encode(const std::vector<std::int64_t>& input) const {
  const auto n = std::int64_t(input.size());
  auto ids = torch::tensor(input, torch::kLong);
  torch::Tensor x = shared_.index_select(0, ids);
  const auto positions = torch::arange(n, torch::kLong);
  const auto relative = positions.unsqueeze(0) - positions.unsqueeze(1);  // key minus query
  const auto buckets = relativePositionBucket(relative, true, config_.numBuckets, config_.maxDistance);
  // One row per query-key pair is looked up, [n*n, heads], then reshaped to [heads, n, n] to match
  // the scores.
  const auto bias = encoder_[0].self.relativeBias.index_select(0, buckets.flatten()).view({n, n, config_.numHeads}).permute({2, 0, 1});
  for (const auto& b : encoder_) {
    const auto h = norm(x, b.selfNorm);
    const auto q = heads(torch::matmul(h, b.self.q.t()));
    const auto k = heads(torch::matmul(h, b.self.k.t()));
    const auto v = heads(torch::matmul(h, b.self.v.t()));
    const auto scores = torch::matmul(q, k.transpose(1, 2)) + bias;  // T5 does not scale by sqrt(d_kv)
    // The norm is applied to the input of each sublayer only, and the sublayer's output is added
    // to the unnormalised x.
    x = x + torch::matmul(unheads(torch::matmul(torch::softmax(scores, -1), v)), b.self.o.t());
    x = x + feedForward(b.ff, norm(x, b.ffNorm));
  }
  return norm(x, encoderFinalNorm_);
}

std::vector<std::int64_t> T5Model::generate(const std::vector<std::int64_t>& input, std::int64_t maxNewTokens,
                                            std::int64_t beams) const {
  torch::InferenceMode inference;
  if (input.empty()) return {};
  beams = std::max<std::int64_t>(1, beams);
  const auto encoded = encode(input);
  const std::int64_t H = config_.numHeads, D = config_.dKv;
  // [n, d] -> [beams, heads, n, d_kv]
  auto split = [&](const torch::Tensor& x) { return x.view({x.size(0), x.size(1), H, D}).transpose(1, 2); };
  auto merge = [&](const torch::Tensor& x) { return x.transpose(1, 2).contiguous().view({x.size(0), x.size(2), H * D}); };
  struct Cache {
    torch::Tensor selfK, selfV, crossK, crossV;
  };
  std::vector<Cache> cache(decoder_.size());
  for (std::size_t i = 0; i < decoder_.size(); ++i) {
    // The encoder's output does not change between steps, so these are computed once. The leading
    // dimension of 1 broadcasts over however many hypotheses are alive, which is why they are
    // never reordered.
    cache[i].crossK = heads(torch::matmul(encoded, decoder_[i].cross.k.t())).unsqueeze(0);  // [1, heads, n, d_kv]
    cache[i].crossV = heads(torch::matmul(encoded, decoder_[i].cross.v.t())).unsqueeze(0);
  }
  // The hypotheses alive: their tokens and summed log-probabilities; those ended, with their score.
  std::vector<std::vector<std::int64_t>> alive{{}};
  // The search starts from a single empty hypothesis, whatever the beam count. Starting with
  // several identical ones would fill the first step with duplicates.
  std::vector<double> aliveScore{0.0};
  std::vector<std::pair<double, std::vector<std::int64_t>>> ended;
  // The start id is fed to the decoder but never put in alive, so the answer doesn't contain it.
  std::vector<std::int64_t> last{config_.decoderStartTokenId};
  for (std::int64_t step = 0; step < maxNewTokens && !alive.empty(); ++step) {
    torch::Tensor x = shared_.index_select(0, torch::tensor(last, torch::kLong)).unsqueeze(1);  // [beams, 1, d]
    // The bias of this position over every position so far (the decoder looks back only).
    const auto relative = torch::arange(step + 1, torch::kLong) - step;
    // At step 3 the relative positions are -3, -2, -1, 0, giving buckets 3, 2, 1, 0. No mask is
    // needed, as the cache holds no later position.
    const auto buckets = relativePositionBucket(relative, false, config_.numBuckets, config_.maxDistance);
    const auto bias = decoder_[0].self.relativeBias.index_select(0, buckets).t().unsqueeze(1).unsqueeze(0);  // [1, heads, 1, t]
    for (std::size_t i = 0; i < decoder_.size(); ++i) {
      const auto& blk = decoder_[i];
      auto& c = cache[i];
      auto h = norm(x, blk.selfNorm);
      const auto q = split(torch::matmul(h, blk.self.q.t()));
      const auto k = split(torch::matmul(h, blk.self.k.t()));
      const auto v = split(torch::matmul(h, blk.self.v.t()));
      // Dimension 2 is the length. The new key and value are added before scoring, so the token
      // attends to itself too and the length equals the step + 1 entries of the bias.
      c.selfK = c.selfK.defined() ? torch::cat({c.selfK, k}, 2) : k;
      c.selfV = c.selfV.defined() ? torch::cat({c.selfV, v}, 2) : v;
      auto scores = torch::matmul(q, c.selfK.transpose(2, 3)) + bias;  // T5 does not scale by sqrt(d_kv)
      x = x + torch::matmul(merge(torch::matmul(torch::softmax(scores, -1), c.selfV)), blk.self.o.t());
      h = norm(x, blk.crossNorm);
      const auto cq = split(torch::matmul(h, blk.cross.q.t()));
      // Cross-attention carries no position bias.
      scores = torch::matmul(cq, c.crossK.transpose(2, 3));
      x = x + torch::matmul(merge(torch::matmul(torch::softmax(scores, -1), c.crossV)), blk.cross.o.t());
      x = x + feedForward(blk.ff, norm(x, blk.ffNorm));
    }
    x = norm(x, decoderFinalNorm_).squeeze(1);  // [beams, d]
    if (config_.tiedEmbeddings) x = x * std::pow(double(config_.dModel), -0.5);
    const auto logits = torch::matmul(x, lmHead_.t());  // [beams, vocab]
    // The softmax would not change which logit is largest, so greedy decoding skips it. The end id
    // is not added to the answer.
    if (beams == 1) {
      const auto token = logits.argmax(-1).item<std::int64_t>();
      if (token == config_.eosTokenId) return alive[0];
      alive[0].push_back(token);
      last = {token};
      continue;
    }
    // Every continuation of every hypothesis, the best 2 x beams of them in order.
    const auto logp = torch::log_softmax(logits, -1) +
                      torch::tensor(aliveScore, torch::kDouble).to(torch::kFloat).unsqueeze(1);
    // Each hypothesis has just one continuation that ends it, so among 2 x beams candidates at
    // most beams end and the rest can refill the beam: with 4 beams, 8 candidates leave at least 4
    // going on. topk throws if there are fewer candidates than that, which matters at the first
    // step, with its single row.
    const auto best = logp.view({-1}).topk(2 * beams);
    const auto bestScores = std::get<0>(best).contiguous();
    const auto bestIndex = std::get<1>(best).contiguous();
    const auto vocab = logits.size(1);
    std::vector<std::vector<std::int64_t>> nextAlive;
    std::vector<double> nextScore;
    std::vector<std::int64_t> from, nextLast;
    for (std::int64_t j = 0; j < bestIndex.size(0) && std::int64_t(nextAlive.size()) < beams; ++j) {
      const auto index = bestIndex[j].item<std::int64_t>();
      const double score = bestScores[j].item<double>();
      // Undoes the flattening: with a vocabulary of 32128, index 32133 is token 5 of hypothesis 1.
      const auto beam = index / vocab, token = index % vocab;
      // An ending counts only if it ranks among the first beams candidates; a lower one is
      // dropped. The length includes the end id: a sum of -6 after 2 tokens scores -6 / 3 = -2.
      if (token == config_.eosTokenId) {
        // Scored by its length, as the hub's decoders do (a length penalty of 1).
        if (j < beams) ended.emplace_back(score / double(alive[std::size_t(beam)].size() + 1), alive[std::size_t(beam)]);
        continue;
      }
      // Copied, not moved, because several candidates may extend the same hypothesis.
      auto tokens = alive[std::size_t(beam)];
      tokens.push_back(token);
      nextAlive.push_back(std::move(tokens));
      nextScore.push_back(score);
      from.push_back(beam);
      nextLast.push_back(token);
    }
    if (std::int64_t(ended.size()) >= beams) break;
    alive = std::move(nextAlive);
    aliveScore = std::move(nextScore);
    last = std::move(nextLast);
    if (alive.empty()) break;
    // Row i of the cache must belong to the same hypothesis as alive[i], aliveScore[i] and
    // last[i]. With parents {0, 0, 2}, row 0 is duplicated and row 1 disappears.
    const auto order = torch::tensor(from, torch::kLong);
    for (auto& c : cache) {
      c.selfK = c.selfK.index_select(0, order);
      c.selfV = c.selfV.index_select(0, order);
    }
  }
  // Greedy decoding gets here when it reaches maxNewTokens without an end id, and returns what it
  // has.
  if (beams == 1) return alive.empty() ? std::vector<std::int64_t>{} : alive[0];
  // Cut off by the length bound: the hypotheses still alive compete as they are.
  for (std::size_t i = 0; i < alive.size(); ++i)
    ended.emplace_back(aliveScore[i] / double(std::max<std::size_t>(1, alive[i].size())), alive[i]);
  if (ended.empty()) return {};
  // Scores are averages of log-probabilities, so the one nearest zero wins: -6 over 3 tokens (-2)
  // beats -5 over 2 (-2.5). On a tie the earlier entry is kept.
  return std::max_element(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a.first < b.first; })->second;
}

}  // namespace tess::backend::translator
