/*
 * Opens the platform pickers for imported files, videos and images, and turns what they return
 * into a checked path or an empty result. A pick takes a guard shared by the whole process, opens
 * the picker through ports_, and hands the result to a validator that logs the reason for a
 * refusal. Documents are copied to a stable path, while media and images keep the path the picker
 * gave. Media files are polled until their size settles, because a picked file may still be
 * arriving. When one picker cannot hand over a video, the other is tried, and the guard stays held
 * meanwhile.
 */
#include "tess/app/features/imports/files/file_picker_service.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

namespace fs = std::filesystem;

namespace {

// watchedPick writes and removes the marker under this one key. A start-up check that reads the
// marker has to use the same key, so changing it orphans markers already stored.
constexpr const char* kMarkerKey = "video_pick_in_flight_marker";
constexpr std::int64_t kMiBBytes = 1048576;
// The guard expires by age as well as by release, so a picker that never returns blocks later
// picks for 30 seconds and not for the rest of the run.
constexpr auto kGuardWindow = std::chrono::seconds(30);
// An empty result gives no reason, so the time the picker was open decides between a cancel and a
// failure. See classifyNullPick.
constexpr auto kFailedPickAfter = std::chrono::seconds(60);

// The pick guard is one for the whole run: a second picker never opens over the first.
struct PickGuard {
  // Both fields are set together by enterGuard and cleared together by leaveGuard.
  bool inFlight = false;
  std::optional<Clock::WallTime> startedAt;
};
// Function-local static, so the guard is shared by every FilePickerService in the process, not
// held per instance.
PickGuard& guard() {
  static PickGuard g;
  return g;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower has undefined behaviour for negative values,
  // which plain char can hold for non-ASCII bytes of a file name.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Brings an extension to the form used in the lists: trimmed, without its leading dot, in lower
// case. " .MP4 " becomes "mp4". Null, blank and "." all give nullopt, so callers have one empty
// case to test. One dot is removed, so "..mp4" gives ".mp4", which matches no list.
std::optional<std::string> normalised(const std::optional<std::string>& ext) {
  if (!ext) return std::nullopt;
  std::string s = *ext;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  if (!s.empty() && s.front() == '.') s.erase(s.begin());
  if (s.empty()) return std::nullopt;
  return lower(s);
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Returns -1 when the path is missing, is not a regular file or cannot be measured, which keeps
// those cases apart from an empty file's 0. Callers test for > 0 or < 1 and so cover both. The
// error_code overloads keep it from throwing on a file that vanishes between two polls.
std::int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return -1;
  const auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Whole milliseconds, cut toward zero. The start must come from the same Clock, as the callers'
// opened values do.
std::int64_t millisSince(Clock::WallTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc() - start).count();
}

// The messages chosen by kind, outside the coroutines (a conditional expression whose branches
// are temporaries with destructors is not safe inside a coroutine with this compiler).
std::string tooLargeMessage(const AppLocalizations& l, bool image, std::int64_t limitMb) {
  return image ? l.general_error_imageFileTooLarge(std::to_string(limitMb)) : l.general_error_documentFileTooLarge(std::to_string(limitMb));
}
std::string stillDownloadingMessage(const AppLocalizations& l, bool video) {
  return video ? l.general_error_videoStillDownloading() : l.general_error_audioStillDownloading();
}
std::string unsupportedTypeMessage(const AppLocalizations& l, bool mediaOnly, const std::string& ext) {
  return mediaOnly ? l.unsupported_file_type_audio_video(ext) : l.unsupported_file_type_import(ext);
}

// Serves both as the filter handed to the video pickers and as the list validatePickedVideo checks
// against, so a new format is added for both at once. It repeats the video part of
// importExtensions and has to be kept in step with it.
const std::vector<std::string> kVideoExtensions{"mp4", "mov", "m4v", "avi", "mkv", "webm", "3gp"};
// Extensions that mark a partial transfer and not a format. validatePickedVideo compares the
// file's extension with them before it starts to wait.
const std::vector<std::string> kStillDownloading{"download", "crdownload", "part", "icloud"};
// These are also the last five entries of importExtensions. An image picked through the file
// picker is handled as a document, with its own size limit.
const std::vector<std::string> kImageExtensions{"jpg", "jpeg", "png", "heic", "heif"};

}  // namespace

// The names go into log events. The validators pass the same words as string literals, so a name
// changed here must be changed there too or the logs will use two names for one reason.
std::string toString(PickingFileNullReason r) {
  switch (r) {
    case PickingFileNullReason::userCancelled: return "userCancelled";
    case PickingFileNullReason::pickerFailed: return "pickerFailed";
    case PickingFileNullReason::filePathNull: return "filePathNull";
    case PickingFileNullReason::extensionNull: return "extensionNull";
    case PickingFileNullReason::invalidExtension: return "invalidExtension";
    case PickingFileNullReason::filesEmpty: return "filesEmpty";
    case PickingFileNullReason::fileTooLarge: return "fileTooLarge";
    case PickingFileNullReason::fileEmpty: return "fileEmpty";
    case PickingFileNullReason::fileNotExists: return "fileNotExists";
    case PickingFileNullReason::stillDownloading: return "stillDownloading";
    case PickingFileNullReason::noAudioTrack: return "noAudioTrack";
    case PickingFileNullReason::unknown: return "unknown";
  }
  // Reached for a value outside the listed enumerators, which a cast can produce. It also gives
  // the function a return on every path.
  return "unknown";
}

const std::vector<std::string>& importExtensions() {
  // The order is part of the contract: the first 21 entries, "m4a" to "3gp", are the media types,
  // and mediaExtensions takes them by position. Add a media type inside that block and raise the
  // 21; add a document or image type after it.
  static const std::vector<std::string> list{"m4a", "wav", "mp3", "aac", "opus", "ogg", "amr", "qta", "flac",
                                             "aiff", "aif", "caf", "wma", "m4b", "mp4", "mov", "m4v", "avi",
                                             "mkv", "webm", "3gp", "pdf", "docx", "doc", "txt", "csv", "pptx",
                                             "epub", "odt", "xlsx", "xls", "jpg", "jpeg", "png", "heic", "heif"};
  return list;
}

const std::vector<std::string>& mediaExtensions() {
  // Cut from importExtensions by count, so a media entry added there without changing 21 would
  // push "3gp" out, and pickAny would then send such files to the document validator.
  static const std::vector<std::string> list(importExtensions().begin(), importExtensions().begin() + 21);
  return list;
}

// Expects the extension without a dot; case does not matter.
bool isImageExtension(const std::string& extension) { return contains(kImageExtensions, lower(extension)); }

// Decides that a file has finished arriving by watching its size. There is a quick check after 300
// ms, then a poll every 500 ms that wants three unchanged readings in a row. If the size is 10 at
// the start, 12 at 300 ms and 12 from then on, the 800 ms poll resets the count and those at 1300,
// 1800 and 2300 ms complete it, giving waitedMs 2300 and grew true. The path is taken by value
// because the coroutine uses it after suspending.
Future<VideoStability> waitForVideoFileStable(std::string path) {
  VideoStability out;
  out.initialSize = sizeOf(path);
  std::int64_t waited = 0;
  // An empty or missing file skips the quick check: an unchanged 0 or -1 says nothing about
  // completion, so it goes straight to the long poll.
  if (out.initialSize > 0) {
    co_await Future<void>::delayed(std::chrono::milliseconds(300));
    waited = 300;
    const std::int64_t again = sizeOf(path);
    if (again == out.initialSize) {
      out.finalSize = again;
      out.waitedMs = 300;
      co_return out;
    }
  }
  // previous starts from the first size and not from the 300 ms reading, so a file that grew in
  // between needs one extra poll before counting begins.
  std::int64_t previous = out.initialSize, unchanged = 0;
  while (waited < 30000) {
    co_await Future<void>::delayed(std::chrono::milliseconds(500));
    waited += 500;
    const std::int64_t size = sizeOf(path);
    // The size > 0 test keeps a file that stays empty or missing from counting as stable. Such a
    // file uses up the whole wait and ends as timedOut.
    if (size > 0 && size == previous) {
      unchanged += 500;
      if (unchanged >= 1500) {
        out.finalSize = size;
        out.grew = size > out.initialSize;
        out.waitedMs = waited;
        co_return out;
      }
    } else {
      // One different reading discards the progress made, so a download that pauses for a second
      // and resumes is not taken as complete.
      unchanged = 0;
      previous = size;
    }
  }
  // Reached once waited is at least 30000: after 60 polls, at 30000 ms when the quick check was
  // skipped and at 30300 ms when it ran.
  out.result = VideoStabilityResult::timedOut;
  out.finalSize = previous;
  out.grew = previous > out.initialSize;
  out.waitedMs = waited;
  co_return out;
}

// The guard outlives any one service object, so without this a pick left open in one test could
// refuse the first pick of the next.
void FilePickerService::resetGuardForTests() { guard() = PickGuard{}; }

// The ports for logging and messages are optional; without one the event or message is dropped and
// the pick goes on.
void FilePickerService::log(const LoggingEvent& event) {
  if (ports_.logEvent) ports_.logEvent(event);
}

void FilePickerService::error(const std::string& message) {
  if (ports_.showError) ports_.showError(message);
}

// Asked anew at each check and not cached, so a limit that changes between picks applies to the
// next check.
TierLimits FilePickerService::limits() const { return ports_.limits ? ports_.limits() : TierLimits::builtIn(); }

// The pick guard: a second pick within 30 s of the first one's start opens nothing.
bool FilePickerService::enterGuard() {
  // Cleared before the guard is tested, so a refused attempt clears the previous failure flag as
  // well.
  lastPickFailed_ = false;
  PickGuard& g = guard();
  // A pick started 29 s ago refuses the new one; at exactly 30 s the test fails and the new pick
  // takes the guard over with a fresh start time.
  if (g.inFlight && g.startedAt && Clock::current().nowUtc() - *g.startedAt < kGuardWindow) return false;
  g.inFlight = true;
  g.startedAt = Clock::current().nowUtc();
  return true;
}

void FilePickerService::leaveGuard() { guard() = PickGuard{}; }

// Turns an empty pick into a reason by elapsed time: 59 s is userCancelled and stays silent, while
// 60 s or more is pickerFailed and sets lastPickFailed_. showFailureHint controls just the
// message; the flag and the reason are the same either way.
PickingFileNullReason FilePickerService::classifyNullPick(Duration elapsed, const AppLocalizations& l10n, bool showFailureHint) {
  if (elapsed < kFailedPickAfter) return PickingFileNullReason::userCancelled;
  lastPickFailed_ = true;
  if (showFailureHint) error(l10n.general_error_filePickerNoFileReceived());
  return PickingFileNullReason::pickerFailed;
}

// Looks for an allowed extension in the file's own name first, then in the path. With the name
// "talk.m4a" and a path ending in ".tmp" the result is "m4a"; with "notes.xyz" and a path ending
// in ".pdf" it is "pdf".
std::optional<std::string> FilePickerService::resolvePickedExtension(const std::vector<std::string>& allowed,
                                                                     const std::string& path, const DevicePickedFile& picked) {
  std::optional<std::string> fromName;
  // A name without a dot is skipped together with picked.extension, which leaves the decision to
  // the path.
  if (picked.name.find('.') != std::string::npos) {
    fromName = normalised(picked.extension ? picked.extension : std::optional<std::string>(MediaUtils::getFileExtension(picked.name)));
    if (fromName && contains(allowed, *fromName)) return fromName;
  }
  std::optional<std::string> fromPath = normalised(MediaUtils::getFileExtension(path));
  if (fromPath && contains(allowed, *fromPath)) return fromPath;
  // Nothing matched, yet the extension is still returned so that pickAny can name it in its
  // unsupported-type message. The result is therefore not proof of an allowed type, and the caller
  // must check the list again.
  return fromName ? fromName : fromPath;
}

// Gives the lower-case image extension, or nullopt for no dot or another type. "IMG_1.HEIC" gives
// "heic" and "a.gif" gives nullopt. A name ending in a dot has an empty extension and counts as
// "jpg".
std::optional<std::string> FilePickerService::imageExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = lower(path.substr(dot + 1));
  if (isImageExtension(ext)) return ext;
  if (ext.empty()) return std::string("jpg");
  return std::nullopt;
}

