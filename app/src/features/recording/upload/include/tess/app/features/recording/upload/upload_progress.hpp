#pragma once
// One app-wide map of upload progress keyed by note id: the uploaders write it, the note cards,
// the watchdog and the background monitor read it. Every change publishes a new immutable map.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::cloud {
class UploadTask;
}

namespace tess::app {

enum class UploadState { running, paused, success, canceled, error };
std::string toString(UploadState state);  // "UploadState.running"
bool isTerminal(UploadState state);

using WallTime = Clock::WallTime;

struct UploadProgress {
  std::int64_t bytesTransferred = 0;
  std::int64_t totalBytes = 0;
  UploadState state = UploadState::running;
  std::optional<WallTime> lastUpdateTime;
  std::optional<WallTime> lastActivityTime;
  std::optional<std::int64_t> lastBytesTransferred;
  std::optional<double> uploadSpeedBytesPerSecond;

  bool operator==(const UploadProgress&) const = default;

  // Absent arguments keep the old value.
  UploadProgress copyWith(std::optional<std::int64_t> bytesTransferred = {}, std::optional<std::int64_t> totalBytes = {},
                          std::optional<UploadState> state = {}, std::optional<WallTime> lastUpdateTime = {},
                          std::optional<WallTime> lastActivityTime = {},
                          std::optional<std::int64_t> lastBytesTransferred = {},
                          std::optional<double> uploadSpeedBytesPerSecond = {}) const;
  // A copy with `bytes` and the timing refreshed at `now` (speed smoothed 0.7 old + 0.3 new over
  // windows of at least 100 ms).
  UploadProgress withTimingUpdate(std::int64_t bytes, WallTime now) const;
  // Whole seconds left (rounded up), when a speed is known and at most 3600 s remain.
  std::optional<std::int64_t> estimatedSecondsRemaining() const;
  std::optional<std::int64_t> roundedSeconds() const;  // 5..60 in steps of 5, estimate <= 60
  std::optional<std::int64_t> roundedMinutes() const;  // estimate > 90
};

using UploadProgressMap = std::map<std::string, UploadProgress>;

class UploadProgressNotifier {
 public:
  UploadProgressNotifier();
  ~UploadProgressNotifier();
  UploadProgressNotifier(const UploadProgressNotifier&) = delete;
  UploadProgressNotifier& operator=(const UploadProgressNotifier&) = delete;

  std::shared_ptr<const UploadProgressMap> state() const { return map_; }
  std::optional<UploadProgress> entry(const std::string& noteId) const;
  // Every map published from now on (broadcast).
  Stream<std::shared_ptr<const UploadProgressMap>> changes() const;
  // A plain listener, for readers that are not on a stream (the developer log, the note card).
  void addListener(std::function<void(const UploadProgressMap&)> listener);

  void startUpload(const std::string& noteId, std::int64_t totalBytes);
  void updateProgress(const std::string& noteId, std::int64_t bytesTransferred, std::int64_t totalBytes);
  void completeUpload(const std::string& noteId);
  void failUpload(const std::string& noteId);
  void cancelUpload(const std::string& noteId);
  void trackUploadTask(const std::string& noteId, const std::shared_ptr<cloud::UploadTask>& task);

  static constexpr std::chrono::seconds successRemovalDelay{1};
  static constexpr std::chrono::seconds failureRemovalDelay{3};

 private:
  struct Impl;
  void publish(UploadProgressMap next);
  void scheduleRemoval(const std::string& noteId, Duration delay);
  void cancelRemoval(const std::string& noteId);
  std::shared_ptr<const UploadProgressMap> map_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::app
