/*
 * Connects App with a watch program that runs as its own process: it starts and stops that process
 * and takes in the recordings it sends. receive() checks a recording, moves it into the documents
 * folder and queues a notice in held_; flush() passes the notices on once App has reported
 * receiverReady. The two processes find each other through files in watchDir: phone.json holds the
 * host's address, and wristova.pid and panel.json describe the watch. publishAddress has to run
 * before switchOn, which passes the page port on to the watch.
 */
#include "tess/host/watch_link.hpp"

#include "tess/host/companion_programs.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"
#include "tess/host/page_hub.hpp"
#include "tess/host/shared_defaults.hpp"


#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tess::host {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kWatchChannel = "com.velmoro/watch_connectivity";

// Checks the form alone: 36 characters, hyphens at 8, 13, 18 and 23, hex digits of either case
// elsewhere. receive() puts the id into a file name, so this also keeps slashes and dots out of
// it.
bool isUuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

// Flushes a file or a folder to disk and throws if that fails. A folder needs its own sync, since
// a rename changes the folder and not the file's bytes.
void syncPath(const fs::path& p, bool directory) {
    const int fd = ::open(p.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + p.string() + " to sync it");
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot sync " + p.string());
}

// A missing, empty or half-written file gives nullopt, so switchOn can poll with it until the
// content is complete.
std::optional<json> readJsonFile(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// Signal 0 tests for the process without disturbing it. Pids are reused, so the command line must
// also contain "wristova"; zero and negative values are refused because kill would take them as
// process groups.
bool processAlive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    return text.find("wristova") != std::string::npos;
}

} // namespace

WatchLink::WatchLink(Options options, CallApp callApp) : options_(std::move(options)), callApp_(std::move(callApp)) {
    fs::create_directories(options_.watchDir);
}

