#pragma once
// The phone's receiver of the watch's recordings ("com.velmoro/watch_connectivity"): each recording
// the host stored becomes an audio note exactly once, is uploaded and opened; recordings the host
// stored while App could not take them (closed, signed out, consent pending) are found again by a
// scan of the documents folder.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;

enum class WatchConsent { given, refused, noAnswer };

struct WatchEarlierNote {
  std::string id;
  std::string state;
};

struct WatchReceiverPorts {
  // Installs the channel's handler (none: removes it) and says the receiver is ready.
  std::function<void(std::function<Future<nlohmann::json>(const std::string& method, const nlohmann::json& args)>)> installHandler;
  std::function<Future<void>()> receiverReady;
  std::function<std::optional<std::string>()> userId;
  std::function<bool()> hasStoredConsent;
  // Asks for the processing consent once the app shows a screen (source "apple_watch").
  std::function<Future<WatchConsent>()> requestConsent;
  // The new note's id, none when creation failed (lastCreationError tells why); raises the notes
  // feature's limit exception when the limit is reached.
  std::function<Future<std::optional<std::string>>(std::string path, std::optional<std::int64_t> seconds, bool recovery)> createNote;
  std::function<std::optional<std::string>()> lastCreationError;
  // The note made from this file earlier (by a run killed before it marked the recording
  // processed): its id and state; none when there is none. Throws when the back end cannot tell.
  std::function<Future<std::optional<WatchEarlierNote>>(std::string path)> earlierNote;
  std::function<Future<std::string>(std::string path, std::string noteId, std::string userId)> upload;
  std::function<void(const std::string& noteId)> openNote;
  // Copies the file into the saved recordings; the copy's path.
  std::function<Future<std::string>(std::string path, std::optional<std::int64_t> seconds)> saveWithoutNote;
  std::function<std::set<std::string>()> processedIds;
  std::function<Future<void>(std::string id)> markProcessed;
  std::function<std::filesystem::path()> documentsDir;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void()> showNoteLimit;
  std::function<void(std::exception_ptr, const std::string& context)> recordError;
  std::function<std::chrono::system_clock::time_point()> now;
};

class WatchConnectivityService : public std::enable_shared_from_this<WatchConnectivityService> {
 public:
  explicit WatchConnectivityService(WatchReceiverPorts ports);
  ~WatchConnectivityService();
  // The ports it was built with (the wiring test walks them).
  const WatchReceiverPorts& ports() const { return ports_; }

  // Installs the handler and tells the host; the start-up scan runs now when someone is signed in.
  void start();
  // A user signed in (the first one of the run starts the start-up scan).
  void userChanged();
  // The app came back to the foreground.
  void resumed();

  Future<nlohmann::json> handle(const std::string& method, const nlohmann::json& args);
  Future<void> handleWatchRecording(std::optional<std::int64_t> seconds, std::string path, std::optional<std::string> recordingId,
                                    bool isRecovery = false);
  Future<void> scanForUnprocessedRecordings(std::string trigger);
  Future<WatchConsent> requestConsent();
  static std::string categorizeProcessingFailure(std::exception_ptr error);

 private:
  void log(const LoggingEvent& event);
  Future<void> process(std::optional<std::int64_t> seconds, std::string path, std::optional<std::string> recordingId, bool isRecovery);

  WatchReceiverPorts ports_;
  std::set<std::string> inFlight_;
  std::set<std::string> noteLimitShown_;
  std::optional<std::chrono::system_clock::time_point> lastScan_;
  std::optional<std::chrono::system_clock::time_point> lastRefusal_;
  std::optional<Future<WatchConsent>> consent_;
  bool started_ = false;
};

extern const Provider<std::shared_ptr<WatchConnectivityService>> watchConnectivityServiceProvider;

}  // namespace tess::app
