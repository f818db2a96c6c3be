#pragma once

// Media files made at test time with FFmpeg's own encoders (no binary fixtures are kept).

#include <filesystem>
#include <optional>
#include <string>

namespace tess::host::testing {

struct ToneSpec {
    double seconds = 1.0;
    int sampleRate = 16000;
    int channels = 1;
    double frequency = 440.0;
    std::string codec = "aac"; // an FFmpeg encoder name: "aac", "pcm_s16le", ...
};

// Writes a sine tone. The container follows the file's extension.
void writeTone(const std::filesystem::path& path, const ToneSpec& tone);

// Writes a small MPEG-4 video of `videoSeconds`, with the given audio track or none.
void writeVideo(const std::filesystem::path& path, double videoSeconds, const std::optional<ToneSpec>& audio);

std::string readBytes(const std::filesystem::path& path);

} // namespace tess::host::testing
