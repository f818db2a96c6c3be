#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tess::app {

// Which document database and storage bucket the app talks to, and the storage client's retry
// limits. Repositories take their names from here, never from the cloud SDK's defaults.
struct FirestoreUtils {
  // The named document database of the app's default cloud app.
  static constexpr std::string_view databaseId = "velmoro";
  // The "gs://" address of the storage bucket (the build setting TESS_STORAGE_BUCKET).
  static std::string storageBucket();

  struct StorageRetryLimits {
    std::chrono::milliseconds maxUploadRetryTime;
    std::chrono::milliseconds maxDownloadRetryTime;
    std::chrono::milliseconds maxOperationRetryTime;
    bool operator==(const StorageRetryLimits&) const = default;
  };
  static constexpr StorageRetryLimits storageRetryLimits{
      std::chrono::minutes(30), std::chrono::minutes(30), std::chrono::minutes(10)};
};

// Prefixes of the files the app itself puts in its documents folder; clean-up touches only these.
struct DocumentsFilePrefixes {
  static constexpr std::string_view imported = "imported_";
  static constexpr std::string_view shared = "shared_";
  static constexpr std::string_view extractedAudio = "extracted_audio_";
  static constexpr std::string_view watch = "watch_";
  static constexpr std::array<std::string_view, 4> all{imported, shared, extractedAudio, watch};

  // Whether the base name (last path segment) starts with one of the prefixes.
  static bool matches(std::string_view path);
  // The first prefix, in the order above, the base name starts with.
  static std::optional<std::string> prefixOf(std::string_view path);
};

}  // namespace tess::app
