#pragma once
// JSON requests to the back end.
#include "http.hpp"
#include "tess/cloud/cloud_app.hpp"

#include <nlohmann/json.hpp>

namespace tess::cloud::detail {

struct RestReply {
  int status = 0;
  nlohmann::json body;  // discarded when the reply was not JSON
  std::map<std::string, std::string> headers;
  bool ok() const { return status >= 200 && status < 300; }
  // The back end's {"error": {"code", "message", "details"}}.
  std::string errorCode() const;
  std::string errorMessage() const;
  nlohmann::json errorDetails() const;
};

// Fails only with HttpException (transport).
Future<RestReply> requestJson(CloudApp& app, std::string method, std::string target, std::optional<std::string> body,
                              std::string idToken, Duration timeout = std::chrono::seconds(60),
                              std::vector<std::pair<std::string, std::string>> extraHeaders = {});

void writePrivateFile(const std::filesystem::path& file, const std::string& text);
std::int64_t unixSeconds();

}  // namespace tess::cloud::detail
