#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with bound parameters only.
//
// The connection is shared by the services, each with its own lock, so the connection has one
// owner at a time: a statement holds the connection from its preparation until it is destroyed,
// and a transaction from BEGIN to COMMIT or ROLLBACK. Statements of other threads wait, so no
// statement runs inside (and is rolled back with) another service's transaction. The same thread
// may nest them (a transaction's own statements).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tess::backend {

class Statement {
 public:
  Statement(std::recursive_mutex& owner, sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bindNull(int index);
  bool step();  // true while a row is available
  void run();   // step to completion
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool isNull(int column) const;

 private:
  std::unique_lock<std::recursive_mutex> owner_;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A read-only connection of its own inside one read transaction: it reads the database as it was
// when the snapshot was made, whatever commits come after, and (in WAL mode) blocks none of them.
// Meant for one thread at a time.
class Snapshot {
 public:
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  Statement prepare(std::string_view sql);

 private:
  friend class Database;
  explicit Snapshot(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::recursive_mutex owner_;
};

// In WAL mode the connection never checkpoints on its own: a commit only appends to the log, and
// a thread of the database copies the log into the main file once it has grown (on a second
// connection, so commits go on meanwhile). A commit is in the log when it returns, so it survives
// a kill of the process; only a power loss can drop the last ones (synchronous=NORMAL).
class Database {
 public:
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);
  std::int64_t changes() const;
  // The database as its last commit left it, read on a connection of its own; none unless the
  // database is a file in WAL mode (where readers and the writer do not wait for each other).
  std::unique_ptr<Snapshot> snapshot();

 private:
  friend class Transaction;
  struct Checkpointer;
  bool journalModeWal();
  sqlite3* db_ = nullptr;
  std::string path_;
  mutable std::recursive_mutex owner_;
  std::unique_ptr<Checkpointer> checkpointer_;
};

// Begins IMMEDIATE; rolls back unless commit() was called.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  std::unique_lock<std::recursive_mutex> owner_;
  bool done_ = false;
};

}  // namespace tess::backend