// Copies the file under a new unique name with the same extension, so two imports of one file do
// not overwrite each other. A failure is recorded and returned as nullopt, not thrown, which lets
// the caller go on with the original path.
std::optional<std::string> FilePickerService::copyToStablePath(const std::string& path) {
  try {
    // Without a documents directory the copy is placed next to the original.
    const fs::path dir = ports_.documentsDir ? ports_.documentsDir() : fs::path(path).parent_path();
    const std::string ext = fs::path(path).extension().string();
    const fs::path stable = dir / ("imported_" + (ports_.newUuid ? ports_.newUuid() : Uuid::v4()) + ext);
    fs::copy_file(path, stable, fs::copy_options::overwrite_existing);
    // A fresh modification time: the start-up sweep judges a copy's age by it.
    fs::last_write_time(stable, fs::file_time_type::clock::now());
    log(FileSystemEvents::importedFileCopiedToDocuments(path, stable.string(), static_cast<std::int64_t>(fs::file_size(stable))));
    return stable.string();
  } catch (...) {
    if (ports_.recordError) ports_.recordError(std::current_exception(), "imported_file_copy_to_documents_failed");
    return std::nullopt;
  }
}

Future<std::optional<PickedImportFile>> FilePickerService::validateDocumentFile(std::string extension, std::string path,
                                                                                std::shared_ptr<const AppLocalizations> l10n) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    log(FileSystemEvents::pickingFileResultNull("fileNotExists", "document"));
    co_return std::nullopt;
  }
  const auto length = static_cast<std::int64_t>(fs::file_size(path));
  if (length == 0) {
    log(FileSystemEvents::pickingFileResultNull("fileEmpty", "document"));
    co_return std::nullopt;
  }
  const TierLimits t = limits();
  const std::string ext = lower(extension);
  std::int64_t limitMb = t.maxDocumentSizeMb;
  // Images are tested first, then the types with their own limit; whatever is left, such as "epub"
  // or "xlsx", keeps the general document limit.
  if (isImageExtension(ext)) limitMb = t.maxImageSizeMb;
  else if (ext == "pdf") limitMb = t.maxPdfSizeMb;
  else if (ext == "docx") limitMb = t.maxDocxSizeMb;
  else if (ext == "txt" || ext == "csv") limitMb = t.maxTxtSizeMb;
  // The limit itself is allowed: with 10 MB, 10485760 bytes pass and 10485761 are refused.
  if (length > limitMb * kMiBBytes) {
    log(FileSystemEvents::pickingFileResultNull("fileTooLarge", "document", length));
    error(tooLargeMessage(*l10n, isImageExtension(ext), limitMb));
    co_return std::nullopt;
  }
  // A failed copy does not fail the import; value_or falls back to the path the picker gave.
  auto copy = copyToStablePath(path);
  co_return PickedImportFile{ImportFileKind::document, copy.value_or(path), extension};
}

