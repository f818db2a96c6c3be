#include "tess/host/recorder_host.hpp"

#include "tess/host/audio_tools.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace tess::host {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kStateChannel = "tessivane/recorder/state";
constexpr const char* kTapStream = "com.velmoro/live_pcm_tap/stream";
constexpr int kRate = 16000;

double toDbfs(int peak) {
    if (peak <= 0) return -160.0;
    return 20.0 * std::log10(double(peak) / 32768.0);
}

// Standard base64 (with or without padding); nothing for malformed text.
std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
        return t;
    }();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t((buffer >> bits) & 0xff));
        }
    }
    return out;
}

std::string textArg(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string() || args[key].get<std::string>().empty())
        throw HostError("record", std::string(key) + " must be a non-empty text");
    return args[key].get<std::string>();
}

int intArg(const json& args, const char* key, int fallback) {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return fallback;
    if (!args[key].is_number_integer()) throw HostError("record", std::string(key) + " must be an integer");
    return args[key].get<int>();
}

} // namespace

// ---- LevelMeter ----------------------------------------------------------------------------------

LevelMeter::LevelMeter(int sampleRate) : blockSamples_(std::max(1, sampleRate / 100)) {}

void LevelMeter::add(const std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const int v = std::abs(int(samples[i]));
        partialPeak_ = std::max(partialPeak_, v);
        if (++partialCount_ == blockSamples_) {
            blockPeaks_.push_back(partialPeak_);
            if (blockPeaks_.size() > 15) blockPeaks_.pop_front(); // 15 blocks of 10 ms
            partialPeak_ = 0;
            partialCount_ = 0;
        }
    }
    max_ = std::max(max_, current());
}

double LevelMeter::current() const {
    int peak = partialPeak_;
    for (int p : blockPeaks_) peak = std::max(peak, p);
    return toDbfs(peak);
}

// ---- RecorderHost --------------------------------------------------------------------------------

struct RecorderHost::Recorder {
    std::string id;
    std::string state = "stop"; // "record", "pause", "stop"
    bool interrupted = false;   // paused by the host, resumed by the host when the microphone is back
    std::unique_ptr<AacFileWriter> writer;
    LevelMeter meter{kRate};
};

RecorderHost::RecorderHost(fs::path documentsDir, Device device)
    : documentsDir_(std::move(documentsDir)), device_(std::move(device)) {}

RecorderHost::~RecorderHost() {
    *alive_ = false;
    micLinger_.cancel();
    // Recorders still open close their files as they stand.
}

void RecorderHost::registerWith(HostChannels& channels) {
    channels.add("tessivane/recorder",
                 [this](const std::string& method, const json& args) { return call(method, args); });
    channels.add("com.velmoro/live_pcm_tap", [this](const std::string& method, const json&) { return tapCall(method); });
    channels.add(kStateChannel, [](const std::string& method, const json&) -> Future<json> {
        if (method == "listen" || method == "cancel") return Future<json>::value(nullptr);
        throw MethodNotImplemented(kStateChannel, method);
    });
    channels.add(kTapStream, [this](const std::string& method, const json&) -> Future<json> {
        if (method == "listen" || method == "cancel") {
            tapListening_ = method == "listen";
            return Future<json>::value(nullptr);
        }
        throw MethodNotImplemented(kTapStream, method);
    });
}

void RecorderHost::attach(PageHub& hub) {
    hub.addStreamTap("tessivane/microphone",
                     [this](PageId page, const json& message) { microphoneMessage(page, message); });
    hub.addPageWatcher([this](PageId page, bool connected) {
        if (connected) pageConnected(page);
        else pageDisconnected(page);
    });
}

fs::path RecorderHost::checkedPath(const json& args) const {
    const fs::path path = textArg(args, "path");
    std::error_code ec;
    const fs::path docs = fs::weakly_canonical(documentsDir_, ec);
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    const std::string name = path.filename().string();
    if (!path.is_absolute() || ec || parent != docs || name.empty() || name == "." || name == ".." ||
        name.front() == '.')
        throw HostError("record", "The recording path must be a file in the app's documents folder: " + path.string(),
                        json{{"path", path.string()}});
    return docs / name;
}

RecorderHost::Recorder& RecorderHost::recorder(const json& args) {
    const std::string id = textArg(args, "recorderId");
    auto& slot = recorders_[id];
    if (!slot) {
        slot = std::make_unique<Recorder>();
        slot->id = id;
    }
    return *slot;
}

void RecorderHost::setState(Recorder& r, const std::string& state, const std::string& reason) {
    r.state = state;
    if (device_.toApp) device_.toApp(kStateChannel, json{{"recorderId", r.id}, {"state", state}, {"reason", reason}});
}

