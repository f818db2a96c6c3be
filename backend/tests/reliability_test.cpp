// Acknowledged writes survive concurrency and kills: sign-ins, document commits and uploads from
// several clients at once, against the server in this process and against the program killed at
// random moments.
#include "sqlite.hpp"
#include "tess/backend/object_store.hpp"
#include "wire_client.hpp"

#include <tess/runtime/uri.hpp>

#include <csignal>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

namespace tess::backend::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kBucket = "tessivane-local.appspot.com";

std::string reliabilityTargetOf(const std::string& url) { return url.substr(url.find('/', std::string("http://").size())); }

// Makes content that can be built again from the name and size, so the ledger need not keep any
// bytes. Within one run the same name gives the same bytes, which lets verify() send the rest of
// an upload that client() began.
std::string bytesFor(const std::string& name, std::size_t n) {
  std::string s(n, '\0');
  std::mt19937 gen(static_cast<unsigned>(std::hash<std::string>{}(name)));
  for (auto& c : s) c = static_cast<char>(gen());
  // Profile photos are stored only when they are images: these begin as PNG files do.
  if (name.rfind("profile-photos/", 0) == 0 && n >= 8) s.replace(0, 8, "\x89PNG\r\n\x1A\n", 8);
  return s;
}

// What the server acknowledged, and what was begun without an answer.
struct Ledger {
  // Guards the lists and the counter while clients run. verify() reads them without it, so the
  // client threads must be joined first.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> documents;  // path, token of its owner
  std::vector<std::pair<std::string, std::string>> objects;    // path, token
  std::vector<std::pair<std::string, std::string>> deleted;    // path, token
  struct Resumable {
    std::string id, path, token;
    std::size_t size;
  };
  std::vector<Resumable> resumables;  // started; finished or not
  struct Multipart {
    // The result of the initiate call, kept whole because completing the upload later needs its
    // uploadId and r2Path.
    json init;
    std::string token, etag;
    std::size_t size;
  };
  std::vector<Multipart> multiparts;  // with an acknowledged part; completed or not
  std::vector<std::string> failures;  // answers that are the server's fault
  // Counts answered commits and photo uploads, so at most two a round. The tests use it to make
  // sure that enough work was done to mean something.
  int acknowledged = 0;
};

