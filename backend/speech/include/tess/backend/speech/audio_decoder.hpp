#pragma once
// Decodes any audio or video file FFmpeg reads to 16 kHz mono signed 16-bit PCM (the first audio
// stream, channels mixed down: any number of them, in a layout of known speaker positions or none).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tess::backend::speech {

struct DecodeError : std::runtime_error {
  enum class Kind { unreadable, noAudioTrack, corrupted, tooLong };
  DecodeError(Kind k, const std::string& what, double secs = 0) : std::runtime_error(what), kind(k), seconds(secs) {}
  Kind kind;
  double seconds;  // tooLong: the length the file declares, or the limit when it declares none
};

// Throws DecodeError. With a limit (seconds > 0) a file whose container declares a longer
// length is refused before anything is decoded, and decoding stops at the limit (tooLong) when
// the declared length was missing or false: a small file of compressed silence never expands
// into more than the limit's worth of samples.
std::vector<std::int16_t> decodeToPcm16k(const std::filesystem::path& path, double maxSeconds = 0);

// The length of the file's first audio stream as its container's header declares it, in seconds,
// read without decoding anything (a few milliseconds); none when the header declares none, or
// when the file is not one FFmpeg reads. A header may lie: decodeToPcm16k bounds what is decoded.
std::optional<double> declaredSeconds(const std::filesystem::path& path);

}  // namespace tess::backend::speech
