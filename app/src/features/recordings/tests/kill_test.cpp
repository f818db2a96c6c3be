// Recordings survive SIGKILL at any instant: a worker process records sessions (segments written a
// "second" at a time, autosaved, stopped with merge, listed, its segments deleted) and recovers
// interrupted ones at each start, with the real preferences file; it is killed at random moments
// 100 times. After each kill a fresh process starts as the app does (the interrupted-session
// build) and reports what it lists; every second the worker wrote before the kill must be in a
// playable listed file (a session's segments, a saved recording or an offered orphan), once.
//
// Audio is modelled as 16-byte tokens, one per second: "T" + 14 digits + "\n". A file is playable
// when it holds whole tokens only (a segment may end in a cut token, as a fragmented file ends in
// a cut fragment that players skip). Every token names one second: each round numbers its seconds
// from a base of its own, since a kill between a token's file and the ledger leaves that token in a
// segment (offered, not counted) and a number taken from the ledger would be given to it again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/features/recordings/interrupted_recordings.hpp"
#include "tess/app/features/recordings/orphaned_recordings.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::recordings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using recording::AudioRecordingConfig;
using namespace std::chrono_literals;

constexpr std::size_t kToken = 16;

// The whole tokens of a file; `cut` tells whether something else (a cut token) follows them.
std::vector<std::string> tokensOf(const fs::path& file, bool* cut) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t i = 0;
  for (; i + kToken <= data.size(); i += kToken) {
    std::string t = data.substr(i, kToken);
    if (t[0] != 'T' || t.back() != '\n') break;
    out.push_back(t.substr(0, kToken - 1));
  }
  *cut = i != data.size();
  return out;
}

class NoteCreator final : public recording::RecordingNoteCreator {
 public:
  Future<std::optional<std::string>> createAudioNoteFromFile(recording::AudioNoteRequest r) override {
    return Future<std::optional<std::string>>::value("note-" + AudioRecordingConfig::toRelativePath(r.path));
  }
  void tryUploadAudioFile(std::string, std::string, std::string, std::optional<std::string>) override {}
};

struct World {
  std::shared_ptr<RecordingsEnv> env = std::make_shared<RecordingsEnv>();
  std::shared_ptr<SavedRecordingsService> saved;
  std::shared_ptr<InterruptedRecordingService> interrupted;
  std::shared_ptr<OrphanedRecordings> orphans;
};

// The host merge: whole tokens of the inputs, written beside the output and renamed into place.
Future<void> mergeTokens(std::vector<std::string> inputs, std::string output) {
  const std::string temp = fs::path(output).parent_path() / ("." + fs::path(output).filename().string() + ".part");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& p : inputs) {
      bool cut = false;
      for (const auto& t : tokensOf(p, &cut)) out << t << '\n';
    }
  }
  fs::rename(temp, output);
  return Future<void>::value();
}

Future<World> openWorld(fs::path dir) {
  World w;
  auto opening = PreferencesStore::open(dir / "prefs.json");
  auto store = co_await opening;
  w.env->documents = dir / "documents";
  w.env->prefs = std::make_shared<SharedPrefsService>(store, Clock::system());
  w.env->sessions = std::make_shared<recording::RecordingSessionService>(w.env->prefs, [](const LoggingEvent&) {});
  w.env->notes = std::make_shared<NoteCreator>();
  w.env->mergeFiles = mergeTokens;
  w.env->userId = [] { return std::optional<std::string>("u1"); };
  w.saved = std::make_shared<SavedRecordingsService>(w.env, nullptr);
  w.interrupted = std::make_shared<InterruptedRecordingService>(w.env, w.saved, nullptr);
  w.orphans = std::make_shared<OrphanedRecordings>(w.env, w.saved, w.interrupted);
  co_return w;
}

