/*
 * Stores jobs as rows of one SQLite table and moves them between states with guarded updates, so a
 * call that comes too late usually matches no row and changes nothing. A job enters as queued or
 * held, a claim marks it running, and it then either ends or goes back to queued under the same
 * id. Fairness between users rests on those ids together with an in-memory record of each user's
 * last start, which is lost on restart. The public methods take the one mutex themselves, so none
 * may call another while holding it; the shared chooser expects it to be held already.
 */
#include "job_queue.hpp"

#include "sqlite.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <string_view>

namespace tess::backend {

// Wall-clock time can jump when the system clock is set. These values are only stored in the rows:
// the order of jobs comes from their ids, so a jump does not reorder the queue.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

JobQueue::JobQueue(const std::filesystem::path& file) : db_(std::make_unique<Database>(file.string())) {
  db_->exec(
      "CREATE TABLE IF NOT EXISTS jobs(id INTEGER PRIMARY KEY AUTOINCREMENT, note_id TEXT NOT NULL, uid TEXT NOT NULL,"
      " kind TEXT NOT NULL, options TEXT NOT NULL, state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,"
      " error TEXT, created INTEGER NOT NULL, updated INTEGER NOT NULL)");
  db_->exec("CREATE INDEX IF NOT EXISTS jobs_waiting ON jobs(state, id)");
  // A queue made before jobs knew their owner's kind: its jobs are taken as signed-in users' ones.
  bool knowsGuests = false;
  {
    auto column = db_->prepare("SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name = 'guest'");
    knowsGuests = column.step() && column.integer(0) > 0;
  }
  // SQLite accepts a new NOT NULL column only with a non-null default, which the existing rows
  // then take. The probe above sits in a block of its own so that its statement is gone before the
  // table is altered.
  if (!knowsGuests) db_->exec("ALTER TABLE jobs ADD COLUMN guest INTEGER NOT NULL DEFAULT 0");
  // ... or before they knew whether they were short: taken as long ones.
  bool knowsShort = false;
  {
    auto column = db_->prepare("SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name = 'short'");
    knowsShort = column.step() && column.integer(0) > 0;
  }
  if (!knowsShort) db_->exec("ALTER TABLE jobs ADD COLUMN short INTEGER NOT NULL DEFAULT 0");
  // ... or before a job's runs stored their work.
  bool knowsProgress = false;
  {
    auto column = db_->prepare("SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name = 'progress'");
    knowsProgress = column.step() && column.integer(0) > 0;
  }
  if (!knowsProgress) db_->exec("ALTER TABLE jobs ADD COLUMN progress TEXT");
  // Whatever ran when the last process ended runs again, unless every run of it ended so.
  db_->exec("UPDATE jobs SET state = 'abandoned' WHERE state = 'running' AND attempts >= " + std::to_string(kMaxAttempts));
  // Must come after the update to 'abandoned', which would otherwise find no running row. Attempts
  // are counted at the claim: with kMaxAttempts 2, a job cut off in its first run has 1 and is
  // queued again, and one cut off in its second has 2 and is abandoned.
  db_->exec("UPDATE jobs SET state = 'queued' WHERE state = 'running'");
}

// Defined here because the header only declares Database, and unique_ptr needs the complete type
// to delete it.
JobQueue::~JobQueue() = default;

// A job from the columns id, note_id, uid, kind, options, attempts, guest, short, progress.
Job JobQueue::jobFrom(const Statement& st) {
  Job job;
  job.id = st.integer(0);
  job.noteId = st.text(1);
  job.uid = st.text(2);
  job.kind = st.text(3);
  // With exceptions off, unreadable text gives a discarded value, which the next line turns into
  // an empty object. Callers can therefore rely on options being an object.
  job.options = nlohmann::json::parse(st.text(4), nullptr, false);
  if (!job.options.is_object()) job.options = nlohmann::json::object();
  job.attempts = int(st.integer(5));
  job.guest = st.integer(6) != 0;
  // A stored number outside the enum is brought to the nearest lane: 7 becomes 2, -1 becomes 0.
  job.lane = JobLane(std::clamp<std::int64_t>(st.integer(7), 0, 2));
  if (!st.isNull(8)) {
    job.progress = nlohmann::json::parse(st.text(8), nullptr, false);
    if (job.progress.is_discarded()) job.progress = nullptr;
  }
  return job;
}

std::int64_t JobQueue::add(const std::string& noteId, const std::string& uid, const std::string& kind,
                           const nlohmann::json& options, bool guest, JobLane lane) {
  return insert(noteId, uid, kind, options, "queued", guest, lane).id;
}

JobQueue::Hold JobQueue::hold(const std::string& noteId, const std::string& uid, const std::string& kind,
                              const nlohmann::json& options, bool guest, JobLane lane) {
  return insert(noteId, uid, kind, options, "held", guest, lane);
}

// The search and the insert happen under one lock, so two callers asking for the same work cannot
// both find nothing and add it twice. A held row does not count as a match, since it may still be
// dropped.
JobQueue::Hold JobQueue::insert(const std::string& noteId, const std::string& uid, const std::string& kind,
                                const nlohmann::json& options, const char* state, bool guest, JobLane lane) {
  std::lock_guard lock(mutex_);
  // Options are compared as text. nlohmann's default object keeps its keys sorted, so the same
  // options given in another order produce the same string.
  const std::string opts = options.dump();
  Transaction tx(*db_);
  auto find = db_->prepare(
      "SELECT id FROM jobs WHERE note_id = ?1 AND kind = ?2 AND options = ?3 AND state IN ('queued', 'running') LIMIT 1");
  find.bind(1, noteId).bind(2, kind).bind(3, opts);
  if (find.step()) return Hold{find.integer(0), false};
  auto st = db_->prepare(
      "INSERT INTO jobs(note_id, uid, kind, options, state, created, updated, guest, short)"
      " VALUES(?1, ?2, ?3, ?4, ?6, ?5, ?5, ?7, ?8)");
  st.bind(1, noteId).bind(2, uid).bind(3, kind).bind(4, opts).bind(5, nowMillis()).bind(6, state).bind(7, std::int64_t{guest});
  st.bind(8, std::int64_t(lane));
  st.run();
  auto id = db_->prepare("SELECT last_insert_rowid()");
  id.step();
  const std::int64_t jobId = id.integer(0);
  tx.commit();
  // True only for a row added here as held; a job found above gives false, so the caller knows not
  // to release or drop it.
  return Hold{jobId, std::string_view(state) == "held"};
}

// The lane given here replaces only a general one: a stored 0 with lane 2 becomes 2, while a
// stored 1 stays 1.
void JobQueue::release(std::int64_t id, JobLane lane) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare(
      "UPDATE jobs SET state = 'queued', updated = ?2, short = CASE WHEN short = 0 THEN ?3 ELSE short END WHERE id = ?1 AND state = 'held'");
  st.bind(1, id).bind(2, nowMillis()).bind(3, std::int64_t(lane));
  st.run();
}

