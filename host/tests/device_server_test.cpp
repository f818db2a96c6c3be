/*
 * Tests a DeviceServer over real loopback connections: page files, token and cookie checks,
 * uploads, byte ranges and WebSocket messages. The fixture runs the server on a thread of its own,
 * while the tests act as clients on the main thread with blocking calls. What the server reports
 * goes into a mutex-guarded Recorder, where tests wait for an event before checking what follows
 * from it. Once that thread runs, tests read the port and token directly, but start, stop, send
 * and page queries go through onServer, which runs them on the server's thread.
 */
#include "tess/host/device_server.hpp"

#include "temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace tess::host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// Records what the server reports, from the server's thread.
struct Recorder : DeviceServer::Listener {
    // Guards events, which one thread appends to while the test's thread searches and counts it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    void pageConnected(PageId page) override { add("connected " + std::to_string(page)); }
    // nlohmann::json keeps object keys sorted and dump() without arguments adds no spaces, so the
    // recorded text depends on the message's content and not on how the client spelled it.
    // Expected strings must be written in that form.
    void pageMessage(PageId page, json message) override { add(std::to_string(page) + " " + message.dump()); }
    void pageDisconnected(PageId page) override { add("disconnected " + std::to_string(page)); }

    // Searches the whole history, so an event that arrived before the call counts too and the
    // order of events is not checked. Gives up after five seconds and returns false, which turns a
    // lost event into a failed assertion instead of a hang.
    bool waitFor(const std::string& e) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    // Used after waitFor to show that nothing besides the expected events was reported.
    size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// Gives each test a fresh folder, server and recorder. A test that needs other options replaces
// the server on the server's thread; the helpers ask the current server for its port on each call,
// so they follow the replacement.
class DeviceServerTest : public ::testing::Test {
protected:
    // The files exist before the server starts, and the server is started before the thread runs
    // io, so nothing here competes with a handler.
    DeviceServerTest() {
        fs::create_directories(dir / "web" / "js");
        fs::create_directories(dir / "documents");
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before any request asks for it.
        std::ofstream(dir / "web" / "index.html") << "<!doctype html>";
        std::ofstream(dir / "web" / "js" / "main.js") << "export {}";
        std::ofstream(dir / "documents" / "photo.png") << "png";
        // Lies one level above both the web and documents folders, so a target that climbed out
        // with a single ".." would reach it.
        std::ofstream(dir / "outside.txt") << "secret";
        DeviceServer::Options options;
        options.webRoot = dir / "web";
        options.mounts.push_back({"/files/", dir / "documents", true, true});
        // The small limits here and for uploads let tests pass them cheaply: 2000 bytes are
        // already too many for an upload.
        options.maxMessageBytes = 4096;
        options.uploadDir = dir / "documents";
        options.maxUploadBytes = 1000;
        server = std::make_unique<DeviceServer>(io, SessionToken("0123456789abcdef0123456789abcdef"), options, recorder);
        server->start();
        thread = std::thread([this] { io.run(); });
    }
    // stop() has to run while the io thread still handles work, so it goes first through onServer.
    // Only then may the work guard and io be stopped and the thread joined; destroying a
    // std::thread that is still joinable would end the process.
    ~DeviceServerTest() override {
        onServer([this] { server->stop(); });
        work.reset();
        io.stop();
        thread.join();
    }

