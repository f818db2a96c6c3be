#include "tess/app/features/intake/watch_connectivity_service.hpp"

#include <stdexcept>

#include <algorithm>
#include <cctype>
#include <regex>
#include <system_error>

#include "tess/app/core/logging/events/watch_connectivity_events.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::app {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr auto kScanThrottle = std::chrono::seconds(60);
constexpr auto kRefusalMemo = std::chrono::seconds(60);

void say(const std::string& line) { devLog("[WatchConnectivity] " + line, "WatchConnectivity"); }

[[noreturn]] void badArguments(const std::string& what) { throw std::invalid_argument("onWatchRecordingReceived: " + what); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::chrono::system_clock::time_point nowOf(const WatchReceiverPorts& p) {
  return p.now ? p.now() : std::chrono::system_clock::now();
}

}  // namespace

WatchConnectivityService::WatchConnectivityService(WatchReceiverPorts ports) : ports_(std::move(ports)) {}

WatchConnectivityService::~WatchConnectivityService() {
  if (ports_.installHandler) ports_.installHandler(nullptr);
}

void WatchConnectivityService::log(const LoggingEvent& event) {
  if (ports_.logEvent) ports_.logEvent(event);
}

void WatchConnectivityService::start() {
  std::weak_ptr<WatchConnectivityService> weak = weak_from_this();
  if (ports_.installHandler) {
    ports_.installHandler([weak](const std::string& method, const json& args) -> Future<json> {
      auto self = weak.lock();
      if (!self) return Future<json>::value(nullptr);
      return self->handle(method, args);
    });
  }
  if (ports_.receiverReady) {
    ports_.receiverReady().catchError([](std::exception_ptr e) { say("receiverReady failed: " + exceptionMessage(e)); }).ignore();
  }
  userChanged();
}

void WatchConnectivityService::userChanged() {
  if (started_) return;
  auto user = ports_.userId ? ports_.userId() : std::nullopt;
  if (!user || user->empty()) return;
  started_ = true;
  scanForUnprocessedRecordings("startup").ignore();
}

void WatchConnectivityService::resumed() {
  if (lastScan_ && nowOf(ports_) - *lastScan_ < kScanThrottle) return;
  scanForUnprocessedRecordings("foreground").ignore();
}

Future<json> WatchConnectivityService::handle(const std::string& method, const json& args) {
  if (method == "onWatchRecordingReceived") {
    if (!args.is_object()) badArguments("arguments must be a map");
    std::optional<std::string> path, recordingId;
    std::optional<std::int64_t> seconds;
    if (auto it = args.find("path"); it != args.end() && !it->is_null()) {
      if (!it->is_string()) badArguments("path must be a text");
      path = it->get<std::string>();
    }
    if (auto it = args.find("durationSeconds"); it != args.end() && !it->is_null()) {
      if (!it->is_number_integer()) badArguments("durationSeconds must be an integer");
      seconds = it->get<std::int64_t>();
    }
    if (auto it = args.find("recordingId"); it != args.end() && !it->is_null()) {
      if (!it->is_string()) badArguments("recordingId must be a text");
      recordingId = it->get<std::string>();
    }
    try {
      if (recordingId && (args.contains("watchModel") || args.contains("batteryLevel"))) {
        const bool duplicate = inFlight_.count(*recordingId) || (ports_.processedIds && ports_.processedIds().count(*recordingId));
        std::optional<double> battery;
        if (auto b = args.find("batteryLevel"); b != args.end() && b->is_number()) battery = b->get<double>();
        log(WatchConnectivityEvents::deliveryDiagnostics(*recordingId, duplicate, seconds, battery));
      }
    } catch (...) {
      say("deliveryDiagnostics log failed: " + exceptionMessage(std::current_exception()));
    }
    if (path) {
      auto processing = handleWatchRecording(seconds, *path, recordingId);
      co_await processing;
    }
    co_return json(nullptr);
  }
  if (method == "onWatchDeliveryFailed") {
    try {
      auto text = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
        return args[key].get<std::string>();
      };
      std::optional<std::int64_t> seconds;
      std::optional<double> battery;
      if (args.is_object() && args.contains("durationSeconds") && args["durationSeconds"].is_number_integer())
        seconds = args["durationSeconds"].get<std::int64_t>();
      if (args.is_object() && args.contains("batteryLevel") && args["batteryLevel"].is_number())
        battery = args["batteryLevel"].get<double>();
      log(WatchConnectivityEvents::deliveryFailed(text("reason").value_or("durable_store_failed"), text("recordingId"), text("error"),
                                                  seconds, battery));
    } catch (...) {
      say("deliveryFailed log failed: " + exceptionMessage(std::current_exception()));
    }
    co_return json(nullptr);
  }
  co_return json(nullptr);
}

