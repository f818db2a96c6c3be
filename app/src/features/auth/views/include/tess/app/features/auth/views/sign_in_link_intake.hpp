#pragma once
// App's handler of links the device opens in it ("tessivane/deeplink" "open" {"url"}): e-mail
// sign-in links go to the e-mail link intake, with the dialogs it may need (the address for a
// link that arrived without one, the expired link, the confirmation of a pending account
// deletion); other links go to `otherLinks`.

#include <functional>
#include <string>

#include <tess/runtime/future.hpp>

namespace tess {
class ProviderContainer;
}
namespace tess::ui {
class BuildContext;
class BinaryMessenger;
}  // namespace tess::ui

namespace tess::app {

inline constexpr const char* kDeepLinkChannel = "tessivane/deeplink";

struct SignInLinkIntakeOptions {
  // The root navigator's context (none while the app has no screen).
  std::function<tess::ui::BuildContext*()> rootContext;
  // Links that are not sign-in links; answers whether they were taken.
  std::function<Future<bool>(const std::string& url)> otherLinks;
  // Awaited before each link is handled (the landing-page name a link carries is kept first).
  std::function<Future<void>(const std::string& url)> beforeEachLink;
  // The messenger the channel is on (the default one when null).
  tess::ui::BinaryMessenger* messenger = nullptr;
};

// Installs the channel's handler. The answer to "open" is {"handled": <what was done>}:
// "signedIn", "linked", "askedForEmail", "expired", "deletion", "deletionDeclined", "other" or
// "ignored".
void installSignInLinkIntake(ProviderContainer& container, SignInLinkIntakeOptions options);

// One link through the intake (what the handler runs).
Future<std::string> handleOpenedLink(ProviderContainer& container, SignInLinkIntakeOptions options,
                                     std::string url);

}  // namespace tess::app
