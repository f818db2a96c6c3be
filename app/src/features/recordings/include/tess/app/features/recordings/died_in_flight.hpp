#pragma once
// A video pick that never came back: the marker the file picking writes before it opens a picker
// ("video_pick_in_flight_marker"), reported once at the next start.

#include <functional>
#include <memory>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess::app {
class SharedPrefsService;
class LoggingEvent;
}  // namespace tess::app

namespace tess::app::recordings {

struct DiedInFlightReporter {
  static constexpr const char* markerKey = "video_pick_in_flight_marker";
  std::shared_ptr<SharedPrefsService> prefs;
  std::function<void(const LoggingEvent&)> log;
  // The flag "video_import_died_in_flight_hint_enabled" (off by default).
  std::function<bool()> hintEnabled;
  // Shows the warning banner "general_error_videoImportInterrupted".
  std::function<void()> showHint;

  // Removes the marker first (so it is reported at most once), logs "file_picker_died_in_flight"
  // and shows the hint for a marker at most 30 minutes old. Never raises on a malformed marker.
  Future<void> reportDiedInFlightMarker() const;
};

}  // namespace tess::app::recordings
