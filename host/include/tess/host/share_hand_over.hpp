#pragma once
// The host's side of the share extension: the device page's "Share to Tessivane" runs the
// extension program on what was dropped; the manifest it leaves in the app group's container is
// read here (only files inside the container are passed on) and handed to App as the share
// reader's deliveries ("tessivane/share_intake": "getInitialMedia", "reset"; deliveries on
// "tessivane/share_intake/deliveries"). A manifest written from a shell is picked up too.
// The page's "Open with Tessivane" puts the file into the documents folder's "Inbox" and calls App
// on "com.dozireri.velmoro/open_with" by what the file holds.

#include <tess/runtime/future.hpp>
#include <tess/runtime/timer.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tess::host {

class HostChannels;
class PageHub;

// The manifest's entries that may reach App: entries whose "path" names a file inside
// `container` (a "file://" address or a plain path; links and texts pass as they are), each with
// the six manifest keys type-checked; anything else is dropped and logged.
nlohmann::json confinedManifest(const std::filesystem::path& container, const nlohmann::json& manifest);

// Handoff ("com.velmoro/handoff"): the activity App advertises is kept and shown on the device
// page, whose "Continue on the web" opens the activity's web address.
void addHandoffChannel(HostChannels& channels, PageHub& hub);

class ShareHandOver {
public:
    using Deliver = std::function<void(const std::string& channel, const nlohmann::json& event)>;
    using CallApp =
        std::function<Future<nlohmann::json>(const std::string& channel, const std::string& method, const nlohmann::json& args)>;
    ShareHandOver(std::filesystem::path container, std::filesystem::path extensionProgram,
                  std::filesystem::path uploadDir, Deliver deliver, CallApp callApp);

    void registerWith(HostChannels& channels);
    void attach(PageHub& hub);

    // The manifest waiting in the container, confined; none when there is none.
    std::optional<nlohmann::json> readManifest() const;
    // Looks for a new manifest; delivers it once.
    void poll();

private:
    Future<nlohmann::json> share(const nlohmann::json& args);
    Future<nlohmann::json> openWith(const nlohmann::json& args);

    std::filesystem::path container_, program_, uploadDir_;
    Deliver deliver_;
    CallApp callApp_;
    std::optional<std::filesystem::file_time_type> delivered_;
    std::optional<Timer> watch_;
};

} // namespace tess::host
