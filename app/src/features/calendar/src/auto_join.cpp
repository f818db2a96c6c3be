#include "tess/app/features/calendar/auto_join.hpp"

#include <exception>

#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

AutoJoinMeetingState AutoJoinMeetingState::fromUserDocument(const nlohmann::json& data) {
  AutoJoinMeetingState s;
  if (!data.is_object()) return s;
  if (auto it = data.find("auto_join_meeting_bot"); it != data.end() && it->is_boolean()) s.enabled = it->get<bool>();
  if (auto it = data.find("auto_join_meeting_bot_disabled_reason"); it != data.end() && it->is_string()) s.disabledReason = it->get<std::string>();
  return s;
}

bool resolveAutoJoin(std::optional<bool> eventValue, const std::optional<AutoJoinMeetingState>& global) {
  if (global && global->isPausedForMissedMeetings()) return false;
  if (eventValue) return *eventValue;
  return global && global->enabled;
}

Stream<AutoJoinMeetingState> AutoJoinMeetingRepository::watch(const std::string& userId) const {
  return store_->watchDocument("users/" + userId).map([](const cloud::DocumentSnapshot& snap) {
    return AutoJoinMeetingState::fromUserDocument(snap.exists ? snap.data() : nlohmann::json::object());
  });
}

Future<void> AutoJoinMeetingRepository::setEnabled(const std::string& userId, bool enabled) const {
  return store_->set("users/" + userId,
                     nlohmann::json{{"auto_join_meeting_bot", enabled}, {"auto_join_meeting_bot_disabled_reason", cloud::deleteField()}},
                     true);
}

AutoJoinMeetingNotifier::AutoJoinMeetingNotifier(Dependencies deps) : deps_(std::move(deps)) {
  if (!deps_.userId || !deps_.repository) {
    state_ = AutoJoinMeetingState{};
    return;
  }
  auto alive = alive_;
  subscription_ = deps_.repository->watch(*deps_.userId)
                      .listen([this, alive](AutoJoinMeetingState s) {
                        if (!*alive) return;
                        loadFailed_ = false;
                        publish(std::move(s));
                      },
                      [this, alive](std::exception_ptr) {
                        if (!*alive) return;
                        loadFailed_ = true;
                        publish(std::nullopt);
                      });
}

AutoJoinMeetingNotifier::~AutoJoinMeetingNotifier() {
  *alive_ = false;
  if (subscription_) subscription_->cancel().ignore();
}

int AutoJoinMeetingNotifier::addListener(std::function<void()> listener) {
  listeners_[++nextToken_] = std::move(listener);
  return nextToken_;
}

void AutoJoinMeetingNotifier::publish(std::optional<AutoJoinMeetingState> state) {
  state_ = std::move(state);
  auto listeners = listeners_;
  for (auto& [token, listener] : listeners) listener();
}

Future<void> AutoJoinMeetingNotifier::toggle() {
  const AutoJoinMeetingState before = state_.value_or(AutoJoinMeetingState{});
  if (!deps_.userId || !deps_.repository) co_return;
  const bool next = !before.enabled;
  auto alive = alive_;
  if (next && deps_.requestConsent) {
    auto asking = deps_.requestConsent("auto_join");
    const bool given = co_await asking;
    if (!given) co_return;
  }
  if (*alive) publish(AutoJoinMeetingState{next, std::nullopt});
  try {
    auto writing = deps_.repository->setEnabled(*deps_.userId, next);
    co_await writing;
  } catch (...) {
    if (*alive) publish(before);
    throw;
  }
  if (deps_.logEvent)
    deps_.logEvent("settings_action_auto_join_meeting_toggle", {{"enabled", next}, {"is_auto_join_paused", before.isPausedForMissedMeetings()}});
}

AutoShareSummariesState AutoShareSummariesState::fromUserDocument(const nlohmann::json& data) {
  AutoShareSummariesState s;
  if (!data.is_object()) return s;
  auto map = data.find("auto_share_summaries");
  if (map == data.end() || !map->is_object()) return s;
  if (auto it = map->find("to_self"); it != map->end() && it->is_boolean()) s.toSelf = it->get<bool>();
  if (auto it = map->find("to_attendees"); it != map->end() && it->is_boolean()) s.toAttendees = it->get<bool>();
  return s;
}

AutoShareSummariesNotifier::AutoShareSummariesNotifier(Dependencies deps) : deps_(std::move(deps)) {
  if (!deps_.userId || !deps_.store) {
    state_ = AutoShareSummariesState{};
    return;
  }
  auto alive = alive_;
  subscription_ = deps_.store->watchDocument("users/" + *deps_.userId)
                      .listen(
                          [this, alive](cloud::DocumentSnapshot snap) {
                            if (*alive) publish(AutoShareSummariesState::fromUserDocument(snap.exists ? snap.data() : nlohmann::json::object()));
                          },
                          [this, alive](std::exception_ptr) {
                            if (*alive) publish(AutoShareSummariesState{});
                          });
}

AutoShareSummariesNotifier::~AutoShareSummariesNotifier() {
  *alive_ = false;
  if (subscription_) subscription_->cancel().ignore();
}

int AutoShareSummariesNotifier::addListener(std::function<void()> listener) {
  listeners_[++nextToken_] = std::move(listener);
  return nextToken_;
}

void AutoShareSummariesNotifier::publish(std::optional<AutoShareSummariesState> state) {
  state_ = std::move(state);
  auto listeners = listeners_;
  for (auto& [token, listener] : listeners) listener();
}

Future<void> AutoShareSummariesNotifier::toggle(AutoShareSummaryTarget target) {
  if (!deps_.userId || !deps_.store) co_return;
  const AutoShareSummariesState before = state_.value_or(AutoShareSummariesState{});
  AutoShareSummariesState next = before;
  const bool self = target == AutoShareSummaryTarget::toSelf;
  bool& flag = self ? next.toSelf : next.toAttendees;
  flag = !flag;
  const bool value = flag;
  auto alive = alive_;
  publish(next);
  try {
    auto writing = deps_.store->set("users/" + *deps_.userId,
                                    nlohmann::json{{"auto_share_summaries", {{self ? "to_self" : "to_attendees", value}}}}, true);
    co_await writing;
  } catch (...) {
    if (*alive) publish(before);
    throw;
  }
  if (deps_.logEvent) deps_.logEvent(SettingsEvents::autoShareSummaryToggled(self ? "toSelf" : "toAttendees", value));
}

Future<void> toggleEventAutoJoin(CalendarController& controller, EventAutoJoinToggle services, std::string eventId, bool value,
                                 std::function<void(bool)> onApplied, std::function<void()> onReverted) {
  if (value && services.requestConsent) {
    auto asking = services.requestConsent("event_auto_join");
    const bool given = co_await asking;
    if (!given) co_return;
  }
  if (onApplied) onApplied(value);
  auto changing = controller.toggleEventAutoJoin(eventId, value);
  const bool ok = co_await changing;
  if (!ok) {
    if (onReverted) onReverted();
    if (services.showError) services.showError(services.errorMessage);
  }
}

}  // namespace tess::app
