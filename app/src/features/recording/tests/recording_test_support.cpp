#include "recording_test_support.hpp"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/host_services.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app::recording::testing {

namespace fs = std::filesystem;
using nlohmann::json;

TempDir::TempDir() {
  // Seeded once per process and then advanced, so two folders alive together, as with two
  // harnesses in one test, get different names.
  static std::mt19937_64 rng(std::random_device{}());
  path = fs::temp_directory_path() / ("recapp_test_" + std::to_string(rng()));
  fs::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal in ec instead of throwing, which in a destructor
  // would end the process.
  fs::remove_all(path, ec);
}

// Appends, so a second call on the same path makes the file grow: two calls with 100 leave 200
// bytes. The parent folder must exist, since the stream does not create it.
void writeFile(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << std::string(bytes, 'a');
}

// Gives -1 when the size cannot be read, for instance when there is no such file, so a missing
// file differs from an empty one, which gives 0.
std::int64_t sizeOf(const fs::path& path) {
  std::error_code ec;
  auto s = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(s);
}

Future<void> FakeRecorder::start(const RecordConfig& config, const std::string& p) {
  // Counted before the hang and failure checks, so attempts that never got a file are counted too.
  ++startAttempts;
  // Nobody keeps this completer, so the future stays pending and a caller gets on only by its own
  // timeout. The check comes before the failure queue, so a hung start uses up no scripted
  // failure.
  if (hangStart || (hangNextRotation && !config.manageSession)) return Completer<void>().future();
  if (!startFailures.empty()) {
    auto e = startFailures.front();
    startFailures.pop_front();
    // A null entry lets its start through: with a null and then an error queued, the first start
    // succeeds and the second fails.
    if (e) return Future<void>::error(e);
  }
  configs.push_back(config);
  startedPaths.push_back(p);
  path = p;
  paused = false;
  writeFile(p, 100);
  states.add(RecorderState::record);
  return Future<void>::value();
}

Future<std::optional<std::string>> FakeRecorder::stop() {
  // Copied before the reset, so the answer still names the finished file. A second stop in a row
  // finds no path and answers with none.
  auto p = path;
  path.reset();
  paused = false;
  states.add(RecorderState::stop);
  // Only the answer is withheld: the stop state has been sent and the file is still on disk.
  if (stopGivesNull) return Future<std::optional<std::string>>::value(std::nullopt);
  return Future<std::optional<std::string>>::value(p);
}

Future<void> FakeRecorder::pause() {
  paused = true;
  states.add(RecorderState::pause);
  return Future<void>::value();
}

Future<void> FakeRecorder::resume() {
  paused = false;
  // Adds to the same file, so one start and one resume leave 200 bytes. After a stop or cancel
  // there is no path and nothing is written.
  if (path) writeFile(*path, 100);
  states.add(RecorderState::record);
  return Future<void>::value();
}

Future<void> FakeRecorder::cancel() {
  // Unlike stop, this deletes the recorded file. One that is already gone is no error, as remove
  // then just returns false.
  if (path) fs::remove(*path);
  path.reset();
  states.add(RecorderState::stop);
  return Future<void>::value();
}

Future<std::optional<std::string>> FakeNoteCreator::createAudioNoteFromFile(AudioNoteRequest request) {
  // Noted before the failure check, so a failed creation can be examined as well. failWith is not
  // cleared here and fails later calls too until the test resets it.
  requests.push_back(request);
  if (failWith) return Future<std::optional<std::string>>::error(failWith);
  return Future<std::optional<std::string>>::value(nextNoteId);
}

Future<void> FakeLiveActivity::startLiveActivity() {
  calls.push_back("start");
  if (startsActive) setActive(true);
  return Future<void>::value();
}
Future<void> FakeLiveActivity::endLiveActivity() {
  calls.push_back("end");
  // Only a real change is sent to listeners: ending twice notes two calls but reports false once.
  if (active) setActive(false);
  return Future<void>::value();
}

Future<void> FakeWidget::updateWidgetData(RecordingStatus status, int seconds) {
  writes.push_back(std::string(recordingStatusName(status)) + " " + std::to_string(seconds));
  return Future<void>::value();
}

// Compares whole strings, so counting "ongoing" leaves out "ongoing alert" and "cancel ongoing".
int FakeNotifications::count(const std::string& what) const {
  return static_cast<int>(std::count(shown.begin(), shown.end(), what));
}

