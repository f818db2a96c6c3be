/*
 * Sends finished recordings to the phone through the watch session and keeps their status in the
 * store up to date. A transfer moves an entry to sending, its completion to sent, and an
 * acknowledgement from the phone to acked. Session callbacks do no work on the store themselves:
 * they take out what they need and post it to the main loop, where the handle methods run. Each
 * successful activation also looks for recordings that were not delivered and sends them again.
 * The store is held weakly, so status updates are skipped once it is gone.
 */
#include "tess/wristova/watch_connectivity_service.hpp"

#include "tess/wristova/recording_store.hpp"

#include <tess/runtime/clock.hpp>
#include <tess/runtime/event_loop.hpp>

#include <iostream>
#include <set>
#include <system_error>

namespace tess::watch {

using json = nlohmann::json;

namespace {

void wcLog(const std::string& line) { std::cout << "[WatchConnectivity] " << line << std::endl; }

// Gives nothing when the id is absent, not a string or not a valid UUID, and callers then ignore
// the transfer. The key must match the one written by metadataFor.
std::optional<std::string> recordingIdOf(const json& metadata) {
    if (!metadata.is_object()) return std::nullopt;
    auto it = metadata.find("recordingId");
    if (it == metadata.end() || !it->is_string()) return std::nullopt;
    return normalizedUuid(it->get<std::string>());
}

} // namespace

// Without a given loop, the current one at construction is used, so the object must then be made
// where the main loop is current.
WatchConnectivityService::WatchConnectivityService(WatchSession& session, EventLoop* mainLoop)
    : session_(session), mainLoop_(mainLoop ? mainLoop : &EventLoop::current()) {}

WatchConnectivityService::~WatchConnectivityService() {
    *alive_ = false;
    session_.setDelegate(nullptr);
}

// The task shares ownership of the flag, so it can be read after the service is destroyed, and a
// late task is then dropped. Flag and task are not under a lock, so the service should be
// destroyed on the loop's own thread.
void WatchConnectivityService::post(std::function<void()> task) {
    mainLoop_->post([alive = alive_, task = std::move(task)] {
        if (*alive) task();
    });
}

json WatchConnectivityService::metadataFor(const Recording& r) {
    json m = json::object();
    m["recordingId"] = r.id;
    m["durationSeconds"] = r.durationSeconds;
    m["createdAt"] = unixSeconds(r.createdAt);
    m["fileName"] = r.fileName;
    m["fileSize"] = r.fileSize;
    // Unknown values are left out instead of being sent as null.
    if (r.watchModel) m["watchModel"] = *r.watchModel;
    if (r.batteryLevel) m["batteryLevel"] = *r.batteryLevel;
    return m;
}

void WatchConnectivityService::activate(std::weak_ptr<RecordingStore> store) {
    recordingStore_ = std::move(store);
    if (!session_.isSupported()) {
        wcLog("WCSession not supported");
        return;
    }
    // The delegate is set before activation starts, so the result of the activation has someone to
    // go to.
    session_.setDelegate(this);
    session_.activate();
}

void WatchConnectivityService::transferRecording(const Recording& recording) {
    auto store = recordingStore_.lock();
    if (session_.activationState() != WatchSession::activated) {
        wcLog("Session not activated");
        // A failed entry is not lost: the next successful activation tries it again, and the user
        // can retry it from the queue.
        if (store) store->updateStatus(recording.id, TransferStatus::failed);
        return;
    }
    const auto file = recording.fileURL();
    std::error_code ec;
    // With the error_code overload a path that cannot be checked does not throw, but counts as not
    // found.
    if (!std::filesystem::exists(file, ec)) {
        wcLog("File not found: " + file.string());
        if (store) store->updateStatus(recording.id, TransferStatus::failed);
        return;
    }
    const json metadata = metadataFor(recording);
    if (store) store->updateStatus(recording.id, TransferStatus::sending);
    // Keeping one handle per id means that a retry replaces the earlier handle.
    pendingTransfers_[recording.id] = session_.transferFile(file, metadata);
}

void WatchConnectivityService::handleActivation(int state, std::optional<std::string> error) {
    if (error) {
        wcLog("Activation failed: " + *error);
        return;
    }
    wcLog("Activated: " + std::to_string(state));
    // Posted again although this already runs on the main loop, so the resending happens in a
    // later turn of it.
    post([this] {
        if (auto store = recordingStore_.lock()) retryUndeliveredRecordings(*store);
    });
}

void WatchConnectivityService::retryUndeliveredRecordings(RecordingStore& store) {
    const auto now = Clock::current().nowUtc();
    // Transfers the session still has in hand are taken over again, for example after the app was
    // restarted. Their ids show which sending entries are really under way.
    std::set<std::string> outstanding;
    for (const FileTransfer& t : session_.outstandingFileTransfers()) {
        auto id = recordingIdOf(t.metadata);
        if (!id) continue;
        pendingTransfers_[*id] = t;
        outstanding.insert(*id);
    }
    // transferRecording changes statuses in the store, so the loop walks a copy rather than the
    // list being changed.
    const std::vector<Recording> copy = store.recordings();
    for (const Recording& r : copy) {
        switch (r.transferStatus) {
        case TransferStatus::recording:
        case TransferStatus::acked:
            break;
        case TransferStatus::pending:
        case TransferStatus::failed:
            transferRecording(r);
            break;
        case TransferStatus::sending:
            // Marked as sending but unknown to the session means that the transfer was lost, so it
            // starts over.
            if (!outstanding.count(r.id)) transferRecording(r);
            break;
        case TransferStatus::sent:
            // No acknowledgement within an hour counts as not delivered. The age runs from
            // createdAt, not from the sending: 3601 seconds sends again, exactly 3600 does not.
            if (std::chrono::duration<double>(now - r.createdAt).count() > 3600) transferRecording(r);
            break;
        }
    }
}

void WatchConnectivityService::handleTransferFinished(const std::string& id, std::optional<std::string> error) {
    auto store = recordingStore_.lock();
    if (error) {
        wcLog("Transfer failed for " + id + ": " + *error);
        if (store) store->updateStatus(id, TransferStatus::failed);
    } else {
        wcLog("Transfer succeeded for " + id);
        if (store) {
            auto r = store->findRecording(id);
            // The acknowledgement can be handled before the completion. Writing sent then would
            // take acked back and cause another transfer later.
            if (!(r && r->transferStatus == TransferStatus::acked)) store->updateStatus(id, TransferStatus::sent);
        }
    }
    pendingTransfers_.erase(id);
}

void WatchConnectivityService::handleAck(const std::string& id) {
    if (auto store = recordingStore_.lock()) store->updateStatus(id, TransferStatus::acked);
}

void WatchConnectivityService::activationDidComplete(int state, std::optional<std::string> error) {
    post([this, state, error] { handleActivation(state, error); });
}

// The id and error are copied into the task, since the transfer is only a reference and the task
// runs later.
void WatchConnectivityService::didFinishFileTransfer(const FileTransfer& transfer, std::optional<std::string> error) {
    auto id = recordingIdOf(transfer.metadata);
    if (!id) return;
    post([this, id = *id, error] { handleTransferFinished(id, error); });
}

// Only a message with a valid UUID under "ack" counts. Other user info is ignored without a log
// line.
void WatchConnectivityService::didReceiveUserInfo(const json& userInfo) {
    if (!userInfo.is_object()) return;
    auto it = userInfo.find("ack");
    if (it == userInfo.end() || !it->is_string()) return;
    auto id = normalizedUuid(it->get<std::string>());
    if (!id) return;
    post([this, id = *id] { handleAck(id); });
}

} // namespace tess::watch
