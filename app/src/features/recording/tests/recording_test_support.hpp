/*
 * Gives a test two sides of each service: the overridden methods that the recording code calls,
 * and public fields through which the test scripts answers beforehand and reads the calls
 * afterwards. RecordingHarness holds the service fakes by shared pointer and gives the container
 * the same objects, so a change made between two steps takes effect at the next call. Recorders
 * and players are made on demand by factories and listed in the order of making. States, positions
 * and battery changes travel through stream controllers, which a test can also feed by hand.
 */
#pragma once
// Fakes of the recorder and of the neighbouring services, and a container with all of them, on
// the fake loop with a temporary documents folder.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/recording/audio_recorder.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_warnings.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording::testing {

// A temporary folder removed at the end of the test.
struct TempDir {
  // Each object owns its folder and deletes it at the end, so pass the path around and not a copy
  // of the object, whose destructor would remove the folder early.
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

void writeFile(const std::filesystem::path& path, std::size_t bytes);
std::int64_t sizeOf(const std::filesystem::path& path);

// The recorder writes a few bytes into its file when it starts and at each resume; the test
// scripts failures, hangs and its own state reports.
class FakeRecorder : public AudioRecorder {
 public:
  Future<void> start(const RecordConfig& config, const std::string& path) override;
  Future<std::optional<std::string>> stop() override;
  Future<void> pause() override;
  Future<void> resume() override;
  // Follows pause, resume, start and stop but not report: a test that reports a pause by hand must
  // also set paused if the two are to agree.
  Future<bool> isPaused() override { return Future<bool>::value(paused); }
  Future<void> cancel() override;
  // Both values of the answer come from dbfs at the time of the call, so a test can turn a
  // recording silent or loud halfway through.
  Future<Amplitude> getAmplitude() override { return Future<Amplitude>::value(Amplitude{dbfs, dbfs}); }
  Stream<RecorderState> onStateChanged() override { return states.stream(); }
  // Only marks the recorder. The state stream stays open, so a test can still report a state
  // afterwards and see how a late event is handled.
  Future<void> dispose() override {
    disposed = true;
    return Future<void>::value();
  }

  // Reports a state as the platform recorder would (an interruption, its end).
  void report(RecorderState s) { states.add(s); }

