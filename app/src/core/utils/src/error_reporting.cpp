/*
 * Turns a caught exception into a log line and then into either an analytics event or a full
 * report. recordError is the hub: it redacts and logs the text, then asks expectedErrorReason. A
 * reason sends only an expected_error event; without one the error goes to the crash reporter and
 * then, past the event filter, to product analytics. The ports and callbacks live in one shared
 * Hooks object filled by the setters, and an empty one skips its step or has a fallback. Sends are
 * not awaited, and their failures are only logged.
 */
#include "tess/app/core/utils/error_reporting.hpp"
#include "transient_network_phrases.hpp"

#include <nlohmann/json.hpp>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include "tess/runtime/regex.hpp"
#include <sstream>
#include <system_error>
#include <typeinfo>

#include "tess/app/core/records/record_errors.hpp"
#include "tess/app/core/utils/exception_event_filter.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/app/core/utils/unicode_text.hpp"

#ifndef TESS_APP_VERSION
#define TESS_APP_VERSION "0.0.0"
#endif

namespace tess::app {

namespace {

// Counts text lines after splitting, not StackTrace entries. The marker text in trimmedTrace
// spells out this 50, so change both together.
constexpr std::size_t kMaxTraceLines = 50;
// Counted in code points, not bytes, so the cut does not split a multi-byte character.
constexpr std::size_t kMaxExpectedMessageLength = 300;

struct Hooks {
  std::shared_ptr<CrashReporterPort> crashReporter;
  std::shared_ptr<ProductAnalyticsPort> productAnalytics;
  CloudErrorDescriber cloudDescriber;
  std::function<bool()> isSignedIn;
  std::function<std::string()> appVersion;
};

// The function-local static is built on first use, so a setter may run even during another
// translation unit's static initialisation.
Hooks& hooks() {
  static Hooks h;
  return h;
}

// expectedErrorReason searches for these in lower-cased text, so a phrase with an upper-case ASCII
// letter would never match.
const auto& kNetworkPhrases = detail::kTransientNetworkPhrases;

// Fragments that categorizeUploadError looks for anywhere in the text, ignoring ASCII case. The
// size is written out, so adding a pattern means raising the 21.
const std::array<std::string_view, 21> kUploadNetworkPatterns = {
    "TlsException",         "BAD_RECORD_MAC",      "SSLV3_ALERT",       "SSL/TLS Error",        "HandshakeException",
    "CERTIFICATE_VERIFY_FAILED", "SocketException", "Broken pipe",      "Connection reset",     "Connection refused",
    "Connection closed",    "Connection timed out", "Network is unreachable", "No route to host", "Host not found",
    "connectionError",      "sendTimeout",         "receiveTimeout",    "-1001",                "-1003",
    "-1009",
};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  for (auto o : options)
    if (value == o) return true;
  return false;
}

std::string stripNamespaces(std::string name) {
  // "tess::TimeoutException" -> "TimeoutException"; template arguments keep their qualifiers.
  const auto angle = name.find('<');
  const auto head = name.substr(0, angle);
  // Searching only before the first '<' matters: "tess::Box<tess::Item>" has its last "::" there
  // at index 4 and gives "Box<tess::Item>", while a search of the whole name would give "Item>".
  const auto colon = head.rfind("::");
  if (colon == std::string::npos) return name;
  return name.substr(colon + 2);
}

std::string demangle(const char* mangled) {
  int status = 0;
  // The ABI function allocates the result with malloc, so it is released with std::free, which
  // also accepts the null of a failed call. On failure the mangled name is used.
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string result = (status == 0 && out) ? out : mangled;
  std::free(out);
  return result;
}

std::string valueText(const nlohmann::ordered_json& value) {
  // A string is taken as it is because dump() would put it in quotes and escape it.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return value.dump();
}

nlohmann::ordered_json redactValue(const nlohmann::ordered_json& value) {
  if (value.is_string()) return redactSensitiveText(value.get<std::string>());
  if (value.is_structured()) {
    // Recurses through a copy of the array or object, leaving the caller's data alone. Object keys
    // are kept as they are, and numbers, booleans and null pass unchanged.
    nlohmann::ordered_json copy = value;
    for (auto& item : copy) item = redactValue(item);
    return copy;
  }
  return value;
}

bool isStackOverflow(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const StackOverflowError&) {
    return true;
  } catch (...) {
    return false;
  }
}

