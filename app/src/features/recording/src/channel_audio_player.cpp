// The page's audio player over "tessivane/player": one player of the page per instance (its
// "player" id), its events filtered out of the channel's shared event stream.
#include <nlohmann/json.hpp>

#include "tess/app/features/recording/playback_state.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

using nlohmann::json;

namespace {

constexpr const char* playerChannel = "tessivane/player";

// Expects an integer; callers check the JSON type first, since get throws on other types such as
// strings.
Duration millis(const json& v) { return std::chrono::milliseconds(v.get<std::int64_t>()); }

// The page's failures as the player's four kinds of failure.
std::exception_ptr translate(std::exception_ptr error) {
  // The order of the checks decides mixed cases: an error that is marked offline and also carries
  // a status becomes -1009, and a status wins over the unreachable flag and over load-failed.
  // Errors that match nothing, or are not PlatformExceptions, come back as they were.
  try {
    std::rethrow_exception(error);
  } catch (const ui::PlatformException& e) {
    const json& d = e.details;
    // Falls back to the error code when the page sent no message.
    const std::string message = e.message.value_or(e.code);
    if (e.code == "interrupted") return std::make_exception_ptr(PlayerInterruptedError());
    if (e.code == "not-found") return std::make_exception_ptr(PlayerError(-1100, message));
    if (e.code == "load-timeout") return std::make_exception_ptr(PlayerError(-1001, message));
    if (e.code == "offline" || (d.is_object() && d.value("offline", false))) return std::make_exception_ptr(PlayerError(-1009, message));
    if (d.is_object() && d.contains("status") && d["status"].is_number_integer())
      return std::make_exception_ptr(PlayerError(d["status"].get<int>(), message));
    if (d.is_object() && d.value("unreachable", false))
      return std::make_exception_ptr(SocketError(message, std::nullopt, "connection refused"));
    if (e.code == "load-failed" || e.code == "playback-failed") return std::make_exception_ptr(PlayerError(0, message));
    return error;
  } catch (...) {
    return error;
  }
}

// Lets a successful value through and rethrows a failure in its translated form. A failure that
// has already been translated is no longer a PlatformException, so passing it through again
// changes nothing.
template <class T>
Future<T> translated(Future<T> f) {
  return f.catchError([](std::exception_ptr e) -> T { std::rethrow_exception(translate(e)); });
}

// Commands go out over the method channel with this player's id, while state comes back through
// the event stream and is republished on the controllers below. Instances must be owned by a
// shared_ptr, because loading calls shared_from_this.
class ChannelAudioPlayer final : public AudioPlayer, public std::enable_shared_from_this<ChannelAudioPlayer> {
 public:
  ChannelAudioPlayer(std::string userAgent, ui::BinaryMessenger* messenger)
      : channel_(playerChannel, messenger), userAgent_(std::move(userAgent)), id_("player_" + Uuid::v4()) {
    // A raw pointer is used because shared_from_this is not available in a constructor. A
    // shared_ptr held by the subscription would also keep the player alive and its destructor from
    // running; the destructor cancels the subscription instead.
    auto* self = this;
    // The shared event stream of every page player; this one keeps the events of its own id.
    subscription_ = ui::EventChannel(playerChannel, messenger)
                        .receiveBroadcastStream()
                        .listen([self](json e) { self->onEvent(e); },
                                [self](std::exception_ptr e) { self->onError(e); });
  }
  ~ChannelAudioPlayer() override { subscription_.cancel().ignore(); }

  // Two steps: the page turns the path into a URL, then load opens it. The outer translated covers
  // failures of both, which is why load itself returns raw errors. A reply that is not a string
  // leads to a load with an empty URL.
  Future<std::optional<Duration>> setFilePath(std::string path) override {
    auto address = channel_.invokeMethod("fileUrl", json{{"path", path}});
    return translated(address.then([self = shared_from_this()](const json& url) {
      return self->load(url.is_string() ? url.get<std::string>() : std::string());
    }));
  }
  Future<std::optional<Duration>> setUrl(std::string url) override { return translated(load(std::move(url))); }

  Future<void> play() override {
    return translated(channel_.invokeMethod("play", ids()).then([](const json&) {}));
  }
  Future<void> pause() override {
    return translated(channel_.invokeMethod("pause", ids()).then([](const json&) {}));
  }
  Future<void> stop() override {
    return translated(channel_.invokeMethod("stop", ids()).then([](const json&) {}));
  }
  Future<void> seek(Duration position) override {
    json args = ids();
    // The page takes positions in whole milliseconds, so finer fractions are cut off by
    // duration_cast.
    args["position"] = std::chrono::duration_cast<std::chrono::milliseconds>(position).count();
    return translated(channel_.invokeMethod("seek", args).then([](const json&) {}));
  }
  Future<void> setSpeed(double rate) override {
    json args = ids();
    args["speed"] = rate;
    return translated(channel_.invokeMethod("setSpeed", args).then([](const json&) {}));
  }
  Future<void> dispose() override {
    // Cancelling first stops later page events from reaching this player. The flag is set directly
    // rather than through setPlaying, so listeners get no last playing event, and errors from the
    // page are swallowed so that cleanup does not fail.
    subscription_.cancel().ignore();
    playing_ = false;
    return channel_.invokeMethod("dispose", ids()).then([](const json&) {}).catchError([](std::exception_ptr) {});
  }

