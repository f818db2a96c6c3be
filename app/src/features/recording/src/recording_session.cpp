/*
 * Keeps the recording sessions in memory and mirrors them to the preferences, as one JSON entry
 * per session and an index that lists the ids in order. load() fills the memory once, taking over
 * an older single-list format if there is no usable index. The methods that change sessions call
 * load() first, alter the memory, then write the entry and, where sessions are added or removed,
 * the index. Failed writes are reported but not thrown, so memory can be ahead of what is stored.
 */
#include "tess/app/features/recording/recording_session.hpp"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include "tess/runtime/regex.hpp"
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recording {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using SysTime = std::chrono::system_clock::time_point;

namespace {

// The calendar fields of a local wall time held as a system_clock point, without a zone.
std::string isoLocal(SysTime t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // Rounds down for times before 1970 too, so the fraction stays within 0 to 999999: -1 µs becomes
  // second -1 with fraction 999999.
  std::int64_t secs = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
  std::int64_t frac = us - secs * 1000000;
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The point already holds local clock fields, so the UTC conversion is the right one; a local
  // conversion would shift them a second time.
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, frac);
}

SysTime parseIsoLocal(const std::string& text) {
  static const std::regex re(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}:?\d{2})?$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) throw std::invalid_argument("started_at is not an ISO-8601 date-time: " + text);
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so "2024-03" becomes 124 and 2.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
  std::int64_t us = 0;
  if (m[7].matched) {
    std::string f = m[7].str();
    // Pads or cuts the fraction to six digits before reading it as microseconds: ".5" becomes
    // 500000 and ".123456789" becomes 123456. Without the padding ".5" would read as 5 µs.
    f.resize(6, '0');
    us = std::stoll(f);
  }
  // timegm reverses the gmtime_r used for writing, so a stored start time comes back unchanged
  // whatever the device's zone.
  return SysTime(std::chrono::seconds(timegm(&tm))) + std::chrono::microseconds(us);
}

// Existence and size are reported apart, so a caller can tell a missing file from an empty one. If
// the size cannot be read, the file counts as existing with 0 bytes.
std::int64_t fileSize(const std::string& path, bool* exists) {
  std::error_code ec;
  *exists = fs::exists(path, ec);
  if (!*exists) return 0;
  auto s = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(s);
}

// recordError takes an exception, so a plain message is wrapped in one.
void report(const std::string& what, const std::string& context) {
  recordError(std::make_exception_ptr(std::runtime_error(what)), StackTrace{}, context);
}

}  // namespace

// Optional fields are left out when unset instead of being written as null, and the duration is
// stored in microseconds.
ordered_json RecordingSession::toJson() const {
  ordered_json j;
  j["session_id"] = sessionId;
  j["segment_paths"] = segmentPaths;
  j["started_at"] = isoLocal(startedAt);
  if (totalDuration) j["total_duration"] = std::chrono::duration_cast<std::chrono::microseconds>(*totalDuration).count();
  j["is_complete"] = isComplete;
  if (outputLanguageCode) j["output_language_code"] = *outputLanguageCode;
  return j;
}

// The id and start time are required; the other fields may be absent or null and then keep their
// defaults. A field of the wrong type throws, which lets the callers treat the whole entry as
// unreadable.
RecordingSession RecordingSession::fromJson(const json& v) {
  if (!v.is_object()) throw std::invalid_argument("a session is not an object");
  RecordingSession s;
  if (!v.contains("session_id") || !v["session_id"].is_string()) throw std::invalid_argument("session_id missing");
  s.sessionId = v["session_id"].get<std::string>();
  if (v.contains("segment_paths") && !v["segment_paths"].is_null()) {
    if (!v["segment_paths"].is_array()) throw std::invalid_argument("segment_paths is not a list");
    for (const auto& p : v["segment_paths"]) {
      if (!p.is_string()) throw std::invalid_argument("a segment path is not text");
      s.segmentPaths.push_back(p.get<std::string>());
    }
  }
  if (!v.contains("started_at") || !v["started_at"].is_string()) throw std::invalid_argument("started_at missing");
  s.startedAt = parseIsoLocal(v["started_at"].get<std::string>());
  if (v.contains("total_duration") && !v["total_duration"].is_null()) {
    if (!v["total_duration"].is_number()) throw std::invalid_argument("total_duration is not a number");
    // Read as a double so that whole and fractional numbers are both accepted; 1500000.7 becomes
    // 1500000 µs.
    s.totalDuration = std::chrono::microseconds(static_cast<std::int64_t>(v["total_duration"].get<double>()));
  }
  if (v.contains("is_complete") && !v["is_complete"].is_null()) {
    if (!v["is_complete"].is_boolean()) throw std::invalid_argument("is_complete is not a bool");
    s.isComplete = v["is_complete"].get<bool>();
  }
  if (v.contains("output_language_code") && !v["output_language_code"].is_null()) {
    if (!v["output_language_code"].is_string()) throw std::invalid_argument("output_language_code is not text");
    s.outputLanguageCode = v["output_language_code"].get<std::string>();
  }
  return s;
}

