// The Beast code of the host: HTTP for the page's files and the WebSocket of the device pages.

#include "tess/host/device_server.hpp"

#include <algorithm>

#include "tess/host/host_log.hpp"
#include "tess/host/static_files.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <tess/runtime/json_input.hpp>
#include <tess/runtime/served_files.hpp>
#include <tess/runtime/uri.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace tess::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;

namespace {
constexpr const char* kCookieName = "tess_token";
// Declared ahead because the page map in Core holds shared pointers to it.
class WsSession;
} // namespace

// Keeps what follows the last slash or backslash, so a full path from either kind of system is cut
// to its file name: "C:\docs\a.txt" becomes "a.txt". A name ending in a separator, such as
// "docs/", leaves nothing and gives nullopt.
std::optional<std::string> uploadName(const std::string& raw) {
    const size_t cut = raw.find_last_of("/\\");
    std::string name = cut == std::string::npos ? raw : raw.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return std::nullopt;
    // Read as unsigned char so that the bytes of UTF-8 names, 0x80 and up, are not negative and
    // taken for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return name;
}

// A name counts only if uploadName returns it unchanged: "a/b.txt" would be cut to "b.txt",
// differs, and is refused. A missing file gives nullopt as well, because the error_code overload
// reports it as a file type and does not throw.
std::optional<std::filesystem::path> uploadedFile(const std::filesystem::path& uploadDir, const std::string& name) {
    // Only a name /upload could have stored: one component, no separator, not "", "." or "..".
    if (uploadName(name) != name) return std::nullopt;
    std::filesystem::path file = uploadDir / name;
    std::error_code ec;
    // symlink_status: a link is not followed out of the folder.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return std::nullopt;
    return file;
}

// State shared by the server, its HTTP connections and its pages. Sessions hold a shared_ptr to
// it, so it outlives the DeviceServer while handlers are still pending. The page map points back
// at the WebSocket sessions, and that cycle is broken when a page finishes or the server stops. No
// lock guards any of this, so calls into the server belong on the thread that runs the io_context.
struct DeviceServer::Core : std::enable_shared_from_this<DeviceServer::Core> {
    Core(net::io_context& io, SessionToken t, Options o, Listener& l)
        : io(io), token(std::move(t)), options(std::move(o)), listener(&l), acceptor(io) {}

    net::io_context& io;
    SessionToken token;
    Options options;
    Listener* listener; // null once stopped
    tcp::acceptor acceptor;
    std::map<PageId, std::shared_ptr<WsSession>> pages;
    PageId nextPage = 1;
    // The port really bound, filled in by start(). Origin checks compare against this and not
    // against options.port, which may be 0.
    std::uint16_t port = 0;
    // Open HTTP connections, capped below the descriptor limit; at the cap the one that has waited
    // longest for a request head is closed, so idle connections cannot lock the page out.
    std::size_t connections = 0;
    // Its initializer reads options, so options has to stay declared above it.
    std::size_t maxConnections = options.maxConnections ? options.maxConnections : connectionCap();
    std::uint64_t nextTicket = 0;
    // Keyed by tickets that only grow, so begin() is the connection that has waited longest. A
    // session is listed only while it waits for a request head, so one that is being answered is
    // not picked.
    std::map<std::uint64_t, std::function<void()>> waiting; // oldest first
    boost::asio::steady_timer backOff{io};

    void accept();
    // The callback is moved out and its entry erased before it runs, so the map is already
    // consistent when the socket closes. Returns false when no connection is waiting for a head.
    bool shedIdlest() {
        if (waiting.empty()) return false;
        auto close = std::move(waiting.begin()->second);
        waiting.erase(waiting.begin());
        close();
        return true;
    }
    // Leaves a quarter of the descriptor limit, at most 256, for files, pages and the rest of the
    // process. A limit of 1024 gives 768, and 256 gives 192. The result stays between 16 and
    // 65536, and 1024 is assumed when the limit cannot be read.
    static std::size_t connectionCap() {
        rlimit limit{};
        const std::size_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::size_t(limit.rlim_cur) : 1024;
        return std::max<std::size_t>(16, std::min<std::size_t>(files - std::min<std::size_t>(files / 4, 256), 1u << 16));
    }
};

