/*
 * Finds which local recording files are already held by a note of the signed-in user, so callers
 * get back the confirmed subset of the names they pass. Calls are queued on a shared tail future,
 * so the remembered misses and the stored lists are touched by one run at a time. Each run answers
 * from stored names first, then queries the notes back end for the remaining names, and finally
 * stores what it learned.
 */
#include "tess/app/features/recordings/stranded_recording_verifier.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recordings {

namespace {

constexpr std::int64_t hourMs = 3'600'000;
// 60 days in milliseconds: 60 * 24 * 3,600,000 = 5,184,000,000, which needs 64 bits.
constexpr std::int64_t givenUpAfterMs = 60 * 24 * hourMs;

// A stored name list; a missing or unreadable value is empty.
std::vector<std::string> readNames(const SharedPrefsService& prefs, const std::string& key) {
  std::vector<std::string> out;
  auto text = prefs.getString(key);
  if (!text) return out;
  // With exceptions off, malformed text yields a discarded value, which the array check below also
  // rejects.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& v : parsed)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// New names go at the end and the overflow is cut from the front, so the oldest additions are
// forgotten first. With a limit of 500, a full list given 2 names loses its first 2.
Future<void> appendNames(std::shared_ptr<SharedPrefsService> prefs, std::string key, std::vector<std::string> added) {
  if (added.empty()) co_return;
  auto list = readNames(*prefs, key);
  list.insert(list.end(), added.begin(), added.end());
  if (list.size() > StrandedRecordingVerifier::maxStoredNames)
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(StrandedRecordingVerifier::maxStoredNames));
  try {
    auto writing = prefs->setString(key, nlohmann::json(list).dump());
    co_await writing;
  } catch (...) {
    // The names are checked again at the next run.
  }
}

}  // namespace

StrandedRecordingVerifier::StrandedRecordingVerifier(std::shared_ptr<RecordingsEnv> env)
    : env_(std::move(env)), tail_(Future<void>::value()) {}

Future<std::set<std::string>> StrandedRecordingVerifier::verifyUploadConfirmedBasenames(std::set<std::string> names) {
  auto keep = shared_from_this();
  // One run at a time: each waits for the one before, whatever its outcome.
  auto previous = tail_;
  Completer<void> done;
  // Replaced before the first suspension, so a call arriving meanwhile queues behind this one.
  tail_ = done.future();
  try {
    co_await previous;
  } catch (...) {
  }
  std::set<std::string> confirmed;
  std::exception_ptr failure;
  try {
    auto running = run(std::move(names));
    confirmed = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  // Must complete on failure too, before the rethrow, or every later call would wait forever.
  done.complete();
  if (failure) std::rethrow_exception(failure);
  co_return confirmed;
}

Future<std::set<std::string>> StrandedRecordingVerifier::run(std::set<std::string> names) {
  std::set<std::string> confirmed;
  if (names.empty()) co_return confirmed;
  const auto verifiedList = readNames(*env_->prefs, verifiedKey);
  const std::set<std::string> verified(verifiedList.begin(), verifiedList.end());
  for (const auto& n : names)
    if (verified.count(n)) confirmed.insert(n);
  const auto user = env_->user();
  if (!user || !env_->notesCreatedAfterPaths) co_return confirmed;
  // Misses held in memory apply to one user only; the stored unmatched list is kept across users.
  if (lastUser_ != user) {
    lastUser_ = user;
    checkedWithoutMatch_.clear();
  }
  const auto unmatchedList = readNames(*env_->prefs, unmatchedKey);
  const std::set<std::string> unmatched(unmatchedList.begin(), unmatchedList.end());

  std::vector<std::pair<std::int64_t, std::string>> candidates;
  for (const auto& n : names) {
    if (verified.count(n) || checkedWithoutMatch_.count(n) || unmatched.count(n)) continue;
    if (auto started = recordingFilenameEpochMs(n)) candidates.emplace_back(*started, n);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
  std::set<std::string> seen;
  std::vector<std::string> newlyVerified, newlyUnmatched;
  int queries = 0;
  for (const auto& [started, name] : candidates) {
    if (!seen.count(name)) {
      // Names left over are not marked as checked, so the next run takes them up.
      if (queries >= maxQueriesPerRun) break;
      try {
        // The search starts an hour before the recording's own time. Its results stay in the seen
        // set, so an older candidate already found there costs no query.
        auto querying = env_->notesCreatedAfterPaths(*user, started - hourMs);
        for (const auto& path : co_await querying)
          if (!path.empty()) seen.insert(baseName(path));
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "StrandedRecordingVerifier.verifyUploadConfirmedBasenames");
        // The failed name is not recorded as a miss and is tried again next run; earlier finds are
        // still stored below.
        break;
      }
      ++queries;
    }
    if (seen.count(name)) {
      confirmed.insert(name);
      newlyVerified.push_back(name);
    } else {
      checkedWithoutMatch_.insert(name);
      // A miss 61 days old is stored and skipped after restarts too, while a recent one is skipped
      // only as long as this object remembers it.
      if (started < nowMs - givenUpAfterMs) newlyUnmatched.push_back(name);
    }
  }
  auto storingVerified = appendNames(env_->prefs, verifiedKey, std::move(newlyVerified));
  co_await storingVerified;
  auto storingUnmatched = appendNames(env_->prefs, unmatchedKey, std::move(newlyUnmatched));
  co_await storingUnmatched;
  co_return confirmed;
}

}  // namespace tess::app::recordings