RecordingSessionService::RecordingSessionService(std::shared_ptr<SharedPrefsService> prefs,
                                                 std::function<void(const LoggingEvent&)> logEvent)
    : prefs_(std::move(prefs)), logEvent_(std::move(logEvent)) {}

void RecordingSessionService::load() {
  if (loaded_) return;
  // Set before any reading, so the work is done once per service even if the stored data turns out
  // to be unreadable.
  loaded_ = true;
  auto index = prefs_->getString(indexKey);
  if (!index) {
    sessions_ = migrateLegacy();
    return;
  }
  std::vector<std::string> ids;
  try {
    json parsed = json::parse(*index);
    if (!parsed.is_array()) throw std::invalid_argument("the index is not a list");
    for (const auto& id : parsed) {
      if (!id.is_string()) throw std::invalid_argument("an index entry is not text");
      ids.push_back(id.get<std::string>());
    }
  } catch (...) {
    // Keeps the unreadable text under its own key, because the next writeIndex() replaces the
    // index.
    prefs_->setString(corruptIndexKey, *index).ignore();
    recordError(std::current_exception(), StackTrace{}, "load_recording_sessions_index_failed");
    sessions_ = migrateLegacy();
    return;
  }
  for (const auto& id : ids) {
    auto raw = prefs_->getString(entryPrefix + id);
    // An id without an entry is skipped quietly. A deletion that stops halfway can leave one,
    // since the entry is removed before the index is rewritten.
    if (!raw) continue;
    try {
      sessions_.push_back(RecordingSession::fromJson(json::parse(*raw)));
    } catch (...) {
      // One bad entry costs one session: its text is kept under a separate key and the loop goes
      // on with the rest.
      prefs_->setString(corruptPrefix + id, *raw).ignore();
      recordError(std::current_exception(), StackTrace{}, "load_recording_session_entry_failed");
    }
  }
}

// Returns the old list for immediate use while a detached coroutine rewrites the storage. The list
// is taken whole or not at all: one unreadable element sends the raw text to the backup key and
// yields an empty result.
std::vector<RecordingSession> RecordingSessionService::migrateLegacy() {
  auto raw = prefs_->getString(legacyKey);
  if (!raw) return {};
  std::vector<RecordingSession> list;
  try {
    json parsed = json::parse(*raw);
    if (!parsed.is_array()) throw std::invalid_argument("the legacy list is not a list");
    for (const auto& v : parsed) list.push_back(RecordingSession::fromJson(v));
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "migrate_recording_sessions_legacy_failed");
    auto prefs = prefs_;
    // The values are passed as parameters, which the coroutine keeps in its own frame. Captures
    // would belong to the temporary lambda and be gone after the first suspension.
    [](std::shared_ptr<SharedPrefsService> prefs, std::string raw) -> Future<void> {
      auto awaited4 = prefs->setString(legacyBackupKey, raw);
      co_await awaited4;
      auto awaited5 = prefs->remove(legacyKey);
      co_await awaited5;
    }(prefs, *raw).ignore();
    return {};
  }
  // The order protects the data: entries first, then the index that names them, then the backup,
  // and the old key last. If the app stops before the index is written, the next start finds none
  // and migrates again from the old key.
  [](std::shared_ptr<SharedPrefsService> prefs, std::vector<RecordingSession> list, std::string raw) -> Future<void> {
    json ids = json::array();
    for (const auto& s : list) {
      auto awaited6 = prefs->setString(entryPrefix + s.sessionId, s.toJson().dump());
      co_await awaited6;
      ids.push_back(s.sessionId);
    }
    auto awaited7 = prefs->setString(indexKey, ids.dump());
    co_await awaited7;
    auto awaited8 = prefs->setString(legacyBackupKey, raw);
    co_await awaited8;
    auto awaited9 = prefs->remove(legacyKey);
    co_await awaited9;
  }(prefs_, list, *raw).ignore();
  return list;
}