  std::deque<std::exception_ptr> startFailures;  // each start takes the next one
  bool hangStart = false;                        // the start never answers
  bool stopGivesNull = false;
  bool hangNextRotation = false;                 // a start without session management hangs
  double dbfs = -20;
  // Grows together with configs, so the same index in both belongs to the same start. Failed and
  // hung starts appear in neither.
  std::vector<std::string> startedPaths;
  std::vector<RecordConfig> configs;
  // Set by a successful start and cleared by stop and cancel; a pause keeps it, which is how
  // resume knows the file to add to.
  std::optional<std::string> path;
  bool paused = false;
  bool disposed = false;
  // Compare with the size of startedPaths: one failed start followed by a good one gives 2
  // attempts and 1 path.
  int startAttempts = 0;
  StreamController<RecorderState> states{true};
};

// Answers each creation with nextNoteId unless failWith is set, so two creations in one test get
// the same id unless the test changes it in between.
class FakeNoteCreator : public RecordingNoteCreator {
 public:
  Future<std::optional<std::string>> createAudioNoteFromFile(AudioNoteRequest request) override;
  void tryUploadAudioFile(std::string path, std::string noteId, std::string userId, std::optional<std::string> sessionId) override {
    // Four fields joined by spaces. Without a session the last is empty and the entry ends in a
    // space, as in "a.m4a note-1 user-1 ", which an exact comparison must include.
    uploads.push_back(path + " " + noteId + " " + userId + " " + sessionId.value_or(""));
  }
  // Clear it to have a creation finish without an error but also without a note.
  std::optional<std::string> nextNoteId = std::string("note-1");
  std::exception_ptr failWith;
  std::vector<AudioNoteRequest> requests;
  std::vector<std::string> uploads;
};

class FakeSaved : public SavedRecordingsPort {
 public:
  Future<void> saveRecording(std::string path, Duration) override {
    // The hook runs before the path is listed, so it can look at the disk or the controller's
    // state at that very moment, while saved does not yet hold the path.
    if (onSave) onSave(path);
    saved.push_back(path);
    return Future<void>::value();
  }
  Future<void> associateNoteId(std::string path, std::string noteId) override {
    // As with onSave, the hook sees the lists as they were before this call.
    if (onAssociate) onAssociate(path);
    associated.push_back(path + " " + noteId);
    return Future<void>::value();
  }
  Future<void> markWaitingUpload(std::string path) override {
    waiting.push_back(path);
    return Future<void>::value();
  }
  void invalidateInterruptedRecordings() override { ++invalidations; }
  std::vector<std::string> saved, associated, waiting;
  int invalidations = 0;
  std::function<void(const std::string&)> onAssociate;
  std::function<void(const std::string&)> onSave;  // called as a file is listed
};

// Starting and being active are separate here: by default a start is noted but isActive stays
// false. A test sets startsActive for an immediate activation, or calls setActive later for a
// delayed one.
class FakeLiveActivity : public LiveActivityService {
 public:
  Future<void> startLiveActivity() override;
  Future<void> updateLiveActivity(int seconds, std::string status) override {
    // Noted whether or not an activity is active, so a test can also catch an update sent too
    // early or too late. Status "paused" at 12 seconds gives "update paused 12".
    calls.push_back("update " + status + " " + std::to_string(seconds));
    return Future<void>::value();
  }
  Future<void> endLiveActivity() override;
  bool isActive() const override { return active; }
  Stream<bool> activeChanges() override { return changes.stream(); }
  void setActive(bool a) {
    // The flag changes before the event goes out, so a listener that asks isActive gets the new
    // value. The event is sent even when the value stays the same.
    active = a;
    changes.add(a);
  }
  bool startsActive = false;
  bool active = false;
  std::vector<std::string> calls;
  StreamController<bool> changes{true};
};

class FakeWidget : public RecordingWidgetService {
 public:
  Future<void> updateWidgetData(RecordingStatus status, int seconds) override;
  // One entry for each write in the order of the calls: the status name, a space and the seconds.
  std::vector<std::string> writes;
};

// Shows and the cancelling of the ongoing notification go into one list, so a test can check their
// order as well as their number.
class FakeNotifications : public RecordingNotificationService {
 public:
  Future<void> showOngoingRecordingNotification(Duration, bool alert) override { return note(alert ? "ongoing alert" : "ongoing"); }
  Future<void> cancelOngoingRecordingNotification() override { return note("cancel ongoing"); }
  Future<void> showRecordingPausedNotification() override { return note("paused"); }
  // Leaves no entry, so shown says nothing about whether the paused notification was withdrawn.
  Future<void> cancelRecordingPausedNotification() override { return Future<void>::value(); }
  Future<void> showRecordingInterruptedNotification() override { return note("interrupted"); }
  Future<void> showRecordingAutoResumedNotification() override { return note("auto resumed"); }
  Future<void> showRecordingRotationFailedNotification() override { return note("rotation failed"); }
  Future<void> showLowBatteryCriticalNotification(int level) override { return note("battery critical " + std::to_string(level)); }
  int count(const std::string& what) const;
  std::vector<std::string> shown;

 private:
  // Takes the text by value and moves it into the list, then answers at once; the methods above
  // differ only in their text.
  Future<void> note(std::string what) {
    shown.push_back(std::move(what));
    return Future<void>::value();
  }
};

class FakeWakeLock : public WakeLock {
 public:
  // The lock does not nest: two enables and one disable leave on false, with the counters at 2 and
  // 1.
  void enable() override { ++enables, on = true; }
  void disable() override { ++disables, on = false; }
  int enables = 0, disables = 0;
  bool on = false;
};

// The four kinds of banner share one list and are told apart by their prefix, so their order
// across kinds is kept. Callbacks are stored, not run; the test calls them to act as the user.
class FakeFeedback : public RecordingFeedback {
 public:
  void showWarning(const std::string& m, std::optional<Duration>, std::function<void()> onTap) override {
    banners.push_back("warning: " + m);
    // Replaced by every warning, also by one without a tap action, which leaves it empty.
    lastTap = std::move(onTap);
  }
  void showError(const std::string& m, std::optional<Duration>, std::optional<std::string> action,
                 std::function<void()> onAction) override {
    // The action's label follows in brackets: message "Failed" with action "Retry" gives "error:
    // Failed [Retry]".
    banners.push_back("error: " + m + (action ? " [" + *action + "]" : ""));
    lastAction = std::move(onAction);
  }
  void showSuccess(const std::string& m) override { banners.push_back("success: " + m); }
  void showInfo(const std::string& m) override { banners.push_back("info: " + m); }
  std::vector<std::string> banners;
  std::function<void()> lastAction;
  std::function<void()> lastTap;
};

// One flag serves both questions: with consent false nothing is stored and a request is refused as
// well.
class FakeConsent : public RecordingConsent {
 public:
  bool hasStoredConsent() override { return consent; }
  Future<bool> checkAndRequestConsent(ui::BuildContext&, std::string source) override {
    // Only requests are noted here; a look at the stored consent leaves no trace, so an empty list
    // means that nobody was asked.
    asked.push_back(source);
    return Future<bool>::value(consent);
  }
  bool consent = true;
  std::vector<std::string> asked;
};

class FakeDialogs : public RecordingDialogs {
 public:
  Future<std::optional<ShortRecordingAction>> showShortRecordingDialog(Duration elapsed, bool paused) override;
  Future<std::optional<SilentRecordingAction>> showSilentRecordingDialog() override;
  Future<std::optional<StalePauseAction>> showStalePauseDialog(std::function<Future<void>()> startNew) override;
  Future<bool> confirmSummarize() override;
  Future<bool> confirmDelete() override;
  Future<void> showNoteLimitDialog(std::string message) override;
  Future<void> showPhoneCallDialog() override;
  void openRecordingScreen() override { opened.push_back("recording screen"); }
  void closeRecordingScreen() override { opened.push_back("closed"); }
  void openSavedRecordings() override { opened.push_back("saved recordings"); }

