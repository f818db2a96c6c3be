#pragma once

// The device's audio recorder as App reaches it: the method channel "tessivane/recorder", its state
// events on "tessivane/recorder/state", and the live PCM tap ("com.velmoro/live_pcm_tap" with its
// event channel "com.velmoro/live_pcm_tap/stream"). The sound comes from the device page's
// microphone ("tessivane/microphone": 16 kHz mono 16-bit PCM frames of about 100 ms); each
// recorder encodes it into its own AAC file (AacFileWriter). Runs on the event loop's thread.

#include "tess/host/page_hub.hpp"

#include <tess/runtime/future.hpp>
#include <tess/runtime/timer.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tess::host {

class HostChannels;

// Levels of the last 150 ms of sound, in dBFS (-160 for digital silence).
class LevelMeter {
public:
    explicit LevelMeter(int sampleRate = 16000);
    void add(const std::int16_t* samples, std::size_t count);
    // The peak of the last 150 ms.
    double current() const;
    // The highest `current` reading since the start.
    double max() const { return max_; }

private:
    int blockSamples_;
    std::deque<int> blockPeaks_; // the peak of each 10 ms block, newest last
    int partialPeak_ = 0;
    int partialCount_ = 0;
    double max_ = -160.0;
};

class RecorderHost {
public:
    struct Device {
        // A call on the page's "tessivane/microphone".
        std::function<Future<nlohmann::json>(const std::string& method, const nlohmann::json& args)> microphone;
        // An event for one of App's event channels.
        std::function<void(const std::string& channel, const nlohmann::json& event)> toApp;
    };

    RecorderHost(std::filesystem::path documentsDir, Device device);
    ~RecorderHost();
    RecorderHost(const RecorderHost&) = delete;
    RecorderHost& operator=(const RecorderHost&) = delete;

    // Adds "tessivane/recorder", "tessivane/recorder/state", "com.velmoro/live_pcm_tap" and
    // "com.velmoro/live_pcm_tap/stream".
    void registerWith(HostChannels& channels);
    // Takes the microphone's frames and the pages' comings and goings from the hub.
    void attach(PageHub& hub);

    // The page's "tessivane/microphone" stream messages ({"event": {"pcm", "seq"}}, {"error"}, {"done"}).
    void microphoneMessage(PageId page, const nlohmann::json& message);
    void pageConnected(PageId page);
    void pageDisconnected(PageId page);

    Future<nlohmann::json> call(const std::string& method, const nlohmann::json& args);
    Future<nlohmann::json> tapCall(const std::string& method);

    // How long the microphone stays on after its last user stops, so that a segment rotation
    // (stop, then start on a new path) keeps the same capture.
    Duration microphoneLinger = std::chrono::seconds(2);

    struct Recorder;

private:
    Recorder& recorder(const nlohmann::json& args);
    Future<nlohmann::json> start(const nlohmann::json& args);
    nlohmann::json stop(const std::string& id, bool keep);
    void setState(Recorder& r, const std::string& state, const std::string& reason);
    void feed(const std::int16_t* samples, std::size_t count);
    // Starts the page's microphone when someone needs it; answers when it runs.
    Future<nlohmann::json> ensureMicrophone();
    void releaseMicrophoneSoon();
    bool microphoneNeeded() const;
    void interrupt(const std::string& reason);
    std::filesystem::path checkedPath(const nlohmann::json& args) const;

    std::filesystem::path documentsDir_;
    Device device_;
    std::map<std::string, std::unique_ptr<Recorder>> recorders_;
    bool micOn_ = false;          // the page's microphone was started and has not ended
    PageId micPage_ = 0;          // the page whose frames we take (0 until its first frame)
    std::set<PageId> gonePages_;  // pages that went away: frames still in flight from them are dropped
    bool micStarting_ = false;
    std::vector<Completer<nlohmann::json>> micWaiters_;
    Timer micLinger_;
    bool tapStarted_ = false;
    bool tapPaused_ = false;
    bool tapListening_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tess::host