StackTrace trimmedTrace(const StackTrace& stack) {
  try {
    std::vector<std::string> lines;
    for (const auto& frame : stack.lines) {
      // One frame entry may hold several lines, so they are split before the cut: 20 entries of 3
      // lines make 60 lines, cut to 50, and the marker makes 51 entries.
      std::istringstream in(frame);
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
    }
    StackTrace out;
    const bool cut = lines.size() > kMaxTraceLines;
    if (cut) lines.resize(kMaxTraceLines);
    out.lines = std::move(lines);
    if (cut) out.lines.push_back("... (truncated at 50 frames)");
    return out;
  } catch (...) {
    // A failure while splitting still yields a one-line trace, so the report itself can go on.
    return StackTrace{{"<stack trace unavailable: StackOverflowError>"}};
  }
}

std::string appVersion() {
  auto& reader = hooks().appVersion;
  // A throwing reader is not caught here; captureExpectedErrorEvent calls this inside its own try
  // block.
  if (reader) return reader();
  return TESS_APP_VERSION;
}

void logSendFailure(std::string_view what, std::exception_ptr failure, std::string_view name) {
  devLog(std::string(what) + redactSensitiveText(exceptionMessage(failure)), name);
}

// The message arrives already redacted by recordError, and is only shortened here.
void captureExpectedErrorEvent(const std::string& reason, std::exception_ptr error,
                               const std::optional<std::string>& context, const std::string& message) {
  try {
    auto analytics = hooks().productAnalytics;
    if (!analytics) return;
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    props["reason"] = reason;
    props["error_type"] = errorTypeName(error);
    if (context) props["context"] = *context;
    props["app_version"] = appVersion();
    props["message"] = unicode_text::truncateCodePoints(message, kMaxExpectedMessageLength);
    // catchError takes a failure that arrives through the future, while the outer catch takes one
    // thrown before there is a future.
    analytics->capture("expected_error", std::move(props))
        .catchError([](std::exception_ptr failure) {
          logSendFailure("Failed to capture expected_error event: ", failure, "PostHog");
        })
        .ignore();
  } catch (...) {
    logSendFailure("Failed to capture expected_error event: ", std::current_exception(), "PostHog");
  }
}

void recordPostHogError(const ReportedError& reported, const StackTrace& stack, const std::optional<std::string>& context,
                        const nlohmann::ordered_json& additionalData) {
  auto analytics = hooks().productAnalytics;
  if (!analytics) return;
  // The filter gets the first trace entry as the location, or an empty string when there is no
  // trace, as with errors passed on by installRecordErrorReporter.
  const std::string location = stack.lines.empty() ? std::string() : stack.lines.front();
  // Dropping affects product analytics only, since recordError has already called the crash
  // reporter by now.
  if (ExceptionEventFilter::instance().evaluate(reported.type, reported.message, location) ==
      ExceptionEventDecision::drop) {
    return;
  }
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  if (context) props["context"] = *context;
  if (additionalData.is_object()) {
    // These are written after the context, so an entry with the key "context" replaces it.
    for (auto it = additionalData.begin(); it != additionalData.end(); ++it) props[it.key()] = redactValue(it.value());
  }
  try {
    analytics->captureException(reported, std::move(props), stack)
        .catchError([](std::exception_ptr failure) {
          logSendFailure("Failed to record error to PostHog: ", failure, "PostHog");
        })
        .ignore();
  } catch (...) {
    logSendFailure("Failed to record error to PostHog: ", std::current_exception(), "PostHog");
  }
}

}  // namespace