Future<void> WatchConnectivityService::handleWatchRecording(std::optional<std::int64_t> seconds, std::string path,
                                                            std::optional<std::string> recordingId, bool isRecovery) {
  say("Received recording: " + path);
  if (recordingId) {
    if (ports_.processedIds && ports_.processedIds().count(*recordingId)) {
      say("Skipping already-processed recording " + *recordingId);
      co_return;
    }
    if (inFlight_.count(*recordingId)) {
      say("Skipping in-flight recording " + *recordingId);
      co_return;
    }
    inFlight_.insert(*recordingId);
  }
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    auto processing = process(seconds, path, recordingId, isRecovery);
    co_await processing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (recordingId) self->inFlight_.erase(*recordingId);
  if (failure) std::rethrow_exception(failure);
}

Future<void> WatchConnectivityService::process(std::optional<std::int64_t> seconds, std::string path,
                                               std::optional<std::string> recordingId, bool isRecovery) {
  log(WatchConnectivityEvents::recordingReceived(path, seconds));
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    say("File not found: " + path);
    log(WatchConnectivityEvents::recordingFileNotFound(path));
    co_return;
  }
  const auto user = ports_.userId ? ports_.userId() : std::nullopt;
  if (!user || user->empty()) {
    say("User not authenticated, skipping");
    log(WatchConnectivityEvents::userNotAuthenticated());
    co_return;
  }
  if (!(ports_.hasStoredConsent && ports_.hasStoredConsent())) {
    auto asking = requestConsent();
    const WatchConsent answer = co_await asking;
    if (answer == WatchConsent::noAnswer) {
      say("Consent not asked yet, retry later");
      co_return;
    }
    if (answer == WatchConsent::refused) {
      try {
        auto saving = ports_.saveWithoutNote(path, seconds);
        const std::string kept = co_await saving;
        if (recordingId) {
          auto marking = ports_.markProcessed(*recordingId);
          co_await marking;
        }
        std::error_code removeError;
        fs::remove(path, removeError);
        if (removeError) say("Could not delete " + path + ": " + removeError.message());
        say("Saved without consent: " + kept);
      } catch (...) {
        if (ports_.recordError) ports_.recordError(std::current_exception(), "WatchConnectivity save without consent");
      }
      co_return;
    }
  }
  // A run killed between creating the note and marking the recording processed left a note made
  // from this very file: finish that one instead of making a second.
  if (ports_.earlierNote) {
    std::optional<WatchEarlierNote> earlier;
    bool known = true;
    try {
      auto finding = ports_.earlierNote(path);
      earlier = co_await finding;
    } catch (...) {
      known = false;
      say("Could not look for an earlier note of " + path + ": " + exceptionMessage(std::current_exception()));
    }
    // Unknown: the file stays and the next scan tries again, rather than risk a second note.
    if (!known) co_return;
    if (earlier) {
      try {
        say("Recording already has note " + earlier->id + " (" + earlier->state + ")");
        if (recordingId) {
          auto marking = ports_.markProcessed(*recordingId);
          co_await marking;
        }
        if (earlier->state == "UPLOADING") {
          auto uploading = ports_.upload(path, earlier->id, *user);
          const std::string result = co_await uploading;
          say("Upload of the earlier note finished (" + result + "): " + earlier->id);
        }
      } catch (...) {
        auto error = std::current_exception();
        if (ports_.recordError) ports_.recordError(error, "Failed to finish an earlier watch note");
        log(WatchConnectivityEvents::processingFailed(exceptionMessage(error), path, categorizeProcessingFailure(error)));
      }
      co_return;
    }
  }
  try {
    auto creating = ports_.createNote(path, seconds, isRecovery);
    const std::optional<std::string> noteId = co_await creating;
    if (!noteId) {
      const auto error = ports_.lastCreationError ? ports_.lastCreationError() : std::nullopt;
      log(WatchConnectivityEvents::noteCreationFailed(path, "creation_returned_null", NoteCreationErrorClassifier::classify(std::nullopt, error),
                                                      error, seconds));
      co_return;
    }
    if (recordingId) {
      auto marking = ports_.markProcessed(*recordingId);
      co_await marking;
    }
    if (ports_.openNote) ports_.openNote(*noteId);
    auto uploading = ports_.upload(path, *noteId, *user);
    const std::string result = co_await uploading;
    say("Note created and upload finished (" + result + "): " + *noteId);
    log(WatchConnectivityEvents::noteCreated(*noteId, seconds));
  } catch (const NoteLimitReachedException&) {
    const bool first = !recordingId || noteLimitShown_.insert(*recordingId).second;
    if (first) {
      log(WatchConnectivityEvents::noteCreationFailed(path, "note_limit_reached", std::nullopt, std::nullopt, seconds));
      if (ports_.showNoteLimit) ports_.showNoteLimit();
    }
  } catch (...) {
    auto error = std::current_exception();
    if (ports_.recordError) ports_.recordError(error, "Failed to process watch recording");
    log(WatchConnectivityEvents::processingFailed(exceptionMessage(error), path, categorizeProcessingFailure(error)));
  }
}

