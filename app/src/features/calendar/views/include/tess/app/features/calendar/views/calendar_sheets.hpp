#pragma once
// The calendar's sheets and the meeting bots' screen parts: connecting a calendar, the calendar
// settings and the change of the shown calendar, one meeting's detail sheet, the bot cards of the
// home list, the stop confirmation and the sheet of the bots in a meeting right now.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tess/app/features/calendar/meeting_bot_state.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class AppLocalizations;

// What the calendar screens need of the home screen, which is built above them: selecting its
// notes tab, the meeting-link sheet, and the list of the meetings the bot recorded (from the notes the home list loaded,
// as its note cards). The home screen sets them when it is first shown.
struct CalendarHomeHooks {
  std::function<void(ProviderContainer&)> showNotesTab;
  std::function<ui::WidgetPtr()> recordingsList;
  // The meeting-link sheet, whose send comes back to the bot dispatch.
  std::function<void(ProviderContainer&)> openMeetingLinkSheet;
  // The online-meeting tutorial, at its first page unless a page is given.
  std::function<void(ProviderContainer&, std::optional<int> startPage)> openOnlineMeetingTutorial;
};
// The calendar's empty state: a calendar-x badge, a title and a text.
ui::WidgetPtr CalendarEmptyState(std::string title, std::string body, ui::Key key = {});
void setCalendarHomeHooks(CalendarHomeHooks hooks);
const CalendarHomeHooks& calendarHomeHooks();

// The list of connectable providers: at most `maxVisible` tiles and a "More" row (its action, or
// the whole list in place); a tap starts the connection in the browser.
ui::WidgetPtr CalendarProvidersListWidget(std::optional<int> maxVisible = std::nullopt, std::function<void()> onMore = {},
                                          ui::Key key = {});
// The calendar badge, title, subtitle and the whole provider list.
ui::WidgetPtr SyncCalendarBody(ui::Key key = {});

struct ConnectToCalendarBottomSheet {
  static Future<void> show(ProviderContainer& container);
};

struct CalendarSettingsBottomSheet {
  // Over the root navigator; completes when the sheet closes.
  static Future<void> show(ProviderContainer& container);
};

// What the change-calendar sheet's "Calendar Settings" button runs once that sheet has closed.
// The settings screens own this action (it logs the opening, then opens
// `CalendarSettingsBottomSheet`); they build on the calendar's screens, so they fill it in. Until
// they do, the press opens the sheet alone.
using CalendarSettingsPressed = std::function<Future<void>(ProviderContainer&)>;
extern const Provider<CalendarSettingsPressed> calendarSettingsPressedProvider;

struct ChangeCalendarBottomSheet {
  static Future<void> show(ProviderContainer& container);
};

struct UpcomingMeetingSheet {
  // Over the root navigator, as wide as the screen whatever it shows; completes when it closes.
  // `source` says where it was opened from: "calendar_tile" (an event tile) or "fcm_tap" (a
  // tapped meeting reminder).
  static Future<void> show(ProviderContainer& container, std::string id, std::string endTime, std::string startTime,
                           std::string title, std::string source = "calendar_tile");
  // The sheet's content.
  static ui::WidgetPtr build(std::string id, std::string source, std::string title = "", std::string startTime = "",
                             std::string endTime = "");
};

// The bots of the home list, newest first, under their title; nothing without bots.
ui::WidgetPtr OngoingMeetingsSection(ui::Key key = {});
ui::WidgetPtr MeetingBotCard(MeetingBotState bot, ui::Key key = {});
// The compact status line of a bot serving a meeting (the event sheet shows it).
ui::WidgetPtr BotActiveStatusCard(MeetingBotState bot, ui::Key key = {});

struct StopRecordingBottomSheet {
  // True only when the user chose to stop.
  static Future<bool> show(ProviderContainer& container);
};

struct ActiveSessionsBottomSheet {
  static Future<void> show(ProviderContainer& container);
};

// "HH:mm – HH:mm" in local time; empty when either time does not parse.
std::string calendarEventTimeRange(const std::string& startTime, const std::string& endTime);
// The event sheet's time range: the start's local time of day in the short time format of
// `localeName` ("9:00 AM - 10:30 AM" for "en_US", "09:00 - 10:30" for "en_GB"), then " - " and the
// end's when it parses; empty when the start does not parse.
std::string meetingSheetTimeRange(const std::string& startTime, const std::string& endTime, const std::string& localeName);
// The event sheet's time label (Ended, Starting now, Started n minutes ago, Starts in …) at `now`.
std::string upcomingMeetingTimeLabel(const std::string& startTime, const std::string& endTime, std::int64_t nowMicros,
                                     const AppLocalizations& l);
// A meeting link as the session card shows it: host and path, without scheme, query or fragment.
std::optional<std::string> sessionCardMeetingUrl(const std::optional<std::string>& url);

}  // namespace tess::app
