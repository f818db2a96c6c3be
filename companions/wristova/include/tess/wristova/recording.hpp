#pragma once
// One recording made on the watch, as the transfer queue keeps it, and its delivery state.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tess::watch {

enum class TransferStatus { recording, pending, sending, sent, acked, failed };

// "recording", "pending", …; an unknown text reads as failed.
std::string rawValue(TransferStatus s);
TransferStatus transferStatusFromRaw(const std::string& raw);
// The English label ("Recording...", "Waiting", "Sending...", "Sent", "Saved", "Failed"), also the
// key of the watch's string table.
std::string statusLabelKey(TransferStatus s);

using WallTime = std::chrono::system_clock::time_point;

// Seconds since 2001-01-01T00:00:00Z, the stored form of a date.
double referenceSeconds(WallTime t);
WallTime fromReferenceSeconds(double seconds);
// Seconds since 1970, with fraction.
double unixSeconds(WallTime t);

// Where the watch keeps its audio files.
struct WatchPaths {
    static const std::filesystem::path& documents();
    static void setDocuments(std::filesystem::path dir);
};

// An upper-case 8-4-4-4-12 UUID text, or none when `text` is not a UUID (either case accepted).
std::optional<std::string> normalizedUuid(const std::string& text);
std::string newRecordingId();

struct Recording {
    std::string id; // upper-case UUID text
    std::string fileName;
    WallTime createdAt;
    std::int64_t durationSeconds = 0;
    std::int64_t fileSize = 0;
    TransferStatus transferStatus = TransferStatus::recording;
    std::optional<std::string> watchModel;
    std::optional<double> batteryLevel;

    std::filesystem::path fileURL() const;
    // The label in the watch's language.
    std::string statusLabel() const;

    nlohmann::json toJson() const;
    // Throws std::invalid_argument when a required key is missing or of the wrong type.
    static Recording fromJson(const nlohmann::json& j);
};

// The watch's string table: the English text is the key.
class WatchStrings {
public:
    static std::string text(const std::string& key);
    static void setLanguage(const std::string& code);
    static const std::string& language();
};

} // namespace tess::watch
