#include "tess/app/features/recording/live_transcript/live_transcript_service.hpp"

#include <tess/runtime/event_loop.hpp>

#include <nlohmann/json.hpp>

namespace tess::app::recording {

using json = nlohmann::json;

// ---- LiveTranscriptSocket --------------------------------------------------------------------

LiveTranscriptSocket::LiveTranscriptSocket(std::shared_ptr<LiveTranscriptWebSocket> ws,
                                           std::function<void(std::optional<int>, std::optional<std::string>)> onClosed,
                                           std::function<void(const std::string&)> onMessage)
    : ws_(std::move(ws)), onClosed_(std::move(onClosed)), onMessage_(std::move(onMessage)) {}

void LiveTranscriptSocket::attach() {
  std::weak_ptr<LiveTranscriptSocket> weak = shared_from_this();
  ws_->onText = [weak](const std::string& text) {
    if (auto self = weak.lock(); self && self->onMessage_) self->onMessage_(text);
  };
  ws_->onClosed = [weak](std::optional<int> code, std::optional<std::string> reason) {
    auto self = weak.lock();
    if (!self || self->closedByServer_) return;
    self->closedByServer_ = true;
    self->keepalive_.cancel();
    if (self->drained_) self->drained_->complete();
    if (self->onClosed_) self->onClosed_(code, reason);
  };
}

void LiveTranscriptSocket::send(const std::string& text) {
  if (!closing_) ws_->sendText(text);
}

void LiveTranscriptSocket::send(const std::vector<std::uint8_t>& bytes) {
  if (!closing_) ws_->sendBinary(bytes);
}

void LiveTranscriptSocket::startKeepalive(const std::string& text) {
  keepalive_.cancel();
  std::weak_ptr<LiveTranscriptSocket> weak = shared_from_this();
  keepalive_ = Timer::periodic(std::chrono::seconds(8), [weak, text](Timer&) {
    if (auto self = weak.lock()) self->send(text);
  });
}

Future<void> LiveTranscriptSocket::close(std::vector<std::string> endOfStream, Duration drainTimeout) {
  if (closing_) co_return;
  auto self = shared_from_this();
  // An empty frame is an empty binary frame (Soniox's end of audio).
  for (const std::string& frame : endOfStream) {
    if (frame.empty()) ws_->sendBinary({});
    else ws_->sendText(frame);
  }
  closing_ = true;
  keepalive_.cancel();
  if (!endOfStream.empty() && !closedByServer_) {
    drained_.emplace();
    Future<void> drained = drained_->future();
    bool timedOut = false;
    try {
      co_await drained.timeout(drainTimeout);
    } catch (const TimeoutException&) {
      timedOut = true;
    }
    if (timedOut) {
      ws_->onText = nullptr;
      ws_->onClosed = nullptr;
      ws_->close();
      // The service writes it to its diagnostic log.
      throw TimeoutException("[LiveTranscript] close drain timed out", drainTimeout);
    }
  }
  ws_->onText = nullptr;
  ws_->onClosed = nullptr;
  ws_->close();
}

// ---- The common service ----------------------------------------------------------------------

StreamingLiveTranscriptService::StreamingLiveTranscriptService(LiveTranscriptServiceDeps deps,
                                                               LiveTranscriptCallbacks callbacks)
    : deps_(std::move(deps)), callbacks_(std::move(callbacks)) {}

void StreamingLiveTranscriptService::logLine(const std::string& line) const {
  if (deps_.diagnosticLog) deps_.diagnosticLog(line);
}

Future<void> StreamingLiveTranscriptService::stopFuture() const {
  return stopFuture_ ? *stopFuture_ : Future<void>::value();
}

Future<void> StreamingLiveTranscriptService::start(std::string hint, bool startPaused) {
  if (!stopped_) co_return;
  auto self = shared_from_this();
  stopped_ = false;
  paused_ = startPaused;
  tapStarted_ = false;
  stopFuture_.reset();
  budget_.reset();
  reopenOnResume_.reset();
  const int generation = ++generation_;
  logLine(std::string("[LiveTranscript] starting ") + providerName() + " (" + hint + ")");
  std::exception_ptr failed;
  try {
    const std::string provider = providerName();
    Future<std::string> init = deps_.sessions->initSession(hint, provider);
    const std::string sessionId = co_await init;
    if (generation != generation_) co_return;
    Future<void> connecting = connect(generation, sessionId, hint);
    co_await connecting;
    if (generation == generation_ && !paused_) co_await startTap();
  } catch (...) {
    failed = std::current_exception();
  }
  if (!failed) co_return;
  stopped_ = true;
  tearDown(false).ignore();
  deps_.tap->stop().ignore();
  try {
    std::rethrow_exception(failed);
  } catch (const std::exception& e) {
    logLine(std::string("[LiveTranscript] start failed: ") + e.what() + "\n");
  } catch (...) {
  }
  std::rethrow_exception(failed);
}

Future<void> StreamingLiveTranscriptService::startTap() {
  if (!tapWired_) {
    tapWired_ = true;
    std::weak_ptr<StreamingLiveTranscriptService> weak = shared_from_this();
    deps_.tap->onChunk = [weak](const std::vector<std::uint8_t>& chunk) {
      if (auto self = weak.lock()) self->onChunk(chunk);
    };
    deps_.tap->onError = [weak](std::exception_ptr e) {
      if (auto self = weak.lock()) self->endWithFailure(liveTranscriptFailureFromError(e));
    };
  }
  co_await deps_.tap->start();
  tapStarted_ = true;
  armWatchdog();
}

Future<void> StreamingLiveTranscriptService::connect(int generation, std::string sessionId, std::string hint) {
  auto self = shared_from_this();
  const std::string key = replyKey();
  Future<std::string> minting = deps_.sessions->mintCredential(key, sessionId).timeout(std::chrono::seconds(15));
  const std::string credential = co_await minting;
  if (generation != generation_) co_return;
  streamOffset_ = callbacks_.getRecordingElapsedTime();
  Future<std::shared_ptr<LiveTranscriptWebSocket>> opening = openSocket(credential, hint).timeout(std::chrono::seconds(15));
  std::shared_ptr<LiveTranscriptWebSocket> ws = co_await opening;
  if (generation != generation_) {
    ws->close();
    co_return;
  }
  // The drop handler, bound to this socket, session and hint; a socket no longer current is ignored.
  auto holder = std::make_shared<std::weak_ptr<LiveTranscriptSocket>>();
  auto weakSelf = std::weak_ptr<StreamingLiveTranscriptService>(self);
  auto socket = std::make_shared<LiveTranscriptSocket>(
      ws,
      [weakSelf, holder, sessionId, hint](std::optional<int> code, std::optional<std::string> reason) {
        auto s = weakSelf.lock();
        auto me = holder->lock();
        if (!s || !me || s->socket_ != me) return;
        s->socket_.reset();
        s->dropped(code, reason, sessionId, hint);
      },
      [weakSelf](const std::string& text) {
        if (auto s = weakSelf.lock()) s->handleMessage(text);
      });
  *holder = socket;
  socket->attach();
  socket_ = socket;
  sessionId_ = sessionId;
  hint_ = hint;
  if (confirmOnOpen()) markStreamConfirmed();
  socket->startKeepalive(keepaliveFrame());
}

void StreamingLiveTranscriptService::markStreamConfirmed() {
  if (budget_.confirm(EventLoop::current().now()) && callbacks_.onConnected) callbacks_.onConnected();
}

void StreamingLiveTranscriptService::dropped(std::optional<int> code, std::optional<std::string> reason,
                                             std::string sessionId, std::string hint) {
  if (stopped_) return;
  // Paused, the recording sends no audio, and the service closes a stream that hears none: the
  // stream is opened again when the recording resumes, and no attempt is counted.
  if (paused_) {
    reopenOnResume_.emplace(std::move(sessionId), std::move(hint));
    return;
  }
  const std::optional<Duration> backoff = budget_.nextBackoff(EventLoop::current().now());
  if (!backoff) {
    endWithFailure({LiveTranscriptFailureCode::reconnectExhausted, "reconnect_exhausted",
                    std::to_string(budget_.attempts()) + " attempts; closed " +
                        (code ? std::to_string(*code) : "null") + " " + reason.value_or("null")});
    return;
  }
  if (callbacks_.onReconnecting) callbacks_.onReconnecting(budget_.attempts(), LiveTranscriptReconnectBudget::maxAttempts, *backoff);
  reconnectTimer_.cancel();
  const int generation = generation_;
  std::weak_ptr<StreamingLiveTranscriptService> weak = shared_from_this();
  reconnectTimer_ = Timer::run(*backoff, [weak, generation, sessionId, hint] {
    if (auto self = weak.lock()) self->reopen(generation, sessionId, hint);
  });
}

void StreamingLiveTranscriptService::reopen(int generation, std::string sessionId, std::string hint) {
  if (generation != generation_ || sessionId.empty() || hint.empty()) return;
  std::weak_ptr<StreamingLiveTranscriptService> weak = shared_from_this();
  connect(generation, sessionId, hint)
      .catchError([weak, sessionId, hint](std::exception_ptr e) {
        auto s = weak.lock();
        if (!s) return;
        s->dropped(std::nullopt, std::string("connect failed: ") + codeName(liveTranscriptFailureFromError(e).code),
                   sessionId, hint);
      })
      .ignore();
}

void StreamingLiveTranscriptService::rejectStream(const LiveTranscriptFailure& failure) {
  if (!budget_.confirmed()) return endWithFailure(failure);
  auto socket = std::move(socket_);
  socket_.reset();
  if (socket) socket->close().ignore();
  dropped(std::nullopt, failure.errorCode, sessionId_.value_or(""), hint_.value_or(""));
}

void StreamingLiveTranscriptService::endWithFailure(const LiveTranscriptFailure& failure) {
  if (stopped_) return;
  stopped_ = true;
  watchdog_.cancel();
  tearDown(false).ignore();
  stopFuture_ = deps_.tap->stop();
  if (callbacks_.onFailed) callbacks_.onFailed(failure);
}

Future<void> StreamingLiveTranscriptService::stop() {
  if (stopped_) co_return;
  auto self = shared_from_this();
  stopped_ = true;
  paused_ = false;
  watchdog_.cancel();
  stopFuture_ = deps_.tap->stop();
  try {
    co_await *stopFuture_;
  } catch (const std::exception& e) {
    logLine(std::string("[LiveTranscript] native stop error: ") + e.what());
  }
  co_await tearDown(true);
}

Future<void> StreamingLiveTranscriptService::tearDown(bool graceful) {
  auto self = shared_from_this();
  ++generation_;
  reconnectTimer_.cancel();
  reopenOnResume_.reset();
  auto socket = std::move(socket_);
  socket_.reset();
  if (socket) {
    // (Temporaries inside a co_await expression are kept out of it: GCC 12 destroys them twice.)
    std::vector<std::string> frames;
    if (graceful) frames = endOfStreamFrames();
    Future<void> closing = socket->close(std::move(frames), std::chrono::seconds(5));
    try {
      co_await closing;
    } catch (const std::exception& e) {
      logLine(e.what());
    }
  }
  afterTearDown();
}

Future<void> StreamingLiveTranscriptService::pause() {
  if (stopped_ || paused_) co_return;
  auto self = shared_from_this();
  paused_ = true;
  watchdog_.cancel();
  if (socket_) socket_->send(std::string(finalizeFrame()));
  try {
    co_await deps_.tap->pause();
  } catch (...) {
    endWithFailure(liveTranscriptFailureFromError(std::current_exception()));
  }
}

Future<void> StreamingLiveTranscriptService::resume() {
  if (stopped_ || !paused_) co_return;
  auto self = shared_from_this();
  try {
    if (tapStarted_) {
      co_await deps_.tap->resume();
      armWatchdog();
    } else {
      co_await startTap();
    }
    paused_ = false;
    if (auto closed = std::exchange(reopenOnResume_, std::nullopt); closed && !socket_ && !stopped_)
      reopen(generation_, closed->first, closed->second);
  } catch (...) {
    endWithFailure(liveTranscriptFailureFromError(std::current_exception()));
  }
}

void StreamingLiveTranscriptService::onChunk(const std::vector<std::uint8_t>& chunk) {
  if (paused_ || stopped_) return;
  armWatchdog();
  if (socket_) socket_->send(chunk);  // dropped while reconnecting
}

void StreamingLiveTranscriptService::armWatchdog() {
  watchdog_.cancel();
  std::weak_ptr<StreamingLiveTranscriptService> weak = shared_from_this();
  watchdog_ = Timer::run(std::chrono::seconds(10), [weak] {
    if (auto self = weak.lock())
      self->endWithFailure({LiveTranscriptFailureCode::unknown, "pcm_stalled", "no PCM chunk for 10s"});
  });
}

// ---- Deepgram --------------------------------------------------------------------------------

std::shared_ptr<DeepgramLiveTranscriptService> DeepgramLiveTranscriptService::create(LiveTranscriptServiceDeps deps,
                                                                                     LiveTranscriptCallbacks callbacks) {
  return std::shared_ptr<DeepgramLiveTranscriptService>(
      new DeepgramLiveTranscriptService(std::move(deps), std::move(callbacks)));
}

Future<std::shared_ptr<LiveTranscriptWebSocket>> DeepgramLiveTranscriptService::openSocket(std::string credential,
                                                                                          std::string hint) {
  return deps_.connector->connect(LiveTranscriptProviderVariant::deepgram, buildDeepgramListenUri(hint),
                                  {"bearer", credential});
}

void DeepgramLiveTranscriptService::handleMessage(const std::string& text) {
  DeepgramReading r = readDeepgramMessage(text, streamOffset_);
  if (r.final && callbacks_.onFinal) callbacks_.onFinal(*r.final);
  if (r.partial && callbacks_.onPartial) callbacks_.onPartial(r.partial->first, r.partial->second);
}

// ---- Soniox ----------------------------------------------------------------------------------

SonioxLiveTranscriptService::SonioxLiveTranscriptService(LiveTranscriptServiceDeps deps, LiveTranscriptCallbacks callbacks)
    : StreamingLiveTranscriptService(std::move(deps), std::move(callbacks)),
      aggregator_([this](const std::string& t, std::optional<int> s) { if (callbacks_.onPartial) callbacks_.onPartial(t, s); },
                  [this](const LiveTranscriptSegment& seg) { if (callbacks_.onFinal) callbacks_.onFinal(seg); }) {}

std::shared_ptr<SonioxLiveTranscriptService> SonioxLiveTranscriptService::create(LiveTranscriptServiceDeps deps,
                                                                                 LiveTranscriptCallbacks callbacks) {
  return std::shared_ptr<SonioxLiveTranscriptService>(new SonioxLiveTranscriptService(std::move(deps), std::move(callbacks)));
}

Future<std::shared_ptr<LiveTranscriptWebSocket>> SonioxLiveTranscriptService::openSocket(std::string credential,
                                                                                        std::string hint) {
  auto self = shared_from_this();
  const std::string path = "/transcribe-websocket";
  const std::vector<std::string> protocols;
  Future<std::shared_ptr<LiveTranscriptWebSocket>> opening =
      deps_.connector->connect(LiveTranscriptProviderVariant::soniox, path, protocols);
  std::shared_ptr<LiveTranscriptWebSocket> ws = co_await opening;
  aggregator_.setOffset(streamOffset_);
  ws->sendText(sonioxConfigurationFrame(credential, hint));
  co_return ws;
}

void SonioxLiveTranscriptService::handleMessage(const std::string& text) {
  const json m = json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  if (!m.contains("error_code") && !m.contains("error_message")) {
    markStreamConfirmed();
    if (auto t = m.find("tokens"); t != m.end() && t->is_array() && !t->empty()) {
      std::vector<SonioxToken> tokens;
      for (const json& j : *t) tokens.push_back(SonioxToken::fromJson(j));
      aggregator_.addTokens(tokens);
    }
    return;
  }
  const json code = m.value("error_code", json()), message = m.value("error_message", json());
  const std::string codeText = code.is_null() ? "null" : (code.is_string() ? code.get<std::string>() : code.dump());
  const std::optional<std::string> messageText =
      message.is_null() ? std::nullopt : std::optional<std::string>(message.is_string() ? message.get<std::string>() : message.dump());
  if (deps_.diagnosticLog) deps_.diagnosticLog("[LiveTranscript] soniox error " + codeText + " " + messageText.value_or("null"));
  rejectStream({LiveTranscriptFailureCode::unknown, "soniox_" + codeText, messageText});
}

}  // namespace tess::app::recording
