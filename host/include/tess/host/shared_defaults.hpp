#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tess::host {

// The app group's shared defaults: a JSON object in one file, shared by App and its companions.
// Every change is written at once, atomically (a new file renamed over the old one), so a reader
// never sees half a file.
class SharedDefaults {
public:
    // Reads the file when it exists. A file that is not a JSON object is set aside as
    // "<name>.corrupt" and the store starts empty.
    explicit SharedDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    nlohmann::json snapshot() const;
    // Reads the file again (a companion program wrote it); a file that is not a JSON object
    // leaves the values as they were.
    void reload();

    // Writes `object` to `file` through a temporary file in the same folder.
    static void writeAtomically(const std::filesystem::path& file, const std::string& text);

private:
    void save(); // with mutex_ held

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

} // namespace tess::host
