#pragma once
// The back end's live speech-to-text: the callables "initStreamingSession" and "mintStreamingToken"
// and one WebSocket endpoint per streaming service, each speaking that service's messages
// ("/v1/listen" for "deepgram", "/transcribe-websocket" for "soniox"). The words come from a
// StreamingRecognizer made per connection, which runs on the recognition threads, never on the
// server's request threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend {

class Server;

struct RecognizedWord {
  std::string text;
  double start = 0;  // seconds from the start of the connection's audio
  double end = 0;
  double confidence = 1;
};

// What the recogniser heard: the words of the utterance in progress (partial), or a finished one.
struct Recognition {
  std::vector<RecognizedWord> words;
  bool final = false;
  // Whose voice it is (0 for the first voice of the stream), set by the stream from its audio: a
  // finished utterance always has one; one in progress only once it sounds like a voice heard.
  std::optional<int> speaker;
};

// One connection's recogniser: 16 kHz mono 16-bit samples in, recognitions out.
class StreamingRecognizer {
 public:
  virtual ~StreamingRecognizer() = default;
  // Takes more audio; answers a changed partial and any utterance that ended in it.
  virtual std::vector<Recognition> feed(std::span<const std::int16_t> samples) = 0;
  // Ends the utterance in progress: its words as one final recognition (none when nothing was heard).
  virtual std::vector<Recognition> finalize() = 0;
};

// Thrown by a recogniser factory when the memory for another recogniser is not there (its program
// cannot start, or cannot allocate its decoder): the stream is refused as the server being full,
// not failed as a fault (Deepgram's close 1013, Soniox's error 503).
struct RecognizerUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes a recogniser for a language code ("en"); nothing when the language is not served.
// Making it may throw RecognizerUnavailable.
using RecognizerFactory = std::function<std::unique_ptr<StreamingRecognizer>(const std::string& language)>;

struct StreamingSpeechOptions {
  RecognizerFactory recognizers;
  // Languages the factory serves (others are refused with "failed-precondition").
  std::vector<std::string> languages = {"en"};
  // Sessions a user may open per minute before "resource-exhausted".
  int sessionsPerMinute = 20;
  std::chrono::seconds tokenLifetime{60};
  // A connection that receives neither audio nor a keep-alive for this long is closed; a
  // keep-alive holds a stream open without audio (a paused recording sends one every 8 s).
  std::chrono::seconds idleTimeout{10};
  // A stream holds a recogniser and one of the few places, so what it may hold them for is counted
  // by the audio it really sends: its time open beyond the sound it sent (counted by samples, in
  // 20 ms frames that hold sound: digital silence, a constant level or dither of a step or two is
  // none) may reach this much (a pause, a slow link), then the stream is closed, keep-alives or
  // not. Two bytes every 2 s count as no audio at all, and nor do zeros at the real rate.
  std::chrono::seconds audioTimeout{std::chrono::minutes(5)};
  // A stream's longest life; past it the stream is closed (a client may open another).
  std::chrono::seconds maxStreamLife{std::chrono::hours(4)};
  // Once the server closes a stream, the client has this long to answer the close, then the
  // connection is dropped. The stream's place is given back as the close starts.
  std::chrono::seconds closeTimeout{5};
  // Streams open at once, over all users and per user; each holds a recogniser; more are refused.
  // Guest accounts cost nothing, so guests together hold at most maxGuestStreams; and the last
  // place goes only to a signed-in user who holds no stream, so accounts that each hold what they
  // may (signed-in accounts are cheap too) never keep out a user who has none.
  int maxStreams = 4;
  int maxStreamsPerUser = 2;
  int maxGuestStreams = 3;
  // Whether an account is a guest's (the server's answer by default).
  std::function<bool(const std::string& uid)> isGuest;
  // Credentials of one session minted and not yet spent (nor expired); more are refused.
  int maxCredentialsPerSession = 5;
  // Sessions kept per user; opening another forgets the one used longest ago.
  int maxSessionsPerUser = 8;
  // An utterance that goes on this long without a pause is ended as if the speaker had paused.
  std::chrono::seconds maxUtterance{30};
  // Audio received but not yet recognised; past it the socket stops reading until it catches up.
  std::chrono::seconds maxPendingAudio{10};
};

// Registers the callables and both endpoints on `server`. The state lives as long as the server.
void registerStreamingSpeech(Server& server, StreamingSpeechOptions options);

}  // namespace tess::backend