namespace {

using Core = DeviceServer::Core;

// One WebSocket page. After the handshake it registers itself in the page map and then keeps one
// read pending, passing complete JSON messages to the listener. Outgoing texts go through a queue
// that is written one at a time. Pending handlers hold a shared_ptr to the session, so it stays
// alive until the last of them has run, even after it has left the map.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, std::shared_ptr<Core> core) : ws_(std::move(socket)), core_(std::move(core)) {}

    void accept(http::request<http::empty_body> request) {
        // The WebSocket stream keeps its own timeouts, set below, and the timer of the TCP stream
        // must be off so that the two do not interfere.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(30);
        timeouts.idle_timeout = std::chrono::seconds(60); // pings at half of it find dead pages
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(0); // no limit here: read() drops messages over the limit itself
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    // Queues a text and starts writing only if nothing is in flight, since the stream allows one
    // write at a time; otherwise onWrite picks it up. The shared pointer lets one text serve many
    // pages without copies.
    void send(std::shared_ptr<const std::string> text) {
        if (!open_) return;
        // Counted before the check, and the text being written counts until onWrite removes it.
        // The text that crosses the limit is not queued: the page is closed instead, so a page
        // that stops reading cannot make memory grow without bound.
        queuedBytes_ += text->size();
        if (queuedBytes_ > core_->options.maxQueuedBytes) {
            hostLog("page " + std::to_string(id_) + " is not reading its messages; closing it");
            close();
            return;
        }
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) writeNext();
    }

    void close() {
        if (!open_) return;
        // Runs before the closing handshake, so the listener hears of the end at once and does not
        // depend on the page answering.
        finish();
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
    }

    void abort() { // on stop: no callbacks, no handshake
        // Cleared first, so the read that fails when the socket closes finds finish() with nothing
        // to do and the listener is not called.
        open_ = false;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    void onAccept(beast::error_code ec) {
        if (ec || !core_->listener) return;
        // The id, the open flag and the map entry are all set before pageConnected, so the
        // listener can already send to this page from inside that call.
        id_ = core_->nextPage++;
        open_ = true;
        core_->pages[id_] = shared_from_this();
        core_->listener->pageConnected(id_);
        read();
    }

    // Reads a message piece by piece so that one over the limit can be skipped to its end and
    // dropped while the page stays connected.
    void read() {
        ws_.async_read_some(buffer_, kReadChunk, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onRead(ec);
        });
    }

