// The playback controller on a scripted player: source choice, remote retries, the statuses the
// player's events give, seek and skips, the audio coordinator, keep-alive and releasing files;
// and the page player's adapter over a fake channel.
#include <deque>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recording_test_support.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using testing::FakePlayer;
using testing::TempDir;
using testing::writeFile;
using Value = AsyncValue<std::optional<PlaybackState>>;

// Flattens each report into one line, the reason followed by its details joined with " | ", so
// that a test can look for any part of it with has().
class Reports : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string> reason,
                              std::vector<std::string> information) override {
    std::string line = reason.value_or("");
    for (const auto& i : information) line += " | " + i;
    lines.push_back(line);
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
  bool has(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// Runs real playback controllers on fake players inside a provider container. The factory override
// records each agent string and player it hands out, so the size of players also tells how many
// loads were tried. Time moves only when a test drives the fake loop.
struct PlaybackTest : ::testing::Test {
  PlaybackTest() {
    setCrashReporter(reports);
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        audioPlayerFactoryProvider.overrideWithValue([this](std::string agent) -> std::shared_ptr<AudioPlayer> {
          agents.push_back(agent);
          auto p = std::make_shared<FakePlayer>();
          // All players draw on the same queue of scripted failures, so a retry on a new player
          // meets the next entry, and an empty queue lets the load succeed.
          p->failures = &failures;
          players.push_back(p);
          return p;
        }),
        recordingEventLoggerProvider.overrideWithValue([this](const LoggingEvent& e) { events.push_back(e); }),
        recordingDirectoryProvider.overrideWithValue(docs.path),
    });
  }
  ~PlaybackTest() override {
    // Listeners close before the container goes, and the flush runs the disposal work still
    // queued. The crash reporter is global, so it is taken away last to keep it out of the next
    // test.
    for (auto& s : subs) s.close();
    container->dispose();
    loop.flushMicrotasks();
    setCrashReporter(nullptr);
  }

  // The input has no remote address, so a load that fails has nothing to fall back to. Passing 0
  // bytes makes a file that exists but is empty.
  AudioRecordingInput localFile(const std::string& name = "recording_1.m4a", std::size_t bytes = 100) {
    writeFile(docs.path / name, bytes);
    return AudioRecordingInput{(docs.path / name).string(), std::nullopt};
  }
  // Watches the input's controller (as a screen does) and lets it load.
  Value watch(const AudioRecordingInput& in) {
    // The subscription is stored because a controller without listeners is released unless it is
    // playing. A test that wants to leave the screen closes it by hand.
    subs.push_back(container->listen(playbackControllerProvider(in), [](const Value*, const Value&) {}));
    loop.flushMicrotasks();
    return read(in);
  }
  Value read(const AudioRecordingInput& in) { return container->read(playbackControllerProvider(in)); }
  // Both the async value and the optional inside it must be filled. If not, the test is marked as
  // failed and a default state is returned, which avoids dereferencing nothing.
  PlaybackState state(const AudioRecordingInput& in) {
    auto v = read(in);
    EXPECT_TRUE(v.valueOrNull() && *v.valueOrNull()) << (v.hasError() ? "error" : "no value");
    return v.valueOrNull() && *v.valueOrNull() ? **v.valueOrNull() : PlaybackState{};
  }
  PlaybackController& controller(const AudioRecordingInput& in) {
    return container->read(playbackControllerProvider(in).notifier());
  }
  // The future's own outcome is ignored; tests judge a command by the state, player calls and
  // reports it leaves.
  void run(Future<void> f) {
    f.ignore();
    loop.flushMicrotasks();
  }
  // Call this only on a value that has an error, since rethrowing a null exception_ptr is
  // undefined. Anything but a PlaybackException counts as unknown.
  static PlaybackErrorType errorType(const Value& v) {
    try {
      std::rethrow_exception(v.error());
    } catch (const PlaybackException& e) {
      return e.type;
    } catch (...) {
      return PlaybackErrorType::unknown;
    }
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name());
    return names;
  }
  // Searches from the newest event back. A missing event gives null, and indexing that gives null
  // again, so the comparison fails without throwing.
  nlohmann::ordered_json lastEvent(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name() == name) return it->parametersOrEmpty();
    return nullptr;
  }

  // Members are destroyed in reverse order, so the order here matters: the subscriptions and
  // container go before the players, and the players before the failure queue they point into. The
  // loop goes last.
  FakeEventLoop loop;
  TempDir docs;
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  std::deque<std::exception_ptr> failures;
  std::vector<std::shared_ptr<FakePlayer>> players;
  std::vector<std::string> agents;
  std::vector<LoggingEvent> events;
  std::unique_ptr<ProviderContainer> container;
  std::vector<ProviderSubscription<Value>> subs;
};