// A false answer is turned into an exception, so a refused write and a throwing one are reported
// alike. Callers are not told of either.
Future<void> RecordingSessionService::writeEntry(const RecordingSession& session) {
  try {
    auto write = prefs_->setString(entryPrefix + session.sessionId, session.toJson().dump());
    if (!co_await write)
      throw std::runtime_error("the preference was not written");
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "save_recording_session_failed");
  }
}

// Writes the ids in the order of sessions_, which is the order load() restores.
Future<void> RecordingSessionService::writeIndex() {
  json ids = json::array();
  for (const auto& s : sessions_) ids.push_back(s.sessionId);
  try {
    const std::string key = indexKey;
    auto write = prefs_->setString(key, ids.dump());
    if (!co_await write) throw std::runtime_error("the preference was not written");
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "save_recording_sessions_index_failed");
  }
}

Future<void> RecordingSessionService::removeKey(const std::string& key) {
  try {
    auto awaited10 = prefs_->remove(key);
    co_await awaited10;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "delete_recording_session_key_failed");
  }
}

// Writes the entry before the index, so a stop in between leaves an unlisted entry and not an id
// that points nowhere. The caller gets a copy, and later changes to it are not saved by
// themselves.
Future<RecordingSession> RecordingSessionService::createSession(std::optional<std::string> outputLanguageCode) {
  load();
  RecordingSession s;
  s.sessionId = Uuid::v4();
  s.startedAt = Clock::current().nowLocal();
  s.outputLanguageCode = std::move(outputLanguageCode);
  sessions_.push_back(s);
  auto awaited11 = writeEntry(s);
  co_await awaited11;
  auto awaited12 = writeIndex();
  co_await awaited12;
  co_return s;
}

// Returns a copy, and unlike the changing methods does not call load(), so before loading it finds
// nothing.
std::optional<RecordingSession> RecordingSessionService::getSession(const std::string& sessionId) const {
  for (const auto& s : sessions_)
    if (s.sessionId == sessionId) return s;
  return std::nullopt;
}

Future<void> RecordingSessionService::addSegment(std::string sessionId, std::string path, std::optional<Duration> elapsed) {
  load();
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  RecordingSession* held = nullptr;
  for (auto& s : sessions_)
    if (s.sessionId == sessionId) held = &s;
  // Comes before the file check, so adding a known segment again does nothing, even if its file
  // has since gone.
  if (held && std::find(held->segmentPaths.begin(), held->segmentPaths.end(), path) != held->segmentPaths.end()) co_return;
  bool exists = false;
  std::int64_t size = fileSize(path, &exists);
  // Just existing files with content are recorded. If the session is unknown, the call ends
  // without a report.
  if (exists && size > 0) {
    if (!held) co_return;
    held->segmentPaths.push_back(path);
    auto awaited13 = writeEntry(*held);
    co_await awaited13;
    co_return;
  }
  report("Segment file missing or empty when adding to session", "add_segment_file_invalid");
  std::optional<std::int64_t> number;
  static const std::regex re(R"(_segment_(\d+)\.m4a$)");
  std::smatch m;
  // Takes the number from the file name for the event: a path ending in "_segment_12.m4a" gives
  // 12, and other names leave it empty.
  if (std::regex_search(path, m, re)) number = std::stoll(m[1]);
  std::optional<std::int64_t> kept;
  // The number of segments the session already holds, left empty when the session is unknown.
  if (held) kept = held->segmentCount();
  std::optional<std::chrono::microseconds> us;
  if (elapsed) us = std::chrono::duration_cast<std::chrono::microseconds>(*elapsed);
  if (logEvent_) logEvent_(RecordingEvents::recordingSegmentRejectedEvent(sessionId, exists, size, number, kept, us));
}