void setCrashReporter(std::shared_ptr<CrashReporterPort> reporter) { hooks().crashReporter = std::move(reporter); }
void setProductAnalytics(std::shared_ptr<ProductAnalyticsPort> analytics) {
  hooks().productAnalytics = std::move(analytics);
}
std::shared_ptr<CrashReporterPort> crashReporter() { return hooks().crashReporter; }
std::shared_ptr<ProductAnalyticsPort> productAnalytics() { return hooks().productAnalytics; }
void setCloudErrorDescriber(CloudErrorDescriber describer) { hooks().cloudDescriber = std::move(describer); }
void setSignedInCheck(std::function<bool()> isSignedIn) { hooks().isSignedIn = std::move(isSignedIn); }
bool signedInCheckInstalled() { return static_cast<bool>(hooks().isSignedIn); }
void setAppVersionReader(std::function<std::string()> reader) { hooks().appVersion = std::move(reader); }

std::optional<CloudErrorInfo> describeCloudError(std::exception_ptr error) {
  if (!error || !hooks().cloudDescriber) return std::nullopt;
  try {
    // A describer that throws counts as having no answer, so callers go on with their rules for
    // ordinary exceptions.
    return hooks().cloudDescriber(error);
  } catch (...) {
    return std::nullopt;
  }
}

std::string errorTypeName(std::exception_ptr error) {
  if (!error) return "Null";
  try {
    std::rethrow_exception(error);
  } catch (...) {
    // The current type can be read only while a handler is active, hence the rethrow. It is null
    // for a foreign exception, which is then named "Error".
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "Error";
    return stripNamespaces(demangle(type->name()));
  }
}

std::string errorText(std::exception_ptr error) {
  if (!error) return "null";
  if (auto cloud = describeCloudError(error)) {
    // Gives for example "[cloud_firestore/unavailable] " followed by the message, or nothing after
    // the space when there is none. The text is not redacted yet; recordError does that.
    return "[" + cloud->plugin + "/" + cloud->code + "] " + cloud->message.value_or("");
  }
  return exceptionMessage(error);
}

std::string redactSensitiveText(std::string_view text) {
  // The patterns are static because compiling a regex is costly. This one needs at least one dot
  // in the part after the @.
  static const std::regex email(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)");
  static const std::regex bearer(R"((bearer\s+)[A-Za-z0-9._~+/=\-]+)", std::regex::icase);
  // The name must follow ?, & or ;, so "monkey=" does not match. The value ends at &, white space,
  // # or a quote: "?key=abc&page=2" becomes "?key=<redacted>&page=2".
  static const std::regex credentialParam(
      R"(([?&;](?:token|access_token|id_token|refresh_token|api_key|apikey|key|oobcode|code|secret|client_secret|password|passcode|pwd|sig|signature|x-amz-signature|x-amz-credential|x-amz-security-token|auth|authorization)=)[^&\s#"']+)",
      std::regex::icase);
  std::string out(text);
  out = std::regex_replace(out, email, "<email>");
  // $1 puts back the captured word and its spacing, so the log still shows what kind of value was
  // there.
  out = std::regex_replace(out, bearer, "$1<redacted>");
  out = std::regex_replace(out, credentialParam, "$1<redacted>");
  return out;
}

bool isSessionActivationFailure(const ui::PlatformException& error) {
  if (error.code != "record") return false;
  std::string text = error.message.value_or("");
  // The space keeps a search from matching across the end of the message and the start of the
  // details.
  text += " ";
  // Details that are not a string are searched as JSON text, so a code held as a number is found
  // too.
  if (!error.details.is_null()) text += error.details.is_string() ? error.details.get<std::string>() : error.details.dump();
  return contains(text, "Session activation failed") || contains(text, "561210739") || contains(text, "1836282486");
}

