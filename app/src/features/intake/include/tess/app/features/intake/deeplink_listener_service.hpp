#pragma once
// The one place where links from outside the app's own screens are interpreted: links the device
// opens in the app (through the attribution client's deep-link callback or the opened-link
// channel), and the recording links of remote actions. Sign-in e-mail links are taken first by
// the sign-in intake; everything else is routed here: shared notes (held until onboarding is
// complete and a user is signed in), the user's own notes on the web app's hosts, video imports,
// recording actions, the app's own action links and plain in-app paths.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class AppsflyerService;
class LoggingEvent;
struct AppLink;

// The hosts whose links name notes: the public share host ("/note/<id>") and the web app's hosts
// ("/s/<id>" a shared note, "/note/<id>" one of the user's own).
struct DeeplinkHosts {
  std::string shareHost;
  std::vector<std::string> webAppHosts;
  // The product's web domain (its sub-domains are the app's too) and the host of the
  // install-attribution links.
  std::string webDomain;
  std::string attributionLinkHost;
  // Whether a link's host is one of the app's own: the web domain or one of its sub-domains, a
  // web-app host, the share host or the attribution link host.
  bool isOwnHost(const std::string& host) const;
  // The share host from "TESS_SHARE_HOST" (default "share.tessivane.app"), the web domain from
  // "TESS_WEB_DOMAIN" (default "tessivane.app"), the attribution link host from
  // "TESS_ATTRIBUTION_LINK_HOST" (default "tessivane.onelink.me"); the web app's host from
  // its origin, its alternate production host and its development host, and the host of the back
  // end that serves this device's web pages (see setServedWebOrigin). A host keeps its port.
  static DeeplinkHosts configured();
  // The origin of the back end whose web pages ("/s/<id>") the app hands out and opens.
  static void setServedWebOrigin(std::string origin);
};

// A shared note's id: a non-empty "importNote", else "/note/<id>" on the share host or "/s/<id>"
// on a web-app host (exactly two segments; hosts compared exactly).
std::optional<std::string> extractSharedNoteId(const AppLink& link, const DeeplinkHosts& hosts);
// "/note/<id>" on a web-app host.
std::optional<std::string> extractWebAppNoteId(const AppLink& link, const DeeplinkHosts& hosts);

// What the listener needs of the rest of the app; the app shell fills it.
struct DeeplinkPorts {
  std::function<bool()> onboardingComplete;
  std::function<bool()> signedIn;
  std::function<bool()> navigatorMounted;
  // Replaces the navigation stack with the location (path and query).
  std::function<void(const std::string& location)> go;
  std::function<void(const LoggingEvent& event)> logEvent;
  // The recording action of a link whose path holds "/home/recording" (it navigates itself).
  std::function<Future<void>(std::string url)> recordingLink;
  // The app's own action links ("tessivane://navigate|sheet|action…").
  std::function<Future<void>(std::string url)> appAction;
  // The same, for the app action of an opened push (appAction when not given).
  std::function<Future<void>(std::string url)> pushAppAction;
  // The calendar authorisation's return: success, failure reason, integration id.
  std::function<Future<void>(bool success, std::optional<std::string> reason, std::optional<std::string> integrationId)>
      calendarReturn;
  // Waits until the root navigator is mounted (a link that opened the app arrives before the
  // app's first screen); answers whether it is.
  std::function<Future<bool>()> waitForNavigator;
  // Runs the callback after the next frame (at once when there is no frame to wait for).
  std::function<void(std::function<void()>)> afterNextFrame;
  // The information banner of a reminder whose event has ended.
  std::function<void()> showEventExpired;
  // The upcoming-meeting sheet of a tapped meeting reminder (event id, end, start, title).
  std::function<void(const std::string& eventId, const std::string& endTime, const std::string& startTime,
                     const std::string& title)>
      openUpcomingMeeting;
};

// Whether an event end time ("eventEndTime" of a push) parses and lies before now.
bool isEventExpired(const std::string& eventEndTime);

class DeeplinkListenerService : public std::enable_shared_from_this<DeeplinkListenerService> {
 public:
  DeeplinkListenerService(DeeplinkPorts ports, DeeplinkHosts hosts);
  ~DeeplinkListenerService();

  // The app shell's ports, once its navigator and services exist.
  void setPorts(DeeplinkPorts ports) { ports_ = std::move(ports); }

  // The whole processing of one link, sign-in links included (set by the app shell; without it a
  // link is only routed).
  void setEntry(std::function<Future<void>(std::string url)> entry) { entry_ = std::move(entry); }

  // Registers the deep-link callback with the attribution service, which hands it to its client
  // when that starts (so it must come first). Once only.
  Future<void> initialize(AppsflyerService& attribution);
  // One link through the whole processing; never fails.
  Future<void> handleDeeplink(std::string url);
  // The attribution client's result: "deep_link_value" (null reads as empty), else "link".
  void onDeepLinking(const nlohmann::json& result);

  // Logs "deeplink_received" (sign-in codes never logged) and keeps the link as the pending one.
  void received(const std::string& url);
  // The routing of a link that is not a sign-in link; answers whether it was taken. Never fails.
  Future<bool> route(std::string url);
  // Push data without a note id: an app action of the app's own scheme runs when the message was
  // opened; an opened reminder of an event that has ended says so and goes home, one of an event
  // to come opens its upcoming-meeting sheet; an opened message's "destination" is handled as a
  // link (with "noteTitle" and "eventId" from the event). A message that merely arrived while the
  // app is in use never moves the user.
  void onNotificationData(const nlohmann::json& data);

  // A buffered push app action runs, and a buffered meeting reminder opens its sheet, once the
  // navigator and onboarding are there (both are dropped when nobody is signed in then); a
  // buffered shared note is opened once the navigator, onboarding and a user are there.
  void retryPendingSharedNote();

  bool hasBufferedSharedNote() const { return buffered_.has_value(); }
  bool hasBufferedMeetingReminder() const { return reminder_.has_value(); }

 private:
  struct BufferedNote {
    std::string id;
    std::string src;
  };
  struct MeetingReminder {
    std::string eventId, endTime, startTime, title;
  };
  Future<bool> process(std::string url);
  void navigate(const std::string& url);
  void openSharedNote(const std::string& id, const std::string& src);
  void navigateToPath(const std::string& location);
  void reportError(const std::string& error);
  void openPushAppAction(const std::string& uri);
  void tryPushAppAction();
  void openUpcomingMeetingSheet(MeetingReminder reminder);
  void tryMeetingReminder();
  void retryAfterNextFrame();

  DeeplinkPorts ports_;
  DeeplinkHosts hosts_;
  std::function<Future<void>(std::string)> entry_;
  std::optional<std::string> pending_;
  std::optional<BufferedNote> buffered_;
  std::optional<std::string> bufferedAction_;
  std::optional<MeetingReminder> reminder_;
  bool initialized_ = false;
};

// The app shell's ports (by default nothing is mounted and nothing navigates).
extern const Provider<std::shared_ptr<DeeplinkPorts>> deeplinkPortsProvider;
// The link the app was opened with, taken once per process (a restarted container finds it empty).
extern const Provider<std::shared_ptr<std::optional<std::string>>> launchLinkProvider;
// Kept for the life of the container.
extern const Provider<std::shared_ptr<DeeplinkListenerService>> deeplinkListenerServiceProvider;

}  // namespace tess::app
