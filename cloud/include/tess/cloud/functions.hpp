#pragma once
// Callable functions: a function by name with a time-out, speaking the callable wire protocol
// (POST {"data": ...} -> {"result": ...} or {"error": {"status", "message", "details"}}), the
// id token attached. Failures are FunctionsException with the lower-case hyphenated code.
#include "tess/runtime/future.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tess::cloud {

class Auth;
class AppCheck;
class CloudApp;

struct CallableOptions {
  Duration timeout = std::chrono::seconds(30);
  bool limitedUseAppCheckToken = false;
};

class Functions {
 public:
  virtual ~Functions() = default;
  // Argument maps keep the order they were written in.
  virtual Future<nlohmann::ordered_json> call(const std::string& name, const nlohmann::ordered_json& data,
                                              CallableOptions options = {}) = 0;
};

// "INVALID_ARGUMENT" -> "invalid-argument"; unknown statuses give "internal".
std::string callableCodeFromStatus(const std::string& status);

std::shared_ptr<Functions> makeBackendFunctions(CloudApp& app, std::shared_ptr<Auth> auth,
                                                std::shared_ptr<AppCheck> appCheck = nullptr);

// Tests: answers from handlers by name, records every call.
class FakeFunctions : public Functions {
 public:
  using Handler = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& data)>;
  struct Call {
    std::string name;
    nlohmann::ordered_json data;
    Duration timeout;
  };
  Future<nlohmann::ordered_json> call(const std::string& name, const nlohmann::ordered_json& data,
                                      CallableOptions options = {}) override;
  // A handler may throw FunctionsException to fail the call.
  void on(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
};

}  // namespace tess::cloud
