/*
 * Joins the toolkit's view of App to the page hub. Frames go out from the attached view through
 * the hub to the pages; metrics, input, lifecycle changes, calls and stream messages come back in
 * and are run against that view or App's channel handlers. Calls in both directions have their
 * failures translated, so that App sees toolkit exceptions and the hub sees host ones. The view is
 * borrowed between attach and detach, and the entry points that use it also cope with having none.
 */
#include "tess/host/app_bridge.hpp"

#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"

#include <tess/runtime/zone.hpp>
#include <tess/toolkit/render_view.hpp>

namespace tess::host {

using json = nlohmann::json;

namespace {

// Host failures as App expects them from a platform channel.
Future<json> asToolkitFailure(const Future<json>& result) {
    // An error of any other type matches neither catch, so it leaves the handler as it came and
    // still fails the future.
    return result.catchError([](std::exception_ptr error) -> json {
        try {
            std::rethrow_exception(error);
        } catch (const HostError& e) {
            throw ui::PlatformException(e.code(), std::string(e.what()), e.details());
        } catch (const MethodNotImplemented& e) {
            throw ui::MissingPluginException(e.what());
        }
    });
}

// App's failures as the hub reports them to a page.
Future<json> asHostFailure(const Future<json>& result) {
    return result.catchError([](std::exception_ptr error) -> json {
        try {
            std::rethrow_exception(error);
        } catch (const ui::PlatformException& e) {
            // The toolkit's message is optional while HostError gets a text, so an absent message
            // becomes an empty one; code and details are carried over unchanged.
            throw HostError(e.code, e.message.value_or(""), e.details);
        } catch (const ui::MissingPluginException& e) {
            throw MethodNotImplemented(e.what());
        }
    });
}

} // namespace

// What the page sends App runs in the zone App's root was mounted from (the view's input does so
// itself), as a phone delivers its platform messages inside the app's zone.
Zone* AppBridge::appZone() const {
    // Without a view this is the zone already current, so callers can open a scope before they
    // check for a view.
    return view_ ? view_->appZone().get() : &Zone::current();
}

void AppBridge::attach(ui::RenderView& view) {
    view_ = &view;
    // The callback holds a plain `this`, so the view must not draw frames through it once the
    // bridge is gone; detach clears it.
    view.setOnFrame([this](const std::string& message) { hub_.sendFrame(message); });
}

void AppBridge::detach() {
    if (view_) view_->setOnFrame(nullptr);
    view_ = nullptr;
}

Future<json> AppBridge::send(const std::string& channel, const std::string& method, const json& args) {
    return asToolkitFailure(hub_.platformCall(channel, method, args));
}

std::string AppBridge::fullTree() {
    if (!view_) return R"({"type":"tree","frame":0,"root":null})";
    // Frame 0 means nothing has been drawn yet.
    if (view_->frame() == 0) view_->drawFrame(); // a page that comes before the first frame
    return view_->fullTree();
}

void AppBridge::deviceMetrics(const json& device) {
    Zone::Scope inAppZone(appZone());
    if (view_) view_->setDeviceMetrics(ui::DeviceMetrics::fromJson(device, view_->deviceMetrics()));
}

bool AppBridge::input(const json& message) {
    if (!view_) return false;
    if (message["type"] == "event") {
        auto id = message.find("id");
        auto event = message.find("event");
        // An id of 7 with the event "tap" is dispatched; an id of "7" or 7.5 is refused, which
        // also keeps the get calls below from throwing.
        if (id == message.end() || !id->is_number_integer() || event == message.end() || !event->is_string())
            return false;
        auto data = message.find("data");
        return view_->dispatchEvent(id->get<int>(), event->get<std::string>(),
                                    data != message.end() && data->is_object() ? *data : json::object());
    }
    // Each type other than "event" is taken as device metrics, and here, unlike for an event, an
    // object in "data" is required.
    auto data = message.find("data");
    if (data == message.end() || !data->is_object()) return false;
    Zone::Scope inAppZone(appZone());
    view_->setDeviceMetrics(ui::DeviceMetrics::fromJson(*data, view_->deviceMetrics()));
    return true;
}

void AppBridge::lifecycle(const std::string& state) {
    if (!view_) return;
    Zone::Scope inAppZone(appZone());
    static const std::pair<const char*, ui::AppLifecycleState> states[] = {
        {"resumed", ui::AppLifecycleState::resumed}, {"inactive", ui::AppLifecycleState::inactive},
        {"hidden", ui::AppLifecycleState::hidden},   {"paused", ui::AppLifecycleState::paused},
        {"detached", ui::AppLifecycleState::detached}};
    // A state name outside the table matches nothing and is ignored.
    for (const auto& [name, value] : states)
        if (state == name) view_->handleAppLifecycleState(value);
}

void AppBridge::memoryPressure() {
    Zone::Scope inAppZone(appZone());
    if (view_) view_->handleMemoryPressure();
}

Future<json> AppBridge::callApp(const std::string& channel, const std::string& method, const json& args) {
    Zone::Scope inAppZone(appZone());
    return asHostFailure(handlePlatformCall(channel, method, args));
}

void AppBridge::streamToApp(const std::string& channel, const json& message) {
    Zone::Scope inAppZone(appZone());
    auto textOf = [](const json& object, const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // The first key found decides: a message with both "event" and "error" is delivered as an
    // event, and so is {"event": null}, since only the key's presence is tested.
    if (message.contains("event")) {
        deliverStreamEvent(channel, message["event"]);
    } else if (message.contains("error")) {
        const json& e = message["error"];
        const json details = e.is_object() && e.contains("details") ? e["details"] : json(nullptr);
        // An error that is the bare text "busy" arrives with code "error", no message and null
        // details; {"code": "denied", "message": 5} keeps its code but loses the message, which is
        // not a string.
        deliverStreamError(channel, ui::PlatformException(e.is_object() ? textOf(e, "code").value_or("error") : "error",
                                                          e.is_object() ? textOf(e, "message") : std::nullopt, details));
    } else if (message.contains("done") && message["done"] == true) {
        // {"done": false} does not end the stream; it falls through to the log line and is
        // dropped.
        deliverStreamDone(channel);
    } else {
        hostLog("a stream message for " + channel + " had no event, error or done; dropped");
    }
}

} // namespace tess::host
