/*
 * Leads the user through granting a system permission, from the first system prompt to a retry
 * dialog and finally the system settings. requestPermission drives the flow and hands over to
 * settingsStep when prompting again is of no use; both show their dialogs through showDialog,
 * which waits for a root context. Analytics events mark the requests and their outcomes, with a
 * source that tells which step they came from. The notifiers at the end fill in the texts for one
 * permission each and start the flow or just read the status.
 */
#include "tess/app/core/platform/permission_coordinator.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/permission_events.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {
namespace {

// Tells only two cases apart: whatever is not the microphone is named as a notification request,
// so the caller has to filter first.
std::string sourceOfDirectRequest(Permission permission) {
  return permission == Permission::microphone ? "direct_microphone_request" : "direct_notification_request";
}

}  // namespace

PermissionCoordinator::PermissionCoordinator(std::shared_ptr<PermissionService> service,
                                             std::shared_ptr<RootNavigation> navigation,
                                             std::shared_ptr<CoreAnalytics> analytics,
                                             std::function<std::unique_ptr<AppLocalizations>()> localizations)
    : service_(std::move(service)),
      navigation_(std::move(navigation)),
      analytics_(std::move(analytics)),
      localizations_(std::move(localizations)) {}

// The event words are matched exactly, and an unknown word logs nothing. A new step needs its own
// line here.
void PermissionCoordinator::log(const std::string& event, const std::string& source, Permission permission) {
  const std::string type = toString(permission);
  if (event == "requested") analytics_->logEvent(PermissionEvents::permissionRequested(source, type)).ignore();
  if (event == "granted") analytics_->logEvent(PermissionEvents::permissionGranted(source, type)).ignore();
  if (event == "denied") analytics_->logEvent(PermissionEvents::permissionDenied(source, type)).ignore();
  if (event == "settings") analytics_->logEvent(PermissionEvents::systemSettingsOpened(source, type)).ignore();
}

// The request is taken by value so that it lives in this coroutine's frame across the awaits;
// settingsStep borrows it from there. Only a status of granted ever yields true.
Future<bool> PermissionCoordinator::requestPermission(PermissionRequest request) {
  auto self = shared_from_this();
  const Permission permission = request.permission;
  // These two are prompted before their status is looked at. Other permissions, such as the
  // camera, go straight to the status check.
  if (permission == Permission::microphone || permission == Permission::notification) {
    const std::string source = sourceOfDirectRequest(permission);
    log("requested", source, permission);
    const PermissionStatus direct = co_await service_->requestPermission(permission);
    if (direct == PermissionStatus::granted) {
      log("granted", source, permission);
      co_return true;
    }
    log("denied", source, permission);
  }

  // Read again after a refused prompt, because the refusal may have changed the stored status. For
  // example, a microphone prompt answered with no can now read denied, which leads to the retry
  // dialog, or permanentlyDenied, which leads to the settings.
  const PermissionStatus status = co_await service_->checkPermission(permission);
  switch (status) {
    case PermissionStatus::granted:
      co_return true;
    case PermissionStatus::denied: {
      // The refusal text is optional: the microphone request brings its own, while the
      // notification request has none and shows its message again.
      const bool retry =
          co_await showPermissionDeniedDialog(request.refusalText.value_or(request.message), request.title);
      if (!retry) co_return false;
      log("requested", "retry_after_denial", permission);
      const PermissionStatus again = co_await service_->requestPermission(permission);
      if (again == PermissionStatus::granted) {
        log("granted", "retry_after_denial", permission);
        co_return true;
      }
      log("denied", "retry_after_denial", permission);
      // After a retry, any answer other than granted goes on to the settings, including a plain
      // denied.
      co_return co_await settingsStep(request);
    }
    case PermissionStatus::permanentlyDenied:
    case PermissionStatus::restricted:
      co_return co_await settingsStep(request);
    case PermissionStatus::notDetermined:
    // Limited access is treated like an undecided one and prompts again. If the answer is limited
    // once more, it is logged as denied and returned as false.
    case PermissionStatus::limited: {
      log("requested", "initial_permission_request", permission);
      const PermissionStatus answer = co_await service_->requestPermission(permission);
      if (answer == PermissionStatus::granted) {
        log("granted", "initial_permission_request", permission);
        co_return true;
      }
      log("denied", "initial_permission_request", permission);
      // Only a permanent refusal moves on to the settings here; a plain denied ends the flow
      // without a dialog, so one new refusal is not followed by another question.
      if (answer == PermissionStatus::permanentlyDenied) co_return co_await settingsStep(request);
      co_return false;
    }
  }
  // Each case above returns, so this is reached only by a status that matches none of them.
  co_return false;
}

// Holds the request by reference, so the caller has to await it to the end, as requestPermission
// does. The source stays "permanently_denied" even when the step follows a refused retry.
Future<bool> PermissionCoordinator::settingsStep(const PermissionRequest& request) {
  auto self = shared_from_this();
  const bool open = co_await showSettingsDialog(request.message, request.title);
  if (!open) co_return false;
  log("settings", "permanently_denied", request.permission);
  co_await service_->openSettings();
  // Read at once: the user has usually not come back from the settings yet.
  const PermissionStatus status = co_await service_->checkPermission(request.permission);
  // The result describes this one reading: a permission switched on later in the settings is seen
  // only by the next check.
  const bool granted = status == PermissionStatus::granted;
  log(granted ? "granted" : "denied", "permanently_denied", request.permission);
  co_return granted;
}

// Takes no permission because it answers for notifications only.
Future<PermissionStatus> PermissionCoordinator::checkPermission() {
  return service_->checkPermission(Permission::notification);
}

