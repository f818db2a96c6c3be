#pragma once
// A T5 encoder-decoder on libtorch: the network of a text-to-text model (t5-small and its family)
// from its config.json and its weights, with greedy decoding over a key/value cache.
// Included only by the translator's own sources (it brings in torch).
#include <torch/torch.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tess::backend::translator {

struct T5Config {
  std::int64_t vocabSize = 32128;
  std::int64_t dModel = 512;
  std::int64_t dKv = 64;
  std::int64_t dFf = 2048;
  std::int64_t numLayers = 6;
  std::int64_t numDecoderLayers = 6;
  std::int64_t numHeads = 8;
  std::int64_t numBuckets = 32;
  std::int64_t maxDistance = 128;
  double layerNormEpsilon = 1e-6;
  bool gated = false;          // "gated-gelu": wi_0 (with the activation) times wi_1
  bool gelu = false;           // the activation: gelu (tanh form) or relu
  bool tiedEmbeddings = true;  // the output layer is the shared embedding, scaled by d_model^-0.5
  std::int64_t decoderStartTokenId = 0;
  std::int64_t eosTokenId = 1;
  std::int64_t padTokenId = 0;

  // From the text of a config.json; throws std::runtime_error for a model that is not a T5.
  static T5Config fromJson(const std::string& text);
};

// The weights by their names in the model's file ("encoder.block.0.layer.0.SelfAttention.q.weight").
// Throws for a name the file lacks.
using WeightLookup = std::function<torch::Tensor(const std::string& name)>;

// The bucket of each relative position (key position minus query position), as T5 numbers them:
// half the buckets for exact small distances, the rest logarithmic up to maxDistance; a
// bidirectional bias gives positive distances buckets of their own.
torch::Tensor relativePositionBucket(const torch::Tensor& relativePosition, bool bidirectional, std::int64_t numBuckets,
                                     std::int64_t maxDistance);

class T5Model {
 public:
  T5Model(T5Config config, const WeightLookup& weights);

  const T5Config& config() const { return config_; }
  // The token ids of the answer to one input (its ids end with the end-of-sequence id), at most
  // maxNewTokens long, without the start and end ids: by beam search over `beams` hypotheses
  // (1: greedy), each scored by its summed log-probability over its length, ending once `beams`
  // hypotheses have ended.
  std::vector<std::int64_t> generate(const std::vector<std::int64_t>& input, std::int64_t maxNewTokens,
                                     std::int64_t beams = 1) const;

 private:
  struct Attention {
    torch::Tensor q, k, v, o;  // [heads*d_kv, d_model] (o: [d_model, heads*d_kv])
    torch::Tensor relativeBias;  // [buckets, heads] on the first block only
  };
  struct FeedForward {
    torch::Tensor wi, wi1, wo;  // wi1 only when gated
  };
  struct EncoderBlock {
    Attention self;
    torch::Tensor selfNorm;
    FeedForward ff;
    torch::Tensor ffNorm;
  };
  struct DecoderBlock {
    Attention self;
    torch::Tensor selfNorm;
    Attention cross;
    torch::Tensor crossNorm;
    FeedForward ff;
    torch::Tensor ffNorm;
  };

  torch::Tensor norm(const torch::Tensor& x, const torch::Tensor& weight) const;
  torch::Tensor feedForward(const FeedForward& ff, const torch::Tensor& x) const;
  torch::Tensor heads(const torch::Tensor& x) const;    // [n, d] -> [heads, n, d_kv]
  torch::Tensor unheads(const torch::Tensor& x) const;  // [heads, n, d_kv] -> [n, heads*d_kv]
  torch::Tensor encode(const std::vector<std::int64_t>& input) const;

  T5Config config_;
  torch::Tensor shared_;  // [vocab, d_model]
  torch::Tensor lmHead_;  // [vocab, d_model]
  std::vector<EncoderBlock> encoder_;
  torch::Tensor encoderFinalNorm_;
  std::vector<DecoderBlock> decoder_;
  torch::Tensor decoderFinalNorm_;
};

}  // namespace tess::backend::translator
