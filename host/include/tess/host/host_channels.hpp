#pragma once

#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::host {

class BackgroundTasks;
struct CallState;
struct Storefront;

// Thrown by a host channel for a method it does not have; App sees a missing implementation.
struct MethodNotImplemented : std::runtime_error {
    MethodNotImplemented(const std::string& channel, const std::string& method)
        : std::runtime_error("No implementation found for method " + method + " on channel " + channel) {}
    explicit MethodNotImplemented(const std::string& message) : std::runtime_error(message) {}
};

// The platform channels the host answers in C++. A handler fails its future with HostError
// (a platform error for App) or MethodNotImplemented.
class HostChannels {
public:
    using Handler = std::function<Future<nlohmann::json>(const std::string& method, const nlohmann::json& args)>;

    void add(std::string channel, Handler handler);
    const Handler* find(const std::string& channel) const;
    // Calls the channel's handler; a handler that throws gives a failed future.
    Future<nlohmann::json> call(const std::string& channel, const std::string& method, const nlohmann::json& args) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// Host channels of App's platform interfaces that this host does not answer yet: calls on them
// fail as a missing implementation instead of going to the device page.
const std::vector<std::string>& laterHostChannels();

// "com.velmoro/audio_merger" and "com.velmoro/audio_extractor"; the FFmpeg work runs on worker
// threads and completes on the loop. The extractor reads and writes only files inside
// `documentsDir` (HostError "INVALID_ARGUMENTS" for any other path).
void addAudioChannels(HostChannels& channels, const std::filesystem::path& documentsDir);
// "com.velmoro/background_task" (App's side: begin, end, remaining time) and
// "com.velmoro/call_state_probe".
void addRecordingServiceChannels(HostChannels& channels, BackgroundTasks& tasks, const CallState& callState);
// "tessivane/player": the host answers "fileUrl" {"path"} with an address of the page server
// under which the page's player reads that file (`filesAddress` turns a path relative to the
// documents folder into that address); only files inside the documents folder are served
// (HostError "invalid-argument" otherwise, "not-found" for a missing file). The other methods go
// to the page through `toPage`.
using PageCallFn = std::function<Future<nlohmann::json>(const std::string& channel, const std::string& method,
                                                        const nlohmann::json& args)>;
void addPlayerChannel(HostChannels& channels, const std::filesystem::path& documentsDir,
                      std::function<std::string(const std::string& relativePath)> filesAddress, PageCallFn toPage);
// The path `relative` as an URL path: every byte but unreserved characters and "/" percent-encoded.
std::string encodeUrlPath(const std::string& relative);

// "com.velmoro/storefront".
void addStorefrontChannel(HostChannels& channels, const Storefront& storefront);

} // namespace tess::host
