/*
 * Turns links from the attribution service, from callers and from notification taps into places in
 * the app. A link goes through handleDeeplink, received, route and process, and then navigate
 * picks a location, which navigateToPath checks against the blocked routes before the go port gets
 * it. What comes too early waits in three one-item slots, for a shared note, a pushed action and a
 * meeting reminder, and retryPendingSharedNote tries all three. The link being worked on sits in
 * pending_, which navigate prefers to its own argument. A readiness port that is not set counts as
 * ready.
 */
#include "tess/app/features/intake/deeplink_listener_service.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/appsflyer_service.hpp"
#include "tess/app/core/logging/events/calendar_events.hpp"
#include "tess/app/core/logging/events/deeplink_events.hpp"
#include "tess/app/core/logging/events/meeting_bot_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/runtime/uri.hpp"

namespace tess::app {

namespace {

void log(const std::string& line) { devLog(line, "DeeplinkListenerService"); }

// The link as logs may show it: one-time codes and nested links hidden.
std::string shown(const LoggingEvent& received) {
  const auto* parameters = received.parameters();
  return parameters ? parameters->value("uri", std::string()) : std::string();
}

// The origin's host with its port, as a parsed link's host reads.
std::string hostOf(const std::string& origin) {
  std::string host = origin;
  if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (auto cut = host.find_first_of("/?#"); cut != std::string::npos) host.erase(cut);
  return host;
}

// One value for the whole process, empty until setServedWebOrigin stores an origin. The
// function-local static is built on first use, so it does not depend on the order in which globals
// are initialised.
std::string& servedWebOrigin() {
  static std::string origin;
  return origin;
}

// The first match wins when a key is repeated. A key present with an empty value gives an empty
// string, not none, which is why callers that need a real value also test for empty.
std::optional<std::string> queryValue(const AppLink& link, const std::string& key) {
  for (const auto& [k, v] : link.query)
    if (k == key) return v;
  return std::nullopt;
}

// An exact comparison: case counts, and so does a port, since hostOf keeps it.
bool contains(const std::vector<std::string>& hosts, const std::string& host) {
  for (const auto& h : hosts)
    if (h == host) return true;
  return false;
}

// The app's own action links, which the app-action dispatcher runs.
bool isAppActionLink(const AppLink& link) {
  return link.scheme == "tessivane" && (link.host == "navigate" || link.host == "sheet" || link.host == "action");
}

}  // namespace

// A time that does not parse, a missing one included, counts as not expired, so a reminder without
// a usable end time is still opened. An event ending at this very microsecond is not expired yet.
bool isEventExpired(const std::string& eventEndTime) {
  const auto end = tryParseIso8601(eventEndTime);
  if (!end) return false;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::current().nowUtc().time_since_epoch()).count();
  return end->microsecondsSinceEpoch < now;
}

// A variable that is set but empty is treated like an unset one and gives the default. The served
// origin is read once, here, so a later setServedWebOrigin does not reach hosts already built.
DeeplinkHosts DeeplinkHosts::configured() {
  DeeplinkHosts hosts;
  const char* share = std::getenv("TESS_SHARE_HOST");
  hosts.shareHost = share && *share ? share : "share.tessivane.app";
  const char* domain = std::getenv("TESS_WEB_DOMAIN");
  hosts.webDomain = domain && *domain ? domain : "tessivane.app";
  const char* attribution = std::getenv("TESS_ATTRIBUTION_LINK_HOST");
  hosts.attributionLinkHost = attribution && *attribution ? attribution : "tessivane.onelink.me";
  hosts.webAppHosts = {hostOf(webAppOrigin()), "web.tessivane.app", "dev.app.tessivane.app"};
  // The served host is added only when it is new, so an origin that repeats one of the three fixed
  // hosts leaves the list as it is.
  if (const std::string served = hostOf(servedWebOrigin()); !served.empty() && !contains(hosts.webAppHosts, served))
    hosts.webAppHosts.push_back(served);
  return hosts;
}

