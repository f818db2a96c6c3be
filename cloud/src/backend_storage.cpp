/*
 * Uploads objects in resumable chunks over HTTP, looks up and deletes single objects, and adds an
 * in-memory fake with the same interface. BackendStorage creates a task per upload and starts it
 * at once; the task's run() loop opens an upload session, sends chunk after chunk and asks the
 * service for its position after an interruption. pause, resume and cancel steer that loop by
 * changing the state in the snapshot. Progress goes out as snapshots on a stream, the outcome
 * through a future. The fake has no loop: its tasks are moved on by hand unless autoComplete is
 * set.
 */
#include "rest.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/timer.hpp"

#include <fstream>

namespace tess::cloud {

using nlohmann::json;

namespace {

class BackendStorage;

// The state moves between running and paused until it ends in success, canceled or error. A call
// that does not fit the current state changes nothing and answers false.
class BackendUploadTask : public UploadTask, public std::enable_shared_from_this<BackendUploadTask> {
 public:
  BackendUploadTask(CloudApp& app, std::shared_ptr<Auth> auth, std::string bucket, std::string path,
                    std::filesystem::path file, std::shared_ptr<const std::string> bytes, SettableMetadata metadata,
                    std::size_t chunk, Duration maxRetry)
      : app_(app), auth_(std::move(auth)), bucket_(std::move(bucket)), file_(std::move(file)), bytes_(std::move(bytes)),
        metadata_(std::move(metadata)), chunk_(chunk), maxRetry_(maxRetry) {
    snap_.path = std::move(path);
  }

  // Separate from the constructor because run() needs shared_from_this(), which works once a
  // shared_ptr owns the task. A null bytes_ means that file_ is the source.
  void start() {
    std::error_code ec;
    if (!bytes_) {
      auto size = std::filesystem::file_size(file_, ec);
      if (ec) return finishError(StorageException("unknown", "The file to upload cannot be read"));
      snap_.totalBytes = size;
    } else {
      snap_.totalBytes = bytes_->size();
    }
    emit();
    run().ignore();
  }

  Stream<TaskSnapshot> snapshotEvents() override { return events_.stream(); }
  TaskSnapshot snapshot() const override { return snap_; }

  // Changes the state before raising the cancel flag, so that run() takes the aborted request for
  // a pause and not for a dropped connection.
  bool pause() override {
    if (snap_.state != TaskState::running) return false;
    snap_.state = TaskState::paused;
    if (inflight_) inflight_->cancel();
    emit();
    return true;
  }

  bool resume() override {
    if (snap_.state != TaskState::paused) return false;
    snap_.state = TaskState::running;
    emit();
    // After a quick pause and resume the old loop may still be unwinding; it finds the state
    // running again and goes on. A second loop beside it would send the same chunks twice.
    if (!looping_) run().ignore();
    return true;
  }

  Future<bool> cancel() override {
    if (snap_.state == TaskState::success || snap_.state == TaskState::canceled || snap_.state == TaskState::error) {
      return Future<bool>::value(false);
    }
    snap_.state = TaskState::canceled;
    if (inflight_) inflight_->cancel();
    emit();
    finishError(StorageException("canceled", "User canceled the upload/download."));
    // A session is open on the service, so it is deleted. The answer is true even when that
    // request fails, because the task itself is already cancelled.
    if (!uploadId_.empty()) {
      auto self = shared_from_this();
      return request("DELETE", "/storage/v0/uploads/" + uploadId_, std::nullopt).then([](detail::RestReply) { return true; })
          .catchError([](std::exception_ptr) { return true; });
    }
    return Future<bool>::value(true);
  }

  Future<TaskSnapshot> result() override { return done_.future(); }

 private:
  bool active() const { return snap_.state == TaskState::running; }

