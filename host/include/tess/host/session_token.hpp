#pragma once

#include <string>
#include <string_view>

namespace tess::host {

// The secret that the device page's address carries: 128 random bits as 32 hex digits.
// A connection is served only when it presents it.
class SessionToken {
public:
    static SessionToken generate();
    // For tests and for a token handed down by a supervisor.
    explicit SessionToken(std::string value) : value_(std::move(value)) {}

    const std::string& value() const { return value_; }
    // Compares in time independent of where the texts differ.
    bool matches(std::string_view candidate) const;

private:
    std::string value_;
};

} // namespace tess::host
