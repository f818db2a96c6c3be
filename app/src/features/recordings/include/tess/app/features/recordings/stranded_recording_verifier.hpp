#pragma once
// Which recording files a note of the signed-in user already holds: a note's input keeps the
// recording's file name, and a note is created within the hour after its recording started. Runs
// are queued one after another; names found, and names given up on, are remembered in preferences.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tess/app/features/recordings/recordings_env.hpp"

namespace tess::app::recordings {

class StrandedRecordingVerifier : public std::enable_shared_from_this<StrandedRecordingVerifier> {
 public:
  static constexpr const char* verifiedKey = "stranded_recording_verified_basenames";
  static constexpr const char* unmatchedKey = "stranded_recording_unmatched_basenames";
  static constexpr int maxQueriesPerRun = 25;
  static constexpr std::size_t maxStoredNames = 500;

  explicit StrandedRecordingVerifier(std::shared_ptr<RecordingsEnv> env);

  // The subset of the file names whose audio a note of the signed-in user already holds.
  Future<std::set<std::string>> verifyUploadConfirmedBasenames(std::set<std::string> names);

 private:
  Future<std::set<std::string>> run(std::set<std::string> names);

  std::shared_ptr<RecordingsEnv> env_;
  std::optional<std::string> lastUser_;
  std::set<std::string> checkedWithoutMatch_;
  Future<void> tail_;
};

}  // namespace tess::app::recordings
