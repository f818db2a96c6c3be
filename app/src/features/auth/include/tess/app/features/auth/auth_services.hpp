#pragma once
// What the sign-in state takes from the rest of the app: the cloud sign-in client, the
// providers' sign-in pages, the restart after sign-out, the failure reporter and the analytics
// operations it uses. The entry point overrides the first three at the root of the container.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Auth;
class IdentityPrompt;
}  // namespace tess::cloud

namespace tess::app {

class LoggingEvent;
class LoggingService;

// The cloud sign-in client. Its own body fails: the entry point overrides it.
extern const Provider<std::shared_ptr<cloud::Auth>> firebaseAuthProvider;
// The providers' sign-in pages (Apple, Google, Microsoft). Without one, those sign-ins fail.
extern const Provider<std::shared_ptr<cloud::IdentityPrompt>> identityPromptProvider;

// Ends the session after a sign-out or a completed account deletion so that the app starts
// fresh, signed out (the exit code is 0). The shell wires it to its restart; by default only a
// diagnostic line is written and the host process keeps running.
using AppExitHook = std::function<void(int exitCode)>;
extern const Provider<AppExitHook> appExitHookProvider;

// Where the sign-in state reports failures (by default recordError).
using AuthErrorReporter = std::function<void(std::exception_ptr error, const StackTrace& stack, const std::string& context)>;
extern const Provider<AuthErrorReporter> authErrorReporterProvider;

// The two analytics operations account deletion uses (the analytics pipeline's logEvent and
// flush).
struct AuthAnalytics {
  std::function<Future<void>(const LoggingEvent&)> logEvent;
  std::function<Future<void>()> flush;
};

// The analytics pipeline's operations, for deleteAccount (none for a null service).
std::optional<AuthAnalytics> authAnalyticsOf(std::shared_ptr<LoggingService> service);

// Resets the product-analytics identity at sign-out (by default PostHogService.reset); empty
// when there is nothing to reset.
using ProductAnalyticsReset = std::function<Future<void>()>;
extern const Provider<ProductAnalyticsReset> productAnalyticsResetProvider;

}  // namespace tess::app