// Rules run in three stages, by exception type, by cloud error code and by text, and the first
// match wins. A handler that finds no matching code returns nothing, and the later stages still
// get their turn. No value means the error is unexpected, which makes recordError send a full
// report.
std::optional<std::string> expectedErrorReason(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    // Rules on the kind of the error.
    try {
      std::rethrow_exception(error);
    } catch (const ExpectedFailure& e) {
      return e.expectedReason();
    } catch (const std::filesystem::filesystem_error& e) {
      const auto& code = e.code();
      // Other categories may use the same numbers for something else, so the values below are read
      // as errno only for these two.
      const bool osCode = code.category() == std::generic_category() || code.category() == std::system_category();
      if (osCode) {
        switch (code.value()) {
          // These are the POSIX values ENOENT (2), EPERM (1), EACCES (13) and ENOSPC (28).
          case 2: return "file_not_found";
          case 1: return "file_not_deletable";
          case 13: return "file_not_readable";
          case 28: return "device_storage_full";
          default: break;
        }
      }
    } catch (const ui::PlatformException& e) {
      if (isSessionActivationFailure(e)) return "audio_session_unavailable";
      std::string lower = unicode_text::toLowerAscii(e.message.value_or(""));
      if (e.code == "Error 4097" || contains(lower, "couldn't communicate with a helper application")) {
        return "os_service_unavailable";
      }
      if (e.code == "Error 2003") return "notifications_not_allowed";
      if (e.code == "channel-error") return "platform_channel_unavailable";
    } catch (const TimeoutException&) {
      return "network";
    } catch (...) {
    }

    if (auto cloud = describeCloudError(error)) {
      // Must match the whole message, with a code from -1000 to -1999 or -13020: "Unexpected -1200
      // code from backend" matches, a code of -2000 does not.
      static const std::regex storageBackend("^Unexpected -(1\\d{3}|13020) code from backend$");
      const auto& p = cloud->plugin;
      const auto& c = cloud->code;
      if (p == "firebase_functions" && isOneOf(c, {"unavailable", "deadline-exceeded", "unknown"})) return "network";
      if (p == "firebase_storage" &&
          (c == "retry-limit-exceeded" ||
           (c == "unknown" && std::regex_match(cloud->message.value_or(""), storageBackend)))) {
        return "network";
      }
      // Unlike for functions and messaging, "unknown" is not taken as a network failure here; such
      // an error goes on to the text rules.
      if (p == "cloud_firestore" && isOneOf(c, {"unavailable", "deadline-exceeded"})) return "network";
      if (p == "firebase_messaging" && isOneOf(c, {"unknown", "unavailable"})) return "network";
      if (cloud->isAuthError) {
        if (isOneOf(c, {"email-already-in-use", "credential-already-in-use", "provider-already-linked"})) {
          return "auth_account_collision";
        }
        if (isOneOf(c, {"expired-action-code", "invalid-action-code"})) return "auth_action_code_invalid";
      }
    }

    // Rules on the text of the error.
    const std::string lower = unicode_text::toLowerAscii(errorText(error));
    if (contains(lower, "no such file or directory, errno = 2")) return "file_not_found";
    // Checked before the network phrases, so a text that holds both is reported as a stalled
    // upload.
    if (contains(lower, "upload liveness timeout")) return "upload_stalled";
    for (auto phrase : kNetworkPhrases)
      if (contains(lower, phrase)) return "network";
  } catch (...) {
  }
  return std::nullopt;
}

bool isFirestoreSignOutRaceError(std::exception_ptr error) {
  if (!error) return false;
  std::optional<std::string> code;
  if (auto cloud = describeCloudError(error)) {
    // The describer's code comes first; a PlatformException's own code is used only when the
    // describer has no answer. An error with neither is no sign-out race.
    code = cloud->code;
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const ui::PlatformException& e) {
      code = e.code;
    } catch (...) {
    }
  }
  if (!code || (*code != "permission-denied" && *code != "unauthenticated")) return false;
  auto& signedIn = hooks().isSignedIn;
  try {
    // Without an installed check somebody is assumed to be signed in, so the error is reported
    // rather than swallowed. A check that throws has the same effect.
    const bool someoneSignedIn = signedIn ? signedIn() : true;
    return !someoneSignedIn;
  } catch (...) {
    return false;
  }
}

void recordStreamErrorUnlessSignOutRace(std::exception_ptr error, const StackTrace& stack,
                                        std::optional<std::string> context,
                                        const nlohmann::ordered_json& additionalData) {
  // A sign-out race is dropped entirely, without even the log line recordError would write.
  if (isFirestoreSignOutRaceError(error)) return;
  recordError(error, stack, std::move(context), additionalData);
}

