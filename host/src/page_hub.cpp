#include "tess/host/page_hub.hpp"

#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"
#include "tess/host/shared_defaults.hpp"

#include <tess/runtime/json_input.hpp>
#include <tess/runtime/timer.hpp>

#include <algorithm>
#include <deque>
#include <fstream>

namespace tess::host {

namespace {
constexpr std::size_t kMaxDeviceStoreValueBytes = 64 * 1024;
}  // namespace

using json = nlohmann::json;

struct PageHub::PendingCall {
    Completer<json> completer;
    std::int64_t id = 0;
    PageId page = 0; // 0 while held
    std::string channel;
    std::string method;
    json args;
    Timer timer;
};

namespace {

bool isInteractive(const std::string& channel, const std::string& method) {
    return (channel == "tessivane/permissions" && method == "request") ||
           (channel == "tessivane/picker" && method == "pick") || (channel == "tessivane/share" && method == "share") ||
           (channel == "tessivane/print" && method == "print") ||
           (channel == "tessivane/identity" && method == "signIn") ||
           (channel == "com.velmoro/tracking_transparency" && method == "requestTrackingAuthorization");
}

json errorJson(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostError& e) {
        return {{"code", e.code()}, {"message", e.what()}, {"details", e.details()}};
    } catch (const MethodNotImplemented& e) {
        return {{"code", "unimplemented"}, {"message", e.what()}, {"details", nullptr}};
    } catch (const std::exception& e) {
        return {{"code", "error"}, {"message", e.what()}, {"details", nullptr}};
    } catch (...) {
        return {{"code", "error"}, {"message", "unknown failure"}, {"details", nullptr}};
    }
}

std::string text(const json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string pageName(PageId page) {
    return "page " + std::to_string(page);
}

} // namespace

PageHub::PageHub(boost::asio::io_context& io, SessionToken token, DeviceServer::Options options, Services services)
    : services_(services), server_(io, std::move(token), std::move(options), *this) {
    services_.backgroundTasks.setOnExpired([this, alive = std::weak_ptr<bool>(alive_)](std::int64_t) {
        if (alive.lock()) backgroundTaskExpired();
    });
}

PageHub::~PageHub() {
    stop();
    services_.backgroundTasks.setOnExpired(nullptr);
}

void PageHub::stop() {
    stopping_ = true;
    *alive_ = false;
    server_.stop();
    std::vector<std::shared_ptr<PendingCall>> unanswered;
    for (auto& [id, call] : pending_) unanswered.push_back(call);
    unanswered.insert(unanswered.end(), held_.begin(), held_.end());
    pending_.clear();
    held_.clear();
    for (auto& call : unanswered) {
        call->timer.cancel();
        call->completer.completeError(std::make_exception_ptr(HostError(
            "device-disconnected", "The host is shutting down; " + call->channel + " " + call->method + " was not answered")));
    }
    greeted_.clear();
}

Future<json> PageHub::platformCall(const std::string& channel, const std::string& method, const json& args) {
    if (services_.channels.find(channel)) return services_.channels.call(channel, method, args);
    const auto& later = laterHostChannels();
    if (std::find(later.begin(), later.end(), channel) != later.end())
        return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
    return callPage(channel, method, args);
}

void PageHub::sendFrame(const std::string& message) {
    for (PageId page : greeted_) server_.send(page, message);
}

Future<json> PageHub::callPage(const std::string& channel, const std::string& method, const json& args) {
    if (stopping_) {
        return Future<json>::error(std::make_exception_ptr(
            HostError("device-disconnected", "The host is shutting down; " + channel + " " + method + " was not sent")));
    }
    auto call = std::make_shared<PendingCall>();
    call->id = nextCallId_++;
    call->channel = channel;
    call->method = method;
    call->args = args;
    Future<json> result = call->completer.future();
    // App closes its in-app browser: a page that takes over does not show it.
    if (channel == "tessivane/url" && method == "close") inAppBrowser_.reset();
    if (PageId page = pageInUse()) deliver(call, page);
    else hold(call);
    return result;
}

PageId PageHub::pageInUse() const {
    return greeted_.count(activePage_) ? activePage_ : (greeted_.empty() ? 0 : *greeted_.rbegin());
}

void PageHub::deliver(const std::shared_ptr<PendingCall>& call, PageId page) {
    call->timer.cancel();
    call->page = page;
    pending_[call->id] = call;
    const Duration limit = isInteractive(call->channel, call->method) ? interactiveCallTimeout : callTimeout;
    call->timer = Timer::run(limit, [this, id = call->id, alive = std::weak_ptr<bool>(alive_)] {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        auto pendingCall = it->second;
        pending_.erase(it);
        const std::string what = pendingCall->channel + " " + pendingCall->method;
        hostLog("the device page did not answer " + what + " in time");
        pendingCall->completer.completeError(
            std::make_exception_ptr(HostError("timeout", "The device page did not answer " + what + " in time")));
    });
    server_.send(page, json{{"type", "call"}, {"id", call->id}, {"channel", call->channel}, {"method", call->method},
                            {"args", call->args}}
                           .dump(-1, ' ', false, json::error_handler_t::replace));
}

void PageHub::hold(const std::shared_ptr<PendingCall>& call) {
    call->timer.cancel();
    call->page = 0;
    // Held calls keep their order: a call the page in use was handling goes before the calls made
    // after it.
    auto at = std::find_if(held_.begin(), held_.end(), [&](const auto& c) { return c->id > call->id; });
    held_.insert(at, call);
    const Duration own = isInteractive(call->channel, call->method) ? interactiveCallTimeout : callTimeout;
    call->timer = Timer::run(std::max(heldCallTimeout, own), [this, id = call->id, alive = std::weak_ptr<bool>(alive_)] {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        auto it = std::find_if(held_.begin(), held_.end(), [id](const auto& c) { return c->id == id; });
        if (it == held_.end()) return;
        auto heldCall = *it;
        held_.erase(it);
        const std::string what = heldCall->channel + " " + heldCall->method;
        hostLog("no device page connected in time to answer " + what);
        heldCall->completer.completeError(
            std::make_exception_ptr(HostError("timeout", "No device page connected in time to answer " + what)));
    });
}

void PageHub::flushHeld() {
    // Delivered one by one: a page that goes away meanwhile sends the rest back to the queue.
    while (!held_.empty()) {
        const PageId page = pageInUse();
        if (page == 0) return;
        auto call = held_.front();
        held_.pop_front();
        deliver(call, page);
    }
}

void PageHub::use(PageId page) {
    activePage_ = page;
    if (page == 0 || page == devicePage_) return;
    devicePage_ = page;
    auto restorers = restorers_;
    for (auto& restore : restorers) {
        try {
            restore();
        } catch (const std::exception& e) {
            hostLog(std::string("bringing the device's views back on ") + pageName(page) + " failed: " + e.what());
        }
    }
    if (shortcuts_) callPage("tessivane/quick_actions", "setItems", *shortcuts_).ignore();
    if (statusBarStyle_) callPage("tessivane/system_chrome", "setStatusBarStyle", *statusBarStyle_).ignore();
    if (inAppBrowser_) {
        hostLog("the in-app browser comes back on " + pageName(page));
        callPage("tessivane/url", "open", json{{"url", *inAppBrowser_}, {"mode", "inApp"}}).ignore();
    }
}

void PageHub::keepDeviceState(const PendingCall& call, const json& result) {
    if (call.channel == "tessivane/url" && call.method == "open" && result == true && call.args.is_object() &&
        call.args.value("mode", json()) == "inApp" && call.args.value("url", json()).is_string()) {
        inAppBrowser_ = call.args["url"].get<std::string>();
    } else if (call.channel == "tessivane/quick_actions" && call.method == "setItems") {
        // The home-screen shortcuts stay on the device.
        shortcuts_ = call.args;
    } else if (call.channel == "tessivane/system_chrome" && call.method == "setStatusBarStyle") {
        // So does the status bar's content, which the app tells only when it changes.
        statusBarStyle_ = call.args;
    }
}

void PageHub::pageConnected(PageId page) {
    hostLog(pageName(page) + " connected");
}

void PageHub::pageDisconnected(PageId page) {
    const bool wasGreeted = greeted_.erase(page) > 0;
    std::vector<std::shared_ptr<PendingCall>> orphaned;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second->page == page) {
            orphaned.push_back(it->second);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    hostLog(pageName(page) + " disconnected");
    if (stopping_) {
        for (auto& call : orphaned) {
            call->timer.cancel();
            call->completer.completeError(std::make_exception_ptr(
                HostError("device-disconnected", "The host is shutting down; " + call->channel + " " + call->method +
                                                     " was not answered")));
        }
        return;
    }
    // What the page was handling goes to the page in use after it, in order, behind the views
    // the host brings back on that page.
    for (auto& call : orphaned) hold(call);
    if (activePage_ == page) use(greeted_.empty() ? 0 : *greeted_.rbegin());
    flushHeld();
    if (wasGreeted)
        for (auto& watch : std::vector<PageWatcher>(pageWatchers_)) watch(page, false);
}

void PageHub::pageMessage(PageId page, json message) {
    const std::string type = message["type"].get<std::string>();
    try {
        if (type == "hello") return hello(page, message);
        if (!greeted_.count(page)) {
            hostLog(pageName(page) + " sent \"" + type + "\" before its hello; dropped");
            return;
        }
        if (type == "event" || type == "device") {
            if (page != activePage_) {
                use(page);
                flushHeld();
            }
            if (!app_ || !app_->input(message)) {
                // Named in the log: a tap dropped is then told from a key or a move.
                std::string what = type;
                if (auto event = message.find("event"); event != message.end() && event->is_string())
                    what = "\"" + event->get<std::string>() + "\"";
                if (auto id = message.find("id"); id != message.end() && id->is_number_integer())
                    what += " on node " + std::to_string(id->get<long long>());
                hostLog(pageName(page) + " sent input App did not take (" + what + "); dropped");
            }
        } else if (type == "call") {
            pageCall(page, message);
        } else if (type == "reply") {
            pageReply(page, message);
        } else if (type == "stream") {
            const std::string channel = text(message, "channel");
            if (channel.empty()) {
                hostLog(pageName(page) + " sent a stream message without a channel; dropped");
            } else if (auto tap = streamTaps_.find(channel); tap != streamTaps_.end()) {
                tap->second(page, message);
            } else if (app_) {
                app_->streamToApp(channel, message);
            }
        } else {
            hostLog(pageName(page) + " sent a message of unknown type \"" + type + "\"; dropped");
        }
    } catch (const std::exception& e) {
        hostLog(pageName(page) + " sent a \"" + type + "\" message that failed: " + e.what());
    }
}

void PageHub::hello(PageId page, const json& message) {
    auto token = message.find("token");
    if (token == message.end() || !token->is_string() || !server_.token().matches(token->get<std::string>())) {
        hostLog(pageName(page) + " said hello without the session token; closed");
        server_.close(page);
        return;
    }
    auto device = message.find("device");
    if (app_ && device != message.end() && device->is_object()) app_->deviceMetrics(*device);
    // The tree first, then this page is in for the frames after it.
    if (app_) server_.send(page, app_->fullTree());
    greeted_.insert(page);
    // Then the device's views the host keeps, then the calls held for a page.
    use(page);
    flushHeld();
    for (auto& watch : std::vector<PageWatcher>(pageWatchers_)) watch(page, true);
}

void PageHub::pageCall(PageId page, const json& message) {
    const json id = message.contains("id") ? message["id"] : json(nullptr);
    const std::string channel = text(message, "channel"), method = text(message, "method");
    const json args = message.contains("args") ? message["args"] : json(nullptr);
    if (channel.empty() || method.empty()) {
        hostLog(pageName(page) + " sent a call without channel or method; answered with an error");
        reply(page, id, Future<json>::error(std::make_exception_ptr(
                            HostError("bad-call", "A call needs a channel and a method"))));
        return;
    }
    if (inUseOnlyChannels_.count(channel) && page != pageInUse()) {
        hostLog(pageName(page) + " is not the page in use; its " + channel + " " + method + " was refused");
        reply(page, id, Future<json>::error(std::make_exception_ptr(
                            HostError("not-in-use", "Another device page is in use"))));
        return;
    }
    if (auto handled = hostPageCall(channel, method, args)) return reply(page, id, *handled);
    if (!app_) return reply(page, id, Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method))));
    reply(page, id, app_->callApp(channel, method, args));
}