auto err = [](auto e) { return std::make_exception_ptr(e); };

TEST_F(PlaybackTest, ALocalFileLoadsIntoTheInitialStateWithItsDuration) {
  auto in = localFile();
  auto v = watch(in);
  ASSERT_FALSE(v.hasError());
  auto s = state(in);
  EXPECT_EQ(s.source, PlaybackSource(LocalSource{in.localPath}));
  EXPECT_EQ(s.status, PlaybackStatus::initial);
  // The 120 s come from the fake player; the clamping and completion checks in later tests count
  // on the same length.
  EXPECT_EQ(s.duration, Duration(120s));
  EXPECT_EQ(s.speed, PlaybackSpeed::x1);
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0]->calls, std::vector<std::string>{"file " + in.localPath});
  // A search from position 0 that returns 0 is a prefix test; the rest of the agent string is left
  // open.
  EXPECT_EQ(agents[0].rfind("velmoro_player_", 0), 0u);

  // A stored bare name is found in the documents folder.
  auto bare = AudioRecordingInput{"recording_1.m4a", std::nullopt};
  watch(bare);
  EXPECT_EQ(state(bare).source, PlaybackSource(LocalSource{in.localPath}));
}

TEST_F(PlaybackTest, WithoutAnySourceItFailsAtOnceAndQuietly) {
  // One path does not exist and the other is an empty file. Both must be turned down before a
  // player is created, which is why players, events and reports all stay empty.
  for (auto in : {AudioRecordingInput{(docs.path / "gone.m4a").string(), std::nullopt}, localFile("empty.m4a", 0)}) {
    auto v = watch(in);
    ASSERT_TRUE(v.hasError());
    EXPECT_EQ(errorType(v), PlaybackErrorType::noSource);
  }
  EXPECT_TRUE(players.empty());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(reports->lines.empty());
}

TEST_F(PlaybackTest, ALocalFileThePlayerRefusesFailsOrFallsBackToTheAddress) {
  // A single failure is queued and the input has no address, so the error reaches the state and
  // the report says there is no fallback.
  failures = {err(PlayerError(7, std::string("decoder failed")))};
  auto in = localFile();
  auto v = watch(in);
  ASSERT_TRUE(v.hasError());
  EXPECT_EQ(errorType(v), PlaybackErrorType::playerError);
  EXPECT_EQ(lastEvent("audio_playback_failed")["source"], "local");
  EXPECT_EQ(lastEvent("audio_playback_failed")["error_code"], "7");
  EXPECT_TRUE(reports->has("PlaybackController.build.localFailed | source: local | willFallbackToRemote: false"));

  // The same file now comes with an address. This makes a different provider key, so a fresh
  // controller loads: the file fails once and the address then succeeds. The local failure is
  // still reported.
  failures = {err(PlayerError(7, std::nullopt))};
  auto both = AudioRecordingInput{in.localPath, std::string("https://files.example/a.m4a")};
  watch(both);
  EXPECT_EQ(state(both).source, PlaybackSource(RemoteSource{"https://files.example/a.m4a"}));
  EXPECT_TRUE(reports->has("willFallbackToRemote: true"));

  // No local copy: the address as it is.
  auto remote = AudioRecordingInput{"", std::string("http://127.0.0.1:9/a.m4a")};
  watch(remote);
  EXPECT_EQ(players.back()->calls, std::vector<std::string>{"url http://127.0.0.1:9/a.m4a"});
}

