// The road of recordings saved while offline, killed at each of its steps: two recordings wait for
// the network; the device comes online and a worker process makes them into notes, killed (SIGKILL)
// at one step of one recording's road: before its note is asked for, once the back end made the
// note but before the answer came back, before and after its upload, and after its note was linked.
// The app then starts again offline, and the network comes back. Each recording must end with
// exactly one note, linked to its record, its audio uploaded; none lost, none made twice.
//
// The back end is a folder of note files, each written whole (renamed into place), so a kill leaves
// a note either made or not; the worker's preferences are the real preferences file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recordings/saved_recordings.hpp"
#include "tess/app/features/recordings/waiting_uploads.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::recordings::waiting_road {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

enum class Kill { none, beforeCreate, afterCreate, beforeUpload, afterUpload, afterLink };

// The notes as the back end keeps them: "<id>.json" holding the note's local file and whether its
// audio arrived.
struct Backend {
  fs::path dir;
  bool offline = false;
  Kill kill = Kill::none;
  std::string cut;  // the recording whose road the kill cuts
  int made = 0;

  void killAt(Kill step, const std::string& file) const {
    if (kill == step && baseName(file) == cut) ::raise(SIGKILL);
  }
  void write(const json& note) const {
    const fs::path temp = dir / ("." + note["id"].get<std::string>());
    std::ofstream(temp) << note.dump();
    fs::rename(temp, dir / (note["id"].get<std::string>() + ".json"));
  }
  std::map<std::string, json> notes() const {
    std::map<std::string, json> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".json") continue;
      json note = json::parse(std::ifstream(entry.path()));
      out[note["id"]] = note;
    }
    return out;
  }
};

class BackendNotes final : public recording::RecordingNoteCreator {
 public:
  explicit BackendNotes(Backend& backend) : b_(backend) {}
  Future<std::optional<std::string>> createAudioNoteFromFile(recording::AudioNoteRequest r) override {
    if (b_.offline) return Future<std::optional<std::string>>::value(std::nullopt);  // the request failed
    b_.killAt(Kill::beforeCreate, r.path);
    const std::string id = "note-" + std::to_string(::getpid()) + "-" + std::to_string(++b_.made);
    b_.write(json{{"id", id}, {"file", baseName(r.path)}, {"uploaded", false}});
    b_.killAt(Kill::afterCreate, r.path);
    return Future<std::optional<std::string>>::value(id);
  }
  void tryUploadAudioFile(std::string path, std::string noteId, std::string, std::optional<std::string>) override {
    if (b_.offline) return;  // the upload watchdog's business once the network is back
    b_.killAt(Kill::beforeUpload, path);
    auto notes = b_.notes();
    json note = notes.at(noteId);
    note["uploaded"] = true;
    b_.write(note);
    b_.killAt(Kill::afterUpload, path);
  }

 private:
  Backend& b_;
};

struct World {
  std::shared_ptr<RecordingsEnv> env = std::make_shared<RecordingsEnv>();
  std::shared_ptr<SavedRecordingsService> saved;
  std::shared_ptr<WaitingUploads> waiting;
};

