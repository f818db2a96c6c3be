/*
 * Turns recording state and durations into text; both duration formatters share one split into
 * hours, minutes and seconds and differ only in how they pad the hours.
 */
#include "tess/app/features/recording/recording_state.hpp"

#include <fmt/format.h>

namespace tess::app::recording {

const char* recordingStatusName(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::initial: return "initial";
    case RecordingStatus::recording: return "recording";
    case RecordingStatus::paused: return "paused";
    case RecordingStatus::stopped: return "stopped";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer.
  return "initial";
}

std::string RecordingState::toString() const {
  return fmt::format(
      "RecordingState(status: {}, recordedPath: {}, currentAmplitude: {}, elapsedTime: {}, maxRecordingDuration: {}, "
      "outputLanguageCode: {})",
      recordingStatusName(status), recordedPath.value_or("null"), currentAmplitude,
      formatDurationPadded(elapsedTime), formatDurationPadded(maxRecordingDuration), outputLanguageCode.value_or("null"));
}

namespace {
struct Parts {
  long long h, m, s;
};
// Drops fractions of a second and lifts negative input to zero: 3725.9 s gives 1, 2, 5 and -3 s
// gives 0, 0, 0.
Parts split(Duration d) {
  long long total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (total < 0) total = 0;
  return {total / 3600, (total / 60) % 60, total % 60};
}
}  // namespace

std::string formatDurationPadded(Duration d) {
  auto p = split(d);
  if (p.h > 0) return fmt::format("{:02}:{:02}:{:02}", p.h, p.m, p.s);
  return fmt::format("{:02}:{:02}", p.m, p.s);
}

std::string formatDurationForDisplay(Duration d) {
  auto p = split(d);
  // Hours stay unpadded here, so 3725 s reads 1:02:05 against 01:02:05 from formatDurationPadded;
  // below one hour the two agree.
  if (p.h > 0) return fmt::format("{}:{:02}:{:02}", p.h, p.m, p.s);
  return fmt::format("{:02}:{:02}", p.m, p.s);
}

}  // namespace tess::app::recording