    // Handles one piece of a message. Pieces gather in buffer_ until the message is complete; then
    // it is dropped with a log line or parsed and handed on, and the next read starts. A bad
    // message does not end the connection, only a stream error does.
    void onRead(beast::error_code ec) {
        if (ec) {
            finish();
            return;
        }
        if (!open_) return;
        // Checked after every piece, so the buffer holds at most the limit plus about one chunk.
        // Once a message goes over, its bytes are thrown away, and oversized_ remembers that until
        // the last piece, when the remaining buffer may look like a small, valid message.
        if (buffer_.size() > core_->options.maxMessageBytes) {
            oversized_ = true;
            buffer_.consume(buffer_.size());
        }
        if (!ws_.is_message_done()) return read();
        if (oversized_) {
            hostLog("page " + std::to_string(id_) + " sent a message over " +
                    std::to_string(core_->options.maxMessageBytes) + " bytes; dropped");
            oversized_ = false;
        } else if (!ws_.got_text()) {
            hostLog("page " + std::to_string(id_) + " sent a binary message; dropped");
        } else {
            const auto data = buffer_.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            json message = parseJsonInput(text);
            // The text view points into the buffer, so this has to follow the parse. The parsed
            // message owns its data, and the buffer is empty before the listener runs.
            buffer_.consume(buffer_.size());
            if (message.is_discarded()) {
                hostLog("page " + std::to_string(id_) + " sent malformed JSON; dropped");
            } else if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
                hostLog("page " + std::to_string(id_) + " sent a message without a type; dropped");
            } else if (core_->listener) {
                core_->listener->pageMessage(id_, std::move(message));
            }
        }
        buffer_.consume(buffer_.size());
        // The listener may have closed this page while handling the message.
        if (open_) read();
    }

    // The text stays at the front of the queue until onWrite, because the pending write refers to
    // its bytes.
    void writeNext() {
        ws_.text(true);
        ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onWrite(ec);
        });
    }

    void onWrite(beast::error_code ec) {
        if (queue_.empty()) return;
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        // After a failed write the remaining texts cannot be delivered, so they are dropped and
        // the page is reported as gone.
        if (ec) {
            queue_.clear();
            finish();
            return;
        }
        if (!queue_.empty()) writeNext();
    }

    // The page is gone for the listener: once, whatever ended it.
    void finish() {
        // Reads, writes and close() can each end up here for the same page. The flag lets the
        // first one through and makes the others do nothing, which also covers sessions that never
        // completed the handshake.
        if (!open_) return;
        open_ = false;
        core_->pages.erase(id_);
        if (core_->listener) core_->listener->pageDisconnected(id_);
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Core> core_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    PageId id_ = 0;
    bool open_ = false;
    bool oversized_ = false;
    static constexpr std::size_t kReadChunk = 64 * 1024;
};

using Request = http::request<http::empty_body>;

// One HTTP connection, which may carry several requests. Control goes from read() to onHeader(),
// then to startUpload() and onUpload() for the two upload paths or to onRequest() for everything
// else, and on to a reply and write(), which starts the next read() or closes. Nothing but the
// pending handler owns the session: a handler that returns without starting another operation
// destroys it and so closes the connection.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, std::shared_ptr<Core> core) : stream_(std::move(socket)), core_(std::move(core)) {
        ++core_->connections;
    }
    ~HttpSession() {
        stopWaiting();
        --core_->connections;
    }

    void run() { read(); }