  // Each round makes sure there is a session, learns the committed offset if it is in doubt, and
  // sends one chunk. Example: 10 bytes with a chunk size of 4 go out as offset 0 length 4, offset
  // 4 length 4 and offset 8 length 2. The reply that contains the object ends the loop.
  Future<void> run() {
    auto self = shared_from_this();
    self->looping_ = true;
    auto retryStarted = std::chrono::steady_clock::now();
    // An existing session means that this run follows a pause. The interrupted chunk may or may
    // not have arrived, so the service's count replaces the local one.
    bool needStatus = !self->uploadId_.empty();
    while (self->active()) {
      bool backOff = false;
      try {
        if (self->uploadId_.empty()) {
          json custom = json::object();
          for (const auto& [k, v] : self->metadata_.customMetadata) custom[k] = v;
          json body{{"name", self->snap_.path}, {"size", self->snap_.totalBytes}, {"contentType", self->metadata_.contentType},
                    {"customMetadata", custom}};
          detail::RestReply r = co_await self->request("POST", "/storage/v0/b/" + detail::percentEncode(self->bucket_) + "/uploads", body.dump());
          self->check(r);
          self->uploadId_ = r.body.value("uploadId", "");
          if (self->snap_.totalBytes == 0) {
            // Nothing to send: one empty chunk finishes the object.
            needStatus = false;
          }
        }
        if (needStatus) {
          detail::RestReply r = co_await self->request("GET", "/storage/v0/uploads/" + self->uploadId_, std::nullopt);
          self->check(r);
          self->committed_ = r.body.value("committed", std::uint64_t{0});
          needStatus = false;
        }
        // The awaits above may have let pause() or cancel() in, so the state is checked again
        // before a chunk is read.
        if (!self->active()) break;
        std::uint64_t offset = self->committed_;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(self->chunk_, self->snap_.totalBytes - offset));
        auto [data, dataOffset] = self->slice(offset, n);
        detail::HttpRequest req;
        req.method = "PUT";
        req.host = self->app_.host();
        req.port = self->app_.port();
        req.target = "/storage/v0/uploads/" + self->uploadId_ + "?offset=" + std::to_string(offset);
        req.body = data;
        req.bodyOffset = dataOffset;
        req.bodyLength = n;
        std::string token = co_await self->auth_->getIdToken(false);
        req.headers.emplace_back("Authorization", "Bearer " + token);
        std::weak_ptr<BackendUploadTask> weak = self;
        // sent counts within this request, so offset is added: 3 bytes into the chunk at 4 shows
        // 7. The weak pointer keeps the request from owning the task, and reports after a pause or
        // cancel are dropped.
        req.onProgress = [weak, offset](std::uint64_t sent, std::uint64_t) {
          auto t = weak.lock();
          if (!t || !t->active()) return;
          t->snap_.bytesTransferred = offset + sent;
          t->emit();
        };
        // A new flag for each chunk, since pause() leaves the old one cancelled.
        self->inflight_ = std::make_shared<detail::CancelFlag>();
        req.cancel = self->inflight_;
        req.network = self->app_.options().network;
        detail::HttpResponse raw = co_await detail::send(self->app_.io(), std::move(req));
        self->inflight_.reset();
        // Parsed without exceptions: a body that is not JSON gives a discarded value.
        detail::RestReply r{raw.status, json::parse(raw.body, nullptr, false), raw.headers};
        // The service expects another offset. Its count is taken over and the round starts again
        // from there; this has to come before check(), which would throw and end the upload.
        if (r.status == 400 && r.errorCode() == "out-of-range") {
          self->committed_ = r.errorDetails().value("committed", self->committed_);
          continue;
        }
        self->check(r);
        self->committed_ = r.body.value("committed", self->committed_);
        // Replaces the running figure from onProgress with what the service confirmed.
        self->snap_.bytesTransferred = self->committed_;
        // A committed chunk restarts the retry window, so maxRetry_ limits the time without
        // progress and not the length of the whole upload.
        retryStarted = std::chrono::steady_clock::now();
        if (r.body.contains("object")) {
          self->snap_.state = TaskState::success;
          // Set before emit() and complete(), so that the last event and the result both carry the
          // metadata.
          self->snap_.metadata = r.body["object"];
          self->emit();
          self->events_.close().ignore();
          self->done_.complete(self->snap_);
          break;
        }
        self->emit();
      } catch (const HttpException&) {
        // Cleared first, so that a later pause() or cancel() does not raise the flag of a finished
        // request.
        self->inflight_.reset();
        if (!self->active()) break;  // paused or cancelled
        // The connection dropped: ask what arrived, then go on from there.
        if (std::chrono::steady_clock::now() - retryStarted > self->maxRetry_) {
          self->finishError(StorageException("retry-limit-exceeded", "Max retry time for operation exceeded, please try again."));
          break;
        }
        // With a session the next round asks for the offset; without one it tries again to create
        // the session.
        needStatus = !self->uploadId_.empty();
        backOff = true;
      } catch (const StorageException& e) {
        self->finishError(e);
        break;
      } catch (const AuthException& e) {
        self->finishError(StorageException("unauthenticated", e.what()));
        break;
      }
      // The wait stands here because co_await is not allowed inside a catch handler.
      if (backOff) co_await Future<void>::delayed(std::chrono::milliseconds(200));
    }
    self->looping_ = false;
  }

