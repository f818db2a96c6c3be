#pragma once
// The watch's only link to the phone: every finished recording goes to the phone as a background
// file transfer with its metadata; the phone's acknowledgement marks it saved; after each
// activation whatever was not delivered is sent again.

#include "tess/wristova/recording.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess {
class EventLoop;
}

namespace tess::watch {

class RecordingStore;

// A queued file transfer: its handle and the metadata sent with it.
struct FileTransfer {
    std::string handle;
    nlohmann::json metadata;
};

// The session with the phone. Its delegate is called on a thread of the session's choosing.
class WatchSession {
public:
    enum ActivationState { notActivated = 0, inactive = 1, activated = 2 };
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void activationDidComplete(int state, std::optional<std::string> error) = 0;
        virtual void didFinishFileTransfer(const FileTransfer& transfer, std::optional<std::string> error) = 0;
        virtual void didReceiveUserInfo(const nlohmann::json& userInfo) = 0;
    };
    virtual ~WatchSession() = default;
    virtual bool isSupported() const = 0;
    virtual void setDelegate(Delegate* delegate) = 0;
    virtual void activate() = 0;
    virtual int activationState() const = 0;
    // Queues the file for delivery; the transfer outlives a restart of the watch program.
    virtual FileTransfer transferFile(const std::filesystem::path& file, const nlohmann::json& metadata) = 0;
    virtual std::vector<FileTransfer> outstandingFileTransfers() const = 0;
};

class WatchConnectivityService : public WatchSession::Delegate {
public:
    // Delegate events are carried to `mainLoop` (the current loop when none is given).
    explicit WatchConnectivityService(WatchSession& session, EventLoop* mainLoop = nullptr);

    void activate(std::weak_ptr<RecordingStore> store);
    void transferRecording(const Recording& recording);
    void retryUndeliveredRecordings(RecordingStore& store);

    // The metadata a recording travels with.
    static nlohmann::json metadataFor(const Recording& recording);

    void handleActivation(int state, std::optional<std::string> error);
    void handleTransferFinished(const std::string& recordingId, std::optional<std::string> error);
    void handleAck(const std::string& recordingId);

    // Delegate entry points (any thread).
    void activationDidComplete(int state, std::optional<std::string> error) override;
    void didFinishFileTransfer(const FileTransfer& transfer, std::optional<std::string> error) override;
    void didReceiveUserInfo(const nlohmann::json& userInfo) override;

    const std::map<std::string, FileTransfer>& pendingTransfers() const { return pendingTransfers_; }

private:
    void post(std::function<void()> task);

    WatchSession& session_;
    EventLoop* mainLoop_;
    std::map<std::string, FileTransfer> pendingTransfers_;
    std::weak_ptr<RecordingStore> recordingStore_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~WatchConnectivityService() override;
};

} // namespace tess::watch
