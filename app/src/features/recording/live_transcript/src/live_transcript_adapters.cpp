#include "tess/app/features/recording/live_transcript/live_transcript_adapters.hpp"

#include <tess/cloud/functions.hpp>
#include <tess/toolkit/channels.hpp>

#include <stdexcept>

namespace tess::app::recording {

using json = nlohmann::json;

namespace {

class ChannelLivePcmTap : public LivePcmTap, public std::enable_shared_from_this<ChannelLivePcmTap> {
 public:
  explicit ChannelLivePcmTap(ui::BinaryMessenger* messenger)
      : methods_("com.velmoro/live_pcm_tap", messenger), events_("com.velmoro/live_pcm_tap/stream", messenger) {}

  Future<void> start() override {
    auto self = shared_from_this();
    if (!subscription_) {
      std::weak_ptr<ChannelLivePcmTap> weak = self;
      subscription_ = events_.receiveBroadcastStream().listen(
          [weak](json event) {
            auto s = weak.lock();
            if (s && event.is_binary() && s->onChunk) s->onChunk(std::vector<std::uint8_t>(event.get_binary()));
          },
          [weak](std::exception_ptr e) {
            auto s = weak.lock();
            if (s && s->onError) s->onError(e);
          });
    }
    std::exception_ptr failed;
    try {
      Future<json> call = methods_.invokeMethod("start");
      co_await call;
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      if (subscription_) co_await subscription_->cancel();
      subscription_.reset();
      std::rethrow_exception(failed);
    }
  }
  Future<void> pause() override { return methods_.invokeMethod("pause").then([](const json&) {}); }
  Future<void> resume() override { return methods_.invokeMethod("resume").then([](const json&) {}); }
  Future<void> stop() override {
    auto self = shared_from_this();
    if (subscription_) {
      auto sub = std::move(*subscription_);
      subscription_.reset();
      co_await sub.cancel();
    }
    try {
      Future<json> call = methods_.invokeMethod("stop");
      co_await call;
    } catch (const std::exception& e) {
      if (log) log(std::string("[LiveTranscript] native stop error: ") + e.what());
    }
  }
  std::function<void(const std::string&)> log;

 private:
  ui::MethodChannel methods_;
  ui::EventChannel events_;
  std::optional<StreamSubscription<json>> subscription_;
};

class CallableSessionRepository : public LiveTranscriptSessionRepository {
 public:
  explicit CallableSessionRepository(std::shared_ptr<cloud::Functions> f) : functions_(std::move(f)) {}
  Future<std::string> initSession(std::string hint, std::string provider) override {
    nlohmann::ordered_json args;
    args["flavor"] = "voice_memo";
    args["channels"] = 1;
    args["provider"] = provider;
    args["language"] = hint;
    args["platform"] = "ios";
    const std::string name = "initStreamingSession";
    Future<nlohmann::ordered_json> call = functions_->call(name, args);
    auto reply = co_await call;
    auto id = reply.is_object() ? reply.value("sessionId", nlohmann::ordered_json()) : nlohmann::ordered_json();
    if (!id.is_string() || id.get<std::string>().empty())
      throw std::logic_error("initStreamingSession returned no sessionId");
    co_return id.get<std::string>();
  }
  Future<std::string> mintCredential(std::string key, std::string sessionId) override {
    nlohmann::ordered_json args;
    args["sessionId"] = sessionId;
    args["platform"] = "ios";
    const std::string name = "mintStreamingToken";
    Future<nlohmann::ordered_json> call = functions_->call(name, args);
    auto reply = co_await call;
    auto value = reply.is_object() ? reply.value(key, nlohmann::ordered_json()) : nlohmann::ordered_json();
    if (!value.is_string() || value.get<std::string>().empty())
      throw std::logic_error("mintStreamingToken returned empty " + key);
    co_return value.get<std::string>();
  }

 private:
  std::shared_ptr<cloud::Functions> functions_;
};

}  // namespace

std::shared_ptr<LivePcmTap> makeChannelLivePcmTap(ui::BinaryMessenger* messenger) {
  return std::make_shared<ChannelLivePcmTap>(messenger);
}

std::shared_ptr<LiveTranscriptSessionRepository> makeCallableSessionRepository(std::shared_ptr<cloud::Functions> functions) {
  return std::make_shared<CallableSessionRepository>(std::move(functions));
}

}  // namespace tess::app::recording
