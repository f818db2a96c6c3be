/*
 * Gives the controller's sources one definition of the nested Deps record, through which they
 * reach services, flags, texts and the storage folder. The constants and helpers sit in an unnamed
 * namespace, so a source that includes this header gets its own copies of them. The file helpers
 * turn file system errors into plain values instead of throwing.
 */
#pragma once
// What the recording controller's sources share: the record of its dependencies, its step time
// limits and small file and time helpers.
#include "tess/app/features/recording/recording_controller.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/events/validation_events.hpp"
#include "tess/app/core/utils/retry_options.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr Duration kStepTimeout = 12s;
constexpr Duration kSegmentStartTimeout = 6s;
constexpr Duration kAutoSaveWait = 10s;
constexpr Duration kEmptyFileGrace = 150ms;

// A missing or unreadable file gives 0, the same answer as an empty one; use fileExists where the
// difference matters.
inline std::int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  auto s = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(s);
}
inline bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
inline microseconds asMicros(Duration d) { return duration_cast<microseconds>(d); }
// Drops the fraction rather than rounding: 1.9 s gives 1.
inline int wholeSeconds(Duration d) { return static_cast<int>(duration_cast<seconds>(d).count()); }
inline std::string textOf(std::exception_ptr e) { return errorText(e); }
// Rounds by printing and parsing back, so 3.14159 with 2 decimals becomes "3.14" and then 3.14.
inline double roundTo(double v, int decimals) { return std::stod(fmt::format("{:.{}f}", v, decimals)); }

}  // namespace

// The shared pointers keep their services alive for as long as this record exists.
struct RecordingController::Deps {
  RecordingEventLogger logEvent;
  std::shared_ptr<RecordingSessionService> sessions;
  std::shared_ptr<AudioMergerService> merger;
  std::shared_ptr<BackgroundTaskService> backgroundTasks;
  std::shared_ptr<CallStateProbeService> probe;
  // Not owned: whoever sets it must keep the coordinator alive while the controller uses it.
  AudioCoordinator* coordinator = nullptr;
  AudioRecorderFactory recorderFactory;
  std::shared_ptr<RecordingNoteCreator> notes;
  std::shared_ptr<SavedRecordingsPort> saved;
  std::shared_ptr<LiveActivityService> liveActivity;
  std::shared_ptr<RecordingWidgetService> widget;
  std::shared_ptr<RecordingNotificationService> notifications;
  std::shared_ptr<WakeLock> wakeLock;
  std::shared_ptr<RecordingFeedback> feedback;
  std::shared_ptr<LiveTranscriptToggle> liveTranscript;
  std::shared_ptr<RecordingConsent> consent;
  // Flags, output language and messages are held as functions, so a caller gets the values of the
  // moment it asks and not those from construction.
  RecordingFlagsReader flags;
  std::function<std::string()> outputLanguage;
  std::function<std::unique_ptr<AppLocalizations>()> messages;
  fs::path directory;
};

}  // namespace tess::app::recording
