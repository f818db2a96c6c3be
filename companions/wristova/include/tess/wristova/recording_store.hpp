#pragma once
// The watch's persisted transfer queue: every recording from its start until the phone has
// acknowledged it and it has aged out, newest first.

#include "tess/wristova/recording.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::watch {

// The watch's standard key-value defaults: one data value per key.
class WatchDefaults {
public:
    virtual ~WatchDefaults() = default;
    virtual std::optional<std::string> data(const std::string& key) const = 0;
    virtual void setData(const std::string& key, const std::string& value) = 0;
};

// Defaults kept in memory (tests, and a watch without a data folder).
class MemoryDefaults : public WatchDefaults {
public:
    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& value) override;
    int writes = 0;

private:
    std::map<std::string, std::string> values_;
};

// Defaults in one JSON file, each change written through a new file renamed over the old one.
class FileDefaults : public WatchDefaults {
public:
    explicit FileDefaults(std::filesystem::path file);
    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& value) override;

private:
    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
};

class RecordingStore {
public:
    static constexpr const char* storageKey = "watch_recordings";
    static constexpr std::size_t maxQueueSize = 20;
    static constexpr double ackedCleanupAge = 86400;
    static constexpr double unackedRetentionAge = 604800;

    // The seconds of audio a recorded file holds (0: no packet), none when it cannot be read.
    using AudioSeconds = std::function<std::optional<double>(const std::filesystem::path& file)>;

    // Loads, repairs the entries an earlier run left recording, and ages out acknowledged ones.
    explicit RecordingStore(WatchDefaults& defaults, AudioSeconds audioSeconds = {});

    const std::vector<Recording>& recordings() const { return recordings_; }

    void loadRecordings();
    void recoverInterruptedRecordings();
    void cleanupExpiredRecordings();

    void addRecording(Recording recording);
    void upsertRecording(const Recording& recording);
    void updateStatus(const std::string& id, TransferStatus status);
    void removeRecording(const std::string& id);
    std::optional<Recording> findRecording(const std::string& id) const;
    void deleteRecordingFile(const Recording& recording) const;
    // True when the file was read and holds not one packet of audio: a recording that ended
    // before its first fragment reached the disk, which no note can be made of.
    bool holdsNoAudio(const std::filesystem::path& file) const;
    void saveRecordings();

    // Told synchronously after every change of the list or an entry.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

    // Stored elements that could not be read: kept as they were and written back with the list.
    const std::vector<nlohmann::json>& unreadable() const { return unreadable_; }

private:
    void changed();
    void insertAndTrim(Recording recording);

    WatchDefaults& defaults_;
    AudioSeconds audioSeconds_;
    std::vector<Recording> recordings_;
    std::vector<nlohmann::json> unreadable_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
};

} // namespace tess::watch
