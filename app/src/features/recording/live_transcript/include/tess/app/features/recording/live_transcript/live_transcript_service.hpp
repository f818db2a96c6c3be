#pragma once
// One live-transcript session from the host's audio tap to a streaming speech service and back:
// session and credential from the back end, the web socket, keep-alives, reconnects within the
// budget, the chunk watchdog, and one terminal failure. The two services are the two kinds
// DeepgramLiveTranscriptService and SonioxLiveTranscriptService.
#include "tess/app/features/recording/live_transcript/live_transcript_controller.hpp"
#include "tess/app/features/recording/live_transcript/streaming_protocols.hpp"

#include <tess/runtime/timer.hpp>

#include <cstdint>

namespace tess::app::recording {

// An open web socket. Incoming frames and the close arrive through the two handlers.
class LiveTranscriptWebSocket {
 public:
  virtual ~LiveTranscriptWebSocket() = default;
  virtual void sendText(const std::string& text) = 0;
  virtual void sendBinary(const std::vector<std::uint8_t>& bytes) = 0;
  virtual void close() = 0;
  std::function<void(const std::string& text)> onText;
  std::function<void(std::optional<int> code, std::optional<std::string> reason)> onClosed;
};

// Opens web sockets to the streaming services (the endpoints are the deployment's configuration).
class LiveTranscriptConnector {
 public:
  virtual ~LiveTranscriptConnector() = default;
  // `path` is the path and query on the service's host; fails with the socket's error.
  virtual Future<std::shared_ptr<LiveTranscriptWebSocket>> connect(LiveTranscriptProviderVariant service,
                                                                   const std::string& path,
                                                                   const std::vector<std::string>& protocols) = 0;
};

// "initStreamingSession" and "mintStreamingToken" (callable-function errors keep their code).
class LiveTranscriptSessionRepository {
 public:
  virtual ~LiveTranscriptSessionRepository() = default;
  virtual Future<std::string> initSession(std::string hint, std::string provider) = 0;
  virtual Future<std::string> mintCredential(std::string replyKey, std::string sessionId) = 0;
};

// The host's audio tap ("com.velmoro/live_pcm_tap" and its stream).
class LivePcmTap {
 public:
  virtual ~LivePcmTap() = default;
  virtual Future<void> start() = 0;
  virtual Future<void> pause() = 0;
  virtual Future<void> resume() = 0;
  virtual Future<void> stop() = 0;
  std::function<void(const std::vector<std::uint8_t>& chunk)> onChunk;
  std::function<void(std::exception_ptr error)> onError;
};

// The socket wrapper: drops sends while closing, keeps the connection alive, drains on close.
class LiveTranscriptSocket : public std::enable_shared_from_this<LiveTranscriptSocket> {
 public:
  LiveTranscriptSocket(std::shared_ptr<LiveTranscriptWebSocket> ws,
                       std::function<void(std::optional<int>, std::optional<std::string>)> onClosed,
                       std::function<void(const std::string&)> onMessage);
  void attach();
  void send(const std::string& text);
  void send(const std::vector<std::uint8_t>& bytes);
  void startKeepalive(const std::string& text);
  Future<void> close(std::vector<std::string> endOfStream = {}, Duration drainTimeout = Duration::zero());
  bool closing() const { return closing_; }