    // Runs f on the server's thread and blocks until it has returned, which is why the lambda may
    // capture f and done by reference. Do not call it from that thread: it would wait for a
    // handler that cannot start. An exception from f would leave io.run() and end the process.
    void onServer(std::function<void()> f) {
        std::promise<void> done;
        net::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    // One blocking request on a connection of its own, so no state carries over between calls. The
    // Host field has no port here, while send() includes it; the tests expect both forms to be
    // accepted.
    http::response<http::string_body> get(const std::string& target, const std::string& cookie = "") {
        net::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, "127.0.0.1");
        if (!cookie.empty()) req.set(http::field::cookie, cookie);
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    // The content type is the same whatever the body holds, so the name in the target is what
    // varies between uploads.
    http::response<http::string_body> post(const std::string& target, const std::string& body) {
        net::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        http::request<http::string_body> req(http::verb::post, target, 11);
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::content_type, "application/pdf");
        req.body() = body;
        // Sets Content-Length from the body, so it must come after the body is assigned; without a
        // length the server could not tell where the body ends.
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The general form for tests that need their own method or headers. set() replaces a field of
    // the same name, so a header passed twice keeps its last value and a passed Host would
    // override the default.
    http::response<http::string_body> send(http::verb method, const std::string& target, const Headers& headers,
                                           const std::string& body = "") {
        net::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        http::request<http::string_body> req(method, target, 11);
        req.set(http::field::host, "127.0.0.1:" + std::to_string(server->port()));
        for (const auto& [name, value] : headers) req.set(name, value);
        req.body() = body;
        if (method == http::verb::post) req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        // A parser is used instead of a plain response because only the parser can be told to skip
        // the body. Without that, reading a HEAD answer would wait for bytes that do not come.
        http::response_parser<http::string_body> parser;
        parser.skip(method == http::verb::head); // a HEAD answer's length has no body after it
        http::read(stream, buffer, parser);
        return parser.release();
    }
    // The Cookie field as a browser would send it back after the page was opened with the token.
    std::string cookie() const { return "tess_token=" + server->token().value(); }
    // The origin of the page itself, including the port the server was given for this run.
    std::string pageOrigin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

    // Returns an open WebSocket owned by the caller. These overloads report failure by throwing
    // beast::system_error, which the refusal test relies on.
    std::unique_ptr<websocket::stream<tcp::socket>> connect(const std::string& target) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(clientIo);
        ws->next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        ws->handshake("127.0.0.1", target);
        return ws;
    }
    std::string wsTarget() const { return "/ws?token=" + server->token().value(); }

    // Members are destroyed in reverse order: the server goes before the recorder and io it was
    // built with, and the folder goes last.
    TempDir dir;
    net::io_context io;
    // Keeps io.run() from returning while no handler is pending, for example between two requests.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    // Carries the client sockets but is never run, since the clients use blocking calls only.
    net::io_context clientIo;
    Recorder recorder;
    std::unique_ptr<DeviceServer> server;
    std::thread thread;
};

TEST_F(DeviceServerTest, ServesThePageWithTypesAndRefusesEscapes) {
    auto index = get("/?token=" + server->token().value());
    EXPECT_EQ(index.result(), http::status::ok);
    EXPECT_EQ(index[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(index.body(), "<!doctype html>");
    // Looks only for the name and value, so attributes after them do not matter.
    EXPECT_NE(std::string(index[http::field::set_cookie]).find("tess_token=" + server->token().value()),
              std::string::npos);
    EXPECT_EQ(get("/")[http::field::set_cookie], ""); // no token, no cookie
    EXPECT_EQ(get("/js/main.js")[http::field::content_type], "text/javascript; charset=utf-8");
    // The plain and the percent-encoded spelling of ".." must end alike: %2e%2e decodes to "..".
    EXPECT_EQ(get("/../outside.txt").result(), http::status::not_found);
    EXPECT_EQ(get("/%2e%2e/outside.txt").result(), http::status::not_found);
    // Carries the right token, so the refusal comes from the path and not from a missing
    // permission.
    EXPECT_EQ(get("/files/../outside.txt?token=" + server->token().value()).result(), http::status::not_found);
    // A plain GET without the upgrade headers is no WebSocket handshake, hence a bad request
    // rather than a missing file.
    EXPECT_EQ(get("/ws").result(), http::status::bad_request);
}

TEST_F(DeviceServerTest, FilesNeedTheToken) {
    EXPECT_EQ(get("/files/photo.png").result(), http::status::forbidden);
    // A token of the right length but the wrong value is refused like a missing one.
    EXPECT_EQ(get("/files/photo.png?token=ffffffffffffffffffffffffffffffff").result(), http::status::forbidden);
    auto withQuery = get("/files/photo.png?token=" + server->token().value());
    EXPECT_EQ(withQuery.result(), http::status::ok);
    EXPECT_EQ(withQuery.body(), "png");
    EXPECT_EQ(withQuery[http::field::content_type], "image/png");
    EXPECT_EQ(send(http::verb::get, "/files/photo.png", {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}}).result(),
              http::status::ok);
}

// Cookies do not tell ports apart: a page of any port of this machine sends the page's cookie with
// its requests. The cookie counts only on the page's own requests; the token in the address
// counts from anyone (the page's own calls and the companions carry it).
TEST_F(DeviceServerTest, TheCookieCountsOnlyOnRequestsOfThePageItself) {
    // Any port but the server's own will do. The next one is taken, except after 65535, the
    // highest there is, where it falls back to 1.
    const std::string other = "http://127.0.0.1:" + std::to_string(server->port() == 65535 ? 1 : server->port() + 1);
    // One sender as a browser would describe it, with the cookie added in the loop. allowed is the
    // answer expected when the cookie is the sole credential.
    struct Case {
        const char* what;
        Headers headers;
        bool allowed;
    } cases[] = {
        {"the page's own request", {{"Sec-Fetch-Site", "same-origin"}}, true},
        {"the page's own post", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", pageOrigin()}}, true},
        {"the user's own navigation", {{"Sec-Fetch-Site", "none"}}, true},
        {"a page of another port", {{"Sec-Fetch-Site", "same-site"}, {"Origin", other}}, false},
        {"a page of another port, no origin sent", {{"Sec-Fetch-Site", "same-site"}}, false},
        {"a page of another site", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}}, false},
        {"a sandboxed page", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "null"}}, false},
        {"another origin in a browser without fetch metadata", {{"Origin", other}}, false},
        {"a client that tells nothing", {}, false},
    };
    int n = 0;
    for (auto& c : cases) {
        // A copy, so that c.headers stays without the cookie. The last check sends c.headers with
        // the token in the address and thereby shows that the token alone is enough.
        Headers headers = c.headers;
        headers.emplace_back("Cookie", cookie());
        EXPECT_EQ(send(http::verb::get, "/files/photo.png", headers).result(),
                  c.allowed ? http::status::ok : http::status::forbidden)
            << c.what;
        headers.emplace_back("Content-Type", "text/html");
        // Each case uploads under its own name, tab1.html to tab9.html, so a file left by an
        // allowed case cannot be mistaken for the result of a later one.
        const std::string name = "tab" + std::to_string(++n) + ".html";
        auto upload = send(http::verb::post, "/upload?name=" + name, headers, "<script>parent.location</script>");
        // Refusals differ by path: the file mount answers 403 and the upload 401.
        EXPECT_EQ(upload.result(), c.allowed ? http::status::ok : http::status::unauthorized) << c.what;
        // The status alone would not show that a refused upload wrote nothing, so the folder is
        // checked as well.
        EXPECT_EQ(fs::exists(dir / "documents" / name), c.allowed) << c.what;
        // The token in the address counts wherever the request comes from.
        EXPECT_EQ(send(http::verb::get, "/files/photo.png?token=" + server->token().value(), c.headers).result(),
                  http::status::ok)
            << c.what;
    }
}

