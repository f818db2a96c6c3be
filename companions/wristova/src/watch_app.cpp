/*
 * Ties the recorder, store, connectivity service and view models into one app whose screen is
 * described as JSON. User input comes in through action or handleOpenURL, which call the view
 * models. Their changes and the store's all arrive at changed, which updates the level bars and
 * calls onChange, and screen can then be read for the new picture. The view models exist only
 * after the first handleAppear, so input meant for them is ignored before that and their pages are
 * null.
 */
#include "tess/wristova/watch_app.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace tess::watch {

using json = nlohmann::json;

// Forgetting the last level matters as much as lowering the bars: the next update then counts as
// the first and only records its level.
void AudioLevelBars::reset() {
    animatedLevels_.fill(0.05);
    lastLevel_.reset();
}

void AudioLevelBars::update(float level) {
    // The first level shown does not move the bars; later changes do.
    if (!lastLevel_) {
        lastLevel_ = level;
        return;
    }
    // The app calls update on every change while recording, also when just the time or the store
    // changed. Without this test the bars would take new random heights each time although the
    // level is the same.
    if (*lastLevel_ == level) return;
    lastLevel_ = level;
    std::uniform_real_distribution<double> jitter(-0.15, 0.15);
    // Each bar gets its own jitter, so they differ for one level. A level of 0.5 puts each between
    // 0.35 and 0.65, and the clamp keeps loud or silent input within 0.05 to 1.0.
    for (double& l : animatedLevels_) l = std::min(std::max(static_cast<double>(level) + jitter(random_), 0.05), 1.0);
}

std::array<double, AudioLevelBars::barCount> AudioLevelBars::heights() const {
    std::array<double, barCount> h{};
    // Full level gives 30 and 0.5 gives 15. The resting level 0.05 would give 1.5, so it is raised
    // to 4 to stay visible.
    for (int i = 0; i < barCount; ++i) h[i] = std::max(animatedLevels_[i] * 30.0, 4.0);
    return h;
}

