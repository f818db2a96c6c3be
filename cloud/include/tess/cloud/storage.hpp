#pragma once
// Storage: upload a file or bytes to a path with metadata (progress events, pause, resume,
// cancel), download address, metadata, delete. Failures are StorageException with the storage
// codes ("unauthorized", "object-not-found", "canceled", "retry-limit-exceeded", "unknown").
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tess::cloud {

class Auth;
class CloudApp;

struct SettableMetadata {
  std::string contentType;
  std::map<std::string, std::string> customMetadata;
};

enum class TaskState { running, paused, success, canceled, error };

struct TaskSnapshot {
  TaskState state = TaskState::running;
  std::uint64_t bytesTransferred = 0;
  std::uint64_t totalBytes = 0;
  std::string path;
  nlohmann::json metadata;  // the stored object's metadata once it succeeded
};

class UploadTask {
 public:
  virtual ~UploadTask() = default;
  // Every state change and progress step; ends after success, cancel or error (an error event
  // carries the StorageException).
  virtual Stream<TaskSnapshot> snapshotEvents() = 0;
  virtual TaskSnapshot snapshot() const = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual Future<bool> cancel() = 0;
  // Completes with the final snapshot, or fails (cancel: code "canceled").
  virtual Future<TaskSnapshot> result() = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::shared_ptr<UploadTask> putFile(const std::string& path, const std::filesystem::path& file,
                                              const SettableMetadata& metadata) = 0;
  virtual std::shared_ptr<UploadTask> putData(const std::string& path, std::shared_ptr<const std::string> bytes,
                                              const SettableMetadata& metadata) = 0;
  virtual Future<std::string> getDownloadURL(const std::string& path) = 0;
  virtual Future<nlohmann::json> getMetadata(const std::string& path) = 0;
  virtual Future<void> deleteObject(const std::string& path) = 0;
  virtual void setMaxUploadRetryTime(Duration d) = 0;
  virtual void setMaxOperationRetryTime(Duration d) = 0;
};

// Resumable uploads to the back end in chunks; a dropped connection is resumed from the bytes the
// back end holds.
std::shared_ptr<Storage> makeBackendStorage(CloudApp& app, std::shared_ptr<Auth> auth,
                                            std::size_t chunkBytes = 4 << 20);

// In memory, for tests. Tasks wait until the test drives them (progress, pause, succeed, fail),
// unless autoComplete is set.
class FakeUploadTask;
class FakeStorage : public Storage {
 public:
  std::shared_ptr<UploadTask> putFile(const std::string& path, const std::filesystem::path& file,
                                      const SettableMetadata& metadata) override;
  std::shared_ptr<UploadTask> putData(const std::string& path, std::shared_ptr<const std::string> bytes,
                                      const SettableMetadata& metadata) override;
  Future<std::string> getDownloadURL(const std::string& path) override;
  Future<nlohmann::json> getMetadata(const std::string& path) override;
  Future<void> deleteObject(const std::string& path) override;
  void setMaxUploadRetryTime(Duration d) override { maxUploadRetryTime = d; }
  void setMaxOperationRetryTime(Duration d) override { maxOperationRetryTime = d; }

  std::vector<std::shared_ptr<FakeUploadTask>> tasks;
  std::map<std::string, std::pair<SettableMetadata, std::uint64_t>> objects;  // path -> metadata, size
  bool autoComplete = false;
  Duration maxUploadRetryTime{0};
  Duration maxOperationRetryTime{0};
};

class FakeUploadTask : public UploadTask {
 public:
  FakeUploadTask(FakeStorage& storage, std::string path, SettableMetadata metadata, std::uint64_t total);
  Stream<TaskSnapshot> snapshotEvents() override { return events_.stream(); }
  TaskSnapshot snapshot() const override { return snapshot_; }
  bool pause() override;
  bool resume() override;
  Future<bool> cancel() override;
  Future<TaskSnapshot> result() override { return done_.future(); }

  // Test controls.
  void progress(std::uint64_t bytes);
  void succeed();
  void fail(const std::string& code, const std::string& message = "Upload failed");
  const std::string& path() const { return snapshot_.path; }
  const SettableMetadata& metadata() const { return metadata_; }

 private:
  void emit();
  FakeStorage& storage_;
  SettableMetadata metadata_;
  TaskSnapshot snapshot_;
  StreamController<TaskSnapshot> events_{true};
  Completer<TaskSnapshot> done_;
};

}  // namespace tess::cloud