  // These three answers are empty by default, so a dialog nobody scripted returns no choice, while
  // the two confirmations below answer yes.
  std::optional<ShortRecordingAction> shortAnswer;
  std::optional<SilentRecordingAction> silentAnswer;
  std::optional<StalePauseAction> staleAnswer;
  bool summarizeAnswer = true;
  bool deleteAnswer = true;
  std::vector<std::string> shown;   // which dialogs, with their inputs
  std::vector<std::string> opened;  // navigation
};

// Serves the current level at each call and counts the calls, so a test can tell that no reading
// took place. It sends no changes itself; a test adds them to the stream.
class FakeBattery : public BatteryService {
 public:
  Future<int> batteryLevel() override {
    ++reads;
    return Future<int>::value(level);
  }
  Stream<bool> stateChanges() override { return changes.stream(); }
  int level = 100;
  int reads = 0;
  StreamController<bool> changes{true};
};

// A scripted audio player: loads succeed with `loadDuration` unless `failures` holds the next
// failure; play and pause report the playing flag as the page's player does.
class FakePlayer : public AudioPlayer {
 public:
  // Each load takes the next failure (none: the load succeeds with `loadDuration`).
  std::deque<std::exception_ptr>* failures = nullptr;
  // Clear it to have a load succeed without a known length.
  std::optional<Duration> loadDuration = 120s;
  std::vector<std::string> calls;
  bool isPlaying = false;
  bool disposed = false;
  // The length of the last successful load, which duration() returns. A failed load leaves the
  // earlier value.
  std::optional<Duration> known;
  // Loading and seeking feed neither stream; a test adds the positions and lengths that a listener
  // should see.
  StreamController<Duration> positions{true}, durations{true};
  StreamController<PlayerProcessingState> processing{true};
  StreamController<bool> playingFlags{true};
  StreamController<int> events{true};
  std::exception_ptr playFailure;

  // Both kinds of load end here and note the call before the outcome. With an error and a null
  // queued, the first load fails, the second takes the null and succeeds, and later ones find the
  // queue empty and succeed too.
  Future<std::optional<Duration>> loadIt(const std::string& what) {
    calls.push_back(what);
    if (failures && !failures->empty()) {
      auto f = failures->front();
      // Removed before it is used, so each entry counts for one load and a retry meets the next
      // entry.
      failures->pop_front();
      if (f) return Future<std::optional<Duration>>::error(f);
    }
    known = loadDuration;
    return Future<std::optional<Duration>>::value(known);
  }
  Future<std::optional<Duration>> setFilePath(std::string p) override { return loadIt("file " + p); }
  Future<std::optional<Duration>> setUrl(std::string u) override { return loadIt("url " + u); }
  Future<void> play() override {
    calls.push_back("play");
    // The exchange clears the failure, so it hits one call only. That call sends no playing flag,
    // and the next play goes through.
    if (playFailure) return Future<void>::error(std::exchange(playFailure, nullptr));
    isPlaying = true;
    playingFlags.add(true);
    return Future<void>::value();
  }
  Future<void> pause() override {
    calls.push_back("pause");
    isPlaying = false;
    playingFlags.add(false);
    return Future<void>::value();
  }
  // Adds nothing to calls and leaves isPlaying alone, so a stop cannot be seen in this fake.
  Future<void> stop() override { return Future<void>::value(); }
  Future<void> seek(Duration p) override {
    calls.push_back("seek " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(p).count()));
    return Future<void>::value();
  }
  Future<void> setSpeed(double r) override {
    // Keeps three characters of the six-decimal text: 1.5 is printed as 1.500000 and noted as
    // "speed 1.5", while 1.25 is cut to "speed 1.2".
    calls.push_back("speed " + std::to_string(r).substr(0, 3));
    return Future<void>::value();
  }
  Future<void> dispose() override {
    disposed = true;
    return Future<void>::value();
  }
  std::optional<Duration> duration() const override { return known; }
  bool playing() const override { return isPlaying; }
  Stream<Duration> positionStream() override { return positions.stream(); }
  Stream<Duration> durationStream() override { return durations.stream(); }
  Stream<PlayerProcessingState> processingStateStream() override { return processing.stream(); }
  Stream<bool> playingStream() override { return playingFlags.stream(); }
  Stream<int> playbackEventStream() override { return events.stream(); }
  // Plays the end of the track: isPlaying is cleared before either event, so a listener that
  // reacts to completed and asks playing() already gets false.
  void complete() {
    isPlaying = false;
    processing.add(PlayerProcessingState::completed);
    playingFlags.add(false);
  }
};