Future<json> RecorderHost::call(const std::string& method, const json& args) {
    if (method == "start") return start(args);
    if (method == "stop") return Future<json>::value(stop(textArg(args, "recorderId"), true));
    if (method == "cancel") {
        stop(textArg(args, "recorderId"), false);
        return Future<json>::value(nullptr);
    }
    if (method == "dispose") {
        const std::string id = textArg(args, "recorderId");
        stop(id, true);
        recorders_.erase(id);
        return Future<json>::value(nullptr);
    }
    if (method == "isPaused") return Future<json>::value(recorder(args).state == "pause");
    if (method == "isRecording") return Future<json>::value(recorder(args).state == "record");
    if (method == "getAmplitude") {
        Recorder& r = recorder(args);
        const bool live = r.state == "record";
        return Future<json>::value(json{{"current", live ? r.meter.current() : -160.0}, {"max", r.meter.max()}});
    }
    if (method == "pause") {
        Recorder& r = recorder(args);
        if (r.state == "record") {
            if (r.writer) r.writer->flush();
            r.interrupted = false;
            setState(r, "pause", "user");
            releaseMicrophoneSoon();
        }
        return Future<json>::value(nullptr);
    }
    if (method == "resume") {
        Recorder& r = recorder(args);
        if (r.state != "pause") return Future<json>::value(nullptr);
        const std::string id = r.id;
        return ensureMicrophone().then([this, id, alive = std::weak_ptr<bool>(alive_)](const json&) -> json {
            if (!alive.lock()) return nullptr;
            auto it = recorders_.find(id);
            if (it != recorders_.end() && it->second->state == "pause") {
                it->second->interrupted = false;
                setState(*it->second, "record", "user");
            }
            return nullptr;
        });
    }
    throw MethodNotImplemented("tessivane/recorder", method);
}

Future<json> RecorderHost::start(const json& args) {
    const std::string id = textArg(args, "recorderId");
    const fs::path path = checkedPath(args);
    if (args.contains("encoder") && args["encoder"] != "aacLc")
        throw HostError("record", "Only the aacLc encoder is supported");
    AacFileWriter::Settings settings;
    settings.sampleRate = intArg(args, "sampleRate", kRate);
    settings.channels = intArg(args, "numChannels", 1);
    settings.bitRate = intArg(args, "bitRate", 32000);
    if (settings.sampleRate != kRate || settings.channels != 1)
        throw HostError("record", "The microphone gives 16000 Hz mono; other formats are not supported");
    if (settings.bitRate < 8000 || settings.bitRate > 320000) throw HostError("record", "bitRate is out of range");

    // A recorder that is still running is closed first; its file stays.
    stop(id, true);
    return ensureMicrophone()
        .then([this, id, path, settings, alive = std::weak_ptr<bool>(alive_)](const json&) -> json {
            if (!alive.lock()) throw HostError("record", "The host is shutting down");
            auto writer = std::make_unique<AacFileWriter>(path, settings);
            auto& slot = recorders_[id];
            if (!slot) slot = std::make_unique<Recorder>();
            slot->id = id;
            slot->writer = std::move(writer);
            slot->meter = LevelMeter(kRate);
            slot->interrupted = false;
            setState(*slot, "record", "user");
            hostLog("recording to " + path.filename().string());
            return nullptr;
        })
        .catchError([this, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr e) -> json {
            if (alive.lock()) releaseMicrophoneSoon();
            try {
                std::rethrow_exception(e);
            } catch (const HostError& h) {
                if (h.code() == "record") throw;
                throw HostError("record", std::string("The microphone could not start: ") + h.what(),
                                json{{"code", h.code()}, {"details", h.details()}});
            } catch (const std::exception& x) {
                throw HostError("record", std::string("The recorder could not start: ") + x.what());
            }
        });
}

json RecorderHost::stop(const std::string& id, bool keep) {
    auto it = recorders_.find(id);
    if (it == recorders_.end() || !it->second->writer) return nullptr;
    Recorder& r = *it->second;
    std::unique_ptr<AacFileWriter> writer = std::move(r.writer);
    const fs::path path = writer->path();
    r.interrupted = false;
    setState(r, "stop", "user");
    releaseMicrophoneSoon();
    if (!keep) {
        writer.reset();
        std::error_code ec;
        fs::remove(path, ec);
        return nullptr;
    }
    writer->finish();
    return path.string();
}

void RecorderHost::feed(const std::int16_t* samples, std::size_t count) {
    for (auto& [id, r] : recorders_) {
        if (r->state != "record" || !r->writer) continue;
        try {
            r->writer->write(samples, count);
            r->meter.add(samples, count);
        } catch (const std::exception& e) {
            hostLog(std::string("recording ") + id + " failed: " + e.what());
            r->writer.reset();
            setState(*r, "stop", "deviceLost");
        }
    }
    if (tapStarted_ && !tapPaused_ && tapListening_ && device_.toApp) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
        device_.toApp(kTapStream, json::binary(std::vector<std::uint8_t>(bytes, bytes + count * 2)));
    }
}

