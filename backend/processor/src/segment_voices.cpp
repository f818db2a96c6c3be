#include "segment_voices.hpp"

#include "voice_embedding.hpp"

#include "tess/backend/neural/safetensors.hpp"
#include "tess/backend/speech/whisper.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace tess::backend {

std::vector<std::vector<float>> segmentVoices(std::span<const std::int16_t> pcm,
                                              const std::vector<diarization::TimedSpan>& spans) {
  static std::mutex mutex;
  static std::unique_ptr<diarization::VoiceEncoder> encoder;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (!tried) {
    tried = true;
    const char* named = std::getenv(speech::kWhisperModelVariable);
    const std::string model = named && *named ? named : speech::kDefaultWhisperModel;
    try {
      encoder = diarization::VoiceEncoder::load(neural::resolveHubModel(model));
    } catch (const std::exception& e) {
      std::cerr << "speakers: the voice encoder of " << model << " cannot be loaded (" << e.what()
                << "); speakers are told apart by pitch and MFCCs alone\n";
    }
  }
  std::vector<std::vector<float>> voices;
  if (!encoder) return voices;
  try {
    for (const auto& s : spans) voices.push_back(encoder->embed(pcm, s.start, s.end));
  } catch (const std::exception& e) {
    std::cerr << "speakers: the voice encoder failed (" << e.what() << ")\n";
    voices.clear();
  }
  return voices;
}

}  // namespace tess::backend