// Everything a recording needs, faked, in one container.
struct RecordingHarness {
  // Runs on its own fake loop, or on `externalLoop` (a widget tester's).
  // `more` is added to the container's overrides (a screen's own ports).
  explicit RecordingHarness(RecordingFlagValues flags = {}, std::optional<std::string> user = std::string("user-1"),
                            FakeEventLoop* externalLoop = nullptr, std::vector<Override> more = {});
  ~RecordingHarness();

  RecordingController& controller();
  RecordingState state();
  bool hasError();
  std::vector<std::string> eventNames() const;
  // The parameters of the last event of that name (null when there is none).
  nlohmann::ordered_json lastEvent(const std::string& name) const;
  int eventCount(const std::string& name) const;
  FakeRecorder& recorder();  // the recorder made last
  // Starts a recording and lets it settle; fails the test when it does not start.
  void start(const std::string& source = "home_button");
  std::vector<std::string> filesInDocuments() const;

  // Must stay declared before loop: members are initialised in this order, and loop refers to this
  // object when no external loop is given. Otherwise it is null.
  std::unique_ptr<FakeEventLoop> ownLoop;
  // An external loop must outlive the harness, whose destructor still runs its microtasks.
  FakeEventLoop& loop;
  // Declared before the container and so removed after it, which keeps the folder there while the
  // providers shut down.
  TempDir docs;
  RecordingFlagValues flags;
  ui::FakeMessenger messenger;
  std::vector<std::shared_ptr<FakeRecorder>> recorders;
  // Set it before the recorder in question is made; recorders already listed are not touched by
  // it.
  std::function<void(FakeRecorder&)> prepareRecorder;
  // This and the fakes below are made before the constructor's body runs, so the overrides receive
  // finished objects.
  std::shared_ptr<FakeNoteCreator> notes = std::make_shared<FakeNoteCreator>();
  std::shared_ptr<FakeSaved> saved = std::make_shared<FakeSaved>();
  std::shared_ptr<FakeLiveActivity> liveActivity = std::make_shared<FakeLiveActivity>();
  std::shared_ptr<FakeWidget> widget = std::make_shared<FakeWidget>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakeWakeLock> wakeLock = std::make_shared<FakeWakeLock>();
  std::shared_ptr<FakeFeedback> feedback = std::make_shared<FakeFeedback>();
  std::shared_ptr<FakeConsent> consent = std::make_shared<FakeConsent>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeBattery> battery = std::make_shared<FakeBattery>();
  // None means the limit is not reached; a text refuses the start and is what the limit checks
  // return.
  std::optional<std::string> noteLimitMessage;
  // When set, the start's limit check answers when this completes (counted again), not at once.
  std::shared_ptr<Completer<std::optional<std::string>>> limitRecount;
  bool microphoneGranted = true;
  nlohmann::json probeAnswer = nlohmann::json::object();
  // Filled by the controller's logger and the session service's alike, so the event counts cover
  // both.
  std::vector<LoggingEvent> events;
  // The players of playback controllers, in the order they were made.
  std::deque<std::exception_ptr> playerFailures;
  std::vector<std::shared_ptr<FakePlayer>> players;
  // Comes after the fakes, lists and failure queue, and so is destroyed before them; its overrides
  // point back into this object.
  std::unique_ptr<ProviderContainer> container;
  ProviderSubscription<AsyncValue<RecordingState>> subscription;
};

}  // namespace tess::app::recording::testing