private:
    void read() {
        // A parser serves a single message, so each request on the connection gets a new one.
        // buffer_ is kept, since it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        // An upload's length is checked against its own limit once the header is read; the
        // parser's default (1 MiB) would refuse it while reading the header.
        parser_->body_limit(core_->options.maxUploadBytes);
        // Ten seconds for a complete head. The wait between two requests on a kept connection
        // counts too, so an idle one is closed after that time.
        stream_.expires_after(std::chrono::seconds(10));
        ticket_ = ++core_->nextTicket;
        // The map belongs to Core, so a strong pointer here would let Core keep the session alive.
        // Closing the socket makes the pending header read fail, and the session then goes away
        // through onHeader.
        core_->waiting.emplace(ticket_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                beast::error_code ec;
                self->stream_.socket().close(ec);
            }
        });
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->stopWaiting();
            self->onHeader(ec);
        });
    }

    void stopWaiting() {
        // Zero means not waiting, and tickets start at 1. The exchange makes a second call, such
        // as the one from the destructor, do nothing; a ticket already removed by shedIdlest() is
        // simply not found.
        if (ticket_) core_->waiting.erase(std::exchange(ticket_, 0));
    }

    // The token in the address (the page, the companions), or the cookie on a request of the device
    // page itself. Cookies do not tell ports apart: every page served from this machine, on any
    // port, sends the cookie with its requests here, so it counts only where the browser says the
    // request comes from this server's own origin, or from the user's own navigation.
    bool tokenOk(const Request& req) const {
        const std::string_view target(req.target().data(), req.target().size());
        if (auto q = queryParameter(target, "token"); q && core_->token.matches(*q)) return true;
        auto cookie = req.find(http::field::cookie);
        if (cookie == req.end()) return false;
        auto c = cookieValue(std::string_view(cookie->value().data(), cookie->value().size()), kCookieName);
        if (!c || !core_->token.matches(*c)) return false;
        if (!fromThisOrigin(req)) {
            hostLog("refused the page's cookie on a request from another origin");
            return false;
        }
        return true;
    }

    // Both headers must pass when both are present. A page on another port of this machine sends
    // "same-site", which is refused. A plain navigation sends "none" and usually no Origin, which
    // is accepted. Without Sec-Fetch-Site the Origin alone decides, and it must be a loopback
    // address with this server's port.
    bool fromThisOrigin(const Request& req) const {
        const auto site = req.find("Sec-Fetch-Site");
        if (site != req.end() && site->value() != "same-origin" && site->value() != "none") return false;
        const auto origin = req.find(http::field::origin);
        if (origin == req.end()) return site != req.end(); // a browser that says neither is not trusted
        const auto url = parseHttpUrl(std::string_view(origin->value().data(), origin->value().size()));
        return url && isLoopbackAuthority(url->host) && url->target == "/" && url->port == core_->port;
    }

    void onHeader(beast::error_code ec) {
        // The client closed the connection between requests, which is the normal end of a kept
        // connection.
        if (ec == http::error::end_of_stream) {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            return;
        }
        if (ec == http::error::body_limit && core_->listener) {
            // A declared length over the upload limit.
            Request refused;
            refused.version(parser_->get().version());
            refused.keep_alive(false);
            hostLog("refused an upload over " + std::to_string(core_->options.maxUploadBytes) + " bytes");
            return replyText(refused, http::status::payload_too_large, "The file is too large\n");
        }
        if (ec || !core_->listener) return;
        const Request& head = parser_->get();
        const std::string_view target(head.target().data(), head.target().size());
        const std::string_view path = target.substr(0, target.find_first_of("?#"));
        // Only requests that name this machine, and sockets opened by a page of this server: a page of
        // another site whose name was pointed here (DNS rebinding) names its own host.
        if (!namesThisMachine(head)) {
            Request refused;
            refused.version(head.version());
            refused.keep_alive(false);
            hostLog("refused a request for another host");
            return replyText(refused, http::status::forbidden, "This server answers only to this machine.\n");
        }
        // Uploads branch off before any body is read, because the parser used so far accepts none
        // and would fail with unexpected_body.
        if (head.method() == http::verb::post && path == "/upload") return startUpload();
        if (head.method() == http::verb::post && path == "/watch/transfer") return startUpload(true);
        // Everything else has no body.
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code e, std::size_t) { self->onRequest(e); });
    }

    bool namesThisMachine(const Request& head) const {
        const auto host = head[http::field::host];
        if (!isLoopbackAuthority(std::string_view(host.data(), host.size()))) return false;
        const auto origin = head.find(http::field::origin);
        // The Origin is checked here only for WebSocket upgrades. One without an Origin, as from a
        // client that is not a browser, passes this test but still needs the token in onRequest().
        // With an Origin, it must be a loopback page on this server's port or on one of
        // trustedPagePorts.
        if (!websocket::is_upgrade(head) || origin == head.end()) return true;
        const auto url = parseHttpUrl(std::string_view(origin->value().data(), origin->value().size()));
        if (!url || !isLoopbackAuthority(url->host) || url->target != "/") return false;
        const auto& trusted = core_->options.trustedPagePorts;
        return url->port == core_->port || std::find(trusted.begin(), trusted.end(), url->port) != trusted.end();
    }

    void onRequest(beast::error_code ec) {
        if (ec == http::error::unexpected_body) {
            auto req = parser_->release();
            req.keep_alive(false);
            return replyText(req, http::status::payload_too_large, "Unexpected body\n");
        }
        if (ec || !core_->listener) return;
        Request req = parser_->release();
        // Both views point into req, so they must not be used once req is moved into the WebSocket
        // session.
        const std::string_view target(req.target().data(), req.target().size());
        const std::string_view path = target.substr(0, target.find_first_of("?#"));

        if (websocket::is_upgrade(req)) {
            if (path != "/ws") return replyText(req, http::status::not_found, "Not found\n");
            // A socket needs the token in its address; the cookie is not considered here.
            const auto token = queryParameter(target, "token");
            if (!token || !core_->token.matches(*token)) {
                hostLog("refused a page connection without the session token");
                return replyText(req, http::status::forbidden, "This address needs the session token.\n");
            }
            stream_.expires_never();
            // The socket leaves this session, which ends when this handler returns. The connection
            // count drops with it, so open pages do not count against maxConnections.
            std::make_shared<WsSession>(stream_.release_socket(), core_)->accept(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return replyText(req, http::status::method_not_allowed, "Method not allowed\n");
        if (path == "/ws") return replyText(req, http::status::bad_request, "WebSocket only\n");

        // The first mount whose prefix matches answers, so a longer prefix must be listed before a
        // shorter one that it starts with.
        for (const DeviceServer::Mount& mount : core_->options.mounts) {
            if (path.substr(0, mount.prefix.size()) != mount.prefix) continue;
            if (mount.needsToken && !tokenOk(req)) return replyText(req, http::status::forbidden, "Forbidden\n");
            // Starts at the last character of the prefix to keep the leading slash: with prefix
            // "/files/" the target "/files/a.txt" becomes "/a.txt". A prefix therefore has to end
            // in a slash and must not be empty.
            return replyFile(req, resolveStaticFile(mount.dir, target.substr(mount.prefix.size() - 1)), false,
                             mount.sandboxed);
        }
        // Files under the web root are served without the token. It only decides whether the index
        // page also sets the cookie that later requests carry.
        const bool setCookie = (path == "/" || path == "/index.html") && tokenOk(req);
        replyFile(req, resolveStaticFile(core_->options.webRoot, target), setCookie);
    }

    // POST /upload?token=T&name=N: the body becomes a new file in the upload folder.
    void startUpload(bool fromWatch = false) {
        // A copy, not a reference: the parser is moved from further down, while the replies after
        // that still need the head and target still points into it.
        Request head = parser_->get();
        head.keep_alive(false); // the body may be left unread
        const std::string_view target(head.target().data(), head.target().size());
        // Watch transfers need the upload folder too, since their body is stored there before the
        // callback sees it.
        if (core_->options.uploadDir.empty() || (fromWatch && !core_->options.watchTransfer))
            return replyText(head, http::status::not_found, "Not found\n");
        if (!tokenOk(head)) return replyText(head, http::status::unauthorized, "This address needs the session token.\n");
        std::optional<std::string> name;
        if (fromWatch) {
            auto metadata = head.find("X-Transfer-Metadata");
            if (metadata == head.end()) return replyText(head, http::status::bad_request, "The transfer needs its metadata.\n");
            transferMetadata_ = std::string(metadata->value().data(), metadata->value().size());
            // Only fills name so that the check below passes; a watch transfer is not stored under
            // it.
            name = "watch-transfer";
        } else {
            name = uploadName(queryParameter(target, "name").value_or(""));
        }
        if (!name) return replyText(head, http::status::bad_request, "The upload needs a file name.\n");
        fromWatch_ = fromWatch;

        // The header is already read: its length is checked here, chunked bodies by the parser.
        if (const auto length = parser_->content_length(); length && *length > core_->options.maxUploadBytes) {
            hostLog("refused an upload over " + std::to_string(core_->options.maxUploadBytes) + " bytes");
            return replyText(head, http::status::payload_too_large, "The file is too large\n");
        }
        // Turns the parser without a body into one that writes to a file, keeping the head already
        // read. Beast allows this only while no part of the body has been parsed.
        upload_.emplace(std::move(*parser_));
        upload_->body_limit(core_->options.maxUploadBytes);
        // The object's address and a counter keep the names of running uploads apart, and
        // write_new refuses to open a file that exists. The temporary file sits in the upload
        // folder itself because link() cannot cross file systems.
        uploadTemp_ = core_->options.uploadDir / (".upload-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                                                  "-" + std::to_string(++uploadCounter_) + ".part");
        beast::error_code ec;
        upload_->get().body().open(uploadTemp_.c_str(), beast::file_mode::write_new, ec);
        if (ec) {
            hostLog("cannot store an upload: " + ec.message());
            return replyText(head, http::status::internal_server_error, "Cannot store the file\n");
        }
        uploadName_ = *name;
        // Replaces the ten seconds of the head with thirty minutes for the whole body.
        stream_.expires_after(std::chrono::minutes(30));
        http::async_read(stream_, buffer_, *upload_,
                         [self = shared_from_this()](beast::error_code e, std::size_t) { self->onUpload(e); });
    }

    void onUpload(beast::error_code ec) {
        upload_->get().body().close();
        Request head;
        head.version(upload_->get().version());
        head.keep_alive(false);
        std::error_code fsError;
        if (ec) {
            // The body broke off or grew too large, so the partial file is deleted before anything
            // else.
            std::filesystem::remove(uploadTemp_, fsError);
            if (ec == http::error::body_limit) {
                hostLog("refused an upload over " + std::to_string(core_->options.maxUploadBytes) + " bytes");
                return replyText(head, http::status::payload_too_large, "The file is too large\n");
            }
            return; // the page went away
        }
        if (fromWatch_) {
            // Stays 500 if the callback throws. The callback runs synchronously and has to copy or
            // move what it wants to keep, because the temporary file is removed right after it.
            int status = 500;
            try {
                status = core_->options.watchTransfer(uploadTemp_, transferMetadata_);
            } catch (const std::exception& e) {
                hostLog(std::string("a watch transfer was not kept: ") + e.what());
            }
            std::filesystem::remove(uploadTemp_, fsError);
            return replyText(head, static_cast<http::status>(status), status == 200 ? "Kept\n" : "Not kept\n");
        }
        const std::filesystem::path wanted(uploadName_);
        // Tries the plain name first and then numbered ones: "photo.jpg", "photo (1).jpg", "photo
        // (2).jpg". Only the last extension is split off, so "a.tar.gz" becomes "a.tar (1).gz".
        for (int n = 0; n < 10000; ++n) {
            const std::string candidate = n == 0 ? uploadName_
                                                 : wanted.stem().string() + " (" + std::to_string(n) + ")" +
                                                       wanted.extension().string();
            const std::filesystem::path final = core_->options.uploadDir / candidate;
            // link() never replaces an existing file.
            if (::link(uploadTemp_.c_str(), final.c_str()) == 0) {
                // Both names refer to the same file after link(), so removing the temporary one
                // leaves the upload in place under its final name.
                std::filesystem::remove(uploadTemp_, fsError);
                const auto size = std::filesystem::file_size(final, fsError);
                json answer{{"path", final.string()}, {"name", candidate}, {"size", fsError ? 0 : size}};
                auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, head.version());
                commonHeaders(*res, head);
                res->set(http::field::content_type, "application/json");
                res->body() = answer.dump();
                res->prepare_payload();
                return write(std::move(res));
            }
            // Only a taken name is worth another number; any other error would most likely repeat.
            if (errno != EEXIST) break;
        }
        std::filesystem::remove(uploadTemp_, fsError);
        hostLog("cannot store an upload named " + uploadName_);
        replyText(head, http::status::internal_server_error, "Cannot store the file\n");
    }

    // Headers shared by all replies. Keep-alive is copied from the request, so a caller that wants
    // the connection closed calls keep_alive(false) on the request it passes in.
    template <class Body>
    void commonHeaders(http::response<Body>& res, const Request& req) {
        res.set(http::field::server, "tessivane");
        res.set(http::field::cache_control, "no-cache");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer"); // the address carries the token
        res.keep_alive(req.keep_alive());
    }

    void replyText(const Request& req, http::status status, std::string text) {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        commonHeaders(*res, req);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        if (req.method() != http::verb::head) res->body() = std::move(text);
        res->prepare_payload();
        write(std::move(res));
    }

    void replyFile(const Request& req, const std::optional<std::filesystem::path>& file, bool setCookie,
                   bool sandboxed = false) {
        if (!file) return replyText(req, http::status::not_found, "Not found\n");
        http::file_body::value_type body;
        beast::error_code ec;
        body.open(file->c_str(), beast::file_mode::scan, ec);
        if (ec) return replyText(req, http::status::not_found, "Not found\n");
        // Taken now because body is moved into the response later, while the HEAD and range
        // replies need the size as well.
        const auto size = body.size();
        auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, req.version());
        commonHeaders(*res, req);
        const std::string type = mimeTypeFor(*file);
        res->set(http::field::content_type, type);
        res->set(http::field::accept_ranges, "bytes");
        if (sandboxed) {
            res->set("Content-Security-Policy", std::string(kServedFilePolicy));
            res->set(http::field::content_disposition, servedDisposition(type, file->filename().string()));
        }
        if (setCookie)
            res->set(http::field::set_cookie,
                     std::string(kCookieName) + "=" + core_->token.value() + "; Path=/; HttpOnly; SameSite=Strict");
        // HEAD gets the same headers and the real file size as Content-Length, but no body.
        if (req.method() == http::verb::head) {
            auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
            head->base() = res->base();
            head->content_length(size);
            write(std::move(head));
            return;
        }
        if (auto range = req.find(http::field::range); range != req.end()) {
            const ByteRange r = parseByteRange(std::string_view(range->value().data(), range->value().size()), size);
            // A range header that parseByteRange says to ignore falls through to the whole file
            // with status 200.
            if (r.kind != ByteRange::ignore) return replyRange(req, *res, body, r, size);
        }
        res->body() = std::move(body);
        res->prepare_payload();
        write(std::move(res));
    }

    // A part of a file (media players seek with these): at most 8 MiB per answer.
    void replyRange(const Request& req, const http::response<http::file_body>& whole,
                    http::file_body::value_type& body, ByteRange r, std::uint64_t size) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::partial_content, req.version());
        res->base() = whole.base();
        // Set again because copying the base also copied the 200 of the whole-file response.
        res->result(http::status::partial_content);
        if (r.kind == ByteRange::unsatisfiable) {
            res->result(http::status::range_not_satisfiable);
            res->set(http::field::content_range, "bytes */" + std::to_string(size));
        } else {
            // For a 20 MiB file and a range from 0 to the end, last is 8388607 and the header
            // reads "bytes 0-8388607/20971520"; the client asks again for the rest. The cap also
            // bounds the memory used, since the part is read completely before it is sent.
            const std::uint64_t last = std::min(r.last, r.first + (8u << 20) - 1);
            std::string part(last - r.first + 1, '\0');
            beast::error_code ec;
            body.file().seek(r.first, ec);
            std::size_t got = 0;
            // A read may return fewer bytes than asked for. If the file has become shorter, n is 0
            // and the sizes differ, which can still be answered with an error because nothing has
            // been sent yet.
            while (!ec && got < part.size()) {
                const std::size_t n = body.file().read(part.data() + got, part.size() - got, ec);
                if (n == 0) break;
                got += n;
            }
            if (ec || got != part.size()) return replyText(req, http::status::internal_server_error, "Read failed\n");
            res->set(http::field::content_range,
                     "bytes " + std::to_string(r.first) + "-" + std::to_string(last) + "/" + std::to_string(size));
            res->body() = std::move(part);
        }
        res->set(http::field::accept_ranges, "bytes");
        res->prepare_payload();
        write(std::move(res));
    }

    template <class Response>
    void write(std::shared_ptr<Response> res) {
        const bool close = res->need_eof();
        // The handler captures res because async_write only refers to the response, which must
        // live until the write is done.
        http::async_write(stream_, *res, [self = shared_from_this(), res, close](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (close) {
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::request_parser<http::file_body>> upload_;
    std::uint64_t ticket_ = 0; // while waiting for a request head
    std::filesystem::path uploadTemp_;
    std::string uploadName_;
    std::string transferMetadata_;
    bool fromWatch_ = false;
    unsigned uploadCounter_ = 0;
    std::shared_ptr<Core> core_;
};

} // namespace

// Takes one connection per call and then calls itself again, so each path that should go on
// accepting has to lead back here. Only a stopped server ends the chain.
void DeviceServer::Core::accept() {
    acceptor.async_accept([core = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (!core->listener || !core->acceptor.is_open()) return; // stopped
        if (ec == net::error::no_descriptors || ec.value() == ENFILE) {
            // Out of descriptors: make room, and wait a little rather than spin on the error.
            core->shedIdlest();
            core->backOff.expires_after(std::chrono::milliseconds(50));
            core->backOff.async_wait([core](beast::error_code e) {
                if (!e && core->listener) core->accept();
            });
            return;
        }
        // At the cap a waiting connection is closed to make room, and the new one is refused only
        // if none is waiting. The closed session leaves the count when its handler runs, so
        // connections can briefly stand above the cap.
        if (!ec && core->connections >= core->maxConnections && !core->shedIdlest()) {
            socket.close(ec); // every connection is busy with a request
        } else if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), core)->run();
        }
        core->accept();
    });
}

