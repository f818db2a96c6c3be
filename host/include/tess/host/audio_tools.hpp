#pragma once

// Audio work the host does for App with FFmpeg's libraries: joining recorded AAC segments into
// one file, pulling the audio track out of a video, and reading durations. Every function here
// blocks; callers run them off the event loop. Failures are thrown as HostError.

#include <filesystem>
#include <optional>
#include <vector>

namespace tess::host {

struct AudioWriteResult {
    std::filesystem::path path;
    bool streamCopy = false; // the packets were passed through, nothing was re-encoded
};

// Joins `inputs`, in order, into one AAC file at `output` (an .m4a unless its extension names
// another container that takes AAC). All inputs are read and decoded once before anything is
// written; the output is written next to its final place and renamed over it only when complete.
// Packets are copied when every input is AAC with the same parameters; otherwise all audio is
// decoded, resampled to the first input's format and encoded with the native AAC encoder.
// Inputs are never modified. Error codes: "INVALID_ARGUMENTS", "MERGE_FAILED".
AudioWriteResult mergeAudioFiles(const std::vector<std::filesystem::path>& inputs,
                                 const std::filesystem::path& output);

// Writes the best audio track of the video (or audio) file `input` as AAC to `output`, copying the
// packets when the track already is AAC. Error codes: "INVALID_ARGUMENTS", "EXTRACTION_FAILED";
// a file without an audio track fails with the message "No audio track found".
AudioWriteResult extractAudioTrack(const std::filesystem::path& input,
                                   const std::filesystem::path& output);

// The playing time of a media file in seconds (the longest of its streams), or nothing when the
// file cannot be read.
std::optional<double> probeDurationSeconds(const std::filesystem::path& path);

// Counts the audio samples a decoder produces for the best audio track (for checks and tests).
struct DecodedAudioInfo {
    int sampleRate = 0;
    int channels = 0;
    long long samples = 0;
    double seconds() const { return sampleRate > 0 ? double(samples) / sampleRate : 0.0; }
};
DecodedAudioInfo decodeAudioInfo(const std::filesystem::path& path);

} // namespace tess::host
