/*
 * Supplies recorder settings, names and resolves recording files, and joins recorded segments
 * through a native merge call. Paths are reduced to a file name or rebuilt against the documents
 * folder passed in, so a stored value still resolves when that folder has moved. Merging copies a
 * lone segment directly; several segments go to the host, with one retry after a short delay.
 * Measuring audio length is best effort and reports failure as an empty result, while merging
 * throws.
 */
#include "tess/app/features/recording/audio_recording_config.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

namespace fs = std::filesystem;
using nlohmann::json;

RecordConfig AudioRecordingConfig::recordConfig() { return RecordConfig{}; }

// Same settings as recordConfig except that the recorder is told not to manage the audio session
// itself.
RecordConfig AudioRecordingConfig::rotationRecordConfig() {
  RecordConfig c;
  c.manageSession = false;
  return c;
}

std::string AudioRecordingConfig::generateFileName() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
  return "recording_" + std::to_string(ms) + ".m4a";
}

std::string AudioRecordingConfig::generateAudioFilePath(const fs::path& documents) {
  return documents.string() + "/" + generateFileName();
}

// Depends only on its arguments, so the same start time gives the same path again: a start 1500 ms
// after the epoch gives recording_1500.m4a in the documents folder.
std::string AudioRecordingConfig::sessionOutputPath(const fs::path& documents, std::chrono::system_clock::time_point startedAt) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(startedAt.time_since_epoch()).count();
  return documents.string() + "/recording_" + std::to_string(ms) + ".m4a";
}

