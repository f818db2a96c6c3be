#pragma once
// The meeting-link sheet: an online meeting's invitation link (Google Meet, Zoom, Teams) to which
// the meeting bot is sent; the recognition of meeting links in pasted text; and the "Learn how it
// works" links to the online-meeting tutorial.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app::meeting_link {

enum class DispatchOutcome { success, duplicate, consentDenied, limitReached, failed };

// A meeting's invitation link: https:// and the Meet, Zoom (any one subdomain) or Teams host.
bool isMeetingUrl(std::string_view text);
// A meeting host's page that admits no bot: Meet's link generator or look-up, Zoom's launcher or
// recordings.
bool isWrongLink(std::string_view text);
// The most likely meeting link of a text (an invitation of several lines gives its meeting line),
// its scheme completed.
std::string extractMeetingUrl(std::string_view text);
// The bot's meeting title: "Zoom Meeting", "Teams Meeting", or "Google Meet - <first path segment>".
std::string meetingTitle(const std::string& link);

// The send of a meeting link to the bot service.
struct DispatchPorts {
  std::function<bool(const std::string& link)> activeBotFor;  // a bot of this meeting is in an active session
  std::function<Future<bool>()> consent;                       // entry point "meeting_bot"
  // The back end's "dispatchMeetingBot" with the link and the title.
  std::function<Future<DispatchMeetingBotResponse>(std::string link, std::string title)> send;
  std::function<void(const LoggingEvent&)> logEvent;
};
// The link of `text`: duplicate when its bot is active, consentDenied when refused, else sent;
// "TIER_LIMIT_REACHED" is limitReached, "already-exists" duplicate, any other failure failed.
Future<DispatchOutcome> dispatchMeetingLink(DispatchPorts ports, std::string text);

struct MeetingLinkHost {
  std::shared_ptr<ImportHost> base;  // sheets, clipboard, banners, events, catalogue
  // The send: consent, then the back end's "dispatchMeetingBot"; never fails.
  std::function<Future<DispatchOutcome>(std::string text)> dispatch;
  std::function<int()> activeSessionCount;  // the user's bots in an active session
  // Calls the listener whenever the user's bots change; the answer stops it.
  std::function<std::function<void()>(std::function<void()> listener)> watchActiveSessions;
  std::function<void()> openActiveSessions;
  std::function<bool()> tutorialEnabled;  // "online_meeting_tutorial_enabled"
  std::function<void(std::optional<int> startPage)> openTutorial;
  std::function<void()> afterSent;  // the calendar auto-join introduction, when due
};

// False after a bot was sent; true when the user left otherwise (logged as a dismissal).
Future<bool> showMeetingLinkBottomSheet(std::shared_ptr<MeetingLinkHost> host, bool hasParentSheet,
                                        std::optional<std::string> prefilledUrl = std::nullopt);

// "Learn how it works": with a tap action (the sheet's), plain (the tutorial's first page, while
// the flag is on), or for a calendar event (its third page, the tap logged with the event id).
ui::WidgetPtr LearnHowItWorksLink(std::function<void()> onTap);
ui::WidgetPtr LearnHowItWorksPlainLink(bool tutorialEnabled, std::function<void(std::optional<int>)> openTutorial);
ui::WidgetPtr LearnHowItWorksEventLink(std::string eventId, std::function<void(const std::string& eventId)> logTap,
                                       std::function<void(std::optional<int>)> openTutorial);

}  // namespace tess::app::meeting_link
