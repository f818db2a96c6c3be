#include "tess/app/features/onboarding/onboarding.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/tracking_transparency_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/onboarding_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/permission_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/profile/onboarding_answers.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {

namespace ob = tess::onboarding;
using OJson = nlohmann::ordered_json;

namespace {

void delegateLog(const std::string& line) { devLog(line, "Onboarding"); }

struct FlowPages {
  int lastPageIndex = -1;
  int highestPageCount = 0;
};
FlowPages& flowPages() {
  static FlowPages pages;
  return pages;
}

const std::vector<ob::Permission>& serviceablePermissions() {
  static const std::vector<ob::Permission> p{ob::Permission::microphone, ob::Permission::notifications, ob::Permission::camera,
                                             ob::Permission::photos, ob::Permission::tracking};
  return p;
}

std::optional<Permission> platformPermission(ob::Permission p) {
  switch (p) {
    case ob::Permission::microphone: return Permission::microphone;
    case ob::Permission::notifications: return Permission::notification;
    case ob::Permission::camera: return Permission::camera;
    case ob::Permission::photos: return Permission::photos;
    default: return std::nullopt;
  }
}

ob::PermissionStatus wireStatus(PermissionStatus s) {
  switch (s) {
    case PermissionStatus::notDetermined: return ob::PermissionStatus::prompt;
    case PermissionStatus::granted: return ob::PermissionStatus::granted;
    case PermissionStatus::denied: return ob::PermissionStatus::prompt;
    case PermissionStatus::permanentlyDenied: return ob::PermissionStatus::denied;
    case PermissionStatus::restricted: return ob::PermissionStatus::restricted;
    case PermissionStatus::limited: return ob::PermissionStatus::granted;
  }
  return ob::PermissionStatus::prompt;
}

ob::PermissionStatus wireStatus(TrackingStatus s) {
  switch (s) {
    case TrackingStatus::notDetermined: return ob::PermissionStatus::prompt;
    case TrackingStatus::restricted: return ob::PermissionStatus::restricted;
    case TrackingStatus::denied: return ob::PermissionStatus::denied;
    case TrackingStatus::authorized: return ob::PermissionStatus::granted;
    case TrackingStatus::notSupported: return ob::PermissionStatus::unsupported;
  }
  return ob::PermissionStatus::unsupported;
}

Future<ob::PermissionStatus> trackingStatus(Ref ref) {
  auto loading = ref.read(trackingTransparencyServiceProvider.future());
  auto service = co_await loading;
  auto asking = service->getTrackingStatus();
  const TrackingStatus status = co_await asking;
  co_return wireStatus(status);
}

Future<ob::PermissionStatus> check(Ref ref, ob::Permission permission) {
  if (permission == ob::Permission::tracking) return trackingStatus(ref);
  auto platform = platformPermission(permission);
  if (!platform) return Future<ob::PermissionStatus>::value(ob::PermissionStatus::unsupported);
  return ref.read(permissionServiceProvider)->checkPermission(*platform).then([](PermissionStatus s) { return wireStatus(s); });
}

Future<ob::PermissionStatus> request(Ref ref, ob::Permission permission) {
  if (permission == ob::Permission::tracking) {
    auto loading = ref.read(trackingTransparencyServiceProvider.future());
    auto service = co_await loading;
    auto asking = service->requestTrackingAuthorizationDirectly();
    co_await asking;
    auto status = trackingStatus(ref);
    co_return co_await status;
  }
  auto platform = platformPermission(permission);
  if (!platform) co_return ob::PermissionStatus::unsupported;
  auto asking = ref.read(permissionServiceProvider)->requestPermission(*platform);
  const PermissionStatus status = co_await asking;
  co_return wireStatus(status);
}

OJson withoutNulls(const std::optional<OJson>& properties) {
  OJson out = OJson::object();
  if (!properties || !properties->is_object()) return out;
  for (auto it = properties->begin(); it != properties->end(); ++it)
    if (!it->is_null()) out[it.key()] = *it;
  return out;
}

void logDelegateEvent(Ref& ref, const LoggingEvent& event) {
  try {
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (...) {
  }
}

// A number cut toward zero; absent or null 0; anything else fails the handler.
int pageNumber(const OJson& properties, const char* key) {
  auto it = properties.find(key);
  if (it == properties.end() || it->is_null()) return 0;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<int>();
  if (it->is_number_float()) return static_cast<int>(std::trunc(it->get<double>()));
  throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
}

void onFlowPageViewed(Ref ref, const std::optional<OJson>& properties) {
  const OJson props = properties && properties->is_object() ? *properties : OJson::object();
  const int pageIndex = pageNumber(props, "page_index");
  const int totalPages = pageNumber(props, "total_pages");
  auto& pages = flowPages();
  pages.highestPageCount = std::max({pages.highestPageCount, totalPages, pageIndex + 1});
  if (pages.lastPageIndex >= 0 && pages.lastPageIndex < pageIndex)
    ref.read(onboardingTimingTrackerProvider.notifier()).recordPageTransition(pages.lastPageIndex);
  pages.lastPageIndex = pageIndex;
  OJson params = withoutNulls(props);
  params["page_name"] = "tessivane_onboarding_" + std::to_string(pageIndex + 1);
  logDelegateEvent(ref, LoggingEvent("onboarding_page_viewed", params));
}

}  // namespace

void resetFlowPageTracking() { flowPages() = FlowPages{}; }
std::pair<int, int> flowPageTracking() { return {flowPages().lastPageIndex, flowPages().highestPageCount}; }

std::shared_ptr<ob::OnboardingHostDelegate> buildOnboardingHostDelegate(Ref ref) {
  auto delegate = std::make_shared<ob::OnboardingHostDelegate>();
  delegate->permissions = serviceablePermissions();
  delegate->onCheckPermission([ref](ob::Permission p) { return check(ref, p); });
  delegate->onRequestPermission([ref](ob::Permission p) { return request(ref, p); });
  delegate->onOpenSettings([ref](ob::Permission) {
    try {
      ref.read(permissionServiceProvider)->openSettings().catchError([](std::exception_ptr e) {
        delegateLog("Could not open Settings: " + ob::describeError(e));
      }).ignore();
    } catch (...) {
      delegateLog("Could not open Settings: " + ob::describeError(std::current_exception()));
    }
  });
  delegate->onHaptic(ob::playHaptic);
  delegate->onOpenUrl(ob::openUrl);
  delegate->callbacks = std::vector<std::string>{"send-desktop-link"};
  delegate->onCallback([ref](const std::string& name, const std::optional<OJson>& data) {
    return handleOnboardingCallback(ref, name, data);
  });
  delegate->onTrack([ref](const std::string& event, const std::optional<OJson>& properties) mutable {
    static const std::vector<std::string> desktopEvents{"desktop_link_drawer_opened", "desktop_link_drawer_dismissed",
                                                        "desktop_link_send_started", "desktop_link_send_succeeded",
                                                        "desktop_link_send_failed"};
    if (event == "onboarding_page_viewed") return onFlowPageViewed(ref, properties);
    if (std::find(desktopEvents.begin(), desktopEvents.end(), event) != desktopEvents.end()) {
      logDelegateEvent(ref, properties ? LoggingEvent(event, withoutNulls(properties)) : LoggingEvent(event));
      return;
    }
    delegateLog("Onboarding track event dropped: " + event);
  });
  delegate->onSetUserProperties([ref](const OJson& properties, bool once) mutable {
    OJson kept = OJson::object();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      if (it->is_null()) continue;
      if (it.key() != "initial_onboarding_id" && it.key() != "desktop_link_requested") {
        delegateLog("Onboarding user property dropped: " + it.key());
        continue;
      }
      kept[it.key()] = *it;
    }
    if (kept.empty()) return;
    auto logging = ref.read(loggingServiceProvider);
    if (!logging) return;
    (once ? logging->setUserPropertiesOnce(kept) : logging->setUserProperties(kept)).catchError([](std::exception_ptr) {}).ignore();
  });
  delegate->onComplete([ref](const OJson& data) {
    const auto [last, highest] = flowPageTracking();
    ref.read(onboardingCompletionProvider)->recordCompletion(last, highest, data).catchError([](std::exception_ptr) {}).ignore();
  });
  return delegate;
}

