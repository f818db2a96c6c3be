/*
 * Turns a Recording into its stored JSON and back, with the conversions of status, time and id
 * that this needs. toJson() and fromJson() have to agree on key names and units, since
 * RecordingStore reads back at startup what it saved earlier. Reading is strict and throws
 * std::invalid_argument on a missing or mistyped field. The documents folder kept here is
 * process-wide state from which audio paths are built on demand.
 */
#include "tess/wristova/recording.hpp"

#include <tess/runtime/clock.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <stdexcept>

namespace tess::watch {

using json = nlohmann::json;

namespace {

// Indexed by the numeric value of TransferStatus, so both tables must keep the enum's order. These
// texts are also what is stored: after renaming one, entries saved under the old text would load
// as failed.
constexpr std::array<const char*, 6> kRaw{"recording", "pending", "sending", "sent", "acked", "failed"};
// Keys for WatchStrings::text(), which statusLabel() uses to get the text to show.
constexpr std::array<const char*, 6> kLabels{"Recording...", "Waiting", "Sending...", "Sent", "Saved", "Failed"};
// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double kReferenceEpoch = 978307200.0;

// Created on first use, so it is ready even for callers that run during static initialization. The
// temporary folder applies until setDocuments() replaces it.
std::filesystem::path& documentsSlot() {
    static std::filesystem::path dir = std::filesystem::temp_directory_path() / "wristova" / "Documents";
    return dir;
}

[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument("Recording: " + what); }

// The result refers into `j` and lives no longer than it. A key that is present with a null value
// passes here and fails at the caller's type check.
const json& required(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) bad(std::string("missing \"") + key + "\"");
    return *it;
}

} // namespace

std::string rawValue(TransferStatus s) { return kRaw[static_cast<std::size_t>(s)]; }

TransferStatus transferStatusFromRaw(const std::string& raw) {
    for (std::size_t i = 0; i < kRaw.size(); ++i)
        if (raw == kRaw[i]) return static_cast<TransferStatus>(i);
    // An unknown status does not make the entry unreadable; it loads as failed.
    return TransferStatus::failed;
}

std::string statusLabelKey(TransferStatus s) { return kLabels[static_cast<std::size_t>(s)]; }

double unixSeconds(WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Stored times count from 2001: the Unix time 978307260 becomes 60. Earlier moments come out
// negative.
double referenceSeconds(WallTime t) { return unixSeconds(t) - kReferenceEpoch; }

// Inverse of referenceSeconds(); fractions finer than the clock's tick are cut off.
WallTime fromReferenceSeconds(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds + kReferenceEpoch)));
}

const std::filesystem::path& WatchPaths::documents() { return documentsSlot(); }
void WatchPaths::setDocuments(std::filesystem::path dir) { documentsSlot() = std::move(dir); }

// Accepts 36 characters with dashes at positions 8, 13, 18 and 23 and hex digits elsewhere, and
// returns them in upper case. The single spelling matters because the store compares ids as plain
// strings. Version and variant digits are not checked.
std::optional<std::string> normalizedUuid(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (out[i] != '-') return std::nullopt;
            continue;
        }
        // The cast keeps bytes above 127 from reaching isxdigit as negative values, for which its
        // behaviour is undefined.
        if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
    return out;
}

// Dereferenced without a check, so it relies on Uuid::v4() giving the dashed 36-character form.
std::string newRecordingId() { return *normalizedUuid(Uuid::v4()); }

// Only the name is stored and the folder is added at each call, so entries stay valid when the
// documents folder is somewhere else on the next run.
std::filesystem::path Recording::fileURL() const { return WatchPaths::documents() / fileName; }

std::string Recording::statusLabel() const { return WatchStrings::text(statusLabelKey(transferStatus)); }

json Recording::toJson() const {
    json j = json::object();
    j["id"] = id;
    j["fileName"] = fileName;
    j["createdAt"] = referenceSeconds(createdAt);
    j["durationSeconds"] = durationSeconds;
    j["fileSize"] = fileSize;
    j["transferStatus"] = rawValue(transferStatus);
    // Unset optional values are left out rather than written as null; fromJson() accepts either.
    if (watchModel) j["watchModel"] = *watchModel;
    if (batteryLevel) j["batteryLevel"] = *batteryLevel;
    return j;
}

// Stops at the first bad field, so the caller gets a whole Recording or an exception. Keys it does
// not know are ignored and therefore missing when the entry is saved again.
Recording Recording::fromJson(const json& j) {
    if (!j.is_object()) bad("not an object");
    Recording r;
    const json& id = required(j, "id");
    if (!id.is_string()) bad("\"id\" is not a text");
    auto uuid = normalizedUuid(id.get<std::string>());
    if (!uuid) bad("\"id\" is not a UUID");
    r.id = *uuid;
    const json& name = required(j, "fileName");
    if (!name.is_string()) bad("\"fileName\" is not a text");
    r.fileName = name.get<std::string>();
    const json& created = required(j, "createdAt");
    if (!created.is_number()) bad("\"createdAt\" is not a number");
    r.createdAt = fromReferenceSeconds(created.get<double>());
    const json& duration = required(j, "durationSeconds");
    // Strict about the number's form: 12 is accepted, 12.0 is refused because it parses as a
    // floating-point value.
    if (!duration.is_number_integer()) bad("\"durationSeconds\" is not an integer");
    r.durationSeconds = duration.get<std::int64_t>();
    const json& size = required(j, "fileSize");
    if (!size.is_number_integer()) bad("\"fileSize\" is not an integer");
    r.fileSize = size.get<std::int64_t>();
    const json& status = required(j, "transferStatus");
    if (!status.is_string()) bad("\"transferStatus\" is not a text");
    r.transferStatus = transferStatusFromRaw(status.get<std::string>());
    if (auto it = j.find("watchModel"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) bad("\"watchModel\" is not a text");
        r.watchModel = it->get<std::string>();
    }
    if (auto it = j.find("batteryLevel"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) bad("\"batteryLevel\" is not a number");
        r.batteryLevel = it->get<double>();
    }
    return r;
}

} // namespace tess::watch
