/*
 * Carries out a link that points at the recording screen. The URL is split into path and query,
 * microphone access is settled, and the controller's first state is awaited before the action is
 * matched against the current status. Depending on both, the link starts a recording, toggles its
 * pause or changes nothing, and then the recording screen is opened unless it already shows. A
 * failure after the microphone step is reported and shown to the user instead of reaching the
 * caller.
 */
#include "tess/app/features/recording/recording_link.hpp"

#include <map>

#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::recording {

namespace {

// Query keys and values are stored percent-decoded, while the path stays as written in the link.
struct RecordingLink {
  std::string path;
  std::map<std::string, std::string> query;
};

// The path (after the scheme and authority) and the query of a link.
RecordingLink splitLink(const std::string& url) {
  RecordingLink link;
  std::string rest = url;
  // The fragment goes first, so a '?' behind the '#' is not mistaken for the start of a query.
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  std::string query;
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.erase(q);
  }
  if (auto scheme = rest.find("://"); scheme != std::string::npos) {
    auto slash = rest.find('/', scheme + 3);
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  link.path = rest;
  std::size_t at = 0;
  // For "a=1&" the second round starts at the end of the text and yields an empty pair, whose
  // empty key is dropped below.
  while (at <= query.size() && !query.empty()) {
    auto end = query.find('&', at);
    std::string pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
    auto eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    // The first occurrence of a key wins: "action=start&action=pause" keeps "start". A key without
    // '=' is stored with an empty value.
    if (!key.empty() && !link.query.count(key))
      link.query[key] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1), true);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return link;
}

// Tells an absent key (nullopt) from one that is present but empty, which matters for eventId
// below, where presence alone counts.
std::optional<std::string> queryValue(const RecordingLink& link, const std::string& key) {
  auto it = link.query.find(key);
  if (it == link.query.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Matches the text anywhere in the path, so deeper paths such as "/home/recording/x" count too.
// Query and fragment are already cut off and cannot cause a match.
bool isRecordingLink(const std::string& url) { return splitLink(url).path.find("/home/recording") != std::string::npos; }

// The URL is taken by value because the coroutine may outlive the caller's string; the container
// is a reference and must stay alive until the future completes.
Future<void> handleRecordingLink(ProviderContainer& container, std::string url) {
  const RecordingLink link = splitLink(url);
  const auto action = queryValue(link, "action");
  // The microphone first, as the Record button asks for it: a user never asked gets the device's
  // prompt; a refusal ends the link here, with no navigation.
  bool granted = false;
  // An exception here leaves granted false, so it ends the link just as a refusal does, but is
  // reported.
  try {
    auto asking = container.read(microphoneAccessProvider)();
    granted = co_await asking;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "handleRecordingDeeplink.microphone");
  }
  if (!granted) co_return;
  try {
    const bool pauseEnabled = container.read(recordingFlagsProvider)().pauseEnabled;
    auto& controller = container.read(recordingControllerProvider.notifier());
    auto initialising = container.read(recordingControllerProvider.future());
    // Without this wait the status could be read before the controller has finished its setup.
    co_await initialising;
    auto now = controller.currentState();
    // No state counts as initial, which lets a start go ahead.
    const auto status = now ? now->status : RecordingStatus::initial;
    auto start = [&]() -> Future<bool> {
      return controller.startRecording("deeplink", queryValue(link, "eventId").has_value(), queryValue(link, "noteTitle"));
    };
    // A paused recording is resumed rather than replaced, and one already running is left alone.
    if (action == "start") {
      if (status == RecordingStatus::paused) {
        auto toggling = controller.togglePauseRecording("deeplink");
        co_await toggling;
      } else if (status != RecordingStatus::recording) {
        auto starting = start();
        // A start that answers false is raised as an exception, so it shares the reporting and the
        // error message of the catch block.
        if (!co_await starting) throw std::runtime_error("The recording did not start");
      }
    } else if (action == "pause" || action == "resume") {
      // With the flag off both actions are ignored, yet the screen is still opened below.
      if (pauseEnabled) {
        if (status == RecordingStatus::recording || status == RecordingStatus::paused) {
          auto toggling = controller.togglePauseRecording("deeplink");
          co_await toggling;
        } else {
          auto starting = start();
          if (!co_await starting) throw std::runtime_error("The recording did not start");
        }
      }
    } else if (action) {
      // An unknown action is only logged; like a link with no action, it still leads to the
      // screen.
      devLog("Unknown recording action: " + *action, "DeepLink");
    }
    auto navigation = container.read(rootNavigationProvider);
    auto current = navigation->currentPath();
    // Checked so that a second copy of the screen is not opened over the one in view.
    if (!current || current->find("/home/recording") == std::string::npos) container.read(recordingDialogsProvider)->openRecordingScreen();
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "handleRecordingDeeplink");
    // The English text is the fallback for when the localised messages are null or their lookup
    // throws; the inner try keeps such a failure from costing the user the message.
    std::string message = "Recording can't start because your microphone is being used elsewhere.";
    try {
      if (auto messages = container.read(recordingMessagesProvider)()) message = messages->recordingCantStartMicInUse();
    } catch (...) {
    }
    container.read(recordingFeedbackProvider)->showError(message);
  }
}

}  // namespace tess::app::recording