// The row keeps its id, and with it its age in the queue, as well as its progress. Taking back the
// attempt that claim() added (1 becomes 0) keeps this run from counting towards abandonment.
void JobQueue::requeueAsGeneral(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare(
      "UPDATE jobs SET state = 'queued', short = 0, attempts = MAX(0, attempts - 1), updated = ?2 WHERE id = ?1 AND state = 'running'");
  st.bind(1, id).bind(2, nowMillis());
  st.run();
}

void JobQueue::drop(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("DELETE FROM jobs WHERE id = ?1 AND state = 'held'");
  st.bind(1, id);
  st.run();
}

std::vector<Job> JobQueue::heldJobs() {
  std::lock_guard lock(mutex_);
  std::vector<Job> out;
  auto st = db_->prepare("SELECT id, note_id, uid, kind, options, attempts, guest, short, progress FROM jobs WHERE state = 'held' ORDER BY id");
  while (st.step()) out.push_back(jobFrom(st));
  return out;
}

bool JobQueue::hasLive(const std::string& noteId, const std::string& kind) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("SELECT 1 FROM jobs WHERE note_id = ?1 AND kind = ?2 AND state IN ('queued', 'running') LIMIT 1");
  st.bind(1, noteId).bind(2, kind);
  return st.step();
}