  // Returns a buffer and the position in it. Memory uploads share bytes_ without copying, file
  // uploads read just this chunk: offset 8 and length 2 give {bytes_, 8} or a two-byte buffer with
  // position 0.
  std::pair<std::shared_ptr<const std::string>, std::size_t> slice(std::uint64_t offset, std::size_t n) {
    if (bytes_) return {bytes_, static_cast<std::size_t>(offset)};
    auto buf = std::make_shared<std::string>(n, '\0');
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(buf->data(), static_cast<std::streamsize>(n));
    // A short read means that the file no longer holds the size taken in start(), or cannot be
    // opened any more.
    if (static_cast<std::size_t>(in.gcount()) != n) throw StorageException("unknown", "The file changed while it was uploaded");
    return {buf, 0};
  }

  // Throws for a failed reply and translates service codes to storage codes: permission-denied
  // becomes unauthorized, not-found becomes object-not-found, and codes without a mapping pass
  // unchanged.
  void check(const detail::RestReply& r) {
    if (r.ok()) return;
    std::string code = r.errorCode();
    if (code == "unauthenticated" || code == "permission-denied") code = "unauthorized";
    if (code == "not-found") code = "object-not-found";
    throw StorageException(code, r.errorMessage());
  }

  // Takes its parameters by value, because they must live in the coroutine frame across the
  // suspensions.
  Future<detail::RestReply> request(std::string method, std::string target, std::optional<std::string> body) {
    auto self = shared_from_this();
    std::string token = co_await self->auth_->getIdToken(false);
    co_return co_await detail::requestJson(self->app_, method, target, body, token, std::chrono::seconds(60));
  }

  // Ends the task with e on the result and on the event stream. A canceled state is kept, which
  // lets cancel() use this too, and a completed result stays as it is.
  void finishError(const StorageException& e) {
    if (snap_.state != TaskState::canceled) snap_.state = TaskState::error;
    if (!done_.isCompleted()) {
      done_.completeError(std::make_exception_ptr(e));
      done_.future().ignore();
    }
    events_.addError(std::make_exception_ptr(e));
    events_.close().ignore();
  }

  void emit() { events_.add(snap_); }

  CloudApp& app_;
  std::shared_ptr<Auth> auth_;
  std::string bucket_;
  std::filesystem::path file_;
  std::shared_ptr<const std::string> bytes_;
  SettableMetadata metadata_;
  std::size_t chunk_;
  Duration maxRetry_;
  TaskSnapshot snap_;
  std::string uploadId_;
  // Bytes the service has confirmed; the next chunk starts here. snap_.bytesTransferred may run
  // ahead of it while a chunk is being sent.
  std::uint64_t committed_ = 0;
  bool looping_ = false;
  // Set around the sending of a chunk. Session and status requests have no flag, so pause() does
  // not abort them.
  std::shared_ptr<detail::CancelFlag> inflight_;
  StreamController<TaskSnapshot> events_{true};
  Completer<TaskSnapshot> done_;
};

class BackendStorage : public Storage, public std::enable_shared_from_this<BackendStorage> {
 public:
  BackendStorage(CloudApp& app, std::shared_ptr<Auth> auth, std::size_t chunk) : app_(app), auth_(std::move(auth)), chunk_(chunk) {}

