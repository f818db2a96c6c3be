/*
 * Runs one recording at a time through the callbacks of an AudioPlatform, from the storage check
 * to the finished file and its length. A successful start sets the recorder, the file path and the
 * id together; stopping needs all three, and reset() clears them together. Pausing and metering
 * work on the recorder in between. An interruption does not stop the recording on the spot but
 * posts the stop to the event loop, then tells the delegate.
 */
#include "tess/wristova/audio_recorder_service.hpp"

#include <tess/runtime/clock.hpp>
#include <tess/runtime/event_loop.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>

namespace tess::watch {

namespace fs = std::filesystem;

namespace {

void recorderLog(const std::string& line) { std::cout << "[AudioRecorder] " << line << std::endl; }

} // namespace

AudioRecorderService::AudioRecorderService(AudioPlatform platform)
    : audioSettings{{"AVFormatIDKey", 1633772320},
                    {"AVSampleRateKey", 16000},
                    {"AVNumberOfChannelsKey", 1},
                    {"AVEncoderBitRateKey", 32000},
                    {"AVEncoderAudioQualityKey", 64}},
      platform_(std::move(platform)) {}

// A stop posted by handleInterruption() may still be queued when the service goes away; it reads
// this flag first and then leaves the dead object alone.
AudioRecorderService::~AudioRecorderService() { *alive_ = false; }

// Without the callback, or when it fails, the answer is nullopt, meaning unknown and not zero.
std::optional<std::int64_t> AudioRecorderService::availableCapacity(const fs::path& dir) {
    if (!platform_.availableCapacity) return std::nullopt;
    std::string error;
    auto free = platform_.availableCapacity(dir, error);
    if (!free && !error.empty()) recorderLog("Failed to read available capacity: " + error);
    return free;
}

// The order carries the clean-up: storage is checked before the session is activated, and each
// failure after activation deactivates it again and forgets the file path.
RecordingStartResult AudioRecorderService::startRecording() {
    const fs::path documents = WatchPaths::documents();
    // Unknown capacity does not block a recording, and exactly minimumFreeBytes is still enough.
    if (auto free = availableCapacity(documents); free && *free < minimumFreeBytes) {
        recorderLog("Insufficient storage: " + std::to_string(*free) + " bytes free");
        return FailedStorage{};
    }
    if (auto error = platform_.activateSession ? platform_.activateSession() : std::nullopt) {
        recorderLog("Failed to set up audio session: " + *error);
        return FailedAudio{};
    }
    // Whole Unix seconds name the file; a file of the same second (a recording stopped and a new one
    // started within it) is never replaced: the first free second after it names the new one.
    std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::current().nowUtc().time_since_epoch()).count();
    fs::path file;
    // If the names for 1700000000 and 1700000001 exist, 1700000002 is taken, so the number may run
    // ahead of the true start time.
    for (;; ++seconds) {
        file = documents / ("watch_recording_" + std::to_string(seconds) + ".m4a");
        std::error_code ec;
        if (!fs::exists(file, ec)) break;
    }
    currentFileURL_ = file;
    std::string error;
    auto recorder = platform_.createRecorder ? platform_.createRecorder(file, audioSettings, error) : nullptr;
    if (!recorder) {
        recorderLog("Failed to start recording: " + (error.empty() ? std::string("no recorder") : error));
        currentFileURL_.reset();
        if (platform_.deactivateSession) platform_.deactivateSession();
        return FailedAudio{};
    }
    recorder->setMeteringEnabled(true);
    // A recorder that does not record is a failed start, not a recording of nothing.
    if (!recorder->record()) {
        recorderLog("Failed to start recording: the recorder did not start");
        recorder->deleteRecording();
        currentFileURL_.reset();
        if (platform_.deactivateSession) platform_.deactivateSession();
        return FailedAudio{};
    }
    audioRecorder_ = std::move(recorder);
    // Flags and id change only once the recorder runs. isRecording stays true through a pause;
    // isPaused tells the two apart.
    isRecording = true;
    isPaused = false;
    currentTime = 0;
    currentRecordingId_ = newRecordingId();
    observing_ = true; // one registration, whatever came before
    return RecordingStarted{*currentRecordingId_, file};
}