bool DeeplinkHosts::isOwnHost(const std::string& host) const {
  // Without this an empty host would equal any configured host that is itself empty.
  if (host.empty()) return false;
  std::string h = host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading dot keeps the match on a label boundary: "notes.tessivane.app" ends in
  // ".tessivane.app" and passes, "mytessivane.app" does not. The size test comes first so that the
  // subtraction cannot wrap, and it asks for at least one character before the dot.
  if (!webDomain.empty() && (h == webDomain || (h.size() > webDomain.size() + 1 &&
                                                h.compare(h.size() - webDomain.size() - 1, std::string::npos, "." + webDomain) == 0)))
    return true;
  return host == shareHost || contains(webAppHosts, host) || (!attributionLinkHost.empty() && h == attributionLinkHost);
}

void DeeplinkHosts::setServedWebOrigin(std::string origin) { servedWebOrigin() = std::move(origin); }

std::optional<std::string> extractSharedNoteId(const AppLink& link, const DeeplinkHosts& hosts) {
  // A non-empty importNote decides before host and path are looked at. With an empty one the path
  // still gets its chance.
  if (auto id = queryValue(link, "importNote"); id && !id->empty()) return id;
  const auto segments = link.pathSegments();
  // Exactly two segments: "/note/abc" on the share host and "/s/abc" on a web-app host both give
  // "abc", while "/note/abc/edit" gives none.
  if (segments.size() != 2 || segments[1].empty()) return std::nullopt;
  if (link.host == hosts.shareHost && segments[0] == "note") return segments[1];
  if (contains(hosts.webAppHosts, link.host) && segments[0] == "s") return segments[1];
  return std::nullopt;
}

// "/note/<id>" means a note page only on a web-app host; the same path on the share host is a
// shared note, which navigate tests for first.
std::optional<std::string> extractWebAppNoteId(const AppLink& link, const DeeplinkHosts& hosts) {
  if (!contains(hosts.webAppHosts, link.host)) return std::nullopt;
  const auto segments = link.pathSegments();
  if (segments.size() != 2 || segments[0] != "note" || segments[1].empty()) return std::nullopt;
  return segments[1];
}

DeeplinkListenerService::DeeplinkListenerService(DeeplinkPorts ports, DeeplinkHosts hosts)
    : ports_(std::move(ports)), hosts_(std::move(hosts)) {}

DeeplinkListenerService::~DeeplinkListenerService() = default;

Future<void> DeeplinkListenerService::initialize(AppsflyerService& attribution) {
  // Later calls do nothing, so the attribution callback is registered once.
  if (initialized_) return Future<void>::value();
  initialized_ = true;
  log("Initializing deeplink listener service...");
  // The attribution service keeps the callback, so it holds the listener weakly and a result that
  // arrives after the listener is gone is dropped. weak_from_this needs the listener to be owned
  // by a shared_ptr already.
  std::weak_ptr<DeeplinkListenerService> weak = weak_from_this();
  attribution.onDeepLinking([weak](const nlohmann::json& result) {
    if (auto self = weak.lock()) self->onDeepLinking(result);
  });
  log("Deeplink listener service initialized");
  return Future<void>::value();
}

void DeeplinkListenerService::onDeepLinking(const nlohmann::json& result) {
  if (!result.is_object()) return;
  std::string text;
  // When deep_link_value is present it decides alone, and "link" is read only when that key is
  // absent. A value that is neither text nor null ends the call.
  if (auto value = result.find("deep_link_value"); value != result.end()) {
    if (value->is_string()) text = value->get<std::string>();
    else if (!value->is_null()) return;
  } else if (auto link = result.find("link"); link != result.end() && link->is_string()) {
    text = link->get<std::string>();
  } else {
    return;
  }
  if (!AppLink::parse(text)) return;
  handleDeeplink(text).ignore();
}

Future<void> DeeplinkListenerService::handleDeeplink(std::string url) {
  // The coroutine frame owns the service and its own copy of the address, so both outlive the
  // awaits even if the caller lets go of them.
  auto self = shared_from_this();
  try {
    // An installed entry_ takes over the whole link: neither received nor route runs from here
    // then.
    if (self->entry_) {
      auto entering = self->entry_(url);
      co_await entering;
    } else {
      self->received(url);
      auto routing = self->route(url);
      co_await routing;
    }
  } catch (...) {
    self->reportError(exceptionMessage(std::current_exception()));
  }
}

void DeeplinkListenerService::received(const std::string& url) {
  const LoggingEvent event = DeeplinkEvents::deeplinkReceived(url);
  if (ports_.logEvent) ports_.logEvent(event);
  // Replaces a link still waiting, so the one received last is the one navigate opens.
  pending_ = url;
  log("Processing deeplink: " + shown(event));
}

