#pragma once
// The watch's session with the phone on this machine: each transfer is written to the watch's
// outbox first (so it outlives a restart of the watch program), then a worker thread hands it to
// the phone's host over loopback HTTP. The host answers only once the file is durable on the phone
// side; that answer is the finished transfer and the acknowledgement. While the host is away, the
// transfers wait and are tried again.

#include "tess/wristova/watch_connectivity_service.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tess::watch {

class LoopbackSession : public WatchSession {
public:
    // `outbox`: the transfers not yet finished; `phoneFile`: where the phone's host writes its address.
    LoopbackSession(std::filesystem::path outbox, std::filesystem::path phoneFile);
    ~LoopbackSession() override;

    bool isSupported() const override { return true; }
    void setDelegate(Delegate* delegate) override;
    void activate() override;
    int activationState() const override { return state_; }
    FileTransfer transferFile(const std::filesystem::path& file, const nlohmann::json& metadata) override;
    std::vector<FileTransfer> outstandingFileTransfers() const override;

private:
    void run();
    // True when the transfer is finished (delivered or refused for good).
    bool deliver(const std::filesystem::path& entry);

    std::filesystem::path outbox_, phoneFile_;
    std::atomic<int> state_{notActivated};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Delegate* delegate_ = nullptr;
    bool stopping_ = false;
    bool poked_ = false;
    std::atomic<bool> announce_{false};
    std::thread worker_;
};

} // namespace tess::watch
