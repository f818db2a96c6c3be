/*
 * Holds the state of the device's Live Activity, home screen widget, wake lock and battery, and
 * passes it between App and the device page. App's calls arrive through registerWith, change the
 * state and reach the page through show(); the page's calls arrive through attach and pageCall,
 * and some are reported back to App. Widget data lives in the app group's defaults, while battery
 * and widget placement live in the device store. If a companion program is set, it renders the
 * widget and the activity asynchronously, so its answers are checked against the current state
 * before they are shown. showAll sends the page the current picture again.
 */
#include "tess/host/system_surfaces.hpp"

#include "tess/host/companion_programs.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"
#include "tess/host/page_hub.hpp"
#include "tess/host/shared_defaults.hpp"

#include <tess/runtime/zone.hpp>

#include <algorithm>
#include <chrono>

namespace tess::host {

using json = nlohmann::json;

namespace {

// These names are a contract with the other side and must match it exactly. kBatteryStoreKey and
// kWidgetPlacedKey are keys in the device store, so changing one would lose the saved value; the
// rest are channels.
constexpr const char* kLiveActivity = "com.velmoro/live_activity";
constexpr const char* kWidgets = "tessivane/widgets";
constexpr const char* kWakeLock = "tessivane/wakelock";
constexpr const char* kBattery = "tessivane/battery";
constexpr const char* kBatteryState = "tessivane/battery/state";
constexpr const char* kBatteryStoreKey = "battery";
constexpr const char* kWidgetInstallation = "com.velmoro/widget_installation";
constexpr const char* kWidgetControl = "tessivane/widget_control";
constexpr const char* kWidgetPlacedKey = "widget_on_home_screen";

// Seconds since the epoch with their fraction, used as the clock when the Device brings none.
double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Being noreturn, it lets callers go on after a failed check as if the argument were valid.
[[noreturn]] void badSurfaceArguments(const std::string& what) {
    throw HostError("invalid-argument", what);
}

// Tests for an object and for the key before indexing, because indexing a const json with a
// missing key is undefined. Once it returns, the caller may also rely on args being an object.
std::string textArgument(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) badSurfaceArguments(std::string(key) + " must be a text");
    return args[key].get<std::string>();
}

// "charging", "full" or "discharging", as a phone's battery reports its state.
std::string batteryState(const SystemSurfaces::Battery& b) {
    // The charger decides first: level 100 without it is still "discharging", and "full" needs
    // both.
    if (!b.charging) return "discharging";
    return b.level >= 100 ? "full" : "charging";
}

} // namespace

// canPause is written only when it is false, so a reader must take a missing key as true.
json SystemSurfaces::LiveActivity::toJson() const {
    json j{{"id", id}, {"status", status}, {"elapsedSeconds", elapsedSeconds}, {"stateTimestamp", stateTimestamp}};
    if (!canPause) j["canPause"] = false;
    return j;
}

// The state is worked out from level and charging at each call and is not stored, so it cannot
// disagree with them.
json SystemSurfaces::Battery::toJson() const {
    return {{"level", level}, {"charging", charging}, {"state", batteryState(*this)}};
}

SystemSurfaces::SystemSurfaces(SharedDefaults& appGroupDefaults, SharedDefaults& deviceStore, Device device)
    : appGroupDefaults_(appGroupDefaults), deviceStore_(deviceStore), device_(std::move(device)) {
    // liveActivityCall calls the clock without testing it, so it has to be set by the end of
    // construction.
    if (!device_.now) device_.now = wallSeconds;
    // The battery as the device panel last left it.
    if (auto saved = deviceStore_.get(kBatteryStoreKey); saved && saved->is_object()) {
        // A saved value of the wrong type is ignored and leaves the default; a level out of range
        // is pulled in, so 140 becomes 100.
        if (saved->contains("level") && (*saved)["level"].is_number_integer())
            battery_.level = std::clamp((*saved)["level"].get<int>(), 0, 100);
        if (saved->contains("charging") && (*saved)["charging"].is_boolean()) battery_.charging = (*saved)["charging"].get<bool>();
    }
    // Whether the user placed the widget on the home screen, as the device panel last left it.
    if (auto placed = deviceStore_.get(kWidgetPlacedKey); placed && placed->is_boolean()) widgetPlaced_ = placed->get<bool>();
}