void DeeplinkListenerService::reportError(const std::string& error) {
  log("Error processing deeplink: " + error);
  if (ports_.logEvent) ports_.logEvent(DeeplinkEvents::deeplinkProcessingError(error));
}

// False means the link was not taken: it did not parse, or it is an action link and no port runs
// actions. A link that fails with an exception is reported and still answers true.
Future<bool> DeeplinkListenerService::route(std::string url) {
  auto self = shared_from_this();
  try {
    auto processing = self->process(url);
    co_return co_await processing;
  } catch (...) {
    self->reportError(exceptionMessage(std::current_exception()));
  }
  co_return true;
}

Future<bool> DeeplinkListenerService::process(std::string url) {
  auto self = shared_from_this();
  const auto link = AppLink::parse(url);
  if (!link) co_return false;
  // Already set when received ran first; a link given straight to route is recorded here.
  if (!pending_) pending_ = url;
  // A calendar return does not end the routing: once the port has finished, the same link goes on
  // below. Only the exact text "true" is success.
  // "calendar_connection_success=false&reason=denied" gives ok = false with the reason "denied",
  // because the more specific key is absent.
  if (auto success = queryValue(*link, "calendar_connection_success")) {
    const bool ok = *success == "true";
    std::optional<std::string> reason;
    if (!ok) {
      reason = queryValue(*link, "calendar_connection_reason");
      if (!reason) reason = queryValue(*link, "reason");
    }
    if (ports_.logEvent) ports_.logEvent(CalendarEvents::calendarOAuthRedirectReturned(ok, reason));
    if (ports_.calendarReturn) {
      auto returning = ports_.calendarReturn(ok, reason, queryValue(*link, "integration_id"));
      co_await returning;
    }
  }
  // Tested before onboarding, so action links run even while it is incomplete. pending_ is cleared
  // so that a later navigate does not pick the action up as a location.
  if (isAppActionLink(*link)) {
    self->pending_.reset();
    if (!self->ports_.appAction) co_return false;
    // The link is taken once its action has started: an action that opens a sheet ends only when
    // the sheet closes, and whoever opened the link is not kept waiting for that.
    std::weak_ptr<DeeplinkListenerService> weak = self;
    self->ports_.appAction(url)
        .catchError([weak](std::exception_ptr e) {
          if (auto s = weak.lock()) s->reportError(exceptionMessage(e));
        })
        .ignore();
    co_return true;
  }
  const bool onboarded = !self->ports_.onboardingComplete || self->ports_.onboardingComplete();
  const auto sharedId = extractSharedNoteId(*link, self->hosts_);
  if (onboarded) {
    // Waits only when the navigator is known to be missing and there is a port to wait with;
    // otherwise navigation goes ahead at once.
    if (self->ports_.navigatorMounted && !self->ports_.navigatorMounted() && self->ports_.waitForNavigator) {
      auto mounting = self->ports_.waitForNavigator();
      co_await mounting;
    }
    self->navigate(url);
    co_return true;
  }
  if (sharedId) {
    self->pending_.reset();
    // One slot, so a later shared link replaces this one. It is tried now and again after the next
    // frame; whichever try succeeds empties the slot, so the note opens once.
    self->buffered_ = BufferedNote{*sharedId, queryValue(*link, "src").value_or("")};
    std::weak_ptr<DeeplinkListenerService> weak = self;
    if (self->ports_.afterNextFrame) {
      self->ports_.afterNextFrame([weak] {
        if (auto s = weak.lock()) s->retryPendingSharedNote();
      });
    }
    self->retryPendingSharedNote();
    co_return true;
  }
  // Before onboarding is complete every other link is dropped.
  self->pending_.reset();
  co_return true;
}

