#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tess::host {

// A failure of a host service, as App sees it: the bridge answers it as a platform error
// with the same code, message and details.
class HostError : public std::runtime_error {
public:
    HostError(std::string code, const std::string& message,
              nlohmann::json details = nullptr)
        : std::runtime_error(message), code_(std::move(code)), details_(std::move(details)) {}

    const std::string& code() const { return code_; }
    const nlohmann::json& details() const { return details_; }

private:
    std::string code_;
    nlohmann::json details_;
};

} // namespace tess::host
