/*
 * Builds the provider overrides that connect the live transcript to the recording and adds those
 * for note creation and the device services. One private controller provider is captured by two
 * overrides, so the toggle and the panel's view work on the same controller. Commands go from the
 * recording through the toggle to the controller; controller changes invalidate the view, which is
 * then copied afresh from the controller's state. Status changes travel the other way, through a
 * listener that the view installs. The controller's environment reads flags, consent, locale and
 * recording state at the moment of use, so a change in them does not rebuild the controller.
 */
#include "tess/app/features/recording/wiring/recording_wiring.hpp"

#include <nlohmann/json.hpp>

#include "recording_wiring_parts.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/recording/live_transcript/live_transcript_adapters.hpp"
#include "tess/app/features/recording/live_transcript/live_transcript_controller.hpp"
#include "tess/app/features/recording/live_transcript/live_transcript_service.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_state.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::recording {

namespace {

// The streaming services are shared with their own callbacks; the controller owns one at a time.
class OwnedService final : public LiveTranscriptService {
 public:
  // The inner service must not be null, since each call is forwarded without a check. Destroying
  // this wrapper drops one reference and does not call stop(), so a callback that still holds the
  // service keeps it alive.
  explicit OwnedService(std::shared_ptr<LiveTranscriptService> inner) : inner_(std::move(inner)) {}
  Future<void> start(std::string hint, bool startPaused) override { return inner_->start(std::move(hint), startPaused); }
  Future<void> stop() override { return inner_->stop(); }
  Future<void> pause() override { return inner_->pause(); }
  Future<void> resume() override { return inner_->resume(); }
  Future<void> stopFuture() const override { return inner_->stopFuture(); }

 private:
  std::shared_ptr<LiveTranscriptService> inner_;
};

// There is no default case, so a compiler can warn when a status is added without a mapping. The
// initial status leaves the switch and shares the final return with any value outside the
// enumerators.
RecordingStatusSeen seen(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::recording: return RecordingStatusSeen::recording;
    case RecordingStatus::paused: return RecordingStatusSeen::paused;
    case RecordingStatus::stopped: return RecordingStatusSeen::stopped;
    case RecordingStatus::initial: break;
  }
  return RecordingStatusSeen::initial;
}

// Keys are compared whole. A key that matches none of the four, including an empty one, gets the
// text for an unknown error, so the caller has a message for whatever key it passes.
std::string liveTranscriptMessage(const AppLocalizations& l, const std::string& key) {
  if (key == "recording_live_transcript_error_rate_limited") return l.recording_live_transcript_error_rate_limited();
  if (key == "recording_live_transcript_error_disabled") return l.recording_live_transcript_error_disabled();
  if (key == "recording_live_transcript_error_connection_lost") return l.recording_live_transcript_error_connection_lost();
  if (key == "recording_live_transcript_error_reconnect_exhausted") {
    return l.recording_live_transcript_error_reconnect_exhausted();
  }
  return l.recording_live_transcript_error_unknown();
}

// The controller's toggle as the recording drives it.
class ControllerToggle final : public LiveTranscriptToggle {
 public:
  explicit ControllerToggle(std::shared_ptr<LiveTranscriptController> c) : c_(std::move(c)) {}
  Future<void> enable() override { return c_->enable(); }
  Future<void> disable() override { return c_->disable(); }
  Future<void> stopForRecordingEnd() override { return c_->stopForRecordingEnd(); }
  // The controller clears the failure synchronously, so the returned future is already complete;
  // it exists to fit the toggle's interface.
  Future<void> clearFailure() override {
    c_->clearFailure();
    return Future<void>::value();
  }

 private:
  std::shared_ptr<LiveTranscriptController> c_;
};

// Copies the controller's state by value, so the view stays as it was when the controller moves
// on. An absent failure reason becomes an empty string, which readers of the view cannot tell from
// a reason that is itself empty.
LiveTranscriptView viewOf(const LiveTranscriptController& c) {
  const LiveTranscriptState& s = c.state();
  LiveTranscriptView v;
  v.featureSupported = c.isFeatureSupported();
  v.enabled = s.enabled;
  for (const auto& f : s.finals) v.finals.push_back({f.text, f.speaker, f.start});
  v.partial = s.partial;
  v.partialSpeaker = s.partialSpeaker;
  v.reconnecting = s.reconnecting;
  v.failureReason = s.failureReason.value_or("");
  return v;
}

}  // namespace

