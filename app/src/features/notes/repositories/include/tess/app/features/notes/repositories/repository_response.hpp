#pragma once
// The result of every note write: the back end's verdict and what it handed back.
#include <cstdint>
#include <optional>
#include <string>

namespace tess::app {

struct RepositoryResponse {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;             // note creation and diarization translation
  std::optional<std::string> noteId;                // note creation only
  std::optional<std::int64_t> waitMinutes;          // note creation only
  std::optional<bool> usedFallback;                 // diarization translation only
  std::optional<bool> alreadyInTargetLanguage;      // both translations

  bool operator==(const RepositoryResponse&) const = default;
  std::string toString() const;
};

}  // namespace tess::app
