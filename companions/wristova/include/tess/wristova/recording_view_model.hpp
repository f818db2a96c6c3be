#pragma once
// What the watch's two screens act on: the recording view model (buttons to recorder calls, the
// 0.1 s sampling, the battery rules, haptics, and the hand-over of each finished recording) and
// the transfer queue's two rules (resend and delete).

#include "tess/wristova/audio_recorder_service.hpp"
#include "tess/wristova/recording.hpp"

#include <tess/runtime/timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tess::watch {

class RecordingStore;
class WatchConnectivityService;

enum class RecordingState { idle, recording, paused };

// The watch itself: battery, model and haptics.
class WatchDevice {
public:
    enum Haptic { notification = 0, failure = 4, start = 6, stop = 7 };
    virtual ~WatchDevice() = default;
    virtual float batteryLevel() const = 0; // 0…1, negative when unknown
    virtual void setBatteryMonitoringEnabled(bool on) = 0;
    virtual std::string model() const = 0;
    virtual void playHaptic(int type) = 0;
};

class RecordingViewModel : public AudioRecorderServiceDelegate {
public:
    RecordingViewModel(AudioRecorderService& recorder, std::shared_ptr<RecordingStore> store,
                       WatchConnectivityService& connectivity, WatchDevice& device);
    ~RecordingViewModel() override;

    void startRecording();
    void pauseRecording();
    void resumeRecording();
    void stopRecording();
    void cancelRecording();
    void audioRecorderDidAutoStop(const std::string& id, const std::filesystem::path& file, std::int64_t seconds) override;
    void handleTimerTick();
    void checkBatteryLevel();

    std::string formattedTime() const;
    static std::string formatTime(double elapsed);

    RecordingState state() const { return state_; }
    double elapsedTime() const { return elapsedTime_; }
    float audioLevel() const { return audioLevel_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The screen clears it when its alert is dismissed.
    void clearErrorMessage();

    std::function<void()> onRecordingCompleted;
    // Told when an observed field changes.
    std::function<void()> onChange;

private:
    Recording makeRecording(const std::string& id, const std::filesystem::path& file, std::int64_t seconds) const;
    void finish(const std::string& id, const std::filesystem::path& file, std::int64_t seconds);
    void startTimer();
    void stopTimer();
    void setState(RecordingState s);
    void setElapsed(double t);
    void setLevel(float l);
    void setMessage(std::optional<std::string> m);
    void notify();

    AudioRecorderService& audioRecorder_;
    std::shared_ptr<RecordingStore> recordingStore_;
    WatchConnectivityService& connectivityService_;
    WatchDevice& device_;
    RecordingState state_ = RecordingState::idle;
    double elapsedTime_ = 0;
    float audioLevel_ = 0;
    std::optional<std::string> errorMessage_;
    std::optional<Timer> timer_;
    bool batteryWarningShown_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TransferQueueViewModel {
public:
    TransferQueueViewModel(std::shared_ptr<RecordingStore> store, WatchConnectivityService& connectivity);
    void retry(const Recording& recording);
    void deleteRecordings(const std::set<std::size_t>& positions);
    RecordingStore& recordingStore() { return *recordingStore_; }

private:
    std::shared_ptr<RecordingStore> recordingStore_;
    WatchConnectivityService& connectivityService_;
};

} // namespace tess::watch