DeviceServer::DeviceServer(net::io_context& io, SessionToken token, Options options, Listener& listener)
    : core_(std::make_shared<Core>(io, std::move(token), std::move(options), listener)) {}

DeviceServer::~DeviceServer() { stop(); }

// Listens on the loopback address only. With options.port 0 the system picks a free port, so the
// port is read back after bind. The calls throw on failure, and accept() comes last, once port is
// known for the Origin checks.
void DeviceServer::start() {
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), core_->options.port);
    core_->acceptor.open(endpoint.protocol());
    core_->acceptor.set_option(net::socket_base::reuse_address(true));
    core_->acceptor.bind(endpoint); // throws when the port is taken
    core_->acceptor.listen(net::socket_base::max_listen_connections);
    core_->port = core_->acceptor.local_endpoint().port();
    core_->accept();
}

// May be called repeatedly; the destructor calls it too. The listener is cleared first because the
// handlers test it, so none of them calls back after this point. HTTP sessions are not closed here
// but end when their pending operation completes.
void DeviceServer::stop() {
    if (!core_->listener) return;
    core_->listener = nullptr;
    beast::error_code ec;
    core_->acceptor.close(ec);
    core_->backOff.cancel();
    // Moved out so that the loop does not depend on the shared map, which is empty before the
    // first session is aborted.
    auto pages = std::move(core_->pages);
    core_->pages.clear();
    for (auto& [id, session] : pages) session->abort();
}

