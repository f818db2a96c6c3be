/*
 * Estimates how long a note takes to process and turns that into a progress fraction and a
 * countdown. ProcessingTimeEstimator derives times from the content length by interpolating
 * between fixed points and keeps no state. ProcessingProgressTracker remembers the estimate and
 * the last number shown, so its results depend on earlier calls. ProcessingProgressNotifier feeds
 * it from note snapshots and a one-second timer, and passes each new value to a listener.
 */
#include "tess/app/features/notes/outputs/processing_progress.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace {

// Pairs of content length and processing time, both in seconds and ascending by length. The first
// two share a time, so anything up to a minute long is given 90 s.
const ProcessingTimeEstimator::Anchors& youtubeAnchors() {
  static const ProcessingTimeEstimator::Anchors a{{0, 90}, {60, 90}, {300, 96}, {1800, 145}, {3600, 216}};
  return a;
}
const ProcessingTimeEstimator::Anchors& transcriptionAnchors() {
  static const ProcessingTimeEstimator::Anchors a{{0, 23}, {60, 23}, {300, 40}, {1800, 73}, {3600, 122}};
  return a;
}
const ProcessingTimeEstimator::Anchors& summaryAnchors() {
  static const ProcessingTimeEstimator::Anchors a{{0, 3}, {60, 3}, {300, 3}, {1800, 8}, {3600, 24}};
  return a;
}

// Halves go away from zero: 2.5 becomes 3.
std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Drops the fraction: 1.9 s counts as 1.
std::int64_t wholeSeconds(std::chrono::microseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

bool isYoutubeNote(const Note& note) { return std::holds_alternative<NoteInput::YoutubeVideoLink>(note.input.value()); }

}  // namespace

std::string ProcessingProgress::toString() const {
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  return fmt::format(
      "ProcessingProgress(progress: {}, estimatedSeconds: {}, displayedRemainingSeconds: {}, elapsed: {}us, hasValidEstimate: {}, "
      "isCompleted: {}, isOvershoot: {})",
      progress, opt(estimatedSeconds), opt(displayedRemainingSeconds), elapsed.count(), hasValidEstimate, isCompleted, isOvershoot);
}

// Anchors must ascend with distinct lengths, or the division below fails. A length at or under the
// first anchor takes that anchor's time. The cap applies from the last anchor on, not between
// anchors.
std::int64_t ProcessingTimeEstimator::interpolateAnchors(const Anchors& anchors, std::int64_t x, std::int64_t cap) {
  if (anchors.empty()) throw StateError("No element");
  if (x <= anchors.front().first) return anchors.front().second;
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const auto& prev = anchors[i - 1];
    const auto& cur = anchors[i];
    if (cur.first >= x) {
      // A 600 s recording lies between (300, 40) and (1800, 73): t = 300 / 1500 = 0.2, and 40 +
      // 0.2 * 33 = 46.6 rounds to 47.
      const double t = static_cast<double>(x - prev.first) / static_cast<double>(cur.first - prev.first);
      return roundHalfAway(prev.second + t * static_cast<double>(cur.second - prev.second));
    }
  }
  // One anchor alone has no slope to extend, so its time is used as it stands.
  if (anchors.size() < 2) return std::min(anchors.back().second, cap);
  const auto& last = anchors.back();
  const auto& prev = anchors[anchors.size() - 2];
  // Past the last anchor the line through the last two goes on. A 7200 s video gets 216 + 71 /
  // 1800 * 3600 = 358 s before the cap.
  const double slope = static_cast<double>(last.second - prev.second) / static_cast<double>(last.first - prev.first);
  return std::min(roundHalfAway(last.second + slope * static_cast<double>(x - last.first)), cap);
}

std::optional<std::int64_t> ProcessingTimeEstimator::estimateTranscriptionSeconds(std::optional<std::int64_t> content,
                                                                                  bool isYoutube) {
  // A missing, zero or negative length means no estimate, which differs from an estimate of 0.
  if (!content || *content <= 0) return std::nullopt;
  return interpolateAnchors(isYoutube ? youtubeAnchors() : transcriptionAnchors(), *content, cap);
}

