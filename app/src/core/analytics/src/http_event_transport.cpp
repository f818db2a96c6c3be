// Plain HTTP/1.1 POST for the event logger through the cloud library's HTTP client, run on a
// worker thread so that it does not depend on the kind of event loop the app runs on.
#include <stdexcept>
#include <string>

#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/plain_http.hpp"
#include "tess/runtime/worker.hpp"

namespace tess::app {

namespace {

int postEventBlocking(cloud::PlainHttpRequest request) {
  using Kind = cloud::HttpException::Kind;
  try {
    return cloud::sendAndWait(std::move(request));
  } catch (const cloud::HttpException& e) {
    if (e.kind() == Kind::connectionTimeout || e.kind() == Kind::sendTimeout || e.kind() == Kind::receiveTimeout) {
      throw std::runtime_error("The event logger did not answer in time");
    }
    throw std::runtime_error("Event logger request failed: " + std::string(e.what()));
  }
}

class HttpEventLoggerTransport final : public EventLoggerTransport {
 public:
  explicit HttpEventLoggerTransport(Duration timeout) : timeout_(timeout) {}

  Future<int> post(const std::string& url, const Headers& headers, std::string body) override {
    return runInWorker([](cloud::PlainHttpRequest r) { return postEventBlocking(std::move(r)); },
                       cloud::PlainHttpRequest{.method = "POST", .url = url, .headers = headers, .body = std::move(body), .timeout = timeout_});
  }

 private:
  Duration timeout_;
};

}  // namespace

std::shared_ptr<EventLoggerTransport> makeHttpEventLoggerTransport(Duration timeout) {
  return std::make_shared<HttpEventLoggerTransport>(timeout);
}

}  // namespace tess::app
