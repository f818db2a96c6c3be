/*
 * Takes a recording on the watch from start to hand-over for transfer, and lets the queue retry or
 * delete stored entries. The recorder does the capturing, while a 100 ms timer copies its time and
 * level into fields whose setters call onChange when a value really changes. A stop by the user,
 * by a low battery or by the recorder itself ends in finish, which updates the store and passes
 * the entry to the connectivity service. Both view models work on the same shared store, so an
 * entry added by one is seen by the other.
 */
#include "tess/wristova/recording_view_model.hpp"

#include "tess/wristova/recording_store.hpp"
#include "tess/wristova/watch_connectivity_service.hpp"

#include <tess/runtime/clock.hpp>

#include <cstdio>
#include <system_error>
#include <vector>

namespace tess::watch {

namespace fs = std::filesystem;

RecordingViewModel::RecordingViewModel(AudioRecorderService& recorder, std::shared_ptr<RecordingStore> store,
                                       WatchConnectivityService& connectivity, WatchDevice& device)
    : audioRecorder_(recorder), recordingStore_(std::move(store)), connectivityService_(connectivity), device_(device) {
    // The recorder reports its own stops through this single delegate slot, which leads to
    // audioRecorderDidAutoStop.
    audioRecorder_.delegate = this;
}

// The flag falls first, so a tick that still fires finds it false and does not touch this object.
// The delegate slot is cleared only while it still points here, so another delegate set since then
// keeps its callbacks.
RecordingViewModel::~RecordingViewModel() {
    *alive_ = false;
    stopTimer();
    if (audioRecorder_.delegate == this) audioRecorder_.delegate = nullptr;
}

void RecordingViewModel::notify() {
    if (onChange) onChange();
}

// An unchanged value returns before notify, so listeners hear about real changes only. The field
// is written first, so a listener that reads it back sees the new value. The other setters work
// the same way.
void RecordingViewModel::setState(RecordingState s) {
    if (s == state_) return;
    state_ = s;
    notify();
}

void RecordingViewModel::setElapsed(double t) {
    if (t == elapsedTime_) return;
    elapsedTime_ = t;
    notify();
}

void RecordingViewModel::setLevel(float l) {
    if (l == audioLevel_) return;
    audioLevel_ = l;
    notify();
}

void RecordingViewModel::setMessage(std::optional<std::string> m) {
    if (m == errorMessage_) return;
    errorMessage_ = std::move(m);
    notify();
}

void RecordingViewModel::clearErrorMessage() { setMessage(std::nullopt); }

// Fractions are cut off, not rounded: 3725.9 becomes 3725 and shows as 01:02:05. Negative values
// and NaN fail the comparison and show as 00:00:00. Hours are not wrapped, so 360000 seconds show
// as 100:00:00.
std::string RecordingViewModel::formatTime(double elapsed) {
    const long long total = elapsed > 0 ? static_cast<long long>(elapsed) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
    return text;
}

std::string RecordingViewModel::formattedTime() const { return formatTime(elapsedTime_); }

void RecordingViewModel::startTimer() {
    // The callback holds the flag weakly and tests it before using this, since it may fire after
    // the view model is gone.
    std::weak_ptr<bool> alive = alive_;
    timer_ = Timer::periodic(std::chrono::milliseconds(100), [this, alive](Timer&) {
        if (auto a = alive.lock(); a && *a) handleTimerTick();
    });
}

// With no timer set this does nothing, so the stop paths may call it more than once.
void RecordingViewModel::stopTimer() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void RecordingViewModel::startRecording() {
    RecordingStartResult result = audioRecorder_.startRecording();
    // Both failures leave before any state, timer or store change, so the view model stays as it
    // was. Past this check the result must hold RecordingStarted, or std::get throws.
    if (std::holds_alternative<FailedStorage>(result) || std::holds_alternative<FailedAudio>(result)) {
        setMessage(WatchStrings::text(std::holds_alternative<FailedStorage>(result) ? "Not enough storage to record"
                                                                                     : "Couldn\u2019t start recording"));
        device_.playHaptic(WatchDevice::failure);
        return;
    }
    const auto& started = std::get<RecordingStarted>(result);
    // The warning is given once per recording. Resuming does not pass here, so a pause does not
    // bring it back.
    batteryWarningShown_ = false;
    device_.setBatteryMonitoringEnabled(true);
    setState(RecordingState::recording);
    startTimer();
    device_.playHaptic(WatchDevice::start);
    // This entry puts the running recording in the queue at once. It has the recorder's id, so
    // finish can later replace or remove it, and its recording status keeps it from being sent or
    // deleted meanwhile.
    Recording placeholder;
    placeholder.id = started.recordingId;
    placeholder.fileName = started.fileURL.filename().string();
    placeholder.createdAt = Clock::current().nowUtc();
    placeholder.transferStatus = TransferStatus::recording;
    recordingStore_->addRecording(placeholder);
}

void RecordingViewModel::pauseRecording() {
    audioRecorder_.pauseRecording();
    setState(RecordingState::paused);
    // The battery check runs on the same tick, so it rests during a pause too.
    stopTimer();
}

void RecordingViewModel::resumeRecording() {
    audioRecorder_.resumeRecording();
    setState(RecordingState::recording);
    startTimer();
}

Recording RecordingViewModel::makeRecording(const std::string& id, const fs::path& file, std::int64_t seconds) const {
    Recording r;
    r.id = id;
    r.fileName = file.filename().string();
    r.createdAt = Clock::current().nowUtc();
    r.durationSeconds = seconds;
    std::error_code ec;
    // The error_code overload does not throw, so a file that cannot be measured is recorded with
    // size 0.
    const auto size = fs::file_size(file, ec);
    r.fileSize = ec ? 0 : static_cast<std::int64_t>(size);
    r.transferStatus = TransferStatus::pending;
    r.watchModel = device_.model();
    const float battery = device_.batteryLevel();
    // A negative reading means no level is known. The field then stays unset and is left out of
    // the transfer's metadata.
    if (battery >= 0) r.batteryLevel = static_cast<double>(battery);
    return r;
}

void RecordingViewModel::finish(const std::string& id, const fs::path& file, std::int64_t seconds) {
    if (recordingStore_->holdsNoAudio(file)) {
        // Stopped before its first packet: there is nothing to send, so the entry goes with its file.
        recordingStore_->removeRecording(id);
        std::error_code ec;
        fs::remove(file, ec);
    } else {
        recordingStore_->upsertRecording(makeRecording(id, file, seconds));
        // What is sent is a copy of the entry as the store now holds it. The transfer changes that
        // entry's status in the store, and the copy is not affected by that.
        if (auto stored = recordingStore_->findRecording(id)) connectivityService_.transferRecording(*stored);
    }
    setState(RecordingState::idle);
    setElapsed(0);
    setLevel(0);
}

void RecordingViewModel::stopRecording() {
    stopTimer();
    auto stopped = audioRecorder_.stopRecording();
    // With nothing returned by the recorder there is no file to finish, so the store, the haptic
    // and the completion callback are all skipped.
    if (!stopped) return;
    finish(stopped->id, stopped->fileURL, stopped->durationSeconds);
    device_.playHaptic(WatchDevice::stop);
    if (onRecordingCompleted) onRecordingCompleted();
}

void RecordingViewModel::audioRecorderDidAutoStop(const std::string& id, const fs::path& file, std::int64_t seconds) {
    // Once a stop or cancel has brought the state to idle, a late report from the recorder must
    // not finish the recording a second time.
    if (state_ == RecordingState::idle) return;
    stopTimer();
    finish(id, file, seconds);
    device_.playHaptic(WatchDevice::notification);
    if (onRecordingCompleted) onRecordingCompleted();
}

void RecordingViewModel::handleTimerTick() {
    audioRecorder_.updateMetering();
    setElapsed(audioRecorder_.currentTime);
    setLevel(audioRecorder_.audioLevel);
    // This comes last because it may stop the recording and reset time and level to 0. Run
    // earlier, it would have those zeros overwritten by the recorder's values.
    checkBatteryLevel();
}

void RecordingViewModel::checkBatteryLevel() {
    const float level = device_.batteryLevel();
    if (level < 0) return;
    // A level of 0.12 warns once and records on, while 0.10 ends the recording. The limits are
    // float literals on purpose: the float nearest 0.10 is slightly above the double 0.10, so a
    // double limit would miss an exact 0.10.
    if (level <= 0.10f) {
        setMessage(WatchStrings::text("Recording saved \u2014 battery low"));
        stopRecording();
    } else if (level <= 0.15f && !batteryWarningShown_) {
        batteryWarningShown_ = true;
        setMessage(WatchStrings::text("Battery low"));
        device_.playHaptic(WatchDevice::notification);
    }
}

void RecordingViewModel::cancelRecording() {
    stopTimer();
    // The recorder gives back the id of what it dropped, and the placeholder made at the start
    // goes with it. Nothing is transferred, and onRecordingCompleted is not called.
    if (auto id = audioRecorder_.cancelRecording()) recordingStore_->removeRecording(*id);
    setState(RecordingState::idle);
    setElapsed(0);
    setLevel(0);
}

TransferQueueViewModel::TransferQueueViewModel(std::shared_ptr<RecordingStore> store, WatchConnectivityService& connectivity)
    : recordingStore_(std::move(store)), connectivityService_(connectivity) {}

void TransferQueueViewModel::retry(const Recording& recording) {
    // Sent entries may go again because sent does not yet mean acknowledged. Pending and sending
    // ones are refused, which avoids a second transfer beside the first.
    if (recording.transferStatus == TransferStatus::failed || recording.transferStatus == TransferStatus::sent)
        connectivityService_.transferRecording(recording);
}

void TransferQueueViewModel::deleteRecordings(const std::set<std::size_t>& positions) {
    // The entries are copied before anything is removed, because each removal shifts the later
    // positions. With {0, 1}, removing position 0 first would make position 1 point at what was
    // the third entry.
    std::vector<Recording> chosen;
    const auto& list = recordingStore_->recordings();
    for (std::size_t p : positions)
        if (p < list.size()) chosen.push_back(list[p]);
    for (const Recording& r : chosen) {
        // An entry still being recorded or sent is in use, so it is skipped while the others
        // chosen are still removed.
        if (r.transferStatus == TransferStatus::recording || r.transferStatus == TransferStatus::sending) continue;
        recordingStore_->removeRecording(r.id);
    }
}

} // namespace tess::watch