 private:
  std::shared_ptr<LiveTranscriptWebSocket> ws_;
  std::function<void(std::optional<int>, std::optional<std::string>)> onClosed_;
  std::function<void(const std::string&)> onMessage_;
  Timer keepalive_;
  bool closing_ = false;
  bool closedByServer_ = false;
  std::optional<Completer<void>> drained_;
};

struct LiveTranscriptServiceDeps {
  std::shared_ptr<LiveTranscriptSessionRepository> sessions;
  std::shared_ptr<LiveTranscriptConnector> connector;
  std::shared_ptr<LivePcmTap> tap;
  std::function<void(const std::string&)> diagnosticLog;
};

class StreamingLiveTranscriptService : public LiveTranscriptService,
                                       public std::enable_shared_from_this<StreamingLiveTranscriptService> {
 public:
  Future<void> start(std::string languageHint, bool startPaused) override;
  Future<void> stop() override;
  Future<void> pause() override;
  Future<void> resume() override;
  Future<void> stopFuture() const override;

  void markStreamConfirmed();
  void rejectStream(const LiveTranscriptFailure& failure);

 protected:
  StreamingLiveTranscriptService(LiveTranscriptServiceDeps deps, LiveTranscriptCallbacks callbacks);
  virtual const char* providerName() const = 0;
  virtual const char* replyKey() const = 0;
  virtual Future<std::shared_ptr<LiveTranscriptWebSocket>> openSocket(std::string credential,
                                                                      std::string hint) = 0;
  virtual void handleMessage(const std::string& text) = 0;
  virtual const char* keepaliveFrame() const = 0;
  virtual const char* finalizeFrame() const = 0;
  virtual std::vector<std::string> endOfStreamFrames() const = 0;
  virtual bool confirmOnOpen() const = 0;
  virtual void afterTearDown() {}

  LiveTranscriptServiceDeps deps_;
  LiveTranscriptCallbacks callbacks_;
  Millis streamOffset_{0};
  std::shared_ptr<LiveTranscriptSocket> socket_;

 private:
  Future<void> connect(int generation, std::string sessionId, std::string hint);
  void dropped(std::optional<int> code, std::optional<std::string> reason, std::string sessionId, std::string hint);
  // Opens the stream of the session again (a failure to is a drop like any other).
  void reopen(int generation, std::string sessionId, std::string hint);
  void endWithFailure(const LiveTranscriptFailure& failure);
  Future<void> tearDown(bool graceful);
  Future<void> startTap();
  void armWatchdog();
  void onChunk(const std::vector<std::uint8_t>& chunk);
  void logLine(const std::string& line) const;

  LiveTranscriptReconnectBudget budget_;
  Timer reconnectTimer_;
  Timer watchdog_;
  int generation_ = 0;
  bool stopped_ = true;
  bool paused_ = false;
  bool tapStarted_ = false;
  bool tapWired_ = false;
  std::optional<Future<void>> stopFuture_;
  std::optional<std::string> sessionId_;
  std::optional<std::string> hint_;
  // A stream the service closed while the recording was paused (it closes a stream that hears no
  // audio): its session and hint, opened again on resume.
  std::optional<std::pair<std::string, std::string>> reopenOnResume_;
};

class DeepgramLiveTranscriptService final : public StreamingLiveTranscriptService {
 public:
  static std::shared_ptr<DeepgramLiveTranscriptService> create(LiveTranscriptServiceDeps deps, LiveTranscriptCallbacks callbacks);

 private:
  using StreamingLiveTranscriptService::StreamingLiveTranscriptService;
  const char* providerName() const override { return "deepgram"; }
  const char* replyKey() const override { return "access_token"; }
  Future<std::shared_ptr<LiveTranscriptWebSocket>> openSocket(std::string credential, std::string hint) override;
  void handleMessage(const std::string& text) override;
  const char* keepaliveFrame() const override { return R"({"type":"KeepAlive"})"; }
  const char* finalizeFrame() const override { return R"({"type":"Finalize"})"; }
  std::vector<std::string> endOfStreamFrames() const override { return {R"({"type":"CloseStream"})"}; }
  bool confirmOnOpen() const override { return true; }
};

class SonioxLiveTranscriptService final : public StreamingLiveTranscriptService {
 public:
  static std::shared_ptr<SonioxLiveTranscriptService> create(LiveTranscriptServiceDeps deps, LiveTranscriptCallbacks callbacks);

 private:
  SonioxLiveTranscriptService(LiveTranscriptServiceDeps deps, LiveTranscriptCallbacks callbacks);
  const char* providerName() const override { return "soniox"; }
  const char* replyKey() const override { return "api_key"; }
  Future<std::shared_ptr<LiveTranscriptWebSocket>> openSocket(std::string credential, std::string hint) override;
  void handleMessage(const std::string& text) override;
  const char* keepaliveFrame() const override { return R"({"type":"keepalive"})"; }
  const char* finalizeFrame() const override { return R"({"type":"finalize"})"; }
  std::vector<std::string> endOfStreamFrames() const override { return {finalizeFrame(), std::string()}; }
  bool confirmOnOpen() const override { return false; }
  void afterTearDown() override { aggregator_.drain(); }

  SonioxTokenAggregator aggregator_;
};

}  // namespace tess::app::recording
