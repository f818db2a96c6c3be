#pragma once
// The processor's durable job queue: one SQLite file of its own, so it never shares a
// connection or a transaction with the server. A job is claimed by one worker at a time; a job
// that was running when the process died is queued again when the queue is opened.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tess::backend {

// Wall-clock milliseconds since the epoch, as the queue and the note documents store times.
std::int64_t nowMillis();

class Database;

struct Job {
  std::int64_t id = 0;
  std::string noteId;
  std::string uid;
  std::string kind;  // "NOTE" for the main processing, else an outputs key
  nlohmann::json options = nlohmann::json::object();
  int attempts = 0;
};

class JobQueue {
 public:
  explicit JobQueue(const std::filesystem::path& file);
  ~JobQueue();

  // Adds a job unless the same note already has one of this kind and options waiting or running;
  // returns the id of the job that will do the work.
  std::int64_t add(const std::string& noteId, const std::string& uid, const std::string& kind,
                   const nlohmann::json& options);
  // The oldest waiting job, now marked running; none when nothing waits.
  std::optional<Job> claim();
  void finish(std::int64_t id, bool ok, const std::string& error = {});
  // "queued", "running", "done", "failed", or none for an unknown id; with the error text.
  std::optional<std::pair<std::string, std::string>> status(std::int64_t id);
  std::int64_t pending();  // queued or running

 private:
  std::unique_ptr<Database> db_;
  std::mutex mutex_;
};

}  // namespace tess::backend
