#pragma once
// The HTTP front's open connections: their cap below the descriptor limit and the head timeout.
#include "http_routes.hpp"

namespace tess::backend {

namespace {

// ---- connections ---------------------------------------------------------------------------------

// The open connections, capped below the descriptor limit so that a flood of idle ones cannot lock
// everyone out: at the cap, the connection that has waited longest for a request head is closed.
class ConnectionBook {
 public:
  ConnectionBook() {
    rlimit limit{};
    std::size_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::size_t>(limit.rlim_cur) : 1024;
    // Room for the database, objects being read or written, and the process's own files.
    cap_ = std::max<std::size_t>(16, std::min<std::size_t>(files - std::min<std::size_t>(files / 4, 256), 1u << 16));
  }
  std::size_t cap() const { return cap_; }
  bool full() const { return open_ >= cap_; }
  void opened() { ++open_; }
  void closed() { --open_; }
  // A connection waiting for a request head, and how to close it; the ticket for done().
  std::uint64_t waiting(std::function<void()> close) {
    std::lock_guard lock(mutex_);
    waiting_.emplace(++next_, std::move(close));
    return next_;
  }
  void done(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
  }
  // Closes the idlest connection; false when none is waiting.
  bool shedIdlest() {
    std::function<void()> close;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      close = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
    }
    close();
    return true;
  }

 private:
  std::size_t cap_ = 1024;
  std::atomic<std::size_t> open_{0};
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiting_;  // oldest first
};

// Counts a connection while it lives.
class Counted {
 public:
  explicit Counted(ConnectionBook& book) : book_(book) { book_.opened(); }
  ~Counted() { book_.closed(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ConnectionBook& book() { return book_; }

 private:
  ConnectionBook& book_;
};

// A request head must arrive within this time (also between the requests of a kept connection).
constexpr std::chrono::seconds kHeaderTimeout{10};

}  // namespace

}  // namespace tess::backend