void recordStreamErrorUnlessSignOutRace(std::exception_ptr error, const StackTrace& stack,
                                        std::optional<std::string> context) {
  recordStreamErrorUnlessSignOutRace(error, stack, std::move(context), nlohmann::ordered_json());
}

UploadErrorCategory categorizeUploadError(std::optional<std::string_view> errorText) {
  // Missing and empty text both give unknown, and network is the only other answer this function
  // has.
  if (!errorText || errorText->empty()) return UploadErrorCategory::unknown;
  const std::string lower = unicode_text::toLowerAscii(*errorText);
  for (auto pattern : kUploadNetworkPatterns) {
    if (contains(*errorText, pattern) || contains(lower, unicode_text::toLowerAscii(pattern))) {
      return UploadErrorCategory::network;
    }
  }
  return UploadErrorCategory::unknown;
}

void recordError(std::exception_ptr error, const StackTrace& stack, std::optional<std::string> context) {
  // The null JSON value is not an object, so neither report gets extra entries.
  recordError(error, stack, std::move(context), nlohmann::ordered_json());
}

void recordError(std::exception_ptr error, const StackTrace& stack, std::optional<std::string> context,
                 const nlohmann::ordered_json& additionalData) {
  try {
    // Only a stack overflow has its trace shortened, as it can repeat the same frames a great many
    // times.
    const StackTrace trace = isStackOverflow(error) ? trimmedTrace(stack) : stack;
    // Redacting once, before the log line is built, gives the log, the expected_error event and
    // both reports the same masked text.
    const std::string text = redactSensitiveText(errorText(error));
    std::string line = "ERROR: " + text;
    if (!trace.empty()) {
      line += '\n';
      line += trace.toString();
    }
    devLog(line, context.value_or("Error"));

    if (auto reason = expectedErrorReason(error)) {
      captureExpectedErrorEvent(*reason, error, context, text);
      // An expected failure ends here, so neither the crash reporter nor captureException sees it,
      // and additionalData is not sent.
      return;
    }

    const ReportedError reported{errorTypeName(error), text};
    try {
      if (auto reporter = hooks().crashReporter) {
        std::vector<std::string> information;
        if (additionalData.is_object()) {
          for (auto it = additionalData.begin(); it != additionalData.end(); ++it) {
            // Each entry becomes one "key: value" line. Nested data is turned into JSON text first
            // and then redacted as a whole, whereas recordPostHogError redacts its strings one by
            // one and keeps the structure.
            information.push_back(it.key() + ": " + redactSensitiveText(valueText(it.value())));
          }
        }
        // The lambda deals with a failure that comes through the future; one thrown by the call
        // itself goes to the catch below.
        reporter->recordNonFatal(reported, trace, context, std::move(information))
            .catchError([](std::exception_ptr failure) {
              logSendFailure("Failed to record error to Crashlytics: ", failure, "Crashlytics");
            })
            .ignore();
      }
      recordPostHogError(reported, trace, context, additionalData);
    } catch (...) {
      logSendFailure("Failed to record error to Crashlytics: ", std::current_exception(), "Crashlytics");
    }
  } catch (...) {
    // Reporting must never fail its caller.
  }
}

void installRecordErrorReporter() {
  setRecordErrorReporter([](std::exception_ptr error, std::string context, nlohmann::json extra) {
    // Stays null when extra is not an object, which recordError treats as no additional data.
    nlohmann::ordered_json data = nullptr;
    // The two JSON types store objects differently, so the data is converted through its text
    // form. The keys come out in the sorted order of nlohmann::json.
    if (extra.is_object()) data = nlohmann::ordered_json::parse(extra.dump());
    // This route has no stack trace to pass on. An empty context becomes no context, so the log
    // line falls back to the name "Error".
    recordError(error, StackTrace{}, context.empty() ? std::nullopt : std::optional<std::string>(std::move(context)),
                data);
  });
}

}  // namespace tess::app