// Nothing in the documents folder runs as a page of the page's origin: every file is sandboxed and
// never sniffed, and the active types are downloads.
TEST_F(DeviceServerTest, FilesCannotRunAsPagesOfThePagesOrigin) {
    // inlineShown tells whether the browser may show the file in place; otherwise it must be
    // offered as a download.
    struct Case {
        const char* name;
        bool inlineShown;
    } cases[] = {
        {"tab.html", false}, {"logo.svg", false}, {"feed.xml", false}, {"app.js", false}, {"data.json", false},
        {"notes.md", false}, {"blob.bin", false}, {"photo.png", true},  {"rec.m4a", true},  {"clip.mp4", true},
        {"minutes.pdf", true}, {"diary.txt", true},
    };
    for (const auto& c : cases) {
        // The fixture's photo.png is kept and the others get script text. So rec.m4a holds markup
        // and is still expected inline: the choice follows the name, not the content.
        if (!fs::exists(dir / "documents" / c.name)) std::ofstream(dir / "documents" / c.name) << "<script>1</script>";
        // HEAD must announce the same headers as GET, though it carries no body.
        for (const auto method : {http::verb::get, http::verb::head}) {
            auto res = send(method, std::string("/files/") + c.name + "?token=" + server->token().value(), {});
            ASSERT_EQ(res.result(), http::status::ok) << c.name;
            EXPECT_EQ(res["Content-Security-Policy"], "sandbox") << c.name;
            EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << c.name;
            const std::string disposition(res[http::field::content_disposition]);
            if (c.inlineShown) {
                EXPECT_EQ(disposition, "inline") << c.name;
            } else {
                // For tab.html this is attachment; filename="tab.html"; filename*=UTF-8''tab.html.
                // The names are plain ASCII without special characters, so both forms hold the
                // same text.
                EXPECT_EQ(disposition, std::string("attachment; filename=\"") + c.name + "\"; filename*=UTF-8''" + c.name)
                    << c.name;
            }
        }
    }
    // A part for seeking carries the same headers.
    auto part = send(http::verb::get, "/files/tab.html?token=" + server->token().value(), {{"Range", "bytes=0-3"}});
    EXPECT_EQ(part.result(), http::status::partial_content);
    EXPECT_EQ(part["Content-Security-Policy"], "sandbox");
    EXPECT_NE(std::string(part[http::field::content_disposition]).find("attachment"), std::string::npos);
    // The page's own files are the page: not sandboxed.
    EXPECT_EQ(get("/js/main.js")["Content-Security-Policy"], "");
}

