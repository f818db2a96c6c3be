#pragma once
// The recording's neighbours bound for the running app: the stopped recording becomes a note
// through the upload pipeline, the note-limit pre-check, and the live transcript over the back
// end's streaming services and the host's audio tap; the Live Activity, the widget data, the
// recording's notifications, the keep-awake switch and the battery over the device's channels.
#include <memory>
#include <string>
#include <vector>

#include "tess/state/provider.hpp"

namespace boost::asio {
class io_context;
}
namespace tess::cloud {
class Functions;
}

namespace tess::app::recording {

struct RecordingWiringServices {
  std::shared_ptr<cloud::Functions> functions;  // the streaming-session callables
  boost::asio::io_context* io = nullptr;        // the app's loop (the transcript's web sockets)
  std::string backendUrl;                       // the streaming services' host
};

std::vector<Override> recordingWiringOverrides(RecordingWiringServices services);

}  // namespace tess::app::recording
