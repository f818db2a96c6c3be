#pragma once
// The live transcript's platform ends: the host's audio tap over its channels and the two
// streaming callables over the cloud SDK's callable client.
#include "tess/app/features/recording/live_transcript/live_transcript_service.hpp"

namespace tess::cloud {
class Functions;
}
namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app::recording {

// "com.velmoro/live_pcm_tap" and its stream "com.velmoro/live_pcm_tap/stream" (events are JSON
// binary values holding PCM s16le, 16 kHz, mono; other events are ignored).
std::shared_ptr<LivePcmTap> makeChannelLivePcmTap(ui::BinaryMessenger* messenger = nullptr);

// "initStreamingSession" and "mintStreamingToken" with exactly the arguments the services expect.
std::shared_ptr<LiveTranscriptSessionRepository> makeCallableSessionRepository(std::shared_ptr<cloud::Functions> functions);

}  // namespace tess::app::recording

namespace boost::asio {
class io_context;
}

namespace tess::app::recording {

// Web sockets over plain TCP to the services' host (the local back end: "http://127.0.0.1:PORT"),
// run on `io` (the app's loop).
std::shared_ptr<LiveTranscriptConnector> makeLiveTranscriptConnector(boost::asio::io_context& io,
                                                                     const std::string& serviceUrl);

}  // namespace tess::app::recording