Future<std::optional<ShortRecordingAction>> FakeDialogs::showShortRecordingDialog(Duration elapsed, bool paused) {
  // The elapsed time is noted in whole milliseconds: 2.5 s while paused gives "short 2500 paused".
  shown.push_back("short " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
                  (paused ? " paused" : " running"));
  return Future<std::optional<ShortRecordingAction>>::value(shortAnswer);
}
Future<std::optional<SilentRecordingAction>> FakeDialogs::showSilentRecordingDialog() {
  shown.push_back("silent");
  return Future<std::optional<SilentRecordingAction>>::value(silentAnswer);
}
Future<std::optional<StalePauseAction>> FakeDialogs::showStalePauseDialog(std::function<Future<void>()> startNew) {
  shown.push_back("stale");
  if (staleAnswer == StalePauseAction::startNew) {
    // The answer waits for the callback's future, so the caller hears startNew only after the new
    // start has finished. The other answers never run the callback.
    return startNew().then([] { return std::optional<StalePauseAction>(StalePauseAction::startNew); });
  }
  return Future<std::optional<StalePauseAction>>::value(staleAnswer);
}
Future<bool> FakeDialogs::confirmSummarize() {
  shown.push_back("summarize?");
  return Future<bool>::value(summarizeAnswer);
}
Future<bool> FakeDialogs::confirmDelete() {
  shown.push_back("delete?");
  return Future<bool>::value(deleteAnswer);
}
Future<void> FakeDialogs::showNoteLimitDialog(std::string message) {
  shown.push_back("limit: " + message);
  return Future<void>::value();
}
Future<void> FakeDialogs::showPhoneCallDialog() {
  shown.push_back("phone call");
  return Future<void>::value();
}

// The provider and channel lambdas capture this and read flags, probeAnswer, microphoneGranted and
// the like at each call, so a test may change those between steps. The user id has no member
// behind it and stays as passed here.
RecordingHarness::RecordingHarness(RecordingFlagValues f, std::optional<std::string> user, FakeEventLoop* externalLoop,
                                   std::vector<Override> more)
    : ownLoop(externalLoop ? nullptr : std::make_unique<FakeEventLoop>()), loop(externalLoop ? *externalLoop : *ownLoop), flags(f) {
  messenger.setMockMethodCallHandler(BackgroundTaskService::channelName, [](const std::string& method, const json&) -> json {
    if (method == "beginBackgroundTask") return 7;
    return nullptr;
  });
  messenger.setMockMethodCallHandler(CallStateProbeService::channelName,
                                     [this](const std::string&, const json&) -> json { return probeAnswer; });
  // The host's merge: the inputs' bytes one after another.
  messenger.setMockMethodCallHandler(AudioMergerService::channelName, [](const std::string&, const json& args) -> json {
    // Opened without append, so an earlier output is replaced. Two inputs of 100 bytes give an
    // output of 200, which lets a test see by size that no segment was dropped.
    std::ofstream out(args["outputPath"].get<std::string>(), std::ios::binary);
    for (const auto& p : args["inputPaths"]) {
      std::ifstream in(p.get<std::string>(), std::ios::binary);
      out << in.rdbuf();
    }
    return args["outputPath"];
  });
  // Made outside the session service's override and shared with it, so a service built again loads
  // what the earlier one stored. Its clock is the fake loop's.
  auto prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), loop.clock());
  std::vector<Override> overrides{
      audioRecorderFactoryProvider.overrideWithValue([this]() -> std::shared_ptr<AudioRecorder> {
        auto r = std::make_shared<FakeRecorder>();
        // Runs before the recorder is listed or handed out, so a hang or failure can be scripted
        // ahead of its first start. Inside the hook, recorder() does not yet mean this one.
        if (prepareRecorder) prepareRecorder(*r);
        recorders.push_back(r);
        return r;
      }),
      audioPlayerFactoryProvider.overrideWithValue([this](std::string) -> std::shared_ptr<AudioPlayer> {
        auto p = std::make_shared<FakePlayer>();
        // The players share one queue, so a scripted failure goes to whichever player loads next,
        // not to a particular one.
        p->failures = &playerFailures;
        players.push_back(p);
        return p;
      }),
      recordingNoteCreatorProvider.overrideWithValue(notes),
      savedRecordingsPortProvider.overrideWithValue(saved),
      liveActivityServiceProvider.overrideWithValue(liveActivity),
      recordingWidgetServiceProvider.overrideWithValue(widget),
      recordingNotificationServiceProvider.overrideWithValue(notifications),
      wakeLockProvider.overrideWithValue(wakeLock),
      recordingFeedbackProvider.overrideWithValue(feedback),
      recordingConsentProvider.overrideWithValue(consent),
      recordingDialogsProvider.overrideWithValue(dialogs),
      batteryServiceProvider.overrideWithValue(std::static_pointer_cast<BatteryService>(battery)),
      recordingFlagsProvider.overrideWithValue([this] { return flags; }),
      recordingUserIdProvider.overrideWithValue(user),
      recordingOutputLanguageProvider.overrideWithValue([] { return std::string("en"); }),
      recordingMessagesProvider.overrideWithValue([] { return lookupAppLocalizations(LocaleTag("en")); }),
      recordingDirectoryProvider.overrideWithValue(docs.path),
      microphoneAccessProvider.overrideWithValue([this] { return Future<bool>::value(microphoneGranted); }),
      noteLimitPreCheckProvider.overrideWithValue([this] { return noteLimitMessage; }),
      noteLimitStartCheckProvider.overrideWithValue([this] {
        // While limitRecount is set this check ignores noteLimitMessage, though the pre-check
        // above still returns it.
        return limitRecount ? limitRecount->future() : Future<std::optional<std::string>>::value(noteLimitMessage);
      }),
      phoneCallRecordingEligibleProvider.overrideWithValue([this] { return Future<bool>::value(flags.phoneCallRecordingEnabled); }),
      recordingEventLoggerProvider.overrideWithValue([this](const LoggingEvent& e) { events.push_back(e); }),
      recordingSessionServiceProvider.overrideWith([this, prefs](Ref&) {
        auto s = std::make_shared<RecordingSessionService>(prefs, [this](const LoggingEvent& e) { events.push_back(e); });
        // Loaded before it is handed out, so its first user already sees a stored session.
        s->load();
        return s;
      }),
      audioMergerServiceProvider.overrideWithValue(std::make_shared<AudioMergerService>(&messenger)),
      backgroundTaskServiceProvider.overrideWith([this](Ref&) { return std::make_shared<BackgroundTaskService>(&messenger); }),
      callStateProbeServiceProvider.overrideWithValue(std::make_shared<CallStateProbeService>(&messenger)),
  };
  for (auto& o : more) overrides.push_back(std::move(o));
  container = std::make_unique<ProviderContainer>(std::move(overrides));
  // The callback is empty on purpose; the subscription matters because it gives the controller's
  // provider a listener for the whole test.
  subscription = container->listen(recordingControllerProvider,
                                   [](const AsyncValue<RecordingState>*, const AsyncValue<RecordingState>&) {});
  loop.flushMicrotasks();
}

