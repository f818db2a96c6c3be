// wristova: the watch app beside the device page. Usage:
//   wristova --data DIR [--page-port PORT]
// Keeps its recordings and queue under DIR, sends them to the phone's host whose address the host
// writes to DIR/phone.json, and serves its panel's WebSocket on a loopback port that it writes to
// DIR/panel.json ({"port", "token"}); pages of PORT may open it.

#include "loopback_session.hpp"

#include "tess/wristova/watch_app.hpp"

#include <tess/host/audio_tools.hpp>
#include <tess/host/device_server.hpp>
#include <tess/host/recorder_host.hpp>
#include <tess/host/session_token.hpp>
#include <tess/host/shared_defaults.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/timer.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace tess;
using namespace tess::watch;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The microphone's sound as the page sends it, encoded as it arrives while the recorder records.
class PcmRecorder : public PlatformRecorder {
public:
    // The writer opens on the file inside the constructor, so a failure there surfaces as an
    // exception; the createRecorder callback in main turns it into an error text.
    explicit PcmRecorder(fs::path file) : file_(std::move(file)), writer_(file_, host::AacFileWriter::Settings{}) {}
    // onGone runs while the object is still being torn down, which lets the panel drop its raw
    // pointer before the memory goes away.
    ~PcmRecorder() override {
        if (onGone) onGone();
    }
    std::function<void()> onGone;
    void setMeteringEnabled(bool) override {}
    bool record() override {
        recording_ = true;
        return true;
    }
    void pause() override { recording_ = false; }
    // finished_ makes a second stop() harmless to the writer: finish() runs once, and feed()
    // refuses samples from then on, even if record() is called again.
    void stop() override {
        recording_ = false;
        if (!finished_) {
            finished_ = true;
            writer_.finish();
        }
    }
    // A file that is already missing or cannot be removed is ignored, since the error code is not
    // looked at.
    void deleteRecording() override {
        std::error_code ec;
        fs::remove(file_, ec);
    }
    bool isRecording() const override { return recording_; }
    // Time is counted from the samples written, not from a clock, so a pause adds nothing: 40000
    // samples at 16000 per second give 2.5 seconds however long the recording stood still.
    double currentTime() const override { return static_cast<double>(writer_.samplesWritten()) / 16000.0; }
    void updateMeters() override {}
    float averagePower(int) const override { return static_cast<float>(meter_.current()); }
    // Samples that arrive while paused or after stop() are dropped, so neither the file nor the
    // level meter sees them.
    void feed(const std::int16_t* samples, std::size_t count) {
        if (!recording_ || finished_) return;
        writer_.write(samples, count);
        meter_.add(samples, count);
    }

private:
    fs::path file_;
    host::AacFileWriter writer_;
    host::LevelMeter meter_;
    bool recording_ = false;
    bool finished_ = false;
};

class PanelDevice : public WatchDevice {
public:
    float battery = 0.8f;
    std::function<void(int)> haptic;
    float batteryLevel() const override { return battery; }
    void setBatteryMonitoringEnabled(bool) override {}
    std::string model() const override { return "Wristova Watch"; }
    void playHaptic(int type) override {
        std::cout << "[Haptic] " << type << std::endl;
        if (haptic) haptic(type);
    }
};

// Base64 to 16-bit little-endian samples. `bits` starts at -8, so a byte is emitted once eight
// bits have gathered. "AQI=" runs as A (bits -2), Q (bits 4, byte 1), I (bits 2, byte 2), and the
// padding is skipped; the bytes 1 and 2 then form the sample 1 + 2 * 256 = 513.
std::vector<std::int16_t> decodePcm(const std::string& base64) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    int value = 0, bits = -8;
    for (char c : base64) {
        const auto pos = chars.find(c);
        // Characters outside the alphabet, such as line breaks and padding, are skipped instead of
        // ending the decoding.
        if (pos == std::string::npos) continue;
        value = (value << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            bytes.push_back(static_cast<char>((value >> bits) & 0xff));
            bits -= 8;
        }
    }
    // The division rounds down, so an odd last byte is left out rather than read as half a sample.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return samples;
}

