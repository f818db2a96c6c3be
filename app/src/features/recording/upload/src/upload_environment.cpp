#include "tess/app/features/recording/upload/upload_environment.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app {

// The flag's defaults are the app's built-in limits, sizes included.
TierLimits UploadFlagValues::uploadBuiltInLimits() { return TierLimits::builtIn(); }

std::shared_ptr<const AppLocalizations> UploadEnvironment::texts() const {
  if (catalogue) {
    try {
      if (auto own = catalogue()) return own;
    } catch (const std::exception&) {
      // A language the catalogue does not have: English.
    }
  }
  static const std::shared_ptr<const AppLocalizations> english(lookupAppLocalizations(LocaleTag("en")));
  return english;
}

bool RecordingFiles::isForeignClientPath(const std::string& path) {
  return !path.empty() && path.front() != '/' && path.find('/') != std::string::npos;
}

// A bare name is looked up in the documents folder (stored paths are bare names, and the folder
// may have moved since the path was stored); an absolute path keeps only its last segment.
std::string RecordingFiles::toAbsolutePath(const std::string& path) const {
  if (!path.empty() && path.front() == '/') {
    return (documents_ / std::filesystem::path(path).filename()).string();
  }
  return (documents_ / path).string();
}

bool RecordingFiles::isInsideDocuments(const std::string& path) const {
  if (path.empty() || path.front() != '/') return false;
  std::error_code ec;
  const auto docs = std::filesystem::weakly_canonical(documents_, ec);
  if (ec) return false;
  const auto file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const auto rel = file.lexically_relative(docs);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

std::string RecordingFiles::generateFileName() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
  return "recording_" + std::to_string(ms) + ".m4a";
}

std::string RecordingFiles::generateAudioFilePath() const { return (documents_ / generateFileName()).string(); }

void UploadEnvironment::log(const LoggingEvent& event) const {
  if (!events) return;
  try {
    events(event.name(), event.parametersOrEmpty());
  } catch (...) {
  }
}

void UploadEnvironment::report(std::exception_ptr error, const std::string& context) const {
  if (!reportError) return;
  try {
    reportError(error, context);
  } catch (...) {
  }
}

void UploadEnvironment::holdWakeLock(bool hold) const {
  int& n = *wakeLockHolders;
  if (hold) {
    if (n++ == 0 && wakeLock) wakeLock(true);
  } else if (n > 0) {
    if (--n == 0 && wakeLock) wakeLock(false);
  }
}

}  // namespace tess::app
