/*
 * Turns upload flags, file types and byte counts into a choice of backend, a size limit and the
 * wording of a limit error. Document limits are held in whole megabytes and scaled by kMiB for
 * comparison, while both exceptions take bytes and scale them back down for their message.
 */
#include "tess/app/features/recording/upload/upload_limits.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tess/app/features/recording/upload/upload_environment.hpp"

namespace tess::app {

std::string toString(UploadStrategy s) { return s == UploadStrategy::r2 ? "UploadStrategy.r2" : "UploadStrategy.firebase"; }

UploadStrategy UploadStrategyService::getUploadStrategy(const UploadFlagValues& flags) {
  return flags.useR2Upload ? UploadStrategy::r2 : UploadStrategy::firebase;
}

std::pair<std::int64_t, std::int64_t> ResolvedFileSizeLimits::documentLimitForExtension(const std::string& extension) const {
  std::string e = extension;
  // Taking unsigned char keeps tolower defined for bytes above 127, which a plain char may pass as
  // negative.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  // Unlisted extensions keep this general limit. The match expects no leading dot, so "PDF" gets
  // the PDF limit but ".pdf" ends up here.
  std::int64_t mb = limits.maxDocumentSizeMb;
  if (e == "jpg" || e == "jpeg" || e == "png" || e == "heic" || e == "heif") {
    mb = limits.maxImageSizeMb;
  } else if (e == "pdf") {
    mb = limits.maxPdfSizeMb;
  } else if (e == "docx") {
    mb = limits.maxDocxSizeMb;
  } else if (e == "txt" || e == "csv") {
    mb = limits.maxTxtSizeMb;
  }
  // The same limit twice, bytes first: a setting of 20 gives {20 * kMiB, 20}.
  return {mb * kMiB, mb};
}

std::string formatMiB(std::int64_t bytes, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(bytes) / static_cast<double>(kMiB));
  return buf;
}

FileSizeExceededException::FileSizeExceededException(std::int64_t fileSize, std::int64_t limit, bool isVideo)
    : std::runtime_error(std::string(isVideo ? "Video" : "Audio") + " file size " + formatMiB(fileSize) + "MB exceeds the " +
                         std::to_string(limit / kMiB) + "MB limit."),
      fileSize_(fileSize),
      limit_(limit),
      isVideo_(isVideo) {}

FileTooLargeException::FileTooLargeException(std::int64_t fileSize, std::int64_t limit)
    : std::runtime_error("File size (" + formatMiB(fileSize) + "MB) exceeds the " + std::to_string(limit / kMiB) + "MB limit."),
      fileSize_(fileSize),
      limit_(limit) {}

}  // namespace tess::app
