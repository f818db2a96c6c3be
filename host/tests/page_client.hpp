#pragma once

// A device page as the tests see it: a WebSocket client of the device server whose reads time
// out after five seconds. The WebSocket code stays in page_client.cpp so that the tests using it
// compile without it.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace tess::host::testing {

class PageClient {
public:
    // Connects to 127.0.0.1:port and opens the WebSocket at `target` (e.g. "/ws?token=…").
    PageClient(std::uint16_t port, const std::string& target);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    void send(const nlohmann::json& message);
    // The next message; throws boost::system::system_error when the server closes or the read
    // times out.
    nlohmann::json receive();
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tess::host::testing
