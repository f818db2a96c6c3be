// A 50 MB recording uploads while `tessivane` is killed (SIGKILL) at random moments and started
// again: each time App resumes the upload on its own at start, the stored object's SHA-256 equals
// the file's, and the note exists once. The back end runs in this process, as the cloud would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "backend_fixture.hpp"
#include "sha256_file.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"

namespace tess::app::test {
namespace {

using namespace std::chrono_literals;


class KillResumeTest : public cloud::test::CloudBackendTest {
 protected:
  void registerFunctions(backend::Server& s) override {
    backend::registerBackendFunctions(s);
    // The multipart strategy, as the flag service would turn it on.
    std::filesystem::create_directories(dir_ / "backend");
    std::ofstream(dir_ / "backend" / "flags.json") << R"({"use_r2_upload": true})";
  }

  // The device page: one Chromium that opens each address written to it.
  bool startPage() {
    if (access("/usr/bin/chromium", X_OK) != 0) return false;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pagePid_ = fork();
    if (pagePid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("node", "node", TESS_PAGE_DRIVER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    pageIn_ = in[1];
    char buf[16] = {};
    return read(out[0], buf, 6) == 6 && std::string(buf, 5) == "ready";
  }
  void showPage(const std::string& url) {
    std::string line = url + "\n";
    if (write(pageIn_, line.data(), line.size()) < 0) ADD_FAILURE() << "the page driver is gone";
  }
  void TearDown() override {
    if (pageIn_ >= 0) close(pageIn_);
    if (pagePid_ > 0) {
      int status = 0;
      waitpid(pagePid_, &status, 0);
    }
    CloudBackendTest::TearDown();
  }

  // Starts the host and shows its device page once it prints the address.
  pid_t startHost() {
    ++starts_;
    std::string log = (dir_ / ("host" + std::to_string(starts_) + ".log")).string();
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::string data = (dir_ / "host").string();
      std::string backend = server_.url();
      execl(TESS_TESSIVANE_BIN, "tessivane", "--headless", "--port", "0", "--data", data.c_str(), "--backend", backend.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto at = text.find("http://127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        showPage(text.substr(at, text.find('\n', at) - at));
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return pid;
  }

  // Waits until the newest host's log has a line starting with `prefix`.
  void waitForLog(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto log = dir_ / ("host" + std::to_string(starts_) + ".log");
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // Removes a note's upload retry count and time from the (stopped) host's preferences file.
  void clearRetryHistory(const std::string& noteId) {
    const auto file = host() / "app" / "shared_preferences.json";
    std::ifstream in(file);
    if (!in) return;
    nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
    in.close();
    if (!prefs.is_object()) return;
    prefs.erase("upload_retry_count_" + noteId);
    prefs.erase("upload_retry_last_at_" + noteId);
    std::ofstream(file, std::ios::trunc) << prefs.dump();
  }

  static void kill9(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  std::filesystem::path host() const { return dir_ / "host"; }
  pid_t pagePid_ = -1;
  int pageIn_ = -1;
  int starts_ = 0;
};

TEST_F(KillResumeTest, UploadsSurviveKillsAndResumeAtStart) {
  constexpr int kRounds = 4, kKillsPerRound = 5;
  const std::size_t kSize = 50 * 1024 * 1024 + 4321;
  if (!startPage()) GTEST_SKIP() << "no headless Chromium with playwright-core for the device page";
  std::filesystem::create_directories(host() / "documents");
  std::filesystem::create_directories(host() / "app" / "cloud");

  // The user App finds signed in at start, signed in on App's own data folder.
  std::string uid;
  std::vector<std::string> noteIds;
  cloud::CloudOptions o;
  o.backendUrl = server_.url();
  o.dataDir = host() / "app" / "cloud";
  auto cloudApp = std::make_unique<cloud::CloudApp>(o, loop_->ioContext());
  auto auth = cloud::makeBackendAuth(*cloudApp, nullptr);
  auto functions = cloud::makeBackendFunctions(*cloudApp, auth);
  runBody([&]() -> Future<void> {
    auto awaited = auth->signInAnonymously();
    uid = (co_await awaited).user.uid;
  });

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> waitMs(0, 400);
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    // A recording as the recorder leaves it, and its note as App creates it ("UPLOADING", the
    // bare file name).
    const std::string name = "recording_kill_" + std::to_string(round) + ".m4a";
    {
      std::ofstream out(host() / "documents" / name, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t done = 0; done < kSize; done += block.size()) {
        for (auto& c : block) c = static_cast<char>(rng());
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kSize - done)));
      }
    }
    std::string noteId;
    runBody([&]() -> Future<void> {
      auto awaited = functions->call("createNote", nlohmann::ordered_json{{"type", "audio_recording"}, {"localPath", name}});
      nlohmann::ordered_json reply = co_await awaited;
      noteId = reply.value("noteId", "");
    });
    ASSERT_FALSE(noteId.empty());
    noteIds.push_back(noteId);
    const std::string objectPath = "raw-audio-uploads/" + uid + "/" + noteId + "/" + name;

    for (int k = 0; k < kKillsPerRound; ++k) {
      pid_t pid = startHost();
      // A random moment: mostly while parts are going out, sometimes earlier in the start.
      if (k % 4 != 3) waitForLog("[R2UploadRepository] Uploading part", 10s);
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(rng)));
      kill9(pid);
    }
    // The kills come far faster than a person's: on a loaded machine the watchdog of a killed start
    // may have counted retries for the note, after which its back-off (tested on its own) would
    // hold the last start off for a quarter of an hour. The note's retry history is cleared, so
    // the last start shows whether the upload itself survived.
    clearRetryHistory(noteId);
    // The last start runs until the object is stored.
    pid_t pid = startHost();
    std::optional<backend::StoredObject> stored;
    // Generous for a loaded machine: a resumed upload is normally stored within a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      stored = server_.objects().stat("r2-uploads", objectPath);
      if (stored && stored->size == static_cast<std::int64_t>(kSize)) break;
      std::this_thread::sleep_for(100ms);
    }
    kill9(pid);
    if (!stored) {
      std::error_code ec;
      std::filesystem::copy_file(dir_ / ("host" + std::to_string(starts_) + ".log"), std::filesystem::temp_directory_path() / "tess-upload-kill-host.log",
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    ASSERT_TRUE(stored) << "round " << round << ": no object after the restart (host log kept in the temporary folder)";
    EXPECT_EQ(sha256File(stored->file), sha256File(host() / "documents" / name)) << "round " << round;
  }
  std::printf("%.1f s in all\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  // What the restarts did, from the hosts' developer logs.
  int resumed = 0, fresh = 0;
  for (int i = 1; i <= starts_; ++i) {
    std::ifstream in(dir_ / ("host" + std::to_string(i) + ".log"));
    for (std::string line; std::getline(in, line);) {
      resumed += line.rfind("[UploadEvents] upload_r2_resume_succeeded", 0) == 0;
      fresh += line.rfind("[R2UploadRepository] Starting R2 upload", 0) == 0;
    }
  }
  std::printf("%d starts, %d kills: %d uploads started afresh, %d resumed to completion\n", starts_, kRounds * kKillsPerRound,
              fresh, resumed);

  // One note per recording.
  runBody([&]() -> Future<void> {
    auto store = cloud::makeBackendDocumentStore(*cloudApp, auth);
    cloud::Query q("notes");
    q.where("user_id", "==", uid);
    auto awaited = store->getQuery(q, cloud::Source::server);
    cloud::QuerySnapshot snap = co_await awaited;
    EXPECT_EQ(snap.docs.size(), static_cast<std::size_t>(kRounds));
  });
  cloudApp.reset();
}

}  // namespace
}  // namespace tess::app::test