TEST_F(DeviceServerTest, UploadsBecomeNewFilesInTheDocumentsFolder) {
    const std::string token = "token=" + server->token().value();
    auto first = post("/upload?" + token + "&name=notes.pdf", "%PDF-1");
    ASSERT_EQ(first.result(), http::status::ok) << first.body();
    const json answer = json::parse(first.body());
    EXPECT_EQ(answer["name"], "notes.pdf");
    // "%PDF-1" is six bytes long.
    EXPECT_EQ(answer["size"], 6);
    EXPECT_EQ(answer["path"], (dir / "documents" / "notes.pdf").string());
    // Never over an existing file; only the last path component of the name counts.
    EXPECT_EQ(json::parse(post("/upload?" + token + "&name=notes.pdf", "%PDF-2").body())["name"], "notes (1).pdf");
    // The name decodes to ../../notes.pdf and is cut to notes.pdf. That name and "notes (1).pdf"
    // are taken by now, so the file becomes "notes (2).pdf".
    EXPECT_EQ(json::parse(post("/upload?" + token + "&name=..%2F..%2Fnotes.pdf", "%PDF-3").body())["name"],
              "notes (2).pdf");
    EXPECT_EQ(testing::readFile(dir / "documents" / "notes.pdf"), "%PDF-1");
    EXPECT_EQ(testing::readFile(dir / "documents" / "notes (2).pdf"), "%PDF-3");

    EXPECT_EQ(post("/upload?name=a.pdf", "x").result(), http::status::unauthorized);
    // Names that cannot become a file are refused, not repaired: "..", one with a line break (%0A)
    // and a missing one.
    EXPECT_EQ(post("/upload?" + token + "&name=..", "x").result(), http::status::bad_request);
    EXPECT_EQ(post("/upload?" + token + "&name=a%0Ab", "x").result(), http::status::bad_request);
    EXPECT_EQ(post("/upload?" + token, "x").result(), http::status::bad_request);
    // 2000 bytes against the fixture's limit of 1000.
    EXPECT_EQ(post("/upload?" + token + "&name=big.bin", std::string(2000, 'x')).result(),
              http::status::payload_too_large);
    // A single byte is already too much here: the room for a body belongs to the upload path and
    // not to other targets.
    EXPECT_EQ(post("/index.html", "x").result(), http::status::payload_too_large);
    // The full listing shows that none of the refused uploads left a file behind. Directory order
    // is unspecified, hence the sort; a space sorts before a dot, which puts "notes (1).pdf" ahead
    // of "notes.pdf".
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "documents")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes (1).pdf", "notes (2).pdf", "notes.pdf", "photo.png"}));
}

// Connections that never finish their request head cannot lock the page out: past the cap the
// idlest is closed.
TEST_F(DeviceServerTest, IdleConnectionsCannotLockThePageOut) {
    // Swaps in a server with a low connection cap. The old one is stopped first, and the
    // assignment destroys it on the server's thread, where its handlers would run.
    onServer([this] {
        server->stop();
        DeviceServer::Options options;
        options.webRoot = dir / "web";
        options.maxConnections = 8;
        server = std::make_unique<DeviceServer>(io, SessionToken("0123456789abcdef0123456789abcdef"), options, recorder);
        server->start();
    });
    net::io_context client;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<tcp::socket>(client));
        idle.back()->connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        // Ends in the middle of a field name, so the server keeps waiting for the rest of the
        // head.
        net::write(*idle.back(), net::buffer(std::string("GET / HTTP/1.1\r\nHo")));
    }
    // The time limit matters: a server that only got free by letting idle connections time out
    // could answer correctly but too late.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/index.html").result(), http::status::ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The idlest were closed to make room: at most the cap are still open.
    std::size_t shed = 0;
    for (auto& s : idle) {
        // A socket that is still open has nothing to read, so a blocking read would hang.
        // Non-blocking, it reports would_block and is not counted; end of file or a reset means
        // the server closed it.
        s->non_blocking(true);
        char byte;
        beast::error_code ec;
        s->read_some(net::buffer(&byte, 1), ec);
        if (ec == net::error::eof || ec == net::error::connection_reset) ++shed;
    }
    // With 40 connections and a cap of 8, at least 32 must be gone.
    EXPECT_GE(shed, idle.size() - 8);
}