  std::shared_ptr<UploadTask> putFile(const std::string& path, const std::filesystem::path& file, const SettableMetadata& metadata) override {
    auto t = std::make_shared<BackendUploadTask>(app_, auth_, app_.options().storageBucket, path, file, nullptr, metadata, chunk_, maxUploadRetry_);
    t->start();
    return t;
  }
  std::shared_ptr<UploadTask> putData(const std::string& path, std::shared_ptr<const std::string> bytes, const SettableMetadata& metadata) override {
    auto t = std::make_shared<BackendUploadTask>(app_, auth_, app_.options().storageBucket, path, std::filesystem::path(),
                                                 std::move(bytes), metadata, chunk_, maxUploadRetry_);
    t->start();
    return t;
  }
  // The URL is a field of the metadata, so this costs one metadata request.
  Future<std::string> getDownloadURL(const std::string& path) override {
    auto self = shared_from_this();
    json meta = co_await self->getMetadata(path);
    co_return meta.value("downloadUrl", "");
  }
  Future<json> getMetadata(const std::string& path) override {
    auto self = shared_from_this();
    detail::RestReply r = co_await self->call("GET", path);
    co_return r.body;
  }
  Future<void> deleteObject(const std::string& path) override {
    auto self = shared_from_this();
    co_await self->call("DELETE", path);
  }
  // Applies to uploads started afterwards, since a task copies the limit when it is created.
  void setMaxUploadRetryTime(Duration d) override { maxUploadRetry_ = d; }
  void setMaxOperationRetryTime(Duration d) override { maxOperationRetry_ = d; }

 private:
  // Sends one request for one object and maps failures to StorageException: no token becomes
  // unauthenticated, a transport failure becomes retry-limit-exceeded, and an error reply keeps
  // the service's code.
  Future<detail::RestReply> call(std::string method, std::string path) {
    auto self = shared_from_this();
    std::string token;
    try {
      token = co_await self->auth_->getIdToken(false);
    } catch (const AuthException& e) {
      throw StorageException("unauthenticated", e.what());
    }
    detail::RestReply r;
    try {
      r = co_await detail::requestJson(self->app_, method,
                                       "/storage/v0/b/" + detail::percentEncode(self->app_.options().storageBucket) + "/o/" +
                                           detail::percentEncode(path),
                                       std::nullopt, token, self->maxOperationRetry_);
    } catch (const HttpException& e) {
      throw StorageException("retry-limit-exceeded", e.what());
    }
    if (!r.ok()) throw StorageException(r.errorCode(), r.errorMessage());
    co_return r;
  }

  CloudApp& app_;
  std::shared_ptr<Auth> auth_;
  std::size_t chunk_;
  Duration maxUploadRetry_ = std::chrono::minutes(10);
  Duration maxOperationRetry_ = std::chrono::minutes(2);
};

}  // namespace

std::shared_ptr<Storage> makeBackendStorage(CloudApp& app, std::shared_ptr<Auth> auth, std::size_t chunkBytes) {
  return std::make_shared<BackendStorage>(app, std::move(auth), chunkBytes);
}

// ---- fake ---------------------------------------------------------------------------------------

FakeUploadTask::FakeUploadTask(FakeStorage& storage, std::string path, SettableMetadata metadata, std::uint64_t total)
    : storage_(storage), metadata_(std::move(metadata)) {
  snapshot_.path = std::move(path);
  snapshot_.totalBytes = total;
}

