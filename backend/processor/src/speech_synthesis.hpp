#pragma once
// Speech with espeak-ng (one synthesiser per process, so calls are serialised) and MP3 encoding
// with FFmpeg's libmp3lame encoder.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend::synthesis {

struct SynthesisError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Pcm {
  std::vector<std::int16_t> samples;  // mono
  int sampleRate = 22050;
  double seconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0; }
};

// voice: an espeak-ng voice name such as "en-us+klatt2"; an unknown voice falls back to "en".
Pcm speak(const std::string& text, const std::string& voice = "en-us", int wordsPerMinute = 165, int pitch = 50);
// Appends b (same rate) after a gap of silence.
void append(Pcm& a, const Pcm& b, double gapSeconds);
// MP3 bytes of the audio (mono, 64 kbit/s).
std::string encodeMp3(const Pcm& pcm);
// The bytes of a 16-bit mono WAV file of the audio.
std::string encodeWav(const Pcm& pcm);

}  // namespace tess::backend::synthesis
