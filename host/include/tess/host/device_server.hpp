#pragma once

#include "tess/host/session_token.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tess::host {

using PageId = std::uint64_t;

// The name POST /upload stores a page's file under: the last component of the name the page
// sent, when it is a usable file name (not empty, ".", "..", over 255 bytes or with control
// characters); none otherwise.
std::optional<std::string> uploadName(const std::string& raw);

// The file an uploaded file's name (as /upload answered it) names in `uploadDir`: a regular file
// directly inside it, not a link. None for anything else: a folder (the upload folder itself for
// "", "." or ".."), a path, a link, a missing file.
std::optional<std::filesystem::path> uploadedFile(const std::filesystem::path& uploadDir, const std::string& name);

// HTTP and WebSocket on 127.0.0.1 for the device pages. Serves the page's files, the folders
// mounted under their prefixes, file uploads, and the WebSocket at "/ws?token=<session token>". Runs on the
// caller's io_context; every call and every callback happens on that context's thread.
class DeviceServer {
public:
    struct Mount {
        std::string prefix;        // "/files/"
        std::filesystem::path dir; // the folder served below it
        bool needsToken = true;    // the session token as ?token=, or the cookie on the page's own requests
        // Files others chose (uploads, imports): served so that none runs as a page of this origin
        // (`Content-Security-Policy: sandbox`, active types as attachments, never sniffed).
        bool sandboxed = false;
    };

    struct Options {
        std::uint16_t port = 0; // 0 picks a free one
        std::filesystem::path webRoot;
        std::vector<Mount> mounts;
        // POST /upload?token=T&name=N stores the body here under N (never replacing a file);
        // no uploads when empty.
        std::filesystem::path uploadDir;
        std::uint64_t maxUploadBytes = 4ull << 30;
        // POST /watch/transfer?token=T: a file the watch sends with its metadata (the JSON text of the
        // header "X-Transfer-Metadata"). The body is stored in `uploadDir` first, then handed over;
        // the answer's status is what this returns (200: the file is kept). The received file is
        // removed afterwards unless this moved it. Not served when empty.
        std::function<int(const std::filesystem::path& received, const std::string& metadata)> watchTransfer;
        std::size_t maxMessageBytes = 8u << 20; // larger page messages close that page's socket
        std::size_t maxQueuedBytes = 64u << 20; // a page that stops reading is dropped
        // Pages served by these other ports of this machine may open the WebSocket too (a panel of
        // another program drawn on the device page).
        std::vector<std::uint16_t> trustedPagePorts;
        // Open HTTP connections; 0 sets it below the process's descriptor limit.
        std::size_t maxConnections = 0;
    };

    // What the server reports. Messages are JSON objects with a text "type"; anything else
    // a page sends is logged and dropped before it gets here.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void pageConnected(PageId page) = 0;
        virtual void pageMessage(PageId page, nlohmann::json message) = 0;
        virtual void pageDisconnected(PageId page) = 0;
    };

    DeviceServer(boost::asio::io_context& io, SessionToken token, Options options, Listener& listener);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Binds 127.0.0.1 and starts accepting; throws std::system_error when the port is taken.
    void start();
    // Closes the listening socket and every page; no callbacks follow.
    void stop();

    std::uint16_t port() const;
    // The page's address with the session token.
    std::string pageUrl() const;
    const SessionToken& token() const;

    // Queues a text message for one page, or for every page (one shared copy).
    void send(PageId page, std::string text);
    void sendToAll(std::string text);
    void close(PageId page);
    std::vector<PageId> pages() const;

    struct Core; // the server's state, shared with its sessions

private:
    std::shared_ptr<Core> core_;
};

} // namespace tess::host
