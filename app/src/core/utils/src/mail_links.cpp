/*
 * Builds mailto links and the text of support messages, and hands the links to a launcher supplied
 * by the caller. In the support flow the body, subject and link are put together from plain
 * functions, then sendEmail tries the launcher and turns to runFallback if nothing opened. Every
 * value placed in a link passes through percentEncode, so user text can't break the link's
 * structure. EmailUtils is a separate, simpler path that returns the launcher's result and has no
 * fallback.
 */
#include "tess/app/core/utils/mail_links.hpp"

#include "tess/runtime/regex.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/core/utils/unicode_text.hpp"

#ifndef TESS_SUPPORT_EMAIL
#error "TESS_SUPPORT_EMAIL must be set by the build"
#endif

namespace tess::app {

namespace {

// The characters JavaScript's encodeURIComponent leaves alone. Explicit ranges keep the test
// independent of the locale.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

// Works on bytes, so a UTF-8 character gets one escape per byte: "é" (C3 A9) becomes "%C3%A9". The
// bytes must be unsigned here, or the shift could give a negative index into hex.
std::string percentEncode(std::string_view text, bool keepAt) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isUnreserved(c) || (keepAt && c == '@')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// A mail address as the path of a mailto link: "@" stays, anything that could end the address
// or start header fields ("?", "&", "%", ",", spaces, line breaks) is percent-encoded.
std::string encodeMailAddress(std::string_view address) { return percentEncode(address, true); }

// The search text must not be empty, since the loop would then never advance. Inserted text is not
// searched again, which is what lets crlf replace "\n" with "\r\n".
std::string replaceAll(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0, pos = 0;
  while ((pos = s.find(from, start)) != std::string::npos) {
    out.append(s, start, pos - start);
    out.append(to);
    start = pos + from.size();
  }
  out.append(s, start, std::string::npos);
  return out;
}

// Every line break ("\r\n", "\r" or "\n") as "\r\n".
std::string crlf(std::string text) {
  // Pairs are collapsed first; otherwise "\r\n" would count as two breaks. "a\r\nb\rc" becomes
  // "a\nb\nc" and then "a\r\nb\r\nc".
  text = replaceAll(text, "\r\n", "\n");
  text = replaceAll(text, "\r", "\n");
  return replaceAll(text, "\n", "\r\n");
}

// Tries key, then orKey, then settles for "Unknown". Missing and null count as absent, but an
// empty string is a value and is returned. Numbers become their JSON text, so build 57 reads "57".
std::string parameterText(const nlohmann::ordered_json& params, const char* key, const char* orKey = nullptr) {
  auto read = [&](const char* k) -> std::optional<std::string> {
    if (!k || !params.is_object()) return std::nullopt;
    auto it = params.find(k);
    if (it == params.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  if (auto v = read(key)) return *v;
  if (auto v = read(orKey)) return *v;
  return "Unknown";
}

std::string trimAscii(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  // Blank text leaves here, before the length is computed from positions that would not exist.
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// No mail app took the link: copy the address, log the event and warn.
Future<void> runFallback(std::string warning, SupportMailServices services) {
  const std::string address = supportEmailAddress();
  // Each service may be unset and is then skipped. The copy is awaited first, so the warning
  // appears only after the clipboard call has finished.
  if (services.setClipboard) co_await services.setClipboard(address);
  if (services.logEvent) services.logEvent(SettingsEvents::supportEmailClientUnavailableEvent(address));
  if (services.showWarning) services.showWarning(warning);
}

}  // namespace

std::string supportEmailAddress() { return TESS_SUPPORT_EMAIL; }

std::string encodeUriComponent(std::string_view text) { return percentEncode(text, false); }

std::string buildSupportEmailBodyFrom(const nlohmann::ordered_json& p, const std::optional<std::string>& userId,
                                      const std::optional<std::string>& introLine) {
  const std::string appVersion = parameterText(p, "app_version");
  const std::string build = parameterText(p, "app_build_number");
  std::string platform = parameterText(p, "platform");
  const std::string model = parameterText(p, "device_model");
  const std::string systemVersion = parameterText(p, "system_version", "android_version");
  const std::string country = parameterText(p, "country_code");
  // A missing platform is inferred from the model, so "iPhone15,2" gives "ios". This has to
  // precede the next step, which turns "ios" into the display form "iOS".
  if (platform == "Unknown") {
    const std::string lowerModel = unicode_text::toLowerAscii(model);
    if (lowerModel.find("iphone") != std::string::npos || lowerModel.find("ipad") != std::string::npos) platform = "ios";
  }
  if (platform == "ios") platform = "iOS";
  else if (platform == "android") platform = "Android";

  std::string body;
  if (introLine && !introLine->empty()) body += *introLine + "\n\n";
  // Each line starts with its own break, so the body opens with an empty line when there is no
  // intro. An absent user id is printed as "null", an empty one as nothing.
  body += "\nUser ID: " + userId.value_or("null");
  body += "\nApp Version: " + appVersion + " (" + build + ")";
  body += "\nPlatform: " + platform + " " + systemVersion;
  body += "\nDevice: " + model;
  body += "\nDevice Region: " + country;
  return body;
}

// The arguments are taken by value so that the coroutine still owns them after the wait.
Future<std::string> buildSupportEmailBody(std::function<Future<nlohmann::ordered_json>()> standardParameters,
                                          std::optional<std::string> userId, std::optional<std::string> introLine) {
  const nlohmann::ordered_json params = co_await standardParameters();
  co_return buildSupportEmailBodyFrom(params, userId, introLine);
}

std::string supportEmailSubject(const std::optional<std::string>& userId) {
  if (userId && !userId->empty()) return "Tessivane Support -- " + *userId;
  return "Tessivane Support";
}

// Encoding each value keeps its "&" and "=" from being read as link syntax: subject "A & B"
// becomes "A%20%26%20B". An empty cc is left out like an absent one.
std::string buildSupportMailLink(const std::string& body, const std::string& subject,
                                 const std::optional<std::string>& cc) {
  std::string query = "subject=" + encodeUriComponent(subject);
  // Line breaks are normalised before encoding, so each one ends up as "%0D%0A".
  query += "&body=" + encodeUriComponent(crlf(body));
  if (cc && !cc->empty()) query += "&cc=" + encodeUriComponent(*cc);
  return "mailto:" + encodeMailAddress(supportEmailAddress()) + "?" + query;
}

Future<void> sendEmail(std::string body, const AppLocalizations& l10n, SupportMailServices services,
                       std::string subject, std::optional<std::string> cc) {
  // The text is taken now: the caller's catalogue may not outlive the first wait.
  std::string warning = l10n.support_emailClientUnavailable(supportEmailAddress());
  bool opened = false;
  try {
    // Throwing here sends a missing launcher down the same path as one that fails or returns
    // false.
    if (!services.launchUrl) throw std::logic_error("No URL launcher installed");
    opened = co_await services.launchUrl(buildSupportMailLink(body, subject, cc));
  } catch (...) {
    opened = false;
  }
  // The fallback waits outside the handler because co_await is not allowed inside a catch block.
  // Moving services is fine by now, as the launcher is no longer needed.
  if (!opened) co_await runFallback(std::move(warning), std::move(services));
}

// The last argument is the cc, so the support address is both the recipient and a copy recipient.
Future<void> sendSupportEmail(std::string body, const AppLocalizations& l10n, SupportMailServices services,
                              std::optional<std::string> userId) {
  return sendEmail(std::move(body), l10n, std::move(services), supportEmailSubject(userId), supportEmailAddress());
}

std::string authProviderDisplayName(std::string_view providerId) {
  if (providerId == "google.com") return "Google";
  if (providerId == "apple.com") return "Apple";
  if (providerId == "password") return "Email";
  // An unlisted provider is shown by its raw id.
  return std::string(providerId);
}

std::string buildAccountMergeIntro(const std::optional<std::string>& signedInEmail,
                                   const std::vector<LinkedAuthProvider>& linkedProviders, bool keepSignedIn,
                                   const std::string& targetEmail, const std::string& targetProviderId,
                                   const std::optional<std::string>& userNotes) {
  std::string out = "=== ACCOUNT MERGE REQUEST ===\n\n";
  out += "Signed-in account (where notes live):\n";
  out += "  Email: " + ((signedInEmail && !signedInEmail->empty()) ? *signedInEmail : std::string("Unknown")) + "\n";
  // The whole line is left out when nothing is linked. Otherwise the names are joined as in
  // "Google, Apple", each followed by its email in brackets if one is known.
  if (!linkedProviders.empty()) {
    out += "  Linked providers: ";
    for (std::size_t i = 0; i < linkedProviders.size(); ++i) {
      if (i > 0) out += ", ";
      out += authProviderDisplayName(linkedProviders[i].providerId);
      if (linkedProviders[i].email && !linkedProviders[i].email->empty()) out += " (" + *linkedProviders[i].email + ")";
    }
    out += "\n";
  }
  out += "\nAccount being linked (target):\n";
  out += "  Provider: " + authProviderDisplayName(targetProviderId) + "\n";
  out += "  Email: " + (targetEmail.empty() ? std::string("Unknown") : targetEmail) + "\n\n";
  out += "Account to keep: ";
  out += keepSignedIn ? "Signed-in account (my notes)" : "The other account";
  if (userNotes) {
    // Notes made only of white space count as none, so no empty section is added.
    const std::string notes = trimAscii(*userNotes);
    if (!notes.empty()) out += "\n\nUser notes: " + notes;
  }
  return out;
}

std::string EmailUtils::buildMailLink(const std::string& appendix, const std::string& body, const std::string& subject,
                                      const std::optional<std::string>& to) {
  const std::string text = appendix.empty() ? body : body + "\n\n" + appendix;
  // Without a recipient the link starts "mailto:?subject=", leaving the address open.
  return "mailto:" + encodeMailAddress(to.value_or("")) + "?subject=" + encodeUriComponent(subject) +
         "&body=" + encodeUriComponent(crlf(text));
}

Future<bool> EmailUtils::launchEmailClient(const std::string& appendix, const std::string& body,
                                           const std::string& subject, const std::optional<std::string>& to,
                                           const std::function<Future<bool>(const std::string& url)>& launchUrl) {
  // The launcher must be set, and its result goes straight to the caller.
  return launchUrl(buildMailLink(appendix, body, subject, to));
}

bool EmailUtils::isValidEmail(std::string_view text) {
  // Compiled once and reused, since building a regex is costly. It checks the shape only: a domain
  // without a dot, such as "localhost", fails.
  static const std::regex pattern(R"(^[\w.+-]+@[\w-]+\.[\w.-]+$)");
  // Surrounding white space is ignored for the test only; a caller that keeps the text has to trim
  // it too.
  const std::string trimmed = trimAscii(text);
  return std::regex_match(trimmed, pattern);
}

}  // namespace tess::app
