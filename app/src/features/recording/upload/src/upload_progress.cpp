/*
 * Keeps a map of upload progress per note and announces each change on a stream and to a list of
 * listeners. A change copies the current map, edits the copy and swaps it in through publish, so a
 * reader holding an earlier snapshot never sees it move. Progress comes from direct calls or from
 * the events of a tracked upload task, and both paths share the same timing step for the speed.
 * Finished entries stay for a delay until a timer removes them, and new activity on the note
 * cancels that timer first.
 */
#include "tess/app/features/recording/upload/upload_progress.hpp"

#include <cmath>
#include <vector>

#include "tess/cloud/storage.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

std::string toString(UploadState state) {
  switch (state) {
    case UploadState::running: return "UploadState.running";
    case UploadState::paused: return "UploadState.paused";
    case UploadState::success: return "UploadState.success";
    case UploadState::canceled: return "UploadState.canceled";
    case UploadState::error: return "UploadState.error";
  }
  return "UploadState.error";
}

// Running and paused uploads can still change, so progress updates start no removal timer for
// them.
bool isTerminal(UploadState state) {
  return state == UploadState::success || state == UploadState::canceled || state == UploadState::error;
}

// An empty argument keeps the current value, so this can replace an optional field but cannot
// clear one. Empty braces in the calls below therefore mean unchanged.
UploadProgress UploadProgress::copyWith(std::optional<std::int64_t> bytes, std::optional<std::int64_t> total,
                                        std::optional<UploadState> st, std::optional<WallTime> update,
                                        std::optional<WallTime> activity, std::optional<std::int64_t> lastBytes,
                                        std::optional<double> speed) const {
  UploadProgress p = *this;
  if (bytes) p.bytesTransferred = *bytes;
  if (total) p.totalBytes = *total;
  if (st) p.state = *st;
  if (update) p.lastUpdateTime = update;
  if (activity) p.lastActivityTime = activity;
  if (lastBytes) p.lastBytesTransferred = lastBytes;
  if (speed) p.uploadSpeedBytesPerSecond = speed;
  return p;
}

// Speed is a moving average, 0.7 of the old value plus 0.3 of the new sample. Gaining 2000 bytes
// in 500 ms gives a sample of 4000 bytes per second; with an earlier speed of 2000 the result is
// 1400 + 1200 = 2600. The first sample is taken as it is.
UploadProgress UploadProgress::withTimingUpdate(std::int64_t bytes, WallTime now) const {
  if (lastUpdateTime && lastBytesTransferred) {
    auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastUpdateTime).count();
    std::int64_t delta = bytes - *lastBytesTransferred;
    if (elapsedMs >= 100 && delta > 0) {
      double instant = static_cast<double>(delta) / static_cast<double>(elapsedMs) * 1000.0;
      double speed = uploadSpeedBytesPerSecond ? 0.7 * *uploadSpeedBytesPerSecond + 0.3 * instant : instant;
      return copyWith(bytes, {}, {}, now, now, bytes, speed);
    }
    // The baseline time and byte count stay put here, so small or rapid updates add up until they
    // form a usable sample. The activity time still moves, which marks the upload as alive even
    // when no bytes were gained.
    return copyWith(bytes, {}, {}, {}, now);
  }
  // Without a baseline there is nothing to measure, so this call sets one and leaves the speed
  // alone.
  return copyWith(bytes, {}, {}, now, now, bytes);
}

// There is no estimate without a positive speed, when nothing is left, or beyond one hour.
// Rounding up keeps the result at 1 or more: 1000 bytes left at 300 per second is 3.33, returned
// as 4.
std::optional<std::int64_t> UploadProgress::estimatedSecondsRemaining() const {
  if (!uploadSpeedBytesPerSecond || *uploadSpeedBytesPerSecond <= 0 || bytesTransferred >= totalBytes) return std::nullopt;
  double est = static_cast<double>(totalBytes - bytesTransferred) / *uploadSpeedBytesPerSecond;
  if (est > 3600) return std::nullopt;
  return static_cast<std::int64_t>(std::ceil(est));
}

std::optional<std::int64_t> UploadProgress::roundedSeconds() const {
  auto est = estimatedSecondsRemaining();
  if (!est || *est > 60) return std::nullopt;
  // Integer division rounds up to a multiple of five: 12 becomes 16 / 5 * 5 = 15, and 60 stays 60.
  std::int64_t r = (*est + 4) / 5 * 5;
  return std::clamp<std::int64_t>(r, 5, 60);
}

