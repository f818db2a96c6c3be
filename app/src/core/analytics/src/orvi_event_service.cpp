/*
 * Queues events as JSON payloads and posts them to the event logger one at a time. logEvent stamps
 * and queues an event; a queue that reaches its threshold, or the periodic timer, starts flush,
 * which takes the whole queue and awaits sendEvent for each payload in order. A payload that
 * cannot be sent is reported in the development log and not queued again. Without a configured
 * origin nothing is queued at all.
 */
#include "tess/app/core/analytics/orvi_event_service.hpp"

#include <cstdlib>
#include <stdexcept>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/env.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

using nlohmann::ordered_json;

std::string formatUtcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto seconds = micros / 1'000'000;
  auto fraction = micros % 1'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. One microsecond
  // before the epoch gives 0 seconds and -1, corrected to -1 seconds and 999999, which prints as
  // 1969-12-31T23:59:59.999999Z.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char head[32];
  std::strftime(head, sizeof(head), "%Y-%m-%dT%H:%M:%S", &utc);
  char tail[16];
  // Whole milliseconds print three digits and anything finer prints six: 5000 microseconds give
  // ".005Z", 5001 give ".005001Z".
  if (fraction % 1000 == 0) {
    std::snprintf(tail, sizeof(tail), ".%03dZ", static_cast<int>(fraction / 1000));
  } else {
    std::snprintf(tail, sizeof(tail), ".%06dZ", static_cast<int>(fraction));
  }
  return std::string(head) + tail;
}

OrviEventConfig OrviEventConfig::fromEnvironment() {
  OrviEventConfig config;
  // An unset variable leaves the origin at the default of the config struct.
  if (const char* origin = std::getenv("TESS_EVENT_SERVICE_ORIGIN")) config.origin = origin;
  config.apiKey = Env::orviEventServiceApiKey();
  return config;
}

namespace {
std::optional<std::string> textParameterOrNull(std::optional<std::string> (LoggingEvent::*reader)() const,
                                               const LoggingEvent& event) {
  // Takes a pointer to the reader so that one catch serves all the text fields; exceptions of
  // other types still pass through.
  try {
    return (event.*reader)();
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // a value of another type reads as missing
  }
}

// A default-constructed ordered_json is JSON null, so missing text fields keep their key in the
// body, unlike properties, whose key is left out when unset.
ordered_json orNull(const std::optional<std::string>& value) { return value ? ordered_json(*value) : ordered_json(); }
}  // namespace

OrviEventPayload OrviEventPayload::fromEvent(const LoggingEvent& event, std::chrono::system_clock::time_point receivedAt) {
  OrviEventPayload payload;
  payload.eventName = event.name();
  payload.platform = textParameterOrNull(&LoggingEvent::platform, event);
  payload.timestamp = formatUtcTimestamp(receivedAt);
  payload.appVersion = textParameterOrNull(&LoggingEvent::appVersion, event);
  payload.buildNumber = textParameterOrNull(&LoggingEvent::buildNumber, event);
  payload.deviceLocale = textParameterOrNull(&LoggingEvent::deviceLocale, event);
  if (event.parameters()) payload.properties = *event.parameters();
  return payload;
}

ordered_json OrviEventPayload::toJson() const {
  ordered_json body = ordered_json::object();
  body["event_name"] = eventName;
  body["platform"] = orNull(platform);
  body["timestamp"] = timestamp;
  body["app_version"] = orNull(appVersion);
  body["build_number"] = orNull(buildNumber);
  body["environment"] = environment;
  body["device_locale"] = orNull(deviceLocale);
  if (properties) body["properties"] = *properties;
  return body;
}

// ---- service ----

std::shared_ptr<OrviEventService> OrviEventService::create(OrviEventConfig config,
                                                           std::shared_ptr<EventLoggerTransport> transport) {
  std::shared_ptr<OrviEventService> service(new OrviEventService(std::move(config), std::move(transport)));
  // The service owns the timer, so a strong pointer in its callback would keep the service alive
  // for good.
  std::weak_ptr<OrviEventService> weak = service;
  service->timer_ = Timer::periodic(flushInterval, [weak](Timer&) {
    if (auto s = weak.lock()) s->flush().ignore();
  });
  return service;
}

OrviEventService::OrviEventService(OrviEventConfig config, std::shared_ptr<EventLoggerTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

OrviEventService::~OrviEventService() { timer_.cancel(); }

// Trailing slashes are removed so that the path does not begin with a double slash, whether or not
// the origin was configured with one.
std::string OrviEventService::endpoint() const {
  std::string origin = config_.origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/events?appname=tessivane";
}

void OrviEventService::logEvent(const LoggingEvent& event) {
  if (config_.origin.empty()) {
    // Without an address nothing can be sent: the events are not kept.
    if (!warnedNoOrigin_) devLog("OrviEventService: no event-logger address is set; events are not sent");
    warnedNoOrigin_ = true;
    return;
  }
  // The time is taken when the event arrives, not when it is sent, so waiting in the queue does
  // not shift its timestamp.
  queue_.push_back(OrviEventPayload::fromEvent(event, Clock::current().nowUtc()));
  // A smaller queue waits for the timer. The flush is not awaited, so logging does not wait for
  // the network.
  if (queue_.size() >= flushThreshold) flush().ignore();
}

Future<void> OrviEventService::flush() {
  auto self = shared_from_this();
  if (self->queue_.empty()) co_return;
  // The queue is emptied before the first await. Events logged during sending go into the new
  // queue, and an overlapping flush cannot send the same payload twice.
  auto taken = std::move(self->queue_);
  self->queue_.clear();
  for (const auto& payload : taken) {
    // The try sits inside the loop, so a failure costs one payload and the rest are still sent.
    try {
      co_await self->sendEvent(payload);
    } catch (...) {
      devLog("OrviEventService: Failed to send event: " + errorText(std::current_exception()));
    }
  }
}

Future<void> OrviEventService::sendEvent(const OrviEventPayload& payload) {
  if (config_.origin.empty()) throw std::runtime_error("No event-logger address is set");
  if (!transport_) throw std::runtime_error("No HTTP client for the event logger");
  const EventLoggerTransport::Headers headers = {{"Content-Type", "application/json"}, {"X-API-Key", config_.apiKey}};
  // The local reference keeps the transport alive until the answer is in.
  auto transport = transport_;
  const int status = co_await transport->post(endpoint(), headers, payload.toJson().dump());
  // Any 2xx status counts as delivered; a 204 passes, while a 301 or 500 throws and is printed by
  // flush.
  if (status < 200 || status > 299) throw std::runtime_error("HTTP status " + std::to_string(status));
}

// ---- providers ----

const Provider<OrviEventConfig> orviEventConfigProvider([](Ref&) { return OrviEventConfig::fromEnvironment(); },
                                                        {.name = "orviEventConfigProvider"});

const Provider<std::shared_ptr<EventLoggerTransport>> eventLoggerTransportProvider(
    [](Ref&) { return makeHttpEventLoggerTransport(); }, {.name = "eventLoggerTransportProvider"});

const Provider<std::shared_ptr<OrviEventService>> orviEventServiceProvider(
    [](Ref& ref) {
      return OrviEventService::create(ref.read(orviEventConfigProvider), ref.read(eventLoggerTransportProvider));
    },
    {.name = "orviEventServiceProvider"});

}  // namespace tess::app
