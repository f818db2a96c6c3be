#pragma once
// The storage-service upload: one local file as an upload task of the storage client, with the
// object's custom metadata, progress into the progress map, milestone events, and a liveness
// timer that gives up on a task that stopped reporting.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess::cloud {
struct SettableMetadata;
}

namespace tess::app {

struct UploadEnvironment;
class UploadProgressNotifier;

class UploadLivenessTimeoutException : public std::runtime_error {
 public:
  explicit UploadLivenessTimeoutException(const std::string& message)
      : std::runtime_error("UploadLivenessTimeoutException: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Custom metadata, keys in the order the back end reads them.
using CustomMetadata = std::vector<std::pair<std::string, std::string>>;
CustomMetadata buildAudioKillSwitchCustomMetadata(bool isVideo, const std::string& localPath, const std::string& noteId);
CustomMetadata buildDocumentKillSwitchCustomMetadata(const std::string& fileExtension, const std::string& fileName,
                                                     std::int64_t fileSize, const std::string& noteId);
CustomMetadata buildR2FallbackCustomMetadata(const std::string& fileName, std::int64_t fileSize, bool isDocument, bool isVideo,
                                             const std::string& localPath, const std::string& noteId);

struct StorageUploadRequest {
  std::string basePath;  // one of the users' folders (user_storage::kRecordings, kVideoDownloads, kDocuments)
  std::string contentType;
  std::string fileName;
  std::string localPath;
  CustomMetadata metadata;
  std::string noteId;
  std::string noteType;    // "audio", "video", "document"
  std::string uploadType;  // "firebase_upload", "firebase_fallback"
  std::string userId;
};

class AudioUploadRepository : public std::enable_shared_from_this<AudioUploadRepository> {
 public:
  AudioUploadRepository(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress);
  ~AudioUploadRepository();

  Future<void> uploadAudioToStorageAndWait(const std::string& userId, const std::string& noteId, const std::string& localPath,
                                           bool isYoutubeUpload);
  Future<void> uploadFileToStorageAndWait(StorageUploadRequest request);
  void cancelUpload(const std::string& noteId);
  bool hasActiveUploads() const;

  static constexpr std::chrono::seconds livenessTick{60};
  static constexpr std::chrono::seconds staleAfter{120};
  static constexpr std::chrono::seconds staleWhilePausedAfter{300};

 private:
  struct Impl;
  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::app
