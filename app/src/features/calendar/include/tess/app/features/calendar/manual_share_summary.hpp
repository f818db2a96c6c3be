#pragma once
// Sharing a meeting note's summary with one attendee now: one share at a time per note and
// recipient, and the back end's answer turned into one of five outcomes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class FirebaseFunctionsService;

struct ManualShareSuccess {
  bool operator==(const ManualShareSuccess&) const = default;
};
struct ManualShareThrottled {
  std::int64_t seconds = 60;
  bool operator==(const ManualShareThrottled&) const = default;
};
struct ManualShareSummaryNotReady {
  bool operator==(const ManualShareSummaryNotReady&) const = default;
};
struct ManualShareCalendarEventMissing {
  bool operator==(const ManualShareCalendarEventMissing&) const = default;
};
struct ManualShareGenericError {
  std::optional<std::string> code;
  std::optional<std::string> reason;
  bool operator==(const ManualShareGenericError&) const = default;
};
using ManualShareOutcome =
    std::variant<ManualShareSuccess, ManualShareThrottled, ManualShareSummaryNotReady, ManualShareCalendarEventMissing, ManualShareGenericError>;

class ManualShareSummary {
 public:
  struct Dependencies {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    std::function<void(const LoggingEvent& event)> logEvent;
    // Reads the note again (its attendees carry their share records).
    std::function<void(const std::string& noteId)> reloadNote;
  };
  ManualShareSummary(Dependencies deps, std::string noteId, std::string recipientEmail)
      : deps_(std::move(deps)), noteId_(std::move(noteId)), recipientEmail_(std::move(recipientEmail)) {}

  bool busy() const { return *busy_; }
  // A second share while one runs answers "in_progress" and sends nothing.
  Future<ManualShareOutcome> share();

 private:
  Dependencies deps_;
  std::string noteId_;
  std::string recipientEmail_;
  std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

}  // namespace tess::app
