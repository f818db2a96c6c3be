#pragma once
// Auto-join: the user's global setting (in the user's document, which the back end may pause after
// missed meetings), the per-event choice, and how the two combine.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::cloud {
class DocumentStore;
struct DocumentSnapshot;
}

namespace tess::app {

class CalendarController;
class LoggingEvent;

struct AutoJoinMeetingState {
  bool enabled = false;
  std::optional<std::string> disabledReason;
  bool operator==(const AutoJoinMeetingState&) const = default;
  bool isPausedForMissedMeetings() const { return !enabled && disabledReason == "missed_meetings"; }
  // From the user's document: "auto_join_meeting_bot" (off when absent or not a flag) and
  // "auto_join_meeting_bot_disabled_reason".
  static AutoJoinMeetingState fromUserDocument(const nlohmann::json& data);
};

// The value an event's switch shows: off while paused for missed meetings, else the event's own
// choice, else the global setting (off while it is not loaded).
bool resolveAutoJoin(std::optional<bool> eventValue, const std::optional<AutoJoinMeetingState>& global);

class AutoJoinMeetingRepository {
 public:
  explicit AutoJoinMeetingRepository(std::shared_ptr<cloud::DocumentStore> store) : store_(std::move(store)) {}
  Stream<AutoJoinMeetingState> watch(const std::string& userId) const;
  // Sets the setting and ends a pause (its reason is removed) in one write.
  Future<void> setEnabled(const std::string& userId, bool enabled) const;

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
};

// The global setting's holder: the live value, and a flip shown at once and put back when the
// write fails.
class AutoJoinMeetingNotifier {
 public:
  struct Dependencies {
    std::shared_ptr<AutoJoinMeetingRepository> repository;
    std::optional<std::string> userId;
    // Data-protection consent for a feature key; true when given.
    std::function<Future<bool>(std::string featureKey)> requestConsent;
    std::function<void(const std::string& name, nlohmann::json params)> logEvent;
  };
  explicit AutoJoinMeetingNotifier(Dependencies deps);
  ~AutoJoinMeetingNotifier();

  const std::optional<AutoJoinMeetingState>& state() const { return state_; }
  // The user's document could not be read: the setting shows off and cannot be changed.
  bool loadFailed() const { return loadFailed_; }
  int addListener(std::function<void()> listener);
  void removeListener(int token) { listeners_.erase(token); }
  // Flips the setting; a failed write is passed on to the caller.
  Future<void> toggle();

 private:
  void publish(std::optional<AutoJoinMeetingState> state);
  Dependencies deps_;
  std::optional<AutoJoinMeetingState> state_;
  bool loadFailed_ = false;
  std::optional<StreamSubscription<AutoJoinMeetingState>> subscription_;
  std::map<int, std::function<void()>> listeners_;
  int nextToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The user's automatic sharing of meeting summaries ("auto_share_summaries" in the user's
// document): to the user and to everyone in the meeting.
enum class AutoShareSummaryTarget { toSelf, toAttendees };
struct AutoShareSummariesState {
  bool toSelf = false;
  bool toAttendees = false;
  bool operator==(const AutoShareSummariesState&) const = default;
  static AutoShareSummariesState fromUserDocument(const nlohmann::json& data);
};

class AutoShareSummariesNotifier {
 public:
  struct Dependencies {
    std::shared_ptr<cloud::DocumentStore> store;
    std::optional<std::string> userId;
    // The analytics pipeline: a stored switch is logged there.
    std::function<void(const LoggingEvent& event)> logEvent;
  };
  explicit AutoShareSummariesNotifier(Dependencies deps);
  ~AutoShareSummariesNotifier();

  // None while the first read runs.
  const std::optional<AutoShareSummariesState>& state() const { return state_; }
  int addListener(std::function<void()> listener);
  void removeListener(int token) { listeners_.erase(token); }
  // Flips one flag at once and writes it; a failed write puts the old state back and is passed on.
  Future<void> toggle(AutoShareSummaryTarget target);

 private:
  void publish(std::optional<AutoShareSummariesState> state);
  Dependencies deps_;
  std::optional<AutoShareSummariesState> state_;
  std::optional<StreamSubscription<cloud::DocumentSnapshot>> subscription_;
  std::map<int, std::function<void()>> listeners_;
  int nextToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One event's auto-join change: consent for turning it on, the change shown at once, and the
// error banner when the back end refuses.
struct EventAutoJoinToggle {
  std::function<Future<bool>(std::string featureKey)> requestConsent;
  std::function<void(const std::string& message)> showError;
  std::string errorMessage = "Couldn't update auto-join. Please try again.";
};
Future<void> toggleEventAutoJoin(CalendarController& controller, EventAutoJoinToggle services, std::string eventId, bool value,
                                 std::function<void(bool)> onApplied = {}, std::function<void()> onReverted = {});

}  // namespace tess::app