// Replaces the stored total instead of adding to it, and ignores an unknown id. The index is
// untouched because the set of ids stays the same.
Future<void> RecordingSessionService::updateDuration(std::string sessionId, Duration duration) {
  load();
  for (auto& s : sessions_) {
    if (s.sessionId != sessionId) continue;
    s.totalDuration = duration;
    auto awaited14 = writeEntry(s);
    co_await awaited14;
    co_return;
  }
}

// Overwrites the session with the same id, or appends it if there is none; the index is rewritten
// just in the second case.
Future<void> RecordingSessionService::restoreSession(RecordingSession session) {
  load();
  for (auto& s : sessions_) {
    if (s.sessionId != session.sessionId) continue;
    s = session;
    auto awaited15 = writeEntry(session);
    co_await awaited15;
    co_return;
  }
  sessions_.push_back(session);
  auto awaited16 = writeEntry(session);
  co_await awaited16;
  auto awaited17 = writeIndex();
  co_await awaited17;
}

Future<void> RecordingSessionService::markComplete(std::string sessionId) {
  load();
  for (auto& s : sessions_) {
    // A session that is already complete is passed over, which spares a needless write.
    if (s.sessionId != sessionId || s.isComplete) continue;
    s.isComplete = true;
    auto writing = writeEntry(s);
    co_await writing;
    co_return;
  }
}

Future<void> RecordingSessionService::registerSession(RecordingSession session) {
  load();
  // The session already held wins here, whereas restoreSession() would overwrite it.
  if (getSession(session.sessionId)) co_return;
  auto awaited18 = restoreSession(std::move(session));
  co_await awaited18;
}

void RecordingSessionService::deleteSegmentFiles(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    // A file that vanishes between the check and the removal is not an error; other failures are
    // reported and the loop moves on to the next path.
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      report("Could not delete segment file " + p + ": " + ec.message(), "delete_segment_file_failed");
    }
  }
}

Future<void> RecordingSessionService::deleteSession(std::string sessionId, bool deleteFiles) {
  load();
  if (deleteFiles)
    if (auto s = getSession(sessionId)) deleteSegmentFiles(s->segmentPaths);
  std::erase_if(sessions_, [&](const RecordingSession& s) { return s.sessionId == sessionId; });
  auto awaited19 = removeKey(entryPrefix + sessionId);
  co_await awaited19;
  auto awaited20 = writeIndex();
  co_await awaited20;
}

// Removes the sessions but leaves their audio files in place. The index is written once for the
// whole batch, and an empty set writes nothing.
Future<void> RecordingSessionService::deleteSessions(std::set<std::string> sessionIds) {
  load();
  if (sessionIds.empty()) co_return;
  std::erase_if(sessions_, [&](const RecordingSession& s) { return sessionIds.count(s.sessionId) > 0; });
  for (const auto& id : sessionIds) {
    auto awaited21 = removeKey(entryPrefix + id);
    co_await awaited21;
  }
  auto awaited22 = writeIndex();
  co_await awaited22;
}

Future<void> RecordingSessionService::clearAllSessions() {
  load();
  for (const auto& s : sessions_) deleteSegmentFiles(s.segmentPaths);
  // The ids are still needed for removing the keys, so the list moves to a local that cannot
  // change during the waits, while the service already counts as empty. The clear() is there
  // because a moved-from vector has no guaranteed content.
  auto old = std::move(sessions_);
  sessions_.clear();
  for (const auto& s : old) {
    auto awaited23 = removeKey(entryPrefix + s.sessionId);
    co_await awaited23;
  }
  auto awaited24 = writeIndex();
  co_await awaited24;
}

const Provider<std::shared_ptr<RecordingSessionService>> recordingSessionServiceProvider(
    [](Ref& ref) {
      auto service = std::make_shared<RecordingSessionService>(ref.read(sharedPrefsServiceProvider), ref.read(recordingEventLoggerProvider));
      // Loaded here so that getSession(), which does not load, sees the stored sessions from the
      // first use.
      service->load();
      return service;
    },
    {.name = "recordingSessionServiceProvider"});

}  // namespace tess::app::recording