// Closes and disposes first, then runs the callbacks this has queued while the fakes and the
// folder still exist. On an external loop they would otherwise stay queued after the harness is
// gone.
RecordingHarness::~RecordingHarness() {
  subscription.close();
  container->dispose();
  loop.flushMicrotasks();
}

RecordingController& RecordingHarness::controller() { return container->read(recordingControllerProvider.notifier()); }

RecordingState RecordingHarness::state() {
  auto v = container->read(recordingControllerProvider);
  // Loading and failure both come out as a default state, so ask hasError to tell a failed
  // controller from an idle one.
  return v.valueOrNull() ? *v.valueOrNull() : RecordingState{};
}

bool RecordingHarness::hasError() { return container->read(recordingControllerProvider).hasError(); }

std::vector<std::string> RecordingHarness::eventNames() const {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name());
  return names;
}

// A test may index the result directly: on a null value nlohmann's operator[] gives a null member,
// so the comparison fails instead of throwing.
nlohmann::ordered_json RecordingHarness::lastEvent(const std::string& name) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->name() == name) return it->parametersOrEmpty();
  return nullptr;
}

int RecordingHarness::eventCount(const std::string& name) const {
  int n = 0;
  for (const auto& e : events) n += e.name() == name;
  return n;
}

// Needs at least one recorder made, as back() on an empty vector is undefined.
FakeRecorder& RecordingHarness::recorder() { return *recorders.back(); }

void RecordingHarness::start(const std::string& source) {
  auto started = controller().startRecording(source);
  loop.elapse(std::chrono::milliseconds(10));
  // A fatal assertion leaves only this function, not the calling test, which runs on with the
  // failure recorded. Completion is checked first so that get reads a finished future.
  ASSERT_TRUE(started.isCompleted());
  ASSERT_TRUE(started.get());
  ASSERT_EQ(state().status, RecordingStatus::recording);
}

std::vector<std::string> RecordingHarness::filesInDocuments() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(docs.path)) names.push_back(e.path().filename().string());
  // Directory iteration has no set order; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tess::app::recording::testing