// Companion runs may finish after this object is gone. Their callbacks hold their own share of the
// flag and read it before they touch any member.
SystemSurfaces::~SystemSurfaces() { *alive_ = false; }

// The three values follow from one flag, so there is one small widget or none at all.
json SystemSurfaces::installedWidgets() const {
    return {{"is_installed", widgetPlaced_},
            {"installed_families", widgetPlaced_ ? "systemSmall" : ""},
            {"widget_count", widgetPlaced_ ? 1 : 0}};
}

// The handlers keep a bare pointer to this object, so the channels must not call them after it is
// destroyed. A method that a channel does not know throws MethodNotImplemented.
void SystemSurfaces::registerWith(HostChannels& channels) {
    channels.add(kLiveActivity, [this](const std::string& method, const json& args) { return liveActivityCall(method, args); });
    channels.add(kWidgets, [this](const std::string& method, const json& args) { return widgetsCall(method, args); });
    channels.add(kWakeLock, [this](const std::string& method, const json& args) -> Future<json> {
        if (method == "toggle") {
            if (!args.is_object() || !args.contains("enable") || !args["enable"].is_boolean())
                badSurfaceArguments("toggle needs enable (true or false)");
            const bool enable = args["enable"].get<bool>();
            // Only a change goes to the page: enabling the lock twice sends one message, though
            // both calls succeed.
            if (enable != wakeLock_) {
                wakeLock_ = enable;
                show(kWakeLock, "set", json{{"enabled", wakeLock_}});
            }
            return Future<json>::value(nullptr);
        }
        if (method == "enabled") return Future<json>::value(wakeLock_);
        throw MethodNotImplemented(kWakeLock, method);
    });
    channels.add(kWidgetInstallation, [this](const std::string& method, const json&) -> Future<json> {
        if (method == "getInstalledWidgets") return Future<json>::value(installedWidgets());
        throw MethodNotImplemented(kWidgetInstallation, method);
    });
    channels.add(kBattery, [this](const std::string& method, const json&) { return batteryCall(method); });
    channels.add(kBatteryState, [this](const std::string& method, const json&) -> Future<json> {
        if (method == "listen" || method == "cancel") {
            // This is one flag and not a count: two listens followed by one cancel leave the
            // stream off. While it is off, battery changes are still stored but not sent to App.
            batteryListening_ = method == "listen";
            return Future<json>::value(nullptr);
        }
        throw MethodNotImplemented(kBatteryState, method);
    });
}

void SystemSurfaces::attach(PageHub& hub) {
    for (const char* channel : {"tessivane/live_activity", "tessivane/battery_control", kWidgetControl, "tessivane/control"}) {
        // One function serves all these channels, so each handler carries its own copy of the
        // channel name for pageCall to branch on.
        hub.addPageChannel(
            channel,
            [this, name = std::string(channel)](const std::string& method, const json& args) {
                return pageCall(name, method, args);
            },
            std::string(channel) == "tessivane/live_activity");
    }
    hub.addDeviceRestorer([this] { showAll(); });
}

