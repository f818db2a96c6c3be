#pragma once
// The phone's recording widget, its Live Activity and its Control, and the watch's complication:
// what each reads (the app group's shared defaults, the Live Activity's content state), the
// timelines they hand to the system, and their views, described as data that the device page
// draws (kinds "row", "column", "stack", "spacer", "text", "timer", "symbol", "image", "button",
// each with a "link" where a tap opens one).

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::widgets {

using WallTime = std::chrono::system_clock::time_point;

constexpr const char* kAppGroup = "group.com.dozireri.velmoro.RecordingWidget2";
constexpr const char* kWidgetKey = "recordingWidgetData";
constexpr const char* kPendingControlKey = "pendingControlAction";
constexpr const char* kRecordingLink = "tessivanewidget://app/home/recording";
constexpr const char* kWatchStartLink = "tessivane-watch://start-recording";

enum class RecordingStatus { initial, recording, paused, stopped };
std::optional<RecordingStatus> recordingStatusFromRaw(const std::string& raw);
std::string rawValue(RecordingStatus s);

struct RecordingWidgetData {
    RecordingStatus status = RecordingStatus::initial;
    std::optional<std::int64_t> duration;
    // False when the app cannot pause ("canPause": false): a tap while recording opens the
    // recording instead of offering a pause.
    bool canPause = true;
    bool operator==(const RecordingWidgetData&) const = default;
    static RecordingWidgetData idle() { return {}; }
    // Strict: a missing or unknown status, or a duration that is not an integer, is unreadable.
    static std::optional<RecordingWidgetData> decode(const std::string& text);
};

struct RecordingWidgetEntry {
    WallTime date;
    std::optional<RecordingWidgetData> recordingWidgetData;
};

struct Timeline {
    std::vector<RecordingWidgetEntry> entries;
    std::string policy; // "atEnd" or "never"
};

// The app group's shared defaults as the extension reads them: none when the suite cannot be opened.
using SharedValues = std::optional<nlohmann::json>;
// The app group's shared defaults in `file`: none when its container (the folder) is missing, an
// empty object when the file is missing, unreadable, not an object or nested deeper than any
// stored value is.
SharedValues openSharedDefaults(const std::filesystem::path& file);

class RecordingWidgetProvider {
public:
    std::string recordingWidgetGroup = kAppGroup;
    std::string recordingWidgetKey = kWidgetKey;

    RecordingWidgetEntry placeholder(WallTime now) const;
    RecordingWidgetEntry snapshot(WallTime now) const;
    // One entry dated a day ahead, with a new timeline once it has passed. The app asks for a
    // new timeline after every write, and the surface shows a timeline's only entry at once.
    Timeline timeline(const SharedValues& defaults, WallTime now) const;
    RecordingWidgetData read(const SharedValues& defaults) const;
};

// "%2d:%02d": minutes never wrap into hours.
std::string fixedTime(std::int64_t seconds);
// The link a tap on the widget opens: the plain recording link while recording without pausing.
std::string actionLink(RecordingStatus s, bool canPause = true);

// The widget's view for a family ("systemSmall", "systemMedium", "accessoryCircular"; any other
// gets the medium layout), rendered at `renderedAt` (the running timer counts from there).
nlohmann::json recordingWidgetView(const RecordingWidgetEntry& entry, const std::string& family, WallTime renderedAt);
extern const std::vector<std::string> kWidgetFamilies;

// The Live Activity's content state: every key required.
struct ContentState {
    std::string status;
    std::int64_t elapsedSeconds = 0;
    double stateTimestamp = 0; // seconds since 1970
    bool canPause = true;      // "canPause": false while recording offers no pause button
    static std::optional<ContentState> decode(const nlohmann::json& j);
    nlohmann::json encode() const;
};
// {"lockScreen": view, "expandedLeading", "expandedTrailing", "expandedBottom", "compactLeading",
// "compactTrailing", "minimal", "link"}.
nlohmann::json liveActivityViews(const ContentState& state);

// The Control: its configuration, and its start intent, which leaves the start link under
// "pendingControlAction" when the suite opens (`defaults` none: nothing stored, still succeeds).
nlohmann::json recordingControl();
void performStartRecordingIntent(std::optional<nlohmann::json>& defaults);

// The widget bundle's members on an OS version ("17.0", "18.0").
std::vector<std::string> bundleMembers(double osVersion);

// The watch complication: one entry now, never reloaded; the view of a family ("accessoryCircular",
// "accessoryCorner", "accessoryInline", "accessoryRectangular"; others get the logo).
Timeline complicationTimeline(WallTime now);
nlohmann::json complicationView(const std::string& family);
nlohmann::json complicationConfiguration();

} // namespace tess::widgets