Future<World> openWorld(fs::path dir, Backend& b) {
  World w;
  auto opening = PreferencesStore::open(dir / "prefs.json");
  auto store = co_await opening;
  w.env->documents = dir / "documents";
  w.env->prefs = std::make_shared<SharedPrefsService>(store, Clock::system());
  w.env->notes = std::make_shared<BackendNotes>(b);
  w.env->userId = [] { return std::optional<std::string>("u1"); };
  w.env->isOffline = [&b] { return b.offline; };
  w.env->getNote = [&b](std::string id) -> Future<std::optional<NoteStatus>> {
    if (b.offline) return Future<std::optional<NoteStatus>>::error(std::make_exception_ptr(std::runtime_error("offline")));
    auto notes = b.notes();
    auto it = notes.find(id);
    if (it == notes.end()) return Future<std::optional<NoteStatus>>::value(std::nullopt);
    return Future<std::optional<NoteStatus>>::value(
        NoteStatus{it->second["uploaded"].get<bool>() ? NoteSafety::processing : NoteSafety::uploading, false});
  };
  w.env->notesWithLocalFiles = [&b]() -> Future<std::vector<std::pair<std::string, std::string>>> {
    using Answer = std::vector<std::pair<std::string, std::string>>;
    if (b.offline) return Future<Answer>::error(std::make_exception_ptr(std::runtime_error("offline")));
    Answer out;
    for (const auto& [id, note] : b.notes()) out.emplace_back(id, "/old/container/" + note["file"].get<std::string>());
    return Future<Answer>::value(std::move(out));
  };
  w.env->dropPendingNotesFor = [&b](std::string name) {
    b.killAt(Kill::afterLink, name);
    return Future<void>::value();
  };
  w.saved = std::make_shared<SavedRecordingsService>(w.env, nullptr);
  w.waiting = std::make_shared<WaitingUploads>(w.env, w.saved);
  co_return w;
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

// The child's end: killed by the signal, or exited with its code.
int inChild(const std::function<Future<void>()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    runChild(body);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

const char* nameOf(Kill k) {
  switch (k) {
    case Kill::none: return "no kill";
    case Kill::beforeCreate: return "before the note is asked for";
    case Kill::afterCreate: return "after the back end made the note, before its answer";
    case Kill::beforeUpload: return "before the upload";
    case Kill::afterUpload: return "after the upload, before the link";
    case Kill::afterLink: return "after the link";
  }
  return "?";
}

TEST(WaitingRecordingsKillTest, EveryKillOnTheRoadLeavesExactlyOneNotePerRecording) {
  const std::vector<std::string> files{"recording_a.m4a", "recording_b.m4a"};
  for (Kill kill : {Kill::none, Kill::beforeCreate, Kill::afterCreate, Kill::beforeUpload, Kill::afterUpload, Kill::afterLink}) {
    SCOPED_TRACE(nameOf(kill));
    const fs::path dir = fs::temp_directory_path() / ("tess-waiting-kill-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "documents");
    fs::create_directories(dir / "backend");
    Backend b{dir / "backend"};

    // Stopped while offline: each recording saved and waiting for the network.
    b.offline = true;
    ASSERT_EQ(inChild([&]() -> Future<void> {
                auto opening = openWorld(dir, b);
                World w = co_await opening;
                for (const auto& name : files) {
                  const fs::path file = dir / "documents" / name;
                  std::ofstream(file) << "audio of " << name;
                  auto saving = w.saved->saveRecording(file.string(), 3s);
                  co_await saving;
                  auto marking = w.saved->markWaitingUpload(file.string());
                  co_await marking;
                }
              }),
              0);

    // Online: the pass makes the notes, and is killed on the road of one of them.
    b.offline = false;
    b.kill = kill;
    b.cut = files[1];
    const int road = inChild([&]() -> Future<void> {
      auto opening = openWorld(dir, b);
      World w = co_await opening;
      auto pass = w.waiting->run("connectivity");
      co_await pass;
    });
    EXPECT_EQ(road, kill == Kill::none ? 0 : -SIGKILL);

    // The app starts again offline (nothing can be made, nothing is lost), then the network returns.
    b.kill = Kill::none;
    ASSERT_EQ(inChild([&]() -> Future<void> {
                b.offline = true;
                auto opening = openWorld(dir, b);
                World w = co_await opening;
                auto validating = w.saved->validateAndCleanOrphanedRecordings();
                co_await validating;
                auto linking = w.saved->linkNotesMadeFromRecords();
                co_await linking;
                auto offlinePass = w.waiting->run("start");
                if (co_await offlinePass != 0) throw std::runtime_error("a note was made offline");
                b.offline = false;
                auto pass = w.waiting->run("connectivity");
                co_await pass;
              }),
              0);

    std::map<std::string, std::vector<std::string>> notesOf;
    for (const auto& [id, note] : b.notes()) {
      notesOf[note["file"]].push_back(id);
      EXPECT_TRUE(note["uploaded"].get<bool>()) << id << " of " << note["file"] << " never got its audio";
    }
    std::map<std::string, std::optional<std::string>> linked;
    ASSERT_EQ(inChild([&]() -> Future<void> {
                auto opening = openWorld(dir, b);
                World w = co_await opening;
                json links = json::object();
                for (const auto& r : w.saved->readStored()) {
                  links[r.path] = r.noteId ? json(*r.noteId) : json(nullptr);
                  if (r.waitingUpload) links[r.path] = "still waiting";
                }
                std::ofstream(dir / "links.json") << links.dump();
              }),
              0);
    const json links = json::parse(std::ifstream(dir / "links.json"));
    for (const auto& name : files) {
      ASSERT_EQ(notesOf[name].size(), 1u) << name << " has " << notesOf[name].size() << " notes";
      EXPECT_EQ(links.value(name, json()), json(notesOf[name][0])) << name;
    }
    fs::remove_all(dir);
  }
}

// A stored waiting mark with an empty note id is a recording still waiting: it is made into its
// note when the network is there; an empty id without the mark is a recording offered for a note.
TEST(WaitingRecordingsKillTest, AnEmptyNoteIdIsNoNote) {
  const fs::path dir = fs::temp_directory_path() / ("tess-waiting-empty-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "documents");
  fs::create_directories(dir / "backend");
  Backend b{dir / "backend"};
  for (const char* name : {"recording_a.m4a", "recording_b.m4a"}) std::ofstream(dir / "documents" / name) << "audio";
  const json stored = json::array({R"({"path":"recording_a.m4a","createdAt":"2026-12-01T10:00:00.000000","size":5,"elapsedTime":3000,"noteId":"","waitingUpload":true})",
                                   R"({"path":"recording_b.m4a","createdAt":"2026-12-01T09:00:00.000000","size":5,"elapsedTime":3000,"noteId":""})"});
  ASSERT_EQ(inChild([&]() -> Future<void> {
              auto opening = PreferencesStore::open(dir / "prefs.json");
              auto store = co_await opening;
              SharedPrefsService prefs(store, Clock::system());
              auto writing = prefs.setString(SavedRecordingsService::prefsKey, stored.dump());
              co_await writing;
            }),
            0);
  ASSERT_EQ(inChild([&]() -> Future<void> {
              auto opening = openWorld(dir, b);
              World w = co_await opening;
              const auto waiting = w.saved->waitingRecords();
              if (waiting.size() != 1 || waiting[0].path != "recording_a.m4a") throw std::runtime_error("the waiting mark is not seen");
              auto pass = w.waiting->run("start");
              if (co_await pass != 1) throw std::runtime_error("the waiting recording got no note");
              for (const auto& r : w.saved->records())
                if (r.path == "recording_b.m4a" && r.noteId) throw std::runtime_error("the unmarked recording passes for made");
            }),
            0);
  const auto notes = b.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes.begin()->second["file"], "recording_a.m4a");
  EXPECT_TRUE(notes.begin()->second["uploaded"].get<bool>());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::app::recordings::waiting_road
