#include "tess/app/features/recording/live_transcript/live_transcript_controller.hpp"

#include "tess/app/features/recording/live_transcript/streaming_protocols.hpp"

#include "tess/app/core/logging/events/live_transcript_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"

#include <tess/cloud/cloud_error.hpp>
#include <tess/runtime/errors.hpp>
#include <tess/toolkit/channels.hpp>

#include <system_error>

namespace tess::app::recording {

using json = nlohmann::json;

namespace {
// Hands an event its builder made to the environment's sink.
void send(const LiveTranscriptEnvironment& env, const LoggingEvent& event) {
  if (env.logEvent) env.logEvent(event.name(), json(event.parametersOrEmpty()));
}
}  // namespace

LiveTranscriptFailure liveTranscriptFailureFromError(std::exception_ptr error) {
  using Code = LiveTranscriptFailureCode;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::FunctionsException& e) {
    const std::string& c = e.code();
    if (c == "resource-exhausted") return {Code::rateLimited, c, std::nullopt};
    if (c == "failed-precondition") return {Code::disabled, c, std::nullopt};
    if (c == "unavailable" || c == "deadline-exceeded" || c == "cancelled") return {Code::connectionLost, c, std::nullopt};
    return {Code::unknown, c, e.message()};
  } catch (const ui::PlatformException& e) {
    return {Code::unknown, e.code, e.message};
  } catch (const cloud::HttpException&) {
    return {Code::connectionLost, std::nullopt, std::nullopt};
  } catch (const TimeoutException&) {
    return {Code::connectionLost, std::nullopt, std::nullopt};
  } catch (const std::system_error&) {  // sockets, TLS and web-socket failures
    return {Code::connectionLost, std::nullopt, std::nullopt};
  } catch (const std::exception& e) {
    return {Code::unknown, std::nullopt, std::string(e.what())};
  } catch (...) {
    return {Code::unknown, std::nullopt, std::string("unknown error")};
  }
}

LiveTranscriptController::LiveTranscriptController(LiveTranscriptEnvironment env) : env_(std::move(env)) {}

bool LiveTranscriptController::isFeatureSupported() const {
  return env_.flagEnabled() && env_.hasStoredConsent();
}

void LiveTranscriptController::setState(LiveTranscriptState next) {
  if (next == state_) return;
  state_ = std::move(next);
  if (onChange_) onChange_(state_);
}

void LiveTranscriptController::recordingStatusChanged(RecordingStatusSeen previous, RecordingStatusSeen next) {
  if (!service_ || !state_.enabled || previous == next) return;
  if (next == RecordingStatusSeen::paused) {
    service_->pause().ignore();
    send(env_, LiveTranscriptEvents::paused());
  } else if (next == RecordingStatusSeen::recording && previous == RecordingStatusSeen::paused) {
    service_->resume().ignore();
    send(env_, LiveTranscriptEvents::resumed());
  }
}

LiveTranscriptCallbacks LiveTranscriptController::callbacks() {
  std::weak_ptr<LiveTranscriptController> weak = weak_from_this();
  LiveTranscriptCallbacks c;
  c.getRecordingElapsedTime = [weak]() -> Millis {
    auto self = weak.lock();
    if (!self) return Millis(0);
    auto rec = self->env_.recording();
    return rec ? rec->elapsed : Millis(0);
  };
  c.onPartial = [weak](const std::string& text, std::optional<int> speaker) {
    auto self = weak.lock();
    if (!self || (text == self->state_.partial && speaker == self->state_.partialSpeaker)) return;
    auto next = self->state_;
    next.partial = text;
    next.partialSpeaker = speaker;
    self->setState(std::move(next));
  };
  c.onFinal = [weak](const LiveTranscriptSegment& segment) {
    auto self = weak.lock();
    if (!self) return;
    auto next = self->state_;
    next.finals.push_back(segment);
    next.partial.clear();
    next.partialSpeaker.reset();
    self->setState(std::move(next));
  };
  c.onConnected = [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto next = self->state_;
    next.reconnecting = false;
    next.reconnectAttempt = 0;
    self->setState(std::move(next));
    if (!self->sessionStart_) {
      self->sessionStart_ = self->env_.now();
      send(self->env_, LiveTranscriptEvents::sessionStarted(self->hint_));
    }
  };
  c.onReconnecting = [weak](int attempt, int maxAttempts, Duration backoff) {
    auto self = weak.lock();
    if (!self) return;
    auto next = self->state_;
    next.reconnecting = true;
    next.reconnectAttempt = attempt;
    next.maxReconnectAttempts = maxAttempts;
    self->setState(std::move(next));
    send(self->env_, LiveTranscriptEvents::reconnectAttempt(attempt, maxAttempts,
                                                            std::chrono::duration_cast<std::chrono::microseconds>(backoff)));
  };
  c.onFailed = [weak](const LiveTranscriptFailure& failure) {
    if (auto self = weak.lock()) self->fail(failure);
  };
  return c;
}

