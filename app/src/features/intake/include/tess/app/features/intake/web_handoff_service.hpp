#pragma once
// Opens a place of the web app in the external browser: a signed-in user (not a guest) is signed
// in on the way with a one-time code from the back end, and every visit carries the app's campaign
// parameters. Addresses of other sites open unchanged.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

enum class WebHandoffOutcome { handoff, plainSignedOut, plainMintFailed, foreignHost, notOpened };
// "handoff", "plain_signed_out", "plain_mint_failed", "foreign_host", "not_opened".
const char* toString(WebHandoffOutcome outcome);

struct WebHandoffPorts {
  std::string webOrigin;                 // the web app's origin, no trailing "/"
  std::vector<std::string> webAppHosts;  // production, alternate production, development
  // Whether a user who is not a guest is signed in.
  std::function<bool()> signedInNonGuest;
  // A one-time sign-in code (none or empty when the back end gave none).
  std::function<Future<std::optional<std::string>>()> createWebAuthCode;
  // Opens the address in the external browser; false when no application took it.
  std::function<Future<bool>(const std::string& url)> launchExternal;
};

class WebHandoffService {
 public:
  explicit WebHandoffService(WebHandoffPorts ports) : ports_(std::move(ports)) {}
  // The target is a web-app path, a web-app address or any address. Never fails.
  Future<WebHandoffOutcome> openWeb(std::string campaign, std::string target);
  // The ports it was built with (the wiring test walks them).
  const WebHandoffPorts& ports() const { return ports_; }

  // The path with "utm_source=tessivane_app&utm_medium=app_cta&utm_campaign=<campaign>" added
  // before its fragment, unless it already names a "utm_source=".
  static std::string stampAttribution(const std::string& path, const std::string& campaign);

 private:
  Future<WebHandoffOutcome> launch(std::string url, WebHandoffOutcome outcome);
  WebHandoffPorts ports_;
};

extern const Provider<std::shared_ptr<WebHandoffService>> webHandoffServiceProvider;

}  // namespace tess::app
