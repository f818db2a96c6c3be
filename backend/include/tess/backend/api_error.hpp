#pragma once
// The one failure type of the back end: a lower-case hyphenated code ("permission-denied",
// "invalid-argument", "credential-already-in-use", ...), a message and optional details.
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace tess::backend {

class ApiError : public std::runtime_error {
 public:
  ApiError(std::string code, const std::string& message);
  ApiError(std::string code, const std::string& message, const nlohmann::json& details);

  const std::string& code() const { return code_; }
  // Null when the failure carries no details.
  const nlohmann::json& details() const;

 private:
  std::string code_;
  std::shared_ptr<const nlohmann::json> details_;
};

// The HTTP status that goes with a code (400 for the sign-in codes that are not canonical).
int httpStatusFor(const std::string& code);
// "invalid-argument" -> "INVALID_ARGUMENT"; codes outside the canonical set give "INTERNAL".
std::string callableStatusFor(const std::string& code);

}  // namespace tess::backend