// Takes message before title, whereas showDialog takes title first. All are strings, so the
// compiler would not notice a swap.
Future<bool> PermissionCoordinator::showSettingsDialog(std::string message, std::string title) {
  const std::string action = localizations_()->settings_openSettings();
  return showDialog(std::move(title), std::move(message), action);
}

Future<bool> PermissionCoordinator::showPermissionDeniedDialog(std::string message, std::string title) {
  const std::string action = localizations_()->permission_tryAgain();
  return showDialog(std::move(title), std::move(message), action);
}

Future<bool> PermissionCoordinator::showDialog(std::string title, std::string message, std::string action) {
  auto self = shared_from_this();
  auto navigation = navigation_;
  const std::string cancel = localizations_()->noteOptions_cancel();
  // Without a root context no dialog appears and the result is false, just as if the user had
  // cancelled, which ends the flow in the callers.
  const bool ready = co_await waitForRootContext(navigation);
  if (!ready) co_return false;
  GenericDialogRequest request;
  request.actionText = std::move(action);
  request.title = std::move(title);
  request.content = std::move(message);
  request.isDestructive = false;
  request.secondaryActionText = cancel;
  Future<std::optional<bool>> shown = navigation->showGenericDialog(std::move(request));
  const std::optional<bool> chosen = co_await shown;
  // A dialog closed without a choice counts as cancel.
  co_return chosen.value_or(false);
}

const Provider<std::shared_ptr<PermissionCoordinator>> permissionCoordinatorProvider =
    Provider<std::shared_ptr<PermissionCoordinator>>::autoDispose(
        [](Ref& ref) {
          // The locale is watched, so a language change builds a new coordinator with new texts. A
          // flow already running keeps the old one alive through its self pointer and finishes in
          // the old language.
          const LocaleTag locale = ref.watch(localeNotifierProvider).appLocale;
          return std::make_shared<PermissionCoordinator>(
              ref.read(permissionServiceProvider), ref.read(rootNavigationProvider), ref.read(coreAnalyticsProvider),
              [locale] { return lookupAppLocalizations(locale); });
        },
        {.name = "permissionCoordinatorProvider"});

// Starts as notDetermined without asking the service, unlike the handlers below, so this state
// does not tell whether the microphone is already allowed.
Future<PermissionStatus> MicrophonePermissionHandler::build() {
  return Future<PermissionStatus>::value(PermissionStatus::notDetermined);
}

Future<bool> MicrophonePermissionHandler::requestMicrophoneAccess() {
  auto coordinator = ref().read(permissionCoordinatorProvider);
  const LocaleTag locale = ref().read(localeNotifierProvider).appLocale;
  auto l = lookupAppLocalizations(locale);
  // Not a coroutine: the coordinator keeps itself alive during the flow, so the local pointer may
  // go when this returns.
  return coordinator->requestPermission(PermissionRequest{
      .permission = Permission::microphone,
      .title = l->permission_settings_microphoneTitle(),
      .message = l->permission_settings_microphoneMessageIos(),
      .refusalText = l->permission_denied_microphoneMessage(),
  });
}

Future<PermissionStatus> NotificationPermissionHandler::build() {
  return ref().read(permissionServiceProvider)->checkPermission(Permission::notification);
}

// Any exception, from the provider reads as well as from the flow, is reported as not granted, so
// callers need no error handling of their own.
Future<bool> NotificationPermissionHandler::requestNotificationAccess(std::string message) {
  try {
    auto coordinator = ref().read(permissionCoordinatorProvider);
    // Fetched before the await because the notifier is auto-disposed and its ref may no longer be
    // usable when the user has answered.
    auto sync = ref().read(pushTokenSyncProvider);
    const LocaleTag locale = ref().read(localeNotifierProvider).appLocale;
    const std::string title = lookupAppLocalizations(locale)->permission_settings_notificationTitle();
    PermissionRequest request{Permission::notification, title, std::move(message), std::nullopt};
    Future<bool> flow = coordinator->requestPermission(std::move(request));
    const bool granted = co_await flow;
    // The function is empty unless the provider is overridden, and calling an empty std::function
    // throws, hence the second test.
    if (granted && sync) sync();
    co_return granted;
  } catch (...) {
    co_return false;
  }
}

// Reads the current status without prompting, as does the photo library handler.
Future<PermissionStatus> CameraPermissionHandler::build() {
  return ref().read(permissionServiceProvider)->checkPermission(Permission::camera);
}

Future<PermissionStatus> PhotoLibraryPermissionHandler::build() {
  return ref().read(permissionServiceProvider)->checkPermission(Permission::photos);
}

const AsyncNotifierProvider<MicrophonePermissionHandler> microphonePermissionHandlerProvider =
    AsyncNotifierProvider<MicrophonePermissionHandler>::autoDispose({.name = "microphonePermissionHandlerProvider"});
const AsyncNotifierProvider<NotificationPermissionHandler> notificationPermissionHandlerProvider =
    AsyncNotifierProvider<NotificationPermissionHandler>::autoDispose(
        {.name = "notificationPermissionHandlerProvider"});
const AsyncNotifierProvider<CameraPermissionHandler> cameraPermissionHandlerProvider =
    AsyncNotifierProvider<CameraPermissionHandler>::autoDispose({.name = "cameraPermissionHandlerProvider"});
const AsyncNotifierProvider<PhotoLibraryPermissionHandler> photoLibraryPermissionHandlerProvider =
    AsyncNotifierProvider<PhotoLibraryPermissionHandler>::autoDispose({.name = "photoLibraryPermissionHandlerProvider"});

// Yields an empty function by default, so a grant triggers no sync until an override supplies one.
const Provider<std::function<void()>> pushTokenSyncProvider(
    [](Ref&) { return std::function<void()>(); }, {.name = "pushTokenSyncProvider"});

}  // namespace tess::app
