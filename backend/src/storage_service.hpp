#pragma once
// Storage: objects on disk under random names, resumable uploads, and the multipart upload with
// presigned part addresses.
#include <tess/runtime/uri.hpp>
#include "tess/backend/object_store.hpp"
#include "tess/backend/server.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tess::backend {

class AuthService;
class Database;
class DocumentService;

class StorageService : public ObjectStore {
 public:
  StorageService(Database& db, const std::filesystem::path& dataDir, AuthService& auth, DocumentService& docs);

  void setBaseUrl(std::string url) { baseUrl_ = std::move(url); }

  // ObjectStore
  std::optional<StoredObject> stat(const std::string& bucket, const std::string& path) override;
  StoredObject put(const std::string& bucket, const std::string& path, const std::string& bytes,
                   const std::string& contentType, const nlohmann::json& customMetadata) override;
  bool remove(const std::string& bucket, const std::string& path) override;
  std::string downloadUrl(const std::string& bucket, const std::string& path) override;
  void setUploadListener(UploadListener listener) override;
  std::vector<std::pair<std::string, std::string>> objectsOfUser(const std::string& uid) override;
  // The start of an account's deletion: from here no object, upload or part of the user is
  // taken any more (a request that passed its sign-in check before, an upload finishing, a file
  // the back end writes for the user later are all refused), and the uploads that never became
  // objects go: open resumable and multipart uploads with their bytes, and the records of
  // finished ones.
  void forgetUser(const std::string& uid);
  // Every object of the user, under each of the users' folders; the paths removed.
  std::vector<std::string> removeObjectsOfUser(const std::string& uid);

  // Client operations with rules. Throw ApiError.
  nlohmann::json upload(const Caller& caller, const std::string& bucket, const std::string& path,
                        const std::string& bytes, const std::string& contentType, const nlohmann::json& metadata);
  nlohmann::json metadata(const Caller& caller, const std::string& bucket, const std::string& path);
  void removeFor(const Caller& caller, const std::string& bucket, const std::string& path);
  // The object's file and content type, when the download token matches.
  std::optional<StoredObject> download(const std::string& bucket, const std::string& path, const std::string& token);
  // Whether an object is stored under the path (whoever may read it).
  bool exists(const std::string& bucket, const std::string& path);

  nlohmann::json startResumable(const Caller& caller, const std::string& bucket, const nlohmann::json& body);
  nlohmann::json appendResumable(const Caller& caller, const std::string& uploadId, std::int64_t offset,
                                 const std::string& bytes);
  nlohmann::json resumableStatus(const Caller& caller, const std::string& uploadId);
  void cancelResumable(const Caller& caller, const std::string& uploadId);

  // Multipart (the data maps of the callables).
  nlohmann::json initiateMultipart(const Caller& caller, const nlohmann::json& data);
  nlohmann::json refreshMultipartUrls(const Caller& caller, const nlohmann::json& data);
  // The part PUT; returns the entity tag: quoted hex of the first 16 bytes of the SHA-256 of the
  // SHA-256 digests of the part's blocks (below).
  std::string putPart(const std::string& uploadId, std::int64_t partNumber, const std::string& expires,
                      const std::string& signature, const std::string& bytes);
  // The same in steps, so the bytes can go to disk as they arrive: begin checks the address and
  // the size before any byte is read. Parts are written in place into the upload's one data file,
  // so completing needs no copy.
  struct Assembly;
  struct PartWrite {
    std::string uploadId;
    std::int64_t partNumber = 0;
    std::shared_ptr<Assembly> assembly;
    std::shared_ptr<int> fd;  // of the upload's data file, closed with the last copy
    std::uint64_t generation = 0;  // which send of this part number this is; the newest wins
    bool replacing = false;        // the stored version of the part was dropped (at the first byte)
    std::int64_t offset = 0;
    std::int64_t expected = 0;
    std::vector<std::string> digests;  // per block, set by writePartBlock
    std::int64_t written = 0;          // under the assembly's lock
  };
  // Parts are hashed and written in blocks of this size (the last one the rest), so that the blocks
  // of one part can go to disk on several threads at once.
  static constexpr std::size_t kPartBlock = 1u << 20;
  PartWrite beginPart(const std::string& uploadId, std::int64_t partNumber, const std::string& expires,
                      const std::string& signature, std::int64_t length);
  // Block `index` of the part: hashed and written into place. Blocks may come in any order, and
  // different blocks from different threads at the same time. Throws ApiError.
  void writePartBlock(PartWrite& w, std::size_t index, const char* data, std::size_t n);
  // The same in steps, for a block hashed by the caller as its bytes arrive: `n` bytes at `from` in
  // block `index` go into place, then the block's SHA-256 is recorded once all its bytes are in.
  void writePartBytes(PartWrite& w, std::size_t index, std::size_t from, const char* data, std::size_t n);
  void recordPartBlock(PartWrite& w, std::size_t index, std::size_t n, std::string digest);
  std::string finishPart(PartWrite& w);
  void abandonPart(PartWrite& w);
  nlohmann::json completeMultipart(const Caller& caller, const nlohmann::json& data);
  nlohmann::json abortMultipart(const Caller& caller, const nlohmann::json& data);

  std::int64_t partSize = 8 << 20;
  std::int64_t partUrlLifetimeSeconds = 3600;
  static constexpr const char* kMultipartBucket = "r2-uploads";

 private:
  static void checkBlock(const PartWrite& w, std::size_t index, std::size_t n);
  nlohmann::json objectJson(const StoredObject& o);
  std::optional<StoredObject> statLocked(const std::string& bucket, const std::string& path);
  // `source` becomes the object at bucket/path; `alsoInTransaction` runs in the transaction that
  // writes the object's row. `source` is removed once that commits, and kept when anything fails.
  StoredObject commitFile(const std::string& bucket, const std::string& path, const std::filesystem::path& source,
                          const std::string& contentType, const nlohmann::json& metadata, const std::string& md5,
                          std::int64_t size, const std::function<void()>& alsoInTransaction = {});
  StoredObject commitFileLocked(const std::string& bucket, const std::string& path, const std::filesystem::path& source,
                                const std::string& contentType, const nlohmann::json& metadata, const std::string& md5,
                                std::int64_t size, const std::function<void()>& alsoInTransaction);
  // At start: files that no row names (left by a kill between writing a file and its row).
  void removeUnnamedFiles();
  bool canWrite(const Caller& caller, const std::string& path) const;
  // Throws when the path lies under a user whose account is being deleted; mutex_ held.
  void refuseForgottenLocked(const std::string& path) const;
  bool canRead(const Caller& caller, const std::string& path);
  nlohmann::json partUrls(const std::string& uploadId, const std::vector<std::int64_t>& parts);
  // The open upload's data file (opened on first use, also after a restart); mutex_ held.
  std::shared_ptr<Assembly> assemblyLocked(const std::string& uploadId, std::int64_t fileSize);

  Database& db_;
  std::filesystem::path objectsDir_, uploadsDir_, partsDir_;
  AuthService& auth_;
  DocumentService& docs_;
  std::string baseUrl_;
  std::mutex mutex_;
  // Lock order: an Assembly's mutex before mutex_, never the other way round.
  std::map<std::string, std::shared_ptr<Assembly>> assemblies_;  // open uploads, under mutex_
  // The users whose accounts were deleted while this process ran (ids are never given again),
  // under mutex_.
  std::set<std::string> forgotten_;
  std::mutex listenerMutex_;
  UploadListener uploadListener_;  // under listenerMutex_
  void uploaded(const StoredObject& o);
};

void validateObjectPath(const std::string& path);

}  // namespace tess::backend
