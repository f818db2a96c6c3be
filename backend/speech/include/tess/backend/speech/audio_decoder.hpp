#pragma once
// Decodes any audio or video file FFmpeg reads to 16 kHz mono signed 16-bit PCM (the first audio
// stream, channels mixed down).
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tess::backend::speech {

struct DecodeError : std::runtime_error {
  enum class Kind { unreadable, noAudioTrack, corrupted };
  DecodeError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  Kind kind;
};

// Throws DecodeError.
std::vector<std::int16_t> decodeToPcm16k(const std::filesystem::path& path);

}  // namespace tess::backend::speech
