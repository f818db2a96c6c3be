#include "rest.hpp"
#include "tess/cloud/app_check.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/functions.hpp"

namespace tess::cloud {

using nlohmann::ordered_json;

std::string callableCodeFromStatus(const std::string& status) {
  static const char* known[] = {"CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND",
                                "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
                                "ABORTED", "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS",
                                "UNAUTHENTICATED"};
  bool ok = false;
  for (const char* k : known) ok = ok || status == k;
  if (!ok) return "internal";
  std::string out;
  for (char c : status) out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

class BackendFunctions : public Functions {
 public:
  BackendFunctions(CloudApp& app, std::shared_ptr<Auth> auth, std::shared_ptr<AppCheck> appCheck)
      : app_(app), auth_(std::move(auth)), appCheck_(std::move(appCheck)) {}

  Future<ordered_json> call(const std::string& name, const ordered_json& data, CallableOptions options) override {
    return invoke(name, data, options).timeout(options.timeout, [name]() -> Future<ordered_json> {
      return Future<ordered_json>::error(
          std::make_exception_ptr(FunctionsException("deadline-exceeded", "The call to " + name + " timed out")));
    });
  }

 private:
  Future<ordered_json> invoke(std::string name, ordered_json data, CallableOptions options) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (appCheck_) {
      try {
        Future<std::string> pending = options.limitedUseAppCheckToken ? appCheck_->getLimitedUseToken() : appCheck_->getToken(false);
        std::string check = co_await pending;
        headers.emplace_back("X-Firebase-AppCheck", check);
      } catch (const std::exception&) {
      }
    }
    ordered_json envelope;
    envelope["data"] = std::move(data);
    const std::string body = envelope.dump();
    for (int attempt = 0;; ++attempt) {
      // Signed in: the call waits for the user's id token (a fresh one when the last was refused).
      const bool signedIn = auth_ && auth_->currentUser();
      std::string token;
      if (signedIn) {
        try {
          token = co_await auth_->getIdToken(attempt > 0);
        } catch (const std::exception&) {
          // No token to be had: the call goes out without one and the back end decides.
        }
      }
      try {
        co_return co_await send(name, body, token, options, headers);
      } catch (const FunctionsException& e) {
        // Refused for its token (none yet, or one the back end no longer takes) while someone is
        // signed in: once more with a fresh token.
        if (!(e.code() == "unauthenticated" && attempt == 0 && signedIn && auth_->currentUser())) throw;
      }
    }
  }

  Future<ordered_json> send(const std::string& name, const std::string& body, const std::string& token,
                            const CallableOptions& options, const std::vector<std::pair<std::string, std::string>>& headers) {
    detail::RestReply r;
    try {
      r = co_await detail::requestJson(app_, "POST", "/functions/" + detail::percentEncode(name), body, token, options.timeout,
                                       headers);
    } catch (const HttpException& e) {
      throw FunctionsException("unavailable", e.what());
    }
    ordered_json reply = ordered_json::parse(r.body.is_discarded() ? std::string("null") : r.body.dump(), nullptr, false);
    if (reply.is_object() && reply.contains("error") && reply["error"].is_object()) {
      const auto& e = reply["error"];
      std::string status = e.contains("status") && e["status"].is_string() ? e["status"].get<std::string>() : "INTERNAL";
      std::string message = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : status;
      nlohmann::json details = e.contains("details") ? nlohmann::json::parse(e["details"].dump()) : nlohmann::json();
      throw FunctionsException(callableCodeFromStatus(status), message, details);
    }
    if (r.status != 200 || !reply.is_object() || !reply.contains("result")) {
      throw FunctionsException("internal", "Response is not valid JSON object.");
    }
    co_return reply["result"];
  }

  CloudApp& app_;
  std::shared_ptr<Auth> auth_;
  std::shared_ptr<AppCheck> appCheck_;
};

}  // namespace

std::shared_ptr<Functions> makeBackendFunctions(CloudApp& app, std::shared_ptr<Auth> auth, std::shared_ptr<AppCheck> appCheck) {
  return std::make_shared<BackendFunctions>(app, std::move(auth), std::move(appCheck));
}

Future<ordered_json> FakeFunctions::call(const std::string& name, const ordered_json& data, CallableOptions options) {
  calls_.push_back(Call{name, data, options.timeout});
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    return Future<ordered_json>::error(std::make_exception_ptr(FunctionsException("not-found", "No fake for " + name)));
  }
  Handler handler = it->second;
  return Future<ordered_json>::microtask([handler, data] { return handler(data); });
}

}  // namespace tess::cloud