std::uint16_t DeviceServer::port() const { return core_->port; }

std::string DeviceServer::pageUrl() const {
    return "http://127.0.0.1:" + std::to_string(core_->port) + "/?token=" + core_->token.value();
}

const SessionToken& DeviceServer::token() const { return core_->token; }

void DeviceServer::send(PageId page, std::string text) {
    auto it = core_->pages.find(page);
    if (it != core_->pages.end()) it->second->send(std::make_shared<const std::string>(std::move(text)));
}

void DeviceServer::sendToAll(std::string text) {
    if (core_->pages.empty()) return;
    auto shared = std::make_shared<const std::string>(std::move(text));
    // Iterates over a copy, because a page over its queue limit erases itself from the map during
    // send() and would invalidate the iterator.
    auto pages = core_->pages; // a send may drop a page
    for (auto& [id, session] : pages) session->send(shared);
}

void DeviceServer::close(PageId page) {
    auto it = core_->pages.find(page);
    if (it != core_->pages.end()) {
        // Holds the session while it closes, since finish() erases the map's own pointer to it.
        auto session = it->second;
        session->close();
    }
}

std::vector<PageId> DeviceServer::pages() const {
    std::vector<PageId> ids;
    for (const auto& [id, session] : core_->pages) ids.push_back(id);
    return ids;
}

} // namespace tess::host