// Start is lenient and fills in what is missing, while update refuses bad arguments. End may be
// called without an activity and then does nothing.
Future<json> SystemSurfaces::liveActivityCall(const std::string& method, const json& args) {
    if (method == "startLiveActivity") {
        // A start while one runs replaces it, as a new activity.
        if (activity_) show("tessivane/live_activity", "end", json{{"id", activity_->id}});
        LiveActivity a;
        // Ids are not reused while this object lives. That is how a late render or a dismissal
        // meant for a replaced activity is told apart from the current one.
        a.id = "activity-" + std::to_string(nextActivity_++);
        // A missing status, or one that is not a text, becomes "recording"; elapsedSeconds falls
        // back to 0 in the same way.
        a.status = args.is_object() && args.contains("status") && args["status"].is_string() ? args["status"].get<std::string>()
                                                                                          : "recording";
        a.elapsedSeconds = args.is_object() && args.contains("elapsedSeconds") && args["elapsedSeconds"].is_number_integer()
                               ? args["elapsedSeconds"].get<std::int64_t>()
                               : 0;
        a.stateTimestamp = device_.now();
        // Only an explicit false turns pausing off; a missing key or null leaves it on.
        a.canPause = !(args.is_object() && args.contains("canPause") && args["canPause"] == false);
        activity_ = a;
        renderActivity();
        return Future<json>::value(a.id);
    }
    if (method == "updateLiveActivity") {
        // The arguments are checked before the activity, so a malformed update fails even when
        // there is nothing to update.
        const std::string status = textArgument(args, "status");
        if (!args.contains("elapsedSeconds") || !args["elapsedSeconds"].is_number_integer())
            badSurfaceArguments("elapsedSeconds must be whole seconds");
        // Without an activity (ended or dismissed) there is nothing to update.
        if (!activity_) return Future<json>::value(nullptr);
        activity_->status = status;
        activity_->elapsedSeconds = args["elapsedSeconds"].get<std::int64_t>();
        // Stamped together with elapsedSeconds, so the pair says how long had elapsed at which
        // moment.
        activity_->stateTimestamp = device_.now();
        // Left out, canPause keeps its earlier value, unlike at a start, where it falls back to
        // true.
        if (args.contains("canPause") && args["canPause"].is_boolean()) activity_->canPause = args["canPause"].get<bool>();
        renderActivity();
        return Future<json>::value(nullptr);
    }
    if (method == "endLiveActivity") {
        if (activity_) {
            show("tessivane/live_activity", "end", json{{"id", activity_->id}});
            activity_.reset();
        }
        return Future<json>::value(nullptr);
    }
    throw MethodNotImplemented(kLiveActivity, method);
}

// Saving or removing data does not redraw the widget. The page shows the change after
// reloadAllTimelines, so several keys can be written before one render.
Future<json> SystemSurfaces::widgetsCall(const std::string& method, const json& args) {
    if (method == "saveWidgetData" || method == "removeWidgetData") {
        // textArgument has already proved that group is a text, so the error message can read it
        // again.
        if (textArgument(args, "group") != appGroup) badSurfaceArguments("Unknown app group: " + args["group"].get<std::string>());
        const std::string key = textArgument(args, "key");
        if (key.empty() || key.size() > 256) badSurfaceArguments("key must be 1 to 256 characters");
        if (method == "removeWidgetData") {
            appGroupDefaults_.remove(key);
        } else {
            std::string value = textArgument(args, "value");
            // The limit is inclusive: 65536 bytes pass and 65537 are refused, before anything is
            // stored.
            if (value.size() > 64 * 1024) badSurfaceArguments("widget data is at most 64 KiB");
            appGroupDefaults_.set(key, std::move(value));
        }
        return Future<json>::value(nullptr);
    }
    if (method == "reloadAllTimelines") {
        renderWidget();
        return Future<json>::value(nullptr);
    }
    throw MethodNotImplemented(kWidgets, method);
}

// Turns what App saved into an entry the page can show. The stored value is a text that itself
// holds JSON, so it is parsed a second time. Missing data, broken JSON or an unknown status gives
// the idle entry instead of an error, so the widget has something to show.
json SystemSurfaces::readWidgetEntry(const std::optional<json>& stored) {
    const json idle{{"status", "initial"}, {"duration", nullptr}};
    if (!stored || !stored->is_string()) return idle;
    const json data = json::parse(stored->get<std::string>(), nullptr, false);
    if (data.is_discarded() || !data.is_object()) return idle;
    auto status = data.find("status");
    static const char* known[] = {"initial", "recording", "paused", "stopped"};
    if (status == data.end() || !status->is_string() ||
        std::find(std::begin(known), std::end(known), status->get<std::string>()) == std::end(known))
        return idle;
    // duration starts as null and the key stays in the entry, so the page need not handle its
    // absence.
    json entry{{"status", *status}, {"duration", nullptr}};
    if (auto duration = data.find("duration"); duration != data.end() && !duration->is_null()) {
        if (!duration->is_number_integer()) return idle; // the record as a whole is unreadable
        entry["duration"] = *duration;
    }
    if (data.value("canPause", true) == false) entry["canPause"] = false;
    return entry;
}

Future<json> SystemSurfaces::batteryCall(const std::string& method) {
    if (method == "level") return Future<json>::value(battery_.level);
    if (method == "state") return Future<json>::value(batteryState(battery_));
    throw MethodNotImplemented(kBattery, method);
}

