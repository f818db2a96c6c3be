/*
 * Opens web addresses in an external handler and, for paths of the web app, tries to carry the
 * signed-in user across with an auth code. A target is trimmed and split, then either launched as
 * it stands when it belongs to another host, or reduced to a path, stamped with campaign
 * parameters and put on the configured web origin. A signed-out user or a failed code request
 * falls back to the plain page, so a missing code does not stop the launch. Failures end as an
 * outcome plus a recorded error, and every launch goes through one coroutine that turns a refusal
 * or an exception into notOpened.
 */
#include "tess/app/features/intake/web_handoff_service.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/uri.hpp"

namespace tess::app {

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The return after it covers a value outside the enumeration.
const char* toString(WebHandoffOutcome outcome) {
  switch (outcome) {
    case WebHandoffOutcome::handoff: return "handoff";
    case WebHandoffOutcome::plainSignedOut: return "plain_signed_out";
    case WebHandoffOutcome::plainMintFailed: return "plain_mint_failed";
    case WebHandoffOutcome::foreignHost: return "foreign_host";
    case WebHandoffOutcome::notOpened: return "not_opened";
  }
  return "not_opened";
}

namespace {

// A target split into its scheme ("" when none), host ("" when none) and what follows the host.
struct TargetParts {
  std::string scheme;
  std::string host;
  std::string rest;
};

std::string trimmedTarget(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Blank input ends here, before the length arithmetic below would run on npos.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::optional<TargetParts> splitTarget(const std::string& target) {
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}')
      return std::nullopt;
  TargetParts parts;
  std::string rest = target;
  const auto colon = rest.find(':');
  const auto firstStop = rest.find_first_of("/?#");
  // A colon marks a scheme only when it comes before any '/', '?' or '#', so "/a?t=1:2" stays a
  // plain path.
  if (colon != std::string::npos && colon > 0 && (firstStop == std::string::npos || colon < firstStop) &&
      std::isalpha(static_cast<unsigned char>(rest[0])) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<long>(colon),
                  [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
    parts.scheme = rest.substr(0, colon);
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    rest.erase(0, colon + 1);
  }
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    const auto end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    // User info ends at the last '@', so what is compared as the host is the part after it.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 address has colons of its own, so an authority containing ']' is left
    // whole.
    if (auto port = authority.rfind(':'); port != std::string::npos && authority.find(']') == std::string::npos)
      authority.erase(port);
    std::transform(authority.begin(), authority.end(), authority.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (authority.empty()) return std::nullopt;
    parts.host = authority;
  }
  parts.rest = rest;
  return parts;
}

// Gives an empty string both for a URL that does not parse and for one without a host. The launch
// errors use it so that their context text names the host and not the query, which may hold the
// auth code.
std::string hostOfUrl(const std::string& url) {
  auto parts = splitTarget(url);
  return parts ? parts->host : std::string();
}

}  // namespace

// The parameters must go before the fragment, since a query after '#' would be part of the
// fragment. "/n?id=1#top" with campaign "x" becomes
// "/n?id=1&utm_source=tessivane_app&utm_medium=app_cta&utm_campaign=x#top". A path whose query
// already names a utm_source is returned unchanged.
std::string WebHandoffService::stampAttribution(const std::string& path, const std::string& campaign) {
  const auto hash = path.find('#');
  const std::string body = path.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : path.substr(hash);
  if (body.find("utm_source=") != std::string::npos) return path;
  return body + (body.find('?') != std::string::npos ? "&" : "?") +
         "utm_source=tessivane_app&utm_medium=app_cta&utm_campaign=" + percentEncode(campaign) + fragment;
}

// Takes the URL by value so that the coroutine frame owns it across the suspension. The outcome
// passed in is only returned if the launch is accepted.
Future<WebHandoffOutcome> WebHandoffService::launch(std::string url, WebHandoffOutcome outcome) {
  const std::string host = hostOfUrl(url);
  try {
    // An unset launch port counts as a refusal and takes the same path as a handler that answers
    // false.
    auto launching = ports_.launchExternal ? ports_.launchExternal(url) : Future<bool>::value(false);
    const bool opened = co_await launching;
    if (opened) co_return outcome;
    recordError(std::make_exception_ptr(std::runtime_error("No launch handler accepted the URI")), StackTrace{},
                "WebHandoffService launch not handled: " + host);
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "WebHandoffService launch failed: " + host);
  }
  co_return WebHandoffOutcome::notOpened;
}

Future<WebHandoffOutcome> WebHandoffService::openWeb(std::string campaign, std::string target) {
  std::string given = trimmedTarget(target);
  auto parts = given.empty() ? std::nullopt : splitTarget(given);
  if (!parts) {
    recordError(std::make_exception_ptr(std::invalid_argument("Unparseable web handoff target: " + given)), StackTrace{},
                std::string("WebHandoffService.openWeb rejected the target"));
    co_return WebHandoffOutcome::notOpened;
  }
  // "example.com/x": a bare host with a path is an HTTPS address.
  if (parts->scheme.empty() && parts->host.empty()) {
    const std::string first = given.substr(0, given.find('/'));
    if (first.find('.') != std::string::npos) {
      // The address is parsed again so that the host check below sees a real host: "web.example/x"
      // first parses as a bare path, then as host "web.example" with rest "/x".
      given = "https://" + given;
      parts = splitTarget(given);
      if (!parts) co_return WebHandoffOutcome::notOpened;
    }
  }
  // The match is exact and the parsed host is already in lower case, so entries in webAppHosts
  // must be lower case too.
  const bool webAppHost = !parts->host.empty() && std::find(ports_.webAppHosts.begin(), ports_.webAppHosts.end(),
                                                            parts->host) != ports_.webAppHosts.end();
  // Targets with a scheme but no host, such as "mailto:x", also leave here. The given text is
  // launched, not the split parts, so its port and user info are kept; "//other.example/x" only
  // gains "https:".
  if ((!parts->scheme.empty() || !parts->host.empty()) && !webAppHost) {
    const std::string url = parts->scheme.empty() ? "https:" + given : given;
    auto launching = launch(url, WebHandoffOutcome::foreignHost);
    co_return co_await launching;
  }
  std::string path;
  if (webAppHost) {
    path = parts->rest;
    if (path.empty() || path[0] != '/') path = "/";
  } else {
    path = given[0] == '/' ? given : "/" + given;
  }
  const std::string stamped = stampAttribution(path, campaign);
  // An unset sign-in port is treated as signed out, so no code is requested.
  if (!ports_.signedInNonGuest || !ports_.signedInNonGuest()) {
    auto launching = launch(ports_.webOrigin + stamped, WebHandoffOutcome::plainSignedOut);
    co_return co_await launching;
  }
  std::optional<std::string> code;
  try {
    if (ports_.createWebAuthCode) {
      auto minting = ports_.createWebAuthCode();
      code = co_await minting;
    }
  } catch (...) {
    // A coroutine cannot await inside a catch handler, so this only clears the code and the
    // fallback launch happens after the block.
    code.reset();
  }
  if (!code || code->empty()) {
    auto launching = launch(ports_.webOrigin + stamped, WebHandoffOutcome::plainMintFailed);
    co_return co_await launching;
  }
  // The stamped path has its own '?' and '&'. Without encoding, its utm parameters would be read
  // as parameters of the handoff URL instead of the redirect.
  auto launching = launch(ports_.webOrigin + "/auth/handoff?code=" + percentEncode(*code) + "&redirect=" + percentEncode(stamped),
                          WebHandoffOutcome::handoff);
  co_return co_await launching;
}

// The app builds the service with its ports; a container that does not fails here.
const Provider<std::shared_ptr<WebHandoffService>> webHandoffServiceProvider(
    [](Ref&) -> std::shared_ptr<WebHandoffService> { throw std::logic_error("webHandoffServiceProvider has no binding in this container"); },
    {.name = "webHandoffServiceProvider"});

}  // namespace tess::app
