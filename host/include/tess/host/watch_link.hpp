#pragma once
// The phone's side of the watch: the watch program runs beside the device page (started when the
// page switches the watch on), and the recordings it sends arrive here. Each one is made durable in
// App's documents as "watch_<id>_<seconds>_<name>.m4a" before the watch hears that it was kept;
// App then hears of it on "com.velmoro/watch_connectivity" ("onWatchRecordingReceived"), once its
// receiver said it is ready.

#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tess::host {

class HostChannels;
class PageHub;

class WatchLink {
public:
    using CallApp =
        std::function<Future<nlohmann::json>(const std::string& channel, const std::string& method, const nlohmann::json& args)>;
    struct Options {
        std::filesystem::path documentsDir;
        std::filesystem::path watchDir;     // the watch's own data folder
        std::filesystem::path watchProgram; // empty: the watch is not offered
        std::uint16_t pagePort = 0;         // pages of this port may open the watch's panel
        std::filesystem::path complicationProgram; // the watch face's complication
    };
    WatchLink(Options options, CallApp callApp);
    // Ends the watch program this host switched on: it does not outlive the host that started it.
    ~WatchLink();

    void registerWith(HostChannels& channels);
    void attach(PageHub& hub);
    // Where the watch sends its transfers; written once the host listens.
    void publishAddress(std::uint16_t pagePort, const std::string& transferUrl, const std::string& token);

    // A transfer from the watch: `received` holds its bytes. Answers the HTTP status (200: kept).
    int receive(const std::filesystem::path& received, const std::string& metadataText);

    // The stored name for a recording: "watch_<id>_<seconds>_<stem>.m4a".
    static std::string storedName(const std::string& id, std::int64_t seconds, const std::string& fileName);

    // The watch program's panel address, starting the program when it does not run.
    nlohmann::json switchOn();
    void switchOff();

private:
    void deliver(nlohmann::json args);
    void flush();

    Options options_;
    CallApp callApp_;
    bool receiverReady_ = false;
    pid_t switchedOn_ = 0; // the watch program this host started or took over, if any
    std::deque<nlohmann::json> held_;
};

} // namespace tess::host