// The first failure sets how many retries are allowed: two after a timeout, one after a player
// error, none without internet or on a 404. In the first case the player error in the middle does
// not shorten the budget, so there are three loads, and the last failure gives the final type.
TEST_F(PlaybackTest, RemoteLoadsRetryAsTheirFirstFailureAllows) {
  struct Case {
    std::string name;
    std::deque<std::exception_ptr> failures;
    std::size_t loads;
    std::optional<PlaybackErrorType> ends;  // none: it plays
  };
  const std::vector<Case> cases = {
      {"timeout, player error, timeout", {err(PlayerError(-1001, std::nullopt)), err(PlayerError(7, std::nullopt)), err(PlayerError(-1001, std::nullopt))}, 3, PlaybackErrorType::timeout},
      {"player error twice", {err(PlayerError(7, std::nullopt)), err(PlayerError(7, std::nullopt))}, 2, PlaybackErrorType::playerError},
      {"no internet", {err(PlayerError(-1009, std::nullopt))}, 1, PlaybackErrorType::noInternet},
      {"gone", {err(PlayerError(404, std::nullopt))}, 1, PlaybackErrorType::noSource},
      {"timeout then success", {err(PlayerError(-1001, std::nullopt))}, 2, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    failures = c.failures;
    events.clear();
    const std::size_t before = players.size();
    // Each case gets its own address, hence its own controller, and cannot read the result of the
    // case before it.
    auto in = AudioRecordingInput{"", "https://files.example/" + std::to_string(n++) + ".m4a"};
    watch(in);
    // All retries must fall within these 6 s of fake time. For cases with a single load, the wait
    // also shows that no late retry follows.
    loop.elapse(2s);
    loop.elapse(4s);
    // Every load attempt uses a new player, so the growth of the list is the number of attempts.
    EXPECT_EQ(players.size() - before, c.loads);
    auto v = read(in);
    if (c.ends) {
      ASSERT_TRUE(v.hasError());
      EXPECT_EQ(errorType(v), *c.ends);
      EXPECT_EQ(lastEvent("audio_playback_failed")["source"], "remote");
    } else {
      ASSERT_FALSE(v.hasError());
      // The success event names the failure that started the retry, here the timeout.
      EXPECT_EQ(lastEvent("audio_playback_retry_succeeded")["original_error_type"], "timeout");
    }
  }
  // A 404 keeps its code in the failure event; a remote failure is reported with its retries.
  EXPECT_TRUE(reports->has("PlaybackController.build.remote | errorType: timeout | playerErrorCode: -1001 | retryAttempt: 2 | maxRetries: 2"));
}

TEST_F(PlaybackTest, AnAddressOfAnotherSchemeFailsAsUnknown) {
  auto in = AudioRecordingInput{"", std::string("ftp://files.example/a.m4a")};
  auto v = watch(in);
  ASSERT_TRUE(v.hasError());
  // The player is not what decides this: no failure was queued, yet the scheme alone ends in an
  // error, and its message is the general one.
  EXPECT_EQ(errorType(v), PlaybackErrorType::unknown);
  auto l = lookupAppLocalizations(LocaleTag("en"));
  EXPECT_EQ(getPlaybackErrorMessage(v.error(), *l), "Failed to load audio");
}

TEST_F(PlaybackTest, PlayerEventsDriveTheStatusAndCompletionRestartsFromZero) {
  auto in = localFile();
  watch(in);
  auto& c = controller(in);
  auto& p = *players.back();
  run(c.togglePlayback());
  EXPECT_EQ(state(in).status, PlaybackStatus::playing);
  EXPECT_TRUE(c.isPlaying());
  auto& coordinator = container->read(audioCoordinatorProvider.notifier());
  // Starting playback must also claim the audio, so that another owner can be paused later.
  EXPECT_EQ(coordinator.state().owner, c.ownerId());

  p.positions.add(30s);
  loop.flushMicrotasks();
  EXPECT_EQ(state(in).position, Duration(30s));
  run(c.togglePlayback());
  EXPECT_EQ(state(in).status, PlaybackStatus::paused);

  run(c.togglePlayback());
  p.complete();
  loop.flushMicrotasks();
  EXPECT_EQ(state(in).status, PlaybackStatus::completed);
  // Completion moves the position from the last sample, 30 s, to the full duration and gives up
  // the audio.
  EXPECT_EQ(state(in).position, Duration(120s));
  EXPECT_EQ(coordinator.state().owner, nullptr);

  // The log is emptied so that only the calls of the restart are compared. The seek has to come
  // before play, or the track would start at its end.
  p.calls.clear();
  run(c.togglePlayback());
  EXPECT_EQ(p.calls, (std::vector<std::string>{"seek 0", "play"}));
  EXPECT_EQ(state(in).status, PlaybackStatus::playing);
  EXPECT_EQ(state(in).position, Duration(0));
}

TEST_F(PlaybackTest, SeekClampsAndACompletedTrackPausesWhereItIsSought) {
  auto in = localFile();
  watch(in);
  auto& c = controller(in);
  auto& p = *players.back();
  // Targets are held between 0 and the 120 s duration: -5 s becomes 0 and 500 s becomes 120 s.
  run(c.seek(-5s));
  EXPECT_EQ(state(in).position, Duration(0));
  run(c.seek(500s));
  EXPECT_EQ(state(in).position, Duration(120s));
  // Skips are clamped in the same way: forward from 115 s stops at 120 s, and backward from 4 s
  // stops at 0.
  run(c.seek(115s));
  run(c.forward());
  EXPECT_EQ(state(in).position, Duration(120s));
  run(c.seek(4s));
  run(c.backward());
  EXPECT_EQ(state(in).position, Duration(0));

  run(c.togglePlayback());
  p.complete();
  loop.flushMicrotasks();
  // Seeking away from the end must leave the completed status; otherwise the next toggle would
  // restart from zero instead of going on from 60 s.
  run(c.seek(60s));
  EXPECT_EQ(state(in).status, PlaybackStatus::paused);
  EXPECT_EQ(state(in).position, Duration(60s));

  // A sample far from the target right after a seek is dropped; later it is taken.
  run(c.seek(30s));
  // A player may still send positions from before the seek. At 100 ms the 31 s sample is ignored
  // and the state stays at 30 s; at 300 ms the same sample counts.
  loop.elapse(100ms);
  p.positions.add(31s);
  loop.flushMicrotasks();
  EXPECT_EQ(state(in).position, Duration(30s));
  loop.elapse(200ms);
  p.positions.add(31s);
  loop.flushMicrotasks();
  EXPECT_EQ(state(in).position, Duration(31s));

  run(c.setSpeed(nextPlaybackSpeed(PlaybackSpeed::x1)));
  EXPECT_EQ(state(in).speed, PlaybackSpeed::x1_5);
  EXPECT_EQ(p.calls.back(), "speed 1.5");
}

TEST_F(PlaybackTest, OneOwnerSoundsAtATime) {
  auto a = localFile("recording_a.m4a");
  auto b = localFile("recording_b.m4a");
  watch(a);
  watch(b);
  run(controller(a).togglePlayback());
  // Starting b takes the audio from a, so a is paused through the coordinator without a direct
  // call from the test.
  run(controller(b).togglePlayback());
  EXPECT_EQ(state(a).status, PlaybackStatus::paused);
  EXPECT_EQ(state(b).status, PlaybackStatus::playing);
}

TEST_F(PlaybackTest, APlayingControllerOutlivesItsScreenAndGoesOnceItPauses) {
  auto in = localFile();
  watch(in);
  run(controller(in).togglePlayback());
  // The pointer is held here so that disposed can still be read after the controller has let its
  // player go.
  auto player = players.back();
  subs.back().close();
  loop.flushMicrotasks();
  EXPECT_FALSE(player->disposed);
  // With no listener left, playing was all that kept the controller alive, so completion releases
  // it and its player.
  player->complete();
  loop.flushMicrotasks();
  EXPECT_TRUE(player->disposed);
}

TEST_F(PlaybackTest, AFailedStartRetriesOnceOnANewPlayerThenShowsTheError) {
  auto in = localFile();
  watch(in);
  // Only play fails on this player. The controller loads a second one and starts that, which
  // leaves two players and no visible error.
  players.back()->playFailure = err(PlayerError(7, std::nullopt));
  run(controller(in).togglePlayback());
  EXPECT_EQ(players.size(), 2u);
  EXPECT_EQ(state(in).status, PlaybackStatus::playing);

  // The failure is set while the track is playing, so the first toggle pauses and the second one
  // meets it. An interruption must not turn the state into an error.
  players.back()->playFailure = err(PlayerInterruptedError());
  run(controller(in).togglePlayback());  // pause
  run(controller(in).togglePlayback());  // an interruption: nothing shown
  EXPECT_FALSE(read(in).hasError());

  // Now play fails and so does the load of the retry. The error shown is that of the retry, no
  // internet, and not the player error that came first.
  failures = {err(PlayerError(-1009, std::nullopt))};
  players.back()->playFailure = err(PlayerError(7, std::nullopt));
  run(controller(in).togglePlayback());
  ASSERT_TRUE(read(in).hasError());
  EXPECT_EQ(errorType(read(in)), PlaybackErrorType::noInternet);
  EXPECT_TRUE(reports->has("PlaybackController.togglePlayback.retry"));
}

TEST_F(PlaybackTest, StoppingPlaybackForFilesReleasesThePlayersOfThatFileName) {
  auto in = localFile();
  // This path lies in another folder but ends in the same file name, which is all that the release
  // compares.
  auto elsewhere = AudioRecordingInput{"/old/container/Documents/recording_1.m4a", std::string("https://f/a.m4a")};
  auto other = localFile("recording_2.m4a");
  watch(in);
  watch(elsewhere);
  watch(other);
  // Players are listed in the order of the watch calls above, and the copy keeps these indexes
  // steady if new players are added during the release.
  std::vector<std::shared_ptr<FakePlayer>> first(players);
  stopPlaybackForFiles(*container, {"/somewhere/else/recording_1.m4a"});
  loop.flushMicrotasks();
  EXPECT_TRUE(first[0]->disposed);
  EXPECT_TRUE(first[1]->disposed);
  EXPECT_FALSE(first[2]->disposed);
}

TEST_F(PlaybackTest, PositionLatchHoldsTheLastPlayedPosition) {
  PlaybackPositionLatch latch;
  // Builds a loaded value with a 60 s duration, so that only status and position vary.
  auto with = [](PlaybackStatus s, Duration p) { return Value::data(PlaybackState{LocalSource{"/a"}, s, 60s, p}); };
  EXPECT_EQ(latch.update(Value::loading()), std::nullopt);
  EXPECT_EQ(latch.update(with(PlaybackStatus::initial, 0s)), std::nullopt);
  // Paused at zero does not count as played, so the latch stays empty.
  EXPECT_EQ(latch.update(with(PlaybackStatus::paused, 0s)), std::nullopt);
  EXPECT_EQ(latch.update(with(PlaybackStatus::playing, 12500ms)), 12.5);
  // The position is in seconds, 12500 ms giving 12.5, and a return to the initial state does not
  // wipe it.
  EXPECT_EQ(latch.update(with(PlaybackStatus::initial, 0s)), 12.5);
  // Paused at 20 s is a played position, and 20 / 10 gives index 2. Without a value the answer is
  // -1, even though the callback in the next check would return 0.
  EXPECT_EQ(latch.activeIndex(with(PlaybackStatus::paused, 20s), [](double pos, int) { return int(pos / 10); }), 2);
  EXPECT_EQ(latch.activeIndex(Value::loading(), [](double, int) { return 0; }), -1);
}

// The page player over a fake channel: local files become page addresses, and each player keeps
// the events and failures of its own id.
TEST(ChannelAudioPlayer, LoadsThroughThePageAndKeepsItsOwnEvents) {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  // Stands in for the page. The leading slash is cut from the path before "/files/" goes in front,
  // so /docs/a.m4a becomes /files/docs/a.m4a. Durations are in milliseconds, and an address
  // containing "missing" fails with status 404.
  messenger.setMockMethodCallHandler("tessivane/player", [](const std::string& method, const nlohmann::json& args) -> nlohmann::json {
    if (method == "fileUrl") return "/files/" + args["path"].get<std::string>().substr(1);
    if (method == "load") {
      if (args["url"].get<std::string>().find("missing") != std::string::npos)
        throw ui::PlatformException("load-failed", std::string("cannot load"), {{"player", args["player"]}, {"status", 404}});
      return {{"duration", 5000}};
    }
    return nullptr;
  });
  auto player = makeChannelAudioPlayer("velmoro_player_1", &messenger);
  std::optional<Duration> loaded;
  player->setFilePath("/docs/a.m4a").then([&](std::optional<Duration> d) { loaded = d; }).ignore();
  loop.flushMicrotasks();
  EXPECT_EQ(loaded, Duration(5s));
  const auto& load = messenger.log.back();
  EXPECT_EQ(load.method, "load");
  EXPECT_EQ(load.args["url"], "/files/docs/a.m4a");
  // The player picks its own id, which the test learns from the load call. It is copied because
  // the reference points into the log, which later calls may extend.
  const std::string id = load.args["player"];

  std::vector<bool> flags;
  std::vector<Duration> positions;
  int failures = 0;
  player->playingStream().listen([&](bool b) { flags.push_back(b); });
  player->positionStream().listen([&](Duration d) { positions.push_back(d); });
  player->playbackEventStream().listen([](int) {}, [&](std::exception_ptr e) {
    ++failures;
    EXPECT_EQ(mapPlaybackError(e).type, PlaybackErrorType::playerError);
  });
  // This event carries another player's id, so neither its playing flag nor its 1 ms position may
  // show up below.
  messenger.deliverStreamEvent("tessivane/player", {{"player", "someone-else"}, {"state", "playing"}, {"position", 1}});
  messenger.deliverStreamEvent("tessivane/player", {{"player", id}, {"state", "playing"}, {"position", 1200}});
  // Completion turns the playing flag off and reports the loaded duration, so 5 s is expected and
  // not the 4990 ms sent.
  messenger.deliverStreamEvent("tessivane/player", {{"player", id}, {"state", "completed"}, {"position", 4990}});
  // Errors are sorted by id too: of these two only the second belongs to this player, so the count
  // ends at 1.
  messenger.deliverStreamError("tessivane/player", ui::PlatformException("playback-failed", std::string("media error"), {{"player", "someone-else"}}));
  messenger.deliverStreamError("tessivane/player", ui::PlatformException("playback-failed", std::string("media error"), {{"player", id}}));
  loop.flushMicrotasks();
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  EXPECT_EQ(positions, (std::vector<Duration>{1200ms, 5s}));
  EXPECT_EQ(failures, 1);

  std::exception_ptr failed;
  // The handler has to return the future's own type, so it gives an empty duration after keeping
  // the error.
  player->setUrl("http://127.0.0.1:1/missing.m4a").catchError([&](std::exception_ptr e) {
    failed = e;
    return std::optional<Duration>();
  }).ignore();
  loop.flushMicrotasks();
  ASSERT_TRUE(failed);
  // The status in the error details drives the mapping: 404 becomes noSource, and the number is
  // kept as the player error code.
  EXPECT_EQ(mapPlaybackError(failed).type, PlaybackErrorType::noSource);
  EXPECT_EQ(mapPlaybackError(failed).playerErrorCode, 404);
}

}  // namespace
}  // namespace tess::app::recording