Future<ob::CallbackOutcome> handleOnboardingCallback(Ref ref, std::string name, std::optional<OJson> data) {
  auto outcome = [](bool ok, OJson d) { return ob::CallbackOutcome{false, ok, std::move(d)}; };
  if (name != "send-desktop-link") co_return outcome(false, OJson{{"error_kind", "unimplemented_callback"}});
  std::string email;
  if (data && data->is_object()) {
    auto it = data->find("email");
    if (it != data->end() && it->is_string()) email = it->get<std::string>();
  }
  if (email.empty()) co_return outcome(false, OJson{{"error_kind", "invalid_email"}});
  std::exception_ptr failure;
  try {
    auto sending = ref.read(firebaseFunctionsProvider)->sendDesktopLinkEmail(email);
    co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return outcome(true, OJson{{"sent", true}});
  try {
    std::rethrow_exception(failure);
  } catch (const cloud::FunctionsException& e) {
    if (e.code() == "invalid-argument") co_return outcome(false, OJson{{"error_kind", "invalid_email"}});
    if (e.code() == "resource-exhausted") {
      OJson d{{"error_kind", "rate_limited"}};
      const auto& details = e.details();
      if (details.is_object() && details.contains("retryAfterSeconds") && details["retryAfterSeconds"].is_number())
        d["retry_after_seconds"] = static_cast<std::int64_t>(std::trunc(details["retryAfterSeconds"].get<double>()));
      co_return outcome(false, d);
    }
  } catch (...) {
  }
  co_return outcome(false, OJson{{"error_kind", "send_failed"}});
}

Future<ob::HostContext> buildOnboardingHostContext(Ref ref) {
  const AuthUser user = ref.read(authNotifierProvider);
  std::string locale = "en";
  try {
    const auto& tag = ref.read(localeNotifierProvider).appLocale;
    locale = tag.countryCode().empty() ? tag.languageCode() : tag.languageCode() + "_" + tag.countryCode();
  } catch (...) {
  }
  std::string version;
  try {
    auto reading = ref.read(devicePlatformProvider)->packageInfo();
    version = (co_await reading).version;
  } catch (...) {
  }
  OJson facts = OJson::object();
  try {
    for (ob::Permission p : serviceablePermissions()) {
      std::string key = ob::wire(p);
      std::replace(key.begin(), key.end(), '-', '_');
      key += "_permission";
      auto checking = check(ref, p).then([](ob::PermissionStatus s) { return std::string(ob::wire(s)); });
      auto bounded = checking.timeout(kPermissionFactLimit, [] { return Future<std::string>::value("unknown"); });
      facts[key] = co_await bounded;
    }
  } catch (...) {
  }
  // The connected calendars, when the calendar state has loaded: one entry per active account.
  std::optional<OJson> calendars;
  try {
    if (auto calendar = ref.read(calendarControllerProvider); calendar && calendar->state()) {
      calendars = OJson::array();
      for (const Integration& integration : calendar->state()->integrations) {
        if (integration.status != IntegrationStatus::active) continue;
        calendars->push_back(OJson{{"value", integration.provider ? OJson(*integration.provider) : OJson(nullptr)}});
      }
    }
  } catch (...) {
    calendars.reset();
  }
  ob::HostContext context;
  OJson data = OJson::object();
  data["platform"] = "ios";
  data["os"] = "ios";
  data["device_type"] = ob::defaultDeviceType();
  data["locale"] = locale;
  data["app_version"] = version;
  data["is_signed_in"] = user.has_value();
  data["supports_send_desktop_link"] = true;
  for (auto it = facts.begin(); it != facts.end(); ++it) data[it.key()] = *it;
  if (user) {
    context.user = ob::UserIdentity{user->uid, user->displayName, user->email};
    data["uid"] = user->uid;
    if (user->email) data["user_email"] = *user->email;
    if (user->displayName) data["user_display_name"] = *user->displayName;
  }
  if (calendars) data["calendar_connected_providers"] = std::move(*calendars);
  context.data = std::move(data);
  context.locale = locale;
  co_return context;
}

std::optional<std::string> extractFirstOnboardingAnswer(const OJson& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto it = value.find("value");
    if (it == value.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
  }
  if (value.is_array() && !value.empty()) return extractFirstOnboardingAnswer(value.front());
  return std::nullopt;
}

// ---- completion -----------------------------------------------------------------------------------

Future<void> OnboardingCompletion::recordCompletion(int lastPageIndex, int totalPages, OJson data) {
  Ref ref = ref_;
  std::exception_ptr failure;
  try {
    auto recording = record(lastPageIndex, totalPages, std::move(data));
    co_await recording;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) recordError(failure, StackTrace::current(), "Onboarding completion bookkeeping failed");
  // The notifier goes (and with it the package's web views and host) once the message that
  // completed the run has been handled.
  EventLoop::current().post([ref] {
    if (ref.mounted()) ref.invalidate(remoteOnboardingNotifierProvider);
  });
}

Future<void> OnboardingCompletion::record(int lastPageIndex, int totalPages, OJson data) {
  Ref ref = ref_;
  AppHaptics::celebrate();
  const OnboardingConfig config = ref.read(remoteOnboardingConfigProvider);
  const bool useNative = readFlag(ref, AppFlags::enableNativeWebViewForOnboarding);
  auto& tracker = ref.read(onboardingTimingTrackerProvider.notifier());
  tracker.recordPageTransition(lastPageIndex);
  const OJson userData = data.is_object() ? data : OJson::object();
  const auto userType = extractFirstOnboardingAnswer(userData.value("user_type", OJson(nullptr)));
  const auto occupation = extractFirstOnboardingAnswer(userData.value("occupation", OJson(nullptr)));
  tracker.saveChoices(occupation, userData, userType);
  tracker.completeOnboarding();
  ref.read(onboardingAnswersPersistenceProvider)->persistCompletedOnboarding(userData).ignore();
  const std::int64_t totalSeconds = ref.read(onboardingTimingTrackerProvider).totalTimeSeconds();
  const auto beforeAuth = readFlag(ref, AppFlags::onboardingBeforeAuthStore);
  const bool onboardingBeforeAuth =
      beforeAuth.is_object() && beforeAuth.contains("enabled") && beforeAuth["enabled"].is_boolean() && beforeAuth["enabled"].get<bool>();
  OJson properties = OJson::object();
  for (const auto& [k, v] : OnboardingAnswersPersistence::normalizeUserData(userData)) properties[k] = v;
  logDelegateEvent(ref, OnboardingEvents::onboardingComplete(properties, totalSeconds, totalPages, config.onboardingId, useNative,
                                                     config.firstUrl(), onboardingBeforeAuth));
  if (!properties.empty()) {
    if (auto logging = ref.read(loggingServiceProvider)) logging->setUserProperties(properties).catchError([](std::exception_ptr) {}).ignore();
  }
  co_return;
}

const Provider<std::shared_ptr<OnboardingCompletion>> onboardingCompletionProvider(
    [](Ref& ref) { return std::make_shared<OnboardingCompletion>(ref); }, {.name = "onboardingCompletionProvider"});

}  // namespace tess::app
