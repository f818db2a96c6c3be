#pragma once
// Records the watch microphone into one AAC file at a time: checks for room, sets up the audio
// session, names the file, drives the recorder, meters the input and stops by itself when the
// session is interrupted.

#include "tess/wristova/recording.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tess::watch {

// The platform's recorder of one file.
class PlatformRecorder {
public:
    virtual ~PlatformRecorder() = default;
    virtual void setMeteringEnabled(bool on) = 0;
    virtual bool record() = 0; // false: it does not record
    virtual void pause() = 0;
    virtual void stop() = 0; // finishes the file
    virtual void deleteRecording() = 0;
    virtual bool isRecording() const = 0;
    virtual double currentTime() const = 0;
    virtual void updateMeters() = 0;
    virtual float averagePower(int channel) const = 0; // dB
};

// What the recorder asks of the device.
struct AudioPlatform {
    // Free bytes of the volume holding `dir`; none without a reading (`error` set when it failed).
    std::function<std::optional<std::int64_t>(const std::filesystem::path& dir, std::string& error)> availableCapacity;
    // Play-and-record category, then activation; an error text when either fails.
    std::function<std::optional<std::string>()> activateSession;
    std::function<void()> deactivateSession;
    // A recorder for `file`; null with `error` set when it cannot be made.
    std::function<std::unique_ptr<PlatformRecorder>(const std::filesystem::path& file,
                                                    const std::map<std::string, std::int64_t>& settings,
                                                    std::string& error)>
        createRecorder;
    // Frames and sample rate of an audio file; none when it cannot be opened.
    std::function<std::optional<std::pair<std::int64_t, double>>(const std::filesystem::path& file)> readAudioFile;
    // The seconds of audio the packets of a recorded file hold (0: not one packet); none when the
    // file cannot be read.
    std::function<std::optional<double>(const std::filesystem::path& file)> audioSeconds;
};

class AudioRecorderServiceDelegate {
public:
    virtual ~AudioRecorderServiceDelegate() = default;
    virtual void audioRecorderDidAutoStop(const std::string& id, const std::filesystem::path& file, std::int64_t seconds) = 0;
};

struct RecordingStarted {
    std::string recordingId;
    std::filesystem::path fileURL;
};
struct FailedStorage {};
struct FailedAudio {};
using RecordingStartResult = std::variant<RecordingStarted, FailedStorage, FailedAudio>;

struct StoppedRecording {
    std::string id;
    std::filesystem::path fileURL;
    std::int64_t durationSeconds = 0;
};

class AudioRecorderService {
public:
    static constexpr std::int64_t minimumFreeBytes = 5'242'880;

    explicit AudioRecorderService(AudioPlatform platform);

    RecordingStartResult startRecording();
    void pauseRecording();
    void resumeRecording();
    std::optional<StoppedRecording> stopRecording();
    std::optional<std::string> cancelRecording();
    void updateMetering();
    // The audio session's interruption notice ({"type": 1} begins one).
    void handleInterruption(const nlohmann::json& userInfo);

    std::optional<std::int64_t> availableCapacity(const std::filesystem::path& dir);
    std::int64_t audioFileDuration(const std::filesystem::path& file);

    bool isRecording = false;
    bool isPaused = false;
    double currentTime = 0;
    float audioLevel = 0;
    AudioRecorderServiceDelegate* delegate = nullptr; // not owned
    const std::map<std::string, std::int64_t> audioSettings;
    bool interruptionObserved() const { return observing_; }

private:
    void reset();

    AudioPlatform platform_;

public:
    const AudioPlatform& platform() const { return platform_; }

private:
    std::unique_ptr<PlatformRecorder> audioRecorder_;
    std::optional<std::filesystem::path> currentFileURL_;
    std::optional<std::string> currentRecordingId_;
    bool observing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~AudioRecorderService();
};

} // namespace tess::watch
