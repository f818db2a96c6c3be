/*
 * Keeps the queue of recordings, newest first, in step with a key-value store and with the audio
 * files on disk. The defaults classes hold the values, in memory or in one JSON file.
 * RecordingStore loads the list at construction, repairs recordings cut off by a program end and
 * drops old acknowledged ones. After that, a change to the queue goes through memory, then the
 * saved list, then the listeners, so a listener finds the new state in place.
 */
#include "tess/wristova/recording_store.hpp"

#include <tess/runtime/clock.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

namespace tess::watch {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::optional<std::string> MemoryDefaults::data(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryDefaults::setData(const std::string& key, const std::string& value) {
    values_[key] = value;
    // Counts the calls, including those that store the same value again.
    ++writes;
}

// Reads the file once; later reads are answered from memory. A missing file simply means no values
// yet.
FileDefaults::FileDefaults(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, broken text yields a discarded value, which is not an object and
    // so takes the path below.
    json parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_object()) values_ = std::move(parsed);
    else {
        std::error_code ec;
        // Moved aside because the next setData() would replace the damaged file with the few
        // values held now. A failed move is ignored.
        fs::rename(file_, fs::path(file_.string() + ".corrupt"), ec);
    }
}

std::optional<std::string> FileDefaults::data(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The new value stays in memory even if writing throws, so the next successful write carries it
// too.
void FileDefaults::setData(const std::string& key, const std::string& value) {
    values_[key] = value;
    fs::create_directories(file_.parent_path());
    // The text goes to a side file that is renamed over the real one, so a crash of the program
    // halfway through writing leaves the old file in place. The inner block closes the stream
    // before the rename.
    const fs::path temp = file_.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << values_.dump();
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, file_);
}

// Loading comes first because the other two steps work on its result. No listener can be
// registered yet, so the notifications during construction reach nobody.
RecordingStore::RecordingStore(WatchDefaults& defaults, AudioSeconds audioSeconds)
    : defaults_(defaults), audioSeconds_(std::move(audioSeconds)) {
    loadRecordings();
    recoverInterruptedRecordings();
    cleanupExpiredRecordings();
}

void RecordingStore::loadRecordings() {
    auto stored = defaults_.data(storageKey);
    if (!stored) return;
    json array = json::parse(*stored, nullptr, false);
    if (!array.is_array()) {
        // Nothing readable: kept whole, so that the next save does not forget it.
        if (!stored->empty()) unreadable_.push_back(json{{"unreadable", *stored}});
        // The wrapper lacks an "id", so on the next start fromJson() refuses it and it lands in
        // unreadable_ again; that is how the text is carried from save to save.
        std::cout << "[RecordingStore] stored queue is not a list; kept aside" << std::endl;
        return;
    }
    // Element by element: one bad entry does not cost the others.
    std::vector<Recording> loaded;
    for (const json& element : array) {
        try {
            loaded.push_back(Recording::fromJson(element));
        } catch (const std::exception& e) {
            std::cout << "[RecordingStore] skipped an unreadable entry: " << e.what() << std::endl;
            unreadable_.push_back(element);
        }
    }
    recordings_ = std::move(loaded);
    changed();
}

// An entry still marked as recording at startup belongs to a run that ended in the middle of it.
// It becomes pending if its file exists, and is dropped if the file is gone or measurably holds no
// audio.
void RecordingStore::recoverInterruptedRecordings() {
    bool met = false;
    // The index advances only when the entry stays; after an erase the next entry has moved into
    // the same place.
    for (std::size_t i = 0; i < recordings_.size();) {
        Recording& r = recordings_[i];
        if (r.transferStatus != TransferStatus::recording) {
            ++i;
            continue;
        }
        met = true;
        std::error_code ec;
        // Stays empty when there is no way to measure, no file, or no readable length. An unknown
        // length does not cost the recording: it goes on to the file check.
        const std::optional<double> seconds =
            audioSeconds_ && fs::exists(r.fileURL(), ec) ? audioSeconds_(r.fileURL()) : std::optional<double>();
        if (seconds && !(*seconds > 0)) {
            // Ended before its first packet: nothing to send, as the phone's recorder drops it too.
            deleteRecordingFile(r);
            recordings_.erase(recordings_.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (fs::exists(r.fileURL(), ec)) {
            const auto size = fs::file_size(r.fileURL(), ec);
            if (!ec) r.fileSize = static_cast<std::int64_t>(size);
            // Never stopped, so never timed: the length is what the file holds.
            if (seconds && std::isfinite(*seconds))
                r.durationSeconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(*seconds));
            r.transferStatus = TransferStatus::pending;
            ++i;
        } else {
            recordings_.erase(recordings_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (met) {
        saveRecordings();
        changed();
    }
}

// Age runs from creation, not from the acknowledgement. With a limit of 100 seconds and now at
// 1000, the cutoff is 900: an entry from 899 goes, one from exactly 900 stays.
void RecordingStore::cleanupExpiredRecordings() {
    const double now = referenceSeconds(Clock::current().nowUtc());
    const double ackedCutoff = now - ackedCleanupAge;
    // Only entries the phone acknowledged expire: a recording it never confirmed keeps its audio
    // until the user deletes it or the phone acknowledges it.
    std::vector<std::string> expired;
    // Files are deleted and ids collected first, the entries erased afterwards, so the list does
    // not change while this loop walks it.
    for (const Recording& r : recordings_) {
        if (r.transferStatus == TransferStatus::acked && referenceSeconds(r.createdAt) < ackedCutoff) {
            deleteRecordingFile(r);
            expired.push_back(r.id);
        }
    }
    if (expired.empty()) return;
    std::erase_if(recordings_, [&](const Recording& r) {
        return std::find(expired.begin(), expired.end(), r.id) != expired.end();
    });
    saveRecordings();
    changed();
}

void RecordingStore::insertAndTrim(Recording recording) {
    recordings_.insert(recordings_.begin(), std::move(recording));
    // Only acknowledged entries make room: the audio of a recording the phone has not confirmed is
    // never deleted to keep the queue short.
    while (recordings_.size() > maxQueueSize) {
        // Searches from the back, where the oldest entries are, so the acknowledged recording that
        // was added longest ago goes first.
        auto victim = std::find_if(recordings_.rbegin(), recordings_.rend(),
                                   [](const Recording& r) { return r.transferStatus == TransferStatus::acked; });
        // With no acknowledged entry left the queue is allowed to grow beyond maxQueueSize.
        if (victim == recordings_.rend()) break;
        deleteRecordingFile(*victim);
        // base() of a reverse iterator points one past its element, hence the step. For the last
        // of five entries, victim.base() is end() and std::next(victim).base() is index 4, the
        // victim itself.
        recordings_.erase(std::next(victim).base());
    }
}

void RecordingStore::addRecording(Recording recording) {
    insertAndTrim(std::move(recording));
    saveRecordings();
    changed();
}

// A known id is updated in place and keeps its position, file name and creation time; an unknown
// one is added as new, with trimming.
void RecordingStore::upsertRecording(const Recording& recording) {
    auto it = std::find_if(recordings_.begin(), recordings_.end(), [&](const Recording& r) { return r.id == recording.id; });
    if (it == recordings_.end()) return addRecording(recording);
    it->durationSeconds = recording.durationSeconds;
    it->fileSize = recording.fileSize;
    it->transferStatus = recording.transferStatus;
    it->watchModel = recording.watchModel;
    it->batteryLevel = recording.batteryLevel;
    saveRecordings();
    changed();
}

// An unknown id is ignored without saving or notifying, so a late report about a removed recording
// does no harm. The order of statuses is not checked here.
void RecordingStore::updateStatus(const std::string& id, TransferStatus status) {
    auto it = std::find_if(recordings_.begin(), recordings_.end(), [&](const Recording& r) { return r.id == id; });
    if (it == recordings_.end()) return;
    it->transferStatus = status;
    saveRecordings();
    changed();
}

void RecordingStore::removeRecording(const std::string& id) {
    auto it = std::find_if(recordings_.begin(), recordings_.end(), [&](const Recording& r) { return r.id == id; });
    if (it == recordings_.end()) return;
    // Comes before the erase, which would invalidate `it`.
    deleteRecordingFile(*it);
    recordings_.erase(it);
    saveRecordings();
    changed();
}

// Returns a copy, which stays valid when the queue changes but does not follow later updates.
std::optional<Recording> RecordingStore::findRecording(const std::string& id) const {
    for (const Recording& r : recordings_)
        if (r.id == id) return r;
    return std::nullopt;
}

void RecordingStore::deleteRecordingFile(const Recording& recording) const {
    std::error_code ec;
    fs::remove(recording.fileURL(), ec);
}

// True only if the length was measured and is not above zero; when it cannot be measured the
// answer is false, so the file is treated as holding audio.
bool RecordingStore::holdsNoAudio(const fs::path& file) const {
    if (!audioSeconds_) return false;
    const auto seconds = audioSeconds_(file);
    return seconds && !(*seconds > 0);
}

// Writes the whole list each time, the unreadable entries behind the good ones. A failed write is
// only logged: the queue in memory stays ahead of the disk, and the next successful save catches
// up.
void RecordingStore::saveRecordings() {
    json array = json::array();
    for (const Recording& r : recordings_) array.push_back(r.toJson());
    for (const json& kept : unreadable_) array.push_back(kept);
    try {
        defaults_.setData(storageKey, array.dump());
    } catch (const std::exception& e) {
        std::cout << "[RecordingStore] queue not saved: " << e.what() << std::endl;
    }
}

int RecordingStore::addListener(std::function<void()> listener) {
    // Numbers are not reused, so removing an old id cannot hit a later listener.
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void RecordingStore::removeListener(int id) { listeners_.erase(id); }

void RecordingStore::changed() {
    // Iterates over a copy so that a listener may add or remove listeners while it runs. One
    // removed during the round can still be called once more, so what it captured must live until
    // the round ends.
    auto copy = listeners_;
    for (auto& [id, listener] : copy) listener();
}

} // namespace tess::watch
