#pragma once
// How far a note being made has come and how long it may still take: the estimator's anchor
// tables and the per-note state behind the progress bar and its countdown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tess/runtime/timer.hpp"

namespace tess::app {

struct Note;

struct ProcessingProgress {
  double progress = 0.0;
  std::optional<std::int64_t> estimatedSeconds;
  std::optional<std::int64_t> displayedRemainingSeconds;
  std::chrono::microseconds elapsed{0};
  bool hasValidEstimate = false;
  bool isCompleted = false;
  bool isOvershoot = false;
  bool operator==(const ProcessingProgress&) const = default;

  static ProcessingProgress completed() { return ProcessingProgress{.progress = 1.0, .isCompleted = true}; }
  static ProcessingProgress loading() { return ProcessingProgress{}; }
  std::string toString() const;
};

struct ProcessingTimeEstimator {
  using Anchors = std::vector<std::pair<std::int64_t, std::int64_t>>;
  static constexpr std::int64_t cap = 1800;

  static std::optional<std::int64_t> estimateTranscriptionSeconds(std::optional<std::int64_t> contentSeconds, bool isYoutube);
  static std::optional<std::int64_t> estimateSummarySeconds(std::optional<std::int64_t> contentSeconds, bool isYoutube);
  static std::optional<std::int64_t> estimateProcessingSeconds(std::optional<std::int64_t> contentSeconds, bool isYoutube);
  // Fails with a "no element" state error for an empty table.
  static std::int64_t interpolateAnchors(const Anchors& anchors, std::int64_t x, std::int64_t cap);
  static double calculateDisplayProgress(std::chrono::microseconds elapsed, std::int64_t estimateSeconds);
  static std::optional<std::string> formatTimeRemaining(std::chrono::microseconds elapsed, std::int64_t estimateSeconds,
                                                        const std::function<std::string(std::int64_t)>& minutes,
                                                        const std::function<std::string(std::int64_t)>& seconds);
};

// The seconds of content of a note (recordings, videos, podcasts, meetings), none for the others.
std::optional<std::int64_t> contentDurationSeconds(const Note& note);

// One note's progress state: the estimate, once known, and the last countdown value shown stay
// for the holder's life.
class ProcessingProgressTracker {
 public:
  // One computation for a note in progress at `nowMicros` (microseconds since the epoch).
  ProcessingProgress compute(const Note& note, std::int64_t nowMicros);
  // The value for a snapshot: a computation while in progress and not failed, else completed.
  ProcessingProgress onNote(const Note& note, std::int64_t nowMicros);

 private:
  std::optional<std::int64_t> estimate_;
  std::optional<std::int64_t> lastDisplayed_;
};

// The state holder of a watched note: recomputes on every snapshot and every second while the
// note is in progress.
class ProcessingProgressNotifier {
 public:
  using Listener = std::function<void(const ProcessingProgress&)>;
  // `current` reads the live note without watching it (none while it has no value).
  ProcessingProgressNotifier(std::function<std::optional<Note>()> current, Listener listener,
                             std::function<std::int64_t()> nowMicros);
  ~ProcessingProgressNotifier();
  ProcessingProgressNotifier(const ProcessingProgressNotifier&) = delete;
  ProcessingProgressNotifier& operator=(const ProcessingProgressNotifier&) = delete;

  void onLoading();
  void onError();
  void onNote(const Note& note);
  const ProcessingProgress& value() const { return value_; }
  bool timerRunning() const { return timer_.isActive(); }

 private:
  void set(ProcessingProgress next);
  void stopTimer();
  void tick();

  std::function<std::optional<Note>()> current_;
  Listener listener_;
  std::function<std::int64_t()> now_;
  ProcessingProgressTracker tracker_;
  ProcessingProgress value_ = ProcessingProgress::loading();
  Timer timer_;
};

}  // namespace tess::app