// The worker: recovers what the last run left (sometimes), then records, autosaves and stops
// sessions the way the recording does, until it is killed.
Future<void> work(fs::path dir, unsigned seed, std::int64_t firstSecond) {
  auto opening = openWorld(dir);
  World w = co_await opening;
  std::mt19937 rng(seed);
  int ledger = ::open((dir / "ledger").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  std::int64_t next = firstSecond;
  auto building = w.interrupted->build();
  for (const auto& s : co_await building) {
    if (rng() % 2 == 0) continue;
    auto recovering = w.interrupted->recoverSession(s);
    co_await recovering;
  }
  for (;;) {
    auto creating = w.env->sessions->createSession(std::nullopt);
    auto session = co_await creating;
    const int segments = 1 + static_cast<int>(rng() % 3);
    std::vector<std::string> paths;
    for (int i = 0; i < segments; ++i) {
      const std::string path = (w.env->documents / ("session_" + session.sessionId + "_segment_" + std::to_string(i) + ".m4a")).string();
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      const int seconds = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < seconds; ++k) {
        char token[kToken + 1];
        std::snprintf(token, sizeof token, "T%014lld\n", static_cast<long long>(next++));
        if (::write(fd, token, kToken) != static_cast<ssize_t>(kToken)) std::abort();
        // Reached the host: counted only once the second is in the file.
        if (::write(ledger, token, kToken) != static_cast<ssize_t>(kToken)) std::abort();
        auto tick = Future<void>::delayed(std::chrono::microseconds(200 + rng() % 800));
        co_await tick;
      }
      ::close(fd);
      paths.push_back(path);
      // Autosave (or the stop) lists the closed segment.
      auto adding = w.env->sessions->addSegment(session.sessionId, path);
      co_await adding;
    }
    if (rng() % 4 == 0) continue;  // left as if the app had ended: found at the next start
    // Stop, as the recording controller does: merge into the session's file (a lone segment is
    // renamed to it), mark the session complete, list the file, drop the segments, make the note
    // and link it, then drop the session.
    const std::string merged = AudioRecordingConfig::sessionOutputPath(w.env->documents, session.startedAt);
    if (paths.size() == 1) {
      fs::rename(paths[0], merged);
    } else {
      auto merging = mergeTokens(paths, merged);
      co_await merging;
    }
    auto completing = w.env->sessions->markComplete(session.sessionId);
    co_await completing;
    auto saving = w.saved->saveRecording(merged, 3s);
    co_await saving;
    if (paths.size() > 1) recording::RecordingSessionService::deleteSegmentFiles(paths);
    auto noting = w.env->notes->createAudioNoteFromFile({.path = merged});
    auto note = co_await noting;
    auto associating = w.saved->associateNoteId(merged, *note);
    co_await associating;
    auto deleting = w.env->sessions->deleteSession(session.sessionId, false);
    co_await deleting;
    // A later session starts at a later millisecond.
    auto gap = Future<void>::delayed(2ms);
    co_await gap;
  }
}

// The app's start: the interrupted sessions are read (finishing cut-off merges), the orphans
// scanned; prints every listed place with its files. Before that, the store as the kill left it:
// an incomplete session whose merged file is already a saved recording would be offered twice by
// anything that reads it before the build has finished it, so its file counts as one more place.
Future<void> check(fs::path dir) {
  auto opening = openWorld(dir);
  World w = co_await opening;
  json places = json::array();
  std::set<std::string> listed;
  for (const auto& r : w.saved->readStored()) listed.insert(r.path);
  w.env->sessions->load();
  for (const auto& s : w.env->sessions->sessions()) {
    const std::string merged = AudioRecordingConfig::sessionOutputPath(w.env->documents, s.startedAt);
    if (!s.isComplete && listed.count(baseName(merged))) places.push_back({{"kind", "stored-session"}, {"files", {merged}}});
  }
  auto building = w.interrupted->build();
  auto sessions = co_await building;
  auto scanning = w.orphans->build();
  auto orphans = co_await scanning;
  for (const auto& s : sessions) {
    json files = json::array();
    for (const auto& p : s.segmentPaths) files.push_back(w.env->reroot(p));
    places.push_back({{"kind", "session"}, {"files", files}});
  }
  // A listed file without a note is seen by the user only while its session is offered: alone
  // in the list it is as good as lost.
  std::set<std::string> offeredMerged;
  for (const auto& s : sessions) offeredMerged.insert(baseName(AudioRecordingConfig::sessionOutputPath(w.env->documents, s.startedAt)));
  for (const auto& r : w.saved->readStored())
    if (r.noteId || offeredMerged.count(r.path)) places.push_back({{"kind", "saved"}, {"files", {w.env->reroot(r.path)}}});
  for (const auto& o : orphans) places.push_back({{"kind", std::string("orphan-") + kindName(o.kind)}, {"files", o.filePaths}});
  std::ofstream(dir / "places.json") << places.dump();
}

