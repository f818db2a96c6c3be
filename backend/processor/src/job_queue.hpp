#pragma once
// The processor's durable job queue: one SQLite file of its own, so it never shares a
// connection or a transaction with the server. A job is claimed by one worker at a time; a job
// that was running when the process died is queued again when the queue is opened, unless it was
// running at each of the last kMaxAttempts deaths: then it is "abandoned", for the processor to
// end its note, and never runs again.
// States: "held" (queued together with a write not yet done), "queued", "running", "done",
// "failed", "abandoned".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend {

// Wall-clock milliseconds since the epoch, as the queue and the note documents store times.
std::int64_t nowMillis();

class Database;
class Statement;

// The workers a job may run on: every job runs on the workers that take any job, and a short one
// also on a worker of its own kind, which takes only those, so that it never waits behind long
// jobs. (Stored as the job's "short" column: 0, 1, 2.)
enum class JobLane {
  general = 0,
  // A note without audio (a text, a document).
  brief = 1,
  // A short recording (by the length its file declares), or one its file says is past the bound
  // of any recording (refused at once).
  shortRecording = 2,
};

struct Job {
  std::int64_t id = 0;
  std::string noteId;
  std::string uid;
  std::string kind;  // "NOTE" for the main processing, else an outputs key
  nlohmann::json options = nlohmann::json::object();
  int attempts = 0;
  // Queued by a guest account: the guests' jobs share the workers one user's jobs may hold.
  bool guest = false;
  // Which workers besides those that take every job may take it.
  JobLane lane = JobLane::general;
  // What its earlier runs stored of their work (saveProgress), for this run to go on from; null
  // when none did.
  nlohmann::json progress;
};

// The claims of one job: a job whose runs took the process down this often is not run again.
inline constexpr int kMaxAttempts = 2;

class JobQueue {
 public:
  explicit JobQueue(const std::filesystem::path& file);
  ~JobQueue();

  // Adds a job unless the same note already has one of this kind and options waiting or running;
  // returns the id of the job that will do the work. `guest`: the owner is a guest account.
  std::int64_t add(const std::string& noteId, const std::string& uid, const std::string& kind,
                   const nlohmann::json& options, bool guest = false, JobLane lane = JobLane::general);
  // The first half of queueing work together with a write elsewhere (the note marked
  // "PROCESSING"): the job that will do it, new and held (never claimed) until release(), or a
  // waiting or running job of the same work (held false). A held job left by a killed process is
  // settled when the next one starts (heldJobs): released when its write was done, else dropped.
  struct Hold {
    std::int64_t id = 0;
    bool held = false;
  };
  Hold hold(const std::string& noteId, const std::string& uid, const std::string& kind, const nlohmann::json& options,
            bool guest = false, JobLane lane = JobLane::general);
  // `lane`: the job's (known once the write is done).
  void release(std::int64_t id, JobLane lane = JobLane::general);
  // A running job that turned out longer than its lane's jobs are (a recording whose header said
  // it was short) waits again, as a job for the workers that take any job, where it was in the
  // queue; this run is not counted among its attempts.
  void requeueAsGeneral(std::int64_t id);
  // Stores what a running job has done so far, kept with it until it ends (finish() drops it), so
  // that a later run (after a yield, a restart or a kill) goes on from there.
  void saveProgress(std::int64_t id, const nlohmann::json& progress);
  // Whether a running job should make way: were it to wait again, the next claim by a worker that
  // takes any job would start another user's job.
  bool othersWaiting(std::int64_t id, int perUser);
  // A running job that made way for others waits again, behind the jobs waiting now (its user as
  // though they had just started a job); this run is not counted among its attempts.
  void yieldJob(std::int64_t id);
  void drop(std::int64_t id);
  std::vector<Job> heldJobs();
  // Whether a job of this kind for the note waits or runs.
  bool hasLive(const std::string& noteId, const std::string& kind);
  // The next waiting job, now marked running, chosen fairly between users, each user's jobs in
  // their order:
  // - a user with `perUser` jobs running waits, and so do all guest accounts while their jobs
  //   (together) hold `perUser` workers: accounts anyone can make by the hundred take no more
  //   workers than one user;
  // - of the others, the one with the fewest jobs running goes first, then the one waiting
  //   longest: since their oldest waiting job was queued, or, when they had a job start after
  //   that, since that start. Jobs queued after a user's turn came go after it, however many
  //   users queued them, so a job waits for those queued before it (one per user) and for no
  //   user twice.
  // None when nothing may start. `lane` other than general: for that lane's worker, which takes
  // only the lane's jobs, by the same order, whatever the users' other jobs hold, so that a short
  // job never waits behind long ones.
  std::optional<Job> claim(int perUser, JobLane lane = JobLane::general);
  void finish(std::int64_t id, bool ok, const std::string& error = {});
  // "queued", "running", "done", "failed", or none for an unknown id; with the error text.
  std::optional<std::pair<std::string, std::string>> status(std::int64_t id);
  std::int64_t pending();  // queued or running
  // The jobs abandoned when the queue was opened, not yet finished (finish() ends one).
  std::vector<Job> abandonedJobs();
  // Drops every job of a deleted account; one that runs ends on its own (its note is gone).
  void forgetUser(const std::string& uid);

 private:
  Hold insert(const std::string& noteId, const std::string& uid, const std::string& kind, const nlohmann::json& options,
              const char* state, bool guest, JobLane lane);
  static Job jobFrom(const Statement& st);
  // The job a claim would start (under the lock, in a transaction): `yielding`, a running job
  // taken as waiting again with its user behind every job queued by now.
  std::optional<std::int64_t> choose(int perUser, JobLane lane, std::int64_t yielding = 0);
  std::unique_ptr<Database> db_;
  std::mutex mutex_;
  // Each user's last start (this process's only: after a restart every user starts even): its
  // rank among the starts, and the last job id queued by then (the user waits from there).
  struct Start {
    std::uint64_t order = 0;
    std::int64_t queuedBefore = 0;
  };
  std::map<std::string, Start> lastStart_;
  std::uint64_t starts_ = 0;
};

}  // namespace tess::backend
