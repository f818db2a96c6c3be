#include "loopback_session.hpp"

#include <tess/cloud/cloud_error.hpp>
#include <tess/cloud/plain_http.hpp>
#include <tess/runtime/clock.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tess::watch {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::optional<json> readJson(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

void writeAtomically(const fs::path& file, const std::string& text) {
    const fs::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, file);
}

std::optional<std::string> textOf(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An outbox entry as transferFile writes it: a text handle and file, and the metadata object.
// Anything else (a damaged or foreign file) is not a transfer.
struct OutboxEntry {
    FileTransfer transfer;
    fs::path file;
};

std::optional<OutboxEntry> readEntry(const fs::path& entryFile) {
    auto entry = readJson(entryFile);
    if (!entry) return std::nullopt;
    auto handle = textOf(*entry, "handle");
    auto file = textOf(*entry, "file");
    auto metadata = entry->find("metadata");
    if (!handle || !file || metadata == entry->end() || !metadata->is_object()) return std::nullopt;
    return OutboxEntry{{*handle, *metadata}, *file};
}

} // namespace

LoopbackSession::LoopbackSession(fs::path outbox, fs::path phoneFile) : outbox_(std::move(outbox)), phoneFile_(std::move(phoneFile)) {
    fs::create_directories(outbox_);
    worker_ = std::thread([this] { run(); });
}

LoopbackSession::~LoopbackSession() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void LoopbackSession::setDelegate(Delegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void LoopbackSession::activate() {
    state_ = activated;
    announce_ = true;
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

FileTransfer LoopbackSession::transferFile(const fs::path& file, const json& metadata) {
    FileTransfer t{Uuid::v4(), metadata};
    const json entry{{"handle", t.handle}, {"file", file.string()}, {"metadata", metadata},
                     {"queuedAt", std::chrono::duration<double>(Clock::current().nowUtc().time_since_epoch()).count()}};
    writeAtomically(outbox_ / (t.handle + ".json"), entry.dump());
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
    return t;
}

std::vector<FileTransfer> LoopbackSession::outstandingFileTransfers() const {
    std::vector<FileTransfer> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(outbox_, ec)) {
        if (e.path().extension() != ".json") continue;
        if (auto entry = readEntry(e.path())) out.push_back(entry->transfer);
    }
    return out;
}

bool LoopbackSession::deliver(const fs::path& entryFile) {
    auto entry = readEntry(entryFile);
    if (!entry) return true; // not a transfer: passed over
    const FileTransfer& t = entry->transfer;
    auto finish = [&](std::optional<std::string> error) {
        std::error_code ec;
        fs::remove(entryFile, ec);
        std::lock_guard lock(mutex_);
        if (!delegate_) return;
        delegate_->didFinishFileTransfer(t, error);
        if (!error) delegate_->didReceiveUserInfo(json{{"ack", textOf(t.metadata, "recordingId").value_or("")}});
    };
    const fs::path& file = entry->file;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        finish("the file is gone: " + file.string());
        return true;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The phone's address; while it has none (or not one the host wrote), the phone is away.
    auto phone = readJson(phoneFile_);
    auto url = phone ? textOf(*phone, "url") : std::nullopt;
    auto token = phone ? textOf(*phone, "token") : std::nullopt;
    if (!url || !token) return false;
    cloud::PlainHttpRequest request;
    request.url = *url + "?token=" + *token;
    request.headers = {{"X-Transfer-Metadata", t.metadata.dump()}, {"Content-Type", "audio/mp4"}};
    request.body = bytes.str();
    request.timeout = std::chrono::seconds(20);
    int status = 0;
    try {
        status = cloud::sendAndWait(std::move(request));
    } catch (const std::exception&) {
        return false; // the phone is away: tried again later
    }
    if (status == 200) {
        finish(std::nullopt);
        return true;
    }
    if (status >= 400 && status < 500 && status != 401 && status != 403 && status != 404) {
        finish("the phone refused the transfer (" + std::to_string(status) + ")");
        return true;
    }
    return false;
}

void LoopbackSession::run() {
    auto backoff = std::chrono::milliseconds(250);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, backoff, [this] { return stopping_ || poked_; });
            if (stopping_) return;
            poked_ = false;
        }
        if (state_ != activated) continue;
        if (announce_.exchange(false)) {
            std::lock_guard lock(mutex_);
            if (delegate_) delegate_->activationDidComplete(activated, std::nullopt);
        }
        std::vector<std::pair<fs::file_time_type, fs::path>> entries;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(outbox_, ec))
            if (e.path().extension() == ".json") entries.emplace_back(e.last_write_time(ec), e.path());
        std::sort(entries.begin(), entries.end());
        bool allDelivered = true;
        for (const auto& [time, path] : entries) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (!deliver(path)) {
                allDelivered = false;
                break; // the phone is away: wait before trying again
            }
        }
        backoff = allDelivered ? std::chrono::milliseconds(1000) : std::min(backoff * 2, std::chrono::milliseconds(2000));
    }
}

} // namespace tess::watch
