/*
 * Runs a LoopbackSession against real files and a real socket. The outbox holds four damaged
 * entries, one whose audio is missing and one that can be sent, while the phone address file is
 * first unusable and later names a small HTTP server on 127.0.0.1. Callbacks land in a delegate
 * guarded by a mutex, so they may come from another thread while the test polls. The order
 * matters: the missing file must be reported and the good transfer must be seen waiting before the
 * address is replaced and the session activated again.
 */
#include "loopback_session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace tess::watch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Heard : WatchSession::Delegate {
    std::mutex mutex;
    std::vector<std::string> finished;
    std::vector<json> userInfo;
    void activationDidComplete(int, std::optional<std::string>) override {}
    void didFinishFileTransfer(const FileTransfer& t, std::optional<std::string> error) override {
        std::lock_guard lock(mutex);
        finished.push_back(t.handle + (error ? " failed" : " done"));
    }
    void didReceiveUserInfo(const json& info) override {
        std::lock_guard lock(mutex);
        userInfo.push_back(info);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return finished.size();
    }
};

// A phone's host that answers one transfer with 200.
class OneAnswer {
public:
    OneAnswer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so the port is 0 and bind lets the kernel pick a free one; getsockname
        // reads it back for url().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket listens: a client that connects before accept runs waits
        // in the backlog.
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string in;
            char buf[4096];
            // Reads up to the blank line that ends the headers; the end of the stream or a read
            // error also stops it.
            for (ssize_t n; in.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0;) in.append(buf, n);
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nKept\n";
            (void)!::write(c, answer.data(), answer.size());
            ::close(c);
        });
    }
    ~OneAnswer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown above wakes an accept that no client ever reached, so this join cannot wait
        // for one.
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/watch/transfer"; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Polls up to 500 times, 10 ms apart, so it gives up after about five seconds.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Outbox entries and a phone address that are not what the watch writes (a damaged or foreign
// file) are passed over: they stopped the watch program at every start.
TEST(LoopbackSession, DamagedOutboxEntriesAndPhoneAddressesArePassedOver) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("tess_watch_" + std::to_string(rd()) + std::to_string(rd()));
    const fs::path outbox = dir / "outbox", phone = dir / "phone.json", audio = dir / "audio.m4a";
    fs::create_directories(outbox);
    std::ofstream(audio) << "audio";
    // One wrong type each: a numeric handle, a numeric file, numeric metadata, and an entry that
    // is an array instead of an object.
    const json bad[] = {{{"handle", 5}, {"file", audio.string()}, {"metadata", json::object()}},
                        {{"handle", "b"}, {"file", 5}, {"metadata", json::object()}},
                        {{"handle", "c"}, {"file", audio.string()}, {"metadata", 5}},
                        json::array({1})};
    // Modification times rise by one second per entry, so ordering by time gives the order of
    // writing.
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    int n = 0;
    for (const json& entry : bad) {
        const fs::path file = outbox / ("bad" + std::to_string(n++) + ".json");
        std::ofstream(file) << entry.dump();
        fs::last_write_time(file, when += std::chrono::seconds(1));
    }
    std::ofstream(outbox / "gone.json") << json{{"handle", "gone"}, {"file", (dir / "missing.m4a").string()}, {"metadata", {{"recordingId", "R1"}}}};
    fs::last_write_time(outbox / "gone.json", when += std::chrono::seconds(1));
    std::ofstream(outbox / "good.json") << json{{"handle", "good"}, {"file", audio.string()}, {"metadata", {{"recordingId", 7}}}};
    fs::last_write_time(outbox / "good.json", when += std::chrono::seconds(1));
    std::ofstream(phone) << R"({"url": 5, "token": "t"})";

    Heard heard;
    {
        LoopbackSession session(outbox, phone);
        session.setDelegate(&heard);
        // Only "gone" and "good" count, even before activation.
        EXPECT_EQ(session.outstandingFileTransfers().size(), 2u);
        session.activate();
        ASSERT_TRUE(waitFor([&] { return heard.count() == 1; }));
        // Without a usable address the phone is away: the good transfer waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(heard.count(), 1u);
        EXPECT_TRUE(fs::exists(outbox / "good.json"));

        OneAnswer host;
        // Written aside and renamed, so the session cannot read a half-written address.
        std::ofstream(dir / "phone.tmp") << json{{"url", host.url()}, {"token", "t"}};
        fs::rename(dir / "phone.tmp", phone);
        session.activate();
        ASSERT_TRUE(waitFor([&] { return heard.count() == 2; }));
        session.setDelegate(nullptr);
    }
    EXPECT_EQ(heard.finished, (std::vector<std::string>{"gone failed", "good done"}));
    EXPECT_EQ(heard.userInfo, (std::vector<json>{json{{"ack", ""}}}));
    EXPECT_FALSE(fs::exists(outbox / "good.json"));
    // Passed over does not mean deleted: the damaged files stay on disk.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(fs::exists(outbox / ("bad" + std::to_string(i) + ".json")));
    fs::remove_all(dir);
}

} // namespace
} // namespace tess::watch
