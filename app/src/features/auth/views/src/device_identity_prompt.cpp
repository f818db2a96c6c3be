/*
 * Gets a sign-in credential by having the platform show a provider's web page. The request goes
 * out over a method channel with a fresh state value, and the JSON answer is accepted if it echoes
 * that state and the provider and carries a non-empty ID token. Channel failures and unusable
 * answers leave as cloud::AuthException with a code that callers can branch on. Between requests
 * the prompt keeps nothing but the backend address.
 */
#include "tess/app/features/auth/views/device_identity_prompt.hpp"

#include <nlohmann/json.hpp>
#include <tess/cloud/auth.hpp>
#include <tess/cloud/cloud_error.hpp>
#include <tess/runtime/clock.hpp>
#include <tess/toolkit/channels.hpp>

namespace tess::app {

namespace {

using nlohmann::json;

// The match is exact and case-sensitive. obtain puts the id into the page address, so an id
// outside this list is refused before an address is built.
bool knownProvider(const std::string& id) { return id == "apple.com" || id == "google.com" || id == "microsoft.com"; }

class DeviceIdentityPrompt : public cloud::IdentityPrompt {
 public:
  // Trailing slashes go because obtain appends a path that begins with one; a base ending in "//"
  // loses both, and an empty base stays empty.
  explicit DeviceIdentityPrompt(std::string backendUrl) : backendUrl_(std::move(backendUrl)) {
    while (!backendUrl_.empty() && backendUrl_.back() == '/') backendUrl_.pop_back();
  }

  Future<cloud::AuthCredential> obtain(const cloud::OAuthProvider& provider) override {
    // Copied before the await, so the checks on the answer do not depend on the caller's provider
    // object still existing.
    const std::string providerId = provider.providerId;
    if (!knownProvider(providerId)) {
      throw cloud::AuthException("operation-not-allowed", "No sign-in page for " + providerId);
    }
    // The state ties the page's answer to this request.
    const std::string state = Uuid::v4();
    json args = json::object();
    args["providerId"] = providerId;
    args["url"] = backendUrl_ + "/auth/test-identity/" + providerId;
    args["state"] = state;
    json answer;
    try {
      Future<json> asked = ui::MethodChannel("tessivane/identity").invokeMethod("signIn", args);
      answer = co_await asked;
    } catch (const ui::PlatformException& e) {
      // A closed page gets a code of its own, so callers can tell the user's choice from a
      // failure. Other platform codes become internal-error and survive only in the message.
      if (e.code == "canceled") throw cloud::AuthException("web-context-cancelled", "The sign-in page was closed.");
      throw cloud::AuthException("internal-error", "The sign-in page failed: " + e.code);
    } catch (const ui::MissingPluginException&) {
      throw cloud::AuthException("operation-not-allowed", "This device cannot show sign-in pages.");
    }
    // The order matters: value() throws on JSON that is not an object, and get would throw on a
    // token that is not a string. A null answer, a foreign state and an empty token all end in the
    // same error.
    if (!answer.is_object() || answer.value("state", std::string()) != state ||
        answer.value("providerId", std::string()) != providerId || !answer.contains("idToken") ||
        !answer["idToken"].is_string() || answer["idToken"].get<std::string>().empty()) {
      throw cloud::AuthException("invalid-credential", "The sign-in page gave no usable answer.");
    }
    cloud::AuthCredential credential;
    credential.providerId = providerId;
    credential.signInMethod = providerId;
    credential.idToken = answer["idToken"].get<std::string>();
    // The access token is optional. When it is missing or not a string, the credential goes out
    // with the ID token alone.
    if (answer.contains("accessToken") && answer["accessToken"].is_string()) {
      credential.accessToken = answer["accessToken"].get<std::string>();
    }
    co_return credential;
  }

 private:
  std::string backendUrl_;
};

}  // namespace

std::shared_ptr<cloud::IdentityPrompt> makeDeviceIdentityPrompt(std::string backendUrl) {
  return std::make_shared<DeviceIdentityPrompt>(std::move(backendUrl));
}

}  // namespace tess::app