// Either key may be left out and then keeps its value. App is told when the state's name changes,
// not the level: going from 50 to 60 on the charger sends nothing, while 99 to 100 sends "full".
void SystemSurfaces::setBattery(const json& args) {
    if (!args.is_object()) badSurfaceArguments("battery_control set needs a map");
    // Taken before the changes below, as it is what the new state is compared with.
    const std::string before = batteryState(battery_);
    if (args.contains("level")) {
        if (!args["level"].is_number_integer()) badSurfaceArguments("level must be a whole percent");
        battery_.level = std::clamp(args["level"].get<int>(), 0, 100);
    }
    if (args.contains("charging")) {
        if (!args["charging"].is_boolean()) badSurfaceArguments("charging must be true or false");
        battery_.charging = args["charging"].get<bool>();
    }
    // Both values are written together, because the constructor restores them from this one
    // record.
    deviceStore_.set(kBatteryStoreKey, json{{"level", battery_.level}, {"charging", battery_.charging}});
    const std::string after = batteryState(battery_);
    if (after != before && batteryListening_ && device_.streamToApp) device_.streamToApp(kBatteryState, after);
}

// Answers the device page, where the user acts on the device itself. For the battery and the
// widget's placement, "set" returns the same answer as "get", so the page learns what was really
// kept: a level of 140 comes back as 100.
Future<json> SystemSurfaces::pageCall(const std::string& channel, const std::string& method, const json& args) {
    if (channel == "tessivane/battery_control") {
        if (method == "set") setBattery(args);
        else if (method != "get") throw MethodNotImplemented(channel, method);
        return Future<json>::value(battery_.toJson());
    }
    if (channel == kWidgetControl) {
        // The user adds the widget to the home screen or removes it.
        if (method == "set") {
            if (!args.is_object() || !args.contains("placed") || !args["placed"].is_boolean())
                badSurfaceArguments("set needs placed (true or false)");
            widgetPlaced_ = args["placed"].get<bool>();
            deviceStore_.set(kWidgetPlacedKey, widgetPlaced_);
        } else if (method != "get") {
            throw MethodNotImplemented(channel, method);
        }
        return Future<json>::value(json{{"placed", widgetPlaced_}});
    }
    if (channel == "tessivane/control") {
        if (method != "press") throw MethodNotImplemented(channel, method);
        return pressControl();
    }
    if (channel == "tessivane/live_activity") {
        if (method != "dismiss") throw MethodNotImplemented(channel, method);
        // Dismissed by the user: gone from the device; App hears of it and stops updating it.
        if (!activity_ || (args.is_object() && args.contains("id") && args["id"] != activity_->id))
            return Future<json>::value(false);
        // Copied first, because the reset below destroys the activity that owns the id. A
        // dismissal naming another id was answered with false above, so a late tap on a replaced
        // activity does not end the new one.
        const std::string id = activity_->id;
        activity_.reset();
        show("tessivane/live_activity", "end", json{{"id", id}});
        // Telling App comes last and is not waited for: the dismissal stands even if App fails to
        // take it, and the failure is just logged.
        if (device_.toApp) {
            device_.toApp(kLiveActivity, "onActivityDismissed", json{{"activityId", id}})
                .catchError([](std::exception_ptr e) {
                    hostLog("App did not take the Live Activity's dismissal: " + exceptionMessage(e));
                    return json(nullptr);
                })
                .ignore();
        }
        return Future<json>::value(true);
    }
    throw MethodNotImplemented(channel, method);
}

// Sends the page either a rendered timeline ("render") or the plain entry ("show"). The plain form
// is used when there is no companion program and when its run fails.
void SystemSurfaces::renderWidget() const {
    const json entry = readWidgetEntry(appGroupDefaults_.get(widgetKey));
    if (device_.glancebay.empty()) {
        show("tessivane/widget", "show", entry);
        return;
    }
    // Numbers this run so that only the newest may draw. If runs 4 and 5 overlap and 4 finishes
    // last, its number no longer matches and its older picture is dropped.
    const std::uint64_t render = ++widgetRenders_;
    // The companion reads the defaults file itself; the entry read above is kept just for the
    // fallback.
    runCompanion(device_.glancebay, {"--defaults", appGroupDefaults_.file().string(), "timeline"})
        .then([this, alive = alive_, render, entry](const json& timeline) {
            // The flag must be tested first: if the object is gone, reading widgetRenders_ would
            // already touch freed memory.
            if (!*alive || render != widgetRenders_) return;
            show("tessivane/widget", "render", timeline);
        })
        .catchError([this, alive = alive_, entry](std::exception_ptr e) {
            hostLog("the widget did not render: " + exceptionMessage(e));
            if (*alive) show("tessivane/widget", "show", entry);
        })
        .ignore();
}

