#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tess::host {

// What the call-state probe reports. The device panel sets it; nothing on this machine places
// phone calls, so both start false.
struct CallState {
    bool callActive = false;
    bool otherAudio = false;

    nlohmann::json toJson() const { return {{"callActive", callActive}, {"otherAudio", otherAudio}}; }
};

// The store's country code the storefront channel answers ("US" unless configured).
struct Storefront {
    std::string countryCode = "US";
};

} // namespace tess::host