void RecorderHost::microphoneMessage(PageId page, const json& message) {
    if (message.contains("event")) {
        const json& e = message["event"];
        if (!micOn_ || !e.is_object() || !e.contains("pcm") || !e["pcm"].is_string()) return;
        if (gonePages_.count(page)) return;
        if (micPage_ == 0) micPage_ = page;
        if (page != micPage_) return; // an older capture on another page
        auto bytes = fromBase64(e["pcm"].get<std::string>());
        if (!bytes || bytes->size() % 2 != 0) {
            hostLog("a microphone frame was not 16-bit PCM in base64; dropped");
            return;
        }
        std::vector<std::int16_t> samples(bytes->size() / 2);
        std::memcpy(samples.data(), bytes->data(), bytes->size()); // little-endian like the host
        feed(samples.data(), samples.size());
        return;
    }
    if (micPage_ != 0 && page != micPage_) return;
    if (message.contains("error")) {
        hostLog("the microphone stopped on the page");
        interrupt("deviceLost");
    } else if (message.contains("done") && micOn_) {
        interrupt("deviceLost");
    }
}

void RecorderHost::interrupt(const std::string& reason) {
    micOn_ = false;
    micPage_ = 0;
    for (auto& [id, r] : recorders_) {
        if (r->state != "record") continue;
        if (r->writer) {
            try {
                r->writer->flush();
            } catch (const std::exception& e) {
                hostLog(std::string("recording ") + id + " could not be flushed: " + e.what());
            }
        }
        r->interrupted = true;
        setState(*r, "pause", reason);
    }
}

void RecorderHost::pageDisconnected(PageId page) {
    gonePages_.insert(page);
    if (micOn_ && (micPage_ == page || micPage_ == 0)) {
        hostLog("the page with the microphone went away; recording is interrupted");
        interrupt("interruption");
    }
}

void RecorderHost::pageConnected(PageId) {
    const bool waiting = std::any_of(recorders_.begin(), recorders_.end(),
                                     [](const auto& e) { return e.second->state == "pause" && e.second->interrupted; });
    if (!waiting || micOn_) return;
    ensureMicrophone()
        .then([this, alive = std::weak_ptr<bool>(alive_)](const json&) {
            if (!alive.lock()) return;
            for (auto& [id, r] : recorders_) {
                if (r->state == "pause" && r->interrupted) {
                    r->interrupted = false;
                    setState(*r, "record", "interruption");
                }
            }
        })
        .catchError([](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                hostLog(std::string("the microphone did not come back: ") + x.what());
            }
        })
        .ignore();
}

bool RecorderHost::microphoneNeeded() const {
    if (tapStarted_ && !tapPaused_) return true;
    return std::any_of(recorders_.begin(), recorders_.end(), [](const auto& e) { return e.second->state == "record"; });
}

Future<json> RecorderHost::ensureMicrophone() {
    micLinger_.cancel();
    if (micOn_) return Future<json>::value(nullptr);
    micWaiters_.emplace_back();
    Future<json> result = micWaiters_.back().future();
    if (micStarting_) return result;
    micStarting_ = true;
    const json args = {{"sampleRate", kRate}, {"autoGain", false}, {"echoCancel", false}, {"noiseSuppress", false}};
    device_.microphone("start", args)
        .then([this, alive = std::weak_ptr<bool>(alive_)](const json&) {
            if (!alive.lock()) return;
            micStarting_ = false;
            micOn_ = true;
            micPage_ = 0;
            auto waiters = std::move(micWaiters_);
            micWaiters_.clear();
            for (auto& w : waiters) w.complete(nullptr);
        })
        .catchError([this, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr e, const StackTrace& st) {
            if (!alive.lock()) return;
            micStarting_ = false;
            auto waiters = std::move(micWaiters_);
            micWaiters_.clear();
            for (auto& w : waiters) w.completeError(e, st);
        })
        .ignore();
    return result;
}

void RecorderHost::releaseMicrophoneSoon() {
    if (microphoneNeeded()) return;
    micLinger_.cancel();
    micLinger_ = Timer::run(microphoneLinger, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock() || microphoneNeeded() || !micOn_) return;
        micOn_ = false;
        micPage_ = 0;
        device_.microphone("stop", json::object()).ignore();
    });
}

Future<json> RecorderHost::tapCall(const std::string& method) {
    if (method == "start") {
        tapStarted_ = true;
        tapPaused_ = false;
        return ensureMicrophone().catchError([this](std::exception_ptr e) -> json {
            tapStarted_ = false;
            std::rethrow_exception(e);
        });
    }
    if (method == "pause") {
        tapPaused_ = true;
        releaseMicrophoneSoon();
        return Future<json>::value(nullptr);
    }
    if (method == "resume") {
        if (!tapStarted_) return Future<json>::value(nullptr);
        tapPaused_ = false;
        return ensureMicrophone();
    }
    if (method == "stop") {
        tapStarted_ = false;
        tapPaused_ = false;
        releaseMicrophoneSoon();
        return Future<json>::value(nullptr);
    }
    throw MethodNotImplemented("com.velmoro/live_pcm_tap", method);
}

} // namespace tess::host
