/*
 * Splits the configured back-end address once into host and port, and sends JSON requests there.
 * requestJson fills an HttpRequest from the app, awaits send and returns a RestReply whose body
 * may be discarded JSON, which the reply's error readers allow for. The file writer goes through a
 * temporary neighbour and a rename.
 */
#include "rest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

namespace tess::cloud {

CloudApp::CloudApp(CloudOptions options, boost::asio::io_context& io) : options_(std::move(options)), io_(io) {
  std::string target;
  // An empty address is accepted and skips the split; a non-empty one that cannot be split throws.
  // target is dropped, since requests bring their own.
  if (!options_.backendUrl.empty() && !detail::splitUrl(options_.backendUrl, host_, port_, target)) {
    throw std::invalid_argument("The back-end address must look like http://127.0.0.1:PORT");
  }
}
std::string CloudApp::host() const { return host_; }
std::uint16_t CloudApp::port() const { return port_; }

}  // namespace tess::cloud

namespace tess::cloud::detail {

using nlohmann::json;

std::string RestReply::errorCode() const {
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const json& e = body["error"];
    if (e.contains("code") && e["code"].is_string()) return e["code"];
  }
  return "unknown";
}
std::string RestReply::errorMessage() const {
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const json& e = body["error"];
    if (e.contains("message") && e["message"].is_string()) return e["message"];
  }
  return "The back end answered with status " + std::to_string(status);
}
json RestReply::errorDetails() const {
  // An error object without details and a reply without an error object both come out as JSON
  // null.
  if (body.is_object() && body.contains("error") && body["error"].is_object()) return body["error"].value("details", json());
  return nullptr;
}

Future<RestReply> requestJson(CloudApp& app, std::string method, std::string target, std::optional<std::string> body,
                              std::string idToken, Duration timeout,
                              std::vector<std::pair<std::string, std::string>> extraHeaders) {
  HttpRequest req;
  req.method = std::move(method);
  req.host = app.host();
  req.port = app.port();
  req.target = std::move(target);
  req.receiveTimeout = timeout;
  req.sendTimeout = timeout;
  req.connectTimeout = timeout;
  if (body) {
    req.body = std::make_shared<const std::string>(std::move(*body));
    req.bodyLength = req.body->size();
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!idToken.empty()) req.headers.emplace_back("Authorization", "Bearer " + idToken);
  for (auto& h : extraHeaders) req.headers.push_back(std::move(h));
  req.network = app.options().network;
  HttpResponse r = co_await send(app.io(), std::move(req));
  RestReply out;
  out.status = r.status;
  // With exceptions off, text that is not JSON gives a discarded value, for which is_object() is
  // false, so errorCode() then answers "unknown".
  out.body = json::parse(r.body, nullptr, false);
  out.headers = std::move(r.headers);
  co_return out;
}

void writePrivateFile(const std::filesystem::path& file, const std::string& text) {
  auto tmp = file;
  tmp += ".tmp";
  // Mode 0600 applies when the file is created, O_TRUNC clears what an earlier try left, and
  // O_NOFOLLOW refuses a symbolic link at this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // Synced before the rename, so the final name is not given to text that may still be unwritten.
  // A short write or a failed sync leaves the old file in place.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return;
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) return;
  // The rename itself is made durable with the folder.
  int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tess::cloud::detail