// True means the file is refused and the user has been told, so callers just return. An unknown
// duration passes, because a reader that cannot tell the length is no reason to refuse the file.
bool FilePickerService::exceedsDurationLimit(std::optional<Duration> duration, const std::string& fileName,
                                             const AppLocalizations& l10n, bool isVideo) {
  if (!duration) return false;
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(*duration).count();
  // The comparison uses the full duration, whereas seconds is already cut to whole seconds for the
  // log and the message. With a limit of 3600, a file of 3600.4 s is over although seconds reads
  // 3600.
  const std::int64_t limit = limits().recordingMaxDurationSecs;
  // Equal passes; a fraction of a second over the limit does not.
  if (*duration <= std::chrono::seconds(limit)) return false;
  log(FileSystemEvents::fileDurationExceeded(isVideo ? "video" : "audio", seconds, limit, fileName));
  const std::string minutes = std::to_string(seconds / 60), maxMinutes = std::to_string(limit / 60);
  error(isVideo ? l10n.general_error_videoFileTooLong(minutes, maxMinutes) : l10n.general_error_audioFileTooLong(minutes, maxMinutes));
  return true;
}

Future<std::optional<std::string>> FilePickerService::validateMediaFile(std::string extension, std::string name, std::string path,
                                                                        std::shared_ptr<const AppLocalizations> l10n) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    log(FileSystemEvents::pickingFileResultNull("fileNotExists", "media"));
    co_return std::nullopt;
  }
  // The video test comes first and wins, so a file that both tests would accept is handled as
  // video and probed for an audio track.
  const bool video = MediaUtils::isVideoFile(path);
  const bool audio = !video && MediaUtils::isAudioFile(path);
  if (!video && !audio) {
    log(FileSystemEvents::pickingFileResultNull("unknown", "media"));
    co_return std::nullopt;
  }
  auto waiting = waitForVideoFileStable(path);
  const VideoStability st = co_await waiting;
  // The -1 that sizeOf uses for a missing file is logged as 0.
  log(FileSystemEvents::videoImportStabilization(video ? "video" : "audio", std::max<std::int64_t>(st.initialSize, 0),
                                                 std::max<std::int64_t>(st.finalSize, 0), st.waitedMs, st.grew,
                                                 st.result == VideoStabilityResult::timedOut));
  if (st.result == VideoStabilityResult::timedOut) {
    log(FileSystemEvents::pickingFileResultNull("stillDownloading", "media"));
    error(stillDownloadingMessage(*l10n, video));
    co_return std::nullopt;
  }
  // Measured again after the wait, since the size at pick time may have been that of a partial
  // file.
  const std::int64_t size = sizeOf(path);
  if (audio) {
    const std::int64_t limitMb = limits().maxAudioSizeMb;
    if (size > limitMb * kMiBBytes) {
      // Rounded to one decimal for both log and message: 26004685 bytes is about 24.8 MB.
      const double mb = double(size) / double(kMiBBytes);
      log(FileSystemEvents::fileSizeExceeded("audio", std::round(mb * 10) / 10, double(limitMb), name));
      error(l10n->general_error_audioFileTooLarge(oneDecimal(mb), std::to_string(limitMb)));
      co_return std::nullopt;
    }
    std::optional<Duration> duration;
    if (ports_.audioDuration) {
      auto reading = ports_.audioDuration(path);
      duration = co_await reading;
    }
    if (exceedsDurationLimit(duration, name, *l10n, false)) co_return std::nullopt;
    co_return path;
  }
  // A video has no size check here; what counts is whether it has an audio track and how long it
  // is.
  VideoAudioProbe probe;
  if (ports_.probeVideo) {
    auto probing = ports_.probeVideo(path);
    probe = co_await probing;
  }
  const char* result = probe.result == VideoAudioProbeResult::hasAudio          ? "hasAudio"
                       : probe.result == VideoAudioProbeResult::noAudioDetected ? "noAudioDetected"
                                                                                : "unknown";
  std::optional<std::int64_t> seconds;
  if (probe.duration) seconds = std::chrono::duration_cast<std::chrono::seconds>(*probe.duration).count();
  log(FileSystemEvents::videoAudioProbeResult(result, extension, std::round(double(size) / double(kMiBBytes) * 100) / 100,
                                              probe.result == VideoAudioProbeResult::hasAudio,
                                              probe.result == VideoAudioProbeResult::unknown ? probe.errorHint : std::nullopt,
                                              seconds));
  // An unknown probe result is let through; a definite noAudioDetected is what refuses the video.
  if (probe.result == VideoAudioProbeResult::noAudioDetected) {
    log(FileSystemEvents::pickingFileResultNull("noAudioTrack", "media"));
    error(l10n->processingError_noAudioTrack_description());
    co_return std::nullopt;
  }
  if (exceedsDurationLimit(probe.duration, name, *l10n, true)) co_return std::nullopt;
  co_return path;
}

