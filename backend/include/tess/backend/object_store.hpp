#pragma once
// Stored objects of the back end (storage uploads and assembled multipart uploads), for the back
// end's own functions. No access rules apply here.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tess::backend {

struct StoredObject {
  std::string bucket;
  std::string path;
  std::string contentType;
  nlohmann::json customMetadata = nlohmann::json::object();
  std::int64_t size = 0;
  std::string md5;
  std::int64_t updated = 0;      // microseconds since the epoch
  std::filesystem::path file;    // where the bytes are (read only)
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual std::optional<StoredObject> stat(const std::string& bucket, const std::string& path) = 0;
  virtual StoredObject put(const std::string& bucket, const std::string& path, const std::string& bytes,
                           const std::string& contentType, const nlohmann::json& customMetadata) = 0;
  virtual bool remove(const std::string& bucket, const std::string& path) = 0;
  // The tokenised download address of an object ("http://127.0.0.1:PORT/storage/v0/b/...").
  virtual std::string downloadUrl(const std::string& bucket, const std::string& path) = 0;
  // Called (on the request's thread) after a client's upload is stored whole: a direct or
  // resumable upload, or a completed multipart upload. One listener; an empty one removes it.
  using UploadListener = std::function<void(const StoredObject&)>;
  virtual void setUploadListener(UploadListener listener) { (void)listener; }
  // The objects kept for one user: {bucket, path} of every object whose path is
  // "<folder>/<uid>/...".
  virtual std::vector<std::pair<std::string, std::string>> objectsOfUser(const std::string& uid) {
    (void)uid;
    return {};
  }
};

}  // namespace tess::backend