// The unnamed flag is ignored: summary time depends on the length alone.
std::optional<std::int64_t> ProcessingTimeEstimator::estimateSummarySeconds(std::optional<std::int64_t> content, bool) {
  if (!content || *content <= 0) return std::nullopt;
  return interpolateAnchors(summaryAnchors(), *content, cap);
}

// The sum of both stages. A 600 s recording gives 47 + 4 = 51 s.
std::optional<std::int64_t> ProcessingTimeEstimator::estimateProcessingSeconds(std::optional<std::int64_t> content,
                                                                               bool isYoutube) {
  auto t = estimateTranscriptionSeconds(content, isYoutube);
  auto s = estimateSummarySeconds(content, isYoutube);
  if (!t || !s) return std::nullopt;
  return *t + *s;
}

double ProcessingTimeEstimator::calculateDisplayProgress(std::chrono::microseconds elapsed, std::int64_t estimate) {
  if (estimate <= 0) return 0.0;
  const double t = static_cast<double>(wholeSeconds(elapsed));
  // The curve rises fast and then flattens: about 0.53 at half the estimate and 0.78 when the
  // estimate is used up. It is held at 0.95 from roughly twice the estimate, so a late note never
  // looks finished.
  return std::min(0.95, 1.0 - std::exp(-1.5 * t / static_cast<double>(estimate)));
}

std::optional<std::string> ProcessingTimeEstimator::formatTimeRemaining(std::chrono::microseconds elapsed, std::int64_t estimate,
                                                                        const std::function<std::string(std::int64_t)>& minutes,
                                                                        const std::function<std::string(std::int64_t)>& seconds) {
  if (estimate <= 0) return std::nullopt;
  // Time past the estimate is treated as 0 and shown as 5 seconds, so the text never reaches zero.
  const std::int64_t r = std::max<std::int64_t>(estimate - wholeSeconds(elapsed), 0);
  if (r == 0) return seconds(5);
  // Minutes are rounded up: 60 gives 1, 61 gives 2. Below a minute, seconds go up to the next
  // multiple of 5: 12 gives 15, and 57 gives 60 seconds, not 1 minute.
  if (r >= 60) return minutes((r + 59) / 60);
  return seconds((r + 4) / 5 * 5);
}

std::optional<std::int64_t> contentDurationSeconds(const Note& note) {
  // The branch is chosen at compile time by input type. A new type without a branch here falls
  // into the last one and has no length, hence no estimate.
  return std::visit(
      [](const auto& in) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<T, NoteInput::AudioRecording> || std::is_same_v<T, NoteInput::YoutubeVideoLink>) {
          return in.durationSeconds;
        } else if constexpr (std::is_same_v<T, NoteInput::PodcastEpisode> || std::is_same_v<T, NoteInput::MeetingRecording>) {
          if (!in.duration) return std::nullopt;
          return in.duration->count();
        } else {
          return std::nullopt;
        }
      },
      note.input.value());
}

