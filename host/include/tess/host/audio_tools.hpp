#pragma once

// Audio work the host does for App with FFmpeg's libraries: joining recorded AAC segments into
// one file, pulling the audio track out of a video, and reading durations. Every function here
// blocks; callers run them off the event loop. Failures are thrown as HostError.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tess::host {

struct AudioWriteResult {
    std::filesystem::path path;
    bool streamCopy = false; // the packets were passed through, nothing was re-encoded
};

// Joins `inputs`, in order, into one AAC file at `output` (an .m4a unless its extension names
// another container that takes AAC). All inputs are read to their end before anything is written;
// the output is written next to its final place and renamed over it only when complete.
// Packets are copied when every input is AAC with the same parameters; otherwise all audio is
// decoded, resampled to the first input's format and encoded with the native AAC encoder.
// An input whose audio track holds no audio (a recording cut off before its first packet) is
// left out, unless no input holds audio.
// Inputs are never modified. Error codes: "INVALID_ARGUMENTS", "MERGE_FAILED".
AudioWriteResult mergeAudioFiles(const std::vector<std::filesystem::path>& inputs,
                                 const std::filesystem::path& output);

// Writes the best audio track of the video (or audio) file `input` as AAC to `output`, copying the
// packets when the track already is AAC. Error codes: "INVALID_ARGUMENTS", "EXTRACTION_FAILED";
// a file without an audio track fails with the message "No audio track found".
AudioWriteResult extractAudioTrack(const std::filesystem::path& input,
                                   const std::filesystem::path& output);

// The seconds of audio the packets of `path`'s audio track hold (0 for a recording cut off before
// its first packet), or nothing when the file cannot be read.
std::optional<double> audioPacketSeconds(const std::filesystem::path& path);

// The playing time of a media file in seconds (the longest of its streams), or nothing when the
// file cannot be read.
std::optional<double> probeDurationSeconds(const std::filesystem::path& path);

// The length of the best audio track of a media file in seconds, as the track itself gives it
// (a video's picture may run longer), else as its packets hold; nothing for a file that cannot be
// read or has no audio track.
std::optional<double> audioTrackSeconds(const std::filesystem::path& path);

// Counts the audio samples a decoder produces for the best audio track (for checks and tests).
struct DecodedAudioInfo {
    int sampleRate = 0;
    int channels = 0;
    long long samples = 0;
    double seconds() const { return sampleRate > 0 ? double(samples) / sampleRate : 0.0; }
};
DecodedAudioInfo decodeAudioInfo(const std::filesystem::path& path);

// Encodes 16-bit PCM as it arrives into an AAC-LC .m4a file. While it writes, the file is a
// fragmented MPEG-4 file (an empty header, then a fragment per second, each flushed to disk), so a
// process that dies mid-recording leaves a playable file of everything up to the last fragment.
// finish() closes the stream and rewrites the file as a plain MPEG-4 file with its index in front
// (packets copied, nothing re-encoded). Errors are HostError with the code "record".
class AacFileWriter {
public:
    struct Settings {
        int sampleRate = 16000;
        int channels = 1;
        std::int64_t bitRate = 32000;
    };
    // Creates (or replaces) the file at `path`.
    AacFileWriter(const std::filesystem::path& path, Settings settings);
    // A writer dropped unfinished closes its fragmented file as it stands.
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Interleaved samples (`count` samples per channel times channels in all).
    void write(const std::int16_t* samples, std::size_t count);
    // Writes out the fragment in progress, so everything given so far is on disk.
    void flush();
    void finish();
    // Samples per channel given so far.
    std::int64_t samplesWritten() const;
    const std::filesystem::path& path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tess::host