// Joins the page to the app: page messages become recorder samples, battery levels, interruptions
// or app actions, and app changes go back as screen and microphone messages. The raw pointers own
// nothing; main fills app, device and server before the server starts, and `recorder` follows the
// life of the current PcmRecorder.
class Panel : public host::DeviceServer::Listener {
public:
    TessivaneWatchApp* app = nullptr;
    PanelDevice* device = nullptr;
    host::DeviceServer* server = nullptr;
    PcmRecorder* recorder = nullptr;
    bool micWanted = false;

    // A page that joins during a recording gets the present screen and microphone state at once;
    // changed() reports the microphone only when it flips, so without this the new page would not
    // learn that its sound is wanted.
    void pageConnected(host::PageId page) override {
        if (app) app->handleAppear();
        server->send(page, screenMessage());
        server->send(page, json{{"type", "microphone"}, {"on", micWanted}}.dump());
    }
    void pageMessage(host::PageId, json m) override {
        const std::string type = m.value("type", std::string());
        if (type == "pcm") {
            // Sound with no recorder to take it is discarded, and the return below keeps it from
            // reaching the app as an action.
            if (recorder && m.contains("pcm") && m["pcm"].is_string()) {
                const auto samples = decodePcm(m["pcm"].get<std::string>());
                recorder->feed(samples.data(), samples.size());
            }
            return;
        }
        if (type == "battery" && m.contains("level") && m["level"].is_number()) {
            device->battery = m["level"].get<float>();
            return;
        }
        if (type == "interruption") {
            // Type 1 is the one value that handleInterruption in the recorder service acts on; it
            // leads to an automatic stop.
            app->audioRecorder().handleInterruption(json{{"type", 1}});
            return;
        }
        app->action(m);
    }
    void pageDisconnected(host::PageId) override {}