TEST_F(DeviceServerTest, AnUploadOverAMebibyteArrivesWhole) {
    // Leaves the upload limit at its default, since the fixture's 1000 bytes would refuse this
    // body.
    onServer([this] {
        server->stop();
        DeviceServer::Options options;
        options.webRoot = dir / "web";
        options.uploadDir = dir / "documents";
        server = std::make_unique<DeviceServer>(io, SessionToken("0123456789abcdef0123456789abcdef"), options, recorder);
        server->start();
    });
    // 3 << 20 is 3,145,728 bytes, past the 1 MiB at which Beast's request parser stops unless it
    // is given another limit.
    const std::string bytes(3 << 20, 'r');
    auto res = post("/upload?token=" + server->token().value() + "&name=recording.m4a", bytes);
    ASSERT_EQ(res.result(), http::status::ok) << res.body();
    EXPECT_EQ(json::parse(res.body())["size"], bytes.size());
}

// A page of another site whose name was pointed at this machine names its own host and origin.
TEST_F(DeviceServerTest, RequestsAndSocketsMustComeFromThisMachine) {
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string host, origin;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:" + port, "", true},
        {"localhost:" + port, "http://localhost:" + port, true},
        {"evil.example:" + port, "", false},
        {"127.0.0.1.evil.example", "", false},
        {"127.0.0.1:" + port, "http://evil.example:" + port, false},
        {"127.0.0.1:" + port, "http://127.0.0.1:1", false},
        {"127.0.0.1:" + port, "null", false},
    };
    for (const auto& c : cases) {
        net::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        http::request<http::empty_body> req(http::verb::get, "/index.html", 11);
        req.set(http::field::host, c.host);
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        // The plain request carries no Origin, so it can judge the host alone; the cases with an
        // origin are decided by the handshake below.
        if (c.origin.empty()) {
            EXPECT_EQ(res.result(), c.allowed ? http::status::ok : http::status::forbidden) << c.host;
        }

        websocket::stream<tcp::socket> ws(clientIo);
        ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        // The decorator edits the upgrade request before it is sent, the place where a browser
        // would put its Origin.
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
            if (!c.origin.empty()) r.set(http::field::origin, c.origin);
        }));
        beast::error_code ec;
        // The first argument becomes the Host field. The token is right in all cases, so a refusal
        // can only come from the host or origin.
        ws.handshake(c.host, wsTarget(), ec);
        EXPECT_EQ(!ec, c.allowed) << c.host << " " << c.origin;
    }
}

TEST_F(DeviceServerTest, WebSocketRefusesConnectionsWithoutTheToken) {
    // The third target differs from the token in its last digit only; the last is no WebSocket
    // path at all.
    for (const std::string target : {"/ws", "/ws?token=", "/ws?token=0123456789abcdef0123456789abcdee", "/other"}) {
        EXPECT_THROW(connect(target), beast::system_error) << target;
    }
    // A refused handshake must not reach the listener, not even as a connection that ends at once.
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(DeviceServerTest, BadMessagesAreDroppedAndThePageStaysConnected) {
    auto ws = connect(wsTarget());
    ASSERT_TRUE(recorder.waitFor("connected 1"));
    ws->text(true);
    // Nested deeper than any message needs: refused while parsing, before anything copies it.
    const std::string deep = R"({"type":"x","v":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
    // The nested message is 16 + 4000 + 1 = 4017 bytes, below the limit of 4096, so its depth and
    // not its size is what gets it dropped.
    for (const std::string& bad : {std::string("{not json"), std::string("[1,2]"), std::string("{\"type\": 3}"),
                                  std::string("{}"), deep})
        ws->write(net::buffer(bad));
    ws->binary(true);
    // The std::string keeps the literal's terminating zero out of the frame; net::buffer on a bare
    // char array would include it.
    ws->write(net::buffer(std::string("\x01\x02")));
    // The frame type stays set until changed, so text must be chosen again after the binary frame.
    ws->text(true);
    ws->write(net::buffer(std::string(R"({"type":"event","id":4,"event":"tap"})")));
    // Messages of one connection arrive in order, so once this one is recorded the bad ones before
    // it have been dealt with. The count of two is the connection and this event.
    ASSERT_TRUE(recorder.waitFor(R"(1 {"event":"tap","id":4,"type":"event"})"));
    EXPECT_EQ(recorder.count(), 2u);

    onServer([this] { server->send(1, R"({"type":"tree","frame":1})"); });
    beast::flat_buffer buffer;
    ws->read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"type":"tree","frame":1})");
}

