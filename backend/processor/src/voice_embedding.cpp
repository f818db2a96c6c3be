/*
 * Computes a voice vector by running the first layers of a Whisper encoder directly on libtorch
 * tensors. Construction reads the sizes and mel filters from the folder's JSON files, builds a
 * Fourier matrix and loads the weights. Each embedding then cuts out its segment, turns it into a
 * log-mel spectrogram, passes it through the two convolutions and the attention layers, and pools
 * the resulting states. The model tensors are set once in the constructor and only read
 * afterwards.
 */
#include "voice_embedding.hpp"

#include "tess/backend/neural/safetensors.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace tess::backend::diarization {

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 16000;

// Parses without exceptions, so that damaged JSON is reported as a ModelFileError naming the file,
// like a file that can't be opened.
nlohmann::json readJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw neural::ModelFileError(file.string() + ": cannot be read");
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw neural::ModelFileError(file.string() + ": damaged, not a JSON object");
  return json;
}

int intField(const nlohmann::json& json, const fs::path& file, const char* key) {
  if (!json.contains(key) || !json[key].is_number_integer())
    throw neural::ModelFileError(file.string() + ": damaged, no whole number \"" + key + "\"");
  return json[key].get<int>();
}

// Weights of one encoder layer. There is no bias for the key projection, because Whisper's has
// none.
struct Layer {
  at::Tensor norm1w, norm1b, qw, qb, kw, vw, vb, ow, ob, norm2w, norm2b, fc1w, fc1b, fc2w, fc2b;
};

class WhisperVoiceEncoder final : public VoiceEncoder {
 public:
  WhisperVoiceEncoder(const fs::path& folder, int layer, int threads) {
    // This setting holds for the whole process, not just this encoder; 0 leaves libtorch's own
    // choice.
    if (threads > 0) at::set_num_threads(threads);
    c10::InferenceMode guard;
    const fs::path configFile = folder / "config.json", preprocessorFile = folder / "preprocessor_config.json";
    nlohmann::json config = readJson(configFile), preprocessor = readJson(preprocessorFile);
    d_ = intField(config, configFile, "d_model");
    heads_ = intField(config, configFile, "encoder_attention_heads");
    int layers = intField(config, configFile, "encoder_layers");
    int ffn = intField(config, configFile, "encoder_ffn_dim");
    mels_ = intField(config, configFile, "num_mel_bins");
    positions_ = intField(config, configFile, "max_source_positions");
    nFft_ = intField(preprocessor, preprocessorFile, "n_fft");
    hop_ = intField(preprocessor, preprocessorFile, "hop_length");
    // The heads split the state evenly between them, so d_model must be a multiple of their
    // number.
    if (d_ % heads_ != 0 || nFft_ < 2 || hop_ < 1 || layers < 1)
      throw neural::ModelFileError(configFile.string() + ": the encoder's sizes do not fit together");
    // The middle is rounded up: 4 layers give 2, 5 give 3. A request beyond the last layer takes
    // the last.
    layer_ = layer > 0 ? std::min(layer, layers) : (layers + 1) / 2;
    const int bins = nFft_ / 2 + 1;
    const auto& rows = preprocessor.contains("mel_filters") ? preprocessor["mel_filters"] : nlohmann::json();
    std::vector<float> values;
    // Each row's length is checked before the values are flattened, since the view below needs
    // exactly mels_ * bins of them. The first bad row or value ends both loops.
    bool ok = rows.is_array() && static_cast<int>(rows.size()) == mels_;
    for (std::size_t m = 0; ok && m < rows.size(); ++m) {
      ok = rows[m].is_array() && static_cast<int>(rows[m].size()) == bins;
      for (std::size_t k = 0; ok && k < rows[m].size(); ++k)
        if ((ok = rows[m][k].is_number())) values.push_back(rows[m][k].get<float>());
    }
    if (!ok) throw neural::ModelFileError(preprocessorFile.string() + ": no mel_filters of " + std::to_string(mels_) + " rows");
    melFilters_ = at::tensor(values, at::kFloat).view({mels_, bins});
    at::Tensor n = at::arange(nFft_, at::kDouble).unsqueeze(1), k = at::arange(bins, at::kDouble).unsqueeze(0);
    // n * k is reduced modulo the window length before scaling, which keeps each angle within one
    // turn and the cosines accurate.
    at::Tensor angle = at::fmod(n * k, nFft_) * (2 * std::numbers::pi / nFft_);
    at::Tensor window = at::hann_window(nFft_, true, at::TensorOptions().dtype(at::kDouble)).unsqueeze(1);
    // One row per sample, with the cosine columns first and the negative sines after them. The
    // window is multiplied in here, so a single matrix product in encode gives the windowed real
    // and imaginary parts. The work is done in double and rounded to float once.
    dft_ = at::cat({window * at::cos(angle), -window * at::sin(angle)}, 1).to(at::kFloat).contiguous();

    neural::SafetensorsFile weights(folder / "model.safetensors");
    // The encoder's tensors are named with or without a leading "model.", depending on how the
    // checkpoint was saved; one known tensor decides.
    const std::string p = weights.contains("model.encoder.conv1.weight") ? "model.encoder." : "encoder.";
    const std::int64_t d = d_;
    auto t = [&](const std::string& name, std::vector<std::int64_t> shape) { return weights.tensor(p + name, shape); };
    conv1w_ = t("conv1.weight", {d, mels_, 3});
    conv1b_ = t("conv1.bias", {d});
    conv2w_ = t("conv2.weight", {d, d, 3});
    conv2b_ = t("conv2.bias", {d});
    positionsW_ = t("embed_positions.weight", {positions_, d});
    // Attention's division by the square root of the head width is folded into the query weights
    // and bias, so encode applies none. With 384 values and 6 heads the width is 64 and the scale
    // 1/8.
    const double scale = 1.0 / std::sqrt(static_cast<double>(d_ / heads_));
    // Layers after the chosen one are neither loaded nor run.
    for (int i = 0; i < layer_; ++i) {
      const std::string l = "layers." + std::to_string(i) + ".";
      Layer b;
      b.norm1w = t(l + "self_attn_layer_norm.weight", {d});
      b.norm1b = t(l + "self_attn_layer_norm.bias", {d});
      b.qw = t(l + "self_attn.q_proj.weight", {d, d}) * scale;
      b.qb = t(l + "self_attn.q_proj.bias", {d}) * scale;
      b.kw = t(l + "self_attn.k_proj.weight", {d, d});
      b.vw = t(l + "self_attn.v_proj.weight", {d, d});
      b.vb = t(l + "self_attn.v_proj.bias", {d});
      b.ow = t(l + "self_attn.out_proj.weight", {d, d});
      b.ob = t(l + "self_attn.out_proj.bias", {d});
      b.norm2w = t(l + "final_layer_norm.weight", {d});
      b.norm2b = t(l + "final_layer_norm.bias", {d});
      b.fc1w = t(l + "fc1.weight", {ffn, d});
      b.fc1b = t(l + "fc1.bias", {ffn});
      b.fc2w = t(l + "fc2.weight", {d, ffn});
      b.fc2b = t(l + "fc2.bias", {d});
      layers_.push_back(std::move(b));
    }
  }

