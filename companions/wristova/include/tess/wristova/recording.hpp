#pragma once
// One recording made on the watch, as the transfer queue keeps it, and its delivery state.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The watch's string tables: the English text is the key. The table in use follows the watch's
// locale, chosen the way the phone's app chooses its catalogue for a device locale: the table of
// the language and region when there is one (pt_BR), else that of the language, else English;
// Croatian and Bosnian read Serbian, and retired language codes their current ones.
class WatchStrings {
public:
    // The text in the current table; the key itself when the table lacks it.
    static std::string text(const std::string& key);
    // A device locale as the system gives it ("pt-BR", "de_DE", "zh-Hant-TW").
    static void setLocale(const std::string& deviceLocale);
    // The table in use ("en", "pt_BR", …) and the device locale it was chosen for.
    static const std::string& language();
    static const std::string& locale();
    // The table that serves a device locale.
    static std::string tableFor(const std::string& deviceLocale);
    // Every table, English first, and every key.
    static std::vector<std::string> languages();
    static const std::vector<std::string>& keys();
};

} // namespace tess::watch
