#pragma once
// A voice described by a Whisper model's encoder: the hidden states of one of its middle layers over
// a segment's audio, pooled into their mean and their spread. The encoder was trained to hear words
// in every kind of voice and channel, and its middle layers still carry who is speaking (the last
// ones less so): two men a semitone apart whose spectra below 3.4 kHz look alike to MFCCs, one of
// them on a telephone line, lie far apart in these features.
//
//   auto encoder = VoiceEncoder::load(neural::resolveHubModel("openai/whisper-tiny"));
//   std::vector<float> voice = encoder->embed(pcm, 1.5, 4.2);  // one segment's voice
//
// One encoder may be used from one thread at a time. This header stays free of libtorch's headers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace tess::backend::diarization {

class VoiceEncoder {
 public:
  // Loads the encoder of a Whisper model folder in the hub's layout (config.json,
  // preprocessor_config.json, model.safetensors). layer: the encoder layer whose output is pooled
  // (counted from 1; 0 takes the middle one). Throws neural::ModelFileError for a missing or damaged
  // file.
  static std::unique_ptr<VoiceEncoder> load(const std::filesystem::path& folder, int layer = 0, int threads = 0);
  virtual ~VoiceEncoder() = default;
  // The voice of [start, end) of 16 kHz mono audio (at most 30 s of it): the mean of the layer's
  // states over the segment's frames and their standard deviation, one after the other; empty for
  // a span shorter than 0.2 s.
  virtual std::vector<float> embed(std::span<const std::int16_t> pcm, double start, double end) = 0;
  virtual int layer() const = 0;
};

}  // namespace tess::backend::diarization