  int layer() const override { return layer_; }

  std::vector<float> embed(std::span<const std::int16_t> pcm, double start, double end) override {
    c10::InferenceMode guard;
    // Clamping in seconds before the cast keeps negative or overlong times within the recording.
    const auto a = static_cast<std::size_t>(std::clamp(start, 0.0, static_cast<double>(pcm.size()) / kRate) * kRate);
    const auto b = static_cast<std::size_t>(std::clamp(end, 0.0, static_cast<double>(pcm.size()) / kRate) * kRate);
    // Each position covers two hops: 1500 positions with a hop of 160 make 480000 samples, or 30
    // s. Later audio of a longer segment is ignored.
    const std::size_t most = static_cast<std::size_t>(positions_) * 2 * static_cast<std::size_t>(hop_);
    if (b <= a || b - a < kRate / 5) return {};
    std::span<const std::int16_t> audio = pcm.subspan(a, std::min(b - a, most));
    // The segment alone with a second of silence after it (the encoder's states near the end of
    // what it is given are unlike those inside it), in frames of the second convolution (2 hops).
    const std::int64_t speech = static_cast<std::int64_t>(audio.size()) / (2 * hop_);
    // Counted in hops, twice the encoder's states. With a hop of 160, a 2 s segment has speech =
    // 100 and frames = 2 * (100 + 50) = 300. The cap keeps within the position table, so a segment
    // near 30 s gets less silence or none.
    const std::int64_t frames = std::min<std::int64_t>(2 * (speech + kRate / (2 * hop_)), 2 * positions_);
    at::Tensor x = encode(audio, frames);  // [frames / 2, d]
    // Pools only the states of the segment, not those of the added silence; at least one is kept,
    // since the mean of none would be NaN.
    at::Tensor states = x.narrow(0, 0, std::max<std::int64_t>(1, std::min(speech, x.size(0))));
    // The biased deviation is 0 for a single state, where the unbiased one would be NaN. The
    // result has 2 * d_ values, made contiguous for the raw copy below.
    at::Tensor pooled = at::cat({states.mean(0), states.std(0, /*unbiased=*/false)}).contiguous();
    return std::vector<float>(pooled.data_ptr<float>(), pooled.data_ptr<float>() + pooled.numel());
  }

