#pragma once
// The watch app: builds its long-lived objects in order, shows the recording page and the
// transfer queue page, activates the link to the phone, turns to the queue after each finished
// recording, and starts a recording from the complication's link. The screens are described as
// data that the device page draws (`screen()`), and the page's touches come back as actions.

#include "tess/wristova/audio_recorder_service.hpp"
#include "tess/wristova/recording_store.hpp"
#include "tess/wristova/recording_view_model.hpp"
#include "tess/wristova/watch_connectivity_service.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace tess::watch {

// The level bars: five display levels that move only when the input level changes.
class AudioLevelBars {
public:
    static constexpr int barCount = 5;
    void reset();
    // A new input level: each bar takes it with a jitter of ±0.15, within 0.05…1.0.
    void update(float level);
    // Bar heights in points, 4 to 30.
    std::array<double, barCount> heights() const;
    const std::array<double, barCount>& levels() const { return animatedLevels_; }

private:
    std::array<double, barCount> animatedLevels_{0.05, 0.05, 0.05, 0.05, 0.05};
    std::optional<float> lastLevel_;
    std::mt19937 random_{std::random_device{}()};
};

class TessivaneWatchApp {
public:
    TessivaneWatchApp(AudioPlatform audio, WatchDefaults& defaults, WatchSession& session, WatchDevice& device);
    ~TessivaneWatchApp();

    // Each time the page view comes on screen.
    void handleAppear();
    void handleOpenURL(const std::string& url);
    // A touch of the device page: {"type": "tap", "control": …}, "retry", "delete", "tab",
    // "dismissAlert", "openURL"; and the system language, {"type": "locale", "locale": "pt-BR"}.
    void action(const nlohmann::json& message);

    // What the two pages show now.
    nlohmann::json screen() const;
    // Told after anything shown changed.
    std::function<void()> onChange;

    int selectedTab() const { return selectedTab_; }
    RecordingViewModel* recordingViewModel() { return recordingViewModel_.get(); }
    TransferQueueViewModel* queueViewModel() { return queueViewModel_.get(); }
    AudioRecorderService& audioRecorder() { return audioRecorder_; }
    RecordingStore& recordingStore() { return *recordingStore_; }
    WatchConnectivityService& connectivityService() { return connectivityService_; }

    static std::string durationText(std::int64_t seconds); // "%d:%02d"

private:
    void changed();
    nlohmann::json recordingPage() const;
    nlohmann::json queuePage() const;

    AudioRecorderService audioRecorder_;
    std::shared_ptr<RecordingStore> recordingStore_;
    WatchConnectivityService connectivityService_;
    WatchDevice& device_;
    std::unique_ptr<RecordingViewModel> recordingViewModel_;
    std::unique_ptr<TransferQueueViewModel> queueViewModel_;
    int selectedTab_ = 0;
    int storeListener_ = 0;
    AudioLevelBars bars_;
    RecordingState shownState_ = RecordingState::idle;
};

// The host of a link ("tessivane-watch://start-recording" → "start-recording"), or none.
std::optional<std::string> urlHost(const std::string& url);

} // namespace tess::watch