void AudioRecorderService::pauseRecording() {
    if (audioRecorder_) audioRecorder_->pause();
    isPaused = true;
}

void AudioRecorderService::resumeRecording() {
    if (audioRecorder_) audioRecorder_->record();
    isPaused = false;
}

// Whole seconds, rounded down: 40000 samples at 16000 per second are 2.5, returned as 2. Zero
// covers both an unreadable file and one shorter than a second.
std::int64_t AudioRecorderService::audioFileDuration(const fs::path& file) {
    if (!platform_.readAudioFile) return 0;
    auto info = platform_.readAudioFile(file);
    if (!info || !(info->second > 0)) return 0;
    const double seconds = static_cast<double>(info->first) / info->second;
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(seconds);
}

// Destroys the recorder and clears the state but leaves the file on disk; deleting is up to
// cancelRecording().
void AudioRecorderService::reset() {
    isRecording = false;
    isPaused = false;
    currentTime = 0;
    audioLevel = 0;
    audioRecorder_.reset();
    currentFileURL_.reset();
    currentRecordingId_.reset();
}

std::optional<StoppedRecording> AudioRecorderService::stopRecording() {
    // A second stop finds nothing and returns nullopt, so a user's stop followed by a queued
    // automatic one is reported once.
    if (!audioRecorder_ || !currentFileURL_ || !currentRecordingId_) return std::nullopt;
    // Read before stop(), while the recorder is still running its own count.
    std::int64_t seconds = static_cast<std::int64_t>(audioRecorder_->currentTime());
    audioRecorder_->stop();
    // The file is consulted only after stop() has ended the writing. The result can still be 0 for
    // a recording under one second.
    if (seconds <= 0) seconds = audioFileDuration(*currentFileURL_);
    observing_ = false;
    if (platform_.deactivateSession) platform_.deactivateSession();
    // Built from the members before reset() empties them.
    StoppedRecording result{*currentRecordingId_, *currentFileURL_, seconds};
    reset();
    return result;
}

// Stops first so that the recorder is done with the file before it is deleted. The id is copied
// ahead of reset() and is empty when nothing was being recorded.
std::optional<std::string> AudioRecorderService::cancelRecording() {
    auto id = currentRecordingId_;
    if (audioRecorder_) {
        audioRecorder_->stop();
        audioRecorder_->deleteRecording();
    }
    observing_ = false;
    if (platform_.deactivateSession) platform_.deactivateSession();
    reset();
    return id;
}

void AudioRecorderService::updateMetering() {
    // During a pause the last time and level stay as they were.
    if (!audioRecorder_ || !audioRecorder_->isRecording()) return;
    currentTime = audioRecorder_->currentTime();
    audioRecorder_->updateMeters();
    const float p = audioRecorder_->averagePower(0);
    // Maps -50..0 onto 0..1: -25 gives 0.5, while -80 would give -0.6 and is held at 0.
    audioLevel = std::clamp((p + 50.0f) / 50.0f, 0.0f, 1.0f);
}

void AudioRecorderService::handleInterruption(const nlohmann::json& userInfo) {
    // observing_ is true only between a successful start and its stop or cancel, so interruptions
    // outside a recording are ignored.
    if (!observing_ || !userInfo.is_object()) return;
    auto type = userInfo.find("type");
    if (type == userInfo.end() || !type->is_number_integer() || type->get<std::int64_t>() != 1) return;
    recorderLog("Audio session interrupted \u2014 auto-stopping");
    // Posted, so the caller finishes before the recorder is destroyed. By the time this runs the
    // user may have stopped already; stopRecording() then returns nullopt and the delegate hears
    // nothing.
    EventLoop::current().post([this, alive = alive_] {
        if (!*alive) return;
        auto stopped = stopRecording();
        if (stopped && delegate) delegate->audioRecorderDidAutoStop(stopped->id, stopped->fileURL, stopped->durationSeconds);
    });
}

} // namespace tess::watch