// One client: a run of mixed requests until `stop`; connection failures (a killed server) end it.
// Each client signs in once, as one guest (guest accounts are bounded for every local caller
// together), from a loopback address of its own.
void client(std::uint16_t port, int seed, Ledger& ledger, const std::atomic<bool>& stop, int rounds) {
  // Maps the seed to a last byte from 1 to 250: seed 233 binds 127.0.1.234. Seeds below 250 get
  // distinct addresses.
  Wire wire(port, "127.0.1." + std::to_string(seed % 250 + 1));
  std::string uid, token;
  // True only for a 200. A 5xx is also recorded as a failure, while a 4xx just counts as not
  // acknowledged. It locks the ledger's mutex, which is not recursive, so it must not be called
  // with that lock held.
  auto note = [&](const WireResponse& r, const std::string& what) {
    if (r.status >= 500) {
      std::lock_guard lock(ledger.mutex);
      ledger.failures.push_back(what + ": " + std::to_string(r.status) + " " + r.body);
    }
    return r.status == 200;
  };
  try {
    for (int round = 0; round < rounds && !stop; ++round) {
      std::string tag = std::to_string(seed) + "-" + std::to_string(round);
      if (uid.empty()) {
        auto signIn = wire.post("/auth/anonymous", json::object());
        // A failed sign-in uses up the round, and the next round tries again because uid is still
        // empty.
        if (!note(signIn, "sign-in")) continue;
        uid = signIn.json()["user"]["uid"];
        token = signIn.json()["idToken"];
      }
      std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + token}};

      std::string doc = "users/" + uid + "/items/" + tag;
      auto commit = wire.post("/db/velmoro/commit",
                              json{{"writes", json::array({{{"op", "set"}, {"path", doc}, {"data", {{"n", round}}}}})}}, token);
      // The path enters the ledger after the 200 and not before: a commit cut off by a kill may or
      // may not have been stored, so nothing can be asserted about it.
      if (note(commit, "commit")) {
        std::lock_guard lock(ledger.mutex);
        ledger.documents.emplace_back(doc, token);
        ++ledger.acknowledged;
      }

      std::string object = "profile-photos/" + uid + "/n/" + tag;
      auto photoHeaders = auth;
      photoHeaders.emplace_back("Content-Type", "image/png");
      auto up = wire.request("POST", "/storage/v0/b/" + kBucket + "/o?name=" + object, bytesFor(object, 3000), photoHeaders);
      bool removing = round % 3 == 0;
      if (note(up, "upload")) {
        std::lock_guard lock(ledger.mutex);
        // An object about to be deleted is not listed as present. If the delete then gets no
        // answer, the object is in neither list and verify() expects nothing of it.
        if (!removing) ledger.objects.emplace_back(object, token);
        ++ledger.acknowledged;
      }
      if (up.status == 200 && removing) {
        // Unanswered, the delete may have happened or not.
        auto del = wire.request("DELETE", "/storage/v0/b/" + kBucket + "/o/" + percentEncode(object), "", auth);
        if (note(del, "delete")) {
          std::lock_guard lock(ledger.mutex);
          ledger.deleted.emplace_back(object, token);
        }
      }

      std::string resumable = "raw-audio-uploads/" + uid + "/n/" + tag;
      std::size_t size = 200000;
      auto start = wire.post("/storage/v0/b/" + kBucket + "/uploads", json{{"name", resumable}, {"size", size}}, token);
      if (note(start, "resumable start")) {
        std::string id = start.json()["uploadId"];
        {
          // Recorded before any chunk is sent, so an upload interrupted at any later point is
          // still checked. The inner block frees the lock before the requests below, as note() may
          // take it again.
          std::lock_guard lock(ledger.mutex);
          ledger.resumables.push_back({id, resumable, token, size});
        }
        std::string bytes = bytesFor(resumable, size);
        // Two chunks, at offsets 0 and 100000. A stop or a failure between them leaves a half-sent
        // upload for verify() to finish.
        for (std::size_t at = 0; at < size && !stop; at += 100000) {
          auto put = wire.request("PUT", "/storage/v0/uploads/" + id + "?offset=" + std::to_string(at),
                                  bytes.substr(at, 100000), auth);
          if (!note(put, "resumable chunk")) break;
        }
      }

      auto init = wire.post("/functions/initiateR2MultipartUpload",
                            json{{"data", {{"noteId", "n" + tag}, {"fileName", "a.m4a"}, {"contentType", "audio/mp4"},
                                           {"fileSize", 5000}, {"isYoutubeUpload", false}}}},
                            token);
      if (note(init, "initiate")) {
        json result = init.json()["result"];
        std::string name = result["r2Path"];
        // No token goes with this request; the URL from the initiate answer is enough.
        auto part = wire.request("PUT", reliabilityTargetOf(result["parts"][0]["uploadUrl"]), bytesFor(name, 5000));
        if (note(part, "part")) {
          std::string etag = part.headers["ETag"];
          {
            // Listed once the part is acknowledged but before completion is asked for, so verify()
            // can complete it with the same etag if the server dies in between.
            std::lock_guard lock(ledger.mutex);
            ledger.multiparts.push_back({result, token, etag, 5000});
          }
          auto done = wire.post("/functions/completeR2MultipartUpload",
                                json{{"data", {{"uploadId", result["uploadId"]}, {"r2Path", name},
                                               {"parts", json::array({{{"partNumber", 1}, {"etag", etag}}})}}}},
                                token);
          note(done, "complete");
        }
      }
    }
  } catch (const std::exception&) {
    // The server went away.
  }
}