Future<void> LiveTranscriptController::enable() {
  if (state_.enabled || !isFeatureSupported()) co_return;
  auto self = shared_from_this();  // kept while the start runs
  const LiveTranscriptProviderVariant variant = providerVariantFromString(env_.providerFlag());
  const std::optional<RecordingSnapshot> recording = env_.recording();
  const std::string locale = env_.interfaceLocale();
  if (pendingStop_) {
    Future<void> previous = *pendingStop_;
    pendingStop_.reset();
    try {
      co_await previous;
    } catch (...) {
    }
  }
  setState(LiveTranscriptState{true, {}, "", std::nullopt, std::nullopt, false, 0, 0});
  hint_ = resolveLiveTranscriptLanguageHint(
      locale, recording ? recording->outputLanguageCode : std::nullopt,
      variant == LiveTranscriptProviderVariant::soniox ? sonioxLanguages() : deepgramLanguages());
  send(env_, LiveTranscriptEvents::toggleOn(hint_));
  std::shared_ptr<LiveTranscriptService> service = env_.makeService(variant, callbacks());
  service_ = service;
  const bool paused = recording && recording->status == RecordingStatusSeen::paused;
  std::exception_ptr failed;
  try {
    Future<void> starting = service->start(hint_, paused);
    co_await starting;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed && service_ == service) fail(liveTranscriptFailureFromError(failed));
}

Future<void> LiveTranscriptController::disable(LiveTranscriptEndReason reason) {
  if (!state_.enabled && !service_) co_return;
  auto self = shared_from_this();
  std::shared_ptr<LiveTranscriptService> service = std::move(service_);
  service_.reset();
  auto next = state_;
  next.enabled = false;
  next.partial.clear();
  next.partialSpeaker.reset();
  next.reconnecting = false;
  next.reconnectAttempt = 0;
  setState(std::move(next));
  send(env_, LiveTranscriptEvents::toggleOff(wireName(reason)));
  reportSessionEnd(reason);
  if (!service) co_return;
  Future<void> stopping = service->stop();
  pendingStop_ = service->stopFuture();
  try {
    co_await stopping;
  } catch (const std::exception& e) {
    if (env_.diagnosticLog) env_.diagnosticLog(std::string("[LiveTranscriptController] service.stop error: ") + e.what());
  }
}

Future<void> LiveTranscriptController::stopForRecordingEnd() {
  auto self = shared_from_this();
  Future<void> disabling = disable(LiveTranscriptEndReason::recordingEnd);
  co_await disabling;
  auto next = state_;
  next.finals.clear();
  next.partial.clear();
  next.partialSpeaker.reset();
  next.failureReason.reset();
  setState(std::move(next));
}

void LiveTranscriptController::clearFailure() {
  if (!state_.failureReason) return;
  auto next = state_;
  next.failureReason.reset();
  setState(std::move(next));
}

void LiveTranscriptController::fail(const LiveTranscriptFailure& failure) {
  const std::size_t finals = state_.finals.size();
  const bool hadSession = sessionStart_.has_value();
  if (service_) pendingStop_ = service_->stopFuture();
  service_.reset();
  auto next = state_;
  next.enabled = false;
  next.partial.clear();
  next.partialSpeaker.reset();
  next.failureReason = env_.message(messageKeyOf(failure.code));
  next.reconnecting = false;
  next.reconnectAttempt = 0;
  setState(std::move(next));
  send(env_, LiveTranscriptEvents::sessionFailed(categoryName(categoryOf(failure.code)),
                                                 failure.errorMessage.value_or(codeName(failure.code)), failure.errorCode));
  if (failure.code == LiveTranscriptFailureCode::reconnectExhausted)
    send(env_, LiveTranscriptEvents::reconnectGaveUp(state_.maxReconnectAttempts));
  if (hadSession) reportSessionEnd(LiveTranscriptEndReason::failure, finals);
}

void LiveTranscriptController::reportSessionEnd(LiveTranscriptEndReason reason, std::optional<std::size_t> finalCount) {
  if (!sessionStart_) return;
  send(env_, LiveTranscriptEvents::sessionEnded(std::chrono::duration_cast<std::chrono::microseconds>(env_.now() - *sessionStart_),
                                                static_cast<std::int64_t>(finalCount.value_or(state_.finals.size())),
                                                wireName(reason)));
  sessionStart_.reset();
}

}  // namespace tess::app::recording