Future<std::optional<std::string>> FilePickerService::validatePickedVideo(std::string path,
                                                                          std::shared_ptr<const AppLocalizations> l10n) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    log(FileSystemEvents::pickingFileResultNull("fileNotExists", "video"));
    co_return std::nullopt;
  }
  // Taken once from the path and used for two checks: the partial-download names before the wait,
  // and the supported formats after it.
  const std::string ext = MediaUtils::getFileExtension(path);
  // Checked before polling because a paused download can have a steady size and would pass as
  // stable.
  if (contains(kStillDownloading, ext)) {
    log(FileSystemEvents::pickingFileResultNull("stillDownloading", "video"));
    error(l10n->general_error_videoStillDownloading());
    co_return std::nullopt;
  }
  auto waiting = waitForVideoFileStable(path);
  const VideoStability st = co_await waiting;
  log(FileSystemEvents::videoImportStabilization("video", std::max<std::int64_t>(st.initialSize, 0),
                                                 std::max<std::int64_t>(st.finalSize, 0), st.waitedMs, st.grew,
                                                 st.result == VideoStabilityResult::timedOut));
  if (st.result == VideoStabilityResult::timedOut) {
    log(FileSystemEvents::pickingFileResultNull("stillDownloading", "video"));
    error(l10n->general_error_videoStillDownloading());
    co_return std::nullopt;
  }
  // Covers a file that was removed or emptied between the last poll and now.
  if (sizeOf(path) < 1) {
    log(FileSystemEvents::pickingFileResultNull("fileEmpty", "video"));
    co_return std::nullopt;
  }
  if (!contains(kVideoExtensions, ext)) {
    log(FileSystemEvents::pickingFileResultNull("invalidExtension", "video", std::nullopt, std::nullopt, ext));
    error(l10n->unsupported_file_type_audio_video(ext));
    co_return std::nullopt;
  }
  VideoAudioProbe probe;
  if (ports_.probeVideo) {
    auto probing = ports_.probeVideo(path);
    probe = co_await probing;
  }
  if (probe.result == VideoAudioProbeResult::noAudioDetected) {
    log(FileSystemEvents::pickingFileResultNull("noAudioTrack", "video"));
    error(l10n->processingError_noAudioTrack_description());
    co_return std::nullopt;
  }
  co_return path;
}