class ReliabilityTest : public BackendTest {
 protected:
  // Every acknowledged write is there; every upload begun is either resumable or finished, and
  // finishing it gives the bytes sent.
  void verify(Wire& wire, Ledger& ledger) {
    // Gives the stored size, or the HTTP status negated, so one number tells both: 3000 for a
    // photo that is there, -404 for one that is gone.
    auto objectSize = [&](const std::string& path, const std::string& token) {
      auto r = wire.get("/storage/v0/b/" + kBucket + "/o/" + percentEncode(path), token);
      return r.status == 200 ? r.json()["size"].get<std::int64_t>() : -static_cast<std::int64_t>(r.status);
    };
    for (const auto& [path, token] : ledger.documents) {
      auto r = wire.post("/db/velmoro/get", json{{"path", path}}, token);
      EXPECT_TRUE(r.json().value("exists", false)) << path << " " << r.body;
    }
    for (const auto& [path, token] : ledger.objects) EXPECT_EQ(objectSize(path, token), 3000) << path;
    for (const auto& [path, token] : ledger.deleted) EXPECT_EQ(objectSize(path, token), -404) << path;
    for (const auto& u : ledger.resumables) {
      std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + u.token}};
      auto status = wire.get("/storage/v0/uploads/" + u.id, u.token);
      // The upload is still open, so it is continued from where the server says it stands: with
      // 100000 of 200000 committed, the last 100000 bytes are sent. If all were committed, an
      // empty request has to finish it.
      if (status.status == 200) {
        auto committed = status.json()["committed"].get<std::size_t>();
        std::string rest = bytesFor(u.path, u.size).substr(committed);
        auto put = wire.request("PUT", "/storage/v0/uploads/" + u.id + "?offset=" + std::to_string(committed), rest, auth);
        ASSERT_EQ(put.status, 200) << put.body;
        EXPECT_TRUE(put.json().contains("object")) << put.body;
      } else {
        // The upload is no longer known, which is right only if it was finished; the size check
        // below proves that it was.
        EXPECT_EQ(status.status, 404) << status.body;
      }
      EXPECT_EQ(objectSize(u.path, u.token), static_cast<std::int64_t>(u.size)) << u.path;
    }
    for (const auto& m : ledger.multiparts) {
      // Completion is asked for again even where the client already had its answer, since the
      // ledger does not tell the two cases apart.
      auto done = wire.post("/functions/completeR2MultipartUpload",
                            json{{"data", {{"uploadId", m.init["uploadId"]}, {"r2Path", m.init["r2Path"]},
                                           {"parts", json::array({{{"partNumber", 1}, {"etag", m.etag}}})}}}},
                            m.token);
      // Completed before, or now.
      if (done.status != 200) {
        EXPECT_NE(done.body.find("The upload is completed"), std::string::npos) << done.body;
      }
    }
    // Every row names a file, and (after a start) every file is named by a row.
    Database db((dir_ / "backend.sqlite3").string());
    std::set<std::string> blobs;
    auto st = db.prepare("SELECT blob, size FROM objects");
    while (st.step()) {
      blobs.insert(st.text(0));
      std::error_code ec;
      // With the error code, file_size returns its maximum for a missing file instead of throwing.
      // The cast turns that into -1, so the check fails and names the file.
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir_ / "objects" / st.text(0), ec)), st.integer(1)) << st.text(0);
    }
    for (const auto& m : ledger.multiparts) {
      auto one = db.prepare("SELECT size FROM objects WHERE bucket = 'r2-uploads' AND path = ?1");
      one.bind(1, m.init["r2Path"].get<std::string>());
      EXPECT_TRUE(one.step()) << m.init["r2Path"];
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "objects")) {
      EXPECT_TRUE(blobs.count(entry.path().filename().string())) << "object file without its row: " << entry.path();
    }
  }

};

// Runs `tessivane-backend` on a data folder; kill() is a SIGKILL.
class BackendProcess {
 public:
  // Starts the program with its standard output on a pipe and waits for its first line, which ends
  // in the port. With files at 0 the descriptor limit is left alone; otherwise it is set in the
  // child, before exec, so this process keeps its own.
  explicit BackendProcess(const fs::path& data, rlim_t files = 0) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      if (files) {
        rlimit limit{files, files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(TESS_BACKEND_BIN, TESS_BACKEND_BIN, "--data", data.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end by now. Otherwise a child that fails to
    // start and exits would never give end of file, and this read would hang.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("the back end did not start: " + line);
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  ~BackendProcess() { kill(); }
  std::uint16_t port() const { return port_; }
  // May be called again, as the destructor does. Waiting for the child ensures it is gone before
  // another process opens the same folder, and pid_ is reset so a later call cannot signal a
  // reused process id.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(ReliabilityTest, ConcurrentClientsGetNoServerFaultAndLoseNoAcknowledgedWrite) {
  Ledger ledger;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] { client(server_->port(), i, ledger, stop, 12); });
  }
  for (auto& t : clients) t.join();
  EXPECT_TRUE(ledger.failures.empty()) << ledger.failures.size() << " failed, first: " << ledger.failures.front();
  // Eight clients with 12 rounds each can reach 192, at two acknowledged writes a round.
  EXPECT_GT(ledger.acknowledged, 150);
  verify(*wire_, ledger);
}