void DeeplinkListenerService::navigate(const std::string& fallback) {
  // A link that arrived while process was waiting for the navigator has replaced pending_ and is
  // opened in place of this call's own.
  std::string url = pending_.value_or(fallback);
  pending_.reset();
  const auto link = AppLink::parse(url);
  if (!link) return;
  log("Navigating to deeplink: " + shown(DeeplinkEvents::deeplinkReceived(url)));
  // The order of the tests matters: the special forms come first, since the last line would hand
  // their raw path to the router.
  if (auto id = extractSharedNoteId(*link, hosts_)) {
    log("Found shared note link: " + *id);
    openSharedNote(*id, queryValue(*link, "src").value_or(""));
    return;
  }
  if (auto id = extractWebAppNoteId(*link, hosts_)) {
    log("Found web-app note link: " + *id);
    if (ports_.logEvent)
      ports_.logEvent(NoteEvents::noteDetailArrived(*id, NoteDetailArrivalSource::shareManagementDeeplink));
    // Encoding keeps the id within one path segment. Of the query only "panel=share" is carried
    // over; any other panel value is dropped.
    navigateToPath("/home/note/" + percentEncode(*id) + (queryValue(*link, "panel") == "share" ? "?panel=share" : ""));
    return;
  }
  if (auto tube = queryValue(*link, "importTube"); tube && !tube->empty()) {
    log("Found importTube query param: " + *tube);
    // One path segment, whatever the value holds.
    navigateToPath("/home/import-tube/" + percentEncode(*tube));
    return;
  }
  // Matches anywhere in the path, and passes on the whole address so that its query is kept.
  if (link->path.find("/home/recording") != std::string::npos) {
    if (ports_.recordingLink) ports_.recordingLink(url).ignore();
    return;
  }
  // Only the path goes on: "/home/x?tab=2" opens "/home/x". An empty or root path leaves the user
  // on the current screen.
  if (!link->path.empty() && link->path != "/") navigateToPath(link->path);
}

void DeeplinkListenerService::openSharedNote(const std::string& id, const std::string& src) {
  navigateToPath("/home/shared-note/" + percentEncode(id) + (src.empty() ? "" : "?src=" + percentEncode(src)));
}

void DeeplinkListenerService::navigateToPath(const std::string& location) {
  // The block list is asked about the path alone, so a query cannot change the answer; the full
  // location, query included, is what is opened.
  const std::string path = location.substr(0, location.find('?'));
  if (auto blocked = blockedRouteForPath(path)) {
    log("Deep link to blocked route " + *blocked + " ignored");
    return;
  }
  if (ports_.go) ports_.go(location);
}