bool FakeUploadTask::pause() {
  if (snapshot_.state != TaskState::running) return false;
  snapshot_.state = TaskState::paused;
  emit();
  return true;
}
bool FakeUploadTask::resume() {
  if (snapshot_.state != TaskState::paused) return false;
  snapshot_.state = TaskState::running;
  emit();
  return true;
}
Future<bool> FakeUploadTask::cancel() {
  if (snapshot_.state == TaskState::success || snapshot_.state == TaskState::canceled || snapshot_.state == TaskState::error) {
    return Future<bool>::value(false);
  }
  snapshot_.state = TaskState::canceled;
  emit();
  auto e = std::make_exception_ptr(StorageException("canceled", "User canceled the upload/download."));
  events_.addError(e);
  events_.close().ignore();
  done_.completeError(e);
  return Future<bool>::value(true);
}
// Takes the absolute count, not an increment.
void FakeUploadTask::progress(std::uint64_t bytes) {
  snapshot_.bytesTransferred = bytes;
  emit();
}
void FakeUploadTask::succeed() {
  snapshot_.bytesTransferred = snapshot_.totalBytes;
  snapshot_.state = TaskState::success;
  snapshot_.metadata = json{{"name", snapshot_.path}, {"size", snapshot_.totalBytes}, {"contentType", metadata_.contentType}};
  // Recorded before the event goes out, so that a listener reacting to success already finds the
  // object through getMetadata().
  storage_.objects[snapshot_.path] = {metadata_, snapshot_.totalBytes};
  emit();
  events_.close().ignore();
  done_.complete(snapshot_);
}
// Emits no snapshot for the error state, whereas cancel() emits one before its error.
void FakeUploadTask::fail(const std::string& code, const std::string& message) {
  snapshot_.state = TaskState::error;
  auto e = std::make_exception_ptr(StorageException(code, message));
  events_.addError(e);
  events_.close().ignore();
  done_.completeError(e);
}
void FakeUploadTask::emit() { events_.add(snapshot_); }

std::shared_ptr<UploadTask> FakeStorage::putFile(const std::string& path, const std::filesystem::path& file, const SettableMetadata& metadata) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // An unreadable file counts as 0 bytes here, while the real task ends with an error.
  auto t = std::make_shared<FakeUploadTask>(*this, path, metadata, ec ? 0 : size);
  tasks.push_back(t);
  // Completes the task before the caller gets it. Otherwise it waits in tasks for progress(),
  // succeed() or fail().
  if (autoComplete) t->succeed();
  return t;
}
std::shared_ptr<UploadTask> FakeStorage::putData(const std::string& path, std::shared_ptr<const std::string> bytes, const SettableMetadata& metadata) {
  auto t = std::make_shared<FakeUploadTask>(*this, path, metadata, bytes ? bytes->size() : 0);
  tasks.push_back(t);
  if (autoComplete) t->succeed();
  return t;
}
Future<std::string> FakeStorage::getDownloadURL(const std::string& path) {
  if (!objects.count(path)) return Future<std::string>::error(std::make_exception_ptr(StorageException("object-not-found", "No object exists at the desired reference.")));
  // The .invalid domain is reserved and does not resolve, so this URL cannot reach a real server.
  return Future<std::string>::value("https://storage.invalid/" + path);
}
Future<json> FakeStorage::getMetadata(const std::string& path) {
  auto it = objects.find(path);
  if (it == objects.end()) return Future<json>::error(std::make_exception_ptr(StorageException("object-not-found", "No object exists at the desired reference.")));
  return Future<json>::value(json{{"name", path}, {"size", it->second.second}, {"contentType", it->second.first.contentType}});
}
Future<void> FakeStorage::deleteObject(const std::string& path) {
  // erase() returns the number removed, so 0 means that the object was unknown.
  if (!objects.erase(path)) return Future<void>::error(std::make_exception_ptr(StorageException("object-not-found", "No object exists at the desired reference.")));
  return Future<void>::value();
}

}  // namespace tess::cloud