    std::string screenMessage() const { return json{{"type", "screen"}, {"screen", app->screen()}}.dump(); }
    // Runs on each app change: the screen is sent every time, the microphone message only when the
    // wanted state differs from the last one sent.
    void changed() {
        if (!server) return;
        server->sendToAll(screenMessage());
        // Any state but idle keeps the microphone wanted, and a missing view model counts as not
        // recording.
        const bool wanted = app->recordingViewModel() && app->recordingViewModel()->state() != RecordingState::idle;
        if (wanted != micWanted) {
            micWanted = wanted;
            server->sendToAll(json{{"type", "microphone"}, {"on", micWanted}}.dump());
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    fs::path data;
    std::uint16_t pagePort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value is passed over, so a bare "--data" ends in the
        // missing-folder message and exit code 2.
        if (arg == "--data" && i + 1 < argc) data = argv[++i];
        else if (arg == "--page-port" && i + 1 < argc) pagePort = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        else if (arg == "--help") {
            std::cout << "usage: wristova --data DIR [--page-port PORT]\n";
            return 0;
        }
    }
    if (data.empty()) {
        std::cerr << "wristova: --data names the watch's data folder\n";
        return 2;
    }
    // Writing to a connection the other side has closed then returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        fs::create_directories(data / "Documents");
        // Recording::fileURL() resolves names against this folder, so it has to be set before the
        // app is built and touches any recording.
        WatchPaths::setDocuments(data / "Documents");
        host::SharedDefaults::writeAtomically(data / "wristova.pid", std::to_string(::getpid()));

        AsioEventLoop loop;
        FileDefaults defaults(data / "defaults.json");
        LoopbackSession session(data / "outbox", data / "phone.json");
        PanelDevice device;
        // Declared before the app so that it outlives it: a recorder still held while the app is
        // destroyed calls onGone, which reads the panel.
        Panel panel;

        AudioPlatform audio;
        audio.availableCapacity = [](const fs::path& dir, std::string& error) -> std::optional<std::int64_t> {
            struct statvfs s{};
            if (::statvfs(dir.c_str(), &s) != 0) {
                error = std::strerror(errno);
                return std::nullopt;
            }
            // Both factors are widened to 64 bits before multiplying. 1000 free blocks of 4096
            // bytes give 4096000; f_bavail counts the blocks an unprivileged process may use.
            return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
        };
        // An empty optional means no error, so the recorder service goes on with its start.
        audio.activateSession = [] { return std::optional<std::string>(); };
        audio.deactivateSession = [] {};
        // The settings map is not used here; PcmRecorder works with the writer's default settings.
        // Exceptions end in this callback as a null recorder plus text, which startRecording()
        // reports as a failed start.
        audio.createRecorder = [&panel](const fs::path& file, const std::map<std::string, std::int64_t>&,
                                                  std::string& error) -> std::unique_ptr<PlatformRecorder> {
            try {
                auto r = std::make_unique<PcmRecorder>(file);
                PcmRecorder* made = r.get();
                r->onGone = [&panel, made] {
                    // The comparison matters when a new recorder is made before the old one is
                    // destroyed: the old one's farewell must not clear the pointer to its
                    // successor.
                    if (panel.recorder == made) panel.recorder = nullptr;
                };
                panel.recorder = made;
                return r;
            } catch (const std::exception& e) {
                error = e.what();
                return nullptr;
            }
        };
        // Gives the sample count and rate from which audioFileDuration() works out the length; an
        // undecodable file or a rate of zero gives no answer.
        audio.readAudioFile = [](const fs::path& file) -> std::optional<std::pair<std::int64_t, double>> {
            try {
                auto info = host::decodeAudioInfo(file);
                if (info.sampleRate <= 0) return std::nullopt;
                return std::make_pair(static_cast<std::int64_t>(info.samples), static_cast<double>(info.sampleRate));
            } catch (...) {
                return std::nullopt;
            }
        };

        // Two answers must stay apart: nullopt says that the length could not be read, while 0
        // says that the file holds no audio.
        audio.audioSeconds = [](const fs::path& file) -> std::optional<double> {
            try {
                return host::audioPacketSeconds(file);
            } catch (...) {
                return std::nullopt;
            }
        };

        TessivaneWatchApp app(std::move(audio), defaults, session, device);
        host::DeviceServer::Options options;
        // Port 0 lets the system choose a free port, so the real number is known only once the
        // server has started.
        options.port = 0;
        if (pagePort) options.trustedPagePorts.push_back(pagePort);
        host::DeviceServer server(loop.ioContext(), host::SessionToken::generate(), options, panel);
        // The server already holds a reference to the panel, but the panel's handlers use these
        // pointers largely unchecked, so they are set before start() is posted to the loop.
        panel.app = &app;
        panel.device = &device;
        panel.server = &server;
        device.haptic = [&server](int type) { server.sendToAll(json{{"type", "haptic"}, {"kind", type}}.dump()); };
        app.onChange = [&panel] { panel.changed(); };

        boost::asio::signal_set signals(loop.ioContext(), SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            // Cancelling the wait also calls this handler, with an error code; only a real signal
            // stops the loop.
            if (!ec) loop.stop();
        });
        // A watch nobody looks at and that records nothing goes to sleep after half an hour (the
        // phone's host that started it may be gone for good); its queue waits on disk.
        auto lastSeen = std::chrono::steady_clock::now();
        // Each busy tick moves lastSeen forward, so the stop comes at the first tick more than 30
        // minutes after the last busy one, some 30 seconds late at most on an unhindered loop. The
        // steady clock keeps changes of the system time out of it.
        Timer idle = Timer::periodic(std::chrono::seconds(30), [&](Timer&) {
            const bool busy = !server.pages().empty() ||
                              (app.recordingViewModel() && app.recordingViewModel()->state() != RecordingState::idle);
            if (busy) lastSeen = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - lastSeen > std::chrono::minutes(30)) loop.stop();
        });
        loop.post([&] {
            server.start();
            // The page view comes on screen: the link to the phone activates and the pages appear.
            app.handleAppear();
            // Written after start(), since before that there is no port to publish.
            host::SharedDefaults::writeAtomically(data / "panel.json",
                                                  json{{"port", server.port()}, {"token", server.token().value()}}.dump());
            std::cout << "wristova: panel on 127.0.0.1:" << server.port() << std::endl;
        });
        loop.run();
        idle.cancel();
        signals.cancel();
        server.stop();
        std::error_code ec;
        // The port and token die with this process, so the address is withdrawn on an orderly
        // exit; a failure to remove it is ignored.
        fs::remove(data / "panel.json", ec);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "wristova: " << e.what() << "\n";
        return 1;
    }
}
