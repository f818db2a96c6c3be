/*
 * Calls cloud functions by name and turns their replies and failures into JSON for the callers.
 * Record and plain calls add the common parameters, go through invokeWithRetry and absorb failures
 * into a value: an error map for records, the type's default or the failure's details for plain
 * results. Raw calls share the parameters and the retries but let failures out, and callDirect
 * sends its arguments once, as given. Absorbed failures are reported with redacted parameters
 * unless they are quota refusals. The calls share one immutable Impl, which the coroutines hold by
 * shared_ptr, so a pending call can outlive the service object.
 */
#include "tess/app/core/network/firebase_functions_service.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "params_redaction.hpp"
#include "tess/app/core/network/callable_converters.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/state/ref.hpp"

#ifndef TESS_APP_VERSION
// Version sent when the build defines none and the service has no appVersion function.
#define TESS_APP_VERSION "0.0.0"
#endif

namespace tess::app {

struct FirebaseFunctionsServiceImpl {
  std::shared_ptr<cloud::Functions> functions;
  FunctionsLocale locale;
  // Asked anew for each record, plain or raw call, so the next call sees a changed version; when
  // empty, TESS_APP_VERSION is sent.
  std::function<std::string()> appVersion;
  // When empty, failures go to recordError instead.
  CallableErrorReporter reporter;
};

namespace {

using Impl = FirebaseFunctionsServiceImpl;

// Deprecated language subtags of the IANA registry with their preferred values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 75> kDeprecatedLanguages = {{
    {"in", "id"},  {"iw", "he"},  {"ji", "yi"},  {"jw", "jv"},  {"mo", "ro"},  {"aam", "aas"}, {"adp", "dz"},
    {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"},
    {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"},
    {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"},
    {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
    {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
    {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"}, {"puz", "pub"},
    {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"},
    {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
    {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
}};

// Only the code "unavailable" is worth another try; a timeout, a refusal or an exception of
// another type is not. The exception is rethrown because an exception_ptr cannot be inspected in
// place.
bool isTransientCallableFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const cloud::FunctionsException& e) {
    return e.code() == "unavailable";
  } catch (...) {
    return false;
  }
}

// The common entries are written last and win over the caller's: a "platform" of "android" goes
// out as "ios". Params that are not an object are dropped, and only the three common entries are
// sent.
Json withCommonParams(const Impl& impl, const Json& params) {
  Json map = Json::object();
  if (params.is_object()) map = params;
  map["platform"] = "ios";
  map["app_version"] = impl.appVersion ? impl.appVersion() : std::string(TESS_APP_VERSION);
  map["language_code"] = canonicalLanguageCode(impl.locale.languageCode);
  return map;
}

Future<Json> invokeOnce(const Impl& impl, const std::string& name, const Json& data, Duration timeout) {
  cloud::CallableOptions options;
  options.timeout = timeout;
  options.limitedUseAppCheckToken = false;
  // A throw from the client at call time becomes a failed future, so callers find both kinds of
  // failure in one place.
  try {
    return impl.functions->call(name, data, options);
  } catch (...) {
    return Future<Json>::error(std::current_exception());
  }
}

// The lambda owns copies of what it needs because retries run after this function has returned.
// Each attempt sends the same map and is given the full timeout, so the waits between attempts
// come on top of it.
Future<Json> invokeWithRetry(std::shared_ptr<const Impl> impl, std::string name, Json sent, Duration timeout) {
  return retryOnTransient([impl, name, sent, timeout] { return invokeOnce(*impl, name, sent, timeout); },
                          isTransientCallableFailure);
}

// Expects the result of errorCodeFrom, not the bare exception code: "failed-precondition" with an
// error_code of "daily_limit" counts as a quota refusal, while "resource-exhausted" with an
// error_code of "storage" does not.
bool isExpectedQuotaCode(const std::string& code) {
  return code == "rate_limit" || code == "daily_limit" || code == "resource-exhausted";
}

// Fractions are cut toward zero, so 12.7 gives 12. Details that are no map, and a wait_minutes
// that is missing or not a number, such as "soon", give no value.
std::optional<std::int64_t> waitMinutesFrom(const cloud::FunctionsException& e) {
  const auto& details = e.details();
  if (!details.is_object()) return std::nullopt;
  auto it = details.find("wait_minutes");
  if (it == details.end() || !it->is_number()) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(it->get<double>()));
}

// An error_code in the details wins over the exception's own code. A value that is not text is
// written as JSON, so 429 becomes "429"; null counts as missing.
std::string errorCodeFrom(const cloud::FunctionsException& e) {
  const auto& details = e.details();
  if (details.is_object()) {
    auto it = details.find("error_code");
    if (it != details.end() && !it->is_null()) return it->is_string() ? it->get<std::string>() : it->dump();
  }
  return e.code();
}

void report(const Impl& impl, std::exception_ptr error, const std::string& context, Json data) {
  try {
    if (impl.reporter) {
      impl.reporter(std::move(error), context, std::move(data));
    } else {
      recordError(std::move(error), StackTrace{}, context, std::move(data));
    }
  } catch (...) {
    // Reporting never breaks a call.
  }
}

void reportCallableFailure(const Impl& impl, const std::string& name, const Json& sent, const cloud::FunctionsException& e,
                           std::exception_ptr error) {
  Json data = Json::object();
  data["Code"] = e.code();
  data["Message"] = redactSensitiveText(e.message());
  // The details go through their JSON text to become the Json type used here.
  data["Details"] = Json::parse(e.details().dump());
  data["Function"] = name;
  data["Params"] = redactParamsForReport(sent);
  report(impl, std::move(error), "Firebase Functions error: " + name, std::move(data));
}

void reportUnexpectedFailure(const Impl& impl, const std::string& name, const Json& sent, std::exception_ptr error) {
  Json data = Json::object();
  data["Function"] = name;
  data["Params"] = redactParamsForReport(sent);
  report(impl, std::move(error), "Unexpected error in Firebase function: " + name, std::move(data));
}

// A whole number also fits real, but 7.0 does not fit integer, and null fits no type.
bool fitsPlain(const Json& value, PlainType type) {
  switch (type) {
    case PlainType::text: return value.is_string();
    case PlainType::flag: return value.is_boolean();
    case PlainType::integer: return value.is_number_integer() || value.is_number_unsigned();
    case PlainType::real: return value.is_number();
    case PlainType::list: return value.is_array();
    case PlainType::map: return value.is_object();
  }
  return false;
}

Json defaultForPlain(PlainType type) {
  switch (type) {
    case PlainType::text: return "";
    case PlainType::flag: return false;
    case PlainType::integer: return 0;
    case PlainType::real: return 0.0;
    case PlainType::list: return Json::array();
    case PlainType::map: return Json::object();
  }
  return nullptr;
}

// The arguments are taken by value because this is a coroutine: references could dangle once the
// caller goes on after the first suspension. The exception for a reply that is no map lands in the
// catch-all below and is reported as unexpected.
Future<FirebaseFunctionsService::RecordReply> invokeForRecordImpl(std::shared_ptr<const Impl> impl, std::string name,
                                                                  Json params, std::optional<Duration> timeout,
                                                                  std::string typeName) {
  Json sent = withCommonParams(*impl, params);
  Json record;
  try {
    Json data = co_await invokeWithRetry(impl, name, sent, timeout.value_or(FirebaseFunctionsService::defaultTimeout));
    if (!data.is_object()) throw CallableFormatException("Invalid response format for " + typeName);
    Json m = convertToStringDynamicMap(data);
    // A reply without success, or with null there, counts as a success. Other values stay as they
    // are, so false is kept and "yes" is left for the typed decoding to reject.
    auto success = m.find("success");
    if (success == m.end() || success->is_null()) m["success"] = true;
    record = std::move(m);
  } catch (const cloud::FunctionsException& e) {
    std::string code = errorCodeFrom(e);
    if (!isExpectedQuotaCode(code)) reportCallableFailure(*impl, name, sent, e, std::current_exception());
    std::string message = e.message().empty() ? "Unknown Firebase error" : e.message();
    record = callableErrorMap(message, code, waitMinutesFrom(e));
  } catch (...) {
    reportUnexpectedFailure(*impl, name, sent, std::current_exception());
    record = callableErrorMap("An unexpected error occurred");
  }
  // The map sent goes back with the record, so a caller whose decoding fails can pass it to
  // reportUnexpected.
  co_return FirebaseFunctionsService::RecordReply{std::move(record), std::move(sent)};
}

Future<Json> callPlainImpl(std::shared_ptr<const Impl> impl, std::string name, PlainType type, Json params,
                           std::optional<Duration> timeout) {
  Json sent = withCommonParams(*impl, params);
  try {
    Json data = co_await invokeWithRetry(impl, name, sent, timeout.value_or(FirebaseFunctionsService::defaultTimeout));
    // The catch-all below takes this throw: the text "seven" for an integer is reported, and the
    // caller gets 0.
    if (!fitsPlain(data, type)) throw CallableTypeError("The result is a " + kindName(data));
    co_return data;
  } catch (const cloud::FunctionsException& e) {
    if (!isExpectedQuotaCode(errorCodeFrom(e))) reportCallableFailure(*impl, name, sent, e, std::current_exception());
    // A failure can still carry a usable value: details of {"why": "x"} are the result when a map
    // was asked for, while the same failure gives "" for text.
    if (fitsPlain(e.details(), type)) co_return Json::parse(e.details().dump());
  } catch (...) {
    reportUnexpectedFailure(*impl, name, sent, std::current_exception());
  }
  co_return defaultForPlain(type);
}

// There is no try here: client failures, failed conversions and the format exception reach the
// awaiting caller, and nothing is reported.
Future<Json> callRawImpl(std::shared_ptr<const Impl> impl, std::string name, Json params) {
  Json sent = withCommonParams(*impl, params);
  Json data = convertValue(co_await invokeWithRetry(impl, name, sent, FirebaseFunctionsService::defaultTimeout));
  if (!data.is_object()) throw CallableFormatException("Unexpected callable response for " + name + ": " + kindName(data));
  co_return data;
}

}  // namespace

// Matches the whole code, case included: "iw" gives "he", while "iw-IL" and codes outside the
// table come back unchanged.
std::string canonicalLanguageCode(std::string_view languageCode) {
  for (const auto& [from, to] : kDeprecatedLanguages) {
    if (languageCode == from) return std::string(to);
  }
  return std::string(languageCode);
}

// Absent codes and waits are written as null rather than left out, so each error map has the same
// four keys.
Json callableErrorMap(const std::string& error, std::optional<std::string> errorCode, std::optional<std::int64_t> waitMinutes) {
  Json m = Json::object();
  m["success"] = false;
  m["error"] = error;
  m["errorCode"] = errorCode ? Json(*errorCode) : Json(nullptr);
  m["waitMinutes"] = waitMinutes ? Json(*waitMinutes) : Json(nullptr);
  return m;
}

// Gives 1 s after the first failed attempt and 2 s after the second.
Duration transientRetryBackoff(int attempt) { return std::chrono::seconds(attempt); }

// Makes at most three attempts and then throws the last failure. If transient failures come back
// at once, the attempts start at 0 s, 1 s and 3 s. An empty isTransient means no retry.
Future<Json> retryOnTransient(std::function<Future<Json>()> action, std::function<bool(std::exception_ptr)> isTransient) {
  for (int attempt = 1;; ++attempt) {
    // Carries the exception out of the handler, because C++ does not allow co_await inside a catch
    // block and the wait has to come after it.
    std::exception_ptr failure;
    try {
      co_return co_await action();
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt >= 3 || !isTransient || !isTransient(failure)) std::rethrow_exception(failure);
    co_await Future<void>::delayed(transientRetryBackoff(attempt));
  }
}

FirebaseFunctionsService::FirebaseFunctionsService(std::shared_ptr<cloud::Functions> functions, FunctionsLocale locale,
                                                   std::function<std::string()> appVersion, CallableErrorReporter reporter)
    : impl_(std::make_shared<const Impl>(Impl{std::move(functions), std::move(locale), std::move(appVersion), std::move(reporter)})) {}

// The reference points into the shared Impl, so the service has to stay alive while it is used.
const FunctionsLocale& FirebaseFunctionsService::locale() const { return impl_->locale; }

std::string FirebaseFunctionsService::callableAppVersion() const {
  return impl_->appVersion ? impl_->appVersion() : std::string(TESS_APP_VERSION);
}

std::string FirebaseFunctionsService::languageCode() const { return canonicalLanguageCode(impl_->locale.languageCode); }

Future<FirebaseFunctionsService::RecordReply> FirebaseFunctionsService::invokeForRecord(std::string name, Json params,
                                                                                        std::optional<Duration> timeout,
                                                                                        std::string_view typeName) const {
  // typeName becomes an owned string because the text behind the view may be gone when the
  // coroutine resumes.
  return invokeForRecordImpl(impl_, std::move(name), std::move(params), timeout, std::string(typeName));
}

void FirebaseFunctionsService::reportUnexpected(const std::string& name, const Json& sent, std::exception_ptr error) const {
  reportUnexpectedFailure(*impl_, name, sent, std::move(error));
}

Future<Json> FirebaseFunctionsService::callFunctionPlain(std::string name, PlainType type, Json params,
                                                         std::optional<Duration> timeout) const {
  return callPlainImpl(impl_, std::move(name), type, std::move(params), timeout);
}

Future<Json> FirebaseFunctionsService::callFunctionRaw(std::string name, Json params) const {
  return callRawImpl(impl_, std::move(name), std::move(params));
}

// Nothing is reported and the shape of the reply is not checked. invokeOnce is no coroutine and is
// done with *impl_ when it returns, so a plain reference is enough.
Future<Json> FirebaseFunctionsService::callDirect(std::string name, Json args) const {
  return invokeOnce(*impl_, name, args, defaultTimeout);
}

// ---- providers ----

const Provider<std::shared_ptr<cloud::Functions>> callableFunctionsProvider(
    [](Ref&) -> std::shared_ptr<cloud::Functions> { throw StateError("No callable functions client is installed"); },
    {.name = "callableFunctionsProvider"});

const Provider<FunctionsLocale> functionsLocaleProvider([](Ref&) { return FunctionsLocale{"en", ""}; },
                                                        {.name = "functionsLocaleProvider"});

// callableFunctionsProvider throws until a client is installed, so that has to happen before this
// provider is read. The remaining constructor arguments keep their declared defaults.
const Provider<std::shared_ptr<const FirebaseFunctionsService>> firebaseFunctionsProvider =
    Provider<std::shared_ptr<const FirebaseFunctionsService>>::autoDispose(
        [](Ref& ref) {
          return std::make_shared<const FirebaseFunctionsService>(ref.watch(callableFunctionsProvider),
                                                                  ref.watch(functionsLocaleProvider));
        },
        {.name = "firebaseFunctionsProvider"});

}  // namespace tess::app
