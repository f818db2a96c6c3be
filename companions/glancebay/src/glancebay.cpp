/*
 * Turns recording state into JSON descriptions of the widget, the Live Activity, the Control and
 * the watch complication. The widget's path starts at openSharedDefaults, whose result the caller
 * hands to the provider; the provider decodes the stored string into an entry, and
 * recordingWidgetView draws that entry for a family. The Live Activity takes its own path, from
 * ContentState::decode to liveActivityViews. Small builders make the nodes that the views nest. No
 * function here keeps state or reads the clock: the current time comes in as an argument.
 */
#include "tess/glancebay/glancebay.hpp"

#include <tess/runtime/json_input.hpp>

#include <fstream>
#include <sstream>

#include <cstdio>

namespace tess::widgets {

using json = nlohmann::json;

namespace {

std::int64_t epochMs(WallTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

json text(const std::string& t, int size, const char* weight = "semibold") {
    return {{"kind", "text"}, {"text", t}, {"size", size}, {"weight", weight}, {"digits", "monospaced"}, {"minimumScale", 0.8}};
}
json image(const std::string& name, int w, int h) { return {{"kind", "image"}, {"name", name}, {"width", w}, {"height", h}}; }
// The "color" key is left out, not stored empty, when no color is given.
json symbol(const std::string& name, int size, const std::string& color = "") {
    json s{{"kind", "symbol"}, {"name", name}, {"size", size}};
    if (!color.empty()) s["color"] = color;
    return s;
}
json row(json children, int spacing = 0) { return {{"kind", "row"}, {"spacing", spacing}, {"children", std::move(children)}}; }
json column(json children, int spacing = 0, const char* align = "center") {
    return {{"kind", "column"}, {"spacing", spacing}, {"align", align}, {"children", std::move(children)}};
}
json spacer() { return {{"kind", "spacer"}}; }
// `referenceMs` is the moment at which the timer would have read zero. Whoever draws it counts up
// from there, so the view need not be rebuilt each second.
json timer(std::int64_t referenceMs, int size) {
    return {{"kind", "timer"}, {"referenceMs", referenceMs}, {"size", size}, {"weight", "semibold"}, {"digits", "monospaced"}};
}

} // namespace

// The match is exact and case-sensitive, so "Recording" gives none. It mirrors rawValue: a new
// status has to be added to both.
std::optional<RecordingStatus> recordingStatusFromRaw(const std::string& raw) {
    if (raw == "initial") return RecordingStatus::initial;
    if (raw == "recording") return RecordingStatus::recording;
    if (raw == "paused") return RecordingStatus::paused;
    if (raw == "stopped") return RecordingStatus::stopped;
    return std::nullopt;
}

std::string rawValue(RecordingStatus s) {
    switch (s) {
    case RecordingStatus::initial: return "initial";
    case RecordingStatus::recording: return "recording";
    case RecordingStatus::paused: return "paused";
    case RecordingStatus::stopped: return "stopped";
    }
    return "initial";
}

// The two kinds of failure stay apart: none means there is nowhere to store, while an empty object
// means nothing is stored yet and a write may follow.
SharedValues openSharedDefaults(const std::filesystem::path& file) {
    std::error_code ec;
    // A bare file name has an empty parent path and so counts as a missing container. The
    // error_code overload makes a failed folder check return false instead of throwing.
    if (file.empty() || !std::filesystem::is_directory(file.parent_path(), ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return json::object();
    std::stringstream text;
    text << in.rdbuf();
    // Depth-limited: a value nested a hundred thousand deep overflowed the stack when copied.
    json j = parseJsonInput(text.str());
    if (!j.is_object()) return json::object();
    return j;
}

// One bad required field rejects the whole value, with no attempt to keep the rest: a paused
// status with the duration "95" in quotes decodes to none, not to paused without a duration.
std::optional<RecordingWidgetData> RecordingWidgetData::decode(const std::string& textValue) {
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests.
    json j = json::parse(textValue, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto status = j.find("status");
    if (status == j.end() || !status->is_string()) return std::nullopt;
    auto s = recordingStatusFromRaw(status->get<std::string>());
    if (!s) return std::nullopt;
    RecordingWidgetData d;
    d.status = *s;
    // A missing duration and a null one mean the same and leave it unset; 12.5 or a string is an
    // error.
    if (auto duration = j.find("duration"); duration != j.end() && !duration->is_null()) {
        if (!duration->is_number_integer()) return std::nullopt;
        d.duration = duration->get<std::int64_t>();
    }
    // Lenient, unlike the fields above: a `canPause` that is not a boolean is ignored and the
    // default of true stays.
    if (auto pause = j.find("canPause"); pause != j.end() && pause->is_boolean()) d.canPause = pause->get<bool>();
    return d;
}

RecordingWidgetEntry RecordingWidgetProvider::placeholder(WallTime now) const { return {now, RecordingWidgetData::idle()}; }
// Shows the idle state whatever is stored, since no defaults are passed in.
RecordingWidgetEntry RecordingWidgetProvider::snapshot(WallTime now) const { return placeholder(now); }

// Falls back to idle at each step that can fail: no suite, no key, a value that is not a string,
// or text that does not decode. The value is JSON text inside a JSON string, so a nested object
// under the key also reads as idle.
RecordingWidgetData RecordingWidgetProvider::read(const SharedValues& defaults) const {
    if (!defaults || !defaults->is_object()) return RecordingWidgetData::idle();
    auto it = defaults->find(recordingWidgetKey);
    if (it == defaults->end() || !it->is_string()) return RecordingWidgetData::idle();
    return RecordingWidgetData::decode(it->get<std::string>()).value_or(RecordingWidgetData::idle());
}

Timeline RecordingWidgetProvider::timeline(const SharedValues& defaults, WallTime now) const {
    Timeline t;
    // The state is read now, although the entry is dated a day ahead; a later write shows only in
    // a new timeline.
    t.entries.push_back({now + std::chrono::hours(24), read(defaults)});
    t.policy = "atEnd";
    return t;
}

// 65 gives " 1:05" with a leading space, and 7325 gives "122:05" (122 * 60 + 5). The buffer holds
// the result for any 64-bit input.
std::string fixedTime(std::int64_t seconds) {
    char out[48];
    std::snprintf(out, sizeof out, "%2lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    return out;
}

std::string actionLink(RecordingStatus s, bool canPause) {
    // Only the recording status looks at `canPause`. A paused recording still gets "resume", and
    // both initial and stopped get "start".
    if (s == RecordingStatus::recording && !canPause) return kRecordingLink;
    const char* action = s == RecordingStatus::recording ? "pause" : s == RecordingStatus::paused ? "resume" : "start";
    return std::string(kRecordingLink) + "?action=" + action;
}

// The families the timeline command draws for each entry. A name added here without a branch in
// recordingWidgetView gets the medium layout.
const std::vector<std::string> kWidgetFamilies{"systemSmall", "systemMedium", "accessoryCircular"};

json recordingWidgetView(const RecordingWidgetEntry& entry, const std::string& family, WallTime renderedAt) {
    // An entry without data is drawn as not started, so its link offers "start".
    const RecordingWidgetData data = entry.recordingWidgetData.value_or(RecordingWidgetData{RecordingStatus::initial, 0});
    const std::int64_t seconds = data.duration.value_or(0);
    const bool active = data.status == RecordingStatus::recording || data.status == RecordingStatus::paused;
    const std::string icon = data.status == RecordingStatus::recording ? "recording" : "paused";
    // With 65 seconds recorded, the reference lies 65000 ms before `renderedAt`, so the timer
    // opens at 1:05 and counts on.
    const std::int64_t reference = epochMs(renderedAt) - seconds * 1000;
    // Only a running recording gets a live timer; any other status shows a fixed text. Both carry
    // the same role, so the time can be found without knowing which it is.
    auto time = [&](int size) {
        json t = data.status == RecordingStatus::recording ? timer(reference, size) : text(fixedTime(seconds), size);
        t["role"] = "time";
        return t;
    };
    json view;
    // This family has room for the logo alone; the status still decides its link below.
    if (family == "accessoryCircular") {
        view = image("record_logo", 58, 58);
    } else if (family == "systemSmall") {
        // The array is spelled out because plain braces around a single json value may copy it
        // instead of wrapping it, depending on the compiler.
        json children = json::array({image("record_logo", 80, 80)});
        if (active) children.push_back(row(json::array({image(icon, 18, 18), time(15)}), 4));
        else children.push_back(text("Tap to Record", 15));
        view = column(children, 15);
    } else {
        json left = active ? row(json::array({image(icon, 35, 28), time(30)}), 6) : text("Tap to Record", 21);
        view = row(json::array({left, spacer(), image("record_logo", 86, 86)}), 8);
    }
    return {{"family", family}, {"background", "tertiaryFill"}, {"link", actionLink(data.status, data.canPause)}, {"view", view}};
}

// Checks types but not the status text: "stopped" or an unknown word decodes, unlike in the
// widget's data. The elapsed time must be an integer, while the timestamp may be any number.
std::optional<ContentState> ContentState::decode(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto s = j.find("status");
    auto e = j.find("elapsedSeconds");
    auto t = j.find("stateTimestamp");
    if (s == j.end() || !s->is_string() || e == j.end() || !e->is_number_integer() || t == j.end() || !t->is_number())
        return std::nullopt;
    ContentState state{s->get<std::string>(), e->get<std::int64_t>(), t->get<double>()};
    if (auto pause = j.find("canPause"); pause != j.end() && pause->is_boolean()) state.canPause = pause->get<bool>();
    return state;
}

json ContentState::encode() const {
    json j{{"status", status}, {"elapsedSeconds", elapsedSeconds}, {"stateTimestamp", stateTimestamp}};
    // Written only when false. decode takes a missing key as true, so the value survives a round
    // trip either way.
    if (!canPause) j["canPause"] = false;
    return j;
}

// Recording and paused are tested separately. The status line asks "recording or not", while the
// button asks "paused or not", so a status that is neither, such as "stopped", gets the "Paused"
// line together with a "Pause" button.
json liveActivityViews(const ContentState& state) {
    const bool recording = state.status == "recording";
    const bool paused = state.status == "paused";
    // Counts from when the state was made, not from when it is drawn, so a late drawing still
    // shows the right time. A timestamp of 1000.0 with 65 seconds elapsed gives 1000000 - 65000 =
    // 935000. Multiplying before the cast keeps the timestamp's milliseconds.
    const std::int64_t reference = static_cast<std::int64_t>(state.stateTimestamp * 1000) - state.elapsedSeconds * 1000;
    // `rolls`: a running timer's changing digits roll in, counting up.
    auto time = [&](int size, bool rolls) {
        json t = recording ? timer(reference, size) : text(fixedTime(state.elapsedSeconds), size);
        t["role"] = "time";
        if (recording && rolls) t["transition"] = "numericTextUp";
        return t;
    };
    const std::string buttonLink = std::string(kRecordingLink) + "?action=" + (paused ? "resume" : "pause");
    // Shared by the lock screen and the expanded view, which differ only in the background.
    auto button = [&](const std::string& background) {
        return json{{"kind", "button"},
                    {"role", "button"},
                    {"link", buttonLink},
                    {"background", background},
                    {"cornerRadius", 24},
                    {"children", json::array({symbol(paused ? "play.fill" : "pause.fill", 16), text(paused ? "Resume" : "Pause", 16)})}};
    };
    json statusLine = recording ? row(json::array({json{{"kind", "dot"}, {"color", "red"}, {"size", 8}},
                                                   json{{"kind", "text"}, {"text", "Recording"}, {"size", 13}, {"style", "secondary"}}}),
                                      4)
                                : row(json::array({symbol("pause.fill", 10, "orange"),
                                                   json{{"kind", "text"}, {"text", "Paused"}, {"size", 13}, {"style", "secondary"}}}),
                                      4);
    // At least 8 points between the titles and the time, which is at least 70 wide, to the right.
    json lockSpacer = spacer();
    lockSpacer["minLength"] = 8;
    json lockTime = time(22, true);
    lockTime["minWidth"] = 70;
    lockTime["alignment"] = "trailing";
    // Only what the app can do: without pausing, a running recording has no button.
    const bool offersButton = paused || state.canPause;
    // The order matters to readers that go by index: logo, titles, spacer, time.
    json lockRows = json::array({row(json::array({image("record_logo", 50, 50),
                                                  column(json::array({json{{"kind", "text"}, {"text", "Tessivane"}, {"size", 14}, {"weight", "semibold"}},
                                                                      statusLine}),
                                                         2, "leading"),
                                                  lockSpacer, lockTime}),
                                      12)});
    if (offersButton) lockRows.push_back(button("gray5"));
    json lock = column(lockRows, 12, "stretch");
    const json stateSymbol = recording ? symbol("mic.fill", 20, "orange") : symbol("pause.fill", 20, "secondary");
    json out;
    out["status"] = state.status;
    out["link"] = kRecordingLink;
    out["lockScreen"] = lock;
    out["expandedLeading"] = image("record_logo", 40, 40);
    json expandedTime = time(20, true);
    expandedTime["alignment"] = "trailing";
    out["expandedTrailing"] = row(json::array({expandedTime, stateSymbol}), 5);
    // Without a button the key stays, with a null value, whereas the lock screen simply has one
    // row fewer.
    out["expandedBottom"] = offersButton ? button("white15") : json(nullptr);
    out["compactLeading"] = image("record_logo", 24, 24);
    json compactSymbol = stateSymbol;
    compactSymbol["size"] = 14;
    // The compact time keeps a frame 42 points wide, right-aligned, whatever its digits.
    json compactTime = time(14, false);
    compactTime["frameWidth"] = 42;
    compactTime["alignment"] = "trailing";
    out["compactTrailing"] = row(json::array({compactTime, compactSymbol}), 2);
    out["minimal"] = image("record_logo", 24, 24);
    return out;
}

json recordingControl() {
    return {{"kind", "RecordingControlWidget"},
            {"label", "Record"},
            {"symbol", "mic.fill"},
            {"displayName", "Record"},
            {"description", "Start a recording in Tessivane"},
            {"intent", {{"title", "Record"}, {"openAppWhenRun", true}}}};
}

// Changes only the value in memory; the caller has to write it back to the file. Repeated runs
// overwrite the same key, so at most one action is pending, and other keys are kept.
void performStartRecordingIntent(std::optional<json>& defaults) {
    if (!defaults) return; // the suite did not open: nothing stored, the intent still succeeds
    // Indexing an array or a plain value by name would throw, so anything but an object is
    // replaced first.
    if (!defaults->is_object()) *defaults = json::object();
    (*defaults)[kPendingControlKey] = std::string(kRecordingLink) + "?action=start";
}

// Both limits are inclusive: 17.0 gives two members and 18.0 gives all three.
std::vector<std::string> bundleMembers(double osVersion) {
    std::vector<std::string> members{"RecordingWidget"};
    if (osVersion >= 16.1) members.push_back("RecordingLiveActivity");
    if (osVersion >= 18.0) members.push_back("RecordingControlWidget");
    return members;
}

// The entry carries no recording data, so its optional must not be dereferenced.
Timeline complicationTimeline(WallTime now) { return Timeline{{{now, std::nullopt}}, "never"}; }

json complicationView(const std::string& family) {
    // The circular family uses the badge as it is; the rectangular one takes a copy and adds a
    // fixed size and a round clip.
    const json badge = {{"kind", "stack"}, {"background", "accessoryBackground"},
                        {"children", json::array({symbol("mic.fill", 20)})}};
    json view;
    if (family == "accessoryCorner") {
        view = json{{"kind", "stack"}, {"label", "Record"}, {"children", json::array({symbol("mic.fill", 20)})}};
    } else if (family == "accessoryCircular") {
        view = badge;
    } else if (family == "accessoryRectangular") {
        json framed = badge;
        framed["width"] = 36;
        framed["height"] = 36;
        framed["clip"] = "circle";
        framed["accentable"] = true;
        view = row(json::array({framed,
                                column(json::array({json{{"kind", "text"}, {"text", "Tessivane"}, {"font", "headline"}, {"accentable", true}},
                                                    json{{"kind", "text"}, {"text", "Tap to record"}, {"font", "caption2"}, {"style", "secondary"}}}),
                                       2, "leading"),
                                spacer()}),
                   8);
    } else if (family == "accessoryInline") {
        view = row(json::array({symbol("mic.fill", 12), json{{"kind", "text"}, {"text", "Tessivane"}}}), 4);
    } else {
        // Any family not named above ends here, with the logo in place of an error.
        view = json{{"kind", "image"}, {"name", "record_logo"}, {"fit", "aspect"}};
    }
    return {{"family", family}, {"background", "tertiaryFill"}, {"link", kWatchStartLink}, {"view", view}};
}

json complicationConfiguration() {
    // These four families are the ones complicationView has a branch for, so keep the two in step.
    return {{"kind", "RecordingComplication"},
            {"displayName", "Tessivane"},
            {"description", "Quick access to voice recording."},
            {"families", json::array({"accessoryCircular", "accessoryCorner", "accessoryInline", "accessoryRectangular"})}};
}

} // namespace tess::widgets