std::optional<Future<json>> PageHub::hostPageCall(const std::string& channel, const std::string& method,
                                                  const json& args) {
    auto fail = [](std::string code, std::string message) {
        return Future<json>::error(std::make_exception_ptr(HostError(std::move(code), message)));
    };
    if (auto own = pageChannels_.find(channel); own != pageChannels_.end()) {
        try {
            return own->second(method, args);
        } catch (...) {
            return Future<json>::error(std::current_exception());
        }
    }
    if (channel == "tessivane/lifecycle") {
        if (method == "state") {
            const std::string state = args.is_object() ? text(args, "state") : "";
            static const char* known[] = {"resumed", "inactive", "hidden", "paused", "detached"};
            if (std::find(std::begin(known), std::end(known), state) == std::end(known))
                return fail("bad-args", "Unknown lifecycle state \"" + state + "\"");
            if (app_) app_->lifecycle(state);
            return Future<json>::value(nullptr);
        }
        if (method == "memoryPressure") {
            if (app_) app_->memoryPressure();
            return Future<json>::value(nullptr);
        }
        return std::nullopt;
    }
    if (channel == "tessivane/device_store") {
        const std::string key = args.is_object() ? text(args, "key") : "";
        if (key.empty()) return fail("bad-args", "device_store needs a key");
        if (method == "get") return Future<json>::value(services_.deviceStore.get(key).value_or(nullptr));
        if (method == "set") {
            json value = args.contains("value") ? args["value"] : json(nullptr);
            // The whole store is rewritten on every change: each value stays small.
            if (key.size() > 256 || value.dump().size() > kMaxDeviceStoreValueBytes) {
                return fail("bad-args", "device_store values are at most 64 KiB");
            }
            services_.deviceStore.set(key, std::move(value));
            return Future<json>::value(nullptr);
        }
        return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
    }
    if (channel == "tessivane/background_task") {
        if (method == "expire") return Future<json>::value(services_.backgroundTasks.expire());
        if (method == "status") {
            auto held = services_.backgroundTasks.heldTask();
            return Future<json>::value(json{{"taskId", held ? json(*held) : json(nullptr)},
                                            {"remaining", services_.backgroundTasks.remainingSeconds()}});
        }
        return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
    }
    if (channel == "tessivane/outbox") {
        if (method != "list") return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
        if (mailOutbox_.empty()) return fail("unavailable", "No local back end outbox");
        // The newest 50 messages, oldest first; lines that are not messages are skipped.
        std::deque<json> messages;
        std::ifstream in(mailOutbox_);
        for (std::string line; std::getline(in, line);) {
            json m = parseJsonInput(line);
            if (!m.is_object() || !m.contains("link") || !m["link"].is_string()) continue;
            messages.push_back(json{{"time", m.value("time", json(nullptr))}, {"to", m.value("to", json(nullptr))},
                                    {"subject", m.value("subject", json(nullptr))}, {"link", m["link"]}});
            if (messages.size() > 50) messages.pop_front();
        }
        return Future<json>::value(json(std::vector<json>(messages.begin(), messages.end())));
    }
    if (channel == "tessivane/connectivity" && method == "changed" && networkWatcher_ && args.is_object() &&
        args.contains("online") && args["online"].is_boolean()) {
        networkWatcher_(args["online"].get<bool>());
        return std::nullopt;  // App hears of it too
    }
    if (channel == "tessivane/url" && method == "closed") {
        // The user closed the in-app browser on the page.
        inAppBrowser_.reset();
        return Future<json>::value(nullptr);
    }
    if (channel == "tessivane/call_state") {
        if (method == "set") {
            if (!args.is_object()) return fail("bad-args", "call_state set needs a map");
            if (args.contains("callActive") && args["callActive"].is_boolean())
                services_.callState.callActive = args["callActive"].get<bool>();
            if (args.contains("otherAudio") && args["otherAudio"].is_boolean())
                services_.callState.otherAudio = args["otherAudio"].get<bool>();
            return Future<json>::value(services_.callState.toJson());
        }
        if (method == "get") return Future<json>::value(services_.callState.toJson());
        return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
    }
    return std::nullopt;
}