TEST_F(ReliabilityTest, KilledAtRandomMomentsLosesNoAcknowledgedWrite) {
  // The data folder is handed to the child processes, so the server in this process must let go of
  // it first.
  server_->stop();
  Ledger ledger;
  // The fixed seed repeats the same delays on each run, though what the clients are doing at those
  // moments still varies.
  std::mt19937 random(7);
  for (int kill = 0; kill < 24; ++kill) {
    BackendProcess backend(dir_);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      // Four clients for each kill keep the seeds distinct, from 0 to 233, and with them the tags
      // and loopback addresses.
      clients.emplace_back([&, i] { client(backend.port(), kill * 10 + i, ledger, stop, 1000); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    // The kill comes before the stop flag, so it hits clients in the middle of requests. The other
    // way round, they could finish their work first.
    backend.kill();
    stop = true;
    for (auto& t : clients) t.join();
  }
  EXPECT_TRUE(ledger.failures.empty()) << ledger.failures.size() << " failed, first: " << ledger.failures.front();
  EXPECT_GT(ledger.acknowledged, 50);
  // A fresh server opens the folder that went through all 24 kills, and verification runs against
  // that.
  server_ = std::make_unique<Server>();
  Wire wire(server_->start(dir_, 0));
  verify(wire, ledger);
}

// With 1,024 descriptors, 1,100 connections that never finish their request head: a health check
// is still answered, the server having shed the idlest.
TEST_F(ReliabilityTest, IdleConnectionsCannotLockOthersOut) {
  server_->stop();
  BackendProcess backend(dir_, 1024);
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    // These sockets take descriptors in this process too, so its own limit must be above 1,100 or
    // the next check fails.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(backend.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      // The head breaks off inside a header name. The send leaves out the literal's closing zero
      // byte, and MSG_NOSIGNAL keeps a connection the server has already dropped from ending the
      // test with SIGPIPE.
      const char half[] = "GET /health HTTP/1.1\r\nHo";
      (void)!::send(fd, half, sizeof half - 1, MSG_NOSIGNAL);
    }
    idle.push_back(fd);
  }
  auto started = std::chrono::steady_clock::now();
  Wire wire(backend.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wire.get("/health").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  for (int fd : idle) ::close(fd);
}

// The object's file cannot be written at the last step (its folder is gone): the upload stays as it
// was, and finishes once the folder is back.
TEST_F(ReliabilityTest, AnUploadWhoseLastStepFailsStaysOpen) {
  Session a = anonymous();
  std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + a.idToken}};
  // A plain file takes the folder's place, so the server cannot simply create the folder again.
  // Mending has to remove that file before the rename, as a folder cannot be renamed over a file.
  auto breakObjects = [&] {
    fs::rename(dir_ / "objects", dir_ / "objects.away");
    std::ofstream(dir_ / "objects") << "not a folder";
  };
  auto mendObjects = [&] {
    fs::remove(dir_ / "objects");
    fs::rename(dir_ / "objects.away", dir_ / "objects");
  };

  std::string path = "raw-audio-uploads/" + a.uid + "/n/rec.m4a";
  std::string bytes = bytesFor(path, 1000);
  auto start = wire_->post("/storage/v0/b/" + kBucket + "/uploads", json{{"name", path}, {"size", 1000}}, a.idToken);
  std::string id = start.json()["uploadId"];
  breakObjects();
  auto last = wire_->request("PUT", "/storage/v0/uploads/" + id + "?offset=0", bytes, auth);
  EXPECT_EQ(last.status, 500) << last.body;
  mendObjects();
  auto status = wire_->get("/storage/v0/uploads/" + id, a.idToken);
  ASSERT_EQ(status.status, 200) << status.body;
  // The bytes were kept although the request answered 500. Only the last step is left, and the
  // empty request at offset 1000 runs it.
  EXPECT_EQ(status.json()["committed"], 1000);
  auto finish = wire_->request("PUT", "/storage/v0/uploads/" + id + "?offset=1000", "", auth);
  ASSERT_EQ(finish.status, 200) << finish.body;
  EXPECT_EQ(finish.json()["object"]["size"], 1000);

  auto init = call("initiateR2MultipartUpload",
                   json{{"noteId", "n2"}, {"fileName", "a.m4a"}, {"contentType", "audio/mp4"}, {"fileSize", 5000},
                        {"isYoutubeUpload", false}},
                   a.idToken)["result"];
  auto part = wire_->request("PUT", reliabilityTargetOf(init["parts"][0]["uploadUrl"]), bytesFor("p", 5000));
  // The same body is sent twice: the failed completion must not use up the upload or its part, so
  // the second attempt succeeds without sending the part again.
  json complete{{"uploadId", init["uploadId"]}, {"r2Path", init["r2Path"]},
                {"parts", json::array({{{"partNumber", 1}, {"etag", part.headers["ETag"]}}})}};
  breakObjects();
  int code = 0;
  call("completeR2MultipartUpload", complete, a.idToken, &code);
  EXPECT_EQ(code, 500);
  mendObjects();
  auto again = call("completeR2MultipartUpload", complete, a.idToken, &code);
  EXPECT_EQ(code, 200) << again;
  EXPECT_TRUE(server_->objects().stat("r2-uploads", init["r2Path"]).has_value());
}

}  // namespace

}  // namespace tess::backend::test
