/*
 * Wraps SQLite in owning C++ types that throw runtime_error on failure. Database holds the main
 * connection and tries to switch it to write-ahead logging; when that works, a background thread
 * with its own connection copies the log back into the database, woken by a hook on each commit
 * that leaves the log long enough. Snapshot gives a reader its own connection with a fixed view,
 * which also needs the log. Statement covers one prepared statement, and Transaction rolls back
 * unless commit succeeded.
 */
#include "sqlite.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>

namespace tess::backend {

namespace {
// Must run right after the failing call, since a later call on the connection can replace the
// message.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}
}  // namespace

Statement::Statement(std::recursive_mutex& owner, sqlite3* db, std::string_view sql)
    : owner_(owner), db_(db), stmt_(nullptr) {
  // The length is passed along, so the text needs no terminating zero. Only the first statement in
  // it is compiled; exec runs several.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
}
Statement::~Statement() {
  sqlite3_finalize(stmt_);  // before the connection is given up
}
Statement::Statement(Statement&& other) noexcept
    : owner_(std::move(other.owner_)), db_(other.db_), stmt_(other.stmt_) {
  // Leaves a single owner of the handle; finalizing a null one does nothing.
  other.stmt_ = nullptr;
}

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the text may go
// away after the call. A view with a null data pointer binds NULL, not an empty string.
Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
Statement& Statement::bindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
// True means a row is ready to read, false that the statement has finished.
bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}
void Statement::run() {
  while (step()) {
  }
}
std::string Statement::text(int column) const {
  // The text is fetched before its length, because fetching may convert the value and change the
  // byte count. NULL comes back as an empty string; isNull tells them apart.
  auto* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Pages in the log before the checkpointer copies them (SQLite's own default threshold); far
// beyond it, when the thread cannot keep up, the committing connection checkpoints itself.
constexpr int kCheckpointPages = 1000;
constexpr int kCheckpointInlinePages = 10 * kCheckpointPages;

struct Database::Checkpointer {
  sqlite3* db = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  // Both flags are guarded by the mutex. Requests that arrive before the thread wakes merge into
  // one pass.
  bool wanted = false;
  bool stopping = false;
  std::thread thread;

  explicit Checkpointer(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::string msg = db ? sqlite3_errmsg(db) : "open failed";
      sqlite3_close(db);
      throw std::runtime_error("cannot open database: " + msg);
    }
    // A connection checkpoints only once it has read the database (and so found its log).
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // Started last, when the connection and every member that run uses are ready.
    thread = std::thread([this] { run(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex);
      // Set under the lock so that the thread cannot miss it between testing and waiting. The join
      // has to precede the close, as a checkpoint may still be using the connection.
      stopping = true;
    }
    wake.notify_one();
    thread.join();
    sqlite3_close(db);
  }
  void request() {
    {
      std::lock_guard lock(mutex);
      wanted = true;
    }
    wake.notify_one();
  }
  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [this] { return wanted || stopping; });
      if (stopping) return;
      // Cleared before the copying starts, so a request made meanwhile leads to another pass. The
      // lock is released for the copy, so a commit calling request never waits for it.
      wanted = false;
      lock.unlock();
      // Passive: copies what no reader still needs, never waits for or blocks a writer.
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }
  static int onCommit(void* self, sqlite3* committing, const char* schema, int pages) {
    // With 999 pages nothing happens, 1000 wakes the thread, and from 10000 on the committing
    // connection does the work itself. A returned error code would surface in the commit, so the
    // hook reports OK regardless of how the checkpoint went.
    if (pages >= kCheckpointInlinePages) {
      sqlite3_wal_checkpoint_v2(committing, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kCheckpointPages) {
      static_cast<Checkpointer*>(self)->request();
    }
    return SQLITE_OK;
  }
};

Database::Database(const std::string& path) : path_(path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "open failed";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database: " + msg);
  }
  // Waits up to five seconds for another connection's lock before reporting busy.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
  // SQLite may keep another journal mode, as it does for an in-memory database; then there is no
  // checkpointer and snapshot returns null. The hook also takes the place of SQLite's automatic
  // checkpoint, so onCommit has to start them.
  if (journalModeWal()) {
    checkpointer_ = std::make_unique<Checkpointer>(path);
    sqlite3_wal_hook(db_, &Checkpointer::onCommit, checkpointer_.get());
  }
}
Database::~Database() {
  if (checkpointer_) {
    // The hook holds a raw pointer to the checkpointer, so it is removed before that object goes.
    sqlite3_wal_hook(db_, nullptr, nullptr);
    checkpointer_.reset();
  }
  sqlite3_close(db_);
}

std::unique_ptr<Snapshot> Database::snapshot() {
  // Callers must handle null: it means there is no write-ahead log, or the connection or its first
  // read failed.
  if (!checkpointer_) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  // From here the Snapshot owns the connection, so the early return below closes it too.
  std::unique_ptr<Snapshot> snap(new Snapshot(db));
  // The read transaction, and with it what the snapshot sees, starts at its first read.
  if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  return snap;
}

Snapshot::~Snapshot() {
  // Ends the read transaction. A snapshot held for long keeps the log from being fully copied back
  // and reused.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}
Statement Snapshot::prepare(std::string_view sql) { return Statement(owner_, db_, sql); }

bool Database::journalModeWal() {
  auto st = prepare("PRAGMA journal_mode=WAL");
  return st.step() && st.text(0) == "wal";
}

void Database::exec(std::string_view sql) {
  std::lock_guard lock(owner_);
  char* err = nullptr;
  // sqlite3_exec needs zero-terminated text, which a view does not promise.
  std::string s(sql);
  if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "exec failed";
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}
Statement Database::prepare(std::string_view sql) { return Statement(owner_, db_, sql); }
std::int64_t Database::changes() const {
  std::lock_guard lock(owner_);
  return sqlite3_changes(db_);
}

// IMMEDIATE takes the write lock at the start, so contention shows here and not at a later write.
// Transactions do not nest: a second BEGIN on the connection throws.
Transaction::Transaction(Database& db) : db_(db), owner_(db.owner_) { db_.exec("BEGIN IMMEDIATE"); }
Transaction::~Transaction() {
  if (!done_) {
    // A destructor must not throw, perhaps during unwinding, so a failed rollback is swallowed.
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}
void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT has succeeded; if that throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace tess::backend
