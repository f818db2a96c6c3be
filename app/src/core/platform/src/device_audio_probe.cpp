/*
 * Asks the platform side, over a method channel, how long an audio file lasts. A failed call
 * surfaces as AudioLoadError carrying the exception's message, while a reply without a usable
 * length gives an empty optional.
 */
#include "tess/app/core/platform/device_audio_probe.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/utils/text_utils.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

class DeviceAudioFileProbe final : public AudioFileProbe {
 public:
  explicit DeviceAudioFileProbe(ui::BinaryMessenger* messenger) : messenger_(messenger) {}

  Future<std::optional<Duration>> load(const std::string& path) override {
    nlohmann::json answer;
    std::optional<std::string> refused;
    try {
      auto asking = ui::MethodChannel("com.velmoro/audio_merger", messenger_)
                        .invokeMethod("audioSeconds", nlohmann::json{{"paths", nlohmann::json::array({path})}});
      answer = co_await asking;
    } catch (...) {
      refused = exceptionMessage(std::current_exception());
    }
    if (refused) throw AudioLoadError(refused);
    // The channel takes a list of paths and one is sent, so only the first element counts. A reply
    // of [null] or [] therefore means length unknown.
    if (!answer.is_array() || answer.empty() || !answer[0].is_number()) co_return std::nullopt;
    const double seconds = answer[0].get<double>();
    // Written as a negated comparison so that NaN is rejected along with negative values; 0 passes
    // and gives a zero duration.
    if (!(seconds >= 0)) co_return std::nullopt;
    co_return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  }

 private:
  // Not owned; it has to outlive the probe.
  ui::BinaryMessenger* messenger_;
};

}  // namespace

std::shared_ptr<AudioFileProbe> makeDeviceAudioFileProbe(ui::BinaryMessenger* messenger) {
  return std::make_shared<DeviceAudioFileProbe>(messenger);
}

}  // namespace tess::app
