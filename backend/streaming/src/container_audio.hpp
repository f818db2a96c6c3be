#pragma once
// Audio in a container (WebM/Opus from a browser's microphone, Ogg, MP3, WAV, FLAC, ...) decoded
// while it streams in, to 16 kHz mono signed 16-bit PCM. FFmpeg reads on a thread of its own that
// waits for more bytes, so neither push() nor finish() waits for bytes that have not come.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tess::backend {

class ContainerAudioDecoder {
 public:
  ContainerAudioDecoder();
  ~ContainerAudioDecoder();
  ContainerAudioDecoder(const ContainerAudioDecoder&) = delete;
  ContainerAudioDecoder& operator=(const ContainerAudioDecoder&) = delete;

  // Adds bytes of the stream; answers the audio decoded since the last call.
  std::vector<std::int16_t> push(std::string_view bytes);
  // Ends the stream: answers the rest of the audio, at most `maxSamples` of it.
  std::vector<std::int16_t> finish(std::size_t maxSamples);
  // The bytes could not be read as audio (or the decoder was left behind too far).
  bool failed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::backend
