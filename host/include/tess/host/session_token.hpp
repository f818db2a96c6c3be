#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tess::host {

// The secret that the device page's address carries: 128 random bits as 32 hex digits.
// A connection is served only when it presents it.
class SessionToken {
public:
    static SessionToken generate();
    // The token kept in `file` (readable by the owner only), or a new one written there: an open
    // device page reconnects to a restarted host with the address it already has. A file that is
    // not a token, or that others may read, is replaced.
    static SessionToken loadOrCreate(const std::filesystem::path& file);
    // For tests and for a token handed down by a supervisor.
    explicit SessionToken(std::string value) : value_(std::move(value)) {}

    const std::string& value() const { return value_; }
    // Compares in time independent of where the texts differ.
    bool matches(std::string_view candidate) const;

private:
    std::string value_;
};

} // namespace tess::host