// Works like renderWidget, but the state goes to the companion as an argument and not through the
// defaults file. The plain form is captured before the run, so the answer is shown with the values
// it was rendered from.
void SystemSurfaces::renderActivity() const {
    if (!activity_) return;
    const json plain = activity_->toJson();
    if (device_.glancebay.empty()) {
        show("tessivane/live_activity", "show", plain);
        return;
    }
    const std::uint64_t render = ++activityRenders_;
    json state{{"status", activity_->status}, {"elapsedSeconds", activity_->elapsedSeconds}, {"stateTimestamp", activity_->stateTimestamp}};
    if (!activity_->canPause) state["canPause"] = false;
    runCompanion(device_.glancebay, {"live-activity", "--state", state.dump()})
        .then([this, alive = alive_, render, plain](const json& views) {
            // Ending an activity does not raise activityRenders_, so the number alone is not
            // enough. Without the tests on activity_, a render that finishes after the end would
            // bring the activity back on the page.
            if (!*alive || render != activityRenders_ || !activity_ || activity_->id != plain["id"]) return;
            // The views are added to the plain fields, so the page gets id, status and times in
            // both forms.
            json shown = plain;
            shown["views"] = views;
            show("tessivane/live_activity", "show", shown);
        })
        .catchError([this, alive = alive_, render, plain](std::exception_ptr e) {
            hostLog("the Live Activity did not render: " + exceptionMessage(e));
            // The same tests as for a success: a failed run must not show an activity that has
            // ended or changed since.
            if (*alive && render == activityRenders_ && activity_ && activity_->id == plain["id"]) show("tessivane/live_activity", "show", plain);
        })
        .ignore();
}

// Runs the Control in the companion and answers with its result and an optional link for the app
// to open. It is a coroutine, so the caller gets its Future while the program is still running.
Future<json> SystemSurfaces::pressControl() {
    if (device_.glancebay.empty()) throw HostError("unavailable", "No widget extension to run the Control");
    auto ran = runCompanion(device_.glancebay, {"--defaults", appGroupDefaults_.file().string(), "control"});
    const json answer = co_await ran;
    // The intent's start request, taken once: the app opens with it.
    appGroupDefaults_.reload();
    json out{{"control", answer.value("control", json::object())}, {"link", nullptr}};
    // The companion is a process of its own that works on the defaults file, so the reload has to
    // come before this read. Removing the key keeps the next press from returning the same link
    // again.
    if (auto pending = appGroupDefaults_.get("pendingControlAction"); pending && pending->is_string()) {
        out["link"] = *pending;
        appGroupDefaults_.remove("pendingControlAction");
    }
    co_return out;
}

// Sends and does not wait. Without a page callback it does nothing, and a failure is logged, so
// callers can change their state first and need not handle errors here.
void SystemSurfaces::show(const std::string& channel, const std::string& method, const json& args) const {
    if (!device_.toPage) return;
    device_.toPage(channel, method, args)
        .catchError([what = channel + " " + method](std::exception_ptr e) {
            hostLog("the device page did not show " + what + ": " + exceptionMessage(e));
            return json(nullptr);
        })
        .ignore();
}

void SystemSurfaces::showAll() const {
    // Without an activity, a page that still shows one (started before the host was killed and
    // started again) ends it: nothing would update or end it otherwise.
    if (activity_) renderActivity();
    else show("tessivane/live_activity", "end", json{{"all", true}});
    // The widget is read afresh from the defaults, so the page also gets data that was saved
    // without a reload.
    renderWidget();
    show("tessivane/widget", "placed", json{{"placed", widgetPlaced_}});
    show(kWakeLock, "set", json{{"enabled", wakeLock_}});
}

} // namespace tess::host
