#pragma once

#include "tess/host/device_server.hpp"

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tess::host {

class BackgroundTasks;
class HostChannels;
class SharedDefaults;
struct CallState;

// App's side as the pages see it: its render output, its input and its platform channels.
// The toolkit adapter implements it; tests use a fake.
class AppSide {
public:
    virtual ~AppSide() = default;
    virtual std::string fullTree() = 0;
    virtual void deviceMetrics(const nlohmann::json& device) = 0;
    // An "event" or "device" message; false when App's view did not take it.
    virtual bool input(const nlohmann::json& message) = 0;
    virtual void lifecycle(const std::string& state) = 0;
    virtual void memoryPressure() = 0;
    // A call to App's own handler of `channel`. Fails with HostError (a platform error) or
    // MethodNotImplemented (no handler).
    virtual Future<nlohmann::json> callApp(const std::string& channel, const std::string& method,
                                           const nlohmann::json& args) = 0;
    // A page's event-channel message: "event", "error" or "done".
    virtual void streamToApp(const std::string& channel, const nlohmann::json& message) = 0;
};

// The host's half of the device protocol: greets each page with the whole tree, sends every
// frame to every greeted page, routes their input and calls, and carries App's platform calls to
// the host's own channels or to a page. Runs on the event loop's thread.
class PageHub final : private DeviceServer::Listener {
public:
    struct Services {
        HostChannels& channels;
        BackgroundTasks& backgroundTasks;
        CallState& callState;
        SharedDefaults& deviceStore; // the page's own device state
    };

    PageHub(boost::asio::io_context& io, SessionToken token, DeviceServer::Options options, Services services);
    ~PageHub() override;

    void setApp(AppSide* app) { app_ = app; }
    void start() { server_.start(); }
    void stop();
    DeviceServer& server() { return server_; }

    // App -> platform: the host's C++ channels, a missing implementation for host channels not
    // built yet, and the device page for the rest. Fails with HostError or MethodNotImplemented.
    Future<nlohmann::json> platformCall(const std::string& channel, const std::string& method,
                                        const nlohmann::json& args);
    // Sends a frame ("patch" or "tree" text) to every page that has said hello.
    void sendFrame(const std::string& message);
    // A call answered by the device page that is in use. While no page is connected the call is
    // held (in order) and goes to the next page that says hello; a call the page in use was
    // handling when it went away goes to the page in use after it (or the next one to connect).
    // Fails with HostError "timeout" when no page takes it or answers it in time, and HostError
    // "device-disconnected" when the host stops first.
    Future<nlohmann::json> callPage(const std::string& channel, const std::string& method,
                                    const nlohmann::json& args);

    // How long a page may take to answer: a short bound, and a long one for calls that wait for
    // the user (permission prompts, pickers, the share sheet).
    Duration callTimeout = std::chrono::seconds(15);
    Duration interactiveCallTimeout = std::chrono::minutes(10);
    // How long a call may wait for a page to connect (at least its own answer time).
    Duration heldCallTimeout = std::chrono::minutes(10);

    std::size_t heldCallCount() const { return held_.size(); }

    // Runs when a page other than the one that had the device's views becomes the page in use (a
    // reload, a second page, the page in use going away): brings the views the host keeps back on
    // it (web views; the hub itself keeps the in-app browser and the home-screen shortcuts). Its
    // calls reach that page before the held ones.
    void addDeviceRestorer(std::function<void()> restore) { restorers_.push_back(std::move(restore)); }

    std::size_t greetedPageCount() const { return greeted_.size(); }

    // The local back end's outbox (outbox.jsonl): the device page's mail panel lists it
    // ("tessivane/outbox" "list"). Without one the panel has no inbox.
    void setMailOutbox(std::filesystem::path file) { mailOutbox_ = std::move(file); }
    // Told each connectivity change a page reports ("changed" on "tessivane/connectivity", which
    // still goes on to App): the host's network follows the device page's "Offline" switch.
    void setNetworkWatcher(std::function<void(bool online)> watcher) { networkWatcher_ = std::move(watcher); }

    // A host channel the pages call (the handler fails with HostError or MethodNotImplemented).
    using PageChannelHandler = std::function<Future<nlohmann::json>(const std::string& method, const nlohmann::json& args)>;
    // With `pageInUseOnly`, calls from a page that is not the page in use are refused (reports
    // of device views that page no longer shows for App).
    void addPageChannel(std::string channel, PageChannelHandler handler, bool pageInUseOnly = false) {
        if (pageInUseOnly) inUseOnlyChannels_.insert(channel);
        pageChannels_[std::move(channel)] = std::move(handler);
    }

    // Stream messages of `channel` from the pages go to `tap` instead of App (the host's own
    // users of a page's event channel, such as the recorder of the microphone's frames).
    using StreamTap = std::function<void(PageId page, const nlohmann::json& message)>;
    void addStreamTap(std::string channel, StreamTap tap) { streamTaps_[std::move(channel)] = std::move(tap); }
    // Told of every page that has said hello (true) and of every greeted page that went away (false).
    using PageWatcher = std::function<void(PageId page, bool connected)>;
    void addPageWatcher(PageWatcher watcher) { pageWatchers_.push_back(std::move(watcher)); }

private:
    void pageConnected(PageId page) override;
    void pageMessage(PageId page, nlohmann::json message) override;
    void pageDisconnected(PageId page) override;

    void hello(PageId page, const nlohmann::json& message);
    void pageCall(PageId page, const nlohmann::json& message);
    void pageReply(PageId page, const nlohmann::json& message);
    // Calls on the host's own page-facing channels; nothing when the channel is not one of them.
    std::optional<Future<nlohmann::json>> hostPageCall(const std::string& channel, const std::string& method,
                                                       const nlohmann::json& args);
    void reply(PageId page, const nlohmann::json& id, const Future<nlohmann::json>& result);
    void backgroundTaskExpired();

    struct PendingCall;
    PageId pageInUse() const;
    // Makes `page` the page in use; restores the device's views on it when it does not have them.
    void use(PageId page);
    void deliver(const std::shared_ptr<PendingCall>& call, PageId page);
    void hold(const std::shared_ptr<PendingCall>& call);
    void flushHeld();
    // Notes what a page's answer leaves on the device outside the tree (the in-app browser, the
    // home-screen shortcuts), for a page that takes over.
    void keepDeviceState(const PendingCall& call, const nlohmann::json& result);

    Services services_;
    DeviceServer server_;
    AppSide* app_ = nullptr;
    std::set<PageId> greeted_;
    PageId activePage_ = 0;
    std::int64_t nextCallId_ = 1;
    std::map<std::int64_t, std::shared_ptr<PendingCall>> pending_;
    std::deque<std::shared_ptr<PendingCall>> held_;
    bool stopping_ = false;
    // The page that has the device's views (0: none has them yet).
    PageId devicePage_ = 0;
    std::vector<std::function<void()>> restorers_;
    std::set<std::string> inUseOnlyChannels_;
    // The address the in-app browser shows, while it is open.
    std::optional<std::string> inAppBrowser_;
    // The last home-screen shortcuts App set.
    std::optional<nlohmann::json> shortcuts_;
    std::optional<nlohmann::json> statusBarStyle_;  // the app's status-bar content, for a page that comes later
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::filesystem::path mailOutbox_;
    std::function<void(bool)> networkWatcher_;
    std::map<std::string, PageChannelHandler> pageChannels_;
    std::map<std::string, StreamTap> streamTaps_;
    std::vector<PageWatcher> pageWatchers_;
};

} // namespace tess::host