  std::optional<Duration> duration() const override { return duration_; }
  bool playing() const override { return playing_; }
  Stream<Duration> positionStream() override { return position_.stream(); }
  Stream<Duration> durationStream() override { return durations_.stream(); }
  Stream<PlayerProcessingState> processingStateStream() override { return processing_.stream(); }
  Stream<bool> playingStream() override { return playingFlags_.stream(); }
  Stream<int> playbackEventStream() override { return events_.stream(); }

 private:
  json ids() const { return json{{"player", id_}}; }

  Future<std::optional<Duration>> load(std::string url) {
    json args = ids();
    args["url"] = url;
    args["userAgent"] = userAgent_;
    // Holding self keeps the player alive until the page replies. A reply without an integer
    // duration returns the value in duration_, which an event may have set in the meantime.
    return channel_.invokeMethod("load", args).then([self = shared_from_this()](const json& r) -> std::optional<Duration> {
      if (r.is_object() && r.contains("duration") && r["duration"].is_number_integer()) self->setDuration(millis(r["duration"]));
      return self->duration_;
    });
  }

  void setDuration(Duration d) {
    // Load replies and events can both carry the same duration; listeners hear of it only when it
    // changes.
    if (duration_ == d) return;
    duration_ = d;
    durations_.add(d);
  }

  void setPlaying(bool p) {
    if (playing_ == p) return;
    playing_ = p;
    playingFlags_.add(p);
  }

  void onEvent(const json& e) {
    // The stream carries events of all page players, so anything without this id is ignored.
    if (!e.is_object() || e.value("player", "") != id_) return;
    // Zero or negative durations in events are skipped, and the last known one stays in place.
    if (e.contains("duration") && e["duration"].is_number_integer() && e["duration"].get<std::int64_t>() > 0)
      setDuration(millis(e["duration"]));
    const std::string state = e.value("state", "");
    if (state == "loading") {
      processing_.add(PlayerProcessingState::loading);
    } else if (state == "ready") {
      processing_.add(PlayerProcessingState::ready);
    } else if (state == "playing") {
      // Playing implies ready, so listeners see ready before the playing flag turns true, even if
      // no separate ready event came.
      processing_.add(PlayerProcessingState::ready);
      setPlaying(true);
    } else if (state == "paused") {
      setPlaying(false);
    } else if (state == "completed") {
      // Moves the position to the full length before announcing completion: with a duration of
      // 5000 ms listeners end on 5000, whatever the last position event said. The early return
      // then skips the position in this event and the generic playback event.
      if (duration_) position_.add(*duration_);
      processing_.add(PlayerProcessingState::completed);
      setPlaying(false);
      return;
    } else if (state == "stopped") {
      setPlaying(false);
      processing_.add(PlayerProcessingState::idle);
    }
    // Position is read whatever the state, so an event with no state can serve as a plain progress
    // update.
    if (e.contains("position") && e["position"].is_number_integer()) position_.add(millis(e["position"]));
    // The value carries no information; the event only signals that something happened.
    events_.add(0);
  }

  void onError(std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const ui::PlatformException& e) {
      // Errors are shared like events and must name this player in their details. Those that are
      // not PlatformExceptions carry no id and are dropped.
      if (!e.details.is_object() || e.details.value("player", "") != id_) return;
    } catch (...) {
      return;
    }
    // Playing is cleared before the error goes out, so a listener reacting to it already sees a
    // stopped player.
    setPlaying(false);
    events_.addError(translate(error));
  }

  ui::MethodChannel channel_;
  std::string userAgent_;
  std::string id_;
  StreamSubscription<json> subscription_;
  std::optional<Duration> duration_;
  bool playing_ = false;
  StreamController<Duration> position_{true};
  StreamController<Duration> durations_{true};
  StreamController<PlayerProcessingState> processing_{true};
  StreamController<bool> playingFlags_{true};
  StreamController<int> events_{true};
};

}  // namespace

std::shared_ptr<AudioPlayer> makeChannelAudioPlayer(std::string userAgent, ui::BinaryMessenger* messenger) {
  return std::make_shared<ChannelAudioPlayer>(std::move(userAgent), messenger);
}

}  // namespace tess::app::recording