std::string WatchConnectivityService::categorizeProcessingFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const fs::filesystem_error&) {
    return "file_unreadable";
  } catch (const std::system_error& e) {
    const auto code = e.code();
    if (code == std::errc::timed_out || code == std::errc::connection_refused || code == std::errc::connection_reset ||
        code == std::errc::network_unreachable)
      return "network_error";
  } catch (...) {
  }
  const std::string text = lower(exceptionMessage(error));
  for (const char* word : {"permission-denied", "firebase", "firestore", "storage"})
    if (text.find(word) != std::string::npos) return "backend_error";
  for (const char* word : {"socket", "network", "timeout"})
    if (text.find(word) != std::string::npos) return "network_error";
  return "unknown";
}

Future<WatchConsent> WatchConnectivityService::requestConsent() {
  if (lastRefusal_ && nowOf(ports_) - *lastRefusal_ < kRefusalMemo) return Future<WatchConsent>::value(WatchConsent::refused);
  if (consent_) return *consent_;
  auto self = shared_from_this();
  auto ask = [](std::shared_ptr<WatchConnectivityService> self) -> Future<WatchConsent> {
    WatchConsent answer = WatchConsent::noAnswer;
    try {
      auto asking = self->ports_.requestConsent();
      const WatchConsent got = co_await asking;
      answer = got;
    } catch (...) {
      if (self->ports_.recordError) self->ports_.recordError(std::current_exception(), "WatchConnectivity consent request");
      answer = WatchConsent::noAnswer;
    }
    if (answer == WatchConsent::refused) self->lastRefusal_ = nowOf(self->ports_);
    self->consent_.reset();
    co_return answer;
  };
  Future<WatchConsent> f = ask(self);
  if (!f.isCompleted()) consent_ = f;
  return f;
}

Future<void> WatchConnectivityService::scanForUnprocessedRecordings(std::string trigger) {
  auto self = shared_from_this();
  lastScan_ = nowOf(ports_);
  const auto user = ports_.userId ? ports_.userId() : std::nullopt;
  if (!user || user->empty()) {
    say("Skipping unprocessed-recording scan \u2014 not authenticated");
    co_return;
  }
  fs::path documents;
  try {
    documents = ports_.documentsDir();
  } catch (...) {
    say("Could not resolve Documents/: " + exceptionMessage(std::current_exception()));
    co_return;
  }
  std::error_code ec;
  if (!fs::exists(documents, ec)) co_return;
  const std::set<std::string> processed = ports_.processedIds ? ports_.processedIds() : std::set<std::string>{};
  std::vector<fs::path> files;
  for (auto it = fs::directory_iterator(documents, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    say("listSync failed: " + ec.message());
    co_return;
  }
  static const std::regex pattern("^watch_([0-9A-Fa-f-]+)_(\\d+)_");
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    if (name.rfind("watch_", 0) != 0 || file.extension() != ".m4a") continue;
    std::smatch m;
    if (!std::regex_search(name, m, pattern)) continue;
    const std::string id = m[1].str();
    if (processed.count(id)) continue;
    std::optional<std::int64_t> seconds;
    try {
      seconds = std::stoll(m[2].str());
    } catch (...) {
    }
    say("Recovering unprocessed recording: " + id + " (duration=" + (seconds ? std::to_string(*seconds) : std::string("null")) +
        ", trigger=" + trigger + ")");
    log(WatchConnectivityEvents::unprocessedRecovered(file.string(), id, trigger, seconds));
    try {
      auto processing = self->handleWatchRecording(seconds, file.string(), id, true);
      co_await processing;
    } catch (...) {
      say("recovery failed: " + exceptionMessage(std::current_exception()));
    }
  }
}

// The app builds the service with its ports; a container that does not fails here.
const Provider<std::shared_ptr<WatchConnectivityService>> watchConnectivityServiceProvider(
    [](Ref&) -> std::shared_ptr<WatchConnectivityService> { throw std::logic_error("watchConnectivityServiceProvider has no binding in this container"); },
    {.name = "watchConnectivityServiceProvider"});

}  // namespace tess::app