// Only reads, so claim() and othersWaiting() can share it and agree on who is next. Ids start at
// 1, so a yielding of 0 matches no row.
std::optional<std::int64_t> JobQueue::choose(int perUser, JobLane lane, std::int64_t yielding) {
  const bool shortOnly = lane != JobLane::general;
  const int cap = std::max(1, perUser);
  std::map<std::string, int> running;
  // Summed over all guests: with perUser 2, two guests running one job each fill the bound, and a
  // third guest's job waits although that guest runs none.
  int guestsRunning = 0;
  // (The short jobs' own worker is not counted among the workers that take every job.)
  auto counts = db_->prepare(shortOnly ? "SELECT uid, guest, COUNT(*) FROM jobs WHERE state = 'running' AND id != ?1 GROUP BY uid, guest"
                                       : "SELECT uid, guest, COUNT(*) FROM jobs WHERE state = 'running' AND short = 0 AND id != ?1 GROUP BY uid, guest");
  counts.bind(1, yielding);
  while (counts.step()) {
    // Added rather than assigned, because one uid gives two rows when some of its jobs were queued
    // as a guest and others not.
    running[counts.text(0)] += int(counts.integer(2));
    if (counts.integer(1) != 0) guestsRunning += int(counts.integer(2));
  }
  // A yielding job's user waits from now: behind every job queued so far.
  std::string yielder;
  Start yielderStart;
  if (yielding != 0) {
    auto who = db_->prepare("SELECT uid FROM jobs WHERE id = ?1 AND state = 'running'");
    who.bind(1, yielding);
    if (!who.step()) return std::nullopt;
    yielder = who.text(0);
    auto last = db_->prepare("SELECT COALESCE(MAX(id), 0) FROM jobs");
    last.step();
    // The rank the next start would get; starts_ itself is left alone, since nothing has started
    // yet.
    yielderStart = Start{starts_ + 1, last.integer(0)};
  }
  // Each waiting user's oldest job; the best user's is taken. A user waits from the queueing of
  // that job, or from just after the jobs queued before their last start: `waiting` orders both
  // on one line of job ids (twice the id for the first, twice the last id plus one for the other).
  struct Candidate {
    int running = 0;
    std::int64_t waiting = 0;
    std::uint64_t lastStart = 0;
    std::int64_t id = 0;
  };
  std::optional<Candidate> best;
  // (With MIN, SQLite takes the other columns from the row of the least id.)
  auto waiting = db_->prepare(shortOnly ? "SELECT uid, MIN(id), guest FROM jobs WHERE (state = 'queued' OR id = ?2) AND short = ?1 GROUP BY uid"
                                        : "SELECT uid, MIN(id), guest FROM jobs WHERE state = 'queued' OR id = ?2 GROUP BY uid");
  if (shortOnly) waiting.bind(1, std::int64_t(lane));
  waiting.bind(2, yielding);
  while (waiting.step()) {
    const std::string uid = waiting.text(0);
    const std::int64_t oldest = waiting.integer(1);
    const bool guest = waiting.integer(2) != 0;
    const auto r = running.find(uid);
    const int own = r == running.end() ? 0 : r->second;
    // A short job's worker is its own: the bounds of the workers that take every job are not its.
    if (!shortOnly && (own >= cap || (guest && guestsRunning >= cap))) continue;
    const auto s = lastStart_.find(uid);
    const Start* start = uid == yielder && yielding != 0 ? &yielderStart : s != lastStart_.end() ? &s->second : nullptr;
    // Worked example: a user whose oldest job is 5 stands at 10. If their last start saw ids up to
    // 7, they move to 15, behind other users' jobs 6 and 7 (12 and 14) but ahead of job 8 (16). If
    // their oldest job is 9, queued after that start, 18 is the larger and stands.
    Candidate c{own, 2 * oldest, 0, oldest};
    if (start) {
      c.waiting = std::max(c.waiting, 2 * start->queuedBefore + 1);
      c.lastStart = start->order;
    }
    // Compared in this order: fewest running jobs, longest wait, earliest last start, lowest id.
    // The last start separates users whose starts saw the same last id.
    if (!best || std::tie(c.running, c.waiting, c.lastStart, c.id) < std::tie(best->running, best->waiting, best->lastStart, best->id))
      best = c;
  }
  if (!best) return std::nullopt;
  return best->id;
}

std::optional<Job> JobQueue::claim(int perUser, JobLane lane) {
  std::lock_guard lock(mutex_);
  Transaction tx(*db_);
  const auto chosen = choose(perUser, lane);
  if (!chosen) return std::nullopt;
  auto st = db_->prepare("SELECT id, note_id, uid, kind, options, attempts, guest, short, progress FROM jobs WHERE id = ?1");
  st.bind(1, *chosen);
  if (!st.step()) return std::nullopt;
  Job job = jobFrom(st);
  // Counted before the work begins, so a run that takes the process down has already been
  // recorded.
  job.attempts += 1;
  auto mark = db_->prepare("UPDATE jobs SET state = 'running', attempts = ?2, updated = ?3 WHERE id = ?1");
  mark.bind(1, job.id).bind(2, std::int64_t(job.attempts)).bind(3, nowMillis());
  mark.run();
  auto last = db_->prepare("SELECT COALESCE(MAX(id), 0) FROM jobs");
  last.step();
  const std::int64_t queuedBefore = last.integer(0);
  tx.commit();
  // Set only after the commit, so a failed write does not cost the user their turn.
  lastStart_[job.uid] = Start{++starts_, queuedBefore};
  return job;
}