void PageHub::reply(PageId page, const json& id, const Future<json>& result) {
    std::weak_ptr<bool> alive = alive_;
    auto send = [this, page, id, alive](json body) {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        body["type"] = "reply";
        body["id"] = id;
        server_.send(page, body.dump(-1, ' ', false, json::error_handler_t::replace));
    };
    result.then([send](const json& value) { send(json{{"result", value}}); })
        .catchError([send](std::exception_ptr error) { send(json{{"error", errorJson(error)}}); })
        .ignore();
}

void PageHub::pageReply(PageId page, const json& message) {
    if (!message.contains("id") || !message["id"].is_number_integer()) {
        hostLog(pageName(page) + " sent a reply without an id; dropped");
        return;
    }
    auto it = pending_.find(message["id"].get<std::int64_t>());
    if (it == pending_.end() || it->second->page != page) {
        hostLog(pageName(page) + " answered a call it was not asked or that timed out; dropped");
        return;
    }
    auto call = it->second;
    pending_.erase(it);
    call->timer.cancel();
    if (message.contains("error") && !message["error"].is_null()) {
        const json& error = message["error"];
        const std::string code = error.is_object() ? text(error, "code") : "error";
        const std::string text_ = error.is_object() ? text(error, "message") : error.dump();
        if (code == "unimplemented" || code == "notImplemented") {
            call->completer.completeError(std::make_exception_ptr(MethodNotImplemented(call->channel, call->method)));
        } else {
            call->completer.completeError(std::make_exception_ptr(
                HostError(code.empty() ? "error" : code, text_,
                          error.is_object() && error.contains("details") ? error["details"] : json(nullptr))));
        }
        return;
    }
    const json result = message.contains("result") ? message["result"] : json(nullptr);
    keepDeviceState(*call, result);
    call->completer.complete(result);
}

void PageHub::backgroundTaskExpired() {
    if (!app_) return;
    app_->callApp("com.velmoro/background_task", "onBackgroundTaskExpired", nullptr)
        .catchError([](std::exception_ptr error) {
            hostLog("App did not take the background task's expiry: " + errorJson(error)["message"].get<std::string>());
            return json(nullptr);
        })
        .ignore();
}

} // namespace tess::host