void DeeplinkListenerService::onNotificationData(const nlohmann::json& data) {
  if (!data.is_object()) return;
  // A missing or non-text field reads as empty, so a boolean true in "isFromNotificationOpen" does
  // not count as opened.
  auto text = [&data](const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const bool opened = text("isFromNotificationOpen") == "true";
  // An app action takes precedence over the event fields and the destination, and ends the
  // handling even when the notification was not tapped.
  if (auto action = AppLink::parse(text("app_action")); action && action->scheme == "tessivane") {
    if (opened) openPushAppAction(action->text);
    return;
  }
  if (!opened) return;
  if (isEventExpired(text("eventEndTime"))) {
    // A reminder of an event that is already over: said so, and the home screen.
    if (ports_.logEvent) ports_.logEvent(DeeplinkEvents::expiredCalendarNotificationTapped(text("eventId"), text("eventTitle")));
    if (ports_.showEventExpired) ports_.showEventExpired();
    navigateToPath("/home");
    return;
  }
  // Reached only by events that are not over, so an event with an id opens the meeting sheet and
  // its destination is not used.
  if (!text("eventId").empty()) {
    openUpcomingMeetingSheet(MeetingReminder{text("eventId"), text("eventEndTime"), text("eventStartTime"), text("eventTitle")});
    return;
  }
  const std::string destination = text("destination");
  if (!AppLink::parse(destination)) return;
  std::string link = destination;
  for (const auto& [key, value] : {std::pair{"noteTitle", text("eventTitle")}, std::pair{"eventId", text("eventId")}})
    if (!value.empty()) link = UriX::appendQueryParameter(link, key, value);
  handleDeeplink(link).ignore();
}

// Schedules a single try, not a loop: what is still not ready afterwards stays in its slot until
// retryPendingSharedNote is called again.
void DeeplinkListenerService::retryAfterNextFrame() {
  if (!ports_.afterNextFrame) return;
  std::weak_ptr<DeeplinkListenerService> weak = weak_from_this();
  ports_.afterNextFrame([weak] {
    if (auto s = weak.lock()) s->retryPendingSharedNote();
  });
}

void DeeplinkListenerService::openPushAppAction(const std::string& uri) {
  bufferedAction_ = uri;
  // The try empties the slot when it runs or drops the action, so a slot still full means the
  // navigator or onboarding was not ready.
  tryPushAppAction();
  if (bufferedAction_) retryAfterNextFrame();
}

void DeeplinkListenerService::openUpcomingMeetingSheet(MeetingReminder reminder) {
  log("Meeting reminder for event " + reminder.eventId + " opened");
  const bool ready = (!ports_.navigatorMounted || ports_.navigatorMounted()) &&
                     (!ports_.onboardingComplete || ports_.onboardingComplete()) && (!ports_.signedIn || ports_.signedIn());
  if (ready) {
    reminder_.reset();
    if (ports_.openUpcomingMeeting) ports_.openUpcomingMeeting(reminder.eventId, reminder.endTime, reminder.startTime, reminder.title);
    return;
  }
  // Held (a newer reminder replaces it) until the navigator, onboarding and a user are there.
  reminder_ = std::move(reminder);
  retryAfterNextFrame();
}

// A missing navigator or unfinished onboarding keeps the reminder. Once both are there it leaves
// the slot for good, and a signed-out user makes it a logged drop.
void DeeplinkListenerService::tryMeetingReminder() {
  if (!reminder_) return;
  if (ports_.navigatorMounted && !ports_.navigatorMounted()) return;
  if (ports_.onboardingComplete && !ports_.onboardingComplete()) return;
  const MeetingReminder reminder = *reminder_;
  // Emptied before the port runs, so a call back into this service cannot open the same reminder
  // twice.
  reminder_.reset();
  if (ports_.signedIn && !ports_.signedIn()) {
    if (ports_.logEvent) ports_.logEvent(MeetingBotEvents::meetingReminderDroppedNoAuth(reminder.eventId));
    return;
  }
  if (ports_.openUpcomingMeeting) ports_.openUpcomingMeeting(reminder.eventId, reminder.endTime, reminder.startTime, reminder.title);
}

void DeeplinkListenerService::tryPushAppAction() {
  if (!bufferedAction_) return;
  if (ports_.navigatorMounted && !ports_.navigatorMounted()) return;
  if (ports_.onboardingComplete && !ports_.onboardingComplete()) return;
  const std::string uri = *bufferedAction_;
  bufferedAction_.reset();
  // Signed out, the action is dropped.
  if (ports_.signedIn && !ports_.signedIn()) return;
  // Pushed actions have a port of their own; the general action port stands in when it is not set.
  auto& run = ports_.pushAppAction ? ports_.pushAppAction : ports_.appAction;
  if (run) run(uri).ignore();
}

// Also the common retry for the other two slots, which go first. Unlike them, a shared note is
// kept while nobody is signed in and opens on a later call.
void DeeplinkListenerService::retryPendingSharedNote() {
  tryPushAppAction();
  tryMeetingReminder();
  if (!buffered_) return;
  if (ports_.navigatorMounted && !ports_.navigatorMounted()) return;
  if (ports_.onboardingComplete && !ports_.onboardingComplete()) return;
  if (ports_.signedIn && !ports_.signedIn()) return;
  const BufferedNote note = *buffered_;
  buffered_.reset();
  openSharedNote(note.id, note.src);
}

// Starts with no port set. The listener copies the struct when it is created, so ports have to be
// filled in before the listener's provider is first read.
const Provider<std::shared_ptr<DeeplinkPorts>> deeplinkPortsProvider(
    [](Ref&) { return std::make_shared<DeeplinkPorts>(); }, {.name = "deeplinkPortsProvider"});

const Provider<std::shared_ptr<std::optional<std::string>>> launchLinkProvider(
    [](Ref&) { return std::make_shared<std::optional<std::string>>(); }, {.name = "launchLinkProvider"});

// The hosts are fixed here as well, so setServedWebOrigin has to come before the first read.
const Provider<std::shared_ptr<DeeplinkListenerService>> deeplinkListenerServiceProvider(
    [](Ref& ref) {
      return std::make_shared<DeeplinkListenerService>(*ref.read(deeplinkPortsProvider), DeeplinkHosts::configured());
    },
    {.name = "deeplinkListenerServiceProvider"});

}  // namespace tess::app