void JobQueue::saveProgress(std::int64_t id, const nlohmann::json& progress) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("UPDATE jobs SET progress = ?2, updated = ?3 WHERE id = ?1 AND state = 'running'");
  // Broken UTF-8 in the stored text is replaced; the default handler would throw.
  st.bind(1, id).bind(2, progress.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).bind(3, nowMillis());
  st.run();
}

// Asks choose() as if this job were already waiting again. Example: user A runs job 3, user B
// waits with job 5, and 5 is the last id. A then stands at 11 and B at 10, so B is next and the
// answer is true. Another job of A's own being next gives false.
bool JobQueue::othersWaiting(std::int64_t id, int perUser) {
  std::lock_guard lock(mutex_);
  Transaction tx(*db_);
  auto who = db_->prepare("SELECT uid FROM jobs WHERE id = ?1 AND state = 'running'");
  who.bind(1, id);
  if (!who.step()) return false;
  const std::string uid = who.text(0);
  const auto chosen = choose(perUser, JobLane::general, id);
  if (!chosen || *chosen == id) return false;
  auto next = db_->prepare("SELECT uid FROM jobs WHERE id = ?1");
  next.bind(1, *chosen);
  return next.step() && next.text(0) != uid;
}

// Records a fresh start for the user, as othersWaiting() assumed; without it the job's old id
// could win the very next claim. Id and progress stay.
void JobQueue::yieldJob(std::int64_t id) {
  std::lock_guard lock(mutex_);
  Transaction tx(*db_);
  auto who = db_->prepare("SELECT uid FROM jobs WHERE id = ?1 AND state = 'running'");
  who.bind(1, id);
  if (!who.step()) return;
  const std::string uid = who.text(0);
  auto st = db_->prepare(
      "UPDATE jobs SET state = 'queued', attempts = MAX(0, attempts - 1), updated = ?2 WHERE id = ?1 AND state = 'running'");
  st.bind(1, id).bind(2, nowMillis());
  st.run();
  auto last = db_->prepare("SELECT COALESCE(MAX(id), 0) FROM jobs");
  last.step();
  const std::int64_t queuedBefore = last.integer(0);
  tx.commit();
  lastStart_[uid] = Start{++starts_, queuedBefore};
}

// Has no condition on the state, so it also ends abandoned jobs. An empty error is stored as NULL,
// which status() gives back as an empty string.
void JobQueue::finish(std::int64_t id, bool ok, const std::string& error) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("UPDATE jobs SET state = ?2, error = ?3, updated = ?4, progress = NULL WHERE id = ?1");
  st.bind(1, id).bind(2, ok ? "done" : "failed");
  if (error.empty()) st.bindNull(3);
  else st.bind(3, error);
  st.bind(4, nowMillis());
  st.run();
}

std::optional<std::pair<std::string, std::string>> JobQueue::status(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("SELECT state, error FROM jobs WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return std::pair{st.text(0), st.isNull(1) ? std::string() : st.text(1)};
}

// Held jobs are not counted, nor are abandoned ones.
std::int64_t JobQueue::pending() {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("SELECT COUNT(*) FROM jobs WHERE state IN ('queued', 'running')");
  st.step();
  return st.integer(0);
}

std::vector<Job> JobQueue::abandonedJobs() {
  std::lock_guard lock(mutex_);
  std::vector<Job> out;
  auto st = db_->prepare("SELECT id, note_id, uid, kind, options, attempts, guest, short, progress FROM jobs WHERE state = 'abandoned' ORDER BY id");
  while (st.step()) out.push_back(jobFrom(st));
  return out;
}

// Deletes rows in every state, running ones included. The worker's later calls with that id then
// match nothing, and AUTOINCREMENT does not hand the id out again, so they cannot touch another
// user's job.
void JobQueue::forgetUser(const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto st = db_->prepare("DELETE FROM jobs WHERE uid = ?1");
  st.bind(1, uid);
  st.run();
  lastStart_.erase(uid);
}

}  // namespace tess::backend