void runChild(const std::function<Future<void>()>& body) {
  AsioEventLoop loop;
  loop.post([&] {
    body().then([&] { loop.stop(); }).catchError([&](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::fprintf(stderr, "child failed: %s\n", x.what());
      }
      std::_Exit(3);
    }).ignore();
  });
  loop.run();
}

pid_t spawn(std::function<void()> body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  return pid;
}

TEST(RecordingsKillTest, NoSecondIsLostCorruptOrListedTwiceAcross100Kills) {
  const fs::path dir = fs::temp_directory_path() / ("tess-recordings-kill-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "documents");
  std::ofstream(dir / "ledger").close();
  // The orphan scan reads the rescue minimum from the app; the tokens are far smaller, so every
  // segment orphan counts here whatever its size.
  std::mt19937 rng(20261217);
  std::int64_t lost = 0, corrupt = 0, duplicates = 0, seconds = 0;
  for (int round = 0; round < 100; ++round) {
    const unsigned seed = rng();
    // A worker records far fewer than a million seconds before it is killed.
    const std::int64_t firstSecond = (round + 1) * std::int64_t{1000000};
    pid_t worker = spawn([&] { runChild([&] { return work(dir, seed, firstSecond); }); });
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 60000));
    ::kill(worker, SIGKILL);
    int status = 0;
    ::waitpid(worker, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the worker ended on its own in round " << round;

    pid_t checker = spawn([&] { runChild([&] { return check(dir); }); });
    ::waitpid(checker, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the start after round " << round << " failed";

    std::set<std::string> written;
    {
      bool cut = false;
      for (auto& t : tokensOf(dir / "ledger", &cut)) written.insert(t);
    }
    std::map<std::string, int> placesOf;
    std::int64_t roundCorrupt = 0;
    json places = json::parse(std::ifstream(dir / "places.json"));
    for (const auto& place : places) {
      std::set<std::string> here;
      const auto& files = place["files"];
      for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path f = files[i].get<std::string>();
        if (!fs::exists(f)) {
          // A listed segment that is gone is skipped by the recovery; a listed saved file must exist.
          if (place["kind"] != "session") ++roundCorrupt;
          continue;
        }
        bool cut = false;
        auto tokens = tokensOf(f, &cut);
        // Only a segment (the last one written) may end in a cut second.
        if (cut && place["kind"] != "session" && place["kind"] != "orphan-segment") ++roundCorrupt;
        here.insert(tokens.begin(), tokens.end());
      }
      for (const auto& t : here) ++placesOf[t];
    }
    std::int64_t roundLost = 0, roundDuplicates = 0;
    for (const auto& t : written) {
      auto it = placesOf.find(t);
      if (it == placesOf.end()) ++roundLost;
      else if (it->second > 1) ++roundDuplicates;
    }
    EXPECT_EQ(roundLost + roundCorrupt + roundDuplicates, 0)
        << "round " << round << ": lost " << roundLost << ", corrupt " << roundCorrupt << ", duplicates " << roundDuplicates;
    lost += roundLost;
    corrupt += roundCorrupt;
    duplicates += roundDuplicates;
    seconds = static_cast<std::int64_t>(written.size());
  }
  std::printf("recordings kill test: 100 kills, %lld seconds recorded: lost %lld, corrupt %lld, duplicates %lld\n",
              static_cast<long long>(seconds), static_cast<long long>(lost), static_cast<long long>(corrupt),
              static_cast<long long>(duplicates));
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(duplicates, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::app::recordings