// Keeps what follows the last slash: "a/b/c.m4a" becomes "c.m4a", and a name without a slash is
// returned unchanged.
std::string AudioRecordingConfig::toRelativePath(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AudioRecordingConfig::toAbsolutePath(const std::string& path, const fs::path& documents) {
  // An absolute path keeps only its file name, since its old folder may differ from the current
  // one: "/old/docs/a.m4a" becomes "a.m4a" under documents.
  if (!path.empty() && path.front() == '/') return documents.string() + "/" + toRelativePath(path);
  // A stored value may come from another client's document: a ".." component must not lead
  // out of the documents folder, so such a value keeps only its file name.
  fs::path rel(path);
  // Compares whole components, so a name such as "take..2.m4a" passes while "x/../a.m4a" is cut to
  // "a.m4a".
  for (const auto& part : rel)
    if (part == "..") return documents.string() + "/" + toRelativePath(path);
  return documents.string() + "/" + path;
}

// True for a relative path with a folder in it, such as "u1/a.m4a". A bare file name, an absolute
// path and an empty string all give false.
bool AudioRecordingConfig::isForeignClientPath(const std::string& path) {
  return !path.empty() && path.front() != '/' && path.find('/') != std::string::npos;
}

// Maps decibels to 0..1 for display-like use: the input is clamped to -50..-10, scaled linearly,
// then cubed so that quiet sound stays low. For example -50 gives 0, -30 gives 0.5 cubed = 0.125,
// and -10 or louder gives 1.
double AudioRecordingConfig::normalizeAmplitude(double dbfs) {
  double v = std::clamp(dbfs, -50.0, -10.0);
  double x = (v + 50.0) / 40.0;
  return x * x * x;
}

AudioMergeInterruptedException::AudioMergeInterruptedException(std::optional<std::string> message,
                                                               std::optional<int> code)
    : std::runtime_error("AudioMergeInterruptedException: " + message.value_or("")), nativeCode(code) {}

// Reads the native code from the error details; absent or non-integer values yield nullopt, which
// compares unequal to any number in isInterrupted.
std::optional<int> nativeErrorCode(const ui::PlatformException& error) {
  if (error.details.is_object() && error.details.contains("nsCode") && error.details["nsCode"].is_number_integer())
    return error.details["nsCode"].get<int>();
  return std::nullopt;
}

namespace {
// Recognises an interruption by its native code first, then by the message in English or Dutch,
// lower-cased so that capitals do not matter.
bool isInterrupted(const ui::PlatformException& e) {
  if (nativeErrorCode(e) == -11847) return true;
  std::string m = e.message.value_or("");
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be.
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return m.find("operation interrupted") != std::string::npos || m.find("bewerking onderbroken") != std::string::npos;
}
}  // namespace

Future<std::string> AudioMergerService::callHost(const std::vector<std::string>& inputPaths,
                                                 const std::string& outputPath) {
  ui::MethodChannel channel(channelName, messenger_);
  const std::string method = "mergeAudioFiles";
  json args = json::object();
  args["inputPaths"] = inputPaths;
  args["outputPath"] = outputPath;
  auto call = channel.invokeMethod(method, args);
  json result = co_await call;
  // A null reply becomes a PlatformException so that mergeAudioFiles treats it like any other host
  // failure and retries.
  if (result.is_null()) throw ui::PlatformException("MERGE_FAILED", "Native merge returned null");
  co_return result.get<std::string>();
}

// Returns one entry per path in the same order, with nullopt where the host gave no number: a
// reply of [1.5, null] becomes {1.5, nullopt}. An empty vector means nothing could be measured.
Future<std::vector<std::optional<double>>> AudioMergerService::audioSeconds(std::vector<std::string> paths) {
  std::vector<std::optional<double>> out;
  if (paths.empty()) co_return out;  // without a messenger of its own it speaks through the default one
  try {
    ui::MethodChannel channel(channelName, messenger_);
    const std::string method = "audioSeconds";
    json args = json::object();
    args["paths"] = paths;
    auto call = channel.invokeMethod(method, args);
    json result = co_await call;
    // With a different count the entries could not be matched to their paths, so the whole reply
    // is dropped.
    if (!result.is_array() || result.size() != paths.size()) co_return out;
    for (const auto& v : result) out.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
  } catch (const std::exception&) {
    // Discards entries already collected, so callers never see a partial list.
    out.clear();
  }
  co_return out;
}

Future<std::vector<std::string>> AudioMergerService::filesWithoutAudio(std::vector<std::string> paths) {
  auto measuring = audioSeconds(paths);
  const auto seconds = co_await measuring;
  std::vector<std::string> out;
  // Lists only files measured at zero or less. Lengths {0, nullopt, 3.2} select just the first
  // path; an unknown length is not taken as silence, and a failed measurement selects nothing.
  for (std::size_t i = 0; i < seconds.size() && i < paths.size(); ++i)
    if (seconds[i] && *seconds[i] <= 0) out.push_back(paths[i]);
  co_return out;
}

Future<std::string> AudioMergerService::mergeAudioFiles(std::vector<std::string> inputPaths, std::string outputPath) {
  if (inputPaths.empty()) throw std::invalid_argument("inputPaths cannot be empty");
  // A single segment needs no host call. The copy overwrites an existing output and throws a
  // filesystem error if it fails.
  if (inputPaths.size() == 1) {
    std::error_code ec;
    if (!fs::exists(inputPaths[0], ec))
      throw fs::filesystem_error("Source file does not exist", fs::path(inputPaths[0]),
                                 std::make_error_code(std::errc::no_such_file_or_directory));
    fs::copy_file(inputPaths[0], outputPath, fs::copy_options::overwrite_existing);
    co_return outputPath;
  }
  std::optional<ui::PlatformException> first;
  try {
    auto awaited1 = callHost(inputPaths, outputPath);
    co_return co_await awaited1;
  } catch (const ui::PlatformException& e) {
    first = e;
  }
  // The wait sits outside the handler because C++ does not allow co_await inside a catch block.
  auto awaited2 = Future<void>::delayed(std::chrono::milliseconds(300));
  co_await awaited2;
  try {
    auto awaited3 = callHost(inputPaths, outputPath);
    co_return co_await awaited3;
  } catch (const ui::PlatformException& e) {
    // Only the second failure decides the outcome: an interruption gets its own exception type and
    // is not reported, while other failures are recorded with their native details and rethrown
    // unchanged.
    if (isInterrupted(e)) throw AudioMergeInterruptedException(e.message, nativeErrorCode(e));
    auto code = nativeErrorCode(e);
    recordError(std::make_exception_ptr(std::runtime_error("Audio merge failed")), StackTrace{}, "audio_merge_retry_failed",
                nlohmann::ordered_json{{"native_code", code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json()},
                                       {"native_message", e.message ? nlohmann::ordered_json(*e.message) : nlohmann::ordered_json()},
                                       {"segment_count", inputPaths.size()}});
    throw;
  }
}

bool AudioMergerService::validateMergedFile(const std::string& path) {
  std::error_code ec;
  // On failure file_size returns the largest possible value, so the size alone would pass; ec has
  // to be checked as well.
  auto size = fs::file_size(path, ec);
  return !ec && size >= 1;
}

const Provider<std::shared_ptr<AudioMergerService>> audioMergerServiceProvider(
    [](Ref&) { return std::make_shared<AudioMergerService>(); }, {.name = "audioMergerServiceProvider"});

}  // namespace tess::app::recording