 private:
  // Returns one state per two frames, as [frames / 2, d_]. Frames must not exceed 2 * positions_.
  at::Tensor encode(std::span<const std::int16_t> pcm, std::int64_t frames) const {
    const std::int64_t samples = frames * hop_;
    at::Tensor audio = at::zeros({samples}, at::kFloat);
    // Wraps the caller's samples without copying; they are only read, as the conversion to float
    // makes a new tensor.
    at::Tensor given = at::from_blob(const_cast<std::int16_t*>(pcm.data()), {static_cast<std::int64_t>(pcm.size())}, at::kShort);
    const std::int64_t n = std::min<std::int64_t>(given.size(0), samples);
    audio.narrow(0, 0, n).copy_(given.narrow(0, 0, n).to(at::kFloat).div_(32768.0f));
    const std::int64_t half = nFft_ / 2, bins = nFft_ / 2 + 1;
    // Reflecting half a window at both ends centres window i on sample i * hop_.
    at::Tensor padded = at::reflection_pad1d(audio.view({1, 1, -1}), {half, half}).view({-1});
    // The padding yields one window more than frames; the last is dropped, as in Whisper's own
    // preprocessing.
    at::Tensor windows = padded.unfold(0, nFft_, hop_).narrow(0, 0, frames);
    at::Tensor spectrum = at::matmul(windows, dft_);
    at::Tensor power = spectrum.narrow(1, 0, bins).square() + spectrum.narrow(1, bins, bins).square();
    // The floor keeps digital silence from becoming minus infinity.
    at::Tensor logMel = at::clamp_min(at::matmul(power, melFilters_.t()), 1e-10).log10_();
    // Values over 8 decades below the loudest are raised to that limit, then scaled: a maximum of
    // 0 gives a range of -1 to 1. The maximum is this segment's own.
    logMel = at::maximum(logMel, logMel.max() - 8.0).add_(4.0).div_(4.0).t().unsqueeze(0);
    at::Tensor x = at::gelu(at::conv1d(logMel, conv1w_, conv1b_, 1, 1));
    // The stride of 2 halves the time axis; the transpose then puts time first, as the layers
    // expect.
    x = at::gelu(at::conv1d(x, conv2w_, conv2b_, 2, 1)).squeeze(0).t();
    x = (x + positionsW_.narrow(0, 0, x.size(0))).contiguous();
    const std::int64_t t = x.size(0);
    for (const Layer& l : layers_) {
      at::Tensor h = at::layer_norm(x, {d_}, l.norm1w, l.norm1b, 1e-5);
      // Shaped [heads, time, width per head], so that one batched product serves all heads.
      at::Tensor q = at::linear(h, l.qw, l.qb).view({t, heads_, -1}).transpose(0, 1);
      at::Tensor k = at::linear(h, l.kw).view({t, heads_, -1}).transpose(0, 1);
      at::Tensor v = at::linear(h, l.vw, l.vb).view({t, heads_, -1}).transpose(0, 1);
      at::Tensor attended = at::matmul(at::softmax(at::matmul(q, k.transpose(1, 2)), -1), v);
      x = x + at::linear(attended.transpose(0, 1).reshape({t, d_}), l.ow, l.ob);
      h = at::layer_norm(x, {d_}, l.norm2w, l.norm2b, 1e-5);
      x = x + at::linear(at::gelu(at::linear(h, l.fc1w, l.fc1b)), l.fc2w, l.fc2b);
    }
    // The raw output of the last layer run; the encoder's closing layer norm is not applied.
    return x;
  }

  int d_ = 0, heads_ = 0, mels_ = 0, positions_ = 0, nFft_ = 0, hop_ = 0, layer_ = 0;
  at::Tensor melFilters_, dft_, conv1w_, conv1b_, conv2w_, conv2b_, positionsW_;
  std::vector<Layer> layers_;
};

}  // namespace

std::unique_ptr<VoiceEncoder> VoiceEncoder::load(const fs::path& folder, int layer, int threads) {
  return std::make_unique<WhisperVoiceEncoder>(folder, layer, threads);
}

}  // namespace tess::backend::diarization