namespace {

constexpr const char* kLibraryVideoSource = "page_video_picker";
constexpr const char* kFileFallbackSource = "file_picker_fallback";
constexpr auto kStuckPickerAfter = std::chrono::seconds(90);

class PickerForegroundObserver final : public ui::WidgetsBindingObserver {
 public:
  explicit PickerForegroundObserver(std::function<void(bool)> changed) : changed_(std::move(changed)) {}
  void didChangeAppLifecycleState(ui::AppLifecycleState state) override {
    // Changes to detached are ignored; the states other than resumed and detached count as
    // background.
    if (state == ui::AppLifecycleState::resumed) changed_(true);
    else if (state != ui::AppLifecycleState::detached) changed_(false);
  }

 private:
  std::function<void(bool)> changed_;
};

// Starts the observation and returns the function that ends it. That function also owns the
// observer, while the view is given a bare pointer, so the caller must keep it and call it.
// Dropping it uncalled would destroy an observer the view still points to.
std::function<void()> watchAppForeground(std::function<void(bool)> changed) {
  auto* view = ui::RenderView::maybeInstance();
  if (!view) return [] {};
  auto observer = std::make_shared<PickerForegroundObserver>(std::move(changed));
  view->addObserver(observer.get());
  return [observer] {
    // The view is looked up again because it may be gone by the time the picker returns.
    if (auto* v = ui::RenderView::maybeInstance()) v->removeObserver(observer.get());
  };
}

// A platform error of a video the library could not hand over as a file.
bool isVideoRepresentationError(const std::string& text) {
  for (const char* needle : {"Cannot load representation", "Failed to process any images/video", "com.apple.quicktime-movie",
                             "NSItemProviderErrorDomain"})
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

std::string platformErrorText(const ui::PlatformException& e) {
  return "PlatformException(" + e.code + "): " + e.message.value_or("");
}

// Shared between watchedPick, its foreground callback and its timer, so that each sees when the
// pick has ended (running) or was already reported.
struct PickerWatchState {
  Timer timer;
  bool running = true;
  bool reported = false;
  // Starts true because a picker is opened from an app in the foreground.
  bool foreground = true;
};

}  // namespace

// ---------------- the pickers ----------------

Future<std::optional<PickedImportFile>> FilePickerService::pickAny(std::shared_ptr<const AppLocalizations> l10n, bool mediaOnly) {
  // One flow for both file pickers: mediaOnly narrows the allowed list and changes the names used
  // in logs and messages. The caller holds the guard.
  const std::string fileType = mediaOnly ? "media" : "import";
  const auto& allowed = mediaOnly ? mediaExtensions() : importExtensions();
  log(FileSystemEvents::pickerInvoked(fileType));
  const auto opened = Clock::current().nowUtc();
  std::optional<DevicePickedFile> picked;
  std::optional<std::string> handOverError;
  try {
    // This port has no fallback in the service, so it must be supplied.
    auto picking = ports_.pick("file", allowed);
    picked = co_await picking;
  } catch (const ui::PlatformException& e) {
    log(FileSystemEvents::pickerReturned(fileType, "error", millisSince(opened)));
    handOverError = platformErrorText(e);
    log(FileSystemEvents::errorPickingFile(*handOverError));
    // Both codes mean that another picker request is still open, so the user is asked to try again
    // and no fallback is started.
    if (e.code == "multiple_request" || e.code == "already_active") {
      log(FileSystemEvents::filePickerStuckDetected(mediaOnly ? "pickMediaFile" : "pickAnyFile", "multiple_request_retap"));
      error(l10n->general_error_filePickerStuckTryAgain());
      co_return std::nullopt;
    }
    // An error about loading a video falls out of the handler with handOverError set. The fallback
    // runs further down because co_await is not allowed inside a catch block.
    if (!isVideoRepresentationError(*handOverError)) {
      error(l10n->general_error_unableToSelectFile());
      co_return std::nullopt;
    }
  } catch (const std::exception& e) {
    log(FileSystemEvents::pickerReturned(fileType, "error", millisSince(opened)));
    log(FileSystemEvents::errorPickingFile(e.what()));
    if (ports_.recordError) ports_.recordError(std::current_exception(), mediaOnly ? "pickMediaFile" : "pickAnyFile");
    error(l10n->general_error_unableToSelectFile());
    co_return std::nullopt;
  }
  if (handOverError) {
    // A video the files could not hand over: the library's video picker may still deliver it.
    auto fallback = pickVideoWithImagePickerFallback(l10n, *handOverError);
    std::optional<std::string> path = co_await fallback;
    if (!path) {
      error(l10n->general_error_unableToSelectFile());
      co_return std::nullopt;
    }
    co_return PickedImportFile{ImportFileKind::media, *path, MediaUtils::getFileExtension(*path)};
  }
  const std::int64_t elapsed = millisSince(opened);
  log(FileSystemEvents::pickerReturned(fileType, picked ? "success" : "cancelled", elapsed));
  if (!picked) {
    auto reason = classifyNullPick(std::chrono::milliseconds(elapsed), *l10n);
    log(FileSystemEvents::pickingFileResultNull(toString(reason), fileType, std::nullopt, elapsed));
    co_return std::nullopt;
  }
  if (picked->path.empty()) {
    log(FileSystemEvents::pickingFileResultNull("filePathNull", fileType));
    error(l10n->general_error_unableToSelectFile());
    co_return std::nullopt;
  }
  auto ext = resolvePickedExtension(allowed, picked->path, *picked);
  if (!ext) {
    log(FileSystemEvents::pickingFileResultNull("extensionNull", fileType));
    error(l10n->general_error_unableToSelectFile());
    co_return std::nullopt;
  }
  // Needed even after resolvePickedExtension, which also returns extensions that are not allowed.
  if (!contains(allowed, *ext)) {
    log(FileSystemEvents::pickingFileResultNull("invalidExtension", fileType, std::nullopt, std::nullopt, *ext));
    error(unsupportedTypeMessage(*l10n, mediaOnly, *ext));
    co_return std::nullopt;
  }
  // Chooses the validator. With mediaOnly the allowed list is the media list, so the document
  // branch below is reached just for a general import.
  if (contains(mediaExtensions(), *ext)) {
    auto validating = validateMediaFile(*ext, picked->name, picked->path, l10n);
    auto path = co_await validating;
    if (!path) co_return std::nullopt;
    co_return PickedImportFile{ImportFileKind::media, *path, *ext};
  }
  auto validating = validateDocumentFile(*ext, picked->path, l10n);
  std::optional<PickedImportFile> document = co_await validating;
  co_return document;
}

// Holds the guard around pickAny. An exception is kept, the guard released, and the exception
// thrown on, so a failed pick does not block the next one. A refused entry returns empty without a
// log or message.
Future<std::optional<PickedImportFile>> FilePickerService::guardedPickAny(std::shared_ptr<const AppLocalizations> l10n,
                                                                          bool mediaOnly) {
  // Keeps the service alive while the coroutine is suspended, even if the caller lets go of it
  // with the picker still open.
  auto self = shared_from_this();
  if (!enterGuard()) co_return std::nullopt;
  std::optional<PickedImportFile> result;
  std::exception_ptr failed;
  try {
    auto picking = pickAny(l10n, mediaOnly);
    result = co_await picking;
  } catch (...) {
    failed = std::current_exception();
  }
  leaveGuard();
  if (failed) std::rethrow_exception(failed);
  co_return result;
}

Future<std::optional<PickedImportFile>> FilePickerService::pickAnyFile(std::shared_ptr<const AppLocalizations> l10n) {
  return guardedPickAny(std::move(l10n), false);
}

Future<std::optional<std::string>> FilePickerService::pickMediaFile(std::shared_ptr<const AppLocalizations> l10n) {
  auto picking = guardedPickAny(l10n, true);
  std::optional<PickedImportFile> result = co_await picking;
  if (!result) co_return std::nullopt;
  co_return result->path;
}

// ---------------- the stuck watch, the marker and the video fallbacks ----------------


Future<std::optional<DevicePickedFile>> FilePickerService::watchedPick(std::string kind, std::vector<std::string> extensions,
                                                                       std::string source, bool marked) {
  auto self = shared_from_this();
  auto prefs = marked ? ports_.preferences : nullptr;
  if (prefs) {
    try {
      nlohmann::json marker{{"source", source}, {"file_type", "video"}, {"invoked_at", DateTime::now().toIso8601String()}};
      // Awaited before the picker opens, so the write has finished if the app ends while the
      // picker is showing. A failed write is ignored, since the marker must not stop the pick.
      auto writing = prefs->setString(kMarkerKey, marker.dump());
      co_await writing;
    } catch (...) {
    }
  }
  // Back in the foreground with the picker still open for 90 s: reported once, the picker left open.
  auto watch = std::make_shared<PickerWatchState>();
  // The countdown starts on a return to the foreground, not when the picker opens, and a new
  // return restarts it. If the app comes back at 0 s, leaves at 50 s and returns at 100 s, the
  // timer firing at 90 s finds it in the background and the report comes at 190 s.
  auto changed = [this, watch, source](bool foreground) {
    watch->foreground = foreground;
    if (!foreground || !watch->running || watch->reported) return;
    watch->timer.cancel();
    watch->timer = Timer::run(kStuckPickerAfter, [this, watch, source] {
      if (!watch->running || watch->reported || !watch->foreground) return;
      watch->reported = true;
      log(FileSystemEvents::filePickerStuckDetected(source, "foreground_timeout"));
    });
  };
  std::function<void()> unwatch = ports_.watchForeground ? ports_.watchForeground(changed) : watchAppForeground(changed);
  std::optional<DevicePickedFile> picked;
  std::exception_ptr failed;
  try {
    auto picking = ports_.pick(std::move(kind), std::move(extensions));
    picked = co_await picking;
  } catch (...) {
    failed = std::current_exception();
  }
  // Set before the timer and observer are dropped, so a callback that still arrives does nothing.
  watch->running = false;
  watch->timer.cancel();
  if (unwatch) unwatch();
  if (prefs) {
    // Runs after success, cancel and failure alike, so a marker left behind is not the result of
    // an ordinary picker error. A failure to remove it must not hide the pick's own result.
    try {
      auto removing = prefs->remove(kMarkerKey);
      co_await removing;
    } catch (...) {
    }
  }
  if (failed) std::rethrow_exception(failed);
  co_return picked;
}

Future<std::optional<std::string>> FilePickerService::pickVideoViaFilePicker(std::shared_ptr<const AppLocalizations> l10n) {
  auto self = shared_from_this();
  const auto opened = Clock::current().nowUtc();
  auto picking = watchedPick("file", kVideoExtensions, kFileFallbackSource, true);
  std::optional<DevicePickedFile> picked = co_await picking;
  if (!picked || picked->path.empty()) {
    const std::int64_t elapsed = millisSince(opened);
    // The hint is off because pickVideoFromGallery shows its own message when this fallback gives
    // no path.
    auto reason = classifyNullPick(std::chrono::milliseconds(elapsed), *l10n, false);
    log(FileSystemEvents::pickingFileResultNull(toString(reason), "video", std::nullopt, elapsed));
    co_return std::nullopt;
  }
  auto validating = validatePickedVideo(picked->path, l10n);
  std::optional<std::string> path = co_await validating;
  log(FileSystemEvents::videoPickerCompleted(kFileFallbackSource, path.has_value(), MediaUtils::getFileExtension(picked->path)));
  co_return path;
}

// Opens the library's video picker after the file picker failed on a video. A standard exception
// is logged and recorded and becomes an empty path; the caller, pickAny, then shows the message.
// It takes no guard itself, as pickAny already runs under it.
Future<std::optional<std::string>> FilePickerService::pickVideoWithImagePickerFallback(std::shared_ptr<const AppLocalizations> l10n,
                                                                                       std::string originalError) {
  auto self = shared_from_this();
  std::optional<std::string> path;
  try {
    auto picking = ports_.pick("video", kVideoExtensions);
    std::optional<DevicePickedFile> picked = co_await picking;
    if (picked && !picked->path.empty()) {
      auto validating = validatePickedVideo(picked->path, l10n);
      path = co_await validating;
    }
  } catch (const std::exception& e) {
    log(FileSystemEvents::errorPickingFile(std::string(kLibraryVideoSource) + "_fallback: " + e.what()));
    if (ports_.recordError) ports_.recordError(std::current_exception(), "pickVideoWithImagePickerFallback");
    path.reset();
  }
  log(FileSystemEvents::videoPickerFallbackAttempted(originalError, path.has_value()));
  co_return path;
}

// The library's video picker, under the in-flight marker (a marker found at the next start means
// the app ended while the picker was open) and the stuck watch. A video the library cannot hand
// over is picked again from the files.
Future<std::optional<std::string>> FilePickerService::pickVideoFromGallery(std::shared_ptr<const AppLocalizations> l10n) {
  auto self = shared_from_this();
  if (!enterGuard()) co_return std::nullopt;
  log(FileSystemEvents::pickerInvoked("video"));
  const auto opened = Clock::current().nowUtc();
  std::optional<DevicePickedFile> picked;
  std::optional<ui::PlatformException> platformError;
  std::string failure;
  std::exception_ptr failed;
  try {
    auto picking = watchedPick("video", kVideoExtensions, kLibraryVideoSource, true);
    picked = co_await picking;
  } catch (const ui::PlatformException& e) {
    // The handler just stores the error. What follows may open another picker and await it, which
    // cannot be done inside a catch block.
    platformError = e;
    failure = platformErrorText(e);
    failed = std::current_exception();
  } catch (const std::exception& e) {
    failure = e.what();
    failed = std::current_exception();
  }
  if (failed) {
    log(FileSystemEvents::videoPickerCompleted(kLibraryVideoSource, false, std::nullopt, failure));
    // The guard is released on each return after enterGuard; a new early return here must do the
    // same, or the next pick is refused until the 30 s have passed.
    if (platformError && platformError->code == "multiple_request") {
      log(FileSystemEvents::filePickerStuckDetected(kLibraryVideoSource, "multiple_request_retap"));
      error(l10n->general_error_filePickerStuckTryAgain());
      leaveGuard();
      co_return std::nullopt;
    }
    log(FileSystemEvents::errorPickingFile(failure));
    // The library found the video but could not load it, so the same choice is offered through the
    // file picker while the guard is still held.
    if (platformError && platformError->code == "invalid_image") {
      log(FileSystemEvents::videoFallbackPickerInvoked());
      std::optional<std::string> path;
      try {
        auto fallback = pickVideoViaFilePicker(l10n);
        path = co_await fallback;
        log(FileSystemEvents::videoPickerFallbackAttempted("invalid_image", path.has_value()));
      } catch (...) {
        log(FileSystemEvents::videoPickerFallbackAttempted("invalid_image", false));
        if (ports_.recordError) ports_.recordError(std::current_exception(), "pickVideoFromGallery_invalidImageFallback");
      }
      if (!path) error(l10n->general_error_videoFormatCannotBeLoaded());
      leaveGuard();
      co_return path;
    }
    if (ports_.recordError) ports_.recordError(failed, std::string("pickVideoFromGallery_") + kLibraryVideoSource);
    error(l10n->general_error_unableToSelectFile());
    leaveGuard();
    co_return std::nullopt;
  }
  if (!picked || picked->path.empty()) {
    leaveGuard();
    const std::int64_t elapsed = millisSince(opened);
    auto reason = classifyNullPick(std::chrono::milliseconds(elapsed), *l10n);
    log(FileSystemEvents::pickingFileResultNull(toString(reason), "video", std::nullopt, elapsed));
    co_return std::nullopt;
  }
  // The guard is still held during validation, which may wait about 30 s for the file to settle,
  // so a second pick is held off while this one is being checked.
  auto validating = validatePickedVideo(picked->path, l10n);
  std::optional<std::string> path = co_await validating;
  leaveGuard();
  log(FileSystemEvents::videoPickerCompleted(kLibraryVideoSource, path.has_value(), MediaUtils::getFileExtension(picked->path)));
  co_return path;
}

// Used for both "photo" and "camera". A cancel, a failure and an unusable image all end as an
// empty result with a developer log at most; no message is shown to the user.
Future<std::optional<PickedImage>> FilePickerService::pickImage(std::string kind) {
  if (kind == "photo") log(FileSystemEvents::pickerInvoked("image"));
  std::optional<DevicePickedFile> picked;
  std::string handOver;
  try {
    // The library's picker is watched for a hang; the camera is not.
    auto picking = kind == "photo" ? watchedPick(kind, kImageExtensions, "phpicker_image", false) : ports_.pick(kind, kImageExtensions);
    picked = co_await picking;
  } catch (const std::exception& e) {
    devLog(std::string("Image pick failed: ") + e.what(), "FilePickerService");
    const std::string text = e.what();
    // Just these two errors, an image that exists but could not be loaded, are worth another try.
    // Others end the pick.
    if (text.find("Cannot load representation") == std::string::npos && text.find("invalid_image") == std::string::npos)
      co_return std::nullopt;
    handOver = text;
  }
  if (!handOver.empty()) {
    // An image the picker could not hand over: up to three more picks, the first image wins.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::optional<DevicePickedFile> again;
      try {
        auto picking = ports_.pick(kind, kImageExtensions);
        again = co_await picking;
      } catch (const std::exception& e) {
        devLog("Image fallback " + std::to_string(attempt) + " failed: " + e.what(), "FilePickerService");
        // A failed or empty attempt uses up one of the three, and the next opens the picker again.
        continue;
      }
      if (again && imageExtension(again->path)) co_return PickedImage{*imageExtension(again->path), again->path};
      devLog("Image fallback " + std::to_string(attempt) + " gave no image", "FilePickerService");
    }
    devLog("Every image fallback failed", "FilePickerService");
    co_return std::nullopt;
  }
  if (!picked) {
    devLog("Image pick returned nothing (cancelled or no permission)", "FilePickerService");
    co_return std::nullopt;
  }
  // The name the user's file had decides the extension; the path the device gave may have none.
  auto ext = imageExtension(picked->name);
  if (!ext) ext = imageExtension(picked->path);
  // sizeOf gives -1 for a missing file and 0 for an empty one, so this refuses both.
  if (!ext || sizeOf(picked->path) < 1) co_return std::nullopt;
  devLog("Picked image " + picked->path, "FilePickerService");
  co_return PickedImage{*ext, picked->path};
}

// The image counterpart of guardedPickAny. pickImage already turns standard exceptions into an
// empty result, so the release follows directly after the await.
Future<std::optional<PickedImage>> FilePickerService::guardedPickImage(std::string kind) {
  auto self = shared_from_this();
  if (!enterGuard()) co_return std::nullopt;
  auto picking = pickImage(kind);
  std::optional<PickedImage> image = co_await picking;
  leaveGuard();
  co_return image;
}

Future<std::optional<PickedImage>> FilePickerService::takePhotoWithCamera() { return guardedPickImage("camera"); }

Future<std::optional<PickedImage>> FilePickerService::pickImageFromGallery() { return guardedPickImage("photo"); }

}  // namespace tess::app
