/*
 * Reports a file pick that the app did not survive, from the marker stored in preferences: its
 * source, file type and age go to the log, and a recent one also brings up a hint.
 */
#include "tess/app/features/recordings/died_in_flight.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"

namespace tess::app::recordings {

Future<void> DiedInFlightReporter::reportDiedInFlightMarker() const {
  auto text = prefs->getString(markerKey);
  if (!text) co_return;
  // Removed before it is parsed, so even a malformed marker is reported once, with "unknown" and
  // -1 in place of what could not be read.
  auto removing = prefs->remove(markerKey);
  co_await removing;
  std::string source = "unknown", fileType = "unknown";
  std::int64_t ageMs = -1, ageMicros = -1;
  auto marker = nlohmann::json::parse(*text, nullptr, false);
  if (marker.is_object()) {
    if (marker.contains("source") && marker["source"].is_string()) source = marker["source"].get<std::string>();
    if (marker.contains("file_type") && marker["file_type"].is_string()) fileType = marker["file_type"].get<std::string>();
    if (marker.contains("invoked_at") && marker["invoked_at"].is_string()) {
      if (auto at = tryParseIso8601(marker["invoked_at"].get<std::string>())) {
        const std::int64_t micros = DateTime::now().microsecondsSinceEpoch - at->microsecondsSinceEpoch;
        // A marker from the future (the clock was changed) has no age: it neither logs a negative
        // age nor passes for a recent pick.
        if (micros >= 0) {
          ageMicros = micros;
          ageMs = micros / 1000;
        }
      }
    }
  }
  if (log) log(FileSystemEvents::filePickerDiedInFlight(source, fileType, ageMs));
  // The limit is 30 minutes in microseconds, inclusive: a marker 90 seconds old (90000000) shows
  // the hint, one of unknown age (-1) does not.
  if (ageMicros >= 0 && ageMicros <= 1800000000LL && hintEnabled && hintEnabled() && showHint) showHint();
}

}  // namespace tess::app::recordings