// Returns the host without user part or port, or nothing if there is no scheme separator or the
// host is empty. Letter case is kept.
std::optional<std::string> urlHost(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const auto start = scheme + 3;
    auto end = url.find_first_of("/?#", start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The user part has to go before the port is cut, as it may hold a colon itself. From
    // "a:b@start-recording:80" this leaves "start-recording:80" and then "start-recording"; the
    // other order would leave "a".
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    if (auto colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
    if (host.empty()) return std::nullopt;
    return host;
}

// The store is built from the recorder's platform, so audioRecorder_ must be declared before
// recordingStore_ in the class. Members are initialised in order of declaration, whatever the
// order of this list.
TessivaneWatchApp::TessivaneWatchApp(AudioPlatform audio, WatchDefaults& defaults, WatchSession& session, WatchDevice& device)
    : audioRecorder_(std::move(audio)),
      recordingStore_(std::make_shared<RecordingStore>(defaults, audioRecorder_.platform().audioSeconds)),
      connectivityService_(session),
      device_(device) {
    storeListener_ = recordingStore_->addListener([this] { changed(); });
}

// The listener captures this, and the store is shared and could outlive the app, so it must be
// removed here.
TessivaneWatchApp::~TessivaneWatchApp() { recordingStore_->removeListener(storeListener_); }

// Everything that can alter the screen ends up here. Bars move only while recording, so they stand
// still during a pause, and a resume does not reset them because the state before it was not idle.
void TessivaneWatchApp::changed() {
    if (recordingViewModel_) {
        const RecordingState now = recordingViewModel_->state();
        // The bars start afresh each time they come on screen.
        if (shownState_ == RecordingState::idle && now != RecordingState::idle) bars_.reset();
        shownState_ = now;
        if (now == RecordingState::recording) bars_.update(recordingViewModel_->audioLevel());
    }
    if (onChange) onChange();
}

void TessivaneWatchApp::handleAppear() {
    // The service gets the store before any view model can ask for a transfer. Without it, status
    // changes would have nowhere to go.
    connectivityService_.activate(recordingStore_);
    // The view models are made once: one that came anew while a recording ran would be idle
    // beside a busy recorder and lose its stop.
    if (!recordingViewModel_) {
        recordingViewModel_ = std::make_unique<RecordingViewModel>(audioRecorder_, recordingStore_, connectivityService_, device_);
        recordingViewModel_->onRecordingCompleted = [this] {
            // Tab 1 is the queue, so a finished recording is shown there. The view model has
            // already returned to idle and stored the entry when this runs.
            selectedTab_ = 1;
            changed();
        };
        recordingViewModel_->onChange = [this] { changed(); };
    }
    if (!queueViewModel_) queueViewModel_ = std::make_unique<TransferQueueViewModel>(recordingStore_, connectivityService_);
    changed();
}

// The host must match exactly. A request that comes before the first appearance is dropped, not
// kept for later, and one during a recording or pause does not start another.
void TessivaneWatchApp::handleOpenURL(const std::string& url) {
    auto host = urlHost(url);
    if (!host || *host != "start-recording") return;
    if (!recordingViewModel_) return;
    if (recordingViewModel_->state() == RecordingState::idle) recordingViewModel_->startRecording();
}

// Minutes are not split into hours: 65 seconds give 1:05 and 3725 give 62:05.
std::string TessivaneWatchApp::durationText(std::int64_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    return text;
}

void TessivaneWatchApp::action(const json& m) {
    // Reading a missing key from a const json object with [] is undefined, so each field is
    // checked with contains before it is read. Messages of another shape are ignored.
    if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) return;
    const std::string type = m["type"].get<std::string>();
    // A missing or non-string field reads as an empty string, so the branches below need no checks
    // of their own for it.
    auto text = [&](const char* key) { return m.contains(key) && m[key].is_string() ? m[key].get<std::string>() : std::string(); };
    if (type == "openURL") return handleOpenURL(text("url"));
    if (type == "locale") {
        // The watch follows the system language it shares with the phone.
        WatchStrings::setLocale(text("locale"));
        changed();
        return;
    }
    if (type == "tab") {
        if (m.contains("tab") && m["tab"].is_number_integer()) {
            const int tab = m["tab"].get<int>();
            // Any other number leaves the selected tab as it was.
            if (tab == 0 || tab == 1) selectedTab_ = tab;
            changed();
        }
        return;
    }
    if (type == "tap" && recordingViewModel_) {
        // Each control reaches the view model only where the screen shows it.
        const std::string control = text("control");
        const RecordingState s = recordingViewModel_->state();
        if (control == "record" && s == RecordingState::idle) recordingViewModel_->startRecording();
        else if (control == "pause" && s == RecordingState::recording) recordingViewModel_->pauseRecording();
        else if (control == "resume" && s == RecordingState::paused) recordingViewModel_->resumeRecording();
        else if (control == "stop" && s != RecordingState::idle) recordingViewModel_->stopRecording();
        else if (control == "cancel" && s != RecordingState::idle) recordingViewModel_->cancelRecording();
        return;
    }
    if (type == "dismissAlert" && recordingViewModel_) return recordingViewModel_->clearErrorMessage();
    if (type == "retry" && queueViewModel_) {
        const std::string id = text("id");
        // Returning from inside the loop matters: retry can change the store, and the list must
        // not be walked further after that. An unknown id does nothing.
        for (const Recording& r : recordingStore_->recordings())
            if (r.id == id) return queueViewModel_->retry(r);
        return;
    }
    // The JSON parser stores non-negative whole numbers as unsigned, so -1 and 1.5 are turned away
    // here. A position past the end is dropped by deleteRecordings.
    if (type == "delete" && queueViewModel_ && m.contains("position") && m["position"].is_number_unsigned()) {
        queueViewModel_->deleteRecordings({m["position"].get<std::size_t>()});
    }
}

// Needs recordingViewModel_ to exist, which screen checks. The controls offered for each state
// must agree with the conditions in action, or a button shown here would do nothing.
json TessivaneWatchApp::recordingPage() const {
    const RecordingViewModel& vm = *recordingViewModel_;
    const RecordingState s = vm.state();
    json page = json::object();
    page["state"] = s == RecordingState::idle ? "idle" : s == RecordingState::recording ? "recording" : "paused";
    page["time"] = vm.formattedTime();
    page["timeStyle"] = s == RecordingState::idle ? "secondary" : "primary";
    page["marker"] = s == RecordingState::idle ? "none" : s == RecordingState::recording ? "dot" : "pause.fill";
    json controls = json::array();
    if (s == RecordingState::idle) controls.push_back({{"control", "record"}, {"image", "record_logo"}, {"size", 56}});
    else {
        if (s == RecordingState::recording)
            controls.push_back({{"control", "pause"}, {"symbol", "pause.circle.fill"}, {"size", 40}, {"color", "white"}});
        else controls.push_back({{"control", "resume"}, {"symbol", "play.circle.fill"}, {"size", 40}, {"color", "white"}});
        controls.push_back({{"control", "stop"}, {"symbol", "stop.circle.fill"}, {"size", 40}, {"color", "red"}});
    }
    page["controls"] = controls;
    page["cancel"] = s != RecordingState::idle;
    if (s != RecordingState::idle) {
        json bars = json::array();
        for (double h : bars_.heights()) bars.push_back(h);
        page["bars"] = bars;
    } else {
        page["bars"] = nullptr;
    }
    // The message stays until dismissAlert clears it or another replaces it, so a battery notice
    // is still there after the recording has stopped.
    page["alert"] = vm.errorMessage() ? json(*vm.errorMessage()) : json(nullptr);
    page["alertButton"] = WatchStrings::text("OK");
    return page;
}

json TessivaneWatchApp::queuePage() const {
    json page = json::object();
    page["title"] = WatchStrings::text("Recordings");
    page["deleteLabel"] = WatchStrings::text("Delete");
    // Rows keep the store's order, because the position in a delete message is used as an index
    // into this same list.
    const auto& list = recordingStore_->recordings();
    if (list.empty()) {
        page["empty"] = {{"symbol", "waveform"}, {"text", WatchStrings::text("No recordings yet")}};
        page["rows"] = json::array();
        return page;
    }
    page["empty"] = nullptr;
    json rows = json::array();
    for (const Recording& r : list) {
        static const std::map<TransferStatus, std::pair<const char*, const char*>> look{
            {TransferStatus::recording, {"record.circle", "red"}},  {TransferStatus::pending, {"clock", "secondary"}},
            {TransferStatus::sending, {"arrow.up.circle", "blue"}}, {TransferStatus::sent, {"checkmark.circle", "green"}},
            {TransferStatus::acked, {"checkmark.circle.fill", "green"}}, {TransferStatus::failed, {"exclamationmark.circle", "red"}}};
        // A status without an entry in the table makes at throw, so a new TransferStatus needs a
        // row there too.
        const auto& [symbol, color] = look.at(r.transferStatus);
        json row = json::object();
        row["id"] = r.id;
        // Milliseconds here, while the metadata sent to the phone gives the same time in seconds.
        row["createdAtMs"] = static_cast<std::int64_t>(unixSeconds(r.createdAt) * 1000);
        row["duration"] = durationText(r.durationSeconds);
        row["separator"] = "\u00b7";
        row["status"] = rawValue(r.transferStatus);
        row["label"] = r.statusLabel();
        row["symbol"] = symbol;
        row["color"] = color;
        // These are the two statuses that TransferQueueViewModel::retry accepts, so the button is
        // offered only where it has an effect. Change both together.
        if (r.transferStatus == TransferStatus::sent || r.transferStatus == TransferStatus::failed)
            row["retry"] = {{"symbol", "arrow.clockwise.circle.fill"},
                            {"color", r.transferStatus == TransferStatus::failed ? "red" : "secondary"}};
        else row["retry"] = nullptr;
        rows.push_back(row);
    }
    page["rows"] = rows;
    return page;
}

json TessivaneWatchApp::screen() const {
    json s = json::object();
    s["selectedTab"] = selectedTab_;
    s["language"] = WatchStrings::language();
    s["locale"] = WatchStrings::locale();
    // Until the page view has come on screen it has no pages.
    s["recording"] = recordingViewModel_ ? recordingPage() : json(nullptr);
    s["queue"] = queueViewModel_ ? queuePage() : json(nullptr);
    return s;
}

} // namespace tess::watch
