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
  // Told when the link is taken but what it asks waits on the user (the confirmation of a
  // pending account deletion is on screen): "confirmDeletion".
  std::function<void(const std::string& what)> taken;
};

// Installs the channel's handler. The answer to "open" is {"handled": <what was done>}:
// "signedIn", "linked", "askedForEmail", "expired", "deletion", "deletionDeclined", "failed",
// "other" or "ignored"; or "confirmDeletion" as soon as the deletion's confirmation is shown
// (the device does not wait for the user's answer).
void installSignInLinkIntake(ProviderContainer& container, SignInLinkIntakeOptions options);

// One link through the intake (what the handler runs).
Future<std::string> handleOpenedLink(ProviderContainer& container, SignInLinkIntakeOptions options,
                                     std::string url);

}  // namespace tess::app
