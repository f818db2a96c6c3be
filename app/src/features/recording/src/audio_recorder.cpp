/*
 * Drives a native audio recorder over a method channel and turns its event stream into typed
 * recorder states. A random id made at construction goes out with each call and is matched against
 * incoming events, so several recorders can share the same two channels. The rest is a factory, a
 * provider that hands that factory out, and a check that sorts session activation failures from
 * other errors.
 */
#include "tess/app/features/recording/audio_recorder.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

using nlohmann::json;

namespace {

class ChannelAudioRecorder final : public AudioRecorder {
 public:
  explicit ChannelAudioRecorder(ui::BinaryMessenger* messenger)
      : channel_("tessivane/recorder", messenger), events_("tessivane/recorder/state", messenger),
        id_("rec_" + Uuid::v4()) {}

  Future<void> start(const RecordConfig& c, const std::string& path) override {
    json args{{"recorderId", id_},        {"path", path},           {"encoder", c.encoder},
              {"bitRate", c.bitRate},     {"sampleRate", c.sampleRate}, {"numChannels", c.numChannels},
              {"autoGain", c.autoGain},   {"echoCancel", c.echoCancel}, {"noiseSuppress", c.noiseSuppress},
              {"manageSession", c.manageSession}};
    return channel_.invokeMethod("start", args).then([](const json&) {});
  }
  Future<std::optional<std::string>> stop() override { return channel_.invoke<std::string>("stop", idArgs()); }
  Future<void> pause() override { return channel_.invokeMethod("pause", idArgs()).then([](const json&) {}); }
  Future<void> resume() override { return channel_.invokeMethod("resume", idArgs()).then([](const json&) {}); }
  Future<bool> isPaused() override {
    return channel_.invokeMethod("isPaused", idArgs()).then([](const json& r) { return r.is_boolean() && r.get<bool>(); });
  }
  Future<void> cancel() override { return channel_.invokeMethod("cancel", idArgs()).then([](const json&) {}); }
  // A reply that is not an object, or a field that is missing or not numeric, leaves that field of
  // Amplitude at its default instead of failing the poll.
  Future<Amplitude> getAmplitude() override {
    return channel_.invokeMethod("getAmplitude", idArgs()).then([](const json& r) {
      Amplitude a;
      if (r.is_object()) {
        if (r.contains("current") && r["current"].is_number()) a.current = r["current"].get<double>();
        if (r.contains("max") && r["max"].is_number()) a.max = r["max"].get<double>();
      }
      return a;
    });
  }
  Stream<RecorderState> onStateChanged() override {
    // The filter captures a copy of the id, not this, so the returned stream does not depend on
    // the recorder staying alive.
    std::string id = id_;
    return events_.receiveBroadcastStream()
        .where([id](const json& e) { return e.is_object() && e.value("recorderId", "") == id && e.contains("state"); })
        .map([](const json& e) {
          std::string s = e["state"].is_string() ? e["state"].get<std::string>() : "";
          if (s == "record") return RecorderState::record;
          if (s == "pause") return RecorderState::pause;
          // Any other state, including one that is not a string, counts as stop.
          return RecorderState::stop;
        });
  }
  Future<void> dispose() override { return channel_.invokeMethod("dispose", idArgs()).then([](const json&) {}); }

 private:
  json idArgs() const { return json{{"recorderId", id_}}; }
  ui::MethodChannel channel_;
  ui::EventChannel events_;
  std::string id_;
};

}  // namespace

// Rethrows the pointer because that is the only way to reach the typed exception inside. The
// pointer must not be null, which std::rethrow_exception requires.
bool isSessionActivationError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ui::PlatformException& e) {
    return isSessionActivationFailure(e);
  } catch (...) {
    return false;
  }
}

std::shared_ptr<AudioRecorder> makeChannelAudioRecorder(ui::BinaryMessenger* messenger) {
  return std::make_shared<ChannelAudioRecorder>(messenger);
}

// Provides a factory, not a recorder: each call of it builds a new recorder with its own id.
const Provider<AudioRecorderFactory> audioRecorderFactoryProvider(
    [](Ref&) -> AudioRecorderFactory { return [] { return makeChannelAudioRecorder(); }; },
    {.name = "audioRecorderFactoryProvider"});

}  // namespace tess::app::recording