// services.io must be set, as it is dereferenced here at once. The session repository and the
// connector are made once per call and shared by all the services the controller asks for later.
std::vector<Override> recordingWiringOverrides(RecordingWiringServices services) {
  auto sessions = makeCallableSessionRepository(services.functions);
  auto connector = makeLiveTranscriptConnector(*services.io, services.backendUrl);

  // Built without watching the recording (the recording reads the toggle): the recording's
  // state is read at each use, and its changes reach the controller through the view below.
  auto controllerProvider = std::make_shared<Provider<std::shared_ptr<LiveTranscriptController>>>(
      [sessions, connector](Ref& ref) {
        // The callbacks below capture ref by copy because they run long after this build function
        // and its reference parameter are gone.
        LiveTranscriptEnvironment env;
        // The provider yields a reader function, and calling it here gives the flag's value at the
        // time of the question.
        env.flagEnabled = [ref]() mutable { return ref.read(recordingFlagsProvider)().liveTranscriptEnabled; };
        env.providerFlag = [ref]() mutable -> std::optional<std::string> {
          // Every variant but the first named one falls to the second name, so this callback does
          // not return an empty optional.
          return std::string(readFlag(ref, AppFlags::liveTranscriptProvider) == ::tess::app::LiveTranscriptProviderVariant::soniox
                                 ? "soniox"
                                 : "deepgram");
        };
        env.hasStoredConsent = [ref]() mutable { return ref.read(recordingConsentProvider)->hasStoredConsent(); };
        env.interfaceLocale = [ref]() mutable { return ref.read(localeNotifierProvider).appLocale.toString(); };
        env.recording = [ref]() mutable -> std::optional<RecordingSnapshot> {
          auto value = ref.read(recordingControllerProvider);
          // Without a value from the recording controller there is no snapshot, which differs from
          // a snapshot whose status is initial.
          if (!value.valueOrNull()) return std::nullopt;
          const RecordingState& s = *value.valueOrNull();
          return RecordingSnapshot{seen(s.status), std::chrono::duration_cast<Millis>(s.elapsedTime),
                                   s.outputLanguageCode};
        };
        env.makeService = [sessions, connector](recording::LiveTranscriptProviderVariant variant,
                                                LiveTranscriptCallbacks callbacks) -> std::unique_ptr<LiveTranscriptService> {
          // Each service gets a PCM tap of its own, while the sessions and the connector are
          // shared with the services before and after it.
          LiveTranscriptServiceDeps deps{sessions, connector, makeChannelLivePcmTap(),
                                         [](const std::string& line) { devLog(line, "LiveTranscript"); }};
          if (variant == recording::LiveTranscriptProviderVariant::soniox) {
            return std::make_unique<OwnedService>(SonioxLiveTranscriptService::create(deps, std::move(callbacks)));
          }
          return std::make_unique<OwnedService>(DeepgramLiveTranscriptService::create(deps, std::move(callbacks)));
        };
        // The event takes ordered JSON, so the parameters are converted through text. Keys arrive
        // in the sorted order of the plain JSON type, not in the order they were added. The
        // logging future is ignored, so the transcript does not wait for it.
        env.logEvent = [ref](const std::string& name, const nlohmann::json& params) mutable {
          auto ordered = nlohmann::ordered_json::parse(params.dump());
          ref.read(loggingServiceProvider)->logEvent(LoggingEvent(name, ordered)).ignore();
        };
        env.message = [ref](const char* key) mutable {
          return liveTranscriptMessage(*ref.read(recordingMessagesProvider)(), key);
        };
        env.diagnosticLog = [](const std::string& line) { devLog(line, "LiveTranscript"); };
        return std::make_shared<LiveTranscriptController>(std::move(env));
      },
      ProviderOptions{.name = "liveTranscriptControllerProvider"});

  std::vector<Override> overrides = noteCreationOverrides();
  // The loop keeps the returned temporary vector alive until it ends, which makes moving its
  // elements out valid.
  for (auto& o : deviceServiceOverrides()) overrides.push_back(std::move(o));
  overrides.push_back(liveTranscriptToggleProvider.overrideWith(
      [controllerProvider](Ref& ref) -> std::shared_ptr<LiveTranscriptToggle> {
        // Watching, unlike the reads in the environment, replaces the toggle when the controller
        // is rebuilt, so it does not go on driving the old one.
        return std::make_shared<ControllerToggle>(ref.watch(*controllerProvider));
      }));
  // The panel's view: rebuilt at each change of the controller; it also carries the recording's
  // status changes to the controller (pause, resume, stop).
  overrides.push_back(liveTranscriptViewProvider.overrideWith([controllerProvider](Ref& ref) {
    auto controller = ref.watch(*controllerProvider);
    controller->setOnChange([ref](const LiveTranscriptState&) { ref.invalidateSelf(); });
    // Starts from the recording's present status, because this view is also rebuilt in the middle
    // of a recording. If that happens while paused, the next change is reported as paused to
    // recording, not as initial to recording.
    auto last = std::make_shared<RecordingStatusSeen>(RecordingStatusSeen::initial);
    if (auto now = ref.read(recordingControllerProvider); now.valueOrNull()) *last = seen(now.valueOrNull()->status);
    LiveTranscriptView view = viewOf(*controller);
    // Whether the toggle is offered depends on the stored consent too, which is given at the end of
    // a recording (or elsewhere) without the controller changing: each change of the recording's
    // status looks again, so the next recording offers the toggle without a restart.
    const bool supported = view.featureSupported;
    // Listening, not watching, keeps updates that leave the status alone, such as a new elapsed
    // time, from rebuilding the view.
    ref.listen(recordingControllerProvider,
               [ref, controller, last, supported](const AsyncValue<RecordingState>*, const AsyncValue<RecordingState>& next) mutable {
                 // A state without a value leaves the last status untouched, so a gap between two
                 // equal statuses is not reported as a change.
                 if (!next.valueOrNull()) return;
                 RecordingStatusSeen status = seen(next.valueOrNull()->status);
                 if (status == *last) return;
                 // The new status is stored before the controller is told. If that call leads back
                 // into this listener with the same status, the comparison above ends it.
                 RecordingStatusSeen previous = std::exchange(*last, status);
                 controller->recordingStatusChanged(previous, status);
                 // Support is asked for after the controller has handled the change and compared
                 // with the value at build time. A difference rebuilds the view, and the new
                 // listener then compares against the new value.
                 if (controller->isFeatureSupported() != supported) ref.invalidateSelf();
               });
    return view;
  }));
  return overrides;
}

}  // namespace tess::app::recording