ProcessingProgress ProcessingProgressTracker::compute(const Note& note, std::int64_t nowMicros) {
  const auto content = contentDurationSeconds(note);
  const bool youtube = isYoutubeNote(note);
  // Fixed once found, so a length that changes later does not move the progress. While there is
  // none, the next call tries again.
  if (!estimate_) estimate_ = ProcessingTimeEstimator::estimateProcessingSeconds(content, youtube);
  const std::chrono::microseconds elapsed(nowMicros - note.createdAt.microsecondsSinceEpoch);
  const double progress = estimate_ ? ProcessingTimeEstimator::calculateDisplayProgress(elapsed, *estimate_) : 0.0;

  // The staged remaining time: the summary's own estimate once the note is complete.
  std::optional<std::int64_t> staged;
  const BaseOutputData* t = note.outputFor(NoteOutputType::transcript);
  const BaseOutputData* s = note.outputFor(NoteOutputType::summary);
  const bool tDone = t && t->state == NoteOutputState::completed;
  const bool sDone = s && s->state == NoteOutputState::completed;
  if (tDone && sDone) {
    staged = 0;
  } else if (note.state == NoteState::completed) {
    // Here the note is complete but the transcript and summary are not both done. The countdown
    // restarts from the summary's estimate and runs from the transcript's last update: 3600 s of
    // content gives 24 s, so 10 s after that update 14 remain. Until the transcript is done, the
    // full 24 stay.
    const std::int64_t summary = ProcessingTimeEstimator::estimateSummarySeconds(content, youtube).value_or(0);
    if (summary > 0) {
      staged = tDone ? summary - wholeSeconds(std::chrono::microseconds(nowMicros - t->updatedAt.microsecondsSinceEpoch))
                     : summary;
    }
  } else if (estimate_) {
    staged = *estimate_ - wholeSeconds(elapsed);
  }

  ProcessingProgress out;
  out.progress = progress;
  out.estimatedSeconds = estimate_;
  out.elapsed = elapsed;
  out.hasValidEstimate = estimate_.has_value();
  // An overshoot needs a remaining time to compare with: without an estimate it is false, and at 0
  // or below it is true and no number is shown.
  out.isOvershoot = staged && *staged < 1;
  if (staged && *staged >= 1) {
    std::int64_t shown = *staged;
    if (lastDisplayed_) {
      // Keeps the countdown falling by 1 or 2 per call, whatever the new estimate says. After 40,
      // a computed 55 shows 39 and a computed 20 shows 38. Both limits stop at 1, so the number
      // never reaches 0. The step is per call, not per second, so extra calls speed it up.
      shown = std::clamp(shown, std::max<std::int64_t>(*lastDisplayed_ - 2, 1), std::max<std::int64_t>(*lastDisplayed_ - 1, 1));
    }
    lastDisplayed_ = shown;
    out.displayedRemainingSeconds = shown;
  }
  return out;
}

ProcessingProgress ProcessingProgressTracker::onNote(const Note& note, std::int64_t nowMicros) {
  // A note in error is treated as finished. The stored estimate and last shown number are left as
  // they are.
  if (isNoteInProgress(note) && !isNoteError(note)) return compute(note, nowMicros);
  return ProcessingProgress::completed();
}

ProcessingProgressNotifier::ProcessingProgressNotifier(std::function<std::optional<Note>()> current, Listener listener,
                                                       std::function<std::int64_t()> nowMicros)
    : current_(std::move(current)), listener_(std::move(listener)), now_(std::move(nowMicros)) {}

// The timer callback holds a bare this, so the timer must not outlive the notifier.
ProcessingProgressNotifier::~ProcessingProgressNotifier() { stopTimer(); }

void ProcessingProgressNotifier::onLoading() {
  stopTimer();
  set(ProcessingProgress::loading());
}

void ProcessingProgressNotifier::onError() {
  stopTimer();
  set(ProcessingProgress::completed());
}

void ProcessingProgressNotifier::onNote(const Note& note) {
  // Every snapshot restarts the timer.
  stopTimer();
  if (isNoteInProgress(note) && !isNoteError(note)) {
    // The first value is set right away below; the timer brings later ones, even when no new
    // snapshot arrives.
    timer_ = Timer::periodic(std::chrono::seconds(1), [this](Timer&) { tick(); });
    set(tracker_.compute(note, now_()));
  } else {
    set(ProcessingProgress::completed());
  }
}

void ProcessingProgressNotifier::tick() {
  auto note = current_ ? current_() : std::nullopt;
  // With no current note the last value stays and the timer keeps running, so updates resume once
  // the note is back.
  if (!note) return;
  if (isNoteInProgress(*note) && !isNoteError(*note)) {
    set(tracker_.compute(*note, now_()));
  } else {
    // Snapshots are not the sole way to finish: a tick that finds the note done or failed also
    // ends the timer.
    stopTimer();
    set(ProcessingProgress::completed());
  }
}

void ProcessingProgressNotifier::set(ProcessingProgress next) {
  // Stored before the listener runs, so a listener that reads the notifier sees the new value.
  value_ = std::move(next);
  if (listener_) listener_(value_);
}

// Can be called repeatedly, as the default timer it leaves behind is simply replaced on the next
// call.
void ProcessingProgressNotifier::stopTimer() {
  if (timer_.isActive()) timer_.cancel();
  timer_ = Timer();
}

}  // namespace tess::app