TEST_F(DeviceServerTest, AnOversizedMessageIsDroppedAndThePageCarriesOn) {
    auto ws = connect(wsTarget());
    ASSERT_TRUE(recorder.waitFor("connected 1"));
    // About 200,000 bytes against a limit of 4096. The short message after it shows that reading
    // resumes at the right place.
    ws->write(net::buffer(R"({"type":"x","pad":")" + std::string(200000, 'x') + "\"}"));
    ws->write(net::buffer(std::string(R"({"type":"hello"})")));
    ASSERT_TRUE(recorder.waitFor(R"(1 {"type":"hello"})"));
    EXPECT_EQ(recorder.count(), 2u); // connected, hello
    // A message just under the limit still arrives whole.
    const std::string fits = R"({"type":"y","pad":")" + std::string(4000, 'y') + "\"}";
    // 19 + 4000 + 2 = 4021 bytes, just under 4096.
    ws->write(net::buffer(fits));
    // Parsed and dumped again because the recorder holds sorted keys, so "pad" comes before
    // "type".
    ASSERT_TRUE(recorder.waitFor("1 " + json::parse(fits).dump()));
}

TEST_F(DeviceServerTest, EveryPageGetsBroadcastsAndDisconnectsAreReported) {
    auto a = connect(wsTarget());
    auto b = connect(wsTarget());
    // Page numbers count up from 1 in order of connection, so a is page 1 and b is page 2.
    ASSERT_TRUE(recorder.waitFor("connected 2"));
    onServer([this] {
        EXPECT_EQ(server->pages(), (std::vector<PageId>{1, 2}));
        server->sendToAll(R"({"type":"patch","frame":2,"ops":[]})");
    });
    for (auto* ws : {a.get(), b.get()}) {
        beast::flat_buffer buffer;
        ws->read(buffer);
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"type":"patch","frame":2,"ops":[]})");
    }
    a->close(websocket::close_code::normal);
    // Wait for the report before asking for the pages, as the server handles the close on its own
    // thread.
    ASSERT_TRUE(recorder.waitFor("disconnected 1"));
    onServer([this] { EXPECT_EQ(server->pages(), std::vector<PageId>{2}); });
}

TEST_F(DeviceServerTest, FilesAnswerByteRangesForSeeking) {
    // The digit at offset n is n itself, so a body shows directly which offsets were read.
    std::ofstream(dir / "documents" / "rec.m4a") << "0123456789";
    auto ranged = [&](const std::string& range) {
        net::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), server->port()));
        http::request<http::empty_body> req(http::verb::get, "/files/rec.m4a?token=" + server->token().value(), 11);
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::range, range);
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    };
    auto part = ranged("bytes=2-4");
    // Both ends of a range are included: 2-4 is three bytes. 7- runs to the end, and -2 means the
    // last two bytes.
    EXPECT_EQ(part.result(), http::status::partial_content);
    EXPECT_EQ(part.body(), "234");
    EXPECT_EQ(part[http::field::content_range], "bytes 2-4/10");
    EXPECT_EQ(ranged("bytes=7-").body(), "789");
    EXPECT_EQ(ranged("bytes=-2").body(), "89");
    // Ten bytes end at offset 9, so a start at 10 lies outside. An unknown unit such as lines is
    // ignored instead, and the whole file comes back.
    EXPECT_EQ(ranged("bytes=10-").result(), http::status::range_not_satisfiable);
    EXPECT_EQ(ranged("lines=1-2").result(), http::status::ok);
}

} // namespace
} // namespace tess::host
