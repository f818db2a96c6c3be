#pragma once
// The phone's one recording as screens, widgets and services see it.

#include <optional>
#include <string>

#include "tess/runtime/duration.hpp"

namespace tess::app::recording {

// `initial`: nothing recorded since the controller was built.
enum class RecordingStatus { initial, recording, paused, stopped };
// "initial", "recording", "paused", "stopped" (the widget data carries it).
const char* recordingStatusName(RecordingStatus status);

struct RecordingState {
  RecordingStatus status = RecordingStatus::initial;
  // The file the recording was started into (single file, first segment, or the last segment of
  // an adopted session); unchanged by segment rotation.
  std::optional<std::string> recordedPath;
  double currentAmplitude = 0;  // 0..1
  Duration elapsedTime{0};      // recorded time without pauses
  Duration maxRecordingDuration{0};
  std::optional<std::string> outputLanguageCode;

  bool isRecording() const { return status == RecordingStatus::recording; }
  bool isSessionLive() const { return status == RecordingStatus::recording || status == RecordingStatus::paused; }
  bool operator==(const RecordingState&) const = default;
  // "RecordingState(status: …, recordedPath: …, currentAmplitude: …, elapsedTime: …, …)".
  std::string toString() const;
};

// The recording limit and the lead time of its warning. Equal when the limits are equal.
struct RecordingDurationConfig {
  Duration maxRecordingDuration = std::chrono::seconds(21600);
  Duration durationCountdownShown = std::chrono::seconds(300);
  bool operator==(const RecordingDurationConfig& o) const { return maxRecordingDuration == o.maxRecordingDuration; }
};

// "05:07", or "01:02:03" from one hour on (every part padded to two digits).
std::string formatDurationPadded(Duration d);
// The display form of a recording time: "05:07" below one hour, "1:02:03" from one hour on.
std::string formatDurationForDisplay(Duration d);

}  // namespace tess::app::recording
