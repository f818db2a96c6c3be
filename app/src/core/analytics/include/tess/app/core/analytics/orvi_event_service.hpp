#pragma once
// The client of the event-logger service: one POST per analytics event, sent in batches every
// 30 s, when 50 are queued and whenever the pipeline flushes.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;

// Where the events go and the service's access key: the origin from the setting
// TESS_EVENT_SERVICE_ORIGIN (environment), the key from Env::orviEventServiceApiKey.
struct OrviEventConfig {
  std::string origin;  // "http://127.0.0.1:8080"; empty: nothing is sent
  std::string apiKey;
  static OrviEventConfig fromEnvironment();
};

struct OrviEventPayload {
  std::string eventName;
  std::optional<std::string> platform;
  std::string timestamp;  // UTC, ISO-8601 with milliseconds and "Z"
  std::optional<std::string> appVersion;
  std::optional<std::string> buildNumber;
  std::string environment = "production";
  std::optional<std::string> deviceLocale;
  std::optional<nlohmann::ordered_json> properties;

  // The event's "platform", "app_version", "app_build_number" and "device_locale" and a copy of
  // its parameters; `receivedAt` is the moment the client took the event.
  static OrviEventPayload fromEvent(const LoggingEvent& event, std::chrono::system_clock::time_point receivedAt);
  // The first seven keys always (null when missing), "properties" only with parameters.
  nlohmann::ordered_json toJson() const;
};

// UTC time as ISO-8601 with milliseconds, three more digits when the microseconds are not
// zero, and "Z".
std::string formatUtcTimestamp(std::chrono::system_clock::time_point time);

// Sends one request and answers the HTTP status; fails when no answer came.
class EventLoggerTransport {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  virtual ~EventLoggerTransport() = default;
  virtual Future<int> post(const std::string& url, const Headers& headers, std::string body) = 0;
};

// Plain HTTP/1.1 on a worker thread; a request without an answer within `timeout` fails.
std::shared_ptr<EventLoggerTransport> makeHttpEventLoggerTransport(Duration timeout = std::chrono::seconds(30));

class OrviEventService : public std::enable_shared_from_this<OrviEventService> {
 public:
  static constexpr Duration flushInterval = std::chrono::seconds(30);
  static constexpr std::size_t flushThreshold = 50;

  // Starts the periodic flush.
  static std::shared_ptr<OrviEventService> create(OrviEventConfig config, std::shared_ptr<EventLoggerTransport> transport);
  ~OrviEventService();
  OrviEventService(const OrviEventService&) = delete;
  OrviEventService& operator=(const OrviEventService&) = delete;

  // Queues the event; at 50 queued a flush starts. Without an address the event is dropped.
  void logEvent(const LoggingEvent& event);
  // Sends, one at a time and in order, what was queued when it started. A failed request is
  // reported on the debug console and dropped; nothing is retried.
  Future<void> flush();

  std::size_t queuedCount() const { return queue_.size(); }
  // "<origin>/events?appname=tessivane"
  std::string endpoint() const;

 private:
  OrviEventService(OrviEventConfig config, std::shared_ptr<EventLoggerTransport> transport);
  Future<void> sendEvent(const OrviEventPayload& payload);

  OrviEventConfig config_;
  std::shared_ptr<EventLoggerTransport> transport_;
  std::deque<OrviEventPayload> queue_;
  Timer timer_;
  bool warnedNoOrigin_ = false;
};

extern const Provider<OrviEventConfig> orviEventConfigProvider;
extern const Provider<std::shared_ptr<EventLoggerTransport>> eventLoggerTransportProvider;
extern const Provider<std::shared_ptr<OrviEventService>> orviEventServiceProvider;

}  // namespace tess::app