// Answers only above 90 seconds, so from 61 to 90 neither rounded form has a value and callers
// must handle both being empty. An estimate of 91 is 1.52 minutes, rounded to 2.
std::optional<std::int64_t> UploadProgress::roundedMinutes() const {
  auto est = estimatedSecondsRemaining();
  if (!est || *est <= 90) return std::nullopt;
  return static_cast<std::int64_t>(std::round(static_cast<double>(*est) / 60.0));
}

struct UploadProgressNotifier::Impl {
  StreamController<std::shared_ptr<const UploadProgressMap>> changes{true};
  std::vector<std::function<void(const UploadProgressMap&)>> listeners;
  std::map<std::string, StreamSubscription<cloud::TaskSnapshot>> subscriptions;
  std::map<std::string, Timer> removals;
  // Timer and stream callbacks hold this weakly. Once Impl is destroyed the weak pointer expires,
  // and they return before touching the notifier.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

UploadProgressNotifier::UploadProgressNotifier()
    : map_(std::make_shared<const UploadProgressMap>()), impl_(std::make_unique<Impl>()) {}

UploadProgressNotifier::~UploadProgressNotifier() {
  *impl_->alive = false;
  for (auto& [id, sub] : impl_->subscriptions) sub.cancel().ignore();
  for (auto& [id, t] : impl_->removals) t.cancel();
}

std::optional<UploadProgress> UploadProgressNotifier::entry(const std::string& noteId) const {
  auto it = map_->find(noteId);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

Stream<std::shared_ptr<const UploadProgressMap>> UploadProgressNotifier::changes() const { return impl_->changes.stream(); }

void UploadProgressNotifier::addListener(std::function<void(const UploadProgressMap&)> listener) {
  impl_->listeners.push_back(std::move(listener));
}

// The new map is in place before anyone is told, so a listener that calls entry reads the new
// state. A listener that throws does not keep the others from running.
void UploadProgressNotifier::publish(UploadProgressMap next) {
  map_ = std::make_shared<const UploadProgressMap>(std::move(next));
  impl_->changes.add(map_);
  for (auto& l : impl_->listeners) {
    try {
      l(*map_);
    } catch (...) {
    }
  }
}

void UploadProgressNotifier::cancelRemoval(const std::string& noteId) {
  auto it = impl_->removals.find(noteId);
  if (it == impl_->removals.end()) return;
  it->second.cancel();
  impl_->removals.erase(it);
}

// A note has at most one removal timer, because the old one is cancelled first. Otherwise an
// earlier timer could remove an entry that has since been updated.
void UploadProgressNotifier::scheduleRemoval(const std::string& noteId, Duration delay) {
  cancelRemoval(noteId);
  std::weak_ptr<bool> alive = impl_->alive;
  impl_->removals[noteId] = Timer::run(delay, [this, alive, noteId] {
    if (alive.expired()) return;
    impl_->removals.erase(noteId);
    try {
      UploadProgressMap next = *map_;
      if (next.erase(noteId)) publish(std::move(next));
    } catch (...) {
    }
  });
}

// Builds the entry from a new UploadProgress, so nothing from an earlier attempt on the same note
// carries over.
void UploadProgressNotifier::startUpload(const std::string& noteId, std::int64_t totalBytes) {
  try {
    cancelRemoval(noteId);
    WallTime now = Clock::current().nowLocal();
    UploadProgressMap next = *map_;
    UploadProgress p;
    p.totalBytes = totalBytes;
    p.lastUpdateTime = now;
    p.lastActivityTime = now;
    next[noteId] = p;
    publish(std::move(next));
  } catch (...) {
  }
}

// Progress never moves backwards. With 500 bytes recorded and a total of 1000, a late report of
// 300 is raised to 500 and one of 1200 is cut to 1000. A note without an entry gets one here, its
// byte count taken unclamped.
void UploadProgressNotifier::updateProgress(const std::string& noteId, std::int64_t bytes, std::int64_t total) {
  try {
    cancelRemoval(noteId);
    auto existing = entry(noteId);
    UploadProgress base;
    base.totalBytes = total;
    if (existing) {
      if (total < existing->bytesTransferred) return;  // cannot be clamped
      bytes = std::clamp(bytes, existing->bytesTransferred, total);
      base = *existing;
    }
    // The state is carried over, so reaching the total does not by itself mark success;
    // completeUpload does that.
    UploadProgress p = base.withTimingUpdate(bytes, Clock::current().nowLocal()).copyWith({}, total, base.state);
    UploadProgressMap next = *map_;
    next[noteId] = p;
    publish(std::move(next));
    // The cancelRemoval call above stopped the timer of an already finished entry, so it is
    // started again here or the entry would stay.
    if (isTerminal(p.state)) scheduleRemoval(noteId, successRemovalDelay);
  } catch (...) {
  }
}

void UploadProgressNotifier::completeUpload(const std::string& noteId) {
  try {
    cancelRemoval(noteId);
    auto existing = entry(noteId);
    if (!existing) return;
    UploadProgressMap next = *map_;
    // Bytes are set to the total, so a finished upload reads as full even if the last progress
    // reports never came.
    next[noteId] = existing->copyWith(existing->totalBytes, {}, UploadState::success);
    publish(std::move(next));
    scheduleRemoval(noteId, successRemovalDelay);
  } catch (...) {
  }
}

void UploadProgressNotifier::failUpload(const std::string& noteId) {
  try {
    cancelRemoval(noteId);
    auto existing = entry(noteId);
    if (!existing) return;
    UploadProgressMap next = *map_;
    next[noteId] = existing->copyWith({}, {}, UploadState::error);
    publish(std::move(next));
    scheduleRemoval(noteId, failureRemovalDelay);
  } catch (...) {
  }
}

// Stops listening before the entry is removed, because a later snapshot from the task would put it
// back. This drops the tracking only; the task itself is not told to stop.
void UploadProgressNotifier::cancelUpload(const std::string& noteId) {
  try {
    if (auto it = impl_->subscriptions.find(noteId); it != impl_->subscriptions.end()) {
      it->second.cancel().ignore();
      impl_->subscriptions.erase(it);
    }
    cancelRemoval(noteId);
    if (!map_->count(noteId)) return;
    UploadProgressMap next = *map_;
    next.erase(noteId);
    publish(std::move(next));
  } catch (...) {
  }
}

namespace {
UploadState fromTask(cloud::TaskState s) {
  switch (s) {
    case cloud::TaskState::running: return UploadState::running;
    case cloud::TaskState::paused: return UploadState::paused;
    case cloud::TaskState::success: return UploadState::success;
    case cloud::TaskState::canceled: return UploadState::canceled;
    case cloud::TaskState::error: return UploadState::error;
  }
  return UploadState::error;
}
}  // namespace

// Follows one task per note: an earlier subscription is cancelled so that two tasks do not write
// to the same entry. If the note has no entry, the first snapshot creates it.
void UploadProgressNotifier::trackUploadTask(const std::string& noteId, const std::shared_ptr<cloud::UploadTask>& task) {
  try {
    cancelRemoval(noteId);
    if (auto it = impl_->subscriptions.find(noteId); it != impl_->subscriptions.end()) {
      it->second.cancel().ignore();
      impl_->subscriptions.erase(it);
    }
    std::weak_ptr<bool> alive = impl_->alive;
    auto dropSubscription = [this, noteId] {
      if (auto it = impl_->subscriptions.find(noteId); it != impl_->subscriptions.end()) {
        it->second.cancel().ignore();
        impl_->subscriptions.erase(it);
      }
    };
    impl_->subscriptions[noteId] = task->snapshotEvents().listen(
        [this, alive, noteId, dropSubscription](cloud::TaskSnapshot s) {
          if (alive.expired()) return;
          try {
            auto total = static_cast<std::int64_t>(s.totalBytes);
            auto bytes = static_cast<std::int64_t>(s.bytesTransferred);
            auto existing = entry(noteId);
            UploadProgress base;
            base.totalBytes = total;
            if (existing) {
              if (total < existing->bytesTransferred) return;
              bytes = std::clamp(bytes, existing->bytesTransferred, total);
              base = *existing;
            }
            UploadState st = fromTask(s.state);
            UploadProgress p = base.withTimingUpdate(bytes, Clock::current().nowLocal()).copyWith({}, total, st);
            UploadProgressMap next = *map_;
            next[noteId] = p;
            publish(std::move(next));
            if (isTerminal(st)) {
              dropSubscription();
              scheduleRemoval(noteId, successRemovalDelay);
            }
          } catch (...) {
          }
        },
        [this, alive, noteId, dropSubscription](std::exception_ptr) {
          if (alive.expired()) return;
          try {
            // A stream error carries no byte counts, so the entry is replaced by a new one and its
            // earlier progress and speed are dropped.
            UploadProgress p;
            p.totalBytes = 1;
            p.state = UploadState::error;
            UploadProgressMap next = *map_;
            next[noteId] = p;
            publish(std::move(next));
            dropSubscription();
            scheduleRemoval(noteId, failureRemovalDelay);
          } catch (...) {
          }
        });
  } catch (...) {
  }
}

}  // namespace tess::app
