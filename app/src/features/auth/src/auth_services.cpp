#include "tess/app/features/auth/auth_services.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

const Provider<std::shared_ptr<cloud::Auth>> firebaseAuthProvider(
    [](Ref&) -> std::shared_ptr<cloud::Auth> { throw StateError("No sign-in client is installed"); },
    {.name = "firebaseAuthProvider"});

const Provider<std::shared_ptr<cloud::IdentityPrompt>> identityPromptProvider(
    [](Ref&) -> std::shared_ptr<cloud::IdentityPrompt> { return nullptr; }, {.name = "identityPromptProvider"});

const Provider<AppExitHook> appExitHookProvider(
    [](Ref&) -> AppExitHook {
      return [](int exitCode) { devLog("Session ended (exit code " + std::to_string(exitCode) + "); no restart is wired", "AuthNotifier"); };
    },
    {.name = "appExitHookProvider"});

const Provider<AuthErrorReporter> authErrorReporterProvider(
    [](Ref&) -> AuthErrorReporter {
      return [](std::exception_ptr error, const StackTrace& stack, const std::string& context) {
        recordError(error, stack, context);
      };
    },
    {.name = "authErrorReporterProvider"});

std::optional<AuthAnalytics> authAnalyticsOf(std::shared_ptr<LoggingService> service) {
  if (!service) return std::nullopt;
  return AuthAnalytics{[service](const LoggingEvent& event) { return service->logEvent(event); },
                       [service] { return service->flush(); }};
}

const Provider<ProductAnalyticsReset> productAnalyticsResetProvider(
    [](Ref& ref) -> ProductAnalyticsReset {
      Ref r = ref;
      return [r]() -> Future<void> { return r.read(postHogServiceProvider)->reset(); };
    },
    {.name = "productAnalyticsResetProvider"});

}  // namespace tess::app
