#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;

// The support desk's address (the build setting TESS_SUPPORT_EMAIL, shared with the message
// catalogue).
std::string supportEmailAddress();

// Percent-encoding of a URI component (unreserved: letters, digits and - _ . ! ~ * ' ( )).
std::string encodeUriComponent(std::string_view text);

// What sending a support mail needs from the outside.
struct SupportMailServices {
  std::function<Future<bool>(const std::string& url)> launchUrl;       // true when taken
  std::function<Future<void>(const std::string& text)> setClipboard;
  std::function<void(const LoggingEvent& event)> logEvent;            // the analytics pipeline
  std::function<void(const std::string& message)> showWarning;        // in-app warning banner
};

// The diagnostic body from the standard device parameters (app_version, app_build_number,
// platform, device_model, system_version or android_version, country_code; missing: "Unknown").
std::string buildSupportEmailBodyFrom(const nlohmann::ordered_json& standardParameters,
                                      const std::optional<std::string>& userId,
                                      const std::optional<std::string>& introLine = std::nullopt);
Future<std::string> buildSupportEmailBody(std::function<Future<nlohmann::ordered_json>()> standardParameters,
                                          std::optional<std::string> userId,
                                          std::optional<std::string> introLine = std::nullopt);

// "Tessivane Support -- <uid>" (or "Tessivane Support").
std::string supportEmailSubject(const std::optional<std::string>& userId);

// mailto:<support>?subject=…&body=…[&cc=…], line breaks sent as CRLF.
std::string buildSupportMailLink(const std::string& body, const std::string& subject,
                                 const std::optional<std::string>& cc);

// Opens the support mail; when no mail app takes it, copies the address, logs the event and
// shows a warning banner. The caller always sees success.
Future<void> sendSupportEmail(std::string body, const AppLocalizations& l10n, SupportMailServices services,
                              std::optional<std::string> userId);
Future<void> sendEmail(std::string body, const AppLocalizations& l10n, SupportMailServices services,
                       std::string subject, std::optional<std::string> cc = std::nullopt);

struct LinkedAuthProvider {
  std::string providerId;
  std::optional<std::string> email;
};
// "Google", "Apple", "Email" or the id itself.
std::string authProviderDisplayName(std::string_view providerId);
std::string buildAccountMergeIntro(const std::optional<std::string>& signedInEmail,
                                   const std::vector<LinkedAuthProvider>& linkedProviders, bool keepSignedIn,
                                   const std::string& targetEmail, const std::string& targetProviderId,
                                   const std::optional<std::string>& userNotes);

struct EmailUtils {
  // mailto:<to>?subject=…&body=… (the recipient percent-encoded too).
  static std::string buildMailLink(const std::string& appendix, const std::string& body, const std::string& subject,
                                   const std::optional<std::string>& to = std::nullopt);
  static Future<bool> launchEmailClient(const std::string& appendix, const std::string& body,
                                        const std::string& subject, const std::optional<std::string>& to,
                                        const std::function<Future<bool>(const std::string& url)>& launchUrl);
  static bool isValidEmail(std::string_view text);
};

}  // namespace tess::app
