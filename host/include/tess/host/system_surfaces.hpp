#pragma once

#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tess::host {

class HostChannels;
class PageHub;
class SharedDefaults;

// The phone's surfaces outside App's screen that a recording drives, kept by the host so that they
// outlive a reload of the device page, and drawn by the page in its device chrome:
// - the Live Activity ("com.velmoro/live_activity"): App starts, updates and ends it; the user
//   dismisses it on the page, and the host tells App ("onActivityDismissed");
// - the home-screen widget: App writes its data into the app group's shared defaults and asks for
//   a reload ("tessivane/widgets"); the host then reads the entry as the widget does and shows it;
// - the screen's keep-awake switch ("tessivane/wakelock");
// - the battery ("tessivane/battery" and the charging-state events on "tessivane/battery/state"),
//   whose level and charging state the device panel sets ("tessivane/battery_control").
class SystemSurfaces {
public:
    using Clock = std::function<double()>; // seconds since 1970
    struct Device {
        // A call answered by the device page (drawing only: failures are logged).
        std::function<Future<nlohmann::json>(const std::string& channel, const std::string& method,
                                             const nlohmann::json& args)>
            toPage;
        // A call of App's own handler of a channel.
        std::function<Future<nlohmann::json>(const std::string& channel, const std::string& method,
                                             const nlohmann::json& args)>
            toApp;
        // An event on one of App's event channels.
        std::function<void(const std::string& channel, const nlohmann::json& event)> streamToApp;
        Clock now; // the wall clock by default
        // The widget extension's program: it renders the widget, the Live Activity and runs the
        // Control's intent (empty: the host's own plain drawing).
        std::string glancebay;
    };

    struct LiveActivity {
        std::string id;
        std::string status;
        std::int64_t elapsedSeconds = 0;
        double stateTimestamp = 0; // when elapsedSeconds held, seconds since 1970
        bool canPause = true;      // false: the app records without pausing
        nlohmann::json toJson() const;
    };
    struct Battery {
        int level = 100; // percent
        bool charging = false;
        nlohmann::json toJson() const;
    };

    static constexpr const char* appGroup = "group.com.dozireri.velmoro.RecordingWidget2";
    static constexpr const char* widgetKey = "recordingWidgetData";

    // `appGroupDefaults` holds the widget data; `deviceStore` keeps the battery across restarts.
    SystemSurfaces(SharedDefaults& appGroupDefaults, SharedDefaults& deviceStore, Device device);

    // App's channels.
    void registerWith(HostChannels& channels);
    // The device page's channels, and the surfaces drawn again on a page that takes over.
    void attach(PageHub& hub);

    const std::optional<LiveActivity>& liveActivity() const { return activity_; }
    bool wakeLockHeld() const { return wakeLock_; }
    const Battery& battery() const { return battery_; }
    bool widgetOnHomeScreen() const { return widgetPlaced_; }
    // The answer to "getInstalledWidgets": {"is_installed", "installed_families", "widget_count"}.
    nlohmann::json installedWidgets() const;

    // The widget's entry as the widget reads the stored data: {"status", "duration"} with the
    // duration null when absent; {"status":"initial","duration":null} when the data cannot be read.
    static nlohmann::json readWidgetEntry(const std::optional<nlohmann::json>& stored);

    // The device page's calls ("tessivane/live_activity" "dismiss", "tessivane/battery_control",
    // "tessivane/widget_control" "set" {"placed"} and "get").
    Future<nlohmann::json> pageCall(const std::string& channel, const std::string& method, const nlohmann::json& args);
    // Draws every surface as it stands on a page that (re)connects.
    void showAll() const;
    // The widget as the extension renders it from the stored data, on the page.
    void renderWidget() const;
    // The Live Activity as the extension renders its content state, on the page.
    void renderActivity() const;
    // The Control pressed: its intent runs, then the start link it left is taken from the app
    // group (and removed) and answered, for the page to open the app with it.
    Future<nlohmann::json> pressControl();

private:
    Future<nlohmann::json> liveActivityCall(const std::string& method, const nlohmann::json& args);
    Future<nlohmann::json> widgetsCall(const std::string& method, const nlohmann::json& args);
    Future<nlohmann::json> batteryCall(const std::string& method);
    void setBattery(const nlohmann::json& args);
    void show(const std::string& channel, const std::string& method, const nlohmann::json& args) const;

    SharedDefaults& appGroupDefaults_;
    SharedDefaults& deviceStore_;
    Device device_;
    std::optional<LiveActivity> activity_;
    std::int64_t nextActivity_ = 1;
    bool wakeLock_ = false;
    Battery battery_;
    bool batteryListening_ = false;
    bool widgetPlaced_ = false;
    mutable std::uint64_t widgetRenders_ = 0;
    mutable std::uint64_t activityRenders_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~SystemSurfaces();
};

} // namespace tess::host
