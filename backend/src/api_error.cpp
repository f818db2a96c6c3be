/*
 * Maps the text code an error carries to the two forms a caller may need: an HTTP status number
 * and an upper-case status name. Both lookups read one table. A code outside it falls through to a
 * short list of extra HTTP cases, then to 400, while its status name becomes INTERNAL. The error
 * itself holds code, message and an optional JSON payload, which copies of the exception share
 * through a pointer.
 */
#include "tess/backend/api_error.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace tess::backend {

namespace {
const std::map<std::string, std::pair<int, const char*>>& canonical() {
  static const std::map<std::string, std::pair<int, const char*>> table = {
      {"cancelled", {499, "CANCELLED"}},
      {"unknown", {500, "UNKNOWN"}},
      {"invalid-argument", {400, "INVALID_ARGUMENT"}},
      {"deadline-exceeded", {504, "DEADLINE_EXCEEDED"}},
      {"not-found", {404, "NOT_FOUND"}},
      {"already-exists", {409, "ALREADY_EXISTS"}},
      {"permission-denied", {403, "PERMISSION_DENIED"}},
      {"resource-exhausted", {429, "RESOURCE_EXHAUSTED"}},
      {"failed-precondition", {400, "FAILED_PRECONDITION"}},
      {"aborted", {409, "ABORTED"}},
      {"out-of-range", {400, "OUT_OF_RANGE"}},
      {"unimplemented", {501, "UNIMPLEMENTED"}},
      {"internal", {500, "INTERNAL"}},
      {"unavailable", {503, "UNAVAILABLE"}},
      {"data-loss", {500, "DATA_LOSS"}},
      {"unauthenticated", {401, "UNAUTHENTICATED"}},
  };
  return table;
}
}  // namespace

ApiError::ApiError(std::string code, const std::string& message)
    : std::runtime_error(message), code_(std::move(code)) {}

ApiError::ApiError(std::string code, const std::string& message, const nlohmann::json& details)
    : std::runtime_error(message),
      code_(std::move(code)),
      details_(std::make_shared<const nlohmann::json>(details)) {}

// An error made without details answers with one shared JSON null, so the returned reference is
// valid either way.
const nlohmann::json& ApiError::details() const {
  static const nlohmann::json none;
  return details_ ? *details_ : none;
}

// A code named nowhere here counts as a bad request: "invalid-email" gives 400,
// "user-token-expired" 401.
int httpStatusFor(const std::string& code) {
  auto it = canonical().find(code);
  if (it != canonical().end()) return it->second.first;
  if (code == "user-token-expired" || code == "invalid-user-token") return 401;
  if (code == "unauthorized") return 403;
  if (code == "object-not-found" || code == "user-not-found") return 404;
  if (code == "too-many-requests") return 429;
  return 400;
}

std::string callableStatusFor(const std::string& code) {
  auto it = canonical().find(code);
  return it != canonical().end() ? it->second.second : "INTERNAL";
}

}  // namespace tess::backend
