#include "tess/app/features/calendar/calendar_controller.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/records/record_errors.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

namespace {

std::string errorText(const std::optional<std::string>& error) { return error && !error->empty() ? *error : "Unknown error"; }

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

CalendarController::CalendarController(Dependencies deps) : deps_(std::move(deps)) {}

std::optional<std::string> CalendarController::selectedIntegrationId() const { return deps_.readPref(kSelectedCalendarIntegrationKey); }
std::optional<std::string> CalendarController::pendingProvider() const { return deps_.readPref(kPendingCalendarConnectKey); }

int CalendarController::addListener(std::function<void()> listener) {
  listeners_[++nextToken_] = std::move(listener);
  return nextToken_;
}

void CalendarController::select(const std::optional<std::string>& id) { deps_.writePref(kSelectedCalendarIntegrationKey, id); }
void CalendarController::setPending(const std::optional<std::string>& provider) { deps_.writePref(kPendingCalendarConnectKey, provider); }

void CalendarController::publish(CalendarIntegrationState state) {
  state_ = std::move(state);
  auto listeners = listeners_;
  for (auto& [token, listener] : listeners) listener();
}

void CalendarController::log(const std::string& name, nlohmann::json params) {
  if (deps_.logEvent) deps_.logEvent(name, std::move(params));
}

std::pair<DateTime, DateTime> CalendarController::todaysWindow(DateTime now) {
  std::time_t seconds = static_cast<std::time_t>(now.microsecondsSinceEpoch / 1'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::int64_t midnight = static_cast<std::int64_t>(std::mktime(&local)) * 1'000'000;
  return {DateTime{midnight, true}, DateTime{midnight + 86'400'000'000LL, true}};
}

Future<CalendarIntegrationState> CalendarController::refresh() {
  auto uid = deps_.userId();
  if (!uid) throw std::runtime_error("User not found");
  auto pendingList = deps_.functions->getAllIntegrations(*uid);
  AllIntegrationsResponse listing = co_await pendingList;
  if (!listing.success) {
    log("get_all_integrations_failed", {{"error", errorText(listing.error)}});
    // A failed listing is not an empty one: the state and the chosen calendar stay as they were.
    if (state_) co_return *state_;
    CalendarIntegrationState none;
    publish(none);
    co_return none;
  }
  log("get_all_integrations_success");
  const auto integrations = integrationsOf(listing);
  bool anyActive = false, anyProcessing = false, anyLapsed = false;
  std::vector<Integration> active;
  for (const auto& i : integrations) {
    anyActive = anyActive || i.status == IntegrationStatus::active;
    anyProcessing = anyProcessing || i.status == IntegrationStatus::processing;
    anyLapsed = anyLapsed || i.status == IntegrationStatus::revoked || i.status == IntegrationStatus::expired;
    if (i.status == IntegrationStatus::active) active.push_back(i);
  }
  CalendarIntegrationState next;
  next.integrations = integrations;
  if (anyActive) {
    std::set<std::string> ids;
    for (const auto& i : active) ids.insert(i.integrationId);
    if (!knownActiveIntegrationIds_.empty()) {
      for (const auto& i : active) {
        if (!knownActiveIntegrationIds_.count(i.integrationId)) {
          select(i.integrationId);
          break;
        }
      }
    }
    knownActiveIntegrationIds_ = ids;
    if (deferredPromotion_) {
      auto deferred = *std::exchange(deferredPromotion_, std::nullopt);
      promote(active, deferred.first, deferred.second, "deferred");
    }
    auto selected = selectedIntegrationId();
    std::string shown = active.front().integrationId;
    if (selected && ids.count(*selected)) {
      shown = *selected;
    } else if (selected) {
      select(std::nullopt);
    }
    auto pendingEvents = loadEvents(shown);
    next.events = co_await pendingEvents;
    if (deps_.requestNotificationPermission) {
      auto ask = deps_.requestNotificationPermission;
      Future<void>::delayed(std::chrono::seconds(1)).then([ask] { ask(); }).ignore();
    }
  } else {
    knownActiveIntegrationIds_.clear();
    if (selectedIntegrationId()) select(std::nullopt);
  }
  next.status = anyActive       ? CalendarIntegrationStatus::active
                : anyProcessing ? CalendarIntegrationStatus::processing
                : anyLapsed     ? CalendarIntegrationStatus::needsReconnect
                                : CalendarIntegrationStatus::noIntegrations;
  publish(next);
  co_return next;
}

Future<std::vector<CalendarEvent>> CalendarController::loadEvents(std::string integrationId) {
  std::vector<CalendarEvent> events;
  try {
    auto uid = deps_.userId();
    if (!uid) throw std::runtime_error("User not found");
    auto [start, end] = todaysWindow(DateTime::now());
    auto pending = deps_.functions->getCalendarEvents(start, end, integrationId, *uid);
    GetCalendarEventsResponse answer = co_await pending;
    if (!answer.success) {
      log("get_calendar_events_failed", {{"error", errorText(answer.error)}});
      co_return events;
    }
    for (auto& e : calendarEventsOf(answer)) {
      if (!e.isEventEnded()) events.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    log("get_calendar_events_failed", {{"error", e.what()}});
    events.clear();
  }
  co_return events;
}

std::optional<Integration> CalendarController::promote(const std::vector<Integration>& active,
                                                       const std::optional<std::string>& integrationId,
                                                       const std::string& provider, const std::string& source) {
  std::vector<Integration> candidates;
  for (const auto& i : active) {
    if (integrationId ? i.integrationId == *integrationId : i.provider == provider) candidates.push_back(i);
  }
  if (candidates.size() != 1) {
    log("calendar_reconnect_promotion_skipped",
        {{"provider", provider}, {"reason", candidates.empty() ? "no_active_match" : "ambiguous_match"}, {"source", source}});
    return std::nullopt;
  }
  const Integration& chosen = candidates.front();
  if (selectedIntegrationId() == chosen.integrationId) return std::nullopt;
  select(chosen.integrationId);
  log("calendar_reconnect_promoted", {{"provider", provider}, {"integration_id", chosen.integrationId}, {"source", source}});
  const std::string email = chosen.email ? trimmed(*chosen.email) : "";
  if (deps_.showSuccess && deps_.nowShowingMessage) deps_.showSuccess(deps_.nowShowingMessage(email.empty() ? provider : email));
  return chosen;
}

Future<bool> CalendarController::connectToProvider(std::string provider) {
  log("connect_to_provider_button_pressed", {{"provider", provider}});
  try {
    auto uid = deps_.userId();
    if (!uid) throw std::runtime_error("User not found");
    auto pending = deps_.functions->calendarAuthInitiate(provider, *uid);
    CalendarAuthInitiateResponse answer = co_await pending;
    if (answer.success && answer.authUrl) {
      // The link carries the flow's state value: only its host is written down.
      std::string host = *answer.authUrl;
      if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
      host = host.substr(0, host.find_first_of("/?#"));
      devLog("CalendarAuthInitiateResponse: " + host, "calendar");
      log("connect_to_provider_auth_url_received", {{"provider", provider}, {"auth_url", host}});
      setPending(provider);
      auto launch = deps_.openExternal(*answer.authUrl);
      const bool opened = co_await launch;
      // A link that did not open is a failed start, not a started one.
      if (opened) co_return true;
      log("connect_to_provider_auth_url_failed", {{"provider", provider}, {"error", "The link could not be opened"}});
    } else {
      log("connect_to_provider_auth_url_failed", {{"provider", provider}, {"error", errorText(answer.error)}});
    }
  } catch (const std::exception& e) {
    log("connect_to_provider_auth_url_failed", {{"provider", provider}, {"error", e.what()}});
  }
  setPending(std::nullopt);
  if (deps_.showError) deps_.showError(deps_.generalErrorMessage);
  co_return false;
}

Future<void> CalendarController::setCalendarNewConnection(bool success, std::optional<std::string> failureReason,
                                                          std::optional<std::string> integrationId) {
  nlohmann::json params{{"integration_success", success}};
  if (failureReason) params["failure_reason"] = *failureReason;
  log("set_calendar_integration_status", params);
  const auto provider = pendingProvider();
  setPending(std::nullopt);
  if (!success || !provider) co_return;
  if (!state_) {
    deferredPromotion_ = std::make_pair(integrationId, *provider);
    co_return;
  }
  std::vector<Integration> active;
  for (const auto& i : state_->integrations)
    if (i.status == IntegrationStatus::active) active.push_back(i);
  auto promoted = promote(active, integrationId, *provider, "oauth_return");
  if (!promoted) co_return;
  auto pendingEvents = loadEvents(promoted->integrationId);
  auto events = co_await pendingEvents;
  if (state_) {
    CalendarIntegrationState next = *state_;
    next.events = std::move(events);
    publish(std::move(next));
  }
}

std::set<std::string> CalendarController::activeIntegrationIds() const {
  std::set<std::string> ids;
  if (state_)
    for (const auto& i : state_->integrations)
      if (i.status == IntegrationStatus::active) ids.insert(i.integrationId);
  return ids;
}

Future<std::optional<std::string>> CalendarController::newlyConnectedIntegration(std::set<std::string> known) {
  const auto provider = pendingProvider();
  const auto uid = deps_.userId();
  if (!provider || !uid) co_return std::nullopt;
  try {
    auto pendingList = deps_.functions->getAllIntegrations(*uid);
    AllIntegrationsResponse listing = co_await pendingList;
    if (!listing.success) co_return std::nullopt;
    for (const auto& i : integrationsOf(listing))
      if (i.status == IntegrationStatus::active && i.provider == *provider && !known.count(i.integrationId)) co_return i.integrationId;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

Future<bool> CalendarController::disconnectCalendar(std::string integrationId) {
  try {
    auto uid = deps_.userId();
    if (!uid) throw std::runtime_error("User not found");
    auto pending = deps_.functions->disconnectCalendarIntegration(integrationId, *uid);
    DisconnectCalendarResponse answer = co_await pending;
    if (!answer.success) {
      log("disconnect_calendar_failed", {{"error", errorText(answer.error)}, {"integration_id", integrationId}});
      co_return false;
    }
    log("disconnect_calendar_success", {{"integration_id", integrationId}});
    if (selectedIntegrationId() == integrationId) select(std::nullopt);
    co_return true;
  } catch (const std::exception& e) {
    log("disconnect_calendar_failed", {{"error", e.what()}, {"integration_id", integrationId}});
  }
  co_return false;
}

Future<std::vector<CalendarProvider>> CalendarController::getSupportedProviders() {
  if (supportedProviders_) co_return *supportedProviders_;
  try {
    auto pending = deps_.functions->getSupportedProviders();
    GetSupportedProvidersResponse answer = co_await pending;
    if (!answer.success) {
      // Not kept: the next call asks again, so one passing failure does not empty the list for the run.
      log("get_supported_providers_failed", {{"error", errorText(answer.error)}});
      co_return std::vector<CalendarProvider>{};
    }
    auto providers = calendarProvidersOf(answer);
    supportedProviders_ = providers;
    log("get_supported_providers_success");
    co_return providers;
  } catch (const std::exception& e) {
    log("get_supported_providers_failed", {{"error", e.what()}});
  }
  co_return std::vector<CalendarProvider>{};
}

Future<bool> CalendarController::toggleEventAutoJoin(std::string eventId, bool value) {
  const int token = ++autoJoinRequestCounters_[eventId];
  std::optional<std::optional<bool>> previous;
  auto patch = [this, &eventId](std::optional<bool> choice) {
    if (!state_) return;
    auto it = std::find_if(state_->events.begin(), state_->events.end(), [&](const CalendarEvent& e) { return e.id == eventId; });
    if (it == state_->events.end()) return;
    CalendarIntegrationState next = *state_;
    next.events[static_cast<std::size_t>(it - state_->events.begin())] = it->copyWith(choice);
    publish(std::move(next));
  };
  if (state_) {
    for (const auto& e : state_->events)
      if (e.id == eventId) previous = e.autoJoinMeetingBot;
  }
  patch(value);
  auto isLatest = [this, &eventId, token] { return autoJoinRequestCounters_[eventId] == token; };
  try {
    auto pending = deps_.functions->setCalendarEventAutoJoin(eventId, value);
    SetCalendarEventAutoJoinResponse answer = co_await pending;
    if (answer.success) {
      if (isLatest()) log("meeting_bot_auto_join_toggled", {{"event_id", eventId}, {"new_value", value ? "true" : "false"}});
      co_return true;
    }
    if (isLatest() && previous) patch(*previous);
    nlohmann::json params{{"error", errorText(answer.error)}, {"event_id", eventId}};
    if (answer.errorCode) params["error_code"] = *answer.errorCode;
    log("meeting_bot_auto_join_toggle_failed", params);
    co_return false;
  } catch (const std::exception& e) {
    if (isLatest() && previous) patch(*previous);
    log("meeting_bot_auto_join_toggle_failed", {{"error", e.what()}, {"event_id", eventId}});
    devLog(std::string("toggleEventAutoJoin failed: ") + e.what(), "calendar");
  }
  co_return false;
}

}  // namespace tess::app
