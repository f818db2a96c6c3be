#pragma once
// How and how much the pipeline uploads: the strategy (multipart to object storage or the
// storage service) and the file-size limits in bytes, with the failures that carry a limit.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "tess/app/core/flags/limits_config.hpp"

namespace tess::app {

struct UploadFlagValues;

enum class UploadStrategy { r2, firebase };
std::string toString(UploadStrategy s);  // "UploadStrategy.r2"

struct UploadStrategyService {
  static UploadStrategy getUploadStrategy(const UploadFlagValues& flags);
  static bool shouldUseR2(const UploadFlagValues& flags) { return getUploadStrategy(flags) == UploadStrategy::r2; }
};

inline constexpr std::int64_t kMiB = 1048576;

struct ResolvedFileSizeLimits {
  TierLimits limits;
  std::int64_t maxAudioSizeBytes() const { return limits.maxAudioSizeMb * kMiB; }
  std::int64_t maxVideoSizeBytes() const { return limits.maxVideoSizeMb * kMiB; }
  std::int64_t maxImageSizeBytes() const { return limits.maxImageSizeMb * kMiB; }
  std::int64_t maxDocumentSizeBytes() const { return limits.maxDocumentSizeMb * kMiB; }
  std::int64_t maxPdfSizeBytes() const { return limits.maxPdfSizeMb * kMiB; }
  std::int64_t maxDocxSizeBytes() const { return limits.maxDocxSizeMb * kMiB; }
  std::int64_t maxTxtSizeBytes() const { return limits.maxTxtSizeMb * kMiB; }
  // (bytes, MiB) of a document extension given without its dot, in any case.
  std::pair<std::int64_t, std::int64_t> documentLimitForExtension(const std::string& extension) const;
};

// "Video file size 9000.00MB exceeds the 8000MB limit."
class FileSizeExceededException : public std::runtime_error {
 public:
  FileSizeExceededException(std::int64_t fileSize, std::int64_t limit, bool isVideo);
  std::int64_t fileSize() const { return fileSize_; }
  std::int64_t limit() const { return limit_; }
  bool isVideo() const { return isVideo_; }

 private:
  std::int64_t fileSize_, limit_;
  bool isVideo_;
};

// "File size (12.00MB) exceeds the 10MB limit."
class FileTooLargeException : public std::runtime_error {
 public:
  FileTooLargeException(std::int64_t fileSize, std::int64_t limit);
  std::int64_t fileSize() const { return fileSize_; }
  std::int64_t limit() const { return limit_; }

 private:
  std::int64_t fileSize_, limit_;
};

// A file-system failure of the pipeline (missing, empty, unreadable file), with the path.
class UploadFileSystemException : public std::runtime_error {
 public:
  UploadFileSystemException(const std::string& message, std::string path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sizes in MiB with two decimals ("12.00").
std::string formatMiB(std::int64_t bytes, int decimals = 2);

}  // namespace tess::app
