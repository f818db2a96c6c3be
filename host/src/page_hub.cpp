#include "tess/host/page_hub.hpp"

#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"
#include "tess/host/shared_defaults.hpp"

#include <tess/runtime/timer.hpp>

#include <algorithm>
#include <deque>
#include <fstream>

namespace tess::host {

using json = nlohmann::json;

struct PageHub::PendingCall {
    Completer<json> completer;
    PageId page = 0;
    std::string channel;
    std::string method;
    Timer timer;
};

namespace {

bool isInteractive(const std::string& channel, const std::string& method) {
    return (channel == "tessivane/permissions" && method == "request") ||
           (channel == "tessivane/picker" && method == "pick") || (channel == "tessivane/share" && method == "share") ||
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
    *alive_ = false;
    server_.stop();
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        call->timer.cancel();
        call->completer.completeError(
            std::make_exception_ptr(HostError("device-disconnected", "The host is shutting down")));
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
    PageId page = greeted_.count(activePage_) ? activePage_ : (greeted_.empty() ? 0 : *greeted_.rbegin());
    if (page == 0) {
        return Future<json>::error(std::make_exception_ptr(
            MethodNotImplemented("No device page is connected to answer " + method + " on channel " + channel)));
    }
    const std::int64_t id = nextCallId_++;
    auto call = std::make_shared<PendingCall>();
    call->page = page;
    call->channel = channel;
    call->method = method;
    pending_[id] = call;
    const Duration limit = isInteractive(channel, method) ? interactiveCallTimeout : callTimeout;
    call->timer = Timer::run(limit, [this, id, channel, method, alive = std::weak_ptr<bool>(alive_)] {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        auto pendingCall = it->second;
        pending_.erase(it);
        hostLog("the device page did not answer " + channel + " " + method + " in time");
        pendingCall->completer.completeError(std::make_exception_ptr(
            HostError("timeout", "The device page did not answer " + channel + " " + method + " in time")));
    });
    server_.send(page, json{{"type", "call"}, {"id", id}, {"channel", channel}, {"method", method}, {"args", args}}
                           .dump(-1, ' ', false, json::error_handler_t::replace));
    return call->completer.future();
}

void PageHub::pageConnected(PageId page) {
    hostLog(pageName(page) + " connected");
}

void PageHub::pageDisconnected(PageId page) {
    greeted_.erase(page);
    if (activePage_ == page) activePage_ = greeted_.empty() ? 0 : *greeted_.rbegin();
    std::vector<std::shared_ptr<PendingCall>> orphaned;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second->page == page) {
            orphaned.push_back(it->second);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& call : orphaned) {
        call->timer.cancel();
        call->completer.completeError(std::make_exception_ptr(
            HostError("device-disconnected", "The device page went away before it answered")));
    }
    hostLog(pageName(page) + " disconnected");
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
            activePage_ = page;
            if (!app_ || !app_->input(message)) hostLog(pageName(page) + " sent input App did not take; dropped");
        } else if (type == "call") {
            pageCall(page, message);
        } else if (type == "reply") {
            pageReply(page, message);
        } else if (type == "stream") {
            const std::string channel = text(message, "channel");
            if (channel.empty()) {
                hostLog(pageName(page) + " sent a stream message without a channel; dropped");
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
    activePage_ = page;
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
            services_.deviceStore.set(key, args.contains("value") ? args["value"] : json(nullptr));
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
            json m = json::parse(line, nullptr, false);
            if (!m.is_object() || !m.contains("link") || !m["link"].is_string()) continue;
            messages.push_back(json{{"time", m.value("time", json(nullptr))}, {"to", m.value("to", json(nullptr))},
                                    {"subject", m.value("subject", json(nullptr))}, {"link", m["link"]}});
            if (messages.size() > 50) messages.pop_front();
        }
        return Future<json>::value(json(std::vector<json>(messages.begin(), messages.end())));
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
    call->completer.complete(message.contains("result") ? message["result"] : json(nullptr));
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