// Ends the watch that switchOn last answered for, even if it was already running then. The wait is
// at most 40 times 50 ms, about 2 seconds.
WatchLink::~WatchLink() {
    if (switchedOn_ <= 0 || !processAlive(switchedOn_)) return;
    ::kill(switchedOn_, SIGTERM);
    // The watch writes its queue as it ends; give it a moment, then stop waiting.
    for (int i = 0; i < 40 && processAlive(switchedOn_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void WatchLink::registerWith(HostChannels& channels) {
    channels.add(kWatchChannel, [this](const std::string& method, const json&) -> Future<json> {
        if (method == "receiverReady") {
            receiverReady_ = true;
            // Recordings that arrived before App was listening go out now, oldest first.
            flush();
            return Future<json>::value(nullptr);
        }
        throw MethodNotImplemented(kWatchChannel, method);
    });
}

void WatchLink::attach(PageHub& hub) {
    hub.addPageChannel("tessivane/watch", [this](const std::string& method, const json&) -> Future<json> {
        if (method == "switchOn") return Future<json>::value(switchOn());
        if (method == "switchOff") {
            switchOff();
            return Future<json>::value(nullptr);
        }
        throw MethodNotImplemented("tessivane/watch", method);
    });
}

// The port is kept for the next switchOn; a watch that is already running keeps the one it was
// started with.
void WatchLink::publishAddress(std::uint16_t pagePort, const std::string& transferUrl, const std::string& token) {
    options_.pagePort = pagePort;
    SharedDefaults::writeAtomically(options_.watchDir / "phone.json", json{{"url", transferUrl}, {"token", token}}.dump());
}

// Builds the name under which a recording is kept. With 75 seconds and "Team call #3.wav" it is
// "watch_", the id, then "_75_Teamcall3.m4a". receive() finds repeats by the part up to the id, so
// the two must change together.
std::string WatchLink::storedName(const std::string& id, std::int64_t seconds, const std::string& fileName) {
    std::string stem = fs::path(fileName).stem().string();
    std::string safe;
    for (char c : stem)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') safe += c;
    if (safe.empty()) safe = "recording";
    return "watch_" + id + "_" + std::to_string(seconds) + "_" + safe.substr(0, 80) + ".m4a";
}

// Returns an HTTP status: 200 once the recording is kept, 400 for bad metadata, 507 if it could
// not be stored. With 400, and for a repeat, the received file is left where it is, so the caller
// has to deal with it.
int WatchLink::receive(const fs::path& received, const std::string& metadataText) {
    json metadata = json::parse(metadataText, nullptr, false);
    if (metadataText.size() > 8192 || !metadata.is_object()) return 400;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = metadata.find(key);
        if (it == metadata.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto id = text("recordingId");
    const auto fileName = text("fileName");
    if (!id || !isUuid(*id) || !fileName || !metadata.contains("durationSeconds") || !metadata["durationSeconds"].is_number_integer())
        return 400;
    const std::int64_t seconds = metadata["durationSeconds"].get<std::int64_t>();
    json args{{"recordingId", *id}, {"durationSeconds", seconds}};
    // Model and battery level are extras: with a wrong type they are left out and the recording is
    // still taken.
    if (auto m = text("watchModel")) args["watchModel"] = *m;
    if (metadata.contains("batteryLevel") && metadata["batteryLevel"].is_number()) args["batteryLevel"] = metadata["batteryLevel"];

    // A recording sent again (its answer was lost) that App has not taken yet is kept once.
    const std::string prefix = "watch_" + *id + "_";
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the recording is treated as new.
    for (const auto& entry : fs::directory_iterator(options_.documentsDir, ec)) {
        const std::string name = entry.path().filename().string();
        // The id alone decides, so a repeat with another title or duration still counts as the
        // same recording. App is told again, with the path of the copy already kept.
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".m4a") {
            args["path"] = entry.path().string();
            deliver(args);
            return 200;
        }
    }
    const fs::path target = options_.documentsDir / storedName(*id, seconds, *fileName);
    try {
        // Durable before the watch hears it was kept: the bytes, then the name in the folder.
        syncPath(received, false);
        // A rename works only within one file system; across two it throws and ends in the 507
        // below.
        fs::rename(received, target);
        syncPath(options_.documentsDir, true);
    } catch (const std::exception& e) {
        hostLog(std::string("a watch recording was not kept: ") + e.what());
        // This notice goes straight to App and is not held for receiverReady, unlike that of a
        // kept recording.
        json failed{{"recordingId", *id}, {"reason", "durable_store_failed"}, {"error", e.what()}, {"durationSeconds", seconds}};
        if (args.contains("batteryLevel")) failed["batteryLevel"] = args["batteryLevel"];
        if (callApp_) callApp_(kWatchChannel, "onWatchDeliveryFailed", failed).catchError([](std::exception_ptr) { return json(nullptr); }).ignore();
        return 507;
    }
    args["path"] = target.string();
    deliver(args);
    return 200;
}

// Goes through the queue even when App is ready, so the notices keep their order.
void WatchLink::deliver(json args) {
    held_.push_back(std::move(args));
    flush();
}

void WatchLink::flush() {
    if (!receiverReady_ || !callApp_) return;
    while (!held_.empty()) {
        // Taken off the queue before the call, so a flush started from within it cannot send the
        // same notice twice. A failed notice is not queued again.
        json args = std::move(held_.front());
        held_.pop_front();
        // A call App does not finish leaves the file for its scan.
        callApp_(kWatchChannel, "onWatchRecordingReceived", args)
            .catchError([](std::exception_ptr e) {
                hostLog("App did not take a watch recording: " + exceptionMessage(e));
                return json(nullptr);
            })
            .ignore();
    }
}

// Returns the watch's panel data, and starts the watch first if it is not running. It blocks its
// caller while it polls, for about 5 seconds at most, before it gives up with "unavailable".
json WatchLink::switchOn() {
    if (options_.watchProgram.empty()) throw HostError("unavailable", "This host has no watch program");
    const fs::path pidFile = options_.watchDir / "wristova.pid";
    const fs::path panelFile = options_.watchDir / "panel.json";
    pid_t pid = 0;
    // Without a readable pid file, pid stays 0, which processAlive refuses, so a new watch is
    // started.
    if (auto p = readJsonFile(pidFile); p && p->is_number_integer()) pid = p->get<pid_t>();
    if (!processAlive(pid)) {
        // An old panel file would satisfy the loop below at once and return the address of a watch
        // that is gone.
        fs::remove(panelFile);
        // The watch is its own device: it outlives the phone's host, in a session of its own.
        pid = ::fork();
        if (pid < 0) throw HostError("unavailable", "cannot start the watch");
        if (pid == 0) {
            ::setsid();
            // The first child exits at once and the second becomes the watch. It is then no longer
            // the host's child, so the host need not collect it when it ends.
            if (::fork() != 0) ::_exit(0);
            const std::string program = options_.watchProgram.string();
            const std::string data = options_.watchDir.string();
            const std::string port = std::to_string(options_.pagePort);
            const int null = ::open("/dev/null", O_RDWR);
            const std::string logFile = (options_.watchDir / "wristova.log").string();
            const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (null >= 0) ::dup2(null, 0);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            // Nothing of the host's stays open in the watch: its sockets would keep pages and
            // peers connected to a host that is gone.
            ::close_range(3, ~0U, 0);
            ::execl(program.c_str(), program.c_str(), "--data", data.c_str(), "--page-port", port.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Collects the first child, which would otherwise remain as a zombie; the wait is short
        // because it exits straight after its fork.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // The program writes its panel's address once it listens.
    for (int i = 0; i < 100; ++i) {
        if (auto panel = readJsonFile(panelFile); panel && panel->is_object() && panel->contains("port")) {
            // Read from the file, because fork returned the pid of the first child, which has
            // already exited.
            if (auto p = readJsonFile(pidFile); p && p->is_number_integer()) switchedOn_ = p->get<pid_t>();
            json answer = *panel;
            // The watch face's complication, as its extension renders it.
            if (!options_.complicationProgram.empty()) {
                // The complication is an extra: if it fails, the answer goes out without it and
                // the watch still counts as started.
                try {
                    answer["complication"] = runCompanionNow(options_.complicationProgram.string(), {"--family", "accessoryRectangular"});
                } catch (const std::exception& e) {
                    hostLog(std::string("the complication did not render: ") + e.what());
                }
            }
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw HostError("unavailable", "the watch did not start");
}

// Works from the pid file, so it also stops a watch that an earlier host started. It sends the
// signal and does not wait for the end.
void WatchLink::switchOff() {
    if (auto p = readJsonFile(options_.watchDir / "wristova.pid"); p && p->is_number_integer()) {
        const pid_t pid = p->get<pid_t>();
        if (processAlive(pid)) ::kill(pid, SIGTERM);
        // Cleared so that the destructor does not signal this watch again or wait for it.
        if (pid == switchedOn_) switchedOn_ = 0;
    }
}

} // namespace tess::host
